// A byte stream from the other end of the probe process's socket, in chunks of varying size:
// never a crash, every frame the reader gives stays within its bound, and every frame that reads
// as a request or a reply is written back byte for byte as it came.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "desktop/probe_frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmir;
    using namespace velmir::desktop;
    ProbeFrameReader reader;
    std::size_t at = 0;
    while (at < size) {
        const auto space = reader.space();
        // The chunk's size comes from the stream itself, so that splits vary.
        const std::size_t chunk =
            std::min({space.size(), size - at, std::size_t{1} + data[at] % 7});
        std::memcpy(space.data(), data + at, chunk);
        at += chunk;
        const auto step = reader.filled(chunk);
        if (step == ProbeFrameReader::Step::Malformed) break;
        if (step != ProbeFrameReader::Step::Frame) continue;
        const SecureBytes frame = reader.take();
        if (frame.empty() || frame.size() > kMostProbeFrameBytes) std::abort();
        const std::span<const std::uint8_t> bytes(frame);
        if (const auto reply = decode_probe_reply(bytes)) {
            const SecureBytes again = encode_probe_reply(*reply);
            if (again.size() != frame.size() + 4 ||
                std::memcmp(again.data() + 4, frame.data(), frame.size()) != 0)
                std::abort();
        }
        if (const auto request = decode_probe_request(bytes)) {
            const SecureBytes again = encode_probe_request(*request);
            if (again.size() != frame.size() + 4 ||
                std::memcmp(again.data() + 4, frame.data(), frame.size()) != 0)
                std::abort();
        }
    }
    return 0;
}
