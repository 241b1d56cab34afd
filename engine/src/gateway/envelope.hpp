#pragma once
// The group key envelope: the KMS-signed record that wraps a group's data key for one device.
// Reading the envelope text, checking every member, verifying the KMS signature, the device,
// suite and key-version floor, and unwrapping the key into locked memory. Nothing here touches
// the network or a file.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "engine/engine_settings.hpp"
#include "ipc-proto/error_code.hpp"
#include "key-provider/locked_buffer.hpp"
#include "key-provider/mlkem.hpp"

namespace velmir::engine {

inline constexpr std::size_t kMaxEnvelopeTextSize = 16'384;

// The statuses each path accepts.
inline constexpr std::array<std::string_view, 1> kEncryptStatuses = {"APPROVED"};
inline constexpr std::array<std::string_view, 2> kDecryptStatuses = {"APPROVED", "SUPERSEDED"};

struct Envelope {
    std::uint8_t suite = 0;
    std::string kid;
    std::uint32_t gdek_version = 0;
    std::string project_id;
    std::string group_id;
    std::string device_id;
    Bytes kem_ct;
    std::array<std::uint8_t, 32> salt{};
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 32> wrapped_gdek{};
    std::array<std::uint8_t, 16> tag{};
    std::array<std::uint8_t, 64> sig{};
};

// The reading of an envelope answer {"status":..,"envelope":..}: too_large above 16,384 bytes,
// bad_request for a malformed text or member, unsupported_version for v other than 1,
// envelope_invalid for a status the path does not accept, unsupported_suite for a suite other
// than 1 or 2.
velmir::Result<Envelope, ipc_proto::ErrorCode> parse_envelope_response(
    std::string_view text, std::span<const std::string_view> accepted_statuses);

// This device as an envelope must name it.
struct ThisDevice {
    std::string_view device_id;
    ByteView public_key;
    key_provider::MlKemSuite suite;
    const key_provider::LockedSecret& secret_key;
};

// The lowest gdek_version the caller accepts for (project_id, group_id), or the failure that
// reading it met.
using KeyVersionFloor = std::function<velmir::Result<std::uint32_t, ipc_proto::ErrorCode>(
    std::string_view project_id, std::string_view group_id)>;

// An opened envelope: the group key in locked memory with the ids and version it belongs to.
struct GroupKey {
    std::string project_id;
    std::string group_id;
    std::uint32_t gdek_version = 0;
    key_provider::LockedBuffer key;  // 32 bytes; wiped when released
};

// envelope_invalid for another device or suite, an untrusted kid, a signature that fails or a
// version below the floor; the floor's own failure as it is; the unwrap's failures.
velmir::Result<GroupKey, ipc_proto::ErrorCode> verify_and_open_envelope(
    const Envelope& envelope, const ThisDevice& device, std::span<const TrustedKmsKey> trusted,
    const KeyVersionFloor& floor);

// lp(label) || suite || lp(kid) || version || lp(project) || lp(group) || lp(device id) ||
// lp(SHA-256 of the device key) || lp(kem_ct) || lp(salt) || lp(nonce) || lp(wrapped) || lp(tag).
Bytes build_envelope_record(const Envelope& envelope, ByteView device_public_key);

Bytes build_envelope_info(std::uint8_t suite, std::string_view device_id,
                          ByteView device_public_key, ByteView kem_ct);

Bytes build_envelope_aad(std::uint8_t suite, std::uint32_t gdek_version,
                         std::string_view project_id, std::string_view group_id,
                         std::string_view device_id);

// Decapsulates, derives the key-encryption key and opens the wrapped key: bad_request when the
// sizes do not fit the suite, internal when decapsulation fails, auth_failed when the wrapped key
// does not open.
velmir::Result<key_provider::LockedBuffer, ipc_proto::ErrorCode> unwrap_group_key(
    const ThisDevice& device, const Envelope& envelope);

}  // namespace velmir::engine
