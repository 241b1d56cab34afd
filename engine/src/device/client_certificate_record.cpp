/*
 * Turns the record into its binary plaintext and back. The layout is a version byte, the device
 * id, then the current certificate and the pending request, each led by a presence flag. Encoder
 * and parser walk the same fields in the same order, so a change to one needs the matching change
 * in the other. The parser rejects the whole input at the first broken rule and never gives back a
 * partial record.
 */
#include "device/client_certificate_record.hpp"

#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"

namespace velmir::engine {
namespace {

// The parser accepts no other value, so raising this makes records already on disk unreadable
// unless the parser still takes the old number.
constexpr std::uint8_t kRecordVersion = 1;

void push_u8(SecureBytes& out, std::uint8_t value) {
    out.push_back(value);
}

// High half first, as read_u64 expects: 4,294,967,301 is written as the words 1 and 5.
void push_u64(SecureBytes& out, std::uint64_t value) {
    key_provider::push_u32_be(out, static_cast<std::uint32_t>(value >> 32));
    key_provider::push_u32_be(out, static_cast<std::uint32_t>(value));
}

// Shared by encoder and parser, so the limits on writing and on reading cannot drift apart.
bool text_size_fits(std::string_view text) {
    return !text.empty() && text.size() <= kMaxCertificateTextSize;
}

std::optional<std::uint64_t> read_u64(key_provider::ByteReader& reader) {
    const auto high = reader.u32();
    const auto low = reader.u32();
    if (!high || !low) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(*high) << 32) | *low;
}

// A key field: a length that is not 0, then the bytes.
std::optional<SecureBytes> read_key(key_provider::ByteReader& reader) {
    auto key = key_provider::read_length_prefixed(reader);
    if (!key) {
        return std::nullopt;
    }
    return std::move(key).value();
}

// A text field of 1 to 16,384 bytes.
std::optional<std::string> read_text(key_provider::ByteReader& reader) {
    const auto field = reader.field();
    if (!field || !text_size_fits(key_provider::as_text(*field))) {
        return std::nullopt;
    }
    return std::string(key_provider::as_text(*field));
}

// An empty result means a bad or missing byte, not a false flag, so callers test for a value
// before looking at it. Bytes from 2 upward are refused.
std::optional<bool> read_flag(key_provider::ByteReader& reader) {
    const auto flag = reader.u8();
    if (!flag || *flag > 1) {
        return std::nullopt;
    }
    return *flag == 1;
}

std::optional<ClientCertificateRecord> parse_record(ByteView plaintext,
                                                    std::string_view device_id) {
    key_provider::ByteReader reader(plaintext);
    const auto version = reader.u8();
    const auto id = reader.field();
    // The id is compared with the one the caller asked for, so a well-formed record of another
    // device is refused as well.
    if (!version || *version != kRecordVersion || !id || key_provider::as_text(*id) != device_id) {
        return std::nullopt;
    }
    ClientCertificateRecord record{std::string(device_id), std::nullopt, std::nullopt};
    const auto has_current = read_flag(reader);
    if (!has_current) {
        return std::nullopt;
    }
    if (*has_current) {
        // Each read runs only if the one before it succeeded, so the single test of the last value
        // covers all four, and the earlier ones may then be dereferenced.
        auto key = read_key(reader);
        auto certificate = key ? read_text(reader) : std::nullopt;
        const auto not_before = certificate ? read_u64(reader) : std::nullopt;
        const auto not_after = not_before ? read_u64(reader) : std::nullopt;
        // Equal times are refused too: 100 and 100 fail, 100 and 101 pass.
        if (!not_after || *not_before >= *not_after) {
            return std::nullopt;
        }
        record.current =
            CurrentCertificate{std::move(*key), std::move(*certificate), *not_before, *not_after};
    }
    const auto has_pending = read_flag(reader);
    if (!has_pending) {
        return std::nullopt;
    }
    if (*has_pending) {
        auto key = read_key(reader);
        auto request = key ? read_text(reader) : std::nullopt;
        if (!request) {
            return std::nullopt;
        }
        record.pending = PendingCertificate{std::move(*key), std::move(*request)};
    }
    // Leftover bytes mean the input does not follow this layout, even though every field before
    // them was readable.
    if (!reader.at_end()) {
        return std::nullopt;
    }
    return record;
}

}  // namespace

key_provider::KeyResult<SecureBytes> encode_client_certificate_record(
    const ClientCertificateRecord& record) {
    SecureBytes out;
    push_u8(out, kRecordVersion);
    // Remembers whether every field so far was accepted. Once false, the later length-prefixed
    // fields are skipped and the buffer is abandoned at the end, so its incomplete content never
    // leaves the function.
    bool fits =
        key_provider::push_length_prefixed(out, key_provider::as_bytes(record.device_id)).ok();
    push_u8(out, record.current ? 1 : 0);
    if (record.current) {
        // Returns at once, so a text of the wrong size is reported as malformed even when an
        // earlier field did not fit.
        if (!text_size_fits(record.current->certificate)) {
            return key_provider::fail::kMalformed;
        }
        fits = fits && key_provider::push_length_prefixed(out, record.current->private_key).ok() &&
               key_provider::push_length_prefixed(
                   out, key_provider::as_bytes(record.current->certificate))
                   .ok();
        push_u64(out, record.current->not_before);
        push_u64(out, record.current->not_after);
    }
    // Written even when nothing is pending, because the parser always expects this byte.
    push_u8(out, record.pending ? 1 : 0);
    if (record.pending) {
        if (!text_size_fits(record.pending->request)) {
            return key_provider::fail::kMalformed;
        }
        fits =
            fits && key_provider::push_length_prefixed(out, record.pending->private_key).ok() &&
            key_provider::push_length_prefixed(out, key_provider::as_bytes(record.pending->request))
                .ok();
    }
    if (!fits) {
        return key_provider::KeyProviderError{CryptoError::InvalidInput};
    }
    return out;
}

key_provider::KeyResult<ClientCertificateRecord> parse_client_certificate_record(
    ByteView plaintext, std::string_view device_id) {
    auto record = parse_record(plaintext, device_id);
    if (!record) {
        // The parser's separate reasons are folded into one error, so callers cannot tell a wrong
        // version from a wrong device.
        return key_provider::fail::kCannotOpen;
    }
    return std::move(*record);
}

}  // namespace velmir::engine
