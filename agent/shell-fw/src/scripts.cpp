// The scripts the framework puts into pages before their own: Object.prototype frozen in every
// frame; the page bridge in the top frame of the app's pages; the run's sealing key in the
// isolation frame's pages only.
#include <nlohmann/json.hpp>

#include "app_core.hpp"
#include "base/secure_bytes.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace scripts {
extern const std::string_view kPageBridge;
extern const std::string_view kIsolationKey;
}  // namespace scripts

namespace {

void add_script(WebKitUserContentManager* content, const std::string& source,
                WebKitUserContentInjectedFrames frames, const std::string& allowed) {
    // WebKit wants a null-terminated list of address patterns. An empty `allowed` passes no list
    // at all, which lets the script into every page.
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               allowed.empty() ? nullptr : allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds a reference of its own, so this one can go.
    webkit_user_script_unref(script);
}

}  // namespace

void add_page_scripts(WindowImpl& window) {
    const AppContext& context = window.core.context;
    if (context.freeze_prototype) {
        add_script(window.content, "Object.freeze(Object.prototype);",
                   WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, "");
    }
    const IsolationFrame& frame = context.isolation;
    // Without an isolation scheme or key, neither the bridge nor the key script is added; the
    // freezing above does not depend on them.
    if (frame.scheme.empty() || frame.key == nullptr) return;

    const nlohmann::json bridge = {
        {"handler", kIpcHandlerName},
        {"frameUrl", frame.scheme + "://" + std::string(kAppHost) + "/index.html"},
        {"fileDrop", true},
    };
    // The stored text has to be a callable expression, since the settings are appended as its
    // argument in parentheses; dump() does the quoting.
    add_script(window.content, std::string(scripts::kPageBridge) + "(" + bridge.dump() + ");",
               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, std::string(kAppOrigin) + "/*");

    nlohmann::json key = {
        {"origin", kAppOrigin},
        {"keyText", frame.key_text},
        {"key", nlohmann::json::array()},
    };
    // Each byte becomes a JSON number, so bytes 1 and 255 arrive as [1,255].
    for (const std::uint8_t byte : frame.key->bytes()) key["key"].push_back(byte);
    std::string source = std::string(scripts::kIsolationKey) + "(" + key.dump() + ");";
    // The isolation page is loaded as a frame, so a top-frame script would miss it; the pattern
    // confines the key to that page's scheme and host.
    add_script(window.content, source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
               frame.scheme + "://" + std::string(kAppHost) + "/*");
    // Has to follow add_script, which still reads `source`.
    secure_wipe(source.data(), source.size());
    for (auto& byte : key["key"]) byte = 0;
}

}  // namespace velmir::shell_fw
