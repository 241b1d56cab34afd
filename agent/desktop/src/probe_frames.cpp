/*
 * Turns the requests and replies exchanged with a probe process into byte frames and back. Each
 * encoder visits the message variant, writes a kind byte and the fields in a fixed order through
 * Writer, which puts the payload's length in front. On the receiving side ProbeFrameReader gathers
 * bytes until a payload is whole and strips that length; the decoders then take the payload alone,
 * so an encoder's output cannot be handed to them directly. Decoding is all or nothing: a short,
 * out-of-range or overlong message gives no value. Encoder and decoder must agree on field order,
 * since nothing in a frame names its fields.
 */
#include "desktop/probe_frames.hpp"

#include <string_view>
#include <utility>

#include "base/utf8.hpp"

namespace velmir::desktop {
namespace {

// Requests are numbered from 1 and replies from 0x81, so a frame decoded in the wrong direction
// ends in the default case and is refused. The numbers go over the wire: both ends must change
// together.
enum Kind : std::uint8_t {
    kProbe = 1,
    kRead = 2,
    kListen = 3,
    kRelease = 4,
    kSecrecy = 5,
    kReady = 0x81,
    kProbed = 0x82,
    kReadAnswer = 0x83,
    kEvent = 0x84,
    kSecrecyAnswer = 0x85,
};

enum ReadOutcome : std::uint8_t { kText = 0, kNothingSelected = 1, kUnreadable = 2 };

// Blocked program names are at most 80 bytes and at most 64 of them; a little room above both.
constexpr std::size_t kMostNameBytes = 255;
constexpr std::size_t kMostNames = 256;

// Builds one frame. All numbers are written low byte first, whatever the machine's own order.
class Writer {
  public:
    // Holds four bytes for the length, which is known only once the payload is written; finish()
    // fills them in.
    Writer() { bytes_.resize(4); }
    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { little(value, 2); }
    void u32(std::uint32_t value) { little(value, 4); }
    void u64(std::uint64_t value) { little(value, 8); }
    // The bits pass unchanged, so a box edge left of or above the origin survives: -1 is sent as
    // FF FF FF FF and read back as -1.
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void flag(bool value) { u8(value ? 1 : 0); }
    // The two-byte length must be read back with text(2, ...), that of long_text with text(4,
    // ...). Names over kMostNameBytes are refused by the reader.
    void short_text(std::string_view text) {
        u16(static_cast<std::uint16_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void long_text(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // The length leaves out its own four bytes: a SecrecyRequest for call 7 is 05 00 00 00, then
    // 05 07 00 00 00. The buffer is moved out, so a Writer serves for one frame.
    SecureBytes finish() {
        const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
        for (std::size_t i = 0; i < 4; ++i)
            bytes_[i] = static_cast<std::uint8_t>(length >> (8 * i));
        return std::move(bytes_);
    }

  private:
    // 300 (0x012C) written as four bytes gives 2C 01 00 00.
    void little(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    SecureBytes bytes_;
};

// Walks over a payload it does not own. A failed read gives no value, and callers then drop the
// whole message. at_ never passes the end, which keeps the subtraction bytes_.size() - at_ from
// wrapping around.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint64_t> little(std::size_t count) {
        if (bytes_.size() - at_ < count) return std::nullopt;
        std::uint64_t value = 0;
        // Each byte is widened before the shift: as a plain int it could not be shifted by 32 bits
        // or more, which an eight-byte number needs.
        for (std::size_t i = 0; i < count; ++i)
            value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += count;
        return value;
    }
    std::optional<std::uint8_t> u8() { return narrow<std::uint8_t>(little(1)); }
    std::optional<std::uint16_t> u16() { return narrow<std::uint16_t>(little(2)); }
    std::optional<std::uint32_t> u32() { return narrow<std::uint32_t>(little(4)); }
    std::optional<std::uint64_t> u64() { return little(8); }
    std::optional<std::int32_t> i32() {
        const auto value = u32();
        if (!value) return std::nullopt;
        return static_cast<std::int32_t>(*value);
    }
    // Only 0 and 1 are accepted; another value means the fields are out of step or the frame is
    // damaged.
    std::optional<bool> flag() {
        const auto value = u8();
        if (!value || *value > 1) return std::nullopt;
        return *value == 1;
    }
    // A UTF-8 text of a length the given number of bytes tells.
    std::optional<std::string_view> text(std::size_t length_bytes, std::size_t most) {
        const auto length = little(length_bytes);
        // The length is compared with the bytes that remain, not added to at_ first, so a huge one
        // cannot overflow the sum.
        if (!length || *length > most || bytes_.size() - at_ < *length) return std::nullopt;
        // A view into the frame, not a copy: it must not be used after the frame's bytes are gone.
        const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + at_), *length);
        if (!is_valid_utf8(text)) return std::nullopt;
        at_ += *length;
        return text;
    }
    bool done() const noexcept { return at_ == bytes_.size(); }

