#include "x11_connection.hpp"

#include <X11/Xatom.h>

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

// Last, for the hook on a connection's errors: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace velmir::desktop {
namespace {

// Xlib has one error handler per process, and a toolkit on another thread swaps it for one of its
// own whenever it traps its own errors (one that drops the errors of connections it did not
// open): an error of ours arriving then would be lost, and a refused request taken for done. So
// the errors of our own connections are taken before that handler, by a hook on each
// connection, and never reach it; the process's handler stays the toolkit's.
struct LastError {
    unsigned long serial = 0;
    int code = 0;
};

struct ErrorBook {
    std::mutex mutex;
    std::unordered_map<Display*, LastError> last_error;
};

ErrorBook& error_book() {
    static ErrorBook book;
    return book;
}

// Called by Xlib with the connection locked: no request may be made here.
Bool record_x_error(Display* display, XErrorEvent* event, xError*) {
    ErrorBook& book = error_book();
    const std::lock_guard lock(book.mutex);
    const auto found = book.last_error.find(display);
    if (found != book.last_error.end()) found->second = {event->serial, event->error_code};
    return False;
}

void watch_errors(Display* display) {
    {
        ErrorBook& book = error_book();
        const std::lock_guard lock(book.mutex);
        book.last_error[display] = {};
    }
    // Every code, the core's and any extension's: a connection of ours makes no request whose
    // error another part of the process expects to handle.
    for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_x_error);
}

void forget_errors(Display* display) {
    ErrorBook& book = error_book();
    const std::lock_guard lock(book.mutex);
    book.last_error.erase(display);
}

LastError last_error_of(Display* display) {
    ErrorBook& book = error_book();
    const std::lock_guard lock(book.mutex);
    const auto found = book.last_error.find(display);
    return found == book.last_error.end() ? LastError{} : found->second;
}

// Property reads go in pieces of this many 32-bit units (4 MiB).
constexpr long kPropertyPiece = 1L << 20;

}  // namespace

void DisplayCloser::operator()(Display* display) const noexcept {
    // Forgotten first: a connection opened on another thread once this one is closed may get
    // its address.
    forget_errors(display);
    XCloseDisplay(display);
}

DisplayPtr open_x_display() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    watch_errors(display);
    return DisplayPtr(display);
}

DesktopDisplay::DesktopDisplay(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

DesktopDisplay::~DesktopDisplay() = default;

std::unique_ptr<DesktopDisplay> DesktopDisplay::open() {
    DisplayPtr display = open_x_display();
    if (!display) return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->display = std::move(display);
    return std::unique_ptr<DesktopDisplay>(new DesktopDisplay(std::move(connection)));
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), first_(NextRequest(display)) {}

XErrorTrap::~XErrorTrap() = default;

int XErrorTrap::sync() {
    XSync(display_, False);
    // The server answers in order: an error of a request of this trap is the last one seen, or
    // was followed only by more of this trap's own.
    const LastError last = last_error_of(display_);
    return last.code != 0 && last.serial >= first_ ? last.code : 0;
}

Atom atom_named(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

std::optional<PropertyValue> read_property(Display* display, Window window, Atom property,
                                           bool delete_after, std::size_t max_bytes) {
    PropertyValue value;
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, window, property, offset, kPropertyPiece,
                                              delete_after ? True : False, AnyPropertyType, &type,
                                              &format, &items, &after, &data);
        // A request with a reply reports its error in its result (the error itself went to
        // the handler, which keeps it): no round trip more is needed to know.
        if (status != Success) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        if (type == None) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        const std::size_t unit = format == 32 ? 4 : format == 16 ? 2 : 1;
        const std::size_t got = items * unit;
        if (value.bytes.size() + got > max_bytes ||
            (offset != 0 && (type != value.type || format != value.format))) {
            if (data != nullptr) {
                // The memory of a 32-bit item is a long; wipe what was handed over either way.
                secure_wipe(data, items * (format == 32 ? sizeof(long) : unit));
                XFree(data);
            }
            return std::nullopt;
        }
        value.type = type;
        value.format = format;
        const std::size_t at = value.bytes.size();
        value.bytes.resize(at + got);
        if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* longs = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < items; ++i) {
                const auto item = static_cast<std::uint32_t>(longs[i]);
                std::memcpy(value.bytes.data() + at + i * 4, &item, 4);
            }
            secure_wipe(data, items * sizeof(long));
        } else if (got != 0) {
            std::memcpy(value.bytes.data() + at, data, got);
            secure_wipe(data, got);
        }
        if (data != nullptr) XFree(data);
        if (after == 0) return value;
        offset += static_cast<long>(got / 4);
    }
}

std::optional<std::uint32_t> read_u32_property(Display* display, Window window, Atom property,
                                               Atom type) {
    const auto value = read_property(display, window, property, false, 64);
    if (!value || value->type != type || value->format != 32 || value->bytes.size() < 4) {
        return std::nullopt;
    }
    std::uint32_t item = 0;
    std::memcpy(&item, value->bytes.data(), 4);
    return item;
}

}  // namespace velmir::desktop
