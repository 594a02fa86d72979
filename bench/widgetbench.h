#pragma once
// main() of a benchmark program that drives real widgets: an offscreen Qt
// application around Google Benchmark's runner.
//
//     VK_WIDGET_BENCH_MAIN()

#include <benchmark/benchmark.h>

#include <QApplication>

namespace vk::bench {

inline int run_widget_benchmarks(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace vk::bench

#define VK_WIDGET_BENCH_MAIN()                                                                                       \
    int main(int argc, char** argv) { return vk::bench::run_widget_benchmarks(argc, argv); }