  private:
    // Loses nothing, as each caller reads just as many bytes as T holds.
    template <class T>
    static std::optional<T> narrow(std::optional<std::uint64_t> value) {
        if (!value) return std::nullopt;
        return static_cast<T>(*value);
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Joins several lambdas into one overload set, so that std::visit picks the one for the
// alternative held. A message type added to the variant needs a lambda of its own in the encoder.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};
template <class... F>
Visit(F...) -> Visit<F...>;

// Fields are read in wire order and checked together afterwards. A read that follows a failed one
// may still succeed, but the joint check refuses the message anyway.
std::optional<ProbeProcessRequest> read_request(Reader& in) {
    const auto kind = in.u8();
    if (!kind) return std::nullopt;
    switch (*kind) {
        case kProbe: {
            ProbeRequest probe;
            const auto call = in.u32();
            const auto characters = in.u64();
            const auto count = in.u16();
            // Too many names refuse the request instead of shortening the list: a probe with part
            // of the list could go on into a program it was told to skip.
            if (!call || !characters || !count || *count > kMostNames) return std::nullopt;
            probe.call = *call;
            probe.read_characters = *characters;
            for (std::uint16_t i = 0; i < *count; ++i) {
                const auto name = in.text(2, kMostNameBytes);
                if (!name) return std::nullopt;
                probe.blocked_programs.emplace_back(*name);
            }
            return probe;
        }
        case kRead: {
            const auto call = in.u32();
            const auto element = in.u32();
            const auto characters = in.u64();
            if (!call || !element || !characters) return std::nullopt;
            return ReadRequest{*call, *element, *characters};
        }
        case kListen: {
            const auto on = in.flag();
            if (!on) return std::nullopt;
            return ListenRequest{*on};
        }
        case kRelease: {
            const auto element = in.u32();
            if (!element) return std::nullopt;
            return ReleaseRequest{*element};
        }
        case kSecrecy: {
            const auto call = in.u32();
            if (!call) return std::nullopt;
            return SecrecyRequest{*call};
        }
        default:
            return std::nullopt;
    }
}

std::optional<FoundSelection> read_found(Reader& in) {
    FoundSelection found;
    const auto element = in.u32();
    const auto window = in.u64();
    const auto left = in.i32();
    const auto top = in.i32();
    const auto right = in.i32();
    const auto bottom = in.i32();
    const auto pid = in.i32();
    const auto mode = in.u8();
    const auto has_app = in.flag();
    // The presence checks come first, since the comparisons after them dereference the values. An
    // anchor without width or height passes; one with swapped edges does not. Decrypt is the upper
    // bound for the mode, so a mode with a higher value needs this check changed.
    if (!element || !window || !left || !top || !right || !bottom || !pid || !mode || !has_app ||
        *mode > static_cast<std::uint8_t>(SelectionMode::Decrypt) || *pid <= 0 || *left > *right ||
        *top > *bottom) {
        return std::nullopt;
    }
    found.element = *element;
    found.window = WindowId{*window};
    found.anchor = {*left, *top, *right, *bottom};
    found.pid = *pid;
    found.mode = static_cast<SelectionMode>(*mode);
    if (*has_app) {
        const auto app = in.text(2, kMostNameBytes);
        if (!app) return std::nullopt;
        found.app.emplace(*app);
    }
    const auto has_text = in.flag();
    if (!has_text) return std::nullopt;
    // The flag keeps an empty text (flag 1, length 0) apart from no text at all (flag 0).
    if (*has_text) {
        const auto text = in.text(4, kMostProbeFrameBytes);
        if (!text) return std::nullopt;
        found.text.emplace(*text);
    }
    return found;
}

std::optional<ProbeProcessReply> read_reply(Reader& in) {
    const auto kind = in.u8();
    if (!kind) return std::nullopt;
    switch (*kind) {
        case kReady: {
            const auto probing = in.flag();
            if (!probing) return std::nullopt;
            return ReadyReply{*probing};
        }
        case kProbed: {
            const auto call = in.u32();
            const auto found = in.flag();
            if (!call || !found) return std::nullopt;
            ProbedReply probed{*call, std::nullopt};
            // Without a selection the reply is still valid and answers its call; a selection that
            // is announced but malformed makes the whole reply invalid.
            if (*found) {
                probed.found = read_found(in);
                if (!probed.found) return std::nullopt;
            }
            return probed;
        }
        case kReadAnswer: {
            const auto call = in.u32();
            const auto outcome = in.u8();
            if (!call || !outcome) return std::nullopt;
            ReadReply read;
            read.call = *call;
            if (*outcome == kText) {
                const auto text = in.text(4, kMostProbeFrameBytes);
                if (!text) return std::nullopt;
                read.text.emplace(*text);
            } else if (*outcome == kNothingSelected) {
                read.failure = SelectionReadFailure::NothingSelected;
            } else if (*outcome == kUnreadable) {
                read.failure = SelectionReadFailure::Unreadable;
            } else {
                return std::nullopt;
            }
            return read;
        }
        case kEvent: {
            const auto event = in.u8();
            // Checked before the cast, so no number beyond the last accepted event becomes an
            // AccessEvent.
            if (!event || *event > static_cast<std::uint8_t>(AccessEvent::SelectionChanged))
                return std::nullopt;
            return EventReply{static_cast<AccessEvent>(*event)};
        }
        case kSecrecyAnswer: {
            const auto call = in.u32();
            const auto secrecy = in.u8();
            if (!call || !secrecy || *secrecy > static_cast<std::uint8_t>(FocusSecrecy::Unanswered))
                return std::nullopt;
            return SecrecyReply{*call, static_cast<FocusSecrecy>(*secrecy)};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

SecureBytes encode_probe_request(const ProbeProcessRequest& request) {
    Writer out;
    std::visit(Visit{
                   [&](const ProbeRequest& probe) {
                       out.u8(kProbe);
                       out.u32(probe.call);
                       out.u64(probe.read_characters);
                       out.u16(static_cast<std::uint16_t>(probe.blocked_programs.size()));
                       for (const std::string& name : probe.blocked_programs) out.short_text(name);
                   },
                   [&](const ReadRequest& read) {
                       out.u8(kRead);
                       out.u32(read.call);
                       out.u32(read.element);
                       out.u64(read.max_characters);
                   },
                   [&](const ListenRequest& listen) {
                       out.u8(kListen);
                       out.flag(listen.on);
                   },
                   [&](const ReleaseRequest& release) {
                       out.u8(kRelease);
                       out.u32(release.element);
                   },
                   [&](const SecrecyRequest& secrecy) {
                       out.u8(kSecrecy);
                       out.u32(secrecy.call);
                   },
               },
               request);
    return out.finish();
}

SecureBytes encode_probe_reply(const ProbeProcessReply& reply) {
    Writer out;
    std::visit(Visit{
                   [&](const ReadyReply& ready) {
                       out.u8(kReady);
                       out.flag(ready.probing);
                   },
                   [&](const ProbedReply& probed) {
                       out.u8(kProbed);
                       out.u32(probed.call);
                       out.flag(probed.found.has_value());
                       // Ends only this lambda: the frame is still finished, with a payload of six
                       // bytes (kind, call and flag).
                       if (!probed.found) return;
                       const FoundSelection& found = *probed.found;
                       // The same order as in read_found: 34 bytes from the element to the app
                       // flag, then the optional name, the text flag and the optional text.
                       out.u32(found.element);
                       out.u64(static_cast<std::uint64_t>(found.window));
                       out.i32(found.anchor.left);
                       out.i32(found.anchor.top);
                       out.i32(found.anchor.right);
                       out.i32(found.anchor.bottom);
                       out.i32(found.pid);
                       out.u8(static_cast<std::uint8_t>(found.mode));
                       out.flag(found.app.has_value());
                       if (found.app) out.short_text(*found.app);
                       out.flag(found.text.has_value());
                       if (found.text) out.long_text(*found.text);
                   },
                   [&](const ReadReply& read) {
                       out.u8(kReadAnswer);
                       out.u32(read.call);
                       if (read.text) {
                           out.u8(kText);
                           out.long_text(*read.text);
                       } else {
                           // Reached only without a text; any failure other than Unreadable goes
                           // out as kNothingSelected.
                           out.u8(read.failure == SelectionReadFailure::Unreadable
                                      ? kUnreadable
                                      : kNothingSelected);
                       }
                   },
                   [&](const EventReply& event) {
                       out.u8(kEvent);
                       out.u8(static_cast<std::uint8_t>(event.event));
                   },
                   [&](const SecrecyReply& secrecy) {
                       out.u8(kSecrecyAnswer);
                       out.u32(secrecy.call);
                       out.u8(static_cast<std::uint8_t>(secrecy.secrecy));
                   },
               },
               reply);
    return out.finish();
}

std::optional<ProbeProcessRequest> decode_probe_request(std::span<const std::uint8_t> frame) {
    Reader in(frame);
    auto request = read_request(in);
    // Bytes left over refuse the message too: a SecrecyRequest is exactly five bytes, and a sixth
    // makes it invalid.
    if (!request || !in.done()) return std::nullopt;
    return request;
}

std::optional<ProbeProcessReply> decode_probe_reply(std::span<const std::uint8_t> frame) {
    Reader in(frame);
    auto reply = read_reply(in);
    if (!reply || !in.done()) return std::nullopt;
    return reply;
}

// Where the next received bytes belong: the rest of the length, or the rest of the payload. A read
// bounded by this span never runs into the next frame. After Step::Frame the span is empty until
// take() is called.
std::span<std::uint8_t> ProbeFrameReader::space() noexcept {
    if (!in_frame_) return std::span(length_).subspan(length_filled_);
    return std::span(frame_).subspan(frame_filled_);
}

// `count` is the number of bytes just put into space(), and must not exceed its size. A payload of
// 5 whose length arrives as 3 bytes and then 1 gives More twice; its bytes arriving as 2 and then
// 3 give More, then Frame.
ProbeFrameReader::Step ProbeFrameReader::filled(std::size_t count) {
    if (!in_frame_) {
        length_filled_ += count;
        if (length_filled_ < length_.size()) return Step::More;
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < length_.size(); ++i)
            length |= static_cast<std::uint32_t>(length_[i]) << (8 * i);
        length_filled_ = 0;
        // Checked before the buffer is allocated. A payload has at least its kind byte, and a
        // length of 0 would leave space() empty with no frame to show for it. After Malformed the
        // start of the next frame is unknown, so the stream cannot be followed further.
        if (length == 0 || length > kMostProbeFrameBytes) return Step::Malformed;
        frame_.assign(length, 0);
        frame_filled_ = 0;
        in_frame_ = true;
        return Step::More;
    }
    frame_filled_ += count;
    return frame_filled_ < frame_.size() ? Step::More : Step::Frame;
}

// To be called after Step::Frame: gives the payload away, ready for a decoder, and makes the
// reader expect a length again.
SecureBytes ProbeFrameReader::take() noexcept {
    in_frame_ = false;
    frame_filled_ = 0;
    return std::move(frame_);
}

}  // namespace velmir::desktop
