#include "base/address_sanitizer.hpp"
#include "engine/allocator_tuning.hpp"
#include "engine_main.hpp"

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
