#include "ipc-pipe/caller_check.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "platform/peer_process.hpp"

namespace velmir::ipc_pipe {
namespace {

CallerRefusal refusal_of(platform::PeerFailure failure) {
    switch (failure) {
        case platform::PeerFailure::GoneOrChanged:
            return CallerRefusal::ProcessGoneOrChanged;
        case platform::PeerFailure::ProgramUnreadable:
            return CallerRefusal::ProgramNotAllowed;
        case platform::PeerFailure::QueryFailed:
            break;
    }
    return CallerRefusal::QueryFailed;
}

// The program file open at `program` is the file at `path` in this process's own view of the
// file system. A process may see another file at that path: in a mount namespace of its own, a
// signed program of another name can be bound over it, and the kernel then names the program
// by the path alone.
bool is_file_at(int program, const std::string& path) {
    struct stat opened {};
    struct stat here {};
    return ::fstat(program, &opened) == 0 && ::stat(path.c_str(), &here) == 0 &&
           opened.st_dev == here.st_dev && opened.st_ino == here.st_ino;
}

}  // namespace

Result<void, CallerRefusal> admit_account(uid_t uid, const AccountAdmission& accounts) {
    if (uid == accounts.engine_account) return {};
    switch (accounts.sessions(uid)) {
        case platform::LoginSessions::Some:
            return {};
        case platform::LoginSessions::NoLoginManager:
            if (accounts.without_login_manager) return {};
            break;
        case platform::LoginSessions::QueryFailed:
            return CallerRefusal::QueryFailed;
        case platform::LoginSessions::None:
            break;
    }
    return CallerRefusal::ProgramNotAllowed;
}

Result<VerifiedCaller, CallerRefusal> verify_caller(const AcceptedClient& client,
                                                    const std::vector<AllowedCaller>& allowed,
                                                    const AccountAdmission& accounts,
                                                    const platform::CodeSignature& signature) {
    const auto& peer = client.peer;
    if (!peer.ok()) return refusal_of(peer.error());
    if (auto admitted = admit_account(peer->uid(), accounts); !admitted.ok()) {
        return admitted.error();
    }

    const auto path = peer->program_path();
    if (!path.ok()) return refusal_of(path.error());
    const auto match = std::find_if(allowed.begin(), allowed.end(), [&](const AllowedCaller& c) {
        return c.program_path == *path;
    });
    if (match == allowed.end()) return CallerRefusal::ProgramNotAllowed;

    // The file the process runs, whatever its path names by now: that is the file checked.
    const auto program = peer->open_program();
    if (!program.ok()) return refusal_of(program.error());
    if (!is_file_at(program->get(), match->program_path)) return CallerRefusal::ProgramNotAllowed;
    // Still the process that connected, now that its program is open.
    if (const auto alive = peer->check_alive(); !alive.ok()) return refusal_of(alive.error());

    if (const auto verdict = signature.verify(program->get()); !verdict.ok()) {
        return verdict.error() == platform::SignatureRefusal::WrongPublisher
                   ? CallerRefusal::PublisherWrong
                   : CallerRefusal::SignatureNotTrusted;
    }
    return VerifiedCaller{static_cast<std::uint32_t>(peer->uid()), peer->pid(), match->is_agent};
}

}  // namespace velmir::ipc_pipe
