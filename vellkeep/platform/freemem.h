#pragma once
// How the heap grows and hands its free pages back to the system.

#include <cstddef>

namespace vk {

// Returns the free memory of every heap arena to the system, as far as the
// allocator can: what a large piece of work (an unlock's parse on several
// threads, its copies of the document) left free stops counting against
// the program and its pages are gone. Does nothing where the allocator has
// no such call.
void release_free_memory();

// While one is held, the heap grows in large steps: for building a large
// vault's records on several cores at once. Nested and concurrent holders
// share one raise; the last one to go sets the pad back to glibc's own.
class WideHeapGrowth {
public:
    WideHeapGrowth();
    ~WideHeapGrowth();
    WideHeapGrowth(const WideHeapGrowth&) = delete;
    WideHeapGrowth& operator=(const WideHeapGrowth&) = delete;
};

// Readies the calling thread's own heap for tens of megabytes of small
// blocks, while a WideHeapGrowth is held: its address space is made
// writable in a few large steps now, instead of a page at a time as the
// blocks come. No page is touched, so the memory in use does not grow.
// Does nothing when no WideHeapGrowth is held, or where the allocator is
// not glibc's.
void widen_thread_heap();

// Asks for the memory [p, p + n) to come in huge pages (2 MiB) where the
// system gives them on request, for a buffer of megabytes that is about to
// be written from end to end (a vault file's bytes, its decoded payload):
// each 2 MiB then comes in one page fault instead of 512. Only the whole
// huge pages inside the buffer are asked for, and nothing below 4 MiB.
// Does nothing where there is no such request.
void prefer_huge_pages(void* p, std::size_t n);

} // namespace vk
