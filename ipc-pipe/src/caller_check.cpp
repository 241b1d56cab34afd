#include "ipc-pipe/caller_check.hpp"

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

}  // namespace

Result<VerifiedCaller, CallerRefusal> verify_caller(int socket, std::uint64_t accepted_at_ns,
                                                    const std::vector<AllowedCaller>& allowed,
                                                    const platform::CodeSignature& signature) {
    const auto peer = platform::PeerProcess::of_socket(socket, accepted_at_ns);
    if (!peer.ok()) return refusal_of(peer.error());

    const auto path = peer->program_path();
    if (!path.ok()) return refusal_of(path.error());
    const auto match = std::find_if(allowed.begin(), allowed.end(), [&](const AllowedCaller& c) {
        return c.program_path == *path;
    });
    if (match == allowed.end()) return CallerRefusal::ProgramNotAllowed;

    // The file the process runs, whatever its path names by now: that is the file checked.
    const auto program = peer->open_program();
    if (!program.ok()) return refusal_of(program.error());
    // Still the process that connected, now that its program is open.
    if (const auto alive = peer->check_alive(); !alive.ok()) return refusal_of(alive.error());

    if (const auto verdict = signature.verify(program->get()); !verdict.ok()) {
        return verdict.error() == platform::SignatureRefusal::WrongPublisher
                   ? CallerRefusal::PublisherWrong
                   : CallerRefusal::SignatureNotTrusted;
    }
    return VerifiedCaller{static_cast<std::uint32_t>(peer->uid()), match->is_agent};
}

}  // namespace velmir::ipc_pipe
