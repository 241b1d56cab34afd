#pragma once
// The members of each request record, as its reader and its writer both take them: one table per
// record, and the record's fields in the table's order. A reader reads the table's members, each
// of its listed type, in whatever order they come; the writer writes the fields under the table's
// names, in the table's order, which is the order the agent's requests have on the wire: ascending
// byte order of the names, except a file chunk's session, index and data, and the begin of a file
// encryption's bearer, group, user, size and media type, the order the file run writes them in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ipc-proto/request.hpp"
#include "record_members.hpp"

namespace velmir::ipc_proto::detail {

inline constexpr RecordMember kBearerMember{"bearer", MemberType::String, true};
inline constexpr RecordMember kDataKindMember{"data_kind", MemberType::OptionalString, false};
inline constexpr RecordMember kMimeTypeMember{"mime_type", MemberType::OptionalString, false};

// The record of reset_identity's args; the request keeps nothing of it once it passed.
struct ConfirmArgs {
    bool confirm = true;
};

// The envelope's members.
inline constexpr std::array<RecordMember, 4> kRequestMembers{
    {{"v", MemberType::UnsignedNumber, true},
     {"id", MemberType::String, true},
     {"op", MemberType::String, true},
     {"args", MemberType::AnyValue, true}}};

// The envelope, its args written by the record of the operation.
template <class Args>
struct RequestRecord {
    std::uint64_t v = 0;
    std::string_view id;
    std::string_view op;
    const Args& args;
};

template <class Args>
struct Members<RequestRecord<Args>> {
    static constexpr auto kList = kRequestMembers;
    static auto fields(const RequestRecord<Args>& r) { return std::tie(r.v, r.id, r.op, r.args); }
};

template <>
struct Members<NoArgs> {
    static constexpr std::array<RecordMember, 0> kList{};
    static auto fields(const NoArgs&) { return std::tuple<>(); }
};

template <>
struct Members<ConfirmArgs> {
    static constexpr std::array<RecordMember, 1> kList{{{"confirm", MemberType::Boolean, true}}};
    static auto fields(const ConfirmArgs& a) { return std::tie(a.confirm); }
};

template <>
struct Members<RegisterArgs> {
    static constexpr std::array<RecordMember, 2> kList{
        {kBearerMember, {"device_name", MemberType::OptionalString, false}}};
    static auto fields(const RegisterArgs& a) { return std::tie(a.bearer, a.device_name); }
};

template <>
struct Members<EncryptArgs> {
    static constexpr std::array<RecordMember, 6> kList{{kBearerMember,
                                                        kDataKindMember,
                                                        kGroupIdMember,
                                                        kMimeTypeMember,
                                                        {"plaintext", MemberType::String, true},
                                                        kUserIdMember}};
    static auto fields(const EncryptArgs& a) {
        return std::tie(a.bearer, a.data_kind, a.group_id, a.mime_type, a.plaintext, a.user_id);
    }
};

template <>
struct Members<DecryptArgs> {
    static constexpr std::array<RecordMember, 4> kList{
        {kBearerMember, kDataKindMember, kMimeTypeMember, {"token", MemberType::String, true}}};
    static auto fields(const DecryptArgs& a) {
        return std::tie(a.bearer, a.data_kind, a.mime_type, a.token);
    }
};

template <>
struct Members<OperationStatusArgs> {
    static constexpr std::array<RecordMember, 1> kList{{{"request_id", MemberType::String, true}}};
    static auto fields(const OperationStatusArgs& a) { return std::tie(a.request_id); }
};

template <>
struct Members<FileEncryptArgs> {
    static constexpr std::array<RecordMember, 5> kList{{kBearerMember,
                                                        kGroupIdMember,
                                                        kUserIdMember,
                                                        {"size", MemberType::UnsignedNumber, true},
                                                        kMimeTypeMember}};
    static auto fields(const FileEncryptArgs& a) {
        return std::tie(a.bearer, a.group_id, a.user_id, a.size, a.mime_type);
    }
};

template <>
struct Members<FileDecryptArgs> {
    static constexpr std::array<RecordMember, 3> kList{
        {kBearerMember, {"header", MemberType::String, true}, kMimeTypeMember}};
    static auto fields(const FileDecryptArgs& a) {
        return std::tie(a.bearer, a.header, a.mime_type);
    }
};

template <>
struct Members<FileChunkArgs> {
    static constexpr std::array<RecordMember, 3> kList{{kSessionMember,
                                                        {"index", MemberType::UnsignedNumber, true},
                                                        {"data", MemberType::String, true}}};
    static auto fields(const FileChunkArgs& a) { return std::tie(a.session, a.index, a.data); }
};

// The same members, the data given as the bytes its text encodes.
template <>
struct Members<FileChunkBytes> {
    static constexpr auto kList = Members<FileChunkArgs>::kList;
    static auto fields(const FileChunkBytes& a) { return std::tie(a.session, a.index, a.data); }
};

template <>
struct Members<FileCloseArgs> {
    static constexpr std::array<RecordMember, 1> kList{{kSessionMember}};
    static auto fields(const FileCloseArgs& a) { return std::tie(a.session); }
};

// Whether a field of this type is what a member of `member`'s type holds: a text (or bytes, as
// their base64url text), an optional text (or a data kind, text being none), a number, a boolean,
// or a record of its own. Only an optional member may be left out.
struct ArgsFit {
    template <class F>
    static constexpr bool holds(const RecordMember& member) {
        if constexpr (std::is_same_v<F, std::string_view> ||
                      std::is_same_v<F, std::span<const std::uint8_t>>) {
            return member.type == MemberType::String;
        } else if constexpr (std::is_same_v<F, std::optional<std::string_view>> ||
                             std::is_same_v<F, DataKind>) {
            return member.type == MemberType::OptionalString && !member.required;
        } else if constexpr (std::is_same_v<F, std::uint64_t>) {
            return member.type == MemberType::UnsignedNumber;
        } else if constexpr (std::is_same_v<F, bool>) {
            return member.type == MemberType::Boolean;
        } else {
            return member.type == MemberType::AnyValue;
        }
    }
};

// A record's fields line up with its members, one for one.
template <class R>
consteval bool fields_match_members() {
    return fields_fit_members<R, ArgsFit>();
}

}  // namespace velmir::ipc_proto::detail
