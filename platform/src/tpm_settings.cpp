#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/tpm_key_wrapper.hpp"

namespace velmir::platform {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> account_home() {
    if (auto home = absolute_from_environment("HOME")) {
        return home;
    }
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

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
    std::optional<std::filesystem::path> data_home = absolute_from_environment("XDG_DATA_HOME");
    if (!data_home) {
        const auto home = account_home();
        if (!home) {
            return std::nullopt;
        }
        data_home = *home / ".local" / "share";
    }
    return TpmSettings{tcti_from_environment(), *data_home / "velmir" / "tpm-keys"};
}

}  // namespace velmir::platform
