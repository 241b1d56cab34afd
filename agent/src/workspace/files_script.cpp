#include "workspace/files_script.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "base/unique_fd.hpp"
#include "workspace/verb_files.hpp"

namespace velmir::agent {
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
    if (!is_verb_program(program) || !is_verb_group_id(verb.group_id)) return std::nullopt;
    std::string text(kFilesScriptOpening);
    text +=
        "# Written by the agent for one of your groups; it replaces or removes this file when\n"
        "# your groups change. Each selected file is handed to the agent on its own.\n";
    text += "agent=" + verb_files::shell_word(program) + "\n";
    text += "group=" + verb.group_id + "\n";
    text += "list=$NAUTILUS_SCRIPT_SELECTED_FILE_PATHS\n";
    // Two passes over the list: the first checks every line before anything is started.
    text +=
        "while IFS= read -r path; do\n"
        "  case $path in\n"
        "    '' | /*) ;;\n"
        "    *) exit 1 ;;\n"
        "  esac\n"
        "done <<EOF\n"
        "$list\n"
        "EOF\n";
    // Each in the background: the first may become the running agent itself.
    text +=
        "while IFS= read -r path; do\n"
        "  [ -n \"$path\" ] || continue\n"
        "  \"$agent\" --file \"$path\" --group \"$group\" </dev/null >/dev/null 2>&1 &\n"
        "done <<EOF\n"
        "$list\n"
        "EOF\n";
    return text;
}

std::string files_script_name(std::string_view label) {
    std::string name;
    for (const char c : label) name += c == '/' ? '-' : c;
    const std::size_t start = name.find_first_not_of(". ");
    name = start == std::string::npos ? std::string() : name.substr(start);
    if (name.size() > kNameBytes) {
        std::size_t cut = kNameBytes;
        // Back to the start of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (name.empty()) name = "Velmir";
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

}  // namespace velmir::agent
