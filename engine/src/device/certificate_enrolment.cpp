/*
 * Obtains, renews and replaces the device's client certificate and keeps the result in the sealed
 * store. Operations with a bearer token enter through the ensure and re-enrol functions, while a
 * background loop renews without one; both end in the same request loop. An update holds the
 * store's lock from its read to its last write, so that two of them cannot overwrite each other's
 * keys. A record has a current part, which is in use, and a pending part, which is a key and
 * request still waiting for a certificate.
 */
#include "device/certificate_enrolment.hpp"

#include <unistd.h>

#include <limits>

#include "api-client/certificate_request.hpp"
#include "api-client/register_device.hpp"
#include "base/p256.hpp"
#include "base/utf8.hpp"
#include "core/error_mapping.hpp"
#include "device/certificate_request.hpp"
#include "device/device_name.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using platform::LogLevel;

constexpr std::uint32_t kEventRenewed = 6040;
constexpr std::uint32_t kEventRenewalWaits = 6042;
constexpr std::uint32_t kEventExpired = 6043;
constexpr std::uint32_t kEventRenewalFailed = 6200;
// One deadline for the whole renewal: a second attempt after a 409 shares these 15 seconds and
// does not start them anew.
constexpr std::chrono::seconds kRenewalRequestTime{15};

bool is_http(const api_client::ApiError& error, std::uint16_t status) {
    return error.kind == api_client::ApiErrorKind::HttpStatus && error.status == status;
}

// The first second at which a renewal is due. The sum is capped at the largest value, because a
// not_before close to it would otherwise wrap round to a small number and make the certificate
// look due at once.
std::uint64_t fresh_until(const CurrentCertificate& current) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    return current.not_before > max - kCertificateFreshSeconds
               ? max
               : current.not_before + kCertificateFreshSeconds;
}

// The end is exclusive: with not_after 500, the certificate is valid at 499 and no longer at 500.
// not_before is not checked here.
bool valid_at(const ClientCertificateRecord& record, std::uint64_t now) {
    return record.current && now < record.current->not_after;
}

velmir::Result<key_provider::DataFileLock, OpFailure> lock_store(
    const ClientCertificateStore& store) {
    auto lock = key_provider::lock_data_file(store.path + key_provider::kLockFileSuffix);
    if (!lock) {
        return key_failure(lock.error());
    }
    return std::move(lock).value();
}

// The record for an update, read under the store's lock, which the caller keeps until its last
// store: a damaged or foreign file counts as none, so enrolment replaces it.
struct LockedRecord {
    // Declared before the record so that it is destroyed after it: the lock is released only once
    // the record is gone.
    key_provider::DataFileLock lock;
    ClientCertificateRecord record;
};

velmir::Result<LockedRecord, OpFailure> lock_for_update(const ClientCertificateStore& store) {
    auto lock = lock_store(store);
    if (!lock) {
        return lock.error();
    }
    // Read only after the lock is held; a record read earlier could be out of date by the time it
    // is written back.
    auto read = read_client_certificate_file(store);
    ClientCertificateRecord empty{store.device_id, std::nullopt, std::nullopt};
    if (!read) {
        // Only kCannotOpen counts as an empty record. Any other error goes back to the caller, so
        // a passing fault does not lead to the stored key being replaced.
        if (read.error() != key_provider::fail::kCannotOpen) {
            return key_failure(read.error());
        }
        return LockedRecord{std::move(lock).value(), std::move(empty)};
    }
    if (!read.value()) {
        return LockedRecord{std::move(lock).value(), std::move(empty)};
    }
    return LockedRecord{std::move(lock).value(), std::move(*read.value())};
}

