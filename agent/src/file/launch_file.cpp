#include "file/launch_file.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "base/utf8.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

// "scheme://" at the start, the scheme as RFC 3986 spells one. A relative path may hold a colon,
// but never two slashes in a row after it.
std::optional<std::string> uri_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos || text.substr(colon, 3) != "://") {
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, colon);
    const auto scheme_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    };
    if (std::isalpha(static_cast<unsigned char>(scheme.front())) == 0 ||
        !std::all_of(scheme.begin(), scheme.end(), scheme_char)) {
        return std::nullopt;
    }
    std::string lower(scheme);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::variant<std::filesystem::path, CommandError> launch_file(std::string_view value,
                                                              std::string_view folder) {
    // A NUL would end the path where the system reads it: another file than the one named.
    if (value.empty() || value.find('\0') != std::string_view::npos) {
        return command_error(AgentErrorCode::bad_input);
    }
    const std::string text(value);
    // On this system a path is absolute exactly when it starts with "/".
    if (text.starts_with('/')) return std::filesystem::path(text);
    if (const auto scheme = uri_scheme(text)) {
        if (*scheme != "file") return command_error(AgentErrorCode::not_a_file);
        gchar* host = nullptr;
        gchar* local = g_filename_from_uri(text.c_str(), &host, nullptr);
        const bool decoded = local != nullptr && local[0] == '/';
        const bool here = host == nullptr || std::string_view(host) == "localhost";
        std::variant<std::filesystem::path, CommandError> file =
            !decoded ? command_error(AgentErrorCode::bad_input)
            : here ? std::variant<std::filesystem::path, CommandError>(std::filesystem::path(local))
                   : command_error(AgentErrorCode::not_a_file);
        g_free(local);
        g_free(host);
        return file;
    }
    // A name typed in a terminal: where the launch was made, which for a launch handed to the
    // running agent is not the agent's own folder.
    if (!folder.starts_with('/') || folder.find('\0') != std::string_view::npos) {
        return command_error(AgentErrorCode::bad_input);
    }
    return std::filesystem::path(std::string(folder)) / text;
}

std::string launch_file_name(std::string_view value) {
    const bool uri = !value.starts_with('/') && uri_scheme(value);
    std::string_view path = value;
    if (uri) {
        // The path of the URI: after its authority, before a query or a fragment.
        const std::size_t start = value.find('/', value.find("://") + 3);
        path = start == std::string_view::npos
                   ? std::string_view()
                   : value.substr(start, value.find_first_of("?#", start) - start);
    }
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // An escaped "/" belongs to the name; an escape that does not decode is shown as written.
    if (uri) {
        if (gchar* decoded = g_uri_unescape_string(name.c_str(), nullptr)) {
            name = decoded;
            g_free(decoded);
        }
    }
    if (name.empty()) name = value;
    return utf8_lossy(name);
}

}  // namespace velmir::agent::file
