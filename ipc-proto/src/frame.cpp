/*
 * Owns frame buffers, which may hold secrets, and sorts incoming frames by length and first byte.
 * Each buffer is wiped before it is freed, whether by destruction or by move assignment. The
 * length check comes before the payload is read, the classification after.
 */
#include "ipc-proto/frame.hpp"

#include <utility>

#include "base/secure_bytes.hpp"
#include "ipc-proto/limits.hpp"
#include "little_endian.hpp"

namespace velmir::ipc_proto {

static_assert(kFrameLengthSize == sizeof(std::uint32_t));

void store_frame_length(std::uint8_t* at, std::uint32_t length) noexcept {
    detail::store_le(at, length);
}

std::uint32_t load_frame_length(const std::uint8_t* at) noexcept {
    return detail::load_le<std::uint32_t>(at);
}

Frame::Frame(std::size_t size) : bytes_(new std::uint8_t[size]()), size_(size) {}

// The bytes start out indeterminate, unlike the zeroed ones of the sized constructor, so they must
// be filled before they are read.
Frame Frame::for_overwrite(std::size_t size) {
    Frame frame;
    frame.bytes_.reset(new std::uint8_t[size]);
    frame.size_ = size;
    return frame;
}

Frame::Frame(Frame&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Frame& Frame::operator=(Frame&& other) noexcept {
    // Without this test a self-move would wipe and free the frame's own bytes.
    if (this != &other) {
        release();
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Frame::~Frame() {
    release();
}

std::span<const std::uint8_t> Frame::payload() const noexcept {
    return size_ < kFrameLengthSize ? std::span<const std::uint8_t>{}
                                    : bytes().subspan(kFrameLengthSize);
}

void Frame::release() noexcept {
    if (bytes_) {
        secure_wipe(bytes_.get(), size_);
        bytes_.reset();
    }
    size_ = 0;
}

FrameLengthCheck check_frame_length(std::uint32_t length, bool is_agent) noexcept {
    if (length == 0) {
        return FrameLengthCheck::EndConnection;
    }
    return length > frame_read_limit(is_agent) ? FrameLengthCheck::TooLarge
                                               : FrameLengthCheck::ReadPayload;
}

PayloadKind classify_request_payload(std::span<const std::uint8_t> payload) noexcept {
    // Tested before the size, so kRequestLimit doesn't bound a chunk batch; an empty payload
    // counts as JsonRequest.
    if (!payload.empty() && payload.front() == 0x00) {
        return PayloadKind::ChunkBatch;
    }
    return payload.size() > kRequestLimit ? PayloadKind::TooLarge : PayloadKind::JsonRequest;
}

}  // namespace velmir::ipc_proto
