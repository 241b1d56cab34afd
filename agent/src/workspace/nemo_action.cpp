/*
 * Turns each verb into the text of a Nemo action, or into nothing if it cannot be started, and
 * hands the whole list to the numbered-file writer.
 */
#include "workspace/nemo_action.hpp"

#include "base/uuid.hpp"
#include "workspace/verb_files.hpp"

namespace velmir::agent::workspace {

std::optional<std::string> nemo_action_text(const FileManagerVerb& verb, std::string_view program) {
    // The group id goes into the Exec line unquoted, so it must parse as a UUID, in either letter
    // case.
    if (!is_verb_program(program) || program.find('%') != std::string_view::npos ||
        !parse_uuid(verb.group_id, HexCase::either)) {
        return std::nullopt;
    }
    std::string label;
    // "R&D_1 (Acme 100%)" becomes "R&D__1 (Acme 100%%)".
    for (const char c : verb.label) {
        label += c;
        if (c == '%' || c == '_') label += c;
    }
    std::string text;
    text += "[Nemo Action]\n";
    text += "Name=" + verb_files::key_file_value(label) + "\n";
    text += "Comment=Encrypt the file for this group with Velmir\n";
    // Shell quoting comes first and key-file escaping last, since the reader undoes them in the
    // opposite order.
    text += "Exec=" +
            verb_files::key_file_value(verb_files::shell_word(program) + " --file %U --group " +
                                       verb.group_id) +
            "\n";
    text += "Quote=double\n";
    text += "Selection=s\n";
    text += "Extensions=nodirs;\n";
    text += "Icon-Name=security-high\n";
    return text;
}

void write_nemo_actions(const std::filesystem::path& data, std::string_view program,
                        const std::vector<FileManagerVerb>& verbs) {
    std::vector<std::optional<std::string>> texts;
    // A verb without text keeps its place as an empty entry.
    for (const FileManagerVerb& verb : verbs) texts.push_back(nemo_action_text(verb, program));
    verb_files::write_numbered_files(data / "nemo" / "actions", ".nemo_action", texts, 0644);
}

}  // namespace velmir::agent::workspace
