#include <malloc.h>

#include "engine_main.hpp"

int main(int argc, char** argv) {
    // A text operation allocates and frees buffers of a megabyte or more. With the allocator's
    // defaults each one is mapped and unmapped again, and those page faults cost twenty times the
    // cryptography; keep such blocks in the heap instead. Secrets never rely on this: they live in
    // locked memory and are wiped before release.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    return velmir::engine_main::engine_main(argc, argv);
}
