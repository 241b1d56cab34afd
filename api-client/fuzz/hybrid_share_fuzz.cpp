// Key shares of the hybrid group arrive from the network: a server share at the client, a
// client share at the server. Neither may crash or read out of bounds, whatever its bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hybrid_kem.hpp"

namespace {

velmir::api::detail::HybridKey& own_key() {
    static velmir::api::detail::HybridKey key;
    static const bool generated = velmir::api::detail::hybrid_generate(key);
    if (!generated) {
        __builtin_trap();
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir::api::detail;
    const std::span<const std::uint8_t> share(data, size);
    std::uint8_t secret[kHybridSecretBytes];
    (void)hybrid_decapsulate(own_key(), share, secret);

    HybridKey peer;
    if (hybrid_read_public(peer, share)) {
        std::uint8_t server_share[kHybridServerShareBytes];
        (void)hybrid_encapsulate(peer, server_share, secret);
    }
    return 0;
}
