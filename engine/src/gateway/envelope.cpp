/*
 * Turns the gateway's JSON answer into a group key in locked memory. parse_envelope_response
 * checks only form and yields an Envelope whose contents are still unproven.
 * verify_and_open_envelope then binds it to this device, checks its signature and the lowest
 * version allowed, and only after that calls unwrap_group_key, which recovers the shared secret,
 * derives a wrapping key from it and opens the group key. The three build functions produce the
 * exact bytes that are signed, fed to the key derivation and authenticated; both sides must build
 * them identically, so a change of field, order or label makes existing envelopes fail.
 */
#include "gateway/envelope.hpp"

#include <algorithm>
#include <optional>

#include "api-client/json_record.hpp"
#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "base/hkdf.hpp"
#include "base/p256.hpp"
#include "base/sha256.hpp"
#include "core/error_mapping.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
namespace od = simdjson::ondemand;

// Each byte string begins with its own label, so bytes built for one purpose can never equal those
// built for another, even where the fields after the label are alike.
constexpr std::string_view kRecordLabel = "VELMIR-ENVELOPE-REC-v1";
constexpr std::string_view kInfoLabel = "VELMIR-ENVELOPE-INFO-v1";
constexpr std::string_view kAadLabel = "VELMIR-ENVELOPE-AAD-v1";
constexpr std::uint64_t kEnvelopeFormatVersion = 1;

// The members as the second reading takes them, before any is checked.
struct RawEnvelope {
    // The numbers are held wider than in Envelope. read_raw_member limits them while reading, so
    // the later narrowing casts lose nothing.
    std::uint64_t suite = 0;
    std::string kid;
    std::uint64_t gdek_version = 0;
    std::string project_id;
    std::string group_id;
    std::string device_id;
    std::string kem_ct;
    std::string salt;
    std::string nonce;
    std::string wrapped_gdek;
    std::string tag;
    std::string sig;
};

// Fails on anything but an unsigned integer up to max, and leaves out untouched when it fails.
bool read_unsigned(od::value& value, std::uint64_t max, std::uint64_t& out) {
    std::uint64_t number = 0;
    if (value.get_uint64().get(number) || number > max) {
        return false;
    }
    out = number;
    return true;
}

// First reading: only envelope.v matters, every other member is skipped whatever it holds.
std::optional<std::uint64_t> peek_version(ByteView text) {
    static constexpr std::array<api_client::MemberRule, 1> kPeek = {{{"envelope"}}};
    static constexpr std::array<api_client::MemberRule, 1> kVersionOnly = {{{"v"}}};
    std::uint64_t version = 0;
    const bool read = api_client::read_record(
        text, kPeek,
        [&version](std::size_t, od::value& envelope) {
            return api_client::read_nested_object(
                envelope, kVersionOnly,
                [&version](std::size_t, od::value& v) {
                    return read_unsigned(v, UINT64_MAX, version);
                },
                api_client::UnlistedMembers::Skip);
        },
        api_client::UnlistedMembers::Skip);
    if (!read) {
        return std::nullopt;
    }
    return version;
}

// The index is the member's place in kRaw, so the two must be changed together: a member inserted
// in one alone would shift the values after it into the wrong fields.
bool read_raw_member(std::size_t index, od::value& value, RawEnvelope& raw) {
    std::uint64_t ignored = 0;
    switch (index) {
        case 0:
            // The version was already judged in the first reading; here it only has to be a
            // number, and its value is dropped.
            return read_unsigned(value, UINT64_MAX, ignored);
        case 1:
            return read_unsigned(value, UINT8_MAX, raw.suite);
        case 2:
            return api_client::read_string_into(value, raw.kid);
        case 3:
            return read_unsigned(value, UINT32_MAX, raw.gdek_version);
        case 4:
            return api_client::read_string_into(value, raw.project_id);
        case 5:
            return api_client::read_string_into(value, raw.group_id);
        case 6:
            return api_client::read_string_into(value, raw.device_id);
        case 7:
            return api_client::read_string_into(value, raw.kem_ct);
        case 8:
            return api_client::read_string_into(value, raw.salt);
        case 9:
            return api_client::read_string_into(value, raw.nonce);
        case 10:
            return api_client::read_string_into(value, raw.wrapped_gdek);
        case 11:
            return api_client::read_string_into(value, raw.tag);
        case 12:
            return api_client::read_string_into(value, raw.sig);
        default:
            return false;
    }
}

