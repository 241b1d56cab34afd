#include "ipc-proto/frame.hpp"

#include <string.h>  // explicit_bzero

#include <utility>

#include "ipc-proto/limits.hpp"

namespace velmir::ipc {

void store_frame_length(std::uint8_t* at, std::uint32_t length) noexcept {
    for (std::size_t i = 0; i < frame_length_size; ++i) {
        at[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

std::uint32_t load_frame_length(const std::uint8_t* at) noexcept {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < frame_length_size; ++i) {
        length |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    return length;
}

Frame::Frame(std::size_t size) : bytes_(new std::uint8_t[size]()), size_(size) {}

Frame::Frame(Frame&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Frame& Frame::operator=(Frame&& other) noexcept {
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
    return size_ < frame_length_size ? std::span<const std::uint8_t>{}
                                     : bytes().subspan(frame_length_size);
}

void Frame::release() noexcept {
    if (bytes_) {
        explicit_bzero(bytes_.get(), size_);
        bytes_.reset();
    }
    size_ = 0;
}

FrameLengthCheck check_frame_length(std::uint32_t length, bool is_agent) noexcept {
    if (length == 0) {
        return FrameLengthCheck::end_connection;
    }
    return length > frame_read_limit(is_agent) ? FrameLengthCheck::too_large
                                               : FrameLengthCheck::read_payload;
}

PayloadKind classify_request_payload(std::span<const std::uint8_t> payload) noexcept {
    if (!payload.empty() && payload.front() == 0x00) {
        return PayloadKind::chunk_batch;
    }
    return payload.size() > request_limit ? PayloadKind::too_large : PayloadKind::json_request;
}

}  // namespace velmir::ipc
