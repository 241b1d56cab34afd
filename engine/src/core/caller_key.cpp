#include "core/caller_key.hpp"

#include <sys/random.h>

#include <cstdint>

namespace velmir::engine {
namespace {

std::uint64_t process_hash_key() {
    static const std::uint64_t key = [] {
        std::uint64_t drawn = 0;
        // A short draw from getrandom cannot happen for 8 bytes; should the call fail, the table
        // still works, only without the protection against chosen collisions.
        if (getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
            drawn = 0x9e3779b97f4a7c15ULL;
        }
        return drawn;
    }();
    return key;
}

// The finaliser of splitmix64: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    value ^= value >> 31;
    return value;
}

}  // namespace

std::size_t CallerKeyHash::operator()(const CallerKey& key) const noexcept {
    const std::uint64_t packed =
        (static_cast<std::uint64_t>(key.session_id) << 1) | (key.is_agent ? 1U : 0U);
    return static_cast<std::size_t>(mix(mix(packed ^ process_hash_key()) + process_hash_key()));
}

}  // namespace velmir::engine
