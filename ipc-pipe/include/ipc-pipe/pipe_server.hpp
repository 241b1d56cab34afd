#pragma once
// The engine's side of the pipe: one listening AF_UNIX stream socket that every worker accepts
// on, the lock file that says which process owns the name, the stop event, the check of each
// caller (caller_check.hpp) and the error reply written before the engine drops a connection.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "ipc-pipe/pipe_io.hpp"
#include "ipc-proto/error_code.hpp"
#include "platform/code_signature.hpp"
#include "platform/login_sessions.hpp"
#include "platform/peer_process.hpp"

namespace velmir::ipc_pipe {

// A program allowed to call the engine: its absolute path, compared byte for byte.
struct AllowedCaller {
    std::string program_path;
    bool is_agent = false;
};

// The accounts whose programs may call the engine: its own, and those of interactive users (an
// account with a login session). Where no login manager runs (a container, a build machine),
// every account or none, as `without_login_manager` says.
struct AccountAdmission {
    uid_t engine_account = ::geteuid();
    platform::LoginSessionQuery sessions = platform::login_sessions_of;
    bool without_login_manager = false;
};

struct PipeServerConfig {
    std::string socket_path;
    std::vector<AllowedCaller> allowed_callers;
    AccountAdmission accounts;
    platform::SignerPin signer;
    std::chrono::milliseconds first_byte_timeout{10'000};  // also the idle time between requests
    // The rest of a frame; each reply send.
    std::chrono::milliseconds frame_timeout{kFrameCompletionTimeout};
    std::uint32_t instances = 8;  // workers; 0 is taken as 1
    // Remember verified program files by their identity (platform/code_signature.hpp); off only
    // to measure what the check costs without it.
    bool remember_verified_programs = true;
};

// The engine's configuration: the socket for this build (engine_socket.hpp), velmir-host and
// velmir-agent in the engine's own folder (an absolute path without a trailing "/"), and every
// account admitted where no login manager runs in a development build only.
PipeServerConfig engine_pipe_config(std::string_view engine_folder, platform::SignerPin signer);

// The lock file that marks a socket path as owned, beside the socket.
std::string socket_lock_path(std::string_view socket_path);

enum class PipeServerError : std::uint8_t {
    NameTaken,  // another process holds the socket's lock, or bound the socket meanwhile
    Other,
};

// A connected client, when it was accepted (CLOCK_BOOTTIME, nanoseconds), and the process that
// connected it as the kernel named it then: its /proc entry is held from that moment on, so that
// a process that takes the id over later is never taken for it.
struct AcceptedClient {
    UniqueFd socket;  // non-blocking
    std::uint64_t accepted_at_ns = 0;
    Result<platform::PeerProcess, platform::PeerFailure> peer = platform::PeerFailure::QueryFailed;
};

enum class AcceptEnd : std::uint8_t {
    Stopped,  // the stop event is set
    Failed,   // the listening socket failed for good
};

// How many clients may wait, stamped, for a free worker; one more is closed at once.
inline constexpr std::size_t kMaxWaitingClients = 64;

class PipeServer {
  public:
    PipeServer(PipeServer&&) noexcept;
    PipeServer& operator=(PipeServer&&) noexcept;
    // Removes the socket file, then gives up the name.
    ~PipeServer();

    const PipeServerConfig& config() const { return config_; }
    const platform::CodeSignature& code_signature() const { return *signature_; }

    // The eventfd that is readable once stop is set; every wait of every worker includes it.
    int stop_event() const { return stop_->get(); }
    // An action that sets the stop event, from any thread, any number of times; it keeps the
    // event alive as long as it is held (for a StopSignal that may outlive the server).
    std::function<void()> stop_action() const;

    // Waits for the next client and takes it, stamped with the moment it was taken and the
    // process that connected it. Several threads may call it at the same time; each client goes
    // to one.
    Result<AcceptedClient, AcceptEnd> accept_client() const;

    // The acceptor, run by one thread: takes every client as it arrives (accept_client) and
    // queues it for the workers, so that the process the caller check examines is the one that
    // connected, held and timed when the client came, not when a worker was free; a client that
    // comes while kMaxWaitingClients wait is closed at once. Returns when the stop event is set
    // or the listening socket failed for good, having dropped what still waited.
    void run_acceptor() const;

    // A worker's wait: the client that has waited longest, or how the acceptor ended once it has.
    Result<AcceptedClient, AcceptEnd> next_client() const;

  private:
    struct WaitingClients;

    friend Result<PipeServer, PipeServerError> create_pipe_server(PipeServerConfig config);
    PipeServer(PipeServerConfig config, UniqueFd lock, UniqueFd listener,
               std::shared_ptr<UniqueFd> stop);

    PipeServerConfig config_;
    UniqueFd lock_;
    UniqueFd listener_;
    std::shared_ptr<UniqueFd> stop_;
    std::unique_ptr<platform::CodeSignature> signature_;
    std::unique_ptr<WaitingClients> waiting_;
};

// Takes the name (an exclusive lock on the lock file, held for the server's life), removes a
// stale socket left by an engine that ended without cleaning up, binds and listens. Nothing is
// touched when the name is taken.
Result<PipeServer, PipeServerError> create_pipe_server(PipeServerConfig config);

// Before the engine drops a connection: the error reply with id null and the code's message,
// written whole; then whatever the client still sends is read and dropped for up to 1 s, so that
// the client sees the reply before the connection closes.
void reply_error_and_drain(PipeIo& io, ipc_proto::ErrorCode code);

}  // namespace velmir::ipc_pipe
