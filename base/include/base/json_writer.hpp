#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/base64url.hpp"
#include "base/byte_scan.hpp"
#include "base/hex.hpp"
#include "base/secure_bytes.hpp"

namespace velmir {

// The measuring sink: adds up what would be written, saturating at the largest 64-bit value.
class CountingSink {
  public:
    static constexpr bool kMeasuresOnly = true;

    void put(const char*, std::size_t length) noexcept { add(length); }
    void add(std::uint64_t length) noexcept {
        total_ = length > std::numeric_limits<std::uint64_t>::max() - total_
                     ? std::numeric_limits<std::uint64_t>::max()
                     : total_ + length;
    }
    std::uint64_t total() const noexcept { return total_; }

  private:
    std::uint64_t total_ = 0;
};

// The writing sink: copies into a buffer of fixed size and fails, rather than overrun it, when
// handed more than it has room for.
class BufferSink {
  public:
    static constexpr bool kMeasuresOnly = false;

    BufferSink(std::uint8_t* at, std::size_t room) noexcept : at_(at), room_(room) {}

    void put(const char* bytes, std::size_t length) noexcept {
        if (failed_ || length > room_) {
            failed_ = true;
            return;
        }
        std::memcpy(at_, bytes, length);
        at_ += length;
        room_ -= length;
    }
    bool full() const noexcept { return !failed_ && room_ == 0; }
    // Room for the next `length` bytes, which the caller writes there itself; none, and the
    // sink failed, when it has not that much left.
    char* claim(std::size_t length) noexcept {
        if (failed_ || length > room_) {
            failed_ = true;
            return nullptr;
        }
        char* const at = reinterpret_cast<char*>(at_);
        at_ += length;
        room_ -= length;
        return at;
    }

  private:
    std::uint8_t* at_;
    std::size_t room_;
    bool failed_ = false;
};

// The growing sink: appends to a string it owns.
class StringSink {
  public:
    static constexpr bool kMeasuresOnly = false;

    void put(const char* bytes, std::size_t length) { text_.append(bytes, length); }
    std::string take() && { return std::move(text_); }

  private:
    std::string text_;
};

// Writes base64url (no fill characters) of `bytes` to the sink through a 4,096-character scratch
// area on the stack, wiped afterwards: the encoded text may be decrypted data.
template <class Sink>
void put_base64url(Sink& sink,
                   std::span<const std::uint8_t> bytes) noexcept(noexcept(sink.put(nullptr, 0))) {
    if constexpr (Sink::kMeasuresOnly) {
        sink.add(base64url_encoded_length(bytes.size()));
    } else if constexpr (requires { sink.claim(std::size_t{}); }) {
        // Encoded where it goes: a megabyte would otherwise cross the scratch area and be copied
        // again.
        const auto length = static_cast<std::size_t>(base64url_encoded_length(bytes.size()));
        if (char* const at = sink.claim(length)) {
            base64url_encode_into(bytes, std::span<char>(at, length));
        }
    } else {
        constexpr std::size_t kScratchSize = 4'096;
        // Whole groups of 3 bytes fill the scratch area exactly; only the last slice has a tail.
        constexpr std::size_t kSliceSize = kScratchSize / 4 * 3;
        std::array<char, kScratchSize> scratch;
        do {
            const auto slice = bytes.first(std::min(bytes.size(), kSliceSize));
            sink.put(scratch.data(), base64url_encode_into(slice, scratch));
            bytes = bytes.subspan(slice.size());
        } while (!bytes.empty());
        secure_wipe(scratch.data(), scratch.size());
    }
}

// How a control byte inside a string is written. Both forms are the same JSON: the pipe's replies
// use the two-character escapes JSON has (\b \t \n \f \r), the gateway's request bodies write
// every control byte as \u00XX, and each keeps the bytes it has always sent.
enum class ControlEscapes : std::uint8_t { Short, Unicode };

// Compact JSON into a sink; keys and structure are the caller's constant texts. Every byte at
// 0x80 and above is written as it stands.
template <class Sink, ControlEscapes kEscapes = ControlEscapes::Short>
class JsonWriter {
    static constexpr bool kNoThrow = noexcept(std::declval<Sink&>().put(nullptr, 0));

  public:
    explicit JsonWriter(Sink& sink) noexcept : sink_(sink) {}

    void raw(std::string_view text) noexcept(kNoThrow) { sink_.put(text.data(), text.size()); }

    void begin_object() noexcept(kNoThrow) { open('{'); }
    void end_object() noexcept(kNoThrow) { close('}'); }
    void begin_array() noexcept(kNoThrow) { open('['); }
    void end_array() noexcept(kNoThrow) { close(']'); }

    // A member's key, with the comma before every member but the first.
    void key(std::string_view name) noexcept(kNoThrow) {
        separate();
        raw("\"");
        raw(name);
        raw("\":");
    }
    // An array element's separator.
    void element() noexcept(kNoThrow) { separate(); }

