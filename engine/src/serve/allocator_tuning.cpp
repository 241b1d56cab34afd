#include "engine/allocator_tuning.hpp"

#include <malloc.h>

namespace velmir::engine {

void tune_allocator() {
    // A text operation allocates and frees buffers of a megabyte or more. With the allocator's
    // defaults each one is mapped and unmapped again, and those page faults cost twenty times the
    // cryptography; keep such blocks in the heap instead. Secrets never rely on this: they live
    // in locked memory and are wiped before release.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    // Every worker thread would otherwise get an arena of its own, each keeping its freed
    // megabytes: the resident size grew sixfold over a thousand operations. The workers spend
    // little of their time allocating, so two arenas cost them nothing measurable.
    mallopt(M_ARENA_MAX, 2);
}

}  // namespace velmir::engine
