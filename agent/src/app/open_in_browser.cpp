#include "app/open_in_browser.hpp"

#include <string>

#include "base/child_program.hpp"

namespace velmir::agent::app {

Result<void, engine_client::CommandError> open_in_browser(std::string_view address) {
    return start_opener(kDesktopOpener, address);
}

Result<void, engine_client::CommandError> start_opener(const std::string& program,
                                                       std::string_view argument) {
    // The agent's standard input may be a channel of its own; the browser gets none.
    ProgramSetup setup;
    setup.null_input = true;
    const auto pid = start_program(program, {std::string(argument)}, setup);
    if (!pid) return engine_client::command_error(ipc_proto::ErrorCode::internal);
    // The opener may live as long as the browser it starts.
    reap_when_done(*pid);
    return {};
}

}  // namespace velmir::agent::app
