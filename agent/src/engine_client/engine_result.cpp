#include "engine_client/engine_result.hpp"

#include <algorithm>
#include <vector>

#include "json-read/json_read.hpp"

namespace velmir::agent::engine_client {

nlohmann::json EngineResult::document() const {
    // The reply's reader took the text under the same grammar as this reader: it reads.
    return json_read::read_json(text_).value_or(nullptr);
}

nlohmann::ordered_json engine_result_reply(const nlohmann::json& result) {
    using Ordered = nlohmann::ordered_json;
    if (result.is_array()) {
        Ordered out = Ordered::array();
        for (const nlohmann::json& element : result) out.push_back(engine_result_reply(element));
        return out;
    }
    if (!result.is_object()) return Ordered(result);
    std::vector<const nlohmann::json::object_t::value_type*> members;
    members.reserve(result.size());
    for (const auto& member : result.get_ref<const nlohmann::json::object_t&>()) {
        members.push_back(&member);
    }
    // A text's compare is its bytes', each taken as unsigned.
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    Ordered out = Ordered::object();
    for (const auto* member : members)
        out.emplace(member->first, engine_result_reply(member->second));
    return out;
}

nlohmann::ordered_json engine_result_reply(const EngineResult& result) {
    return engine_result_reply(result.document());
}

}  // namespace velmir::agent::engine_client
