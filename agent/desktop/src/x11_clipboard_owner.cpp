/*
 * Owns the X11 clipboard on a thread of its own, which alone uses the connection while it runs.
 * Callers queue a job, wake the thread through an eventfd and wait a bounded time for the result.
 * The thread takes turns between X events and jobs, and jobs run one at a time in the order
 * queued. A job that waits for an answer keeps serving other programs meanwhile. To take the
 * clipboard, the formats are set up first, then ownership is claimed with the server's time, and
 * the claim is checked.
 */
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "desktop/clipboard_owner.hpp"
#include "x11_clipboard_atoms.hpp"
#include "x11_clipboard_snapshot.hpp"
#include "x11_clipboard_transfer.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {

ClipboardAtoms::ClipboardAtoms(Display* x)
    : clipboard(atom_named(x, "CLIPBOARD")),
      targets(atom_named(x, "TARGETS")),
      timestamp(atom_named(x, "TIMESTAMP")),
      incr(atom_named(x, "INCR")),
      utf8_string(atom_named(x, "UTF8_STRING")),
      text_plain(atom_named(x, "text/plain;charset=utf-8")),
      transfer_property(atom_named(x, "VELMIR_CLIPBOARD")),
      time_property(atom_named(x, "VELMIR_TIME")) {
    for (const std::string_view marker : kExclusionMarkers) {
        markers.push_back(atom_named(x, std::string(marker).c_str()));
    }
    hint = atom_named(x, std::string(kPasswordHint).c_str());
    for (const char* name :
         {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
          "INSERT_PROPERTY", "PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP", "WINDOW"}) {
        never_saved.push_back(atom_named(x, name));
    }
    // The markers and the hint must be named before this copy. take_ownership adds them to
    // whatever it serves, so if they were saved too, a restored clipboard would carry them twice.
    never_saved.insert(never_saved.end(), markers.begin(), markers.end());
    never_saved.push_back(hint);
    // Compared with the type of a value rather than its target, since an owner can hand out a
    // resource id under a target name that never_saved does not list.
    resource_types = {XA_PIXMAP, XA_BITMAP, XA_DRAWABLE, XA_COLORMAP, XA_WINDOW};
}

Window make_property_window(Display* x) {
    XSetWindowAttributes attributes{};
    // Without this mask neither server_time nor an incremental read would hear of the property
    // changes they wait for.
    attributes.event_mask = PropertyChangeMask;
    return XCreateWindow(x, DefaultRootWindow(x), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                         CWEventMask, &attributes);
}

namespace {

using Clock = ClipboardClock;
using std::chrono::milliseconds;

// How long a caller waits for this object's thread, whose every step is bounded anyway.
constexpr milliseconds kCallerWait{kSnapshotBudget + milliseconds{5000}};

SecureBytes bytes_of(std::string_view text) {
    return SecureBytes(text.begin(), text.end());
}

// ISO 8859-1, the STRING type's encoding; characters it lacks become '?'.
SecureBytes latin1_of(std::string_view utf8) {
    SecureBytes out;
    // Each sequence gives one byte, so the length in UTF-8 is always enough.
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(utf8.substr(at));
        const char32_t c =
            sequence.well_formed ? code_point_of(utf8.substr(at, sequence.length)) : U'?';
        // U+00E9, two bytes in UTF-8, becomes the single byte 0xE9; U+20AC, three bytes, becomes
        // one '?'.
        out.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'});
        at += sequence.length;
    }
    return out;
}

