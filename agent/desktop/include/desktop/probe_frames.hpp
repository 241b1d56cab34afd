#pragma once
// What the agent and its probe process say to each other over their socket: each frame is a
// 32-bit little-endian length and that many bytes, the first of which tells the frame's kind.
// Selected text crosses in these frames: every buffer that holds one is wiped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/secure_bytes.hpp"
#include "desktop/screen_place.hpp"
#include "desktop/selection_probe.hpp"

namespace velmir::desktop {

// Room for a whole selection of a million characters of four bytes each, and what goes with it.
inline constexpr std::size_t kMostProbeFrameBytes = 5u << 20;

// Agent to probe process.
struct ProbeRequest {
    std::uint32_t call = 0;
    // 0: only as much as tells the mode.
    std::uint64_t read_characters = 0;
    std::vector<std::string> blocked_programs;
    bool operator==(const ProbeRequest&) const = default;
};
struct ReadRequest {
    std::uint32_t call = 0;
    std::uint32_t element = 0;
    std::uint64_t max_characters = 0;
    bool operator==(const ReadRequest&) const = default;
};
struct ListenRequest {
    bool on = false;
    bool operator==(const ListenRequest&) const = default;
};
// The agent no longer holds the element.
struct ReleaseRequest {
    std::uint32_t element = 0;
    bool operator==(const ReleaseRequest&) const = default;
};
// Asks what the focused element is before a copy.
struct SecrecyRequest {
    std::uint32_t call = 0;
    bool operator==(const SecrecyRequest&) const = default;
};
using ProbeProcessRequest =
    std::variant<ProbeRequest, ReadRequest, ListenRequest, ReleaseRequest, SecrecyRequest>;

// Probe process to agent.
struct ReadyReply {
    // False: no display or no accessibility bus, and the process ends.
    bool probing = false;
};
struct FoundSelection {
    std::uint32_t element = 0;
    WindowId window = kNoWindow;
    ScreenRect anchor;
    pid_t pid = 0;
    SelectionMode mode = SelectionMode::Encrypt;
    std::optional<std::string> app;
    std::optional<SecureString> text;
};
struct ProbedReply {
    std::uint32_t call = 0;
    std::optional<FoundSelection> found;
};
struct ReadReply {
    std::uint32_t call = 0;
    std::optional<SecureString> text;
    // When there is no text.
    SelectionReadFailure failure = SelectionReadFailure::NothingSelected;
};
struct EventReply {
    AccessEvent event = AccessEvent::FocusChanged;
};
struct SecrecyReply {
    std::uint32_t call = 0;
    FocusSecrecy secrecy = FocusSecrecy::Unknown;
};
using ProbeProcessReply =
    std::variant<ReadyReply, ProbedReply, ReadReply, EventReply, SecrecyReply>;

// Whole frames, length first.
SecureBytes encode_probe_request(const ProbeProcessRequest& request);
SecureBytes encode_probe_reply(const ProbeProcessReply& reply);

// A frame's bytes after its length. Nothing for an unknown kind, a field cut short or out of its
// range, text that is not UTF-8, or bytes left over.
std::optional<ProbeProcessRequest> decode_probe_request(std::span<const std::uint8_t> frame);
std::optional<ProbeProcessReply> decode_probe_reply(std::span<const std::uint8_t> frame);

// Gathers frames from a stream in chunks of any size: read into space(), then tell filled() how
// many bytes came. It never asks for more than the frame it is in, so a frame's bytes land in
// one wiped buffer of their own and are never copied.
class ProbeFrameReader {
  public:
    enum class Step : std::uint8_t { More, Frame, Malformed };

    std::span<std::uint8_t> space() noexcept;
    Step filled(std::size_t count);
    // The frame's bytes after Step::Frame; the reader starts on the next frame.
    SecureBytes take() noexcept;

  private:
    std::array<std::uint8_t, 4> length_{};
    std::size_t length_filled_ = 0;
    SecureBytes frame_;
    std::size_t frame_filled_ = 0;
    bool in_frame_ = false;
};

}  // namespace velmir::desktop
