#include "json-read/json_read.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_scan.hpp"
#include "base/hex.hpp"
#include "base/secure_bytes.hpp"
#include "base/utf8.hpp"

namespace velmir::json_read {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Stands in for a string's text while it is measured: what the text would hold, and whether an
// escape made it differ from the bytes it was read from.
struct TextLength {
    std::size_t length = 0;
    bool escaped = false;

    void append(const char* from, const char* to) { length += static_cast<std::size_t>(to - from); }
    void push_back(char) {
        ++length;
        escaped = true;
    }
};

template <class Json>
class Reader {
  public:
    using Text = typename Json::string_t;

    Reader(std::string_view text, const JsonLimits& limits)
        : at_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

    bool read(Json& root) {
        root_ = &root;
        constexpr std::string_view mark = "\xEF\xBB\xBF";
        if (static_cast<std::size_t>(end_ - at_) >= mark.size() &&
            std::memcmp(at_, mark.data(), mark.size()) == 0) {
            at_ += mark.size();
        }
        // The open arrays and objects, innermost last. A container is only ever added to while it
        // is innermost, so the pointers to the ones around it stay good.
        std::vector<Json*> open;
        Json* slot = &root;
        std::size_t values = 0;
        for (;;) {
            skip_space();
            if (at_ == end_ || ++values > limits_.values) return false;
            const char c = *at_;
            // The container that starts here would be this many deep.
            if ((c == '{' || c == '[') && open.size() >= limits_.depth) return false;
            if (c == '{') {
                ++at_;
                *slot = Json::object();
                skip_space();
                if (at_ != end_ && *at_ == '}') {
                    ++at_;
                } else {
                    open.push_back(slot);
                    if (!(slot = member_slot(*slot))) return false;
                    continue;
                }
            } else if (c == '[') {
                ++at_;
                *slot = Json::array();
                skip_space();
                if (at_ != end_ && *at_ == ']') {
                    ++at_;
                } else {
                    open.push_back(slot);
                    slot = &slot->template get_ref<typename Json::array_t&>().emplace_back();
                    continue;
                }
            } else if (c == '"') {
                if (!read_string(scratch_)) return false;
                *slot = std::move(scratch_);
                scratch_ = Text();
            } else if (!read_scalar(*slot)) {
                return false;
            }
            // A value is complete: close what it completes, then find the next slot.
            for (;;) {
                skip_space();
                if (open.empty()) return at_ == end_;
                if (at_ == end_) return false;
                Json& container = *open.back();
                const char next = *at_++;
                if (next == ',') {
                    slot =
                        container.is_object()
                            ? member_slot(container)
                            : &container.template get_ref<typename Json::array_t&>().emplace_back();
                    if (slot == nullptr) return false;
                    break;
                }
                if (next != (container.is_object() ? '}' : ']')) return false;
                open.pop_back();
            }
        }
    }

    Text& scratch() { return scratch_; }

  private:
    void skip_space() {
        while (at_ != end_ && is_space(*at_)) ++at_;
    }

    // A key and its colon; the place for its value, none when they are not there.
    Json* member_slot(Json& object) {
        skip_space();
        if (at_ == end_ || *at_ != '"' || !read_string(scratch_)) return nullptr;
        skip_space();
        if (at_ == end_ || *at_ != ':') return nullptr;
        ++at_;
        auto& members = object.template get_ref<typename Json::object_t&>();
        auto [it, fresh] = members.try_emplace(std::move(scratch_));
        scratch_ = Text();
        if (!fresh && limits_.root_keys_once && &object == root_) return nullptr;
        return &it->second;
    }

    bool read_scalar(Json& slot) {
        const auto literal = [this](std::string_view word) {
            if (static_cast<std::size_t>(end_ - at_) < word.size() ||
                std::memcmp(at_, word.data(), word.size()) != 0) {
                return false;
            }
            at_ += word.size();
            return true;
        };
        const char c = *at_;
        if (c == 't') {
            slot = true;
            return literal("true");
        }
        if (c == 'f') {
            slot = false;
            return literal("false");
        }
        if (c == 'n') {
            slot = nullptr;
            return literal("null");
        }
        if (c != '-' && (c < '0' || c > '9')) return false;
        // Numbers are few and short: the generic reader gives each its exact value and kind.
        // A run of number characters that is not one number would be refused there too, since
        // none of them may follow a value.
        const char* start = at_;
        while (at_ != end_ && is_number_char(*at_)) ++at_;
        slot = Json::parse(start, at_, nullptr, false);
        return !slot.is_discarded();
    }

