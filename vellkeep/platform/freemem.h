#pragma once
// Handing the heap's free pages back to the system.

namespace vk {

// Returns the free memory of every heap arena to the system, as far as the
// allocator can: what a large piece of work (an unlock's parse on several
// threads, its copies of the document) left free stops counting against
// the program and its pages are gone. Does nothing where the allocator has
// no such call.
void release_free_memory();

} // namespace vk
