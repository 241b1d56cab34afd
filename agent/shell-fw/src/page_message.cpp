#include "page_message.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/utf8.hpp"

namespace velmir::shellfw {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Bytes = std::vector<std::uint8_t>;

// Strict base64url without padding: the alphabet only, no length of 4k+1, zero leftover bits.
std::optional<Bytes> decode_base64url(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1u << count) - 1u;
        }
    }
    if (bits != 0) return std::nullopt;
    return out;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

// AES-256-GCM open of ciphertext || tag; none when the tag does not match.
std::optional<std::string> open_sealed(const IsolationKey& key, const Bytes& nonce,
                                       std::string_view aad, const Bytes& sealed) {
    if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return std::nullopt;
    const std::size_t length = sealed.size() - kTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    std::string plain(length, '\0');
    int written = 0;
    int final_length = 0;
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy(sealed.end() - kTagSize, sealed.end(), tag.begin());
    const bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(),
                           nonce.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &written,
                          reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          sealed.data(), static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                            &final_length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

bool is_command_name(const std::string& name) {
    return !name.empty() && name.size() <= kMaxCommandName &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

Result<PageMessage, PageMessageError> read_call(const nlohmann::json& message,
                                                const IsolationKey& key,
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
    const nlohmann::json* data_text = member(*payload, "data");
    const nlohmann::json* content_type = member(*payload, "contentType");
    if (nonce_text == nullptr || data_text == nullptr || content_type == nullptr ||
        !nonce_text->is_string() || !data_text->is_string() ||
        *content_type != "application/json") {
        return PageMessageError::NotSealed;
    }
    const auto nonce = decode_base64url(nonce_text->get_ref<const std::string&>());
    const auto sealed = decode_base64url(data_text->get_ref<const std::string&>());
    if (!nonce || !sealed) return PageMessageError::NotSealed;
    std::string aad(key_text);
    aad.push_back('\0');
    aad += command;
    auto plain = open_sealed(key, *nonce, aad, *sealed);
    if (!plain) return PageMessageError::BadSeal;
    nlohmann::json args;
    if (is_valid_utf8(*plain)) args = nlohmann::json::parse(*plain, nullptr, false);
    OPENSSL_cleanse(plain->data(), plain->size());
    if (!args.is_object()) {
        wipe_texts(args);
        return PageMessageError::BadArguments;
    }
    return PageMessage(SealedCall{command, std::move(args)});
}

Result<PageMessage, PageMessageError> read_drop(const nlohmann::json& message) {
    const nlohmann::json* text = member(message, "message");
    const nlohmann::json* names = member(message, "names");
    if (text == nullptr || names == nullptr || !text->is_string() || !names->is_array() ||
        names->size() > kMaxDropNames) {
        return PageMessageError::Malformed;
    }
    DropPost post{text->get<std::string>(), {}};
    for (const auto& name : *names) {
        if (!name.is_string()) return PageMessageError::Malformed;
        post.names.push_back(name.get<std::string>());
    }
    return PageMessage(std::move(post));
}

}  // namespace

Result<PageMessage, PageMessageError> read_page_message(std::string_view text,
                                                        const IsolationKey& key,
                                                        std::string_view key_text) {
    if (text.size() > kMaxPageMessage || !is_valid_utf8(text)) return PageMessageError::Malformed;
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return PageMessageError::Malformed;
    const nlohmann::json* kind = member(message, "kind");
    if (kind != nullptr && *kind == "invoke") return read_call(message, key, key_text);
    if (kind != nullptr && *kind == "drop") return read_drop(message);
    return PageMessageError::Malformed;
}

void wipe_texts(nlohmann::json& document) noexcept {
    std::vector<nlohmann::json*> open{&document};
    while (!open.empty()) {
        nlohmann::json* node = open.back();
        open.pop_back();
        if (node->is_string()) {
            auto& text = node->get_ref<std::string&>();
            OPENSSL_cleanse(text.data(), text.size());
        } else if (node->is_structured()) {
            for (auto& child : *node) open.push_back(&child);
        }
    }
}

}  // namespace velmir::shellfw
