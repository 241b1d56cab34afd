// velmir-host: the native-messaging host a browser extension starts. It takes no arguments,
// settings or environment, and never writes to standard error.
#include <signal.h>
#include <unistd.h>

#include "run_host.hpp"

int main() {
    // A browser that closes the host's output must end the host with status 1, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    const velmir::ipc_pipe::EngineClientConfig engine =
        velmir::ipc_pipe::default_engine_client_config();
    return velmir::host::run_host(STDIN_FILENO, STDOUT_FILENO, engine);
}
