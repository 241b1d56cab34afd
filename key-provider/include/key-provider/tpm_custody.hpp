#pragma once
// The TPM's side of custody, as the selector uses it.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "key-provider/custody.hpp"
#include "platform/tpm_key_wrapper.hpp"

namespace velmir::keys {

// Whether a TPM answers, through the TPM settings of the environment; measured once per
// selector.
bool tpm_available();

// The provider that wraps with the persisted TPM key of this name (kind Tpm), through the TPM
// settings of the environment.
std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name);

// Waits between two attempts of a TPM operation.
using TpmRetryPause = std::function<void(std::chrono::milliseconds)>;

// The same over a given TPM. Every wrap and unwrap of the process runs alone under one lock and
// makes up to three attempts, `pause` (default: sleeping) waiting 100 ms between them.
std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name,
                                                  std::unique_ptr<platform::TpmKeyWrapper> tpm,
                                                  TpmRetryPause pause = {});

}  // namespace velmir::keys
