#include "shell-fw/web_painting.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>
#include <webkit2/webkit2.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <thread>
#include <utility>

namespace velmir::shell_fw {
namespace {

// The kinds of display the probe can ask, read from the toolkit on its own thread.
enum class DisplayKind : std::uint8_t { X11, Wayland, Other };

DisplayKind toolkit_display_kind() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return DisplayKind::Other;
    if (GDK_IS_X11_DISPLAY(display)) return DisplayKind::X11;
    if (GDK_IS_WAYLAND_DISPLAY(display)) return DisplayKind::Wayland;
    return DisplayKind::Other;
}

bool has_extension(const char* list, std::string_view name) {
    if (list == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// A display of the probe's own and the connection under it: the probe runs beside the toolkit,
// and a connection serves one thread (EGL's driver, given none, opened connections it never
// closed). On X11 through XCB, which needs no thread support of Xlib's.
struct ProbeDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;  // initialized, or none
    xcb_connection_t* x11 = nullptr;
    wl_display* wayland = nullptr;
};

// Lets go of what the probe made, once it has its answer: the display (its driver started a
// software renderer with threads of its own, kept while the display is), this thread's EGL
// state, then the connection.
void release(ProbeDisplay& probe) {
    if (probe.display != EGL_NO_DISPLAY) eglTerminate(probe.display);
    eglReleaseThread();
    if (probe.x11 != nullptr) xcb_disconnect(probe.x11);
    if (probe.wayland != nullptr) wl_display_disconnect(probe.wayland);
    probe = {};
}

// The display of that kind, initialized over a connection of the probe's own; none when EGL
// offers no such display or it does not start.
ProbeDisplay started_display(DisplayKind kind) {
    ProbeDisplay probe;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr || !has_extension(client, "EGL_EXT_platform_base")) return probe;
    if (kind == DisplayKind::X11 && has_extension(client, "EGL_EXT_platform_xcb")) {
        int screen = 0;
        probe.x11 = xcb_connect(nullptr, &screen);
        const std::array<EGLint, 3> on_screen = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
        if (xcb_connection_has_error(probe.x11) == 0)
            probe.display = get_display(EGL_PLATFORM_XCB_EXT, probe.x11, on_screen.data());
    } else if (kind == DisplayKind::Wayland && has_extension(client, "EGL_EXT_platform_wayland")) {
        probe.wayland = wl_display_connect(nullptr);
        if (probe.wayland != nullptr)
            probe.display = get_display(EGL_PLATFORM_WAYLAND_EXT, probe.wayland, nullptr);
    }
    if (probe.display != EGL_NO_DISPLAY &&
        eglInitialize(probe.display, nullptr, nullptr) != EGL_FALSE) {
        return probe;
    }
    // One that did not start goes with its connection.
    release(probe);
    return probe;
}

// GL_RENDERER of an OpenGL ES context current on the display; none when none can be made.
std::optional<std::string> context_renderer(EGLDisplay display) {
    if (eglBindAPI(EGL_OPENGL_ES_API) == EGL_FALSE) return std::nullopt;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!has_extension(extensions, "EGL_KHR_no_config_context")) {
        const std::array<EGLint, 5> wanted = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                              EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        EGLint found = 0;
        if (eglChooseConfig(display, wanted.data(), &config, 1, &found) == EGL_FALSE || found < 1) {
            return std::nullopt;
        }
    }
    const std::array<EGLint, 3> version = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, version.data());
    if (context == EGL_NO_CONTEXT) return std::nullopt;
    EGLSurface surface = EGL_NO_SURFACE;
    if (!has_extension(extensions, "EGL_KHR_surfaceless_context") && config != EGL_NO_CONFIG_KHR) {
        const std::array<EGLint, 5> size = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size.data());
    }
    std::optional<std::string> renderer;
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int kGlRenderer = 0x1F01;
    if (eglMakeCurrent(display, surface, surface, context) != EGL_FALSE) {
        if (auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"))) {
            if (const unsigned char* name = get_string(kGlRenderer)) {
                renderer = std::string(reinterpret_cast<const char*>(name));
            }
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    return renderer;
}

std::optional<std::string> display_renderer(DisplayKind kind) {
    ProbeDisplay probe = started_display(kind);
    std::optional<std::string> renderer;
    if (probe.display != EGL_NO_DISPLAY) renderer = context_renderer(probe.display);
    release(probe);
    return renderer;
}

}  // namespace

WebPainting painting_for_renderer(std::optional<std::string_view> renderer) {
    if (!renderer || renderer->empty()) return WebPainting::Cpu;
    std::string name(*renderer);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Mesa's software rasterizers (also under another driver's name, as zink over lavapipe
    // names llvmpipe), OpenSWR, SwiftShader, Windows' basic render driver under WSL, and the
    // renderers that call themselves software.
    for (const std::string_view software :
         {"llvmpipe", "softpipe", "swrast", "software", "swiftshader", "basic render"}) {
        if (name.find(software) != std::string::npos) return WebPainting::Cpu;
    }
    if (name == "swr" || name.starts_with("swr ")) return WebPainting::Cpu;
    return WebPainting::Gpu;
}

std::optional<DisplayPainting> PaintingAnswer::found() const {
    std::lock_guard lock(mutex_);
    return found_;
}

WebPainting PaintingAnswer::painting() const {
    std::lock_guard lock(mutex_);
    return found_ ? found_->painting : WebPainting::Cpu;
}

void PaintingAnswer::when_found(std::function<void(const DisplayPainting&)> then) {
    std::unique_lock lock(mutex_);
    if (!found_) {
        waiting_.push_back(std::move(then));
        return;
    }
    const DisplayPainting answer = *found_;
    lock.unlock();
    then(answer);
}

void PaintingAnswer::give(DisplayPainting answer) {
    std::vector<std::function<void(const DisplayPainting&)>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (found_) return;
        found_ = answer;
        waiting.swap(waiting_);
    }
    for (const auto& then : waiting) then(answer);
}

std::shared_ptr<PaintingAnswer> probe_display_painting() {
    static const std::shared_ptr<PaintingAnswer> probe = [] {
        auto answer = std::make_shared<PaintingAnswer>();
        const DisplayKind kind = toolkit_display_kind();
        // Not joined: a driver that hangs must not hold up the program's end, and nothing waits
        // for its answer.
        std::thread([answer, kind] {
            DisplayPainting found;
            found.renderer = display_renderer(kind);
            found.painting = painting_for_renderer(found.renderer);
            answer->give(std::move(found));
        }).detach();
        return answer;
    }();
    return probe;
}

int hardware_acceleration_policy(WebPainting painting) {
    return painting == WebPainting::Cpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
}

}  // namespace velmir::shell_fw