// jobs_ and stopping_ are shared under jobs_mutex_ and changes_ is atomic. The connection,
// reading_ and serving_ have no lock: they belong to the owner thread from its start until it is
// joined.
class X11ClipboardOwner final : public ClipboardOwner {
  public:
    explicit X11ClipboardOwner(DisplayPtr display)
        : display_(std::move(display)),
          x_(display_.get()),
          root_(DefaultRootWindow(x_)),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          atoms_(x_),
          owner_window_(make_property_window(x_)),
          reading_(x_, atoms_, owner_window_,
                   [this](const std::function<bool(const XEvent&)>& wanted,
                          Clock::time_point deadline) { return wait_for(wanted, deadline); }),
          serving_(x_, atoms_) {
        int error_base = 0;
        if (XFixesQueryExtension(x_, &fixes_event_base_, &error_base)) {
            // The clipboard also changes when its owner's window or connection goes away without a
            // new owner, so those two notices are asked for as well.
            XFixesSelectSelectionInput(x_, root_, atoms_.clipboard,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        } else {
            // Keeps dispatch from taking some other event for a selection change. change_count
            // then stays at 0.
            fixes_event_base_ = -1;
        }
        XSync(x_, False);
        // Started last, once every member it uses is set. From here on the constructor's thread
        // must leave the connection alone.
        thread_ = std::thread([this] { run(); });
    }

    ~X11ClipboardOwner() override {
        {
            const std::lock_guard lock(jobs_mutex_);
            // Set before the wake, so that the woken thread finds it. Jobs the thread has already
            // taken from the queue are still finished, and only after the join may this thread use
            // the connection again.
            stopping_ = true;
        }
        wake();
        thread_.join();
        // Ownership ends with the window; the served data is wiped with its last holder.
        XDestroyWindow(x_, owner_window_);
        XDestroyWindow(x_, reading_.window());
        XSync(x_, False);
    }

    std::optional<ClipboardSnapshot> save() override {
        // There are two layers of none: the outer when the thread did not finish in time, the
        // inner when the clipboard could not be read. Both become a plain none, while a clipboard
        // without an owner gives a snapshot with no entries.
        auto saved = on_owner_thread<std::optional<ClipboardSnapshot>>(
            [this] { return reading_.snapshot(serving_.served()); });
        return saved ? std::move(*saved) : std::nullopt;
    }

    void restore(ClipboardSnapshot snapshot) override {
        // Shared because a std::function must be copyable, and because the job may outlast this
        // call: it then still owns the data it works on.
        auto shared = std::make_shared<ClipboardSnapshot>(std::move(snapshot));
        (void)on_owner_thread<bool>([this, shared] {
            put_back(std::move(*shared));
            return true;
        });
    }

    ClipboardWrite set_text(std::string_view text) override {
        // Copied before the job is queued, since the caller's view may be gone by the time a late
        // job runs.
        auto shared = std::make_shared<SecureBytes>(bytes_of(text));
        const auto written = on_owner_thread<ClipboardWrite>([this, shared] {
            const std::string_view utf8(reinterpret_cast<const char*>(shared->data()),
                                        shared->size());
            std::vector<ServedFormat> formats;
            auto text_bytes = std::make_shared<const SecureBytes>(std::move(*shared));
            formats.push_back({atoms_.utf8_string, atoms_.utf8_string, 8, text_bytes});
            formats.push_back({atoms_.text_plain, atoms_.text_plain, 8, text_bytes});
            formats.push_back(
                {XA_STRING, XA_STRING, 8, std::make_shared<const SecureBytes>(latin1_of(utf8))});
            return take_ownership(std::move(formats)) ? ClipboardWrite::Done
                                                      : ClipboardWrite::NotOpened;
        });
        // NotOpened also stands for a wait that ran out, when the job may still be under way.
        return written.value_or(ClipboardWrite::NotOpened);
    }

    // Counts changes by every program, this one's own writes included, as the owner thread hears
    // of them.
    std::uint64_t change_count() const override { return changes_.load(); }

    std::optional<SecureString> read_text() override {
        auto text = on_owner_thread<std::optional<SecureString>>(
            [this] { return reading_.current_text(serving_.served()); });
        return text ? std::move(*text) : std::nullopt;
    }

  private:
    // --- the caller's side ----------------------------------------------------------------

    // Runs work on the owner thread and waits for its result (none if the thread did not finish
    // it within kCallerWait; the work still runs, on what it captured, and is then dropped).
    template <class R>
    std::optional<R> on_owner_thread(std::function<R()> work) {
        // A packaged_task can only be moved and the queue holds copyable functions, so the task is
        // shared. This must not be called on the owner thread, which would wait for itself.
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
        std::future<R> result = task->get_future();
        {
            const std::lock_guard lock(jobs_mutex_);
            jobs_.emplace_back([task] { (*task)(); });
        }
        wake();
        if (result.wait_for(kCallerWait) != std::future_status::ready) return std::nullopt;
        return result.get();
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    // --- the owner thread -----------------------------------------------------------------

    void run() {
        for (;;) {
            dispatch_pending();
            std::deque<std::function<void()>> jobs;
            {
                const std::lock_guard lock(jobs_mutex_);
                if (stopping_) return;
                // Taking the whole queue at once lets the jobs run without the lock, so callers
                // can add more while a long one is busy.
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) {
                job();
                // Other programs' requests are answered between jobs too, not only after the whole
                // batch.
                dispatch_pending();
            }
            serving_.drop_stalled_transfers();
            // The deque still holds the finished jobs, so this means that some ran. More jobs or a
            // stop may have come meanwhile, so the queue is looked at again before sleeping.
            if (!jobs.empty()) continue;
            pollfd fds[2] = {{ConnectionNumber(x_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            // While a transfer is under way the poll must end by itself, so that one whose reader
            // went quiet can be dropped. Otherwise only an event or a wake ends it.
            const int timeout =
                !serving_.transferring() ? -1 : static_cast<int>(kServeStepWait.count());
            // XPending sends out buffered requests and also counts events Xlib has already read
            // from the socket, for which poll would not wake.
            if (XPending(x_) == 0) ::poll(fds, 2, timeout);
            // Resets the eventfd, which would otherwise end every later poll at once. The queue is
            // checked after this, so a job whose wake is used up here is still found.
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof count);
        }
    }

    void dispatch_pending() {
        while (XPending(x_) > 0) {
            XEvent event;
            XNextEvent(x_, &event);
            dispatch(event);
        }
    }

    // Waits for the first event that `wanted` accepts, serving every other event meanwhile.
    std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& wanted,
                                   Clock::time_point deadline) {
        // Jobs are not run in here, so one job never starts inside another. Queued events are
        // looked at before the deadline is, so an answer that has already come is taken even when
        // time is up. The accepted event goes to the caller and is not dispatched.
        for (;;) {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                if (wanted(event)) return event;
                dispatch(event);
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            // The cast cut off a part of a millisecond: with 20.7 ms left it gives 20, and the
            // poll waits 21 rather than waking early.
            pollfd fd{ConnectionNumber(x_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    void dispatch(XEvent& event) {
        // The extension's event numbers start at a base known only at run time, so this cannot be
        // a case of the switch.
        if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesSelectionNotify) {
            changes_.fetch_add(1);
            return;
        }
        switch (event.type) {
            case SelectionRequest:
                serving_.serve(event.xselectionrequest);
                break;
            case SelectionClear:
                // A late notice of an ownership already taken again is no loss.
                if (event.xselectionclear.selection == atoms_.clipboard &&
                    XGetSelectionOwner(x_, atoms_.clipboard) != owner_window_) {
                    serving_.stop_serving();
                }
                break;
            case PropertyNotify:
                // The reader of an incremental transfer deletes the property once it has taken a
                // piece, and that asks for the next one.
                if (event.xproperty.state == PropertyDelete) {
                    serving_.next_piece(event.xproperty.window, event.xproperty.atom);
                }
                break;
            default:
                break;
        }
    }

    // --- owning ---------------------------------------------------------------------------

    // The server's time now, from a property change of our own window.
    std::optional<Time> server_time() {
        // Appending nothing leaves the property as it is, yet the server still reports a change,
        // stamped with its own clock.
        XChangeProperty(x_, owner_window_, atoms_.time_property, XA_STRING, 8, PropModeAppend,
                        nullptr, 0);
        XFlush(x_);
        const auto changed = wait_for(
            [this](const XEvent& event) {
                return event.type == PropertyNotify && event.xproperty.window == owner_window_ &&
                       event.xproperty.atom == atoms_.time_property;
            },
            Clock::now() + kAnswerWait);
        if (!changed) return std::nullopt;
        return changed->xproperty.time;
    }

    // Serves these formats, with the markers, from now on. False when the clipboard could not be
    // taken; nothing is served then.
    bool take_ownership(std::vector<ServedFormat> formats) {
        const auto zeros = std::make_shared<const SecureBytes>(4, std::uint8_t{0});
        // Added here rather than by the callers, so that new text and a restored snapshot both
        // carry the markers. One buffer serves them all.
        for (const Atom marker : atoms_.markers) formats.push_back({marker, marker, 8, zeros});
        formats.push_back({atoms_.hint, atoms_.hint, 8,
                           std::make_shared<const SecureBytes>(bytes_of(kPasswordHintValue))});
        const auto time = server_time();
        // Without a server time no claim is made, and the formats served until now are dropped as
        // well.
        if (!time) {
            serving_.stop_serving();
            return false;
        }
        // Set up before the claim, because another program may ask for the data as soon as the
        // server names this window as the owner.
        serving_.serve_from(std::move(formats), *time);
        XSetSelectionOwner(x_, atoms_.clipboard, owner_window_, *time);
        // XSetSelectionOwner reports no failure, and the server ignores a claim older than the
        // last change of owner, so the result has to be asked for.
        if (XGetSelectionOwner(x_, atoms_.clipboard) != owner_window_) {
            serving_.stop_serving();
            return false;
        }
        return true;
    }

    void give_up_ownership() {
        const auto time = server_time();
        // If the server's time did not come, CurrentTime still lets the clipboard be emptied.
        const Time when = time ? *time : CurrentTime;
        // Taking the clipboard first ends another owner's hold on it too.
        XSetSelectionOwner(x_, atoms_.clipboard, owner_window_, when);
        XSetSelectionOwner(x_, atoms_.clipboard, None, when);
        XSync(x_, False);
        serving_.stop_serving();
    }

    void put_back(ClipboardSnapshot snapshot) {
        // No entries means that there was no owner, or nothing that could be saved, so restoring
        // leaves the clipboard without an owner.
        if (snapshot.entries.empty()) {
            give_up_ownership();
            return;
        }
        std::vector<ServedFormat> formats;
        for (ClipboardEntry& entry : snapshot.entries) {
            // A snapshot keeps formats by name, so the names are turned back into atoms of this
            // connection.
            formats.push_back({atom_named(x_, entry.target.c_str()),
                               atom_named(x_, entry.type.c_str()), entry.format,
                               std::make_shared<const SecureBytes>(std::move(entry.bytes))});
        }
        (void)take_ownership(std::move(formats));
    }

    // Members are set up in this order and destroyed in reverse. The connection comes first
    // because those below use it, and reading_ needs atoms_ and owner_window_ ready before it.
    DisplayPtr display_;
    Display* x_;
    Window root_;
    UniqueFd wake_;
    const ClipboardAtoms atoms_;
    Window owner_window_;
    ClipboardReading reading_;
    ClipboardServing serving_;
    int fixes_event_base_ = -1;
    std::atomic<std::uint64_t> changes_{0};

    std::mutex jobs_mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> make_x11_clipboard_owner() {
    DisplayPtr display = open_x_display();
    // Without a display there is no owner object, so callers must be ready for null.
    if (!display) return nullptr;
    return std::make_unique<X11ClipboardOwner>(std::move(display));
}

}  // namespace velmir::desktop
