#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace velmir::ipc_proto {

// Every frame on the pipe: a 4-byte little-endian payload length, then the payload.
inline constexpr std::size_t kFrameLengthSize = 4;

void store_frame_length(std::uint8_t* at, std::uint32_t length) noexcept;
std::uint32_t load_frame_length(const std::uint8_t* at) noexcept;

// One whole frame in one buffer of exactly its size. Replies can hold decrypted data, so the
// bytes are zero-filled whenever the buffer is released.
class Frame {
  public:
    Frame() noexcept = default;
    // A zero-filled frame of `size` bytes (the length field included).
    explicit Frame(std::size_t size);
    // A frame of `size` bytes left as the allocator gives them, for a writer that fills every
    // byte before any is read: filling a megabyte reply first cost as much as writing it.
    static Frame for_overwrite(std::size_t size);
    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&& other) noexcept;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();

    std::uint8_t* data() noexcept { return bytes_.get(); }
    const std::uint8_t* data() const noexcept { return bytes_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.get(), size_}; }
    // The bytes after the length field.
    std::span<const std::uint8_t> payload() const noexcept;

    // Zero-fills and frees the buffer; the frame is empty afterwards.
    void release() noexcept;

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// What the engine does with an incoming frame's length field.
enum class FrameLengthCheck : std::uint8_t {
    ReadPayload,
    EndConnection,  // a length of 0: no reply
    TooLarge,       // above the caller's frame read limit: too_large with a null id, then end
};

FrameLengthCheck check_frame_length(std::uint32_t length, bool is_agent) noexcept;

// Where a request payload that has been read goes.
enum class PayloadKind : std::uint8_t {
    JsonRequest,
    ChunkBatch,  // the first byte is 0x00
    TooLarge,    // JSON above the request limit: too_large with a null id, then end
};

PayloadKind classify_request_payload(std::span<const std::uint8_t> payload) noexcept;

}  // namespace velmir::ipc_proto
