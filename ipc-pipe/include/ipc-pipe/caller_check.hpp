#pragma once
// Who is calling: before the engine reads a byte of a request it identifies the process at the
// other end of the socket and the program file it runs. Only velmir-agent and velmir-host as
// installed beside the engine, signed by the publisher, run by an interactive user or the
// engine's own account, get in; nothing the client sends is trusted.

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "ipc-pipe/pipe_server.hpp"
#include "platform/code_signature.hpp"

namespace velmir::ipc_pipe {

// The reason of a refusal; the engine logs event 6030 plus this value.
enum class CallerRefusal : std::uint8_t {
    QueryFailed = 0,           // the kernel did not answer a question about the client
    ProcessGoneOrChanged = 1,  // started after the connection was accepted, or has ended
    // Not one of the allowed programs (or not the very file at the allowed path), its file
    // cannot be opened, or its account is not admitted.
    ProgramNotAllowed = 2,
    SignatureNotTrusted = 3,  // unsigned, malformed, or the signature does not verify
    PublisherWrong = 4,       // signed, but not with the publisher's pinned certificate
};

struct VerifiedCaller {
    std::uint32_t uid = 0;  // stands for the caller's session
    pid_t pid = 0;          // the process checked: every byte it is served for must be its own
    bool is_agent = false;
};

// Whether the programs of account `uid` may call: the engine's own account always; another
// when the login manager counts a session of it, or when none runs and the admission says so.
Result<void, CallerRefusal> admit_account(uid_t uid, const AccountAdmission& accounts);

// Checks the process that connected the client, as taken when the client was accepted: it was
// older than the connection and ran as the account that connected, that account is admitted, it
// still lives and runs one of the allowed programs (the path compared byte for byte: Linux paths
// are case-sensitive), that program's file is the very file at the allowed path here, whatever
// the process's own view of the file system shows, and it carries the publisher's signature.
Result<VerifiedCaller, CallerRefusal> verify_caller(const AcceptedClient& client,
                                                    const std::vector<AllowedCaller>& allowed,
                                                    const AccountAdmission& accounts,
                                                    const platform::CodeSignature& signature);

}  // namespace velmir::ipc_pipe
