// The engine's whole settings path over any settings-file bytes: the line reader, the layer, the
// merge under a fixed environment and command line, the validation and the config report. Every
// failure names a line inside the text (or none), every success holds only valid values, and a
// layer written back as a file reads as the same layer. The same bytes are also read as the
// build's pin list: a list that is taken is at most two pins, none twice, and written back in the
// form `config` shows it is the very same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api-client/tls_pins.hpp"
#include "local_commands.hpp"
#include "settings.hpp"

namespace {

using velmir::engine_main::ConfigErrorKind;
using velmir::engine_main::SettingsLayer;

constexpr std::string_view kPins = "LGC0N95Eg52eqh522oy1BKoHTE0u2ky8DytF1z0huFg=";

std::string as_file(const SettingsLayer& layer) {
    std::string text;
    auto add = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) text += std::string(key) + "=" + *value + "\n";
    };
    add("VELMIR_DATA_DIR", layer.data_folder);
    add("VELMIR_KEM_PARAMETER_SET", layer.suite);
    add("VELMIR_API_BASE_URL", layer.api_base_url);
    add("VELMIR_CUSTODY", layer.custody);
    add("VELMIR_OPERATION_AUDIT", layer.operation_audit);
    add("VELMIR_FILE_ENCRYPTION", layer.file_encryption);
    add("VELMIR_FILE_BATCH", layer.file_batch);
    return text;
}

void check_pin_list(std::string_view text) {
    const auto pins = velmir::engine_main::parse_build_tls_pins(text);
    if (!pins) {
        const auto kind = pins.error().kind;
        if (kind != ConfigErrorKind::TlsPinForm && kind != ConfigErrorKind::TooManyTlsPins &&
            kind != ConfigErrorKind::RepeatedTlsPin) {
            std::abort();
        }
        return;
    }
    const auto& list = pins.value();
    if (list.size() > velmir::api_client::kMaxBuildTlsPins) std::abort();
    std::string written;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) !=
            list.begin() + static_cast<std::ptrdiff_t>(i)) {
            std::abort();
        }
        written += (i == 0 ? "" : ",") + velmir::api_client::tls_pin_text(list[i]);
    }
    if (written != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_pin_list(text);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

    const auto layer = velmir::engine_main::settings_layer_from_text(text);
    if (!layer) {
        const auto& error = layer.error();
        const bool numbered = error.kind == ConfigErrorKind::UnknownKey ||
                              error.kind == ConfigErrorKind::RepeatedKey ||
                              error.kind == ConfigErrorKind::MalformedLine;
        if (numbered ? (error.line == 0 || error.line > lines)
                     : (error.kind != ConfigErrorKind::FileUnreadable || error.line != 0)) {
            std::abort();
        }
        return 0;
    }
    // Written back, the layer reads the same.
    const auto again = velmir::engine_main::settings_layer_from_text(as_file(layer.value()));
    if (!again || !(again.value() == layer.value())) std::abort();

    // The environment names a data folder; the command line sets the custody.
    const velmir::engine_main::EnvironmentLookup environment =
        [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "VELMIR_DATA_DIR") return std::string("/from/environment");
        return std::nullopt;
    };
    SettingsLayer command_line;
    command_line.custody = "os_store";
    const SettingsLayer merged = velmir::engine_main::merge_settings_layer(
        velmir::engine_main::merge_settings_layer(
            command_line, velmir::engine_main::environment_layer(environment)),
        layer.value());
    if (merged.data_folder != "/from/environment" || merged.custody != "os_store") std::abort();

    const auto settings = velmir::engine_main::validate_settings(merged, kPins);
    if (!settings) {
        if (static_cast<unsigned>(settings.error().kind) > 12) std::abort();
        return 0;
    }
    const auto& s = settings.value();
    if (s.data_folder.empty() || s.gateway.has_value() != merged.api_base_url.has_value()) {
        std::abort();
    }
    if (s.gateway && (!velmir::engine_main::is_valid_api_base_url(s.gateway->base_url) ||
                      s.suite != velmir::key_provider::MlKemSuite::MlKem1024)) {
        std::abort();
    }
    // The report has one line per setting (two for the gateway), each label 13 characters wide.
    const std::string report = velmir::engine_main::print_config(s, {});
    if (std::count(report.begin(), report.end(), '\n') != 10) std::abort();
    return 0;
}
