#pragma once
// The agent's command table: every command of every feature, one entry each in the feature's
// table (commands/<feature>.hpp). A command is added by its entry there and its body beside it
// (commands/<feature>.cpp), which calls into the feature's own folder. The dispatcher, the
// permission table the framework checks before it, and the isolation frame's allow-list (written
// into the frame's page at build time) are all made from this one table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "commands/account.hpp"
#include "commands/app.hpp"
#include "commands/assist.hpp"
#include "commands/command_entry.hpp"
#include "commands/device.hpp"
#include "commands/dock.hpp"
#include "commands/file.hpp"
#include "commands/text.hpp"

namespace velmir::agent::commands {

namespace detail {

template <std::size_t... Sizes>
consteval auto join_tables(const std::array<CommandEntry, Sizes>&... tables) {
    std::array<CommandEntry, (Sizes + ...)> all{};
    std::size_t at = 0;
    ((std::copy(tables.begin(), tables.end(), all.begin() + static_cast<std::ptrdiff_t>(at)),
      at += tables.size()),
     ...);
    return all;
}

consteval bool is_command_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

consteval bool is_argument_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Names the pages and the frame's script can carry as they stand, each command once, each
// argument once per command, and every command callable from some window.
template <std::size_t Size>
consteval bool well_formed(const std::array<CommandEntry, Size>& table) {
    for (std::size_t i = 0; i < Size; ++i) {
        const CommandEntry& entry = table[i];
        if (!is_command_name(entry.name) || entry.windows.empty()) return false;
        for (std::size_t j = i + 1; j < Size; ++j) {
            if (table[j].name == entry.name) return false;
        }
        for (std::size_t a = 0; a < entry.args.size(); ++a) {
            if (!is_argument_name(entry.args[a].name)) return false;
            for (std::size_t b = a + 1; b < entry.args.size(); ++b) {
                if (entry.args[a].name == entry.args[b].name) return false;
            }
        }
    }
    return true;
}

}  // namespace detail

inline constexpr auto kCommands =
    detail::join_tables(kAppCommands, kAccountCommands, kDeviceCommands, kTextCommands,
                        kFileCommands, kAssistCommands, kDockCommands);
static_assert(detail::well_formed(kCommands));

inline constexpr std::size_t kCommandCount = kCommands.size();

}  // namespace velmir::agent::commands
