/*
 * Moves the client certificate record between memory and its sealed file. A read takes the file's
 * bytes, unseals them and parses the plaintext, stopping at the first stage that fails; a write
 * checks the identity, then encodes, seals and replaces the file. Both forms of the read share one
 * helper and differ only in where the path and the custody come from. A loaded store carries the
 * path, device id and custody together, so later reads and writes agree on all three.
 */
#include "device/client_certificate.hpp"

#include "core/error_mapping.hpp"
#include "device/client_certificate_record.hpp"
#include "device/operation_context.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/sealed_record.hpp"

namespace velmir::engine {

using ipc_proto::ErrorCode;

namespace {

std::string client_certificate_path(const EngineState& state) {
    return state.data_folder + "/" + key_provider::kClientCertFileName;
}

key_provider::KeyResult<std::optional<ClientCertificateRecord>> read_record_at(
    const std::string& path, std::string_view device_id,
    const key_provider::CustodyProvider& custody) {
    auto bytes = key_provider::read_data_file(path);
    if (!bytes) {
        return bytes.error();
    }
    // A missing file is a success holding nothing, so callers can tell a device without a record
    // from a record that cannot be read.
    if (!bytes.value()) {
        return std::optional<ClientCertificateRecord>{};
    }
    auto plaintext = key_provider::open_sealed_record(key_provider::kClientCertRecordLabel,
                                                      *bytes.value(), custody);
    if (!plaintext) {
        // A shortage of locked memory says nothing about the file, so it keeps its own error.
        // Every other unsealing failure becomes the one answer for a file that does not open.
        if (plaintext.error() == key_provider::fail::kNoLockedMemory) {
            return plaintext.error();
        }
        return key_provider::fail::kCannotOpen;
    }
    auto record = parse_client_certificate_record(plaintext.value(), device_id);
    if (!record) {
        return record.error();
    }
    return std::optional<ClientCertificateRecord>{std::move(record).value()};
}

}  // namespace

velmir::Result<ClientCertificateStore, ErrorCode> load_client_certificate(
    const EngineState& state, std::string_view device_id) {
    auto custody = state.custody_factory();
    if (!custody) {
        return to_error_code(custody.error());
    }
    // The store becomes the sole owner of the custody, so it can be moved but not copied, and a
    // store that was moved from must not be used for reads or writes.
    return ClientCertificateStore{client_certificate_path(state), std::string(device_id),
                                  std::move(custody).value()};
}

key_provider::KeyResult<std::optional<ClientCertificateRecord>> read_client_certificate_file(
    const ClientCertificateStore& store) {
    return read_record_at(store.path, store.device_id, *store.custody);
}

key_provider::KeyResult<std::optional<ClientCertificateRecord>> read_client_certificate_file(
    const EngineState& state, std::string_view device_id,
    const key_provider::CustodyProvider& custody) {
    return read_record_at(client_certificate_path(state), device_id, custody);
}

velmir::Result<void, OpFailure> store_client_certificate(const EngineState& state,
                                                         const ClientCertificateStore& store,
                                                         const ClientCertificateRecord& record) {
    // Checked before any encoding or sealing, so a changed identity leaves the existing file as it
    // was.
    if (auto same = check_identity_unchanged(state, store.device_id); !same) {
        return same.error();
    }
    auto plaintext = encode_client_certificate_record(record);
    if (!plaintext) {
        return key_failure(plaintext.error());
    }
    // The label must be the one the read passes when unsealing; change both together.
    auto sealed = key_provider::seal_record(key_provider::kClientCertRecordLabel, plaintext.value(),
                                            *store.custody);
    if (!sealed) {
        return key_failure(sealed.error());
    }
    if (auto written = key_provider::write_file_replace(store.path, sealed.value()); !written) {
        return key_failure(written.error());
    }
    return {};
}

}  // namespace velmir::engine
