#include "text/latency.hpp"

#include <algorithm>

namespace velmir::agent {
namespace {

constexpr std::size_t kMaxStepBytes = 40;

bool is_step_name(const nlohmann::json& step) {
    if (!step.is_string()) return false;
    const auto& name = step.get_ref<const std::string&>();
    return !name.empty() && name.size() <= kMaxStepBytes &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::uint64_t us_or_zero(const nlohmann::json& element) {
    const auto found = element.find("us");
    return found != element.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

}  // namespace

std::uint64_t whole_microseconds(std::chrono::nanoseconds elapsed) noexcept {
    if (elapsed.count() <= 0) return 0;
    // A nanosecond count always fits: its microseconds never reach the 64-bit maximum.
    return static_cast<std::uint64_t>(elapsed.count()) / 1000U;
}

std::optional<Latency> parse_latency(const nlohmann::json& result,
                                     std::chrono::nanoseconds elapsed) {
    if (!result.is_object()) return std::nullopt;
    const auto found = result.find("latency");
    if (found == result.end() || !found->is_array()) return std::nullopt;
    // The array itself, not the JSON iterator, which GCC 12 at -O3 takes for a null dereference.
    const auto& elements = found->get_ref<const nlohmann::json::array_t&>();
    Latency latency;
    latency.steps.reserve(elements.size());
    for (const auto& element : elements) {
        if (!element.is_object()) return std::nullopt;
        const auto step = element.find("step");
        if (step == element.end() || !is_step_name(*step)) return std::nullopt;
        latency.steps.push_back({step->get<std::string>(), us_or_zero(element)});
    }
    latency.round_trip_us = whole_microseconds(elapsed);
    return latency;
}

nlohmann::ordered_json latency_json(const std::optional<Latency>& latency) {
    if (!latency) return nullptr;
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const LatencyStep& step : latency->steps) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["step"] = step.step;
        entry["us"] = step.us;
        steps.push_back(std::move(entry));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["steps"] = std::move(steps);
    out["round_trip_us"] = latency->round_trip_us;
    return out;
}

}  // namespace velmir::agent
