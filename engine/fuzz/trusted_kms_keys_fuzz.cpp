// Key lists of any shape: all items or none, each accepted item within the rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "state/trusted_kms_key_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& key : velmir::engine::parse_trusted_kms_key_list(text)) {
        if (key.kid.empty() || key.kid.size() > 64 || key.public_key[0] != 0x04) std::abort();
    }
    return 0;
}
