/*
 * Derives the file-manager entries from a workspace reply and keeps the files for three file
 * managers in step with them. The groups are filtered and labelled into a list, which the writer
 * compares with the last one it handled before passing it to the three format writers. That last
 * list is the shared state, guarded by the mutex.
 */
#include "workspace/file_manager_verbs.hpp"

#include <cstdlib>
#include <filesystem>

#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "workspace/files_script.hpp"
#include "workspace/nemo_action.hpp"
#include "workspace/service_menu.hpp"
#include "workspace/verb_files.hpp"

namespace velmir::agent::workspace {
namespace {

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string verb_label(std::string_view group_name, std::string_view project_name) {
    std::string whole;
    whole.append(group_name).append(" (").append(project_name).append(")");
    std::string kept;
    std::size_t scalars = 0;
    std::string_view rest = whole;
    // Only kept characters count towards the 60; dropped ones cost nothing. The cut falls on the
    // whole text, so a group name of 58 characters leaves room for " (" and nothing of the
    // project.
    while (!rest.empty() && scalars < kVerbLabelScalars) {
        const Utf8Sequence sequence = utf8_sequence_at(rest);
        const std::string_view piece = rest.substr(0, sequence.length);
        rest.remove_prefix(sequence.length);
        // Names come from parsed JSON and are UTF-8; a stray byte is left out like a control.
        if (!sequence.well_formed || is_control(code_point_of(piece))) continue;
        kept.append(piece);
        ++scalars;
    }
    return kept;
}

// The empty check has to come first, since the next one reads the first character.
bool is_verb_program(std::string_view program) noexcept {
    return !program.empty() && program[0] == '/' && !verb_files::holds_control_byte(program);
}

std::vector<FileManagerVerb> file_manager_verbs_of(const account::WorkspaceReply& workspace) {
    std::vector<FileManagerVerb> verbs;
    for (const account::WorkspaceProject& project : workspace.projects) {
        for (const account::WorkspaceGroup& group : project.groups) {
            // Groups that were skipped do not count, so later ones can still fill the 20 places.
            if (verbs.size() == kMaxFileManagerVerbs) return verbs;
            const bool usable = !group.device_status || *group.device_status == "APPROVED";
            if (!usable || !parse_uuid(group.id, HexCase::either)) continue;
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
    // With neither variable holding an absolute path, data stays empty and write_if writes no
    // files.
    if (!data.empty()) place.data = data.string();
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) place.program = program.string();
    return place;
}

void FileManagerVerbs::write(const std::vector<FileManagerVerb>& verbs) {
    write_if(verbs, [] { return true; });
}

void FileManagerVerbs::write_if(const std::vector<FileManagerVerb>& verbs,
                                const std::function<bool()>& current) {
    std::lock_guard lock(mutex_);
    // An unset last_ differs from an empty list, so a first remove() still reaches the writers and
    // clears files of an earlier run. A refusal by current leaves last_ alone, so the same list
    // can be written later. As the mutex is not recursive, current must not call back into this
    // object's writing.
    if (!current() || (last_ && *last_ == verbs)) return;
    const VerbPlace place = place_();
    // Without a usable program path the files already there stay as they are.
    if (place.program && is_verb_program(*place.program) && !place.data.empty()) {
        write_service_menus(place.data, *place.program, verbs);
        write_files_scripts(place.data, *place.program, verbs);
        write_nemo_actions(place.data, *place.program, verbs);
    }
    last_ = verbs;
}

FileManagerVerbs& file_manager_verbs() {
    static FileManagerVerbs verbs;
    return verbs;
}

}  // namespace velmir::agent::workspace
