/*
 * Quotes text for desktop-entry and shell lines and puts the resulting files in place. The three
 * quoting functions are pure and each handles one layer of syntax, so a value that passes through
 * several layers needs each one applied in turn. write_numbered_files goes through a fixed range
 * of slots, writing through write_file_atomically or unlinking, so a rerun with fewer texts also
 * clears the leftovers.
 */
#include "workspace/verb_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/unique_fd.hpp"
#include "base/whole_io.hpp"
#include "workspace/file_manager_verbs.hpp"

namespace velmir::agent::workspace::verb_files {

bool holds_control_byte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Quoting comes first and percent doubling second, over the finished text. For example, 50% $x
// becomes "50%% \$x" with its quotes.
std::string exec_argument(std::string_view argument) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    if (argument.find_first_of(reserved) == std::string_view::npos) {
        out = argument;
    } else {
        out = "\"";
        for (const char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    std::string escaped;
    for (const char c : out) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

// A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word reopened: it's becomes 'it'\''s'. Empty text gives '', still one word.
std::string shell_word(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string key_file_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (i == 0 && c == ' ') {
            out += "\\s";
        } else {
            out += c;
        }
    }
    return out;
}

bool write_file_atomically(const std::filesystem::path& folder, const std::string& name,
                           const std::string& text, unsigned mode) {
    const std::filesystem::path target = folder / name;
    const std::filesystem::path temporary =
        folder / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
    ::unlink(temporary.c_str());
    // O_EXCL refuses a name that already exists, which is why the unlink comes first.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
    if (!file.valid()) return false;
    // The process's umask must not take the file managers' execute bits away.
    const bool written =
        ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0 && write_all(file.get(), text).ok();
    // Closed before the rename, so the descriptor is gone when the target name appears.
    file.reset();
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void write_numbered_files(const std::filesystem::path& folder, std::string_view suffix,
                          const std::vector<std::optional<std::string>>& texts, unsigned mode) {
    if (std::any_of(texts.begin(), texts.end(),
                    [](const auto& text) { return text.has_value(); })) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
    }
    for (std::size_t n = 1; n <= kMaxFileManagerVerbs; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "velmir-g%02zu", n);
        const std::string name = std::string(number) + std::string(suffix);
        // Slots count from 1 and texts from 0. With texts {a, none, c}, 01 and 03 are written,
        // while 02 and everything from 04 up is unlinked.
        if (n <= texts.size() && texts[n - 1]) {
            write_file_atomically(folder, name, *texts[n - 1], mode);
        } else {
            ::unlink((folder / name).c_str());
        }
    }
}

}  // namespace velmir::agent::workspace::verb_files
