// The native end of the page bridge: every message a page posts, and every request of the call
// address, arrives here, on the event loop's thread. A command call is opened with the run's key,
// checked against the permission table by the calling window's label, and handed to the app's
// invoke handler with a responder; a file drop post is paired with the drop the web view saw.
#include <libsoup/soup.h>

#include <cstring>
#include <optional>

#include "app_core.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "call_request.hpp"
#include "page_message.hpp"
#include "page_server.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

// How long a drop the web view saw stays claimable by the page's post.
constexpr gint64 kDropClaimMicroseconds = 30 * G_USEC_PER_SEC;

// Hands `text` to the page as the answer of its post, then wipes it; takes the reference to
// `reply`. Event loop only.
//
// The text goes as the reply's message, which the page's bridge reads. A script value would have
// to live in the one script context the web engine reads replies with at that moment: the engine
// drops that context after some idle seconds and makes another for the next message, and a value
// made in any other context (the message's, kept past its handler, or one of the app's own)
// corrupts the engine's strings and ends the process. A text needs no context at all.
void return_text(WebKitScriptMessageReply* reply, SecureString& text) {
    // The web engine takes its own copy here, in strings of its making that nothing of ours can
    // wipe; ours goes at once rather than whenever the text is released.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    secure_wipe(text.data(), text.capacity());
    webkit_script_message_reply_unref(reply);
}

// Answers one page message: the reply object is the toolkit's, so the answer is handed to the
// event loop whatever thread gives it. Once the loop has ended the reply is let go of unanswered
// and never released: released unanswered, it would answer through the engine's script context
// from this thread.
class PageReplySink final : public ReplySink {
  public:
    PageReplySink(std::shared_ptr<AppCore> core, WebKitScriptMessageReply* reply,
                  std::string command)
        : ReplySink(std::move(command)),
          core_(std::move(core)),
          reply_(webkit_script_message_reply_ref(reply)) {}
    ~PageReplySink() override { answer_if_dropped(); }

  protected:
    void deliver(SecureString text) override {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        if (core_->loop_state.load() == LoopState::Ended) return;
        core_->post([reply, text = std::move(text)]() mutable { return_text(reply, text); });
    }

  private:
    std::shared_ptr<AppCore> core_;
    WebKitScriptMessageReply* reply_;
};

// Answers a call that came as a request body: the answer waits under the call's ticket in its
// window for the page to collect it, or goes at once to the collect post already waiting.
class ParkedReplySink final : public ReplySink {
  public:
    ParkedReplySink(std::shared_ptr<AppCore> core, std::string label, std::string ticket,
                    std::string command)
        : ReplySink(std::move(command)),
          core_(std::move(core)),
          label_(std::move(label)),
          ticket_(std::move(ticket)) {}
    ~ParkedReplySink() override { answer_if_dropped(); }

  protected:
    void deliver(SecureString text) override {
        if (core_->loop_state.load() == LoopState::Ended) return;
        core_->post(
            [core = core_, label = label_, ticket = ticket_, text = std::move(text)]() mutable {
                WindowImpl* window = core->find_window(label);
                const auto it = window == nullptr ? decltype(window->parked)::iterator()
                                                  : window->parked.find(ticket);
                // The page went: nobody holds the ticket any more.
                if (window == nullptr || it == window->parked.end()) return;
                ParkedAnswer& parked = it->second;
                if (parked.collector == nullptr) {
                    parked.text = std::move(text);
                    parked.given = true;
                    return;
                }
                return_text(std::exchange(parked.collector, nullptr), text);
                window->parked.erase(it);
            });
    }

