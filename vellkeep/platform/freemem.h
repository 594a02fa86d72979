#pragma once
// How the heap grows and hands its free pages back to the system.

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

} // namespace vk
