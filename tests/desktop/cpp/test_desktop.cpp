#include "test_desktop.hpp"

// Before Xlib, whose macros (None among them) would clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmir::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kStartLimit = seconds(20);
constexpr milliseconds kStopGrace = seconds(2);
constexpr milliseconds kCommandLimit = seconds(10);

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string source_path(const std::string& relative) {
    return std::string(VELMIR_SOURCE_DIR) + "/" + relative;
}

// The environment of a child: this process's own, with the extra entries replacing theirs.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& change : extra) {
            replaced = replaced || change.substr(0, change.find('=')) == name;
        }
        if (!replaced) entries.push_back(text);
    }
    for (const std::string& change : extra) {
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

bool wait_for_exit(pid_t pid, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

struct XCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using XConnection = std::unique_ptr<Display, XCloser>;

XConnection connect_x(const std::string& display) {
    return XConnection(XOpenDisplay(display.c_str()));
}

// Pixels as 0xRRGGBB, row by row, saved as a PNG.
bool save_rgb_png(const std::string& path, const std::vector<std::uint32_t>& pixels, int width,
                  int height) {
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* out = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = pixels[static_cast<std::size_t>(y * width + x)];
            guchar* at = out + y * stride + x * 3;
            at[0] = static_cast<guchar>(pixel >> 16);
            at[1] = static_cast<guchar>(pixel >> 8);
            at[2] = static_cast<guchar>(pixel);
        }
    }
    const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(picture);
    return saved;
}

// A rectangle widened by `margin` on each side within the screen; none without a display.
std::optional<WindowRect> area_around(const WindowRect& rect, int margin) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return std::nullopt;
    const int screen_width = DisplayWidth(x11, DefaultScreen(x11));
    const int screen_height = DisplayHeight(x11, DefaultScreen(x11));
    XCloseDisplay(x11);
    WindowRect area{std::max(0, rect.x - margin), std::max(0, rect.y - margin), 0, 0};
    area.width = std::min(screen_width, rect.x + rect.width + margin) - area.x;
    area.height = std::min(screen_height, rect.y + rect.height + margin) - area.y;
    return area;
}

// Saves a screenshot of the desktop when a test fails.
class FailureScreenshots final : public ::testing::EmptyTestEventListener {
  public:
    explicit FailureScreenshots(const TestDesktop& desktop) : desktop_(desktop) {}

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Failed()) return;
        const std::string folder = std::string(VELMIR_BINARY_DIR) + "/desktop-screenshots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + test.test_suite_name() + "." + test.name() + ".png";
        // Windows draw what the last commands changed on their next frame.
        std::this_thread::sleep_for(milliseconds(200));
        if (desktop_.screenshot(path))
            std::fprintf(stderr, "desktop screenshot: %s\n", path.c_str());
    }

  private:
    const TestDesktop& desktop_;
};

}  // namespace

// --- DesktopChild -------------------------------------------------------------------------

DesktopChild::DesktopChild(const std::vector<std::string>& argv, const Options& options) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) fail("pipe");
    if (options.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) fail("pipe");
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(options.environment);
    std::vector<char*> arg_pointers = pointers_of(args);
    std::vector<char*> env_pointers = pointers_of(env);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // Ends with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(options.pipe_stdin ? in[0] : devnull, 0);
        dup2(options.pipe_stdout ? out[1] : devnull, 1);
        if (std::getenv("VELMIR_DESKTOP_LOGS") == nullptr) dup2(devnull, 2);
        execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
    if (options.pipe_stdin) {
        close(in[0]);
        stdin_ = in[1];
    }
    if (options.pipe_stdout) {
        close(out[1]);
        stdout_ = out[0];
    }
}

DesktopChild::~DesktopChild() {
    stop();
}

bool DesktopChild::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void DesktopChild::stop() {
    close_stdin();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!wait_for_exit(pid_, kStopGrace)) {
            kill(pid_, SIGKILL);
            wait_for_exit(pid_, kStopGrace);
        }
        pid_ = -1;
    }
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
}

bool DesktopChild::write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void DesktopChild::close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
}

