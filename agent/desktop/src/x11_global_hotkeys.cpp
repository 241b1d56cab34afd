/*
 * Claims two Ctrl+Alt letter shortcuts on the X root window and reports each one to a callback as
 * a Hotkey. A GLib source on the given main context wakes for the connection's socket or for
 * events already in Xlib's queue, and its dispatch drains that queue and matches key events
 * against a small table of shortcuts. The table holds both the grab state and the press state, so
 * registering, unregistering and event handling all work on it. The Display is borrowed and must
 * outlive the object.
 */
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <array>
#include <utility>

#include "desktop/global_hotkeys.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {
namespace {

// Mod1 is taken to be Alt without a lookup, unlike Num Lock, whose bit is read from the server's
// modifier map.
constexpr unsigned int kShortcutModifiers = ControlMask | Mod1Mask;

struct Shortcut {
    Hotkey hotkey;
    KeySym letter;
    // 0 means that the current layout has no key for the letter; no grab is tried then.
    KeyCode key = 0;
    bool grabbed = false;
    bool pressed = false;
};

// The X connection's events as a source of the worker's main context. Events that other
// requests on the connection already read sit in Xlib's queue, where polling the socket would
// not see them, so the queue is checked too.
struct DisplaySource {
    // Has to stay the first member: GLib allocates the whole struct but hands out a GSource
    // pointer, which the functions below cast back.
    GSource source;
    Display* display;
    gpointer fd_tag;
};

gboolean display_source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    // The timeout of -1 lets the loop sleep without limit, so events already queued must make the
    // source ready here. QueuedAlready only counts them and does no reading from the socket.
    return XEventsQueued(reinterpret_cast<DisplaySource*>(source)->display, QueuedAlready) > 0;
}

gboolean display_source_check(GSource* source) {
    auto* display_source = reinterpret_cast<DisplaySource*>(source);
    return (g_source_query_unix_fd(source, display_source->fd_tag) & G_IO_IN) != 0 ||
           XEventsQueued(display_source->display, QueuedAlready) > 0;
}

gboolean display_source_dispatch(GSource*, GSourceFunc callback, gpointer data) {
    return callback != nullptr ? callback(data) : G_SOURCE_CONTINUE;
}

GSourceFuncs display_source_funcs = {display_source_prepare,
                                     display_source_check,
                                     display_source_dispatch,
                                     nullptr,
                                     nullptr,
                                     nullptr};

