#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "desktop/clipboard_owner.hpp"
#include "x11_connection.hpp"

namespace velmir::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Largest format read, and largest snapshot in all.
constexpr std::size_t kLargestClipboard = 64U * 1024U * 1024U;
// How long an owner has to answer one conversion, or one step of an incremental transfer: 25
// attempts 20 ms apart on another platform, one bounded wait here.
constexpr milliseconds kAnswerWait{25 * 20};
// A whole snapshot, however many formats the owner lists: what is not read by then is left out.
constexpr milliseconds kSnapshotBudget{3000};
// A requestor that stops taking an incremental transfer for this long is dropped.
constexpr milliseconds kServeStepWait{5000};
// How long a caller waits for this object's thread, whose every step is bounded anyway.
constexpr milliseconds kCallerWait{kSnapshotBudget + milliseconds{5000}};
// Data larger than this goes by incremental transfer, in pieces of this size.
constexpr std::size_t kPieceBytes = 256U * 1024U;

using Served = std::shared_ptr<const SecureBytes>;

struct ServedFormat {
    Atom target;
    Atom type;
    int format;
    Served bytes;
};

struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    int format;
    Served bytes;
    std::size_t offset = 0;
    Clock::time_point last_step;
};

SecureBytes bytes_of(std::string_view text) {
    return SecureBytes(text.begin(), text.end());
}

// ISO 8859-1, the STRING type's encoding; characters it lacks become '?'.
SecureBytes latin1_of(std::string_view utf8) {
    SecureBytes out;
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(utf8.substr(at));
        const char32_t c =
            sequence.well_formed ? code_point_of(utf8.substr(at, sequence.length)) : U'?';
        out.push_back(c <= 0xFF ? static_cast<std::uint8_t>(c) : std::uint8_t{'?'});
        at += sequence.length;
    }
    return out;
}

