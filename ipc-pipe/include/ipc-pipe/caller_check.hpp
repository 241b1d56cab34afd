#pragma once
// Who is calling: before the engine reads a byte of a request it identifies the process at the
// other end of the socket and the program file it runs. Only velmir-agent and velmir-host as
// installed beside the engine, signed by the publisher, get in; nothing the client sends is
// trusted.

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
    ProgramNotAllowed = 2,     // not one of the allowed programs, or its file cannot be opened
    SignatureNotTrusted = 3,   // unsigned, malformed, or the signature does not verify
    PublisherWrong = 4,        // signed, but not with the publisher's pinned certificate
};

struct VerifiedCaller {
    std::uint32_t uid = 0;  // stands for the caller's session
    bool is_agent = false;
};

// Checks the client of `socket`, accepted at `accepted_at_ns` (CLOCK_BOOTTIME): the process
// still lives and is older than the connection, it runs one of the allowed programs (the path
// compared byte for byte: Linux paths are case-sensitive), and that very file carries the
// publisher's signature.
Result<VerifiedCaller, CallerRefusal> verify_caller(int socket, std::uint64_t accepted_at_ns,
                                                    const std::vector<AllowedCaller>& allowed,
                                                    const platform::CodeSignature& signature);

}  // namespace velmir::ipc_pipe