    void string(std::string_view text) noexcept(kNoThrow) {
        raw("\"");
        put_escaped(text);
        raw("\"");
    }
    void string(std::optional<std::string_view> text) noexcept(kNoThrow) {
        text ? string(*text) : null();
    }
    // The inside of a string: `text` escaped, without its quotation marks.
    void escaped(std::string_view text) noexcept(kNoThrow) { put_escaped(text); }
    void number(std::uint64_t value) noexcept(kNoThrow) {
        std::array<char, std::numeric_limits<std::uint64_t>::digits10 + 1> digits;
        const auto [end, error] =
            std::to_chars(digits.data(), digits.data() + digits.size(), value);
        static_cast<void>(error);  // the array holds every 64-bit value
        sink_.put(digits.data(), static_cast<std::size_t>(end - digits.data()));
    }
    void number(std::optional<std::uint64_t> value) noexcept(kNoThrow) {
        value ? number(*value) : null();
    }
    void boolean(bool value) noexcept(kNoThrow) { raw(value ? "true" : "false"); }
    void null() noexcept(kNoThrow) { raw("null"); }
    void base64url(std::span<const std::uint8_t> bytes) noexcept(kNoThrow) {
        raw("\"");
        put_base64url(sink_, bytes);
        raw("\"");
    }

    // Whole members: the key, then its value.
    void string_member(std::string_view name,
                       std::optional<std::string_view> text) noexcept(kNoThrow) {
        key(name);
        string(text);
    }
    void number_member(std::string_view name,
                       std::optional<std::uint64_t> value) noexcept(kNoThrow) {
        key(name);
        number(value);
    }
    void bool_member(std::string_view name, bool value) noexcept(kNoThrow) {
        key(name);
        boolean(value);
    }
    void bytes_member(std::string_view name,
                      std::span<const std::uint8_t> bytes) noexcept(kNoThrow) {
        key(name);
        base64url(bytes);
    }
    // A text made only of characters that free_of_json_escapes passes, as a static_assert over
    // its alphabet proves where the text is made: written as it stands, its bytes never scanned.
    void verbatim_string_member(std::string_view name, std::string_view text) noexcept(kNoThrow) {
        key(name);
        raw("\"");
        raw(text);
        raw("\"");
    }

  private:
    static constexpr std::size_t kMaxDepth = 8;

    void open(char bracket) noexcept(kNoThrow) {
        sink_.put(&bracket, 1);
        if (depth_ < kMaxDepth) {
            has_member_[depth_] = false;
        }
        ++depth_;
    }
    void close(char bracket) noexcept(kNoThrow) {
        sink_.put(&bracket, 1);
        --depth_;
    }
    void separate() noexcept(kNoThrow) {
        if (depth_ == 0 || depth_ > kMaxDepth) {
            return;
        }
        if (has_member_[depth_ - 1]) {
            raw(",");
        }
        has_member_[depth_ - 1] = true;
    }

    // Runs that need no escaping are copied in one piece.
    void put_escaped(std::string_view text) noexcept(kNoThrow) {
        const char* at = text.data();
        const char* const end = at + text.size();
        while (at != end) {
            const char* stop = find_escape_byte(at, end);
            sink_.put(at, static_cast<std::size_t>(stop - at));
            if (stop == end) {
                break;
            }
            put_escape(static_cast<unsigned char>(*stop));
            at = stop + 1;
        }
    }
    void put_escape(unsigned char byte) noexcept(kNoThrow) {
        switch (byte) {
            case '"':
                return raw("\\\"");
            case '\\':
                return raw("\\\\");
            default:
                break;
        }
        if constexpr (kEscapes == ControlEscapes::Short) {
            switch (byte) {
                case 0x08:
                    return raw("\\b");
                case 0x09:
                    return raw("\\t");
                case 0x0A:
                    return raw("\\n");
                case 0x0C:
                    return raw("\\f");
                case 0x0D:
                    return raw("\\r");
                default:
                    break;
            }
        }
        const char escape[6] = {
            '\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
        sink_.put(escape, sizeof escape);
    }

    Sink& sink_;
    std::array<bool, kMaxDepth> has_member_{};
    std::size_t depth_ = 0;
};

// One compact JSON object built in a string, members in the caller's order: the gateway's
// request bodies.
class JsonObjectWriter {
  public:
    JsonObjectWriter() { json_.begin_object(); }
    JsonObjectWriter(const JsonObjectWriter&) = delete;
    JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

    void string_member(std::string_view name, std::string_view value) {
        json_.key(name);
        json_.string(value);
    }
    void number_member(std::string_view name, std::uint64_t value) {
        json_.key(name);
        json_.number(value);
    }
    // Closes the object and hands over its text; the writer is spent afterwards.
    std::string finish() && {
        json_.end_object();
        return std::move(sink_).take();
    }

  private:
    StringSink sink_;
    JsonWriter<StringSink, ControlEscapes::Unicode> json_{sink_};
};

}  // namespace velmir
