#include "engine/allocator_tuning.hpp"
#include "engine_main.hpp"

// GCC names an AddressSanitizer build by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VELMIR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMIR_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(VELMIR_ADDRESS_SANITIZER)
// The leak checker stops the threads of a process by tracing them, which a serving engine refuses
// (its system-call filter forbids ptrace): the check at exit would fail and turn every clean stop
// into exit code 1. The engine's code is checked for leaks by the in-process tests instead.
extern "C" const char* __lsan_default_options() {
    return "detect_leaks=0";
}
#endif

int main(int argc, char** argv) {
    velmir::engine::tune_allocator();
    return velmir::engine_main::engine_main(argc, argv);
}