  private:
    std::shared_ptr<AppCore> core_;
    std::string label_;
    std::string ticket_;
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

// The file a dropped address names on this computer: a "file:" address without a host, or with
// this one's; none for anything else (a web address, another computer's file).
std::optional<std::string> local_path(const std::string& uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool here = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 ||
                      g_ascii_strcasecmp(host, g_get_host_name()) == 0;
    std::optional<std::string> found;
    if (path != nullptr && here) found = path;
    g_free(path);
    g_free(host);
    return found;
}

// What the view saw dropped, for the page's post: the same files in the same order when the page
// names them; all of the drop when the page was given no files (the web engine hands a page the
// drop's addresses without its files). Nothing when the drop is not the one the page names.
void claim_drop(WindowImpl& window, const std::vector<std::string>& names, WebMessage& message) {
    std::vector<std::string> uris = std::move(window.dragged_uris);
    const bool seen = window.dropped_in != nullptr && window.dropped_in == window.dragged_in;
    window.dragged_uris.clear();
    window.dragged_in = nullptr;
    window.dropped_in = nullptr;
    if (!seen || g_get_monotonic_time() - window.dropped_at > kDropClaimMicroseconds ||
        (!names.empty() && uris.size() != names.size())) {
        return;
    }
    std::vector<std::string> paths;
    std::vector<std::string> foreign;
    for (std::size_t i = 0; i < uris.size(); ++i) {
        std::optional<std::string> path = local_path(uris[i]);
        if (!names.empty() && (!path || base_name(*path) != names[i])) return;
        if (path) {
            paths.push_back(std::move(*path));
        } else {
            foreign.push_back(uris[i]);
        }
    }
    message.files = std::move(paths);
    message.foreign = std::move(foreign);
}

void handle_drop(WindowImpl& window, const DropPost& post, const Responder& responder) {
    WebMessage message;
    const char* uri = webkit_web_view_get_uri(window.view);
    message.source = uri == nullptr ? "" : uri;
    message.text = post.message;
    claim_drop(window, post.names, message);
    if (window.web_message) window.web_message(window.handle(), message);
    responder.resolve(nullptr);
}

// Every sealed call, whichever road brought it: opened, taken once, then handed on; `sink_for`
// makes the answer's sink for the call's command.
template <class SinkFor>
void take_call(WindowImpl& window, Result<SealedCall, PageMessageError> call, SinkFor sink_for) {
    if (!call) {
        sink_for(std::string())->answer(false, kNotSealedText);
        return;
    }
    if (!window.core.seen_seals.accept(call->nonce)) {
        wipe_texts(call->args);
        sink_for(std::string())->answer(false, kNotSealedText);
        return;
    }
    auto sink = sink_for(call->command);
    call_from_page(window, std::move(call->command), std::move(call->args), sink);
}

void collect_answer(WindowImpl& window, WebKitScriptMessageReply* reply,
                    const std::string& ticket) {
    const auto it = window.parked.find(ticket);
    if (it == window.parked.end() || it->second.collector != nullptr) {
        PageReplySink(window.core.shared_from_this(), reply, "").answer(false, kNotSealedText);
        return;
    }
    ParkedAnswer& parked = it->second;
    if (!parked.given) {
        parked.collector = webkit_script_message_reply_ref(reply);
        return;
    }
    return_text(webkit_script_message_reply_ref(reply), parked.text);
    window.parked.erase(it);
}

WindowImpl* window_of_view(AppCore& core, WebKitWebView* view) {
    for (auto& [label, window] : core.windows) {
        if (window->view == view && view != nullptr) return window.get();
    }
    return nullptr;
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
    const char* value = headers == nullptr ? nullptr : soup_message_headers_get_one(headers, name);
    return value == nullptr ? std::nullopt : std::optional<std::string_view>(value);
}

// The body whole; none when it is over the limit or cannot be read. It lies in memory already:
// the page sends it as an array of bytes. Sealed under the run's key, it is as secret as the key
// is: the room it outgrows is wiped.
std::optional<SecureBytes> read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return SecureBytes();
    constexpr std::size_t kChunk = 256 * 1024;
    SecureBytes body;
    std::optional<SecureBytes> outcome;
    for (;;) {
        const std::size_t had = body.size();
        body.resize(had + kChunk);
        const gssize n = g_input_stream_read(stream, body.data() + had, kChunk, nullptr, nullptr);
        if (n < 0) break;
        body.resize(had + static_cast<std::size_t>(n));
        if (body.size() > kMaxCallBody) break;
        if (n == 0) {
            outcome = std::move(body);
            break;
        }
    }
    g_object_unref(stream);
    return outcome;
}

