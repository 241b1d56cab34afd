#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmir::api {

// Writes one compact JSON object, member by member, in the order the caller gives them.
class JsonObjectWriter {
  public:
    JsonObjectWriter() { out_.push_back('{'); }

    void string_member(std::string_view name, std::string_view value);
    void number_member(std::string_view name, std::uint64_t value);
    // Closes the object and hands over its text; the writer is spent afterwards.
    std::string finish() &&;

  private:
    void member_name(std::string_view name);

    std::string out_;
    bool first_ = true;
};

// Appends `value` as a JSON string: quotes, reverse solidus and control bytes escaped, every
// other byte as it stands.
void append_json_string(std::string& out, std::string_view value);

}  // namespace velmir::api
