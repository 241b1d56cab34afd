#include "diagnose/service_state.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace velmir::agent::diagnose {
namespace {

constexpr const char* kManager = "org.freedesktop.systemd1";
constexpr const char* kUnitPathPrefix = "/org/freedesktop/systemd1/unit";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
// A manager that does not answer must not hold the diagnosis for the library's default 25 s.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

struct BusClose {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusClose>;

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};
using TextPtr = std::unique_ptr<char, FreeText>;

std::optional<std::string> unit_property(sd_bus* bus, const char* path, const char* name) {
    sd_bus_error error{};  // all null, as the library's own initializer makes it
    char* value = nullptr;
    const int result =
        sd_bus_get_property_string(bus, kManager, path, kUnitInterface, name, &error, &value);
    sd_bus_error_free(&error);
    const TextPtr owned(value);
    if (result < 0 || value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string service_state_of(std::string_view load_state, std::string_view active_state) {
    if (load_state == "not-found") return "not_installed";
    if (active_state == "active") return "running";
    if (active_state == "activating") return "starting";
    if (active_state == "deactivating") return "stopping";
    if (active_state == "inactive" || active_state == "failed") return "stopped";
    return "unknown";
}

std::string service_state(std::string_view unit) {
    sd_bus* opened = nullptr;
    if (sd_bus_open_system(&opened) < 0) return "unknown";
    const BusPtr bus(opened);
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);

    // The manager answers for a unit's object even when the unit was never loaded: its LoadState
    // then says whether such a unit exists.
    char* encoded = nullptr;
    const std::string unit_text(unit);
    if (sd_bus_path_encode(kUnitPathPrefix, unit_text.c_str(), &encoded) < 0) return "unknown";
    const TextPtr path(encoded);

    const auto load_state = unit_property(bus.get(), path.get(), "LoadState");
    if (!load_state) return "unknown";
    if (*load_state == "not-found") return service_state_of(*load_state, "");
    const auto active_state = unit_property(bus.get(), path.get(), "ActiveState");
    if (!active_state) return "unknown";
    return service_state_of(*load_state, *active_state);
}

}  // namespace velmir::agent::diagnose
