// The engine client in a program of its own, for the tests against a real engine: copied into
// the engine's folder as "velmir-agent" (signed like the agent), it reaches the engine as the agent
// does, through this build's socket and owner.
//   agent-probe call <op> <request counter> [I/O time-out in ms] < args JSON
//       one engine call, its outcome on one line: {"ok":true,"result":...} or
//       {"ok":false,"error":{...}}. The counter continues the id sequence of one agent process
//       over many probe runs.
//   agent-probe connect
//       "open", or the connect failure's kind
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine_client/ids.hpp"
#include "engine_request_json.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace {

using velmir::ipc_pipe::PipeClientErrorKind;

std::string_view kind_name(PipeClientErrorKind kind) {
    switch (kind) {
        case PipeClientErrorKind::NotFound:
            return "not_found";
        case PipeClientErrorKind::Busy:
            return "busy";
        case PipeClientErrorKind::OwnerMismatch:
            return "owner_mismatch";
        case PipeClientErrorKind::AccountLookup:
            return "account_lookup";
        case PipeClientErrorKind::TimedOut:
            return "timed_out";
        case PipeClientErrorKind::TooLarge:
            return "too_large";
        case PipeClientErrorKind::Closed:
            return "closed";
        case PipeClientErrorKind::Os:
            return "os";
    }
    return "os";
}

int print(const nlohmann::json& line) {
    std::puts(line.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    velmir::ipc_pipe::EngineClientConfig config = velmir::ipc_pipe::default_engine_client_config();
    if (command == "connect" && argc == 2) {
        auto connection = velmir::ipc_pipe::open_engine_connection(config);
        return print(connection ? "open" : kind_name(connection.error().kind));
    }
    if (command != "call" || argc < 4 || argc > 5) {
        std::fputs(
            "usage: agent-probe call <op> <counter> [timeout ms] < args | agent-probe connect\n",
            stderr);
        return 2;
    }
    velmir::agent::engine_client::request_counter = std::stoull(argv[3]);
    // Read through a string stream: GCC 12 at -O2 warns of a null dereference inside the
    // character iterator (a false report, an error with warnings as errors).
    std::ostringstream read;
    read << std::cin.rdbuf();
    const std::string text = read.str();
    const nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) {
        std::fputs("agent-probe: the args are not JSON\n", stderr);
        return 2;
    }
    if (argc == 5) {
        config.io_timeout = std::chrono::milliseconds(std::stoul(argv[4]));
    }
    auto reply = velmir::test::call_engine_with_json(config, argv[2], args);
    if (reply) {
        return print({{"ok", true}, {"result", *reply}});
    }
    return print({{"ok", false},
                  {"error", velmir::agent::engine_client::command_error_json(reply.error())}});
}
