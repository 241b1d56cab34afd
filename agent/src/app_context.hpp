#pragma once
// The agent's generated configuration: its identity, its one declared window, the content
// security policy, the isolation frame and the command permissions, fixed at build time, with
// the isolation key drawn anew at each start.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "shell-fw/app.hpp"
#include "window_table.hpp"

namespace velmir::agent {

inline constexpr std::string_view kProductName = "Velmir Agent";
inline constexpr std::string_view kMainProgramName = "velmir-agent";
inline constexpr std::string_view kFrameworkVersion = "0.3.2";
inline constexpr std::string_view kAppIdentifier = "com.velmir.agent";

// Commands travel as script messages, which are no connections: a page may open none at all.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Fills the buffer with random bytes; false when it could not fill all of it.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
bool system_random(std::span<std::uint8_t> out);  // the crypto library's generator

// The run's isolation key. A failed or short draw ends the process: every call would otherwise be
// sealed under a key others could guess.
std::shared_ptr<const shell_fw::IsolationKey> draw_isolation_key(const RandomSource& random);

// The main window's settings as window_table.hpp lays them out.
shell_fw::WindowSettings main_window_settings();

// The whole context, given the main page table; the key comes from `random`.
shell_fw::AppContext build_app_context(const shell_fw::AssetTable& pages,
                                       const RandomSource& random = system_random);

// The page tables and the icon made at build time.
const shell_fw::AssetTable& main_asset_table();
const shell_fw::AssetTable& isolation_asset_table();
const shell_fw::Icon& default_window_icon();

}  // namespace velmir::agent
