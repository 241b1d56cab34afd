#pragma once
// The two desktop-wide shortcuts: Ctrl+Alt+E (encrypt) and Ctrl+Alt+D (decrypt), whatever
// program is in front.

#include <cstdint>
#include <functional>
#include <memory>

#include "desktop/desktop_display.hpp"

typedef struct _GMainContext GMainContext;

namespace velmir::desktop {

enum class Hotkey : std::uint8_t {
    Encrypt = 1,  // Ctrl+Alt+E
    Decrypt = 2,  // Ctrl+Alt+D
};

class GlobalHotkeys {
  public:
    virtual ~GlobalHotkeys() = default;

    // Takes both shortcuts, with Caps Lock and Num Lock on or off. True when both are now this
    // program's; a shortcut another program holds stays unregistered while the other one works.
    virtual bool register_shortcuts() = 0;
    // Gives both back (those not held are no matter).
    virtual void unregister_shortcuts() = 0;
};

// A shortcut is reported once per press, however long it is held, when its letter comes up:
// until then the display sends every key to the holder of the shortcut, and keys this program
// synthesizes next (a copy) must reach the program in front. Reports arrive through on_press,
// dispatched on `context` (the worker's main context), which must be iterated on the thread that
// uses `display`.
std::unique_ptr<GlobalHotkeys> make_x11_global_hotkeys(DesktopDisplay& display,
                                                       GMainContext* context,
                                                       std::function<void(Hotkey)> on_press);

}  // namespace velmir::desktop
