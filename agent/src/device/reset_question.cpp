#include "device/reset_question.hpp"

#include <string>

#include "shell-fw/message_box.hpp"

namespace velmir::agent::device {

bool ask_reset_question(const shell_fw::AppHandle& app) {
    return shell_fw::ask_yes_no(
               app, {std::string(kResetQuestionTitle), std::string(kResetQuestionText)}) ==
           shell_fw::YesNoAnswer::Yes;
}

}  // namespace velmir::agent::device