std::optional<std::string> DesktopChild::read_line(milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto feed = pending_.find('\n');
        if (feed != std::string::npos) {
            std::string line = pending_.substr(0, feed);
            pending_.erase(0, feed + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (stdout_ < 0 || left.count() <= 0) return std::nullopt;
        pollfd fd{stdout_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string DesktopChild::read_all(milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    std::string all = std::move(pending_);
    pending_.clear();
    while (stdout_ >= 0) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd fd{stdout_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(stdout_, buffer, sizeof buffer);
        if (n <= 0) break;
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

std::optional<int> DesktopChild::wait_exit(milliseconds wait) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

std::unique_ptr<DesktopChild> start_window_manager() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) return nullptr;
    auto window_manager = std::make_unique<DesktopChild>(
        std::vector<std::string>{"openbox", "--sm-disable"}, DesktopChild::Options{});
    const XConnection x = connect_x(display);
    if (!x) return nullptr;
    const Atom check = XInternAtom(x.get(), "_NET_SUPPORTING_WM_CHECK", False);
    const bool managed = eventually(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(x.get(), DefaultRootWindow(x.get()), check, 0, 1, False, XA_WINDOW,
                               &type, &format, &items, &after, &data);
            if (data != nullptr) XFree(data);
            return items == 1;
        },
        kStartLimit);
    if (!managed) return nullptr;
    return window_manager;
}

ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input,
                 milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    DesktopChild tool(argv, {.pipe_stdin = true, .pipe_stdout = true, .environment = {}});
    std::thread feeder([&tool, &input] {
        tool.write(input);
        tool.close_stdin();
    });
    ToolRun run;
    run.out = tool.read_all(limit);
    feeder.join();
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    run.status = tool.wait_exit(std::max(left, milliseconds(0))).value_or(-1);
    return run;
}

WindowRect x_geometry(std::uint64_t xid) {
    const ToolRun run = run_tool({"xwininfo", "-id", std::to_string(xid)});
    WindowRect rect{-1, -1, -1, -1};
    if (run.status != 0) return rect;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        std::istringstream value(line.substr(colon + 1));
        if (name == "Absolute upper-left X") value >> rect.x;
        if (name == "Absolute upper-left Y") value >> rect.y;
        if (name == "Width") value >> rect.width;
        if (name == "Height") value >> rect.height;
    }
    return rect;
}

bool close_window(std::uint64_t xid) {
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return false;
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = static_cast<Window>(xid);
    close.xclient.message_type = XInternAtom(x11, "_NET_CLOSE_WINDOW", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = CurrentTime;
    close.xclient.data.l[1] = 2;  // from a pager: the user's own request
    XSendEvent(x11, DefaultRootWindow(x11), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &close);
    XCloseDisplay(x11);
    return true;
}

std::vector<std::uint32_t> screen_pixels(const WindowRect& rect) {
    if (rect.width <= 0 || rect.height <= 0) return {};
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return {};
    // Outside the screen the server answers with an error, which Xlib ends the program for.
    const int screen = DefaultScreen(x11);
    if (rect.x < 0 || rect.y < 0 || rect.x + rect.width > DisplayWidth(x11, screen) ||
        rect.y + rect.height > DisplayHeight(x11, screen)) {
        XCloseDisplay(x11);
        return {};
    }
    std::vector<std::uint32_t> pixels;
    XImage* image =
        XGetImage(x11, DefaultRootWindow(x11), rect.x, rect.y, static_cast<unsigned>(rect.width),
                  static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (image != nullptr) {
        pixels.reserve(static_cast<std::size_t>(rect.width) *
                       static_cast<std::size_t>(rect.height));
        for (int row = 0; row < rect.height; ++row) {
            for (int column = 0; column < rect.width; ++column)
                pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) &
                                 0xffffffU);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(x11);
    return pixels;
}

std::vector<WindowRect> shown_tooltips() {
    std::vector<WindowRect> found;
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return found;
    const Atom type = XInternAtom(x11, "_NET_WM_WINDOW_TYPE", False);
    const Atom tooltip = XInternAtom(x11, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    // A window that goes between the listing and its reading is an error Xlib's default handler
    // would end the test program for: it is only left out.
    const auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x11, DefaultRootWindow(x11), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(x11, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || !attributes.override_redirect)
                continue;
            Atom got_type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(x11, children[i], type, 0, 8, False, XA_ATOM, &got_type, &format,
                                   &items, &left, &data) != Success)
                continue;
            bool is_tooltip = false;
            if (data != nullptr && format == 32) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long item = 0; item < items; ++item)
                    is_tooltip = is_tooltip || atoms[item] == tooltip;
            }
            if (data != nullptr) XFree(data);
            if (is_tooltip)
                found.push_back({attributes.x, attributes.y, attributes.width, attributes.height});
        }
    }
    if (children != nullptr) XFree(children);
    XSync(x11, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x11);
    return found;
}

