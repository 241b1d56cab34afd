/*
 * Declares four command bodies and binds each by name to the main window and its arguments, in a
 * constexpr table that is joined with the other features' tables.
 */
#pragma once
// The device's commands: the engine's status, and making, registering and resetting this
// device's identity.

#include <array>

#include "commands/command_entry.hpp"

namespace velmir::agent::commands {

// Bodies (commands/device.cpp).
CommandReply get_status_command(CommandCall& call);
CommandReply create_identity_command(CommandCall& call);
CommandReply register_device_command(CommandCall& call);
// Reads its arguments by position, text(0) the confirmation and text(1) the password, so the entry
// must keep that order.
CommandReply reset_identity_command(CommandCall& call);

// No entry sets `runs`, so each body is a job off the event loop.
inline constexpr std::array kDeviceCommands{
    CommandEntry{.name = "get_status", .windows = kMain, .body = get_status_command},
    CommandEntry{.name = "create_identity", .windows = kMain, .body = create_identity_command},
    CommandEntry{.name = "register_device",
                 .windows = kMain,
                 .args = {optional_text_arg("name")},
                 .body = register_device_command},
    CommandEntry{.name = "reset_identity",
                 .windows = kMain,
                 .args = {text_arg("confirmation"), text_arg("password")},
                 .body = reset_identity_command},
};

}  // namespace velmir::agent::commands
