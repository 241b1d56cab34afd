// Build-time writer of the isolation hook's allow-list: copies the hook's template and puts, in
// place of its marker line, one line per command of the command table with the argument names it
// takes, so that the frame lets through exactly what the agent's dispatcher knows.
//
//   velmir_isolation_allow_list <template index.js.in> <output index.js>
//
// The list is made while this program is compiled: it only reads the table's names, so none of
// the bodies the table points to is needed here.
#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"

namespace {

using velmir::agent::commands::CommandEntry;
using velmir::agent::commands::kCommands;

constexpr std::string_view kMarker = "@COMMANDS@";
constexpr std::string_view kIndent = "    ";

// Calls `put` with each piece of the list's text, in order.
template <class Put>
constexpr void write_list(Put&& put) {
    for (const CommandEntry& entry : kCommands) {
        put(kIndent);
        put("['");
        put(entry.name);
        put("', [");
        for (std::size_t index = 0; index < entry.args.size(); ++index) {
            put(index == 0 ? "'" : ", '");
            put(entry.args[index].name);
            put("'");
        }
        put("]],\n");
    }
}

consteval std::size_t list_size() {
    std::size_t size = 0;
    write_list([&size](std::string_view piece) { size += piece.size(); });
    return size;
}

constexpr std::size_t kListSize = list_size();

consteval std::array<char, kListSize> list_text() {
    std::array<char, kListSize> text{};
    std::size_t at = 0;
    write_list([&](std::string_view piece) {
        for (const char c : piece) text[at++] = c;
    });
    return text;
}

int fail(std::string_view what) {
    std::cerr << "velmir_isolation_allow_list: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: velmir_isolation_allow_list <template> <output>");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    std::ostringstream source;
    source << in.rdbuf();
    const std::string hook = source.str();

    // The marker stands on a line of its own, once.
    const std::size_t marker = hook.find(kMarker);
    if (marker == std::string::npos || hook.find(kMarker, marker + 1) != std::string::npos) {
        return fail("the template needs the marker line exactly once");
    }
    const std::size_t line_start = hook.rfind('\n', marker) + 1;
    const std::size_t line_end = hook.find('\n', marker);
    if (line_end == std::string::npos) return fail("the marker line has no end");

    static constexpr std::array<char, kListSize> kList = list_text();
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(hook.data(), static_cast<std::streamsize>(line_start));
    out.write(kList.data(), static_cast<std::streamsize>(kList.size()));
    out.write(hook.data() + line_end + 1, static_cast<std::streamsize>(hook.size() - line_end - 1));
    out.close();
    if (!out) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
