#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "ipc-proto/error_code.hpp"

namespace velmir::ipc_proto {

// The records an operation answers with. Texts and byte strings are borrowed: they must outlive
// the writing of the reply. Byte strings go on the wire as base64url, written straight from the
// bytes; an absent optional value is written as null.

enum class RegistrationState : std::uint8_t {
    no_identity = 0,
    unregistered = 1,
    registered_pending = 2,
    ready = 3,
    revoked = 4,
    degraded = 5,
};

std::string_view registration_state_name(RegistrationState state) noexcept;

// get_status. Also writes the protocol versions spoken ([1]) and that file_decrypt_begin takes a
// media type (true).
struct StatusResult {
    std::string_view engine_version;
    RegistrationState state = RegistrationState::no_identity;
    std::optional<std::string_view> device_id;
    std::optional<std::string_view> suite;
    std::optional<std::string_view> custody;
    std::optional<std::string_view> key_fingerprint;
    std::optional<std::uint64_t> certificate_not_after;
    bool file_encryption = false;
    bool file_batch = false;
};

// register_device.
struct RegistrationResult {
    RegistrationState state = RegistrationState::no_identity;
    std::string_view device_id;
    std::optional<std::string_view> device_name;
};

// reset_identity and create_identity.
struct IdentityResult {
    RegistrationState state = RegistrationState::unregistered;
    std::string_view device_id;
};

// Every character a text token is made of: the letters of its "VEL" prefix, the version's digits,
// the ":" between its fields and base64url. None is one JSON escapes, so a token goes into its
// reply as it stands.
inline constexpr std::string_view kTokenCharacters =
    "VEL:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";

// encrypt. The token holds only kTokenCharacters.
struct EncryptionResult {
    std::string_view token;
};

// decrypt.
struct DecryptionResult {
    std::span<const std::uint8_t> plaintext;
    std::string_view group_id;
    std::string_view user_id;
    std::uint32_t gdek_version = 0;
};

enum class OperationStatus : std::uint8_t { pending = 0, done = 1, failed = 2 };

// get_operation_status; the category names the failure's code and is null otherwise.
struct OperationStatusResult {
    OperationStatus status = OperationStatus::pending;
    std::optional<ErrorCode> category;
};

// How an operation's outcome is stored: an ErrorCode index for a failure, or one of the two
// bytes right after the last code.
inline constexpr std::uint8_t kOutcomePending = kErrorCodeCount;
inline constexpr std::uint8_t kOutcomeDone = kOutcomePending + 1;
static_assert(kOutcomePending == 21);

// The status record of a stored outcome byte; none for a byte that is no outcome.
std::optional<OperationStatusResult> operation_status_of_outcome(std::uint8_t outcome) noexcept;

// diagnose.
struct DiagnosisResult {
    std::string_view engine_version;
    std::string_view storage;
    std::string_view identity;
    std::optional<std::string_view> identity_custody;
    std::string_view sealing;
    std::optional<std::string_view> sealing_custody;
    std::string_view tpm;
    std::string_view custody_policy;
    std::string_view locked_memory;
    bool reset_possible = false;
};

// file_encrypt_begin; the chunk size written is always kFileChunkSize.
struct FileEncryptStartResult {
    std::string_view session;
    std::span<const std::uint8_t> header;
    std::uint64_t chunks = 0;
};

// file_decrypt_begin; the chunk size written is always kFileChunkSize.
struct FileDecryptStartResult {
    std::string_view session;
    std::string_view group_id;
    std::string_view user_id;
    std::uint32_t gdek_version = 0;
    std::uint64_t size = 0;
    std::uint64_t chunks = 0;
};

// file_chunk.
struct ChunkResult {
    std::span<const std::uint8_t> data;
    bool last = false;
};

// file_close; always answers closed true.
struct CloseResult {};

using OpResult =
    std::variant<StatusResult, RegistrationResult, IdentityResult, EncryptionResult,
                 DecryptionResult, OperationStatusResult, DiagnosisResult, FileEncryptStartResult,
                 FileDecryptStartResult, ChunkResult, CloseResult>;

}  // namespace velmir::ipc_proto
