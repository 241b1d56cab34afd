#pragma once
// How web views paint on the display: through the web engine's OpenGL compositor where the
// display has a GPU, on the CPU where it offers only a software renderer or no OpenGL at all.
// Through a software renderer the compositor builds its programs anew in every web process, and a
// page's first frame came half a second to a second later than painted on the CPU.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The probe's answer, given once from the probe's thread and read from any thread without
// waiting: nothing that starts waits for it (a driver under load took over two seconds, one that
// hangs never answers).
class PaintingAnswer {
  public:
    // What the probe found; none before it answered.
    std::optional<DisplayPainting> found() const;
    // How web views paint now: as answered, and on the CPU, which works everywhere, until then.
    WebPainting painting() const;
    // Runs `then` with the answer: at once on this thread when it came already, else on the
    // thread that gives it.
    void when_found(std::function<void(const DisplayPainting&)> then);
    // The answer; only the first one counts.
    void give(DisplayPainting answer);

  private:
    mutable std::mutex mutex_;
    std::optional<DisplayPainting> found_;
    std::vector<std::function<void(const DisplayPainting&)>> waiting_;
};

// Asks the toolkit's display for its renderer through EGL, over a connection of its own and on a
// thread of its own (tens of milliseconds, the driver's start), and lets go of the display, its
// driver's threads and the connection once answered: call it on the toolkit's thread once the
// toolkit has started. Asked once a process; later calls share the answer.
std::shared_ptr<PaintingAnswer> probe_display_painting();

// The web engine's hardware-acceleration policy for `painting` (a WebKitHardwareAccelerationPolicy
// value): never on the CPU, on demand on the GPU.
int hardware_acceleration_policy(WebPainting painting);

}  // namespace velmir::shell_fw