std::size_t black_on_edges(const WindowRect& rect, int depth) {
    const std::vector<std::uint32_t> pixels = screen_pixels(rect);
    if (pixels.empty() || pixels.size() != static_cast<std::size_t>(rect.width) *
                                               static_cast<std::size_t>(rect.height))
        return SIZE_MAX;
    std::size_t black = 0;
    for (int row = 0; row < rect.height; ++row) {
        for (int column = 0; column < rect.width; ++column) {
            const bool edge = row < depth || row >= rect.height - depth || column < depth ||
                              column >= rect.width - depth;
            if (edge && pixels[static_cast<std::size_t>(row * rect.width + column)] == 0) ++black;
        }
    }
    return black;
}

bool save_screen_area(const std::string& path, const WindowRect& rect, int margin) {
    const std::optional<WindowRect> area = area_around(rect, margin);
    if (!area) return false;
    const std::vector<std::uint32_t> pixels = screen_pixels(*area);
    if (pixels.empty()) return false;
    return save_rgb_png(path, pixels, area->width, area->height);
}

WindowPixels window_pixels(std::uint64_t xid) {
    WindowPixels read;
    Display* x11 = XOpenDisplay(nullptr);
    if (x11 == nullptr) return read;
    const auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(x11, static_cast<::Window>(xid), &attributes) != 0 &&
        attributes.map_state == IsViewable && attributes.width > 0 && attributes.height > 0) {
        XImage* image = XGetImage(x11, static_cast<::Window>(xid), 0, 0,
                                  static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            const bool alpha = attributes.depth == 32;
            read.width = attributes.width;
            read.height = attributes.height;
            read.argb.reserve(static_cast<std::size_t>(read.width) *
                              static_cast<std::size_t>(read.height));
            for (int row = 0; row < read.height; ++row) {
                for (int column = 0; column < read.width; ++column) {
                    const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, column, row));
                    read.argb.push_back(alpha ? pixel : (pixel | 0xff000000U));
                }
            }
            XDestroyImage(image);
        }
    }
    XSync(x11, False);
    XSetErrorHandler(previous);
    XCloseDisplay(x11);
    return read;
}

bool save_composited_window(const std::string& path, std::uint64_t xid, int margin) {
    const WindowRect place = x_geometry(xid);
    const WindowPixels own = window_pixels(xid);
    if (own.argb.empty() || place.width != own.width || place.height != own.height) return false;
    const std::optional<WindowRect> around = area_around(place, margin);
    if (!around) return false;
    const WindowRect& area = *around;
    // The screen as read lacks the redirected window: it is laid over it as the compositor lays
    // it, its colours premultiplied by its alpha.
    std::vector<std::uint32_t> pixels = screen_pixels(area);
    if (pixels.empty()) return false;
    for (int row = 0; row < own.height; ++row) {
        for (int column = 0; column < own.width; ++column) {
            const int x = place.x + column - area.x;
            const int y = place.y + row - area.y;
            if (x < 0 || y < 0 || x >= area.width || y >= area.height) continue;
            const std::uint32_t over = own.argb[static_cast<std::size_t>(row * own.width + column)];
            std::uint32_t& under = pixels[static_cast<std::size_t>(y * area.width + x)];
            const std::uint32_t keep = 255 - (over >> 24);
            std::uint32_t mixed = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const std::uint32_t channel = std::min<std::uint32_t>(
                    255, ((over >> shift) & 0xff) + ((under >> shift) & 0xff) * keep / 255);
                mixed |= channel << shift;
            }
            under = mixed;
        }
    }
    return save_rgb_png(path, pixels, area.width, area.height);
}

namespace {

// A small file of the process table, whole; empty when it cannot be read.
std::string proc_file(const std::string& path) {
    std::string content(4096, '\0');
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return {};
    const ssize_t got = read(file, content.data(), content.size());
    close(file);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
}

}  // namespace

std::vector<pid_t> children_with_argument(pid_t parent, std::string_view argument) {
    std::vector<pid_t> found;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::istringstream children(proc_file(task.path() / "children"));
        for (pid_t child = 0; children >> child;) {
            if (proc_file("/proc/" + std::to_string(child) + "/cmdline").find(argument) !=
                std::string::npos) {
                found.push_back(child);
            }
        }
    }
    return found;
}

