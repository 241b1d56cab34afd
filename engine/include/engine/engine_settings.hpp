#pragma once
// What the engine program reads from its settings and hands to the engine: the plain values an
// EngineState is made from.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api-client/pin_verifier.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/mlkem.hpp"
#include "platform/engine_log.hpp"

namespace velmir::engine {

// A KMS signing key the engine trusts: its key id and its uncompressed P-256 point.
struct TrustedKmsKey {
    std::string kid;                            // 1-64 bytes of 0x21-0x7E
    std::array<std::uint8_t, 65> public_key{};  // 0x04 || X || Y

    friend bool operator==(const TrustedKmsKey&, const TrustedKmsKey&) = default;
};

// Where the gateway is and the keys its TLS certificate may carry, as new_gateway_client takes
// them.
struct GatewaySettings {
    std::string base_url;
    std::vector<api_client::TlsPin> pins;
};

// The plain settings values an EngineState is made from.
struct EngineSettings {
    std::string data_folder;
    key_provider::MlKemSuite suite = key_provider::MlKemSuite::MlKem1024;  // for new identities
    key_provider::CustodyPolicy custody_policy = key_provider::CustodyPolicy::Auto;
    bool operation_audit = false;
    bool file_encryption = true;
    bool file_batch = true;
    std::optional<GatewaySettings> gateway;
    std::vector<TrustedKmsKey> trusted_kms_keys;
    std::shared_ptr<platform::EngineLog> log;  // must not be null
};

}  // namespace velmir::engine
