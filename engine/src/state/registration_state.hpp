#pragma once
// What the engine last learnt about the registration of its device id, in memory only.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ipc-proto/op_result.hpp"

namespace velmir::engine {

using ipc_proto::RegistrationState;

// One device id and its state, behind its own mutex (held for one read or write only).
class RegistrationStateCache {
  public:
    std::mutex mutex;
    std::optional<std::string> device_id;
    RegistrationState state = RegistrationState::unregistered;
};

enum class RegistrationEvent : std::uint8_t {
    Registered,      // the gateway accepted register_device
    EnvelopeOpened,  // the gateway handed out a key envelope and it opened
};

// The state for this device id: the cached one when the cache holds exactly this id, else
// unregistered.
RegistrationState registration_state_for(RegistrationStateCache& cache, std::string_view device_id);

// Applies the event to the state of this device id, stores the id and the new state, and gives
// the new state.
RegistrationState note_registration_state(RegistrationStateCache& cache, std::string_view device_id,
                                          RegistrationEvent event);

// A new identity starts unregistered.
void set_registration_unregistered(RegistrationStateCache& cache, std::string_view device_id);

}  // namespace velmir::engine
