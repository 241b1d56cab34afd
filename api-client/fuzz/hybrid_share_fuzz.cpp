// Key shares of the hybrid group arrive from the network: a server share at the client, a
// client share at the server. Neither may crash or read out of bounds, whatever its bytes. The
// first byte picks the side and whether the share keeps its length or is brought to the length
// that side expects, so that most inputs reach the point and ML-KEM code behind the length check.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hybrid_kem.hpp"

namespace {

using namespace velmir::api_client::detail;

HybridKey& own_key() {
    static HybridKey key;
    static const bool generated = hybrid_generate(key);
    if (!generated) {
        __builtin_trap();
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> share(data + 1, data + size);
    const bool client_side = (mode & 1) == 0;
    if ((mode & 2) == 0) {
        share.resize(client_side ? kHybridServerShareBytes : kHybridClientShareBytes);
    }
    std::uint8_t secret[kHybridSecretBytes];
    if (client_side) {
        (void)hybrid_decapsulate(own_key(), share, secret);
        return 0;
    }
    HybridKey peer;
    if (hybrid_read_public(peer, share)) {
        std::uint8_t server_share[kHybridServerShareBytes];
        (void)hybrid_encapsulate(peer, server_share, secret);
    }
    return 0;
}
