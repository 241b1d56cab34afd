#include "workspace/service_menu.hpp"

#include "base/uuid.hpp"
#include "workspace/verb_files.hpp"

namespace velmir::agent::workspace {

std::optional<std::string> service_menu_text(const FileManagerVerb& verb,
                                             std::string_view program) {
    if (!is_verb_program(program) || !parse_uuid(verb.group_id, HexCase::either)) {
        return std::nullopt;
    }
    // %u, the chosen file's URL where the file manager hands one over, which keeps every byte of
    // the name, escaped. Its path as text (%f, and what Dolphin 22.12 hands over for %u too) holds
    // a replacement character where the name holds a byte that is not UTF-8, and so names no
    // file, or another one: the agent takes no such file for another, and names it as one whose
    // name did not arrive whole. At most one chosen file: the entry is offered for one file at a
    // time, as the agent protects one at a time; a larger selection shows no entry rather than
    // starting an agent per file that all but one would have to refuse.
    const std::string exec =
        verb_files::key_file_value(verb_files::exec_argument(program) + " --file %u --group " +
                                   verb_files::exec_argument(verb.group_id));
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Service\n";
    text += "Name=Velmir\n";
    text += "MimeType=all/allfiles;\n";
    text += "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    text += "X-KDE-MaxNumberOfUrls=1\n";
    text += "Actions=encrypt;\n";
    text += "\n[Desktop Action encrypt]\n";
    // The label as it is: the file manager doubles every "&" of an action's name itself before
    // its menu reads one as the access key's marker.
    text += "Name=" + verb_files::key_file_value(verb.label) + "\n";
    text += "Icon=security-high\n";
    text += "Exec=" + exec + "\n";
    return text;
}

void write_service_menus(const std::filesystem::path& data, std::string_view program,
                         const std::vector<FileManagerVerb>& verbs) {
    std::vector<std::optional<std::string>> texts;
    for (const FileManagerVerb& verb : verbs) texts.push_back(service_menu_text(verb, program));
    // Executable: the file manager runs no service menu of a user's that is not.
    verb_files::write_numbered_files(data / "kio" / "servicemenus", ".desktop", texts, 0755);
}

}  // namespace velmir::agent::workspace
