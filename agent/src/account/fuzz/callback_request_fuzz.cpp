// Any bytes sent to the loopback listener: one outcome, and a code only when the request names
// this attempt's state, taken as it stands from the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/callback_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::agent::account;
    constexpr std::string_view kState = "fuzzstate_fuzzstate_fuzzstate_fuzzstate_abc";
    const std::string_view request(reinterpret_cast<const char*>(data), size);
    const CallbackOutcome outcome = parse_callback_request(request, kState);
    if (outcome.kind == CallbackKind::Code) {
        const std::string_view code = outcome.code;
        if (code.empty() || code.size() > 256) std::abort();
        if (code.data() < request.data() || code.data() + code.size() > request.data() + size) {
            std::abort();
        }
        if (request.find(std::string("state=") + std::string(kState)) == std::string_view::npos) {
            std::abort();
        }
    } else if (!outcome.code.empty()) {
        std::abort();
    }
    return 0;
}
