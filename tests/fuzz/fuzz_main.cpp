// libFuzzer entry for one target, chosen when building (VK_FUZZ_TARGET).

#include <QCoreApplication>

#include <cstring>

#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Static because libFuzzer calls this once per input: the application is built on the first
    // call and keeps referring to argc and argv for its lifetime.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    for (const auto& t : vk::fuzz::TARGETS)
        if (std::strcmp(t.name, VK_FUZZ_TARGET) == 0)
            return t.run(data, size);
    return 0;
}
