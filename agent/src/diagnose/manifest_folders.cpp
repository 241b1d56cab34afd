#include "diagnose/manifest_folders.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

namespace velmir::agent::diagnose {
namespace {

// The system-wide folders each browser reads; Firefox's lies under lib64 on some distributions.
constexpr std::array<std::string_view, 6> kSystemFolders{
    "/etc/chromium/native-messaging-hosts",      "/etc/opt/chrome/native-messaging-hosts",
    "/etc/opt/edge/native-messaging-hosts",      "/usr/lib/mozilla/native-messaging-hosts",
    "/usr/lib64/mozilla/native-messaging-hosts", "/usr/share/mozilla/native-messaging-hosts",
};

// Below the user's config folder, one per browser of the Chromium family.
constexpr std::array<std::string_view, 4> kConfigFolders{
    "chromium/NativeMessagingHosts",
    "google-chrome/NativeMessagingHosts",
    "microsoft-edge/NativeMessagingHosts",
    "BraveSoftware/Brave-Browser/NativeMessagingHosts",
};

bool absolute(const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::vector<std::string> manifest_folders(const std::optional<std::string>& home,
                                          const std::optional<std::string>& config_home) {
    std::vector<std::string> folders(kSystemFolders.begin(), kSystemFolders.end());
    std::optional<std::string> config;
    if (absolute(config_home)) {
        config = *config_home;
    } else if (absolute(home)) {
        config = *home + "/.config";
    }
    if (config) {
        for (const std::string_view below : kConfigFolders) {
            folders.push_back(*config + "/" + std::string(below));
        }
    }
    // Firefox reads its user folder under HOME whatever XDG_CONFIG_HOME says.
    if (absolute(home)) folders.push_back(*home + "/.mozilla/native-messaging-hosts");
    return folders;
}

std::vector<std::string> manifest_folders_of_user() {
    return manifest_folders(variable("HOME"), variable("XDG_CONFIG_HOME"));
}

}  // namespace velmir::agent::diagnose
