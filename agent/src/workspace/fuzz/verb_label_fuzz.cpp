// Whatever names the dashboard gives a group and its project, the verb's label and file carry
// no control character, and the file holds exactly its own lines: a name can never add a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workspace/file_manager_verbs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view group = input.substr(0, split);
    const std::string_view project =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const std::string label = velmir::agent::verb_label(group, project);
    for (const char c : label) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) std::abort();
    }
    const auto text = velmir::agent::verb_file_text({label, "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                                                    "/opt/velmir agent/velmir-agent");
    if (!text) std::abort();
    std::size_t lines = 0;
    for (const char c : *text) lines += c == '\n' ? 1 : 0;
    if (lines != 12) std::abort();
    return 0;
}
