/*
 * Finds what a program is called, both as the file name of a process's executable and as the name
 * its desktop entry shows to people. A process id is resolved through /proc to a file name, which
 * is matched against the programs of the installed desktop entries; the name of the matching entry
 * is then cleaned and shortened. With no match, the file name itself is cleaned and used. Names
 * given as text have a stricter check of their own. No state is kept, so each lookup by program
 * lists the entries again.
 */
#include "desktop/program_names.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/settings_file.hpp"
#include "base/utf8.hpp"

namespace velmir::desktop {
namespace {

// Counted in bytes, which are the same as characters here because only ASCII passes the check.
constexpr std::size_t kLongestProgramName = 80;
// Counted in code points, the ellipsis of a shortened name included.
constexpr std::size_t kLongestDisplayName = 40;
// The kernel adds this to the path of a program whose file was replaced or removed since it
// started (an update while it runs): it is no part of the program's name.
constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    // A path that ends in a slash gives an empty name, which program_name_of turns into none.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct GFreer {
    void operator()(gchar* text) const noexcept { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreer>;

// The file names a desktop entry's Exec or TryExec program goes by: as written, and as found
// on the search path with every link followed (the name the kernel reports for it).
void add_file_names(const char* program, std::vector<std::string>& names) {
    if (program == nullptr || *program == '\0') return;
    names.emplace_back(file_name_of(program));
    const GText found(g_find_program_in_path(program));
    // A program that is not on the search path can still match by its name as written.
    if (!found) return;
    char resolved[PATH_MAX];
    if (realpath(found.get(), resolved) != nullptr) names.emplace_back(file_name_of(resolved));
}

bool entry_runs(GAppInfo* info, std::string_view program) {
    std::vector<std::string> names;
    add_file_names(g_app_info_get_executable(info), names);
    // Exec may start the program through another one, so the TryExec program counts as well. Only
    // a desktop entry object has that key, hence the type check before the cast.
    if (G_IS_DESKTOP_APP_INFO(info)) {
        const GText try_exec(g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(info), "TryExec"));
        add_file_names(try_exec.get(), names);
    }
    for (const std::string& name : names) {
        if (name == program) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> program_name_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char path[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), path, sizeof path);
    // readlink cuts a long path without saying so and adds no NUL, so a result that fills the
    // buffer may be incomplete and is refused.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::nullopt;
    std::string_view target(path, static_cast<std::size_t>(length));
    // "/usr/bin/edit (deleted)" gives "edit", the same name as before the file was replaced.
    if (target.ends_with(kDeletedSuffix)) target.remove_suffix(kDeletedSuffix.size());
    const std::string_view name = file_name_of(target);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// Trims the name and then takes it or refuses it as a whole: a name that is too long is not
// shortened, and letter case is kept.
std::optional<std::string> normalize_program_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty() || trimmed.size() > kLongestProgramName) return std::nullopt;
    for (const char c : trimmed) {
        // Bytes of non-ASCII characters fail whether char is signed or not: they are below 0x20 as
        // negative values and above 0x7E as positive ones.
        if (c < 0x20 || c > 0x7E || c == '/' || c == '"' || c == '\\') return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<std::string> clean_display_name(std::string_view name) {
    const std::string text = utf8_lossy(name);
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = utf8_sequence_at(std::string_view(text).substr(at)).length;
        const std::string_view character = std::string_view(text).substr(at, length);
        if (!is_control_character(code_point_of(character))) kept.append(character);
        at += length;
    }
    // Trimmed only now, since dropping control characters can leave white space at the ends that
    // was inside the text before.
    const std::string_view trimmed = trim_white_space(kept);
    if (trimmed.empty()) return std::nullopt;
    std::string cleaned;
    std::size_t characters = 0;
    at = 0;
    while (at < trimmed.size()) {
        const std::size_t length = utf8_sequence_at(trimmed.substr(at)).length;
        // A name of 40 characters is kept whole. One of 41 keeps its first 39, and the ellipsis
        // becomes the 40th.
        if (++characters == kLongestDisplayName && at + length < trimmed.size()) {
            cleaned.append(kEllipsis);
            return cleaned;
        }
        cleaned.append(trimmed.substr(at, length));
        at += length;
    }
    return cleaned;
}

std::optional<std::string> display_name_of_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    GList* all = g_app_info_get_all();
    std::optional<std::string> shown;
    std::optional<std::string> hidden;
    // The first entry meant to be shown ends the search; a hidden one is only remembered, in case
    // no shown one follows. An entry whose name cleans to nothing leaves the search going.
    for (GList* item = all; item != nullptr && !shown; item = item->next) {
        auto* info = static_cast<GAppInfo*>(item->data);
        if (!entry_runs(info, program)) continue;
        const char* name = g_app_info_get_name(info);
        if (name == nullptr) continue;
        if (g_app_info_should_show(info)) {
            shown = clean_display_name(name);
        } else if (!hidden) {
            hidden = clean_display_name(name);
        }
    }
    // The name pointers belong to the entries, so they may not be used after this; the results are
    // copies.
    g_list_free_full(all, g_object_unref);
    if (shown) return shown;
    if (hidden) return hidden;
    return clean_display_name(program);
}

std::optional<std::string> program_display_name(pid_t pid) {
    const auto program = program_name_of(pid);
    if (!program) return std::nullopt;
    return display_name_of_program(*program);
}

}  // namespace velmir::desktop
