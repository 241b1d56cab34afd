/*
 * Builds the handle for the stored client certificate and reads the record behind it. The handle
 * pairs the file's path with the device id and the custody; a read then goes from raw bytes
 * through the sealed record to a parse checked against that device id.
 */
#include "engine/client_certificate.hpp"

#include "client_certificate_record.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/reply_code.hpp"
#include "key-provider/sealed_record.hpp"

namespace velmir::engine {

velmir::Result<ClientCertificateStore, ipc::ErrorCode> load_client_certificate(
    const EngineState& state, std::string_view device_id) {
    auto custody = state.custody_factory();
    if (!custody) {
        return keys::to_error_code(custody.error());
    }
    return ClientCertificateStore{state.data_folder + "/" + keys::kClientCertFileName,
                                  std::string(device_id), std::move(custody).value()};
}

keys::KeyResult<std::optional<ClientCertificateRecord>> read_client_certificate_file(
    const ClientCertificateStore& store) {
    auto bytes = keys::read_data_file(store.path);
    if (!bytes) {
        return bytes.error();
    }
    // No file is a success with an empty optional, so callers can tell "never enrolled" from a
    // failure.
    if (!bytes.value()) {
        return std::optional<ClientCertificateRecord>{};
    }
    auto plaintext =
        keys::open_sealed_record(keys::kClientCertRecordLabel, *bytes.value(), *store.custody);
    if (!plaintext) {
        // A shortage of locked memory keeps its own error, because lock_for_update treats
        // kCannotOpen as no record and lets enrolment replace the file.
        if (plaintext.error() == keys::fail::kNoLockedMemory) {
            return plaintext.error();
        }
        return keys::fail::kCannotOpen;
    }
    auto record = parse_client_certificate_record(plaintext.value(), store.device_id);
    if (!record) {
        return record.error();
    }
    return std::optional<ClientCertificateRecord>{std::move(record).value()};
}

void run_certificate_renewal(EngineState& /*state*/, StopSignal& stop) {
    while (!stop.wait_for(std::chrono::hours{6})) {
    }
}

}  // namespace velmir::engine
