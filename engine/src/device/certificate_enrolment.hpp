#pragma once
// Enrolment, renewal and re-enrolment of the client certificate, each holding the lock of
// "client_cert.sealed" from its read to its last store, across the gateway exchange.

#include <cstdint>
#include <optional>
#include <string_view>

#include "device/client_certificate.hpp"
#include "device/operation_context.hpp"
#include "engine/stop_signal.hpp"
#include "key-provider/identity.hpp"

namespace velmir::engine {

inline constexpr std::uint64_t kCertificateFreshSeconds = 5'184'000;  // 60 days

struct CertificateContext {
    EngineState& engine;
    const ClientCertificateStore& store;
    const key_provider::IdentityInfo& identity;
};

// Before a gateway operation: a fresh certificate is used as it is, one past 60 days is renewed
// (a renewal refused for the certificate itself, or 404, enrols instead; any other failure keeps
// the current one), and no certificate or an expired one enrols with the bearer. Gives the
// current certificate and its key as the record held them when its lock was released, for the
// operation's client.
StepResult<CurrentCertificate> ensure_client_certificate(const CertificateContext& context,
                                                         std::string_view bearer, std::uint64_t now,
                                                         SteadyTime deadline);

// After the gateway refused `refused` (HTTP 495): enrols again, unless another operation has
// already replaced that certificate with one still valid.
StepResult<void> reenrol_client_certificate(const CertificateContext& context,
                                            std::string_view bearer, std::uint64_t now,
                                            std::optional<std::string_view> refused,
                                            SteadyTime deadline);

// One certificate exchange for the record (the caller holds the lock): enrolment with a bearer,
// renewal without one. Makes and stores a key and request first when none is pending; a 409
// makes a new pair once, a 404 on enrolment registers the device once.
StepResult<void> request_client_certificate(const CertificateContext& context,
                                            ClientCertificateRecord& record,
                                            std::optional<std::string_view> bearer,
                                            SteadyTime deadline);

// One cycle of the renewal thread at the Unix time `now`.
void run_certificate_renewal_cycle(EngineState& state, std::uint64_t now);

// 21,600 s plus ((process id XOR the Unix seconds at start) mod 1,800) s.
std::uint64_t certificate_renewal_period(std::uint64_t process_id, std::uint64_t unix_now);

// The renewal thread's body: a cycle at once, then one per period (21,600 s plus a per-process
// offset below 1,800 s) until stop is requested.
void run_certificate_renewal(EngineState& state, StopSignal& stop);

}  // namespace velmir::engine
