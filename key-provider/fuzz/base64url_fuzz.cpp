// The strict decoder must never read outside its input, and whatever it accepts must encode back
// to exactly the same text (the alphabet and the zero leftover bits make the form unique). The
// input taken as bytes must also survive the round trip, so no well-formed text is refused.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64url.hpp"
#include "key-provider/device_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = velmir::crypto_base64url_decode(text)) {
        if (velmir::crypto_base64url_encode(*bytes) != text) std::abort();
    }
    const velmir::ByteView input(data, size);
    const auto again = velmir::crypto_base64url_decode(velmir::crypto_base64url_encode(input));
    if (!again || !std::equal(again->begin(), again->end(), input.begin(), input.end())) {
        std::abort();
    }
    (void)velmir::key_provider::is_valid_device_id(text);
    return 0;
}
