#pragma once
// The last question before this device's identity is thrown away.

#include <functional>
#include <string_view>

#include "shell-fw/app.hpp"

namespace velmir::agent::device {

inline constexpr std::string_view kResetQuestionTitle = "Velmir: reset this device?";
inline constexpr std::string_view kResetQuestionText =
    "Last step. This permanently deletes this device's identity: its device ID and its key. It "
    "cannot be undone.\n\n"
    "A new identity is made. You will sign in again, and the admin of every group you use must "
    "approve this device again. Until then it cannot encrypt or decrypt.\n\n"
    "Reset this device now?";

// True only when the person answered Yes.
using ResetQuestion = std::function<bool(const shell_fw::AppHandle& app)>;

// The warning box, Yes and No with No the default, above every window; waits for the answer.
bool ask_reset_question(const shell_fw::AppHandle& app);

}  // namespace velmir::agent::device