    // A string from its opening quotation mark, kept in one buffer of exactly its size: a text
    // (a password, a plaintext to encrypt) that grew as it was read would leave what it held so
    // far in each block it outgrew. It is read and measured first; one without escapes is then
    // the very bytes it was read from, and one with escapes is taken again from escape to escape,
    // its UTF-8 known good by then.
    bool read_string(Text& out) {
        out.clear();
        const char* const start = at_ + 1;
        TextLength measured;
        if (!measure_string(measured)) return false;
        if (!measured.escaped) {
            out.assign(start, measured.length);
            return true;
        }
        const char* const after = at_;
        const char* const close = after - 1;  // the closing quotation mark
        out.reserve(measured.length);
        at_ = start;
        for (;;) {
            const void* found = std::memchr(at_, '\\', static_cast<std::size_t>(close - at_));
            const char* const escape = found == nullptr ? close : static_cast<const char*>(found);
            out.append(at_, escape);
            if (escape == close) break;
            at_ = escape + 1;
            static_cast<void>(read_escape(out));  // read above: it cannot fail now
        }
        at_ = after;
        return true;
    }

    // Reads a string from its opening quotation mark to past its closing one: whether it is one,
    // and what it holds; its runs without escapes are measured whole.
    bool measure_string(TextLength& out) {
        ++at_;
        const char* run = at_;
        const char* stop = find_string_stop(run, end_);
        for (;;) {
            if (stop == end_) return false;
            const auto c = static_cast<unsigned char>(*stop);
            if (c == '"') {
                out.append(run, stop);
                at_ = stop + 1;
                return true;
            }
            if (c >= 0x80) {
                // Letters beyond ASCII come in runs (a word, a script): each is looked at here
                // rather than by a scan that would stop at every one.
                do {
                    const Utf8Sequence sequence = utf8_sequence_at(
                        std::string_view(stop, static_cast<std::size_t>(end_ - stop)));
                    if (!sequence.well_formed) return false;
                    stop += sequence.length;
                } while (stop != end_ && static_cast<unsigned char>(*stop) >= 0x80);
                stop = find_string_stop(stop, end_);
                continue;
            }
            if (c != '\\') return false;  // a control character
            out.append(run, stop);
            at_ = stop + 1;
            if (!read_escape(out)) return false;
            run = at_;
            stop = find_string_stop(run, end_);
        }
    }

    template <class Text>
    bool read_escape(Text& out) {
        if (at_ == end_) return false;
        const char c = *at_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back(c);
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        if (!read_hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
            at_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    bool read_hex4(std::uint32_t& code) {
        if (end_ - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const auto digit = hex_digit_value(at_[i]);
            if (!digit) return false;
            code = (code << 4) | *digit;
        }
        at_ += 4;
        return true;
    }

    const char* at_;
    const char* end_;
    JsonLimits limits_;
    Json* root_ = nullptr;
    Text scratch_;
};

template <class Json>
void wipe_all_texts(Json& document) noexcept {
    std::vector<Json*> open{&document};
    while (!open.empty()) {
        Json* node = open.back();
        open.pop_back();
        if (node->is_string()) {
            auto& text = node->template get_ref<typename Json::string_t&>();
            secure_wipe(text.data(), text.capacity());
        } else if (node->is_object()) {
            for (auto& member : node->template get_ref<typename Json::object_t&>()) {
                open.push_back(&member.second);
            }
        } else if (node->is_array()) {
            for (auto& child : node->template get_ref<typename Json::array_t&>()) {
                open.push_back(&child);
            }
        }
    }
}

template <class Json>
std::optional<Json> read_document(std::string_view text, const JsonLimits& limits) {
    Json root;
    Reader<Json> reader(text, limits);
    if (!reader.read(root)) {
        auto& scratch = reader.scratch();
        secure_wipe(scratch.data(), scratch.capacity());
        wipe_all_texts(root);
        return std::nullopt;
    }
    return root;
}

}  // namespace

std::optional<nlohmann::json> read_json(std::string_view text) {
    return read_document<nlohmann::json>(text, JsonLimits{});
}

std::optional<nlohmann::json> read_json(std::string_view text, const JsonLimits& limits) {
    return read_document<nlohmann::json>(text, limits);
}

std::optional<SecretJson> read_secret_json(std::string_view text, const JsonLimits& limits) {
    return read_document<SecretJson>(text, limits);
}

void wipe_texts(nlohmann::json& document) noexcept {
    wipe_all_texts(document);
}

void wipe_texts(nlohmann::ordered_json& document) noexcept {
    wipe_all_texts(document);
}

}  // namespace velmir::json_read
