// The host's reading of what the browser sends: the input is standard input as a whole stream of
// frames; the engine is absent, so a message that passes the checks is answered
// engine_unavailable at once.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "run_host.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int input = ::memfd_create("host-input", MFD_CLOEXEC);
    if (input < 0 || output < 0) {
        __builtin_trap();
    }
    if (size > 0 && ::write(input, data, size) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    ::lseek(input, 0, SEEK_SET);
    const velmir::ipc_pipe::EngineClientConfig no_engine;  // an empty socket path: never found
    const int status = velmir::host::run_host(input, output, no_engine);
    ::close(input);
    if (status != 0) {
        __builtin_trap();  // /dev/null takes every reply
    }
    return 0;
}
