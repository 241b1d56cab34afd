// The agent's reading of engine replies: any payload gives a result or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine_client/engine_calls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = velmir::agent::engine_client::parse_engine_reply(std::span(data, size));
    if (!reply && reply.error().message().empty()) {
        __builtin_trap();  // every failure carries its table message
    }
    return 0;
}
