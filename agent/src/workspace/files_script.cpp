#include "workspace/files_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/unique_fd.hpp"
#include "base/uuid.hpp"
#include "workspace/verb_files.hpp"

namespace velmir::agent::workspace {
namespace {

constexpr std::size_t kNameBytes = 200;

// A regular file of this user's (never followed through a link) that opens as the agent's
// scripts do.
bool is_agents_script(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return false;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    std::string opening(kFilesScriptOpening.size(), '\0');
    std::size_t have = 0;
    while (have < opening.size()) {
        const ssize_t n = ::read(file.get(), opening.data() + have, opening.size() - have);
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return opening == kFilesScriptOpening;
}

bool taken(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<std::string> files_script_text(const FileManagerVerb& verb,
                                             std::string_view program) {
    if (!is_verb_program(program) || !parse_uuid(verb.group_id, HexCase::either))
        return std::nullopt;
    std::string text(kFilesScriptOpening);
    text +=
        "# Written by the agent for one of your groups; it replaces or removes this file when\n"
        "# your groups change. The selection is handed to the agent in one start: it protects the\n"
        "# first file and tells which others it did not take.\n";
    text += "agent=" + verb_files::shell_word(program) + "\n";
    text += "group=" + verb.group_id + "\n";
    // The file manager's list of URIs: every byte of a name that could end or split a line
    // (a line break, a non-UTF-8 byte, a "%") is escaped in it, so each line is one whole item.
    // Its list of paths cannot tell a line break in a name from the end of one, and its
    // arguments lose a "%" and the character after it.
    text +=
        "set --\n"
        "while IFS= read -r uri; do\n"
        "  [ -n \"$uri\" ] && set -- \"$@\" --file \"$uri\"\n"
        "done <<EOF\n"
        "$NAUTILUS_SCRIPT_SELECTED_URIS\n"
        "EOF\n"
        "[ \"$#\" -gt 0 ] || exit 0\n"
        "exec \"$agent\" \"$@\" --group \"$group\" </dev/null >/dev/null 2>&1\n";
    return text;
}

std::string files_script_name(std::string_view label) {
    std::string name;
    for (const char c : label) {
        if (c == '/') {
            name += '-';
        } else if (c == '_') {
            name += "__";  // a single one marks the menu entry's access key
        } else if (c == '%') {
            // The file manager starts a script through a command line in which "%" is a field
            // code, with no escape that the name could carry: a script whose name holds one never
            // starts. The Arabic percent sign looks the same and is no field code.
            name += "\u066A";
        } else {
            name += c;
        }
    }
    const std::size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    if (name.size() > kNameBytes) {
        std::size_t cut = kNameBytes;
        // Back to the start of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (name.empty()) name = "Velmir";
    // A name ending in "~" is a backup file's, which the file manager does not offer.
    if (name.back() == '~') name += ' ';
    return name;
}

void write_files_scripts(const std::filesystem::path& data, std::string_view program,
                         const std::vector<FileManagerVerb>& verbs) {
    const std::filesystem::path folder = data / "nautilus" / "scripts";
    std::set<std::string> kept;
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const FileManagerVerb& verb : verbs) {
        const auto text = files_script_text(verb, program);
        if (!text) continue;
        const std::string base = files_script_name(verb.label);
        std::string name = base;
        for (int n = 2;
             kept.contains(name) || (taken(folder / name) && !is_agents_script(folder / name));
             ++n) {
            name = base + " (" + std::to_string(n) + ")";
        }
        kept.insert(name);
        scripts.emplace_back(name, *text);
    }
    std::error_code error;
    if (!scripts.empty()) std::filesystem::create_directories(folder, error);
    for (const auto& [name, text] : scripts) {
        verb_files::write_file_atomically(folder, name, text, 0755);
    }
    // The agent's scripts of earlier lists that this one no longer has.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!kept.contains(name) && is_agents_script(it->path())) ::unlink(it->path().c_str());
    }
}

}  // namespace velmir::agent::workspace
