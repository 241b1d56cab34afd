#pragma once
// The device's TLS client certificate: a P-256 key the engine makes itself and the certificate
// the gateway issued for it, sealed in "client_cert.sealed". Enrolment, renewal and re-enrolment
// are in device/certificate_enrolment.hpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/op_outcome.hpp"
#include "device/client_certificate_record.hpp"
#include "ipc-proto/error_code.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/key_provider_error.hpp"
#include "state/engine_state.hpp"

namespace velmir::engine {

// Where the record lives and who may open it.
struct ClientCertificateStore {
    std::string path;  // of "client_cert.sealed"
    std::string device_id;
    std::unique_ptr<key_provider::CustodyProvider> custody;
};

// The store for this device id; a custody that cannot be made gives its reply code.
velmir::Result<ClientCertificateStore, ipc_proto::ErrorCode> load_client_certificate(
    const EngineState& state, std::string_view device_id);

// The stored record, none when there is no file; CannotOpen for a file that does not open, does
// not follow the format or names another device. Reads without the lock: the file is only ever
// replaced whole.
key_provider::KeyResult<std::optional<ClientCertificateRecord>> read_client_certificate_file(
    const ClientCertificateStore& store);
// The same for this device's record, opened through a custody the caller already holds.
key_provider::KeyResult<std::optional<ClientCertificateRecord>> read_client_certificate_file(
    const EngineState& state, std::string_view device_id,
    const key_provider::CustodyProvider& custody);

// Seals and writes the record (the caller holds the lock), unless "identity.sealed" no longer
// names the store's device: then nothing is written and the answer is identity_unavailable.
velmir::Result<void, OpFailure> store_client_certificate(const EngineState& state,
                                                         const ClientCertificateStore& store,
                                                         const ClientCertificateRecord& record);

}  // namespace velmir::engine
