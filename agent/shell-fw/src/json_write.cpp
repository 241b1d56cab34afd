#include "shell-fw/json_write.hpp"

#include <string_view>

#include "base/json_writer.hpp"
#include "base/utf8.hpp"

namespace velmir::shell_fw {
namespace {

// A string's quoted text. Well-formed text goes run by run; text that is not UTF-8 goes to the
// generic writer, whose replacement of each invalid piece stays the one rule.
template <class Json>
void append_string(std::string& out, const std::string& text) {
    if (!is_valid_utf8(text)) {
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    AppendSink sink(out);
    JsonWriter<AppendSink>(sink).string(std::string_view(text));
}

template <class Json>
void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            append_string<Json>(out, value.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                append_value(out, element);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                append_string<Json>(out, key);
                out.push_back(':');
                append_value(out, member);
            }
            out.push_back('}');
            return;
        }
        default:
            // Numbers, literals and binary values are short: the generic writer's own forms.
            out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
    }
}

}  // namespace

void append_json(std::string& out, const nlohmann::json& value) {
    append_value(out, value);
}

void append_json(std::string& out, const nlohmann::ordered_json& value) {
    append_value(out, value);
}

}  // namespace velmir::shell_fw
