#pragma once
// Where the app's own pages live: the one origin its pages, its calls and its checks name.

#include <string_view>

namespace velmir::shell_fw {

// The scheme and host under which the app's own pages are served: "app://localhost/index.html".
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";

// Whether an address, as the web engine gives it, is of the app's own origin: the scheme and host
// exactly, no user part and no port ("app://localhost:8080/" and "app://me@localhost/" are other
// origins), then a path, query or fragment or nothing.
bool is_app_origin_address(std::string_view address) noexcept;

}  // namespace velmir::shell_fw
