// An engine for the pipe server's black-box tests: the real server, workers, caller check and
// dispatch on a data folder of the test's own, with the seams a test needs (shorter deadlines,
// fewer workers, a file session opened at start) that the engine program does not offer.
//
//   velmir-pipe-test-engine --data-dir <folder> [--gateway <https address>] [--first-byte-ms N]
//       [--frame-ms N] [--instances N] [--no-batch] [--forget-verified] [--window-limit N]
//       [--file-session <bytes>] [--file-key <path>] [--decrypt-session]
//       [--login-sessions <uid>,<uid>...]
//
// --login-sessions answers for the login manager, as though one ran: the accounts named have a
// session, every other has none (an empty list: nobody has one).
//
// Serves until SIGTERM, SIGINT or SIGHUP, logging to standard error as the engine does. The
// gateway is pinned and the KMS keys trusted as this build fixes them. With
// --file-session it prints the session id of a file-encryption session of the agent of this
// user, opened on a random key, as one line on standard output; --file-key opens it on the 32
// bytes of that file instead, and --decrypt-session makes it a decryption session. Exit codes: 0
// after a clean stop, 5 when the socket's name is taken, 1 for any other failure.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "api-client/tls_pins.hpp"
#include "engine/allocator_tuning.hpp"
#include "engine/events.hpp"
#include "engine/stop_signal.hpp"
#include "engine/trusted_kms_keys.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "key-provider/locked_buffer.hpp"
#include "platform/log_sinks.hpp"
#include "platform/program_location.hpp"
#include "platform/shutdown_signals.hpp"
#include "publisher_pin.hpp"
#include "serve/serve_pipe.hpp"
#include "sessions/file_sessions.hpp"
#include "state/engine_state.hpp"

namespace {

using namespace velmir;

struct Options {
    std::string data_folder;
    std::string gateway;
    long first_byte_ms = 10'000;
    long frame_ms = ipc_pipe::kFrameCompletionTimeout.count();
    long instances = 8;
    long window_limit = -1;
    bool batch = true;
    bool remember_verified = true;
    long file_session_bytes = -1;
    std::string file_key;
    bool decrypt_session = false;
    std::optional<std::set<uid_t>> login_sessions;
};

std::set<uid_t> uid_list(std::string_view text) {
    std::set<uid_t> uids;
    while (!text.empty()) {
        const auto comma = text.find(',');
        uids.insert(static_cast<uid_t>(std::atol(std::string(text.substr(0, comma)).c_str())));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return uids;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--data-dir" && has_value) {
            options.data_folder = argv[++i];
        } else if (arg == "--gateway" && has_value) {
            options.gateway = argv[++i];
        } else if (arg == "--first-byte-ms" && has_value) {
            options.first_byte_ms = std::atol(argv[++i]);
        } else if (arg == "--frame-ms" && has_value) {
            options.frame_ms = std::atol(argv[++i]);
        } else if (arg == "--instances" && has_value) {
            options.instances = std::atol(argv[++i]);
        } else if (arg == "--window-limit" && has_value) {
            options.window_limit = std::atol(argv[++i]);
        } else if (arg == "--file-session" && has_value) {
            options.file_session_bytes = std::atol(argv[++i]);
        } else if (arg == "--file-key" && has_value) {
            options.file_key = argv[++i];
        } else if (arg == "--decrypt-session") {
            options.decrypt_session = true;
        } else if (arg == "--login-sessions" && has_value) {
            options.login_sessions = uid_list(argv[++i]);
        } else if (arg == "--no-batch") {
            options.batch = false;
        } else if (arg == "--forget-verified") {
            options.remember_verified = false;
        } else {
            return false;
        }
    }
    return !options.data_folder.empty();
}

key_provider::KeyResult<key_provider::LockedBuffer> session_key(const Options& options) {
    if (options.file_key.empty()) return key_provider::random_locked_key();
    auto key = key_provider::alloc_locked(32);
    std::FILE* file = std::fopen(options.file_key.c_str(), "rb");
    if (!key.ok() || file == nullptr) std::exit(1);
    const auto bytes = key.value().bytes();
    const bool read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    std::fclose(file);
    if (!read) std::exit(1);
    return key;
}

void open_file_session(engine::EngineState& state, const Options& options) {
    auto key = session_key(options);
    if (!key.ok()) std::exit(1);
    engine::FileHeaderFields header;
    header.size = static_cast<std::uint64_t>(options.file_session_bytes);
    const engine::CallerKey agent{static_cast<std::uint32_t>(::getuid()), true};
    const auto direction =
        options.decrypt_session ? engine::FileDirection::Decrypt : engine::FileDirection::Encrypt;
    const std::lock_guard lock(state.file_sessions.mutex);
    auto session = engine::create_file_session(state.file_sessions, agent, direction, header,
                                               std::move(key).value(), state.monotonic_now());
    if (!session.ok()) std::exit(1);
    const auto text = ipc_proto::session_id_text(*session);
    std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As the engine program does, so that its figures measure the same allocator.
    engine::tune_allocator();
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: velmir-pipe-test-engine --data-dir <folder> [options]\n", stderr);
        return 2;
    }
    engine::StopSignal stop;
    const auto signals = platform::ShutdownSignalWatcher::start(
        [&stop](platform::ShutdownSignal) { stop.request_stop(); });
    const auto folder = platform::own_program_folder();
    if (!signals || !folder) return 1;

    engine::EngineSettings settings;
    settings.data_folder = options.data_folder;
    settings.file_batch = options.batch;
    if (!options.gateway.empty()) {
        settings.gateway =
            engine::GatewaySettings{options.gateway, api_client::build_time_tls_pins()};
    }
    settings.trusted_kms_keys = engine::parse_trusted_kms_keys();
    settings.log = platform::make_console_log(2);
    engine::EngineState state(std::move(settings));
    if (options.window_limit >= 0) {
        state.callers.window_limit = static_cast<std::uint32_t>(options.window_limit);
    }

    ipc_pipe::PipeServerConfig config =
        ipc_pipe::engine_pipe_config(*folder, test::publisher_pin());
    config.first_byte_timeout = std::chrono::milliseconds(options.first_byte_ms);
    config.frame_timeout = std::chrono::milliseconds(options.frame_ms);
    config.instances = static_cast<std::uint32_t>(options.instances);
    config.remember_verified_programs = options.remember_verified;
    if (options.login_sessions) {
        config.accounts.sessions = [signed_in = *options.login_sessions](uid_t uid) {
            return signed_in.contains(uid) ? platform::LoginSessions::Some
                                           : platform::LoginSessions::None;
        };
    }
    auto server = ipc_pipe::create_pipe_server(std::move(config));
    if (!server.ok()) {
        if (server.error() == ipc_pipe::PipeServerError::NameTaken) {
            engine::log_event(state, engine::events::kPipeNameTaken);
            return 5;
        }
        return 1;
    }
    if (options.file_session_bytes >= 0) {
        open_file_session(state, options);
    }
    engine::log_event(state, engine::events::kEngineStarted);
    engine::serve_pipe(*server, state, stop);
    engine::log_event(state, engine::events::kEngineStopped);
    return 0;
}
