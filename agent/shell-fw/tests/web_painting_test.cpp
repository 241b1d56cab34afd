// How web views paint, decided from the renderer the display's OpenGL names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell-fw/web_painting.hpp"

namespace velmir::shell_fw {
namespace {

TEST(WebPainting, SoftwareRenderersAndNoneMeanTheCpuAndAnyOtherTheGpu) {
    const struct {
        std::optional<std::string> renderer;
        WebPainting painting;
    } cases[] = {
        // No EGL, or no context could be made.
        {std::nullopt, WebPainting::Cpu},
        {"", WebPainting::Cpu},
        // Software renderers, as Mesa and others name them.
        {"llvmpipe (LLVM 15.0.6, 256 bits)", WebPainting::Cpu},
        {"LLVMPIPE (LLVM 11.0.1, 128 bits)", WebPainting::Cpu},
        {"softpipe", WebPainting::Cpu},
        {"Software Rasterizer", WebPainting::Cpu},
        {"Mesa X11 swrast", WebPainting::Cpu},
        {"SWR (LLVM 6.0.0, 256 bits)", WebPainting::Cpu},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", WebPainting::Cpu},
        {"D3D12 (Microsoft Basic Render Driver)", WebPainting::Cpu},
        {"Google SwiftShader", WebPainting::Cpu},
        {"Apple Software Renderer", WebPainting::Cpu},
        // Graphics processors, some naming the compiler their driver uses.
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", WebPainting::Gpu},
        {"AMD Radeon RX 6800 XT (radeonsi, navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
         WebPainting::Gpu},
        {"NVIDIA GeForce RTX 3070/PCIe/SSE2", WebPainting::Gpu},
        {"virgl (AMD Radeon RX 6800 XT)", WebPainting::Gpu},
        {"SVGA3D; build: RELEASE;  LLVM;", WebPainting::Gpu},
        {"Mali-G610 (Panfrost)", WebPainting::Gpu},
        {"Swiftly", WebPainting::Gpu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(painting_for_renderer(c.renderer), c.painting) << c.renderer.value_or("(none)");
    }
}

}  // namespace
}  // namespace velmir::shell_fw
