#include <cstdlib>

#include "platform/os_key_store.hpp"
#include "platform/tpm_key_wrapper.hpp"

namespace velmir::platform {

std::optional<std::string> tcti_from_environment() {
    for (const char* name : {"TPM2TOOLS_TCTI", "TCTI"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<TpmSettings> tpm_settings_from_environment() {
    // Beside the account's key store, found the same way (from the account database).
    const std::string key_store = default_account_key_store_folder();
    if (key_store.empty()) {
        return std::nullopt;
    }
    return TpmSettings{tcti_from_environment(),
                       std::filesystem::path(key_store).parent_path() / "tpm-keys"};
}

}  // namespace velmir::platform
