#pragma once
// This process's memory as the kernel counts it, for the tests and
// benchmarks of memory use.

namespace vk::test {

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
long status_kib(const char* key);

} // namespace vk::test
