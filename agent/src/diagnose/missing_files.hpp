#pragma once
// Which of the programs and settings the agent is installed with are missing: the programs and
// settings files beside it, the browsers' manifest where the browsers look for it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::agent::diagnose {

// Checked in this order, and listed in it.
inline constexpr std::array<std::string_view, 5> kInstalledFiles{
    "velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env"};

// The names of kInstalledFiles that are not there as files (a folder of that name counts as
// missing): the manifest when none of `manifest_folders` holds it, every other name when `folder`
// does not. Nothing when there is no program folder to look in.
std::vector<std::string> missing_files(const std::optional<std::string>& folder,
                                       const std::vector<std::string>& manifest_folders);

}  // namespace velmir::agent::diagnose
