// Speed of the preferences file with hostile content: loading a
// settings.json that holds a million recent paths, and saving one that
// holds a value nested 509 levels deep.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "tests/support/temphome.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/prefs.h"

namespace {

// Builds the JSON as plain text, so making the input needs no JSON tree; only the first path goes
// without a leading comma, which keeps the list valid.
QByteArray million_recent()
{
    QByteArray t = "{\"recent\": [";
    for (int i = 0; i < 1000000; ++i)
        t += QByteArray(i ? ", " : "") + "\"/home/user/Documents/Vault " + QByteArray::number(i) + ".vellkeep\"";
    return t + "]}";
}

// Has to run while `home` is alive and before a Prefs is constructed, because the constructor is
// what reads the file. The folder is made first, since writing a file does not create its parents.
void write_settings(const vk::test::TempHome& home, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(home.settings_file()).path());
    vk::fileops::write_file(home.settings_file(), text);
}

// What building the whole list costs, for comparison: the reader without
// the cut.
void BM_parse_million_recent_whole(benchmark::State& state)
{
    const QByteArray text = million_recent();
    for (auto _ : state)
        benchmark::DoNotOptimize(vk::parse_json(text));
}
BENCHMARK(BM_parse_million_recent_whole)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_prefs_load_million_recent(benchmark::State& state)
{
    vk::test::TempHome home;
    write_settings(home, million_recent());
    for (auto _ : state) {
        // A new object each round, so the timing covers the load in the constructor and also the
        // freeing of what it loaded.
        vk::Prefs p;
        benchmark::DoNotOptimize(p.d);
    }
}
BENCHMARK(BM_prefs_load_million_recent)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_prefs_save_deep_value(benchmark::State& state)
{
    // Each of the 1,000 elements takes 509 + 1 + 509 = 1,019 bytes; with the outer object and
    // list, the innermost 1 sits inside 511 containers.
    QByteArray deep = "{\"extra\": [";
    for (int i = 0; i < 1000; ++i)
        deep += QByteArray(i ? "," : "") + QByteArray(509, '[') + "1" + QByteArray(509, ']');
    vk::test::TempHome home;
    write_settings(home, deep + "]}");
    vk::Prefs p;
    for (auto _ : state)
        p.save();
    state.counters["file_bytes"] = double(QFileInfo(home.settings_file()).size());
    // The 2 stands for the closing "]}", which was added only to the written copy and not to
    // `deep`.
    state.counters["input_bytes"] = double(deep.size() + 2);
}
BENCHMARK(BM_prefs_save_deep_value)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