void refuse_request(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::optional<std::string> new_ticket() {
    std::array<std::uint8_t, kTicketLength / 2> bytes{};
    if (!fill_random(bytes)) return std::nullopt;
    return to_hex(bytes);
}

}  // namespace

void call_from_page(WindowImpl& window, std::string command, nlohmann::json args,
                    const std::shared_ptr<ReplySink>& sink) {
    const Responder responder(sink);
    AppCore& core = window.core;
    if (!core.context.acl.allows(command, window.settings.label, own_page(window.view))) {
        responder.reject(not_allowed_text(command));
        wipe_texts(args);
        return;
    }
    CommandRequest request{std::move(command), std::move(args), window.settings.label};
    const bool taken =
        core.invoke && core.invoke(AppHandle(core.shared_from_this()), request, responder);
    if (!taken && !responder.answered()) responder.reject(not_found_text(request.command));
    wipe_texts(request.args);
}

ParkedAnswer::~ParkedAnswer() {
    // A collect post left waiting gets no value: its page is going. The engine answers it itself,
    // in its own script context, on this thread (the event loop's).
    if (collector != nullptr) webkit_script_message_reply_unref(collector);
}

void on_call_request(AppCore& core, WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const CallRequestHead head{method == nullptr ? "" : method,
                               webkit_uri_scheme_request_get_uri(request),
                               header(headers, "Origin"), header(headers, "Referer")};
    WindowImpl* window = window_of_view(core, webkit_uri_scheme_request_get_web_view(request));
    if (!is_own_call_request(head) || window == nullptr || core.context.isolation.key == nullptr ||
        !own_page(window->view) || window->parked.size() >= kMaxParkedAnswers) {
        refuse_request(request);
        return;
    }
    const auto body = read_body(request);
    auto ticket = body ? new_ticket() : std::nullopt;
    if (!ticket) {
        refuse_request(request);
        return;
    }
    window->parked.try_emplace(*ticket);
    finish_with_body(request, *ticket, "text/plain", {{"Cache-Control", "no-store"}});
    auto call = read_call_body(*body, *core.context.isolation.key, core.context.isolation.key_text);
    take_call(*window, std::move(call), [&](std::string command) {
        return std::make_shared<ParkedReplySink>(core.shared_from_this(), window->settings.label,
                                                 *ticket, std::move(command));
    });
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    WindowImpl& window = *static_cast<WindowImpl*>(data);
    auto core = window.core.shared_from_this();
    if (!jsc_value_is_string(value) || window.core.context.isolation.key == nullptr) {
        PageReplySink(core, reply, "").answer(false, kNotSealedText);
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    auto message = read_page_message(text, *window.core.context.isolation.key,
                                     window.core.context.isolation.key_text);
    secure_wipe(text, std::strlen(text));
    g_free(text);
    if (!message) {
        PageReplySink(core, reply, "").answer(false, kNotSealedText);
        return TRUE;
    }
    if (auto* call = std::get_if<SealedCall>(&*message)) {
        take_call(window, std::move(*call), [&](std::string command) {
            return std::make_shared<PageReplySink>(core, reply, std::move(command));
        });
    } else if (auto* collect = std::get_if<CollectPost>(&*message)) {
        collect_answer(window, reply, collect->ticket);
    } else {
        auto sink = std::make_shared<PageReplySink>(core, reply, "");
        handle_drop(window, std::get<DropPost>(*message), Responder(sink));
    }
    return TRUE;
}

}  // namespace velmir::shell_fw
