#include "ipc-proto/reply.hpp"

#include "base/byte_scan.hpp"
#include "ipc-proto/limits.hpp"
#include "reply_frame.hpp"

namespace velmir::ipc_proto {
namespace {

std::string_view operation_status_name(OperationStatus status) noexcept {
    switch (status) {
        case OperationStatus::pending:
            return "pending";
        case OperationStatus::done:
            return "done";
        case OperationStatus::failed:
            return "failed";
    }
    return "failed";
}

// One writer per result record, each writing its keys in their fixed order.
template <class Json>
struct ResultWriter {
    Json& json;

    void state(RegistrationState value) {
        json.string_member("state", registration_state_name(value));
    }

    void operator()(const StatusResult& r) {
        json.string_member("engine_version", r.engine_version);
        state(r.state);
        json.string_member("device_id", r.device_id);
        json.string_member("suite", r.suite);
        json.string_member("custody", r.custody);
        json.string_member("key_fingerprint", r.key_fingerprint);
        json.number_member("certificate_not_after", r.certificate_not_after);
        json.key("protocol_versions");
        json.begin_array();
        json.element();
        json.number(kProtocolVersion);
        json.end_array();
        json.bool_member("file_encryption", r.file_encryption);
        json.bool_member("file_batch", r.file_batch);
        json.bool_member("file_decrypt_mime_type", true);
    }
    void operator()(const RegistrationResult& r) {
        state(r.state);
        json.string_member("device_id", r.device_id);
        json.string_member("device_name", r.device_name);
    }
    void operator()(const IdentityResult& r) {
        state(r.state);
        json.string_member("device_id", r.device_id);
    }
    // A megabyte token would otherwise be scanned for escapes twice, measured and written.
    static_assert(free_of_json_escapes(kTokenCharacters));
    void operator()(const EncryptionResult& r) { json.verbatim_string_member("token", r.token); }
    void operator()(const DecryptionResult& r) {
        json.bytes_member("plaintext", r.plaintext);
        json.string_member("group_id", r.group_id);
        json.string_member("user_id", r.user_id);
        json.number_member("gdek_version", r.gdek_version);
    }
    void operator()(const OperationStatusResult& r) {
        json.string_member("status", operation_status_name(r.status));
        json.string_member("category",
                           r.category ? std::optional(error_code_name(*r.category)) : std::nullopt);
    }
    void operator()(const DiagnosisResult& r) {
        json.string_member("engine_version", r.engine_version);
        json.string_member("storage", r.storage);
        json.string_member("identity", r.identity);
        json.string_member("identity_custody", r.identity_custody);
        json.string_member("sealing", r.sealing);
        json.string_member("sealing_custody", r.sealing_custody);
        json.string_member("tpm", r.tpm);
        json.string_member("custody_policy", r.custody_policy);
        json.string_member("locked_memory", r.locked_memory);
        json.bool_member("reset_possible", r.reset_possible);
    }
    void operator()(const FileEncryptStartResult& r) {
        json.string_member("session", r.session);
        json.bytes_member("header", r.header);
        json.number_member("chunk_size", kFileChunkSize);
        json.number_member("chunks", r.chunks);
    }
    void operator()(const FileDecryptStartResult& r) {
        json.string_member("session", r.session);
        json.string_member("group_id", r.group_id);
        json.string_member("user_id", r.user_id);
        json.number_member("gdek_version", r.gdek_version);
        json.number_member("size", r.size);
        json.number_member("chunk_size", kFileChunkSize);
        json.number_member("chunks", r.chunks);
    }
    void operator()(const ChunkResult& r) {
        json.bytes_member("data", r.data);
        json.bool_member("last", r.last);
    }
    void operator()(const CloseResult&) { json.bool_member("closed", true); }
};

}  // namespace

ReplyWrite serialize_reply(const SuccessReply& reply, std::uint64_t limit) noexcept {
    return detail::write_reply_frame(limit, [&](auto& json) {
        json.begin_object();
        json.number_member("v", kProtocolVersion);
        json.string_member("id", reply.id);
        json.bool_member("ok", true);
        json.key("result");
        json.begin_object();
        std::visit(ResultWriter<std::remove_reference_t<decltype(json)>>{json}, reply.result);
        json.end_object();
        json.end_object();
    });
}

ReplyWrite build_error_reply(std::optional<std::string_view> id, ErrorCode code,
                             std::string_view message,
                             std::optional<std::uint32_t> retry_after_seconds) noexcept {
    return detail::write_reply_frame(kErrorReplyLimit, [&](auto& json) {
        json.begin_object();
        json.number_member("v", kProtocolVersion);
        json.string_member("id", id);
        json.bool_member("ok", false);
        json.key("error");
        json.begin_object();
        json.string_member("code", error_code_name(code));
        json.string_member("message", message);
        if (retry_after_seconds) {
            json.number_member("retry_after_seconds", *retry_after_seconds);
        }
        json.end_object();
        json.end_object();
    });
}

}  // namespace velmir::ipc_proto
