#include <malloc.h>

#include "engine_main.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker stops the threads of a process by tracing them, which a serving engine refuses
// (its system-call filter forbids ptrace): the check at exit would fail and turn every clean stop
// into exit code 1. The engine's code is checked for leaks by the in-process tests instead.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
    // A text operation allocates and frees buffers of a megabyte or more. With the allocator's
    // defaults each one is mapped and unmapped again, and those page faults cost twenty times the
    // cryptography; keep such blocks in the heap instead. Secrets never rely on this: they live in
    // locked memory and are wiped before release.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    return velmir::engine_main::engine_main(argc, argv);
}
