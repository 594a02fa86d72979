#pragma once
// Splitting a large loop over the machine's cores, for the work of opening
// and saving a big vault (parsing entries, fingerprints). Runs on the
// caller's thread alone when the work is small.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vk {

// Calls body(from, to) for consecutive ranges that cover [0, n), at most
// one range per core, each at least `grain` long; returns when all are
// done. The first exception of any range is thrown after all have ended.
// The threads are started in the order of their ranges from the second
// on; the first range runs on the calling thread, once all have started.
template <class Body> void parallel_ranges(std::size_t n, std::size_t grain, Body&& body)
{
    const std::size_t cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t parts = std::max<std::size_t>(1, std::min(cores, n / std::max<std::size_t>(grain, 1)));
    if (parts <= 1) {
        body(std::size_t(0), n);
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    std::vector<std::thread> threads;
    threads.reserve(parts - 1);
    auto run = [&](std::size_t k) {
        try {
            body(n * k / parts, n * (k + 1) / parts);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    for (std::size_t k = 1; k < parts; ++k) {
        try {
            threads.emplace_back(run, k);
        } catch (...) {
            run(k); // no thread to be had: this range here
        }
    }
    run(0);
    for (auto& t : threads)
        t.join();
    for (auto& e : errors)
        if (e)
            std::rethrow_exception(e);
}

} // namespace vk
