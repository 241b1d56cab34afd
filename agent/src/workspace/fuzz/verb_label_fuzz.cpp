// Whatever names the dashboard gives a group and its project, the verb's label carries no control
// character, each entry file holds exactly its own lines (a name can never add a key), and the
// script's name is one file name in its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/file_manager_verbs.hpp"
#include "workspace/files_script.hpp"
#include "workspace/nemo_action.hpp"
#include "workspace/service_menu.hpp"

namespace {

void expect_lines(const std::optional<std::string>& text, std::size_t expected) {
    if (!text) std::abort();
    std::size_t lines = 0;
    for (const char c : *text) lines += c == '\n' ? 1 : 0;
    if (lines != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view group = input.substr(0, split);
    const std::string_view project =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const std::string label = velmir::agent::workspace::verb_label(group, project);
    for (const char c : label) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) std::abort();
    }
    const velmir::agent::workspace::FileManagerVerb verb{label,
                                                         "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"};
    const std::string_view program = "/opt/velmir agent/velmir-agent";
    expect_lines(velmir::agent::workspace::service_menu_text(verb, program), 12);
    expect_lines(velmir::agent::workspace::nemo_action_text(verb, program), 8);
    // The label never reaches the script's text, only its name.
    if (velmir::agent::workspace::files_script_text(verb, program) !=
        velmir::agent::workspace::files_script_text({"x", verb.group_id}, program)) {
        std::abort();
    }
    const std::string name = velmir::agent::workspace::files_script_name(label);
    if (name.empty() || name.size() > 200 || name.find('/') != std::string::npos ||
        name.front() == '.' || name.front() == ' ') {
        std::abort();
    }
    return 0;
}