// A new key and request, stored as the pending part before anything is sent.
StepResult<void> make_pending(const CertificateContext& context, ClientCertificateRecord& record) {
    auto key = p256_generate_pkcs8();
    if (!key) {
        return StepFailure{OpFailure{to_error_code(key.error())}};
    }
    auto request = build_certificate_request(context.identity.device_id, key.value());
    if (!request) {
        return StepFailure{OpFailure{to_error_code(request.error())}};
    }
    // Stored before sending so that a process that ends in between finds the same key again;
    // otherwise the gateway could have issued a certificate for a key that is lost.
    record.pending = PendingCertificate{std::move(key).value(), std::move(request).value()};
    if (auto stored = store_client_certificate(context.engine, context.store, record); !stored) {
        return StepFailure{stored.error()};
    }
    return {};
}

api_client::ApiResult<api_client::IssuedCertificate> send_request(
    const CertificateContext& context, const ClientCertificateRecord& record,
    std::optional<std::string_view> bearer, ByteView expected_key, SteadyTime deadline) {
    // A bearer token and a client certificate are never used together: with a token the request
    // goes to the enrol path without a certificate, without one it goes to the renew path and
    // presents the current certificate.
    const CurrentCertificate* presented = bearer || !record.current ? nullptr : &*record.current;
    auto client = build_gateway_client(context.engine, presented, deadline);
    if (!client) {
        return client.error();
    }
    return api_client::post_certificate_request(
        client.value(), bearer, context.identity.device_id,
        bearer ? api_client::kEnrolSuffix : api_client::kRenewSuffix, record.pending->request,
        expected_key);
}

api_client::ApiResult<api_client::RegisterResponse> register_device(
    const CertificateContext& context, std::string_view bearer, SteadyTime deadline) {
    auto client = build_gateway_client(context.engine, nullptr, deadline);
    if (!client) {
        return client.error();
    }
    const auto name = default_device_name();
    return api_client::post_register_device(
        client.value(), bearer, context.identity.device_id, context.identity.public_key,
        name ? std::optional<std::string_view>(*name) : std::nullopt);
}

void log_renewal_failure(const EngineState& state, ErrorCode code) {
    log_event(state, LogLevel::Warn, kEventRenewalFailed + static_cast<std::uint32_t>(code),
              "client certificate renewal failed; the current one is kept");
}

}  // namespace

// Sends the pending request until a certificate is issued or a failure is final. The caller must
// hold the store's lock, as the record is written back on the way. Each of the two retries has a
// flag and happens at most once, so there are at most three sends: the first, one after a 409 and
// one after a 404.
StepResult<void> request_client_certificate(const CertificateContext& context,
                                            ClientCertificateRecord& record,
                                            std::optional<std::string_view> bearer,
                                            SteadyTime deadline) {
    if (context.identity.suite != key_provider::MlKemSuite::MlKem1024) {
        return StepFailure{OpFailure{ErrorCode::unsupported_suite}};
    }
    bool made_anew = false;
    bool registered = false;
    for (;;) {
        // A pending part left by an earlier attempt is used again, so a new key is made only when
        // there is none.
        if (!record.pending) {
            if (auto made = make_pending(context, record); !made) {
                return made;
            }
        }
        if (!is_valid_utf8(record.pending->request)) {
            return StepFailure{OpFailure{ErrorCode::internal}};
        }
        // Derived from the pending private key and passed along with the request, so that the
        // issued certificate can be held against the key it was asked for.
        auto expected_key = p256_spki_der(record.pending->private_key);
        if (!expected_key) {
            return StepFailure{OpFailure{to_error_code(expected_key.error())}};
        }
        auto issued = send_request(context, record, bearer, expected_key.value(), deadline);
        if (issued) {
            // The key is moved out of the pending part before that part is reset. Both changes
            // reach the file in one store, so the file holds either the old state or the complete
            // new one as its record.
            record.current = CurrentCertificate{std::move(record.pending->private_key),
                                                std::move(issued->certificate),
                                                static_cast<std::uint64_t>(issued->not_before),
                                                static_cast<std::uint64_t>(issued->not_after)};
            record.pending.reset();
            if (auto stored = store_client_certificate(context.engine, context.store, record);
                !stored) {
                return StepFailure{stored.error()};
            }
            return {};
        }
        const api_client::ApiError& error = issued.error();
        if (is_http(error, 409) && !made_anew) {
            // The gateway holds another key for this device: make a new pair, once.
            made_anew = true;
            // The removal is stored too, so that a later run does not send the rejected key again
            // if making the new one fails.
            record.pending.reset();
            if (auto stored = store_client_certificate(context.engine, context.store, record);
                !stored) {
                return StepFailure{stored.error()};
            }
            continue;
        }
        // Needs the bearer token, because registering does. A renewal has none, so its 404 goes
        // back to the caller, and ensure_client_certificate then enrols with the token.
        if (is_http(error, 404) && bearer && !registered) {
            // The gateway does not know the device: register it, once, and send the same request.
            registered = true;
            if (auto done = register_device(context, *bearer, deadline); !done) {
                return StepFailure{done.error()};
            }
            continue;
        }
        // The pending part stays in the record and in the file, so the next attempt sends the same
        // request.
        return StepFailure{error};
    }
}

