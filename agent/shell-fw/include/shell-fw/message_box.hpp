#pragma once
// A question the program must have answered before it goes on: a warning box with Yes and No,
// owned by no window, kept above every other window, with No as the answer Enter gives.

#include <cstdint>
#include <string>

#include "shell-fw/app.hpp"

namespace velmir::shell_fw {

struct YesNoQuestion {
    std::string title;
    std::string text;  // paragraphs separated by an empty line
};

enum class YesNoAnswer : std::uint8_t { Yes, No };

// Shows the box from the event loop and waits, on the calling thread, as long as the person
// takes. Closing the box is No; so is an event loop that is not running or ends meanwhile. Never
// call it on the event loop's thread: that thread would wait for itself (it answers No at once).
YesNoAnswer ask_yes_no(const AppHandle& app, const YesNoQuestion& question);

}  // namespace velmir::shell_fw
