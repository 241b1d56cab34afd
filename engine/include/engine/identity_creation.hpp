#pragma once

#include "key-provider/identity.hpp"
#include "key-provider/key_provider_error.hpp"

namespace velmir::engine {

// A new identity written to "identity.sealed" only when no file has that name (AlreadyExists
// otherwise, the existing file untouched); leftover state and certificate files of an earlier
// identity are removed after it.
keys::KeyResult<keys::IdentityInfo> create_identity_exclusive(const keys::IdentityStore& store);

}  // namespace velmir::engine
