#include "account/reply_json.hpp"

namespace velmir::agent {
namespace {

// The library's own document builder, stopped at the first value nested too deep.
template <class Json>
class DepthLimitedBuilder {
  public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    explicit DepthLimitedBuilder(Json& root) : builder_(root, false) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
    // The value's text is not kept (and the library hands binary formats' numbers over with a
    // text of another type).
    template <class Text>
    bool number_float(number_float_t value, const Text&) {
        return builder_.number_float(value, string_t());
    }
    bool string(string_t& value) { return builder_.string(value); }
    bool binary(binary_t& value) { return builder_.binary(value); }
    bool key(string_t& value) { return builder_.key(value); }
    bool start_object(std::size_t count) { return deeper() && builder_.start_object(count); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t count) { return deeper() && builder_.start_array(count); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return builder_.parse_error(position, token, error);
    }

  private:
    bool deeper() { return ++depth_ <= kReplyDepthLimit; }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    std::size_t depth_ = 0;
};

template <class Json>
std::optional<Json> parse_limited(std::string_view text) {
    Json root;
    DepthLimitedBuilder<Json> builder(root);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return root;
}

}  // namespace

std::optional<nlohmann::json> parse_reply_json(std::string_view text) {
    return parse_limited<nlohmann::json>(text);
}

std::optional<SecretJson> parse_secret_reply_json(std::string_view text) {
    return parse_limited<SecretJson>(text);
}

}  // namespace velmir::agent