bool process_ended(pid_t pid) {
    // The state follows the command name, which ends with the last ')'.
    const std::string stat = proc_file("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

std::string text_of(const WindowRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
           std::to_string(rect.x) + "+" + std::to_string(rect.y);
}

struct MapRecorder::State {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::vector<WindowRect> maps;
};

namespace {

// Errors of requests about a window that may be gone already are expected, not fatal.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

MapRecorder::MapRecorder(std::uint64_t xid) : state_(std::make_unique<State>()) {
    XConnection x(XOpenDisplay(nullptr));
    if (!x) throw std::runtime_error("no X display to watch a window on");
    const auto window = static_cast<Window>(xid);
    const auto previous = XSetErrorHandler(ignore_x_error);
    XSelectInput(x.get(), window, StructureNotifyMask);
    // Its size now; each later change comes as an event, in order with the maps.
    Window root = 0;
    int x_at = 0;
    int y_at = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    const Status known =
        XGetGeometry(x.get(), window, &root, &x_at, &y_at, &width, &height, &border, &depth);
    XSync(x.get(), False);
    XSetErrorHandler(previous);
    if (known == 0) throw std::runtime_error("no such window to watch: " + std::to_string(xid));
    thread_ = std::thread([this, window, display = std::move(x), width, height]() {
        WindowRect size{0, 0, static_cast<int>(width), static_cast<int>(height)};
        while (!state_->stop.load()) {
            if (XPending(display.get()) == 0) {
                pollfd fd{ConnectionNumber(display.get()), POLLIN, 0};
                ::poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(display.get(), &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == window) {
                size.width = event.xconfigure.width;
                size.height = event.xconfigure.height;
            } else if (event.type == MapNotify && event.xmap.window == window) {
                const std::lock_guard lock(state_->mutex);
                state_->maps.push_back(size);
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
                return;
            }
        }
    });
}

MapRecorder::~MapRecorder() {
    state_->stop.store(true);
    thread_.join();
}

std::vector<WindowRect> MapRecorder::maps() const {
    const std::lock_guard lock(state_->mutex);
    return state_->maps;
}

namespace {

std::vector<std::uint64_t> root_windows(const char* property) {
    const XConnection x(XOpenDisplay(nullptr));
    std::vector<std::uint64_t> windows;
    if (!x) return windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.get(), DefaultRootWindow(x.get()),
                           XInternAtom(x.get(), property, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return windows;
}

}  // namespace

std::vector<std::uint64_t> stacking_order() {
    return root_windows("_NET_CLIENT_LIST_STACKING");
}

std::uint64_t active_window() {
    const auto active = root_windows("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active.front();
}

// --- TestWindow ---------------------------------------------------------------------------

TestWindow::TestWindow(const Options& options)
    : process_({"/usr/bin/python3", source_path("tests/desktop/" + options.script), "--title",
                options.title, "--x", std::to_string(options.x), "--y", std::to_string(options.y)},
               {.pipe_stdin = true,
                .pipe_stdout = true,
                .environment = {options.accessible ? "NO_AT_BRIDGE=" : "NO_AT_BRIDGE=1"}}) {
    const auto line = process_.read_line(kStartLimit);
    if (!line) fail("the test window did not come up");
    const auto ready = nlohmann::json::parse(*line);
    pid_ = ready.at("pid").get<pid_t>();
    xid_ = ready.at("xid").get<std::uint64_t>();
    // On screen is not yet managed: wait until the window manager made it the active window.
    activate();
}

nlohmann::json TestWindow::command(const nlohmann::json& request) {
    return command_within(request, kCommandLimit);
}

nlohmann::json TestWindow::command_within(const nlohmann::json& request, milliseconds limit) {
    if (!process_.write(request.dump() + "\n")) fail("the test window is gone");
    const auto line = process_.read_line(limit);
    if (!line) fail("the test window did not answer " + request.dump());
    auto reply = nlohmann::json::parse(*line);
    if (reply.contains("error")) fail("the test window refused " + request.dump());
    return reply;
}

void TestWindow::set_text(const std::string& widget, const std::string& text) {
    command({{"cmd", "set"}, {"widget", widget}, {"text", text}});
}

void TestWindow::select(const std::string& widget, int start, int end) {
    command({{"cmd", "select"}, {"widget", widget}, {"start", start}, {"end", end}});
}

void TestWindow::focus(const std::string& widget) {
    activate();
    command({{"cmd", "focus"}, {"widget", widget}});
}

std::string TestWindow::text(const std::string& widget) {
    return command({{"cmd", "text"}, {"widget", widget}}).at("text").get<std::string>();
}

std::string TestWindow::await_change(const std::string& widget, const std::string& from,
                                     milliseconds limit) {
    return command_within({{"cmd", "await_change"},
                           {"widget", widget},
                           {"text", from},
                           {"seconds", static_cast<double>(limit.count()) / 1000.0}},
                          limit + kCommandLimit)
        .at("text")
        .get<std::string>();
}

WindowRect TestWindow::rect(const std::string& widget) {
    const auto reply = command({{"cmd", "rect"}, {"widget", widget}});
    return {reply.at("x").get<int>(), reply.at("y").get<int>(), reply.at("width").get<int>(),
            reply.at("height").get<int>()};
}

std::vector<std::string> TestWindow::keys() {
    return command({{"cmd", "keys"}}).at("keys").get<std::vector<std::string>>();
}

void TestWindow::hang(milliseconds how_long) {
    command({{"cmd", "hang"}, {"seconds", static_cast<double>(how_long.count()) / 1000.0}});
}

void TestWindow::activate() {
    const ToolRun run =
        run_tool({"xdotool", "windowactivate", "--sync", std::to_string(xid_)}, {}, kCommandLimit);
    if (run.status != 0) fail("xdotool could not activate the test window");
}

// --- TestDesktop --------------------------------------------------------------------------

TestDesktop& TestDesktop::shared() {
    static TestDesktop desktop;
    return desktop;
}

TestDesktop::TestDesktop() {
    char folder[] = "/tmp/velmir-desktop-XXXXXX";
    if (mkdtemp(folder) == nullptr) fail("mkdtemp");
    home_ = folder;

    // The X server tells its display number once it accepts clients.
    int numbers[2];
    if (pipe(numbers) != 0) fail("pipe");
    xvfb_ = std::make_unique<DesktopChild>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp "
                                 "-noreset 3>&" +
                                     std::to_string(numbers[1])},
        DesktopChild::Options{});
    close(numbers[1]);
    std::string number;
    pollfd wait{numbers[0], POLLIN, 0};
    while (poll(&wait, 1, static_cast<int>(kStartLimit.count())) == 1) {
        char c = 0;
        if (read(numbers[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(numbers[0]);
    if (number.empty()) fail("Xvfb did not start");
    display_ = ":" + number;

    // Everything started from here on, and this process itself, uses this desktop.
    const std::string runtime = home_ + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("NO_AT_BRIDGE");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_SESSION_TYPE", "x11", 1);

    // The session bus lives while its holder (cat) reads this process's pipe: it goes away with
    // this process even when that is killed.
    bus_ = std::make_unique<DesktopChild>(
        std::vector<std::string>{"dbus-run-session", "--", "/bin/sh", "-c",
                                 "echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"},
        DesktopChild::Options{.pipe_stdin = true, .pipe_stdout = true, .environment = {}});
    const auto address = bus_->read_line(kStartLimit);
    if (!address || address->empty()) fail("the session bus did not start");
    bus_address_ = *address;
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);

    accessibility_ = std::make_unique<DesktopChild>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
        DesktopChild::Options{});
    // Asked before it owns its name, the session bus would start another launcher of its own,
    // which nothing here would stop.
    const bool launched = eventually(
        [] {
            return run_tool({"dbus-send", "--session", "--print-reply",
                             "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"})
                       .out.find("boolean true") != std::string::npos;
        },
        kStartLimit);
    if (!launched) fail("the accessibility bus did not start");
    // Accessibility on, as an assistive technology's settings switch it on.
    const ToolRun enabled =
        run_tool({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                  "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                  "string:IsEnabled", "variant:boolean:true"});
    if (enabled.status != 0) fail("accessibility could not be switched on");

    window_manager_ = start_window_manager();
    if (!window_manager_) fail("openbox did not start");

    auto* listener = new FailureScreenshots(*this);
    ::testing::UnitTest::GetInstance()->listeners().Append(listener);
    failure_listener_ = listener;
}

TestDesktop::~TestDesktop() {
    if (failure_listener_ != nullptr) {
        delete ::testing::UnitTest::GetInstance()->listeners().Release(
            static_cast<FailureScreenshots*>(failure_listener_));
    }
    window_manager_.reset();
    accessibility_.reset();
    // The session bus ends with its holder, and takes what it started along.
    bus_->close_stdin();
    (void)bus_->wait_exit(kStopGrace);
    bus_.reset();
    xvfb_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

pid_t TestDesktop::window_manager() const {
    return window_manager_ ? window_manager_->pid() : -1;
}

bool TestDesktop::screenshot(const std::string& path) const {
    const XConnection x = connect_x(display_);
    if (!x) return false;
    const Window root = DefaultRootWindow(x.get());
    XWindowAttributes attributes{};
    XGetWindowAttributes(x.get(), root, &attributes);
    XImage* image = XGetImage(x.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const int width = attributes.width;
    const int height = attributes.height;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x_at = 0; x_at < width; ++x_at) {
            const unsigned long pixel = XGetPixel(image, x_at, y);
            guchar* out = pixels + y * stride + x_at * 3;
            out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
            out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
            out[2] = static_cast<guchar>(pixel & image->blue_mask);
        }
    }
    XDestroyImage(image);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved;
}

HeldShortcut::HeldShortcut(const std::string& letter) {
    Display* x = XOpenDisplay(TestDesktop::shared().display().c_str());
    if (x == nullptr) throw std::runtime_error("no X display for a held shortcut");
    display_ = x;
    // Another client's grab makes this one BadAccess, which Xlib's default handler would end
    // the test program for.
    static bool refused = false;
    refused = false;
    const auto previous = XSetErrorHandler(+[](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(x, XKeysymToKeycode(x, XStringToKeysym(letter.c_str())), ControlMask | Mod1Mask,
             DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    XSetErrorHandler(previous);
    if (refused) {
        XCloseDisplay(x);
        throw std::runtime_error("another client holds Ctrl+Alt+" + letter);
    }
}

HeldShortcut::~HeldShortcut() {
    XCloseDisplay(static_cast<Display*>(display_));
}

std::uint64_t TestDesktop::clipboard_owner() const {
    const XConnection x = connect_x(display_);
    if (!x) return 0;
    return XGetSelectionOwner(x.get(), XInternAtom(x.get(), "CLIPBOARD", False));
}

void TestDesktop::clear_clipboard() const {
    const XConnection x = connect_x(display_);
    if (!x) return;
    const Atom clipboard = XInternAtom(x.get(), "CLIPBOARD", False);
    // An owner's hold ends when another client takes the clipboard; giving it up right after
    // leaves nobody.
    const Window mine =
        XCreateSimpleWindow(x.get(), DefaultRootWindow(x.get()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x.get(), clipboard, mine, CurrentTime);
    XSetSelectionOwner(x.get(), clipboard, None, CurrentTime);
    XDestroyWindow(x.get(), mine);
    XSync(x.get(), False);
}

std::optional<std::string> TestDesktop::read_clipboard(const std::string& target) const {
    std::vector<std::string> argv = {"xclip", "-selection", "clipboard", "-o"};
    if (!target.empty()) {
        argv.push_back("-t");
        argv.push_back(target);
    }
    ToolRun run = run_tool(argv);
    if (run.status != 0) return std::nullopt;
    return std::move(run.out);
}

std::unique_ptr<DesktopChild> TestDesktop::seed_clipboard(const std::string& text) const {
    auto xclip = std::make_unique<DesktopChild>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-i", "-quiet"},
        DesktopChild::Options{.pipe_stdin = true, .pipe_stdout = false, .environment = {}});
    const std::uint64_t before = clipboard_owner();
    xclip->write(text);
    xclip->close_stdin();
    if (!eventually([&] { return clipboard_owner() != before && clipboard_owner() != 0; })) {
        fail("xclip did not take the clipboard");
    }
    return xclip;
}

std::unique_ptr<DesktopChild> TestDesktop::serve_clipboard(
    const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {std::string(VELMIR_CLIPBOARD_PEER)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto peer = std::make_unique<DesktopChild>(
        argv, DesktopChild::Options{.pipe_stdin = false, .pipe_stdout = true, .environment = {}});
    const auto ready = peer->read_line(kStartLimit);
    if (!ready || *ready != "ready") fail("clipboard-peer did not take the clipboard");
    return peer;
}

}  // namespace velmir::test
