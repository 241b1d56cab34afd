// clipboard-peer: takes the clipboard and serves it the way the test asks, well or badly, until
// another program takes it (or it is stopped). Prints "ready" once it owns the clipboard.
//
//   --text TEXT            UTF8_STRING and STRING
//   --data TARGET=BYTES    TARGET, of type TARGET, format 8
//   --silent TARGET        listed, never answered
//   --wrong TARGET         answered as if another format had been asked for
//   --stall TARGET=SIZE    incremental transfer announced at SIZE bytes that stops after its
//                          first piece
//   --huge TARGET=SIZE     incremental transfer of SIZE bytes of 'x', sent in full when read
//
// Every format is listed under TARGETS in the order given.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kPiece = 256 * 1024;

enum class Kind { Data, Silent, Wrong, Stall, Huge };

struct Format {
    Atom target;
    Kind kind;
    std::string bytes;
    std::size_t size = 0;  // Stall and Huge
};

struct Transfer {
    const Format* format;
    std::size_t offset;
    bool stalled;
};

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) return 2;
    XSetErrorHandler(ignore_errors);
    const Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
    const Atom targets = XInternAtom(x, "TARGETS", False);
    const Atom incr = XInternAtom(x, "INCR", False);
    const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);

    std::vector<Format> formats;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        const auto equals = value.find('=');
        const std::string name = value.substr(0, equals);
        const std::string rest = equals == std::string::npos ? "" : value.substr(equals + 1);
        if (option == "--text") {
            formats.push_back({utf8, Kind::Data, value, 0});
            formats.push_back({XA_STRING, Kind::Data, value, 0});
        } else if (option == "--data") {
            formats.push_back({XInternAtom(x, name.c_str(), False), Kind::Data, rest, 0});
        } else if (option == "--silent") {
            formats.push_back({XInternAtom(x, name.c_str(), False), Kind::Silent, {}, 0});
        } else if (option == "--wrong") {
            formats.push_back({XInternAtom(x, name.c_str(), False), Kind::Wrong, {}, 0});
        } else if (option == "--stall" || option == "--huge") {
            formats.push_back({XInternAtom(x, name.c_str(), False),
                               option == "--stall" ? Kind::Stall : Kind::Huge,
                               {},
                               std::strtoull(rest.c_str(), nullptr, 10)});
        } else {
            std::fprintf(stderr, "clipboard-peer: unknown option %s\n", option.c_str());
            return 2;
        }
    }

    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, InputOnly,
                                        CopyFromParent, CWEventMask, &attributes);
    XSetSelectionOwner(x, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(x, clipboard) != window) return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    std::map<std::pair<Window, Atom>, Transfer> transfers;
    const std::string filler(kPiece, 'x');
    for (;;) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == SelectionClear) return 0;
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            const auto found = transfers.find({event.xproperty.window, event.xproperty.atom});
            if (found == transfers.end()) continue;
            Transfer& transfer = found->second;
            if (transfer.stalled) continue;
            const std::size_t left = transfer.format->size - transfer.offset;
            const std::size_t length = std::min(left, kPiece);
            XChangeProperty(x, event.xproperty.window, event.xproperty.atom,
                            transfer.format->target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(filler.data()),
                            static_cast<int>(length));
            transfer.offset += length;
            if (transfer.format->kind == Kind::Stall) transfer.stalled = true;
            if (length == 0) transfers.erase(found);
            XFlush(x);
            continue;
        }
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == targets) {
            std::vector<long> atoms = {static_cast<long>(targets)};
            for (const Format& format : formats) atoms.push_back(static_cast<long>(format.target));
            XChangeProperty(x, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms.data()),
                            static_cast<int>(atoms.size()));
            reply.xselection.property = request.property;
        }
        bool silent = false;
        for (const Format& format : formats) {
            if (format.target != request.target) continue;
            if (format.kind == Kind::Silent) {
                silent = true;
                break;
            }
            if (format.kind == Kind::Wrong) {
                reply.xselection.target = utf8 == request.target ? XA_STRING : utf8;
                reply.xselection.property = request.property;
                XChangeProperty(x, request.requestor, request.property, XA_INTEGER, 32,
                                PropModeReplace, nullptr, 0);
            } else if (format.kind == Kind::Data) {
                XChangeProperty(x, request.requestor, request.property, format.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(format.bytes.data()),
                                static_cast<int>(format.bytes.size()));
                reply.xselection.property = request.property;
            } else {
                XSelectInput(x, request.requestor, PropertyChangeMask);
                const long size = static_cast<long>(format.size);
                XChangeProperty(x, request.requestor, request.property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&size), 1);
                transfers[{request.requestor, request.property}] = {&format, 0, false};
                reply.xselection.property = request.property;
            }
        }
        if (silent) continue;
        XSendEvent(x, request.requestor, False, NoEventMask, &reply);
        XFlush(x);
    }
}
