#include "commands/engine_reply.hpp"

#include <algorithm>
#include <vector>

namespace velmir::agent {

ReplyJson engine_result_reply(const nlohmann::json& result) {
    if (result.is_array()) {
        ReplyJson out = ReplyJson::array();
        for (const nlohmann::json& element : result) out.push_back(engine_result_reply(element));
        return out;
    }
    if (!result.is_object()) return ReplyJson(result);
    std::vector<const nlohmann::json::object_t::value_type*> members;
    members.reserve(result.size());
    for (const auto& member : result.get_ref<const nlohmann::json::object_t&>()) {
        members.push_back(&member);
    }
    // A text's compare is its bytes', each taken as unsigned.
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    ReplyJson out = ReplyJson::object();
    for (const auto* member : members)
        out.emplace(member->first, engine_result_reply(member->second));
    return out;
}

CommandReply engine_reply(Result<nlohmann::json, engine_client::CommandError> outcome) {
    if (!outcome) return outcome.error();
    return engine_result_reply(*outcome);
}

}  // namespace velmir::agent