// Returns a usable certificate by the least costly way. A fresh one is returned without a request,
// an ageing one is renewed first, and one that is missing, expired or refused by the gateway is
// replaced by enrolling with the bearer token.
StepResult<CurrentCertificate> ensure_client_certificate(const CertificateContext& context,
                                                         std::string_view bearer, std::uint64_t now,
                                                         SteadyTime deadline) {
    auto locked = lock_for_update(context.store);
    if (!locked) {
        return StepFailure{locked.error()};
    }
    ClientCertificateRecord& record = locked.value().record;
    // Every success below leaves a current certificate in the record; the pending part, if any,
    // is wiped with the record.
    const auto current = [&record]() -> StepResult<CurrentCertificate> {
        // The certificate is moved out of the record, so this may be called only once, as the last
        // step before returning.
        if (!record.current) {
            return step_failure(ErrorCode::internal);
        }
        return std::move(*record.current);
    };
    if (valid_at(record, now)) {
        if (now < fresh_until(*record.current)) {
            return current();
        }
        auto renewed = request_client_certificate(context, record, std::nullopt, deadline);
        if (renewed) {
            return current();
        }
        const auto* api_error = std::get_if<api_client::ApiError>(&renewed.error());
        // A failure that is not the gateway client's, such as a store that could not be written,
        // ends the operation; only an ApiError may fall back on the current certificate.
        if (api_error == nullptr) {
            return renewed.error();
        }
        // These answers mean that the certificate itself is not accepted, so keeping it would not
        // help and enrolment follows. A time-out or a 500 says nothing about the certificate.
        const bool refused = api_error->kind == api_client::ApiErrorKind::ClientCertificate ||
                             is_http(*api_error, 404) || is_http(*api_error, 495);
        if (!refused) {
            return current();  // the current certificate is still valid and stays in use
        }
    }
    if (auto requested = request_client_certificate(context, record, bearer, deadline);
        !requested) {
        return requested.error();
    }
    return current();
}

StepResult<void> reenrol_client_certificate(const CertificateContext& context,
                                            std::string_view bearer, std::uint64_t now,
                                            std::optional<std::string_view> refused,
                                            SteadyTime deadline) {
    auto locked = lock_for_update(context.store);
    if (!locked) {
        return StepFailure{locked.error()};
    }
    ClientCertificateRecord& record = locked.value().record;
    // An expired or missing certificate always leads to a new request. A valid one does so only
    // when it is the very certificate the caller saw refused; if the stored text differs, the
    // caller can load the newer one.
    if (valid_at(record, now) && (!refused || record.current->certificate != *refused)) {
        return {};  // nothing was refused, or another operation already replaced it
    }
    return request_client_certificate(context, record, bearer, deadline);
}

std::uint64_t certificate_renewal_period(std::uint64_t process_id, std::uint64_t unix_now) {
    // Six hours plus up to 1,799 seconds, so 21,600 to 23,399 in all. For process id 4096 and time
    // 1000 the XOR is 5096, the remainder 1,496 and the period 23,096 seconds.
    return 21'600 + ((process_id ^ unix_now) % 1'800);
}