// Second reading: {"status": string, "envelope": Raw}, every member listed and none other.
std::optional<RawEnvelope> read_stored(ByteView text, std::string& status) {
    // Without the Skip option used in the first reading, a member not listed here makes the
    // reading fail.
    static constexpr std::array<api_client::MemberRule, 2> kStored = {{{"status"}, {"envelope"}}};
    static constexpr std::array<api_client::MemberRule, 13> kRaw = {{{"v"},
                                                                     {"suite"},
                                                                     {"kid"},
                                                                     {"gdek_version"},
                                                                     {"project_id"},
                                                                     {"group_id"},
                                                                     {"device_id"},
                                                                     {"kem_ct"},
                                                                     {"salt"},
                                                                     {"nonce"},
                                                                     {"wrapped_gdek"},
                                                                     {"tag"},
                                                                     {"sig"}}};
    RawEnvelope raw;
    const bool read =
        api_client::read_record(text, kStored, [&](std::size_t index, od::value& value) {
            if (index == 0) {
                return api_client::read_string_into(value, status);
            }
            return api_client::read_nested_object(value, kRaw,
                                                  [&raw](std::size_t i, od::value& member) {
                                                      return read_raw_member(i, member, raw);
                                                  });
        });
    if (!read) {
        return std::nullopt;
    }
    return raw;
}

