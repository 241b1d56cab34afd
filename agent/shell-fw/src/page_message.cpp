/*
 * Turns what a page posts into typed messages and opens the sealed arguments of a call on the way.
 * Both readers split the text at its first line feed, parse the clear JSON head under tight limits
 * and hand a call's head and sealed rest to one shared routine, which parses the arguments only
 * after their seal has opened. Each failure comes back as an error that tells how far the reading
 * got. The replay guard keeps the only state that lasts between messages, and judges a call by the
 * nonce the readers return with it.
 */
#include "page_message.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "base/bytes.hpp"
#include "base/hex.hpp"
#include "base/secure_bytes.hpp"

namespace velmir::shell_fw {
namespace {

// The arguments as they were before sealing; none when the seal does not open under the key for
// this additional data.
std::optional<SecureBytes> open_sealed(const IsolationKey& key, const Bytes& nonce,
                                       std::string_view aad, ByteView sealed) {
    // The tag size check keeps the subtraction below from wrapping around, and the nonce check
    // lets read_call copy the nonce into its fixed array afterwards.
    if (nonce.size() != kAesGcmNonceSize || sealed.size() < kAesGcmTagSize) return std::nullopt;
    const ByteView all = sealed;
    // The tag is the last kAesGcmTagSize bytes of the sealed data and the ciphertext is all before
    // it.
    auto plain = aes_gcm_open(
        key.bytes(), nonce, ByteView(reinterpret_cast<const std::uint8_t*>(aad.data()), aad.size()),
        all.first(all.size() - kAesGcmTagSize), all.last(kAesGcmTagSize));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

// The pointer leads into the object itself, so it holds only while that object lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Printable ASCII without the space. A name can therefore hold no NUL, the byte that separates it
// from the key text in the additional data.
bool is_command_name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxCommandName &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// The sealed arguments as they came: base64url text in a page's post, bytes in a request body.
using SealedData = std::variant<std::monostate, std::string_view, ByteView>;

// The checks run from the clear head inwards: command name, shape of the payload, encoding, seal,
// then the arguments. The key opens the seal, while key_text only enters the additional data.
Result<SealedCall, PageMessageError> read_call(const nlohmann::json& message,
                                               const SealedData& data, const IsolationKey& key,
                                               std::string_view key_text) {
    const nlohmann::json* cmd = member(message, "cmd");
    if (cmd == nullptr || !cmd->is_string() ||
        !is_command_name(cmd->get_ref<const std::string&>())) {
        return PageMessageError::Malformed;
    }
    const std::string& command = cmd->get_ref<const std::string&>();
    const nlohmann::json* payload = member(message, "payload");
    if (payload == nullptr || !payload->is_object()) return PageMessageError::NotSealed;
    const nlohmann::json* nonce_text = member(*payload, "nonce");
    const nlohmann::json* content_type = member(*payload, "contentType");
    // A content type that is not a string simply compares unequal, but the nonce needs its type
    // check, because get_ref throws on another type.
    if (std::holds_alternative<std::monostate>(data) || nonce_text == nullptr ||
        content_type == nullptr || !nonce_text->is_string() ||
        *content_type != "application/json") {
        return PageMessageError::NotSealed;
    }
    const auto nonce = crypto_base64url_decode(nonce_text->get_ref<const std::string&>());
    const auto* text = std::get_if<std::string_view>(&data);
    // Wiped when released: what is sealed under the run's key is as secret as the key is.
    const auto decoded = text == nullptr ? std::nullopt : crypto_base64url_decode_secure(*text);
    // An empty `decoded` is a failure only when the data came as text; for a request body there
    // was nothing to decode.
    if (!nonce || (text != nullptr && !decoded)) return PageMessageError::NotSealed;
    // The view borrows from `decoded` or from the caller's body, so both must stay alive until the
    // seal is opened.
    const ByteView sealed = text != nullptr ? ByteView(*decoded) : std::get<ByteView>(data);
    // The additional data is the key text, a NUL, then the command. Sealed arguments moved under
    // another command name therefore fail to open and give BadSeal.
    std::string aad(key_text);
    aad.push_back('\0');
    aad += command;
    const auto plain = open_sealed(key, *nonce, aad, sealed);
    if (!plain) return PageMessageError::BadSeal;
    // The reader takes only UTF-8 and wipes what it read when it refuses the text.
    auto args =
        read_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
                  kArgumentsLimits);
    if (!args) return PageMessageError::BadArguments;
    // A text such as [1] is valid JSON and gets this far. The reader wipes only what it refuses
    // itself, so a value refused here has to be wiped here.
    if (!args->is_object()) {
        wipe_texts(*args);
        return PageMessageError::BadArguments;
    }
    SealedCall call{command, std::move(*args), {}};
    std::copy(nonce->begin(), nonce->end(), call.nonce.begin());
    return call;
}

// The ticket must have exactly kTicketLength characters, each found in kHexDigits; one character
// more or fewer makes the post Malformed.
Result<PageMessage, PageMessageError> read_collect(const nlohmann::json& message) {
    const nlohmann::json* ticket = member(message, "ticket");
    if (ticket == nullptr || !ticket->is_string()) return PageMessageError::Malformed;
    const std::string& text = ticket->get_ref<const std::string&>();
    if (text.size() != kTicketLength || !std::all_of(text.begin(), text.end(), [](char c) {
            return kHexDigits.find(c) != std::string_view::npos;
        })) {
        return PageMessageError::Malformed;
    }
    return PageMessage(CollectPost{text});
}

Result<PageMessage, PageMessageError> read_drop(const nlohmann::json& message) {
    const nlohmann::json* text = member(message, "message");
    const nlohmann::json* names = member(message, "names");
    // The number of names is checked before any is copied. An empty array passes and gives a post
    // without names.
    if (text == nullptr || names == nullptr || !text->is_string() || !names->is_array() ||
        names->size() > kMaxDropNames) {
        return PageMessageError::Malformed;
    }
    DropPost post{text->get<std::string>(), {}};
    for (const auto& name : *names) {
        // One name that is not a string refuses the whole post, and the names gathered so far are
        // dropped with it.
        if (!name.is_string()) return PageMessageError::Malformed;
        post.names.push_back(name.get<std::string>());
    }
    return PageMessage(std::move(post));
}

// The text before the first line feed, which must be a call's head when a line feed follows it;
// none when the head is longer than any call's.
std::optional<std::string_view> head_of(std::string_view text) {
    const std::size_t end = text.find('\n');
    // The limit applies only where a line feed follows: a head of 4096 bytes passes and one of
    // 4097 does not. Without a line feed the whole text is returned, since a drop post may well be
    // longer.
    if (end != std::string_view::npos && end > kMaxCallHead) return std::nullopt;
    return text.substr(0, end);
}

}  // namespace

Result<PageMessage, PageMessageError> read_page_message(std::string_view text,
                                                        const IsolationKey& key,
                                                        std::string_view key_text) {
    if (text.size() > kMaxPageMessage) return PageMessageError::Malformed;
    // A call's sealed arguments follow its head after the first line feed, read where they lie
    // rather than copied out of a JSON text a megabyte long; the page's JSON never holds one.
    const auto head = head_of(text);
    if (!head) return PageMessageError::Malformed;
    // The head is shorter than the text exactly when a line feed was found, and its length is then
    // the line feed's index. In a text of "{}", a line feed and "abc", that index is 2 and the
    // sealed part starts at 3.
    const std::size_t head_end = head->size() < text.size() ? head->size() : std::string_view::npos;
    const auto message = read_json(*head, kClearPostLimits);
    if (!message || !message->is_object()) return PageMessageError::Malformed;
    const nlohmann::json* kind = member(*message, "kind");
    if (kind != nullptr && *kind == "invoke") {
        // A call without a line feed carries the empty alternative, which read_call reports as
        // NotSealed rather than Malformed.
        const SealedData data = head_end == std::string_view::npos
                                    ? SealedData()
                                    : SealedData(text.substr(head_end + 1));
        auto call = read_call(*message, data, key, key_text);
        if (!call) return call.error();
        return PageMessage(std::move(*call));
    }
    // Collect and drop posts are JSON alone, so even a single trailing line feed makes them
    // Malformed.
    if (kind != nullptr && *kind == "collect" && head_end == std::string_view::npos) {
        return read_collect(*message);
    }
    if (kind != nullptr && *kind == "drop" && head_end == std::string_view::npos) {
        return read_drop(*message);
    }
    return PageMessageError::Malformed;
}

Result<SealedCall, PageMessageError> read_call_body(ByteView body, const IsolationKey& key,
                                                    std::string_view key_text) {
    if (body.size() > kMaxPageMessage) return PageMessageError::Malformed;
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    const auto head = head_of(text);
    // A head as long as the text means that no line feed came, and a request body must have one.
    if (!head || head->size() == text.size()) return PageMessageError::Malformed;
    const std::size_t head_end = head->size();
    const auto message = read_json(*head, kClearPostLimits);
    if (!message || !message->is_object()) return PageMessageError::Malformed;
    const nlohmann::json* kind = member(*message, "kind");
    if (kind == nullptr || *kind != "invoke") return PageMessageError::Malformed;
    // The bytes after the line feed are passed on undecoded. If there are none, a head that is
    // otherwise right ends in BadSeal, being shorter than a tag.
    return read_call(*message, SealedData(body.subspan(head_end + 1)), key, key_text);
}

bool ReplayGuard::accept(const std::array<std::uint8_t, 12>& nonce) {
    std::uint64_t load = 0;
    std::uint32_t counter = 0;
    // Big-endian: last four bytes of 00 00 01 02 give the counter 258.
    for (std::size_t i = 0; i < 8; ++i) load = (load << 8) | nonce[i];
    for (std::size_t i = 8; i < 12; ++i) counter = (counter << 8) | nonce[i];
    // Held over both the test and the update, so that two threads bringing the same nonce cannot
    // both be told true.
    std::lock_guard lock(mutex_);
    auto [it, fresh] = loads_.try_emplace(load);
    Seen& seen = it->second;
    // The first counter of a load need not be its lowest: after a first 5, a late 3 is still
    // accepted, as no bit is set below.
    if (fresh) {
        seen.highest = counter;
        return true;
    }
    if (counter > seen.highest) {
        const std::uint32_t step = counter - seen.highest;
        // The old highest becomes bit step - 1 of the window below the new one.
        if (step > kWindow) {
            // Even the old highest now lies below the window, where the distance check refuses
            // every counter without needing a bit.
            seen.below = 0;
        } else {
            // Shifting a 64-bit value by 64 is undefined, so that step is handled apart. With
            // highest 10 and 9 seen (bit 0), counter 13 is a step of 3: 9 moves to bit 3 and 10
            // becomes bit 2.
            const std::uint64_t moved = step == kWindow ? 0 : seen.below << step;
            seen.below = moved | (std::uint64_t{1} << (step - 1));
        }
        seen.highest = counter;
        return true;
    }
    // The highest has no bit of its own, and a distance of 0 would make the shift below wrong.
    if (counter == seen.highest) return false;
    const std::uint32_t distance = seen.highest - counter;  // 1 and up
    // Too old to tell whether it was seen, so it is refused either way.
    if (distance > kWindow) return false;
    // With highest 100, counter 97 is at distance 3 and has bit 2.
    const std::uint64_t bit = std::uint64_t{1} << (distance - 1);
    if ((seen.below & bit) != 0) return false;
    seen.below |= bit;
    return true;
}

}  // namespace velmir::shell_fw
