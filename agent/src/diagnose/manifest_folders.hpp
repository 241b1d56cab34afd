#pragma once
// Where the browsers look for the host's native-messaging manifest: the system folders of the
// Chromium family and of the Firefox family, then each user's own folders of those browsers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::agent::diagnose {

// The manifest's file name in each folder.
inline constexpr std::string_view kHostManifestName = "com.velmir.host.json";

// The system folders first, then the user's: `home` and `config_home` ($XDG_CONFIG_HOME) only
// when absolute; without an absolute `config_home` the user's config folder is `home`/.config.
std::vector<std::string> manifest_folders(const std::optional<std::string>& home,
                                          const std::optional<std::string>& config_home);

// The same for this process's HOME and XDG_CONFIG_HOME.
std::vector<std::string> manifest_folders_of_user();

}  // namespace velmir::agent::diagnose