// One renewal attempt, made only when a certificate is stored, unexpired and no longer fresh. It
// cannot enrol, having no bearer token, so a missing or expired certificate is left to the next
// signed-in request.
void run_certificate_renewal_cycle(EngineState& state, std::uint64_t now) {
    {
        // The block ends before any file or network work, so the gate's mutex is not held during a
        // request.
        std::lock_guard gate(state.certificate_renewal_gate.mutex);
        const auto& not_before = state.certificate_renewal_gate.not_before;
        if (not_before && now < *not_before) {
            log_event(state, LogLevel::Debug, kEventRenewalWaits,
                      "client certificate renewal waits, as the gateway asked");
            return;
        }
    }
    auto identity = load_identity(state);
    if (!identity) {
        return;
    }
    auto store = load_client_certificate(state, identity->info.device_id);
    if (!store) {
        return;
    }
    // A look without the lock: most reasons to stop show here, and then the cycle ends without
    // making other operations wait.
    auto first_look = read_client_certificate_file(store.value());
    if (!first_look) {
        log_renewal_failure(state, to_error_code(first_look.error()));
        return;
    }
    if (!first_look.value() || !first_look.value()->current) {
        return;
    }
    const CurrentCertificate& current = *first_look.value()->current;
    if (now >= current.not_after) {
        log_event(state, LogLevel::Warn, kEventExpired,
                  "the client certificate has expired: the next signed-in request enrols again");
        return;
    }
    if (now < fresh_until(current)) {
        return;
    }
    // Held until the function returns, since request_client_certificate writes the store during
    // the request.
    auto lock = lock_store(store.value());
    if (!lock) {
        log_renewal_failure(state, lock.error().code);
        return;
    }
    // The file may have changed between the first look and the lock, so the request works on this
    // second reading and not on the first.
    auto record = read_client_certificate_file(store.value());
    if (!record) {
        log_renewal_failure(state, to_error_code(record.error()));
        return;
    }
    if (!record.value() || !record.value()->current) {
        log_renewal_failure(state, ErrorCode::bad_request);
        return;
    }
    const CertificateContext context{state, store.value(), identity->info};
    const auto renewed =
        request_client_certificate(context, *record.value(), std::nullopt,
                                   std::chrono::steady_clock::now() + kRenewalRequestTime);
    if (renewed) {
        std::lock_guard gate(state.certificate_renewal_gate.mutex);
        state.certificate_renewal_gate.not_before.reset();
    } else {
        const OpFailure failure = map_failure(renewed.error());
        if (failure.code == ErrorCode::rate_limited && failure.retry_after_seconds) {
            std::lock_guard gate(state.certificate_renewal_gate.mutex);
            // Asked at 1,000,000 to wait 30,000 seconds, the gate opens at 1,030,000: the next
            // cycle, about six hours later, is skipped and the one after it runs. Without a time
            // from the gateway the gate stays as it was.
            state.certificate_renewal_gate.not_before = now + *failure.retry_after_seconds;
        }
        log_renewal_failure(state, failure.code);
        return;
    }
    log_event(state, LogLevel::Info, kEventRenewed, "client certificate renewed");
}

void run_certificate_renewal(EngineState& state, StopSignal& stop) {
    // Worked out once, so the interval stays the same for the life of the loop; without a clock
    // reading the time counts as 0.
    const std::uint64_t period = certificate_renewal_period(static_cast<std::uint64_t>(getpid()),
                                                            state.unix_time_now().value_or(0));
    while (!stop.stopped()) {
        // Without a time neither expiry nor freshness can be judged, so the cycle is skipped and
        // tried again after the wait.
        if (const auto now = state.unix_time_now()) {
            run_certificate_renewal_cycle(state, *now);
        }
        // Ends the wait early on a stop. A stop that arrives during a cycle is seen here, once the
        // cycle has returned.
        if (stop.wait_for(std::chrono::seconds{period})) {
            return;
        }
    }
}

}  // namespace velmir::engine