class X11GlobalHotkeys final : public GlobalHotkeys {
  public:
    X11GlobalHotkeys(Display* display, GMainContext* context, std::function<void(Hotkey)> on_press)
        : display_(display), root_(DefaultRootWindow(display)), on_press_(std::move(on_press)) {
        // The server then sends a held key's repeats as presses only: one press, one release.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        auto* source = reinterpret_cast<DisplaySource*>(
            g_source_new(&display_source_funcs, sizeof(DisplaySource)));
        source->display = display_;
        source->fd_tag = g_source_add_unix_fd(&source->source, ConnectionNumber(display_),
                                              static_cast<GIOCondition>(G_IO_IN));
        // The source keeps a bare pointer to this object, so the destructor has to destroy the
        // source before the object goes.
        g_source_set_callback(&source->source, &X11GlobalHotkeys::on_events, this, nullptr);
        g_source_attach(&source->source, context);
        source_ = &source->source;
    }

    ~X11GlobalHotkeys() override {
        // The grabs go first, while the object is still whole. Destroying the source then detaches
        // it from the context, and the unref drops the reference that g_source_new gave.
        unregister_shortcuts();
        g_source_destroy(source_);
        g_source_unref(source_);
    }

    bool register_shortcuts() override {
        const KeyCode num_lock_key = XKeysymToKeycode(display_, XK_Num_Lock);
        const unsigned int num_lock = modifier_mask_of(num_lock_key);
        // X matches a grab's modifiers exactly, so a grab for Ctrl+Alt alone would miss the key
        // while Caps Lock or Num Lock is on. With Num Lock on Mod2 (16) and Caps Lock as LockMask
        // (2), the variants are 0, 2, 16 and 18. Without a Num Lock key the list repeats itself,
        // which only renews this client's own grabs.
        const std::array<unsigned int, 4> variants = {0U, LockMask, num_lock, LockMask | num_lock};
        bool all = true;
        for (Shortcut& shortcut : shortcuts_) {
            // Shortcuts already held are skipped, so calling this again retries just those that
            // failed before.
            if (!shortcut.grabbed) {
                shortcut.key = XKeysymToKeycode(display_, shortcut.letter);
                shortcut.pressed = false;
                if (shortcut.key != 0) {
                    // Another client's grab of any variant is BadAccess; the variants that did
                    // go through are given back, so a shortcut is ours whole or not at all.
                    XErrorTrap trap(display_);
                    for (const unsigned int variant : variants) {
                        XGrabKey(display_, shortcut.key, kShortcutModifiers | variant, root_, False,
                                 GrabModeAsync, GrabModeAsync);
                    }
                    shortcut.grabbed = !trap.failed();
                    if (!shortcut.grabbed) ungrab(shortcut);
                }
            }
            all = all && shortcut.grabbed;
        }
        // False means at least one shortcut is not held; the others stay grabbed and keep working.
        return all;
    }

    void unregister_shortcuts() override {
        for (Shortcut& shortcut : shortcuts_) {
            if (shortcut.grabbed) ungrab(shortcut);
            shortcut.grabbed = false;
            shortcut.pressed = false;
        }
    }

  private:
    static gboolean on_events(gpointer self) {
        static_cast<X11GlobalHotkeys*>(self)->handle_events();
        return G_SOURCE_CONTINUE;
    }

    void handle_events() {
        // Runs until nothing is left, since one wake-up can stand for several events. Events of
        // other types are taken off the queue and dropped.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                // Brings Xlib's cached keyboard tables up to date, which later keysym lookups
                // read.
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                handle_key(event.xkey);
            }
        }
    }

    void handle_key(const XKeyEvent& key) {
        for (Shortcut& shortcut : shortcuts_) {
            if (!shortcut.grabbed || key.keycode != shortcut.key) continue;
            if (key.type == KeyPress) {
                // Only the Ctrl and Alt bits are compared, so the lock keys do not matter: a state
                // of 28 (Ctrl 4, Alt 8, Mod2 16) masked with 12 still gives 12.
                if ((key.state & kShortcutModifiers) == kShortcutModifiers) shortcut.pressed = true;
            } else if (std::exchange(shortcut.pressed, false)) {
                on_press_(shortcut.hotkey);
            }
        }
    }

    void ungrab(const Shortcut& shortcut) {
        XErrorTrap trap(display_);
        // AnyModifier gives back all variants in one request, including the part that went through
        // when a registration failed halfway.
        XUngrabKey(display_, shortcut.key, AnyModifier, root_);
        trap.sync();
    }

    // The modifier bit that a key sets (Num Lock is Mod2 on most layouts, not on all); 0 when
    // it sets none.
    unsigned int modifier_mask_of(KeyCode key) {
        // Unused slots of the modifier map hold 0, so looking up key 0 would match one of them and
        // return a wrong bit.
        if (key == 0) return 0;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map == nullptr) return 0;
        unsigned int mask = 0;
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                // The map is eight rows of max_keypermod keycodes, one row per modifier from Shift
                // to Mod5. A key found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
                if (map->modifiermap[modifier * map->max_keypermod + i] == key) {
                    mask = 1U << modifier;
                }
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    Display* display_;
    Window root_;
    std::function<void(Hotkey)> on_press_;
    std::array<Shortcut, 2> shortcuts_ = {Shortcut{Hotkey::Encrypt, XK_e},
                                          Shortcut{Hotkey::Decrypt, XK_d}};
    GSource* source_ = nullptr;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> make_x11_global_hotkeys(DesktopDisplay& display,
                                                       GMainContext* context,
                                                       std::function<void(Hotkey)> on_press) {
    return std::make_unique<X11GlobalHotkeys>(display.connection().display.get(), context,
                                              std::move(on_press));
}

}  // namespace velmir::desktop
