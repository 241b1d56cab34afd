#pragma once
// Which of the programs and settings the agent is installed with are missing beside it.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::agent::diagnose {

// Checked in this order, and listed in it.
inline constexpr std::array<std::string_view, 5> kInstalledFiles{
    "velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env"};

// The names of kInstalledFiles that `folder` holds no file of (a folder of that name counts as
// missing); nothing when there is no folder to look in.
std::vector<std::string> missing_files(const std::optional<std::string>& folder);

}  // namespace velmir::agent::diagnose
