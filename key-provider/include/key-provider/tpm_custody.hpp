#pragma once
// The TPM's side of custody, as the selector uses it.

#include <memory>
#include <string_view>

#include "key-provider/custody.hpp"

namespace velmir::keys {

// Whether a TPM answers; measured once per selector.
bool tpm_available();

// The provider that wraps with the persisted TPM key of this name (kind Tpm).
std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name);

}  // namespace velmir::keys
