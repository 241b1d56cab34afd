#pragma once
// The members of each operation's result, in the order they are written: one table per result,
// which the engine's records (op_result.hpp) are written by and the callers' records
// (reply_read.hpp) are read by. The compiler holds both records of each result to its table.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "ipc-proto/limits.hpp"
#include "ipc-proto/op_result.hpp"
#include "ipc-proto/reply_read.hpp"
#include "record_members.hpp"

namespace velmir::ipc_proto::detail {

// Always written, or left out when it has no value.
inline constexpr bool kAlways = true;
inline constexpr bool kLeftOut = false;

inline constexpr RecordMember kStateMember{"state", MemberType::String, kAlways};
inline constexpr RecordMember kDeviceIdMember{"device_id", MemberType::String, kAlways};
inline constexpr RecordMember kEngineVersionMember{"engine_version", MemberType::String, kAlways};
inline constexpr RecordMember kGdekVersionMember{"gdek_version", MemberType::UnsignedNumber,
                                                 kAlways};
inline constexpr RecordMember kChunkSizeMember{"chunk_size", MemberType::UnsignedNumber, kAlways};
inline constexpr RecordMember kChunksMember{"chunks", MemberType::UnsignedNumber, kAlways};
inline constexpr RecordMember kLatencyMember{"latency", MemberType::List, kLeftOut};

inline constexpr std::array<RecordMember, 11> kStatusMembers{
    {kEngineVersionMember,
     kStateMember,
     {"device_id", MemberType::OptionalString, kAlways},
     {"suite", MemberType::OptionalString, kAlways},
     {"custody", MemberType::OptionalString, kAlways},
     {"key_fingerprint", MemberType::OptionalString, kAlways},
     {"certificate_not_after", MemberType::OptionalUnsignedNumber, kAlways},
     {"protocol_versions", MemberType::List, kAlways},
     {"file_encryption", MemberType::Boolean, kAlways},
     {"file_batch", MemberType::Boolean, kAlways},
     {"file_decrypt_mime_type", MemberType::Boolean, kAlways}}};
inline constexpr std::array<RecordMember, 3> kRegistrationMembers{
    {kStateMember, kDeviceIdMember, {"device_name", MemberType::OptionalString, kAlways}}};
inline constexpr std::array<RecordMember, 2> kIdentityMembers{{kStateMember, kDeviceIdMember}};
inline constexpr std::array<RecordMember, 2> kEncryptionMembers{
    {{"token", MemberType::String, kAlways}, kLatencyMember}};
inline constexpr std::array<RecordMember, 5> kDecryptionMembers{
    {{"plaintext", MemberType::String, kAlways},
     kGroupIdMember,
     kUserIdMember,
     kGdekVersionMember,
     kLatencyMember}};
inline constexpr std::array<RecordMember, 2> kOperationStatusMembers{
    {{"status", MemberType::String, kAlways}, {"category", MemberType::OptionalString, kAlways}}};
inline constexpr std::array<RecordMember, 10> kDiagnosisMembers{
    {kEngineVersionMember,
     {"storage", MemberType::String, kAlways},
     {"identity", MemberType::String, kAlways},
     {"identity_custody", MemberType::OptionalString, kAlways},
     {"sealing", MemberType::String, kAlways},
     {"sealing_custody", MemberType::OptionalString, kAlways},
     {"tpm", MemberType::String, kAlways},
     {"custody_policy", MemberType::String, kAlways},
     {"locked_memory", MemberType::String, kAlways},
     {"reset_possible", MemberType::Boolean, kAlways}}};
inline constexpr std::array<RecordMember, 4> kFileEncryptStartMembers{
    {kSessionMember, {"header", MemberType::String, kAlways}, kChunkSizeMember, kChunksMember}};
inline constexpr std::array<RecordMember, 7> kFileDecryptStartMembers{
    {kSessionMember,
     kGroupIdMember,
     kUserIdMember,
     kGdekVersionMember,
     {"size", MemberType::UnsignedNumber, kAlways},
     kChunkSizeMember,
     kChunksMember}};
inline constexpr std::array<RecordMember, 2> kChunkMembers{
    {{"data", MemberType::String, kAlways}, {"last", MemberType::Boolean, kAlways}}};
inline constexpr std::array<RecordMember, 1> kCloseMembers{
    {{"closed", MemberType::Boolean, kAlways}}};
inline constexpr std::array<RecordMember, 2> kLatencyStepMembers{
    {{"step", MemberType::String, kAlways}, {"us", MemberType::UnsignedNumber, kAlways}}};

// Fields of the engine's records with no value of their own in the record.

// A text with nothing JSON escapes (a token), written as it stands.
struct Verbatim {
    std::string_view text;
};
// The protocol versions the engine speaks: [kProtocolVersion].
struct ProtocolVersions {};
// A member the engine never fills, so never writes.
struct Absent {};

// The engine's records, as the writer takes them.

template <>
struct Members<StatusResult> {
    static constexpr auto& kList = kStatusMembers;
    static auto fields(const StatusResult& r) {
        return std::make_tuple(r.engine_version, r.state, r.device_id, r.suite, r.custody,
                               r.key_fingerprint, r.certificate_not_after, ProtocolVersions{},
                               r.file_encryption, r.file_batch, true);
    }
};

template <>
struct Members<RegistrationResult> {
    static constexpr auto& kList = kRegistrationMembers;
    static auto fields(const RegistrationResult& r) {
        return std::make_tuple(r.state, r.device_id, r.device_name);
    }
};

template <>
struct Members<IdentityResult> {
    static constexpr auto& kList = kIdentityMembers;
    static auto fields(const IdentityResult& r) { return std::make_tuple(r.state, r.device_id); }
};

template <>
struct Members<EncryptionResult> {
    static constexpr auto& kList = kEncryptionMembers;
    static auto fields(const EncryptionResult& r) {
        return std::make_tuple(Verbatim{r.token}, Absent{});
    }
};

template <>
struct Members<DecryptionResult> {
    static constexpr auto& kList = kDecryptionMembers;
    static auto fields(const DecryptionResult& r) {
        return std::make_tuple(r.plaintext, r.group_id, r.user_id, r.gdek_version, Absent{});
    }
};

template <>
struct Members<OperationStatusResult> {
    static constexpr auto& kList = kOperationStatusMembers;
    static auto fields(const OperationStatusResult& r) {
        return std::make_tuple(r.status, r.category);
    }
};

template <>
struct Members<DiagnosisResult> {
    static constexpr auto& kList = kDiagnosisMembers;
    static auto fields(const DiagnosisResult& r) {
        return std::make_tuple(r.engine_version, r.storage, r.identity, r.identity_custody,
                               r.sealing, r.sealing_custody, r.tpm, r.custody_policy,
                               r.locked_memory, r.reset_possible);
    }
};

template <>
struct Members<FileEncryptStartResult> {
    static constexpr auto& kList = kFileEncryptStartMembers;
    static auto fields(const FileEncryptStartResult& r) {
        return std::make_tuple(r.session, r.header, kFileChunkSize, r.chunks);
    }
};

template <>
struct Members<FileDecryptStartResult> {
    static constexpr auto& kList = kFileDecryptStartMembers;
    static auto fields(const FileDecryptStartResult& r) {
        return std::make_tuple(r.session, r.group_id, r.user_id, r.gdek_version, r.size,
                               kFileChunkSize, r.chunks);
    }
};

template <>
struct Members<ChunkResult> {
    static constexpr auto& kList = kChunkMembers;
    static auto fields(const ChunkResult& r) { return std::make_tuple(r.data, r.last); }
};

template <>
struct Members<CloseResult> {
    static constexpr auto& kList = kCloseMembers;
    static auto fields(const CloseResult&) { return std::make_tuple(true); }
};

// Whether the writer writes a field of this type as a member of `member`'s type: a text (bytes
// as base64url, a state or status by its name), a text or null (a category by its code's name),
// a number, a number or null, a boolean, the list of protocol versions; a member the engine never
// fills must be one that is left out.
struct WriteFit {
    template <class F>
    static constexpr bool holds(const RecordMember& member) {
        if constexpr (std::is_same_v<F, Absent>) {
            return !member.required;
        } else if constexpr (std::is_same_v<F, std::string_view> ||
                             std::is_same_v<F, std::span<const std::uint8_t>> ||
                             std::is_same_v<F, Verbatim> || std::is_same_v<F, RegistrationState> ||
                             std::is_same_v<F, OperationStatus>) {
            return member.required && member.type == MemberType::String;
        } else if constexpr (std::is_same_v<F, std::optional<std::string_view>> ||
                             std::is_same_v<F, std::optional<ErrorCode>>) {
            return member.required && member.type == MemberType::OptionalString;
        } else if constexpr (std::is_same_v<F, std::uint32_t> || std::is_same_v<F, std::uint64_t>) {
            return member.required && member.type == MemberType::UnsignedNumber;
        } else if constexpr (std::is_same_v<F, std::optional<std::uint64_t>>) {
            return member.required && member.type == MemberType::OptionalUnsignedNumber;
        } else if constexpr (std::is_same_v<F, bool>) {
            return member.required && member.type == MemberType::Boolean;
        } else if constexpr (std::is_same_v<F, ProtocolVersions>) {
            return member.required && member.type == MemberType::List;
        } else {
            return false;
        }
    }
};

// The callers' records, as the reader fills them.

template <>
struct Members<StatusRead> {
    static constexpr auto& kList = kStatusMembers;
    static auto fields(StatusRead& r) {
        return std::tie(r.engine_version, r.state, r.device_id, r.suite, r.custody,
                        r.key_fingerprint, r.certificate_not_after, r.protocol_versions,
                        r.file_encryption, r.file_batch, r.file_decrypt_mime_type);
    }
};

template <>
struct Members<EncryptionRead> {
    static constexpr auto& kList = kEncryptionMembers;
    static auto fields(EncryptionRead& r) { return std::tie(r.token, r.latency); }
};

template <>
struct Members<DecryptionRead> {
    static constexpr auto& kList = kDecryptionMembers;
    static auto fields(DecryptionRead& r) {
        return std::tie(r.plaintext, r.group_id, r.user_id, r.gdek_version, r.latency);
    }
};

template <>
struct Members<FileEncryptStartRead> {
    static constexpr auto& kList = kFileEncryptStartMembers;
    static auto fields(FileEncryptStartRead& r) {
        return std::tie(r.session, r.header, r.chunk_size, r.chunks);
    }
};

template <>
struct Members<FileDecryptStartRead> {
    static constexpr auto& kList = kFileDecryptStartMembers;
    static auto fields(FileDecryptStartRead& r) {
        return std::tie(r.session, r.group_id, r.user_id, r.gdek_version, r.size, r.chunk_size,
                        r.chunks);
    }
};

template <>
struct Members<ChunkRead> {
    static constexpr auto& kList = kChunkMembers;
    static auto fields(ChunkRead& r) { return std::tie(r.data, r.last); }
};

template <>
struct Members<LatencyStepRead> {
    static constexpr auto& kList = kLatencyStepMembers;
    static auto fields(LatencyStepRead& r) { return std::tie(r.step, r.us); }
};

// Whether the reader fills a field of this type from a member of `member`'s type: a text from a
// string (null or not), a number from a number (null or not), a boolean, a list.
struct ReadFit {
    template <class F>
    static constexpr bool holds(const RecordMember& member) {
        if constexpr (std::is_same_v<F, std::optional<std::string_view>>) {
            return member.type == MemberType::String || member.type == MemberType::OptionalString;
        } else if constexpr (std::is_same_v<F, std::optional<std::uint64_t>>) {
            return member.type == MemberType::UnsignedNumber ||
                   member.type == MemberType::OptionalUnsignedNumber;
        } else if constexpr (std::is_same_v<F, std::optional<bool>>) {
            return member.type == MemberType::Boolean;
        } else if constexpr (std::is_same_v<F, std::optional<ListText>>) {
            return member.type == MemberType::List;
        } else {
            return false;
        }
    }
};

}  // namespace velmir::ipc_proto::detail
