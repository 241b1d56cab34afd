/*
 * Types Ctrl+C and Ctrl+V as fake key events through the XTEST extension, so they go wherever the
 * keyboard focus is at that moment. Keys the user still holds would mix with them, and a separate
 * call waits for those to come up; sending does not make that call itself. All requests go over a
 * borrowed Display, which must outlive the object.
 */
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "desktop/key_input.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kReleaseWait{1000};
constexpr milliseconds kReleasePoll{15};

// The modifiers in the order their key-ups are sent when the user still holds them. (Another
// platform injects an unassigned key first so that releasing Alt opens no menu; X11 has no key
// that means nothing, so none is sent.)
constexpr std::array<KeySym, 9> kModifierKeys = {XK_Alt_L,   XK_Alt_R,     XK_Meta_L,
                                                 XK_Shift_L, XK_Shift_R,   XK_Super_L,
                                                 XK_Super_R, XK_Control_L, XK_Control_R};

class XTestKeyInput final : public KeyInput {
  public:
    explicit XTestKeyInput(Display* display) : display_(display) {}

    int send_copy_keystroke() override { return send_shortcut(XK_c); }
    int send_paste_keystroke() override { return send_shortcut(XK_v); }

    // Returns as soon as no modifier is down, at once if none was. After about a second of polling
    // it sends key-ups for the rest.
    void release_modifier_keys() override {
        const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
        while (!held_modifiers().empty()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // The keyboard is read again here, so a key let go since the last poll gets no
                // key-up.
                for (const KeyCode key : held_modifiers()) {
                    XTestFakeKeyEvent(display_, key, False, CurrentTime);
                }
                // Without the sync the key-ups could still sit in Xlib's output buffer when the
                // caller goes on.
                XSync(display_, False);
                return;
            }
            std::this_thread::sleep_for(kReleasePoll);
        }
    }

  private:
    int send_shortcut(KeySym letter) {
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        const KeyCode key = XKeysymToKeycode(display_, letter);
        // Both keys are looked up before anything is sent, so a layout without the letter cannot
        // leave Control pressed.
        if (control == 0 || key == 0) return 0;
        int taken = 0;
        // Control goes down first and up last, around the letter. The result counts the accepted
        // events: 4 means the whole keystroke went out, 0 that nothing did.
        taken += XTestFakeKeyEvent(display_, control, True, CurrentTime) != 0 ? 1 : 0;
        taken += XTestFakeKeyEvent(display_, key, True, CurrentTime) != 0 ? 1 : 0;
        taken += XTestFakeKeyEvent(display_, key, False, CurrentTime) != 0 ? 1 : 0;
        taken += XTestFakeKeyEvent(display_, control, False, CurrentTime) != 0 ? 1 : 0;
        XSync(display_, False);
        return taken;
    }

    // The modifier keys down now, each key once, in the order of kModifierKeys.
    std::vector<KeyCode> held_modifiers() {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        std::vector<KeyCode> held;
        for (const KeySym modifier : kModifierKeys) {
            const KeyCode key = XKeysymToKeycode(display_, modifier);
            if (key == 0) continue;
            // The server's answer has one bit per keycode, 32 bytes for 256 keys. Keycode 37 is
            // bit 5 of byte 4.
            const bool down = (keys[key / 8] & (1 << (key % 8))) != 0;
            bool listed = false;
            // Two keysyms can sit on one key, such as Alt and Meta, and that key should get a
            // single key-up.
            for (const KeyCode other : held) listed = listed || other == key;
            if (down && !listed) held.push_back(key);
        }
        return held;
    }

    Display* display_;
};

}  // namespace

std::unique_ptr<KeyInput> make_xtest_key_input(DesktopDisplay& display) {
    Display* x = display.connection().display.get();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // A null result tells the caller that this server cannot take fake keys.
    if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) return nullptr;
    return std::make_unique<XTestKeyInput>(x);
}

}  // namespace velmir::desktop
