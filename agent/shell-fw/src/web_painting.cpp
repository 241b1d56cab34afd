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

// The display of that kind, initialized, over a connection of the probe's own: the probe runs
// beside the toolkit, and a connection serves one thread (EGL's driver, given none, opened
// connections it never closed). On X11 through XCB, which needs no thread support of Xlib's.
//
// Display and connection stay for the process's life: terminating the display unloads the driver
// when the web engine has not loaded it yet, and what the driver's start allocated was lost; the
// engine loads that driver into the process in any case.
EGLDisplay started_display(DisplayKind kind) {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr || !has_extension(client, "EGL_EXT_platform_base")) {
        return EGL_NO_DISPLAY;
    }
    const auto started = [](EGLDisplay display) {
        return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) != EGL_FALSE;
    };
    if (kind == DisplayKind::X11 && has_extension(client, "EGL_EXT_platform_xcb")) {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screen);
        const std::array<EGLint, 3> on_screen = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
        const EGLDisplay display =
            xcb_connection_has_error(connection) != 0
                ? EGL_NO_DISPLAY
                : get_display(EGL_PLATFORM_XCB_EXT, connection, on_screen.data());
        if (started(display)) return display;
        xcb_disconnect(connection);
    } else if (kind == DisplayKind::Wayland && has_extension(client, "EGL_EXT_platform_wayland")) {
        wl_display* connection = wl_display_connect(nullptr);
        if (connection == nullptr) return EGL_NO_DISPLAY;
        const EGLDisplay display = get_display(EGL_PLATFORM_WAYLAND_EXT, connection, nullptr);
        if (started(display)) return display;
        wl_display_disconnect(connection);
    }
    return EGL_NO_DISPLAY;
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
    const EGLDisplay display = started_display(kind);
    std::optional<std::string> renderer;
    if (display != EGL_NO_DISPLAY) renderer = context_renderer(display);
    eglReleaseThread();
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

std::shared_future<DisplayPainting> probe_display_painting() {
    // Asked once a process; later calls share the answer.
    static const std::shared_future<DisplayPainting> probe = [] {
        auto answer = std::make_shared<std::promise<DisplayPainting>>();
        std::shared_future<DisplayPainting> future = answer->get_future().share();
        const DisplayKind kind = toolkit_display_kind();
        // Not joined: a driver that hangs must not hold up the program's end; nobody waits for
        // it past kPaintingProbeLimit.
        std::thread([answer, kind] {
            DisplayPainting found;
            found.renderer = display_renderer(kind);
            found.painting = painting_for_renderer(found.renderer);
            answer->set_value(std::move(found));
        }).detach();
        return future;
    }();
    return probe;
}

WebPainting painting_of(const std::shared_future<DisplayPainting>& probe) {
    if (!probe.valid() || probe.wait_for(kPaintingProbeLimit) != std::future_status::ready) {
        return WebPainting::Cpu;
    }
    return probe.get().painting;
}

int hardware_acceleration_policy(WebPainting painting) {
    return painting == WebPainting::Cpu ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
}

}  // namespace velmir::shell_fw
