#pragma once
// Keystrokes synthesized for the program in front: the copy and paste shortcuts, and releasing
// modifier keys the user still holds so that they do not change what those shortcuts mean.

#include <memory>

#include "desktop/desktop_display.hpp"

namespace velmir::desktop {

class KeyInput {
  public:
    virtual ~KeyInput() = default;

    // Ctrl down, C down, C up, Ctrl up; how many of the four events the display took.
    virtual int send_copy_keystroke() = 0;
    // Ctrl down, V down, V up, Ctrl up; the paste counts as sent only when all four were taken.
    virtual int send_paste_keystroke() = 0;

    // Returns once Ctrl, Alt, Shift and both Super keys are up: at once when they are, else
    // checking every 15 ms for up to 1 s, then sending key-ups itself (Alt, Shift, left Super,
    // right Super, Ctrl: each only when still down).
    virtual void release_modifier_keys() = 0;
};

// On the worker's display; null when the display cannot synthesize keys (no XTEST extension).
std::unique_ptr<KeyInput> make_xtest_key_input(DesktopDisplay& display);

}  // namespace velmir::desktop
