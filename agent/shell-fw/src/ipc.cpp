// The native end of the page bridge: every message a page posts arrives here, on the event loop's
// thread. A command call is opened with the run's key, checked against the permission table by
// the calling window's label, and handed to the app's invoke handler with a responder; a file
// drop post is paired with the drop the web view saw.
#include <cstring>

#include "app_core.hpp"
#include "base/secure_bytes.hpp"
#include "page_message.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

// How long a drop the web view saw stays claimable by the page's post.
constexpr gint64 kDropClaimMicroseconds = 30 * G_USEC_PER_SEC;

// Answers one page message: the reply object and its script context are the toolkit's, so the
// answer is handed to the event loop whatever thread gives it.
class PageReplySink final : public ReplySink {
  public:
    PageReplySink(std::shared_ptr<AppCore> core, WebKitScriptMessageReply* reply,
                  JSCContext* script, std::string command)
        : ReplySink(std::move(command)),
          core_(std::move(core)),
          reply_(webkit_script_message_reply_ref(reply)),
          script_(JSC_CONTEXT(g_object_ref(script))) {}
    ~PageReplySink() override { answer_if_dropped(); }

  protected:
    void deliver(std::string text) override {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* script = std::exchange(script_, nullptr);
        core_->post([reply, script, text = std::move(text)]() mutable {
            // From bytes of known length: a plain ASCII answer then becomes a script string in one
            // pass, where from a C string it went through two bytes a character first.
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(script, bytes);
            g_bytes_unref(bytes);
            // The reply may hold a decrypted text; the page's copy is the only one left.
            secure_wipe(text.data(), text.capacity());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            g_object_unref(script);
            webkit_script_message_reply_unref(reply);
        });
    }

  private:
    std::shared_ptr<AppCore> core_;
    WebKitScriptMessageReply* reply_;
    JSCContext* script_;
};

bool own_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string prefix = std::string(kAppOrigin) + "/";
    return uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The paths of the drop the page's post names: the same files, in the same order.
std::vector<std::string> claim_drop(WindowImpl& window, const std::vector<std::string>& names) {
    std::vector<std::string> uris = std::move(window.dragged_uris);
    const bool seen = window.drop_seen;
    window.dragged_uris.clear();
    window.drop_seen = false;
    if (!seen || g_get_monotonic_time() - window.dropped_at > kDropClaimMicroseconds ||
        uris.size() != names.size()) {
        return {};
    }
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < uris.size(); ++i) {
        gchar* path = g_filename_from_uri(uris[i].c_str(), nullptr, nullptr);
        if (path == nullptr) return {};
        paths.emplace_back(path);
        g_free(path);
        if (base_name(paths.back()) != names[i]) return {};
    }
    return paths;
}

void handle_call(WindowImpl& window, SealedCall call, const std::shared_ptr<ReplySink>& sink) {
    const Responder responder(sink);
    AppCore& core = window.core;
    if (!core.context.acl.allows(call.command, window.settings.label, own_page(window.view))) {
        responder.reject(not_allowed_text(call.command));
        wipe_texts(call.args);
        return;
    }
    CommandRequest request{std::move(call.command), std::move(call.args), window.settings.label};
    const bool taken =
        core.invoke && core.invoke(AppHandle(core.shared_from_this()), request, responder);
    if (!taken && !responder.answered()) responder.reject(not_found_text(request.command));
    wipe_texts(request.args);
}

void handle_drop(WindowImpl& window, const DropPost& post, const Responder& responder) {
    WebMessage message;
    const char* uri = webkit_web_view_get_uri(window.view);
    message.source = uri == nullptr ? "" : uri;
    message.text = post.message;
    message.files = claim_drop(window, post.names);
    if (window.web_message) window.web_message(window.handle(), message);
    responder.resolve(nullptr);
}

}  // namespace

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    WindowImpl& window = *static_cast<WindowImpl*>(data);
    auto core = window.core.shared_from_this();
    JSCContext* script = jsc_value_get_context(value);
    if (!jsc_value_is_string(value) || window.core.context.isolation.key == nullptr) {
        PageReplySink(core, reply, script, "").answer(false, kNotSealedText);
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto message = read_page_message(text, *window.core.context.isolation.key,
                                     window.core.context.isolation.key_text);
    g_free(text);
    if (!message) {
        PageReplySink(core, reply, script, "").answer(false, kNotSealedText);
        return TRUE;
    }
    if (auto* call = std::get_if<SealedCall>(&*message)) {
        if (!window.core.seen_seals.accept(call->nonce)) {
            wipe_texts(call->args);
            PageReplySink(core, reply, script, "").answer(false, kNotSealedText);
            return TRUE;
        }
        auto sink = std::make_shared<PageReplySink>(core, reply, script, call->command);
        handle_call(window, std::move(*call), sink);
    } else {
        auto sink = std::make_shared<PageReplySink>(core, reply, script, "");
        handle_drop(window, std::get<DropPost>(*message), Responder(sink));
    }
    return TRUE;
}

}  // namespace velmir::shell_fw
