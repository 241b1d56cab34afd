#include "workspace/file_manager_verbs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/whole_io.hpp"

namespace velmir::agent {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// "velmir-g01.desktop" .. "velmir-g20.desktop".
std::string verb_file_name(std::size_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "velmir-g%02zu.desktop", number);
    return name;
}

// One argument of an Exec line: quoted when it holds a reserved character, with the four
// characters that stay special inside quotes escaped.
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
    // A "%" would be read as a field code.
    std::string escaped;
    for (const char c : out) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

// A value of the file: backslashes escaped, a leading blank kept by its escape.
std::string entry_value(std::string_view text) {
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

bool holds_control_byte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// An absolute path an Exec line can carry (it has no escape for a line break).
bool is_exec_path(std::string_view program) {
    return !program.empty() && program[0] == '/' && !holds_control_byte(program);
}

// Written to a temporary name beside it and renamed over it, so the file manager never reads
// half a file; executable, as the file manager requires of a user's service menu.
void write_verb_file(const std::filesystem::path& folder, const std::string& name,
                     const std::string& text) {
    const std::filesystem::path target = folder / name;
    const std::filesystem::path temporary =
        folder / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
    ::unlink(temporary.c_str());
    UniqueFd file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!file.valid()) return;
    const bool written = ::fchmod(file.get(), 0755) == 0 && write_all(file.get(), text).ok();
    file.reset();
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
    }
}

}  // namespace

bool is_verb_group_id(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
    }
    return true;
}

std::string verb_label(std::string_view group_name, std::string_view project_name) {
    std::string whole;
    whole.append(group_name).append(" (").append(project_name).append(")");
    std::string kept;
    std::size_t scalars = 0;
    std::string_view rest = whole;
    while (!rest.empty() && scalars < kVerbLabelScalars) {
        const Utf8Sequence sequence = utf8_sequence_at(rest);
        const std::string_view piece = rest.substr(0, sequence.length);
        rest.remove_prefix(sequence.length);
        // Names come from parsed JSON and are UTF-8; a stray byte is left out like a control.
        if (!sequence.well_formed || is_control(code_point_of(piece))) continue;
        kept.append(piece);
        ++scalars;
    }
    std::string label;
    for (const char c : kept) {
        label += c;
        if (c == '&') label += '&';
    }
    return label;
}

std::vector<FileManagerVerb> file_manager_verbs_of(const WorkspaceReply& workspace) {
    std::vector<FileManagerVerb> verbs;
    for (const WorkspaceProject& project : workspace.projects) {
        for (const WorkspaceGroup& group : project.groups) {
            if (verbs.size() == kMaxFileManagerVerbs) return verbs;
            const bool usable = !group.device_status || *group.device_status == "APPROVED";
            if (!usable || !is_verb_group_id(group.id)) continue;
            verbs.push_back({verb_label(group.name, project.name), group.id});
        }
    }
    return verbs;
}

VerbPlace default_verb_place() {
    VerbPlace place;
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        data = std::filesystem::path(home) / ".local" / "share";
    }
    if (!data.empty()) place.folder = (data / "kio" / "servicemenus").string();
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) place.program = program.string();
    return place;
}

std::optional<std::string> verb_file_text(const FileManagerVerb& verb, std::string_view program) {
    if (!is_exec_path(program) || holds_control_byte(verb.group_id)) {
        return std::nullopt;
    }
    const std::string exec =
        entry_value(exec_argument(program) + " --file %f --group " + exec_argument(verb.group_id));
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Velmir\n";
    text += "NoDisplay=true\n";
    text += "MimeType=all/allfiles;application/octet-stream;\n";
    text += "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    text += "Exec=" + exec + "\n";
    text += "Actions=encrypt;\n";
    text += "\n[Desktop Action encrypt]\n";
    text += "Name=" + entry_value(verb.label) + "\n";
    text += "Exec=" + exec + "\n";
    return text;
}

void FileManagerVerbs::write(const std::vector<FileManagerVerb>& verbs) {
    std::lock_guard lock(mutex_);
    if (last_ && *last_ == verbs) return;
    const VerbPlace place = place_();
    // Without a usable program path the files already there stay as they are.
    if (place.program && is_exec_path(*place.program) && !place.folder.empty()) {
        const std::filesystem::path folder = place.folder;
        std::error_code error;
        if (!verbs.empty()) std::filesystem::create_directories(folder, error);
        for (std::size_t n = 1; n <= kMaxFileManagerVerbs; ++n) {
            const std::string name = verb_file_name(n);
            const auto text =
                n <= verbs.size() ? verb_file_text(verbs[n - 1], *place.program) : std::nullopt;
            if (text) {
                write_verb_file(folder, name, *text);
            } else {
                ::unlink((folder / name).c_str());
            }
        }
    }
    last_ = verbs;
}

FileManagerVerbs& file_manager_verbs() {
    static FileManagerVerbs verbs;
    return verbs;
}

}  // namespace velmir::agent
