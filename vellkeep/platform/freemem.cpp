#include "vellkeep/platform/freemem.h"

#include <cstdint>
#include <cstdlib> // defines __GLIBC__ where the C library is glibc
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// The sanitizers bring their own allocator, which is left alone.
#if defined(__SANITIZE_ADDRESS__)
#define VK_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(VK_OWN_ALLOCATOR)
#define VK_GLIBC_HEAP 1
#endif

namespace vk {

void release_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// glibc's heaps, as far as they matter here:
// - The main thread's heap grows by the pad (M_TOP_PAD) at each step.
// - Every other thread's arena lives in heaps of 64 MiB of address space
//   each. A new heap is made writable with the pad at once, but a heap
//   that is there already grows by just what each block needs beyond its
//   end: a page at a time for small blocks. Each step is an mprotect()
//   that holds the address space's lock against the page faults of every
//   other thread. Building 100,000 records on eight threads took 26,000 of
//   them, and the waiting took more time than the building.
// - Blocks at and above the threshold (M_MMAP_THRESHOLD) are mapped on
//   their own, outside the heaps.
//
// While a WideHeapGrowth is held, the pad is 64 MiB, so that the main heap
// and every new heap grow a whole heap at a time, and widen_thread_heap()
// readies a thread's heap it has already. Then glibc's own pad (128 KiB)
// is set again, so that what a lock frees goes back to the system as
// before: a large pad kept for good holds up to a heap of freed memory in
// each thread's arena.
//
// Setting any of these by hand ends glibc's own rule for where large
// blocks come from: it maps each block above its threshold on its own
// (fresh pages, faulted in one by one) and raises the threshold to the
// size of such a block once that block is freed, up to 32 MiB, so that
// the texts of the next open or save come from memory the process holds.
// Without that rule every text of a vault file of 1 MiB or more (its
// bytes, the payload, their copies) would be mapped anew at each open and
// save for the rest of the run, so the threshold is set where the rule
// ends; the amount of freed memory kept at the top of a heap is left at
// glibc's default.
namespace {

constexpr int WIDE_PAD = 64 * 1024 * 1024;
constexpr int WIDE_THRESHOLD = 32 * 1024 * 1024;

std::mutex& wide_mutex()
{
    static std::mutex m;
    return m;
}

int& wide_holders()
{
    static int n = 0;
    return n;
}

} // namespace

WideHeapGrowth::WideHeapGrowth()
{
#if defined(VK_GLIBC_HEAP)
    std::lock_guard<std::mutex> g(wide_mutex());
    if (wide_holders()++ == 0) {
        mallopt(M_TOP_PAD, WIDE_PAD);
        mallopt(M_MMAP_THRESHOLD, WIDE_THRESHOLD);
    }
#endif
}

WideHeapGrowth::~WideHeapGrowth()
{
#if defined(VK_GLIBC_HEAP)
    std::lock_guard<std::mutex> g(wide_mutex());
    if (--wide_holders() == 0)
        mallopt(M_TOP_PAD, 128 * 1024);
#endif
}

void widen_thread_heap()
{
#if defined(VK_GLIBC_HEAP)
    {
        std::lock_guard<std::mutex> g(wide_mutex());
        if (wide_holders() == 0)
            return;
    }
    // Two blocks just below the threshold, so that both come from the
    // thread's heaps, held at once: the first grows the current heap in one
    // step, or fills it; where the second does not fit as well, it makes a
    // new heap, writable whole at once thanks to the pad. Freed, they stay
    // where they are while the pad is this large, ready for the small
    // blocks that come next. malloc() and free() write only the blocks'
    // headers.
    // (Held in volatile objects: the compiler drops a block that is freed
    // unused.)
    constexpr size_t BLOCK = size_t(WIDE_THRESHOLD) - 64 * 1024;
    void* volatile first = std::malloc(BLOCK);
    void* volatile second = std::malloc(BLOCK);
    std::free(second);
    std::free(first);
#endif
}

void prefer_huge_pages(void* p, std::size_t n)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t(2) << 20;
    if (n < 2 * HUGE_PAGE)
        return;
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t from = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t to = (at + n) & ~(HUGE_PAGE - 1);
    // Only a request: where it is refused, the pages come as before.
    if (to > from)
        (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

} // namespace vk