SecureString utf8_of_latin1(const SecureBytes& latin1) {
    SecureString out;
    out.reserve(latin1.size() * 2);
    for (const std::uint8_t byte : latin1) {
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else {
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// Text ends before its first NUL, as a C string would.
SecureString text_before_nul(SecureString text) {
    const auto nul = text.find('\0');
    if (nul != SecureString::npos) {
        secure_wipe(text.data() + nul, text.size() - nul);
        text.resize(nul);
    }
    return text;
}

class X11ClipboardOwner final : public ClipboardOwner {
  public:
    explicit X11ClipboardOwner(DisplayPtr display)
        : display_(std::move(display)),
          x_(display_.get()),
          root_(DefaultRootWindow(x_)),
          wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        clipboard_ = atom_named(x_, "CLIPBOARD");
        targets_ = atom_named(x_, "TARGETS");
        timestamp_ = atom_named(x_, "TIMESTAMP");
        incr_ = atom_named(x_, "INCR");
        utf8_string_ = atom_named(x_, "UTF8_STRING");
        text_plain_ = atom_named(x_, "text/plain;charset=utf-8");
        transfer_property_ = atom_named(x_, "VELMIR_CLIPBOARD");
        time_property_ = atom_named(x_, "VELMIR_TIME");
        for (const std::string_view marker : kExclusionMarkers) {
            markers_.push_back(atom_named(x_, std::string(marker).c_str()));
        }
        hint_ = atom_named(x_, std::string(kPasswordHint).c_str());
        // Formats never saved: the clipboard protocol's own requests (some with side effects),
        // the markers written afresh with every write, and data that names a resource of the
        // owner's connection, which ends with it.
        for (const char* name :
             {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
              "INSERT_PROPERTY", "PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP", "WINDOW"}) {
            never_saved_.push_back(atom_named(x_, name));
        }
        never_saved_.insert(never_saved_.end(), markers_.begin(), markers_.end());
        never_saved_.push_back(hint_);
        resource_types_ = {XA_PIXMAP, XA_BITMAP, XA_DRAWABLE, XA_COLORMAP, XA_WINDOW};

        owner_window_ = make_window();
        reader_window_ = make_window();
        int error_base = 0;
        if (XFixesQueryExtension(x_, &fixes_event_base_, &error_base)) {
            XFixesSelectSelectionInput(x_, root_, clipboard_,
                                       XFixesSetSelectionOwnerNotifyMask |
                                           XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        } else {
            fixes_event_base_ = -1;
        }
        XSync(x_, False);
        thread_ = std::thread([this] { run(); });
    }

    ~X11ClipboardOwner() override {
        {
            const std::lock_guard lock(jobs_mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
        // Ownership ends with the window; the served data is wiped with its last holder.
        XDestroyWindow(x_, owner_window_);
        XDestroyWindow(x_, reader_window_);
        XSync(x_, False);
    }

    std::optional<ClipboardSnapshot> save() override {
        auto saved =
            on_owner_thread<std::optional<ClipboardSnapshot>>([this] { return snapshot(); });
        return saved ? std::move(*saved) : std::nullopt;
    }

    void restore(ClipboardSnapshot snapshot) override {
        auto shared = std::make_shared<ClipboardSnapshot>(std::move(snapshot));
        (void)on_owner_thread<bool>([this, shared] {
            put_back(std::move(*shared));
            return true;
        });
    }

    ClipboardWrite set_text(std::string_view text) override {
        auto shared = std::make_shared<SecureBytes>(bytes_of(text));
        const auto written = on_owner_thread<ClipboardWrite>([this, shared] {
            const std::string_view utf8(reinterpret_cast<const char*>(shared->data()),
                                        shared->size());
            std::vector<ServedFormat> formats;
            auto text_bytes = std::make_shared<const SecureBytes>(std::move(*shared));
            formats.push_back({utf8_string_, utf8_string_, 8, text_bytes});
            formats.push_back({text_plain_, text_plain_, 8, text_bytes});
            formats.push_back(
                {XA_STRING, XA_STRING, 8, std::make_shared<const SecureBytes>(latin1_of(utf8))});
            return take_ownership(std::move(formats)) ? ClipboardWrite::Done
                                                      : ClipboardWrite::NotOpened;
        });
        return written.value_or(ClipboardWrite::NotOpened);
    }

    std::uint64_t change_count() const override { return changes_.load(); }

    std::optional<SecureString> read_text() override {
        auto text = on_owner_thread<std::optional<SecureString>>([this] { return current_text(); });
        return text ? std::move(*text) : std::nullopt;
    }

  private:
    // --- the caller's side ----------------------------------------------------------------

    // Runs work on the owner thread and waits for its result (none if the thread did not finish
    // it within kCallerWait; the work still runs, on what it captured, and is then dropped).
    template <class R>
    std::optional<R> on_owner_thread(std::function<R()> work) {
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
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) {
                job();
                dispatch_pending();
            }
            drop_stalled_transfers();
            if (!jobs.empty()) continue;
            pollfd fds[2] = {{ConnectionNumber(x_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            const int timeout = transfers_.empty() ? -1 : static_cast<int>(kServeStepWait.count());
            if (XPending(x_) == 0) ::poll(fds, 2, timeout);
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof count);
        }
    }

    Window make_window() {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        return XCreateWindow(x_, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                             CWEventMask, &attributes);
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
        for (;;) {
            while (XPending(x_) > 0) {
                XEvent event;
                XNextEvent(x_, &event);
                if (wanted(event)) return event;
                dispatch(event);
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{ConnectionNumber(x_), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(left.count()) + 1);
        }
    }

    void dispatch(XEvent& event) {
        if (fixes_event_base_ >= 0 && event.type == fixes_event_base_ + XFixesSelectionNotify) {
            changes_.fetch_add(1);
            return;
        }
        switch (event.type) {
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionClear:
                // A late notice of an ownership already taken again is no loss.
                if (event.xselectionclear.selection == clipboard_ &&
                    XGetSelectionOwner(x_, clipboard_) != owner_window_) {
                    served_.clear();
                }
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete) {
                    next_piece(event.xproperty.window, event.xproperty.atom);
                }
                break;
            default:
                break;
        }
    }

    // --- serving --------------------------------------------------------------------------

    void serve(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = x_;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Clients of the oldest convention name no property: the target then is the property.
        const Atom property = request.property != None ? request.property : request.target;
        const bool ours = request.selection == clipboard_ && !served_.empty() &&
                          (request.time == CurrentTime || request.time >= owned_since_);
        XErrorTrap trap(x_);
        if (ours && request.target == targets_) {
            std::vector<long> atoms = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
            for (const ServedFormat& format : served_) {
                atoms.push_back(static_cast<long>(format.target));
            }
            XChangeProperty(x_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()),
                            static_cast<int>(atoms.size()));
            reply.xselection.property = property;
        } else if (ours && request.target == timestamp_) {
            const long time = static_cast<long>(owned_since_);
            XChangeProperty(x_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            reply.xselection.property = property;
        } else if (ours) {
            for (const ServedFormat& format : served_) {
                if (format.target != request.target) continue;
                if (format.bytes->size() > kPieceBytes) {
                    start_transfer(request.requestor, property, format);
                } else {
                    write_piece(request.requestor, property, format.type, format.format,
                                *format.bytes, 0, format.bytes->size());
                }
                reply.xselection.property = property;
                break;
            }
        }
        XSendEvent(x_, request.requestor, False, NoEventMask, &reply);
        // A requestor gone meanwhile is no matter.
        trap.sync();
    }

    void write_piece(Window requestor, Atom property, Atom type, int format,
                     const SecureBytes& bytes, std::size_t offset, std::size_t length) {
        if (format == 32) {
            // Xlib takes 32-bit items as longs.
            std::vector<long, WipingAllocator<long>> items(length / 4);
            for (std::size_t i = 0; i < items.size(); ++i) {
                std::uint32_t item = 0;
                std::memcpy(&item, bytes.data() + offset + i * 4, 4);
                items[i] = static_cast<long>(item);
            }
            XChangeProperty(x_, requestor, property, type, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(items.data()),
                            static_cast<int>(items.size()));
            return;
        }
        const std::size_t unit = format == 16 ? 2 : 1;
        XChangeProperty(x_, requestor, property, type, format, PropModeReplace,
                        bytes.data() + offset, static_cast<int>(length / unit));
    }

    void start_transfer(Window requestor, Atom property, const ServedFormat& format) {
        // The requestor deletes the property to ask for each next piece.
        XSelectInput(x_, requestor, PropertyChangeMask);
        const long size = static_cast<long>(format.bytes->size());
        XChangeProperty(x_, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers_.push_back(
            {requestor, property, format.type, format.format, format.bytes, 0, Clock::now()});
    }

    void next_piece(Window requestor, Atom property) {
        for (auto transfer = transfers_.begin(); transfer != transfers_.end(); ++transfer) {
            if (transfer->requestor != requestor || transfer->property != property) continue;
            const std::size_t left = transfer->bytes->size() - transfer->offset;
            // Pieces of 16 and 32-bit data end on an item.
            const std::size_t length = std::min(left, kPieceBytes);
            XErrorTrap trap(x_);
            write_piece(requestor, property, transfer->type, transfer->format, *transfer->bytes,
                        transfer->offset, length);
            transfer->offset += length;
            transfer->last_step = Clock::now();
            // The empty piece after the last one ends the transfer.
            const bool gone = trap.failed();
            if (length == 0 || gone) finish_transfer(transfer);
            return;
        }
    }

    void finish_transfer(std::list<Transfer>::iterator transfer) {
        const Window requestor = transfer->requestor;
        transfers_.erase(transfer);
        for (const Transfer& other : transfers_) {
            if (other.requestor == requestor) return;
        }
        XErrorTrap trap(x_);
        XSelectInput(x_, requestor, NoEventMask);
        trap.sync();
    }

    void drop_stalled_transfers() {
        const auto now = Clock::now();
        for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
            const auto next = std::next(transfer);
            if (now - transfer->last_step >= kServeStepWait) finish_transfer(transfer);
            transfer = next;
        }
    }

    // --- owning ---------------------------------------------------------------------------

    // The server's time now, from a property change of our own window.
    std::optional<Time> server_time() {
        XChangeProperty(x_, owner_window_, time_property_, XA_STRING, 8, PropModeAppend, nullptr,
                        0);
        XFlush(x_);
        const auto changed = wait_for(
            [this](const XEvent& event) {
                return event.type == PropertyNotify && event.xproperty.window == owner_window_ &&
                       event.xproperty.atom == time_property_;
            },
            Clock::now() + kAnswerWait);
        if (!changed) return std::nullopt;
        return changed->xproperty.time;
    }

    // Serves these formats, with the markers, from now on. False when the clipboard could not be
    // taken; nothing is served then.
    bool take_ownership(std::vector<ServedFormat> formats) {
        const auto zeros = std::make_shared<const SecureBytes>(4, std::uint8_t{0});
        for (const Atom marker : markers_) formats.push_back({marker, marker, 8, zeros});
        formats.push_back(
            {hint_, hint_, 8, std::make_shared<const SecureBytes>(bytes_of(kPasswordHintValue))});
        const auto time = server_time();
        if (!time) {
            served_.clear();
            return false;
        }
        served_ = std::move(formats);
        owned_since_ = *time;
        XSetSelectionOwner(x_, clipboard_, owner_window_, *time);
        if (XGetSelectionOwner(x_, clipboard_) != owner_window_) {
            served_.clear();
            return false;
        }
        return true;
    }

    void give_up_ownership() {
        const auto time = server_time();
        const Time when = time ? *time : CurrentTime;
        // Taking the clipboard first ends another owner's hold on it too.
        XSetSelectionOwner(x_, clipboard_, owner_window_, when);
        XSetSelectionOwner(x_, clipboard_, None, when);
        XSync(x_, False);
        served_.clear();
    }

    void put_back(ClipboardSnapshot snapshot) {
        if (snapshot.entries.empty()) {
            give_up_ownership();
            return;
        }
        std::vector<ServedFormat> formats;
        for (ClipboardEntry& entry : snapshot.entries) {
            formats.push_back({atom_named(x_, entry.target.c_str()),
                               atom_named(x_, entry.type.c_str()), entry.format,
                               std::make_shared<const SecureBytes>(std::move(entry.bytes))});
        }
        (void)take_ownership(std::move(formats));
    }

    // --- reading another owner ------------------------------------------------------------

    bool never_saved(Atom target) const {
        return std::find(never_saved_.begin(), never_saved_.end(), target) != never_saved_.end();
    }

    std::string name_of(Atom atom) {
        char* name = XGetAtomName(x_, atom);
        if (name == nullptr) return {};
        std::string text(name);
        XFree(name);
        return text;
    }

    std::optional<ClipboardSnapshot> snapshot() {
        const Window owner = XGetSelectionOwner(x_, clipboard_);
        ClipboardSnapshot saved;
        if (owner == None) return saved;
        if (owner == owner_window_) {
            for (const ServedFormat& format : served_) {
                if (never_saved(format.target)) continue;
                saved.entries.push_back(
                    {name_of(format.target), name_of(format.type), format.format, *format.bytes});
            }
            return saved;
        }
        const auto deadline = Clock::now() + kSnapshotBudget;
        const auto listed = convert(targets_, deadline, 64 * 1024);
        if (!listed || (listed->type != XA_ATOM && listed->type != targets_) ||
            listed->format != 32) {
            return std::nullopt;
        }
        std::vector<Atom> targets;
        for (std::size_t at = 0; at + 4 <= listed->bytes.size(); at += 4) {
            std::uint32_t atom = 0;
            std::memcpy(&atom, listed->bytes.data() + at, 4);
            if (atom != None && !never_saved(atom) &&
                std::find(targets.begin(), targets.end(), atom) == targets.end()) {
                targets.push_back(atom);
            }
        }
        std::size_t total = 0;
        for (const Atom target : targets) {
            if (Clock::now() >= deadline || total >= kLargestClipboard) break;
            auto value = convert(target, deadline, kLargestClipboard - total);
            if (!value || value->bytes.empty() ||
                std::find(resource_types_.begin(), resource_types_.end(), value->type) !=
                    resource_types_.end()) {
                continue;
            }
            total += value->bytes.size();
            saved.entries.push_back(
                {name_of(target), name_of(value->type), value->format, std::move(value->bytes)});
        }
        return saved;
    }

    std::optional<SecureString> current_text() {
        const Window owner = XGetSelectionOwner(x_, clipboard_);
        if (owner == None) return std::nullopt;
        if (owner == owner_window_) {
            for (const ServedFormat& format : served_) {
                if (format.target != utf8_string_) continue;
                const std::string_view bytes(reinterpret_cast<const char*>(format.bytes->data()),
                                             format.bytes->size());
                return text_before_nul(utf8_lossy<SecureString>(bytes));
            }
            return std::nullopt;
        }
        const auto deadline = Clock::now() + kSnapshotBudget;
        if (auto utf8 = convert(utf8_string_, deadline, kLargestClipboard)) {
            const std::string_view bytes(reinterpret_cast<const char*>(utf8->bytes.data()),
                                         utf8->bytes.size());
            return text_before_nul(utf8_lossy<SecureString>(bytes));
        }
        if (auto latin1 = convert(XA_STRING, deadline, kLargestClipboard)) {
            return text_before_nul(utf8_of_latin1(latin1->bytes));
        }
        return std::nullopt;
    }

    // Asks the owner for one format; none when it refuses, does not answer in time, or sends
    // more than `budget` bytes.
    std::optional<PropertyValue> convert(Atom target, Clock::time_point deadline,
                                         std::size_t budget) {
        const Window reader = reader_window_;
        XDeleteProperty(x_, reader, transfer_property_);
        XConvertSelection(x_, clipboard_, target, transfer_property_, reader, CurrentTime);
        XFlush(x_);
        const auto answered = wait_for(
            [&](const XEvent& event) {
                return event.type == SelectionNotify && event.xselection.requestor == reader &&
                       event.xselection.selection == clipboard_ &&
                       event.xselection.target == target;
            },
            std::min(deadline, Clock::now() + kAnswerWait));
        if (!answered) return abandon();
        if (answered->xselection.property == None) return std::nullopt;
        auto value = read_property(x_, reader, transfer_property_, true, budget);
        if (!value) return abandon();
        if (value->type != incr_) return value;

        // Incremental: deleting the INCR property asked for the first piece; each piece read
        // (and so deleted) asks for the next; an empty piece ends it.
        std::uint32_t announced = 0;
        if (value->bytes.size() >= 4) std::memcpy(&announced, value->bytes.data(), 4);
        if (announced > budget) return abandon();
        PropertyValue whole;
        for (;;) {
            const auto piece_ready = wait_for(
                [&](const XEvent& event) {
                    return event.type == PropertyNotify && event.xproperty.window == reader &&
                           event.xproperty.atom == transfer_property_ &&
                           event.xproperty.state == PropertyNewValue;
                },
                std::min(deadline, Clock::now() + kAnswerWait));
            if (!piece_ready) return abandon();
            auto piece =
                read_property(x_, reader, transfer_property_, true, budget - whole.bytes.size());
            if (!piece) return abandon();
            if (piece->bytes.empty()) return whole;
            if (!whole.bytes.empty() &&
                (piece->type != whole.type || piece->format != whole.format)) {
                return abandon();
            }
            whole.type = piece->type;
            whole.format = piece->format;
            whole.bytes.insert(whole.bytes.end(), piece->bytes.begin(), piece->bytes.end());
        }
    }

    // A transfer given up on may still write to the window it was sent to: later ones use a
    // new window.
    std::nullopt_t abandon() {
        const Window old = reader_window_;
        reader_window_ = make_window();
        XDestroyWindow(x_, old);
        XSync(x_, False);
        return std::nullopt;
    }

    DisplayPtr display_;
    Display* x_;
    Window root_;
    UniqueFd wake_;
    Atom clipboard_ = None;
    Atom targets_ = None;
    Atom timestamp_ = None;
    Atom incr_ = None;
    Atom utf8_string_ = None;
    Atom text_plain_ = None;
    Atom transfer_property_ = None;
    Atom time_property_ = None;
    Atom hint_ = None;
    std::vector<Atom> markers_;
    std::vector<Atom> never_saved_;
    std::vector<Atom> resource_types_;
    Window owner_window_ = None;
    Window reader_window_ = None;
    int fixes_event_base_ = -1;
    std::atomic<std::uint64_t> changes_{0};

    // The owner thread's own state.
    std::vector<ServedFormat> served_;
    Time owned_since_ = CurrentTime;
    std::list<Transfer> transfers_;

    std::mutex jobs_mutex_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ClipboardOwner> make_x11_clipboard_owner() {
    DisplayPtr display = open_x_display();
    if (!display) return nullptr;
    return std::make_unique<X11ClipboardOwner>(std::move(display));
}

}  // namespace velmir::desktop
