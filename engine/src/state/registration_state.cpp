/*
 * Remembers the state of a single device id: reading another id gives unregistered, and writing
 * another id replaces the one held. The two helpers take no lock and rely on the public functions
 * to hold it.
 */
#include "state/registration_state.hpp"

namespace velmir::engine {
namespace {

RegistrationState cached_state(const RegistrationStateCache& cache, std::string_view device_id) {
    if (cache.device_id && *cache.device_id == device_id) {
        return cache.state;
    }
    return RegistrationState::unregistered;
}

RegistrationState next_state(RegistrationState old, RegistrationEvent event) {
    using S = RegistrationState;
    // No identity and a degraded one are facts of the identity file that an answer of the
    // gateway cannot change.
    if (old == S::no_identity || old == S::degraded) {
        return old;
    }
    if (event == RegistrationEvent::Registered) {
        // A repeated registration does not take ready back to registered_pending.
        return old == S::ready ? old : S::registered_pending;
    }
    return S::ready;
}

}  // namespace

RegistrationState registration_state_for(RegistrationStateCache& cache,
                                         std::string_view device_id) {
    std::lock_guard lock(cache.mutex);
    return cached_state(cache, device_id);
}

RegistrationState note_registration_state(RegistrationStateCache& cache, std::string_view device_id,
                                          RegistrationEvent event) {
    std::lock_guard lock(cache.mutex);
    // Reading and storing under one lock keeps two events from overwriting each other. If the
    // cache holds another id, the event starts from unregistered.
    const RegistrationState state = next_state(cached_state(cache, device_id), event);
    cache.device_id = std::string(device_id);
    cache.state = state;
    return state;
}

// Bypasses next_state, so it also resets ready, no_identity and degraded, which no event for the
// same id can do.
void set_registration_unregistered(RegistrationStateCache& cache, std::string_view device_id) {
    std::lock_guard lock(cache.mutex);
    cache.device_id = std::string(device_id);
    cache.state = RegistrationState::unregistered;
}

}  // namespace velmir::engine
