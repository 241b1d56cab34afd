#include "file/file_reveal.hpp"

#include <gio/gio.h>

#include "base/child_program.hpp"

namespace velmir::agent::file {
namespace {

// A path of any bytes as a file URI: GLib escapes what a URI cannot hold as it stands.
bool show_items(const std::filesystem::path& path, const std::string& startup_id,
                std::chrono::milliseconds wait) {
    GError* error = nullptr;
    // A connection of its own, not the process's shared one: it follows the session bus named
    // now, and nothing of it outlives the call.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        g_clear_error(&error);
        g_object_unref(bus);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(ass)", &uris, startup_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(wait.count()), nullptr, &error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool open_folder(const std::filesystem::path& folder,
                 const std::optional<std::string>& launch_token) {
    ProgramSetup setup;
    if (launch_token) setup.environment.push_back("DESKTOP_STARTUP_ID=" + *launch_token);
    const auto child = start_program("/usr/bin/xdg-open", {folder.string()}, setup);
    if (!child) return false;
    // Not waited for by the command.
    reap_when_done(*child);
    return true;
}

}  // namespace

Result<void, engine_client::CommandError> reveal_file(
    const std::filesystem::path& path, const std::optional<std::string>& launch_token,
    std::chrono::milliseconds wait) {
    // Without a token the startup id is empty, which the interface takes for "none".
    if (show_items(path, launch_token.value_or(""), wait)) return {};
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && open_folder(folder, launch_token)) return {};
    return engine_client::command_error(engine_client::AgentErrorCode::file_io);
}

}  // namespace velmir::agent::file
