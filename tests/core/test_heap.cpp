// How the heap grows while a large vault's records are built on several
// threads.

#include <QtTest>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/procstatus.h"
#include "vellkeep/platform/freemem.h"

using namespace vk;

namespace {

// The bytes of writable address space from `p` to the end of the mapping
// that holds it, or -1.
long long writable_after(const void* p)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    long long out = -1;
    if (FILE* f = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long from = 0, to = 0;
            char perms[8] = {};
            if (std::sscanf(line, "%llx-%llx %7s", &from, &to, perms) == 3 && at >= from && at < to)
                out = perms[0] == 'r' && perms[1] == 'w' ? (long long)(to - at) : -1;
        }
        std::fclose(f);
    }
    return out;
}

} // namespace

class TestHeap : public QObject {
    Q_OBJECT
private slots:
    // A thread's heap, readied while the wide growth is held: the blocks
    // that follow have tens of megabytes of writable room behind them, and
    // none of it was touched. (A compiler that drops the readying blocks,
    // which are freed unused, leaves the room at a few pages.)
    void widened_thread_heap_is_room_not_memory()
    {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
        QSKIP("the heap is not glibc's here");
#else
        // A thread's arena made before the growth is held, as at an open
        // (the early threads that read and decode the file), and taken
        // again by the next thread once this one has ended.
        std::thread([] {
            void* volatile block = std::malloc(64);
            std::free(block);
        }).join();
        const WideHeapGrowth wide;
        long grown = -1;
        long long room = -1;
        std::thread t([&] {
            const long before = vk::test::status_kib("VmRSS:");
            widen_thread_heap();
            grown = vk::test::status_kib("VmRSS:") - before;
            void* volatile block = std::malloc(64);
            room = writable_after(block);
            std::free(block);
        });
        t.join();
        QVERIFY2(grown >= 0 && grown < 1024, qPrintable(QString::number(grown)));
        QVERIFY2(room >= 16LL << 20, qPrintable(QString::number(room)));
#endif
    }
};

QTEST_GUILESS_MAIN(TestHeap)
#include "test_heap.moc"
