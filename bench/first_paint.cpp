// Times a program from its start to the first frame its window shows with something drawn in it.
// It starts the program, finds its top-level window on the X display by the start of its title and
// by its size (the agent's title names its build kind after the product's name), reads that
// window's pixels back from the X server about every millisecond, and prints the milliseconds
// until they hold three colours or more: a window that is still blank (one colour) or half
// cleared (two) does not count, a page that drew text or a spinner does. After them it prints the
// milliseconds the window showed before that, blank or half cleared, from the first time it was
// found on the screen. Then it ends the program.
// With VELMIR_FIRST_PAINT_FRAME set to a file name, the frame that counted is written there as a
// PPM picture, to look at what was painted.
// usage: velmir-first-paint <title start> <width> <height> <program> [arguments...]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kGiveUp = 30s;
constexpr auto kPoll = 1ms;

// A window that goes away between two requests raises an X error; the next round tries again.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

std::string window_title(Display* display, Window window) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return title;
}

// The viewable window of that size whose title starts with `title`, anywhere below `parent`, or
// None.
Window find_window(Display* display, Window parent, std::string_view title, int width, int height) {
    Window root_return = None;
    Window parent_return = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) {
        return None;
    }
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width == width &&
            attributes.height == height && window_title(display, children[i]).starts_with(title)) {
            found = children[i];
        } else {
            found = find_window(display, children[i], title, width, height);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

void write_frame(XImage* image, int width, int height, const char* file) {
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr) return;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>((pixel >> 16) & 0xff),
                                          static_cast<unsigned char>((pixel >> 8) & 0xff),
                                          static_cast<unsigned char>(pixel & 0xff)};
            std::fwrite(rgb, 1, sizeof rgb, out);
        }
    }
    std::fclose(out);
}

// Whether the window's pixels on the screen hold three colours or more.
bool painted(Display* display, Window window, int width, int height) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned int>(width),
                              static_cast<unsigned int>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<unsigned long> colours;
    for (int y = 0; y < height && colours.size() < 3; ++y) {
        for (int x = 0; x < width && colours.size() < 3; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            bool known = false;
            for (unsigned long colour : colours) known = known || colour == pixel;
            if (!known) colours.push_back(pixel);
        }
    }
    const bool enough = colours.size() >= 3;
    const char* frame = std::getenv("VELMIR_FIRST_PAINT_FRAME");
    if (enough && frame != nullptr) write_frame(image, width, height, frame);
    XDestroyImage(image);
    return enough;
}

void end_program(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: velmir-first-paint <title start> <width> <height> <program> [args]\n");
        return 2;
    }
    const std::string title = argv[1];
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "velmir-first-paint: no X display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        // What the program prints is not part of the figure.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[4], argv + 4);
        _exit(127);
    }

    Window window = None;
    Clock::time_point found_at;
    bool done = false;
    while (!done && Clock::now() - start < kGiveUp) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (window == None) {
            window = find_window(display, DefaultRootWindow(display), title, width, height);
            found_at = Clock::now();
        }
        if (window != None) done = painted(display, window, width, height);
        if (!done) std::this_thread::sleep_for(kPoll);
    }
    const auto painted_at = Clock::now();
    const auto elapsed = std::chrono::duration<double, std::milli>(painted_at - start);
    const auto blank = std::chrono::duration<double, std::milli>(painted_at - found_at);
    end_program(pid);
    XCloseDisplay(display);
    if (!done) {
        std::fprintf(stderr, "velmir-first-paint: %s showed no painted %dx%d window \"%s\"\n",
                     argv[4], width, height, title.c_str());
        return 1;
    }
    std::printf("%.1f %.1f\n", elapsed.count(), blank.count());
    return 0;
}
