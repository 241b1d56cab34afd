// The request writers: each record written under the names of the members its reader lists, in
// their order, measured first and then written into one buffer of exactly its size, so that no
// copy of a bearer token or a plaintext is left behind by a buffer that grew.
#include <span>
#include <variant>

#include "args_records.hpp"
#include "base/byte_scan.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "ipc-proto/field_rules.hpp"
#include "ipc-proto/limits.hpp"
#include "ipc-proto/request.hpp"

namespace velmir::ipc_proto {
namespace {

using detail::ConfirmArgs;
using detail::Members;
using detail::Record;
using detail::RecordMember;
using detail::RequestRecord;

static_assert(detail::fields_match_members<RequestRecord<NoArgs>>());
static_assert(detail::fields_match_members<NoArgs>());
static_assert(detail::fields_match_members<ConfirmArgs>());
static_assert(detail::fields_match_members<RegisterArgs>());
static_assert(detail::fields_match_members<EncryptArgs>());
static_assert(detail::fields_match_members<DecryptArgs>());
static_assert(detail::fields_match_members<OperationStatusArgs>());
static_assert(detail::fields_match_members<FileEncryptArgs>());
static_assert(detail::fields_match_members<FileDecryptArgs>());
static_assert(detail::fields_match_members<FileChunkArgs>());
static_assert(detail::fields_match_members<FileChunkBytes>());
static_assert(detail::fields_match_members<FileCloseArgs>());

// A text the reader takes as it stands: UTF-8 with nothing a JSON writer would escape.
bool readable_as_is(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    return find_escape_byte(text.data(), end) == end && is_valid_utf8(text);
}

// Each field's text, where it has one, as the reader takes it; a record inside is looked at whole.
template <Record R>
bool all_readable(const R& record) noexcept;

bool readable(std::string_view text) noexcept {
    return readable_as_is(text);
}
bool readable(const std::optional<std::string_view>& text) noexcept {
    return !text || readable_as_is(*text);
}
// Bytes go as base64url, a number, a flag or a data kind as words of the writer's own.
bool readable(std::span<const std::uint8_t>) noexcept {
    return true;
}
bool readable(std::uint64_t) noexcept {
    return true;
}
bool readable(bool) noexcept {
    return true;
}
bool readable(DataKind) noexcept {
    return true;
}
template <Record R>
bool readable(const R& record) noexcept {
    return all_readable(record);
}

template <Record R>
bool all_readable(const R& record) noexcept {
    return std::apply([](const auto&... field) { return (readable(field) && ...); },
                      Members<R>::fields(record));
}

template <class Json, Record R>
void put_record(Json& json, const R& record);

// One member, or nothing for an optional one that is none. Every text was found readable as it
// stands before the write began, so none is scanned again for escapes.
template <class Json>
void put_member(Json& json, const RecordMember& member, std::string_view text) {
    // An empty view may hold no buffer at all, which the sink's copy must never see.
    json.verbatim_string_member(member.name, text.empty() ? std::string_view("") : text);
}
template <class Json>
void put_member(Json& json, const RecordMember& member, std::optional<std::string_view> text) {
    if (text) put_member(json, member, *text);
}
template <class Json>
void put_member(Json& json, const RecordMember& member, std::span<const std::uint8_t> bytes) {
    json.bytes_member(member.name, bytes);
}
template <class Json>
void put_member(Json& json, const RecordMember& member, std::uint64_t number) {
    json.number_member(member.name, number);
}
template <class Json>
void put_member(Json& json, const RecordMember& member, bool flag) {
    json.bool_member(member.name, flag);
}
// Text, the kind a reader takes for none, is left out.
template <class Json>
void put_member(Json& json, const RecordMember& member, DataKind kind) {
    if (kind != DataKind::text) put_member(json, member, data_kind_name(kind));
}
template <class Json, Record R>
void put_member(Json& json, const RecordMember& member, const R& record) {
    json.key(member.name);
    put_record(json, record);
}

template <class Json, Record R>
void put_record(Json& json, const R& record) {
    json.begin_object();
    detail::for_each_member(record, [&](const RecordMember& member, const auto& field) {
        put_member(json, member, field);
    });
    json.end_object();
}

// The request of these args, measured, then written into a buffer of exactly that size.
template <class Args>
RequestWrite written_request(std::string_view id, EngineOp op, const Args& args) {
    const RequestRecord<Args> request{kProtocolVersion, id, engine_op_name(op), args};
    if (!all_readable(request)) {
        return RequestWriteFailure::NeedsEscape;
    }
    CountingSink length;
    {
        JsonWriter<CountingSink> json(length);
        put_record(json, request);
    }
    // Every byte is written below; a short write is wiped as the buffer goes.
    SecureBytes text = secure_bytes_to_overwrite(static_cast<std::size_t>(length.total()));
    BufferSink sink(text.data(), text.size());
    {
        JsonWriter<BufferSink> json(sink);
        put_record(json, request);
    }
    if (!sink.full()) {
        return RequestWriteFailure::Mismatch;
    }
    return text;
}

// The record each operation's reader gives; reset_identity's gives nothing once confirmed.
template <class Args>
bool takes(EngineOp op) noexcept {
    switch (op) {
        case EngineOp::get_status:
        case EngineOp::reset_identity:
        case EngineOp::create_identity:
        case EngineOp::diagnose:
            return std::is_same_v<Args, NoArgs>;
        case EngineOp::register_device:
            return std::is_same_v<Args, RegisterArgs>;
        case EngineOp::encrypt:
            return std::is_same_v<Args, EncryptArgs>;
        case EngineOp::decrypt:
            return std::is_same_v<Args, DecryptArgs>;
        case EngineOp::get_operation_status:
            return std::is_same_v<Args, OperationStatusArgs>;
        case EngineOp::file_encrypt_begin:
            return std::is_same_v<Args, FileEncryptArgs>;
        case EngineOp::file_decrypt_begin:
            return std::is_same_v<Args, FileDecryptArgs>;
        case EngineOp::file_chunk:
            return std::is_same_v<Args, FileChunkArgs> || std::is_same_v<Args, FileChunkBytes>;
        case EngineOp::file_close:
            return std::is_same_v<Args, FileCloseArgs>;
    }
    return false;
}

}  // namespace

RequestWrite write_request(std::string_view id, const EngineRequest& request) {
    return std::visit(
        [&](const auto& args) -> RequestWrite {
            using Args = std::remove_cvref_t<decltype(args)>;
            if (!takes<Args>(request.op)) {
                return RequestWriteFailure::WrongArgs;
            }
            if (request.op == EngineOp::reset_identity) {
                return written_request(id, request.op, ConfirmArgs{});
            }
            return written_request(id, request.op, args);
        },
        request.args);
}

RequestWrite write_chunk_request(std::string_view id, const FileChunkBytes& chunk) {
    return written_request(id, EngineOp::file_chunk, chunk);
}

}  // namespace velmir::ipc_proto
