#pragma once
// How web views paint on the display: through the web engine's OpenGL compositor where the
// display has a GPU, on the CPU where it offers only a software renderer or no OpenGL at all.
// Through a software renderer the compositor builds its programs anew in every web process, and a
// page's first frame came half a second to a second later than painted on the CPU.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

namespace velmir::shell_fw {

enum class WebPainting : std::uint8_t { Cpu, Gpu };

// The decision for the display's renderer as OpenGL names it (GL_RENDERER): the CPU for a
// software renderer (llvmpipe, softpipe, swrast and the like) and for none (no EGL, no context),
// the GPU for any other.
WebPainting painting_for_renderer(std::optional<std::string_view> renderer);

// What the probe of the display found.
struct DisplayPainting {
    std::optional<std::string> renderer;
    WebPainting painting = WebPainting::Cpu;
};

// Asks the toolkit's display for its renderer through EGL, over a connection of its own and on a
// thread of its own (tens of milliseconds, the driver's start): call it on the toolkit's thread
// once the toolkit has started, well before the first web view is made.
std::shared_future<DisplayPainting> probe_display_painting();

// How long a web view waits for the probe: past it (a driver that hangs), web views paint on the
// CPU, which works everywhere.
inline constexpr auto kPaintingProbeLimit = std::chrono::seconds(2);

// The probe's answer, waiting for it at most kPaintingProbeLimit; the CPU without one.
WebPainting painting_of(const std::shared_future<DisplayPainting>& probe);

// The web engine's hardware-acceleration policy for `painting` (a WebKitHardwareAccelerationPolicy
// value): never on the CPU, on demand on the GPU.
int hardware_acceleration_policy(WebPainting painting);

}  // namespace velmir::shell_fw