// The range 0x21 to 0x7E leaves out the space, control characters and everything beyond ASCII.
bool printable_id(std::string_view text, std::size_t max) {
    return !text.empty() && text.size() <= max &&
           std::ranges::all_of(text, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

bool group_id_form(std::string_view text) {
    return !text.empty() && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// The exact character count fixes the decoded size before decoding starts: 43 characters carry 258
// bits, enough for 32 bytes, and 22 carry 132, enough for 16.
template <std::size_t N>
bool decode_fixed(std::string_view text, std::size_t characters, std::array<std::uint8_t, N>& out) {
    return text.size() == characters && crypto_base64url_decode_into(text, out);
}

void push_u8(Bytes& out, std::uint8_t value) {
    out.push_back(value);
}

// Every field pushed here is far below 2^32 bytes (the members' forms bound them), so the
// length-prefixed pushes cannot fail.
void push_lp(Bytes& out, ByteView bytes) {
    (void)key_provider::push_length_prefixed(out, bytes);
}

void push_lp(Bytes& out, std::string_view text) {
    push_lp(out, key_provider::as_bytes(text));
}

}  // namespace

// The order of the checks decides which code a caller sees: size, version, strict structure,
// status, suite, and last the form of each member. Nothing here proves who made the envelope; that
// is left to verify_and_open_envelope.
velmir::Result<Envelope, ErrorCode> parse_envelope_response(
    std::string_view text, std::span<const std::string_view> accepted_statuses) {
    if (text.size() > kMaxEnvelopeTextSize) {
        return ErrorCode::too_large;
    }
    const ByteView bytes = key_provider::as_bytes(text);
    const auto version = peek_version(bytes);
    // The version is judged before the strict reading, so that a later format with other members
    // is reported as unsupported_version and not as a malformed request.
    if (!version) {
        return ErrorCode::bad_request;
    }
    if (*version != kEnvelopeFormatVersion) {
        return ErrorCode::unsupported_version;
    }
    std::string status;
    auto raw = read_stored(bytes, status);
    if (!raw) {
        return ErrorCode::bad_request;
    }
    if (std::ranges::find(accepted_statuses, status) == accepted_statuses.end()) {
        return ErrorCode::envelope_invalid;
    }
    if (raw->suite != 1 && raw->suite != 2) {
        return ErrorCode::unsupported_suite;
    }
    Envelope envelope;
    envelope.suite = static_cast<std::uint8_t>(raw->suite);
    envelope.gdek_version = static_cast<std::uint32_t>(raw->gdek_version);
    // The ciphertext size follows from the suite: 1451 characters decode to the 1088 bytes of
    // ML-KEM-768, and 2091 to the 1568 bytes of ML-KEM-1024.
    const std::size_t kem_characters = envelope.suite == 1 ? 1451 : 2091;
    // The chain stops at the first member that fails, and some fields of envelope may then be
    // filled already; it is dropped whole, so no caller sees a partial one. The ciphertext's
    // length is compared before it is decoded, which keeps the allocation to the expected size.
    const bool well_formed =
        printable_id(raw->kid, 64) && printable_id(raw->project_id, 128) &&
        group_id_form(raw->group_id) && key_provider::is_valid_device_id(raw->device_id) &&
        decode_fixed(raw->sig, 86, envelope.sig) && raw->kem_ct.size() == kem_characters &&
        [&] {
            auto decoded = crypto_base64url_decode(raw->kem_ct);
            if (decoded) {
                envelope.kem_ct = std::move(*decoded);
            }
            return decoded.has_value();
        }() &&
        decode_fixed(raw->salt, 43, envelope.salt) &&
        decode_fixed(raw->nonce, 16, envelope.nonce) &&
        decode_fixed(raw->wrapped_gdek, 43, envelope.wrapped_gdek) &&
        decode_fixed(raw->tag, 22, envelope.tag);
    if (!well_formed) {
        return ErrorCode::bad_request;
    }
    envelope.kid = std::move(raw->kid);
    envelope.project_id = std::move(raw->project_id);
    envelope.group_id = std::move(raw->group_id);
    envelope.device_id = std::move(raw->device_id);
    return envelope;
}

// Covers every field of the envelope except the signature itself. Variable fields carry their
// length, so bytes cannot move from one field to its neighbour and leave the record the same; the
// suite and version have fixed widths and need none.
Bytes build_envelope_record(const Envelope& envelope, ByteView device_public_key) {
    Bytes record;
    push_lp(record, kRecordLabel);
    push_u8(record, envelope.suite);
    push_lp(record, envelope.kid);
    key_provider::push_u32_be(record, envelope.gdek_version);
    push_lp(record, envelope.project_id);
    push_lp(record, envelope.group_id);
    push_lp(record, envelope.device_id);
    // The public key is not part of the envelope: the caller passes the device's own, so a
    // signature made for a different key does not verify.
    push_lp(record, sha256(device_public_key));
    push_lp(record, envelope.kem_ct);
    push_lp(record, envelope.salt);
    push_lp(record, envelope.nonce);
    push_lp(record, envelope.wrapped_gdek);
    push_lp(record, envelope.tag);
    return record;
}

// Ties the derived wrapping key to the suite, the device, its public key and this one ciphertext.
// The public key goes in whole here, while the signed record holds only its hash.
Bytes build_envelope_info(std::uint8_t suite, std::string_view device_id,
                          ByteView device_public_key, ByteView kem_ct) {
    Bytes info;
    push_lp(info, kInfoLabel);
    push_u8(info, suite);
    push_lp(info, device_id);
    push_lp(info, device_public_key);
    push_lp(info, kem_ct);
    return info;
}

// These fields are not encrypted but are authenticated with the wrapped key: opening it under
// another version, project, group or device id fails.
Bytes build_envelope_aad(std::uint8_t suite, std::uint32_t gdek_version,
                         std::string_view project_id, std::string_view group_id,
                         std::string_view device_id) {
    Bytes aad;
    push_lp(aad, kAadLabel);
    push_u8(aad, suite);
    key_provider::push_u32_be(aad, gdek_version);
    push_lp(aad, project_id);
    push_lp(aad, group_id);
    push_lp(aad, device_id);
    return aad;
}

velmir::Result<GroupKey, ErrorCode> verify_and_open_envelope(const Envelope& envelope,
                                                             const ThisDevice& device,
                                                             std::span<const TrustedKmsKey> trusted,
                                                             const KeyVersionFloor& floor) {
    // Comparing the device and suite first turns away an envelope meant for another device before
    // any signature work.
    if (envelope.device_id != device.device_id ||
        envelope.suite != static_cast<std::uint8_t>(device.suite)) {
        return ErrorCode::envelope_invalid;
    }
    const auto signer = std::ranges::find_if(
        trusted, [&](const TrustedKmsKey& k) { return k.kid == envelope.kid; });
    if (signer == trusted.end()) {
        return ErrorCode::envelope_invalid;
    }
    const Bytes record = build_envelope_record(envelope, device.public_key);
    if (!p256_verify_sha256(signer->public_key, record, envelope.sig)) {
        return ErrorCode::envelope_invalid;
    }
    // The floor is asked only after the signature has been verified, so the project and group it
    // looks up are the signed ones. A floor of 5 refuses version 4 and accepts 5; if the floor
    // cannot be found, its error is returned and the key stays closed.
    auto lowest = floor(envelope.project_id, envelope.group_id);
    if (!lowest) {
        return lowest.error();
    }
    if (envelope.gdek_version < lowest.value()) {
        return ErrorCode::envelope_invalid;
    }
    auto key = unwrap_group_key(device, envelope);
    if (!key) {
        return key.error();
    }
    return GroupKey{envelope.project_id, envelope.group_id, envelope.gdek_version,
                    std::move(key).value()};
}

// Checks neither the signature nor the version floor, so an envelope from the gateway has to pass
// through verify_and_open_envelope first. The shared secret, the wrapping key and the opened key
// are each kept in a locked buffer.
velmir::Result<key_provider::LockedBuffer, ErrorCode> unwrap_group_key(const ThisDevice& device,
                                                                       const Envelope& envelope) {
    auto shared = key_provider::alloc_locked(key_provider::kMlKemSharedSecretSize);
    if (!shared) {
        return to_error_code(shared.error());
    }
    const auto sizes = key_provider::mlkem_sizes(device.suite);
    const ByteView secret_key = device.secret_key.locked_secret_bytes();
    // Both sizes are compared with those of the device's suite before decapsulation, so a mismatch
    // is a bad_request and not an internal error.
    if (secret_key.size() != sizes.secret_key || envelope.kem_ct.size() != sizes.ciphertext) {
        return ErrorCode::bad_request;
    }
    {
        auto decapsulated =
            key_provider::mlkem_decapsulate(device.suite, secret_key, envelope.kem_ct);
        if (!decapsulated || decapsulated.value().size() != key_provider::kMlKemSharedSecretSize) {
            return ErrorCode::internal;
        }
        std::ranges::copy(decapsulated.value(), shared.value().data());
    }  // the heap copy of the shared secret wipes itself here
    auto kek = key_provider::alloc_locked(kAesKeySize);
    if (!kek) {
        return to_error_code(kek.error());
    }
    const Bytes info =
        build_envelope_info(envelope.suite, device.device_id, device.public_key, envelope.kem_ct);
    if (auto derived = hkdf_sha256(shared.value().locked_secret_bytes(), envelope.salt, info,
                                   kek.value().bytes());
        !derived) {
        return to_error_code(derived.error());
    }
    // The shared secret is not needed once the wrapping key exists, so its buffer is given up now
    // and not at the end of the function.
    shared.value().release();
    // Opening in place expects the ciphertext with its tag directly behind it, so one buffer takes
    // both: 32 and 16 bytes make 48. The group key then appears in this same locked buffer, with
    // no copy elsewhere.
    auto wrapped = key_provider::alloc_locked(envelope.wrapped_gdek.size() + envelope.tag.size());
    if (!wrapped) {
        return to_error_code(wrapped.error());
    }
    std::ranges::copy(envelope.wrapped_gdek, wrapped.value().data());
    std::ranges::copy(envelope.tag, wrapped.value().data() + envelope.wrapped_gdek.size());
    const Bytes aad = build_envelope_aad(envelope.suite, envelope.gdek_version, envelope.project_id,
                                         envelope.group_id, envelope.device_id);
    auto opened = aes_gcm_open_in_place(kek.value().locked_secret_bytes(), envelope.nonce, aad,
                                        wrapped.value().bytes());
    if (!opened) {
        return to_error_code(opened.error());
    }
    (void)wrapped.value().set_length(opened.value());
    // The length was first cut to what was opened, so the caller gets the key alone, without the
    // room that the tag took.
    return std::move(wrapped).value();
}

}  // namespace velmir::engine
