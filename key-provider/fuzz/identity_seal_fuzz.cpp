// The identity file parser must never read outside its input, and whatever it accepts must be
// written back by the encoder to exactly the same bytes (the layout leaves no choice).
#include <cstdint>
#include <cstdlib>

#include "key-provider/identity_seal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const velmir::ByteView input(data, size);
    const auto parsed = velmir::key_provider::parse_identity_seal(input);
    if (parsed.ok()) {
        const auto encoded = velmir::key_provider::encode_identity_seal(parsed.value());
        if (!encoded.ok() || !std::ranges::equal(encoded.value(), input)) std::abort();
    }
    return 0;
}
