#include "diagnose/engine_event.hpp"

namespace velmir::agent::diagnose {

nlohmann::ordered_json engine_event_json(const EngineEvent& event) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["time"] = event.time;
    out["level"] = event.level;
    out["id"] = event.id;
    out["text"] = event.text;
    return out;
}

}  // namespace velmir::agent::diagnose
