#include "text/latency.hpp"

#include <algorithm>

namespace velmir::agent::text {
namespace {

constexpr std::size_t kMaxStepBytes = 40;

bool is_step_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxStepBytes &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

std::uint64_t whole_microseconds(std::chrono::nanoseconds elapsed) noexcept {
    if (elapsed.count() <= 0) return 0;
    // A nanosecond count always fits: its microseconds never reach the 64-bit maximum.
    return static_cast<std::uint64_t>(elapsed.count()) / 1000U;
}

std::optional<Latency> parse_latency(const std::optional<ipc_proto::ListText>& latency,
                                     std::chrono::nanoseconds elapsed) {
    if (!latency) return std::nullopt;
    const auto elements = ipc_proto::read_list<ipc_proto::LatencyStepRead>(*latency);
    if (!elements) return std::nullopt;
    Latency read;
    read.steps.reserve(elements->size());
    for (const ipc_proto::LatencyStepRead& element : *elements) {
        if (!element.step || !is_step_name(*element.step)) return std::nullopt;
        read.steps.push_back({std::string(*element.step), element.us.value_or(0)});
    }
    read.round_trip_us = whole_microseconds(elapsed);
    return read;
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

}  // namespace velmir::agent::text
