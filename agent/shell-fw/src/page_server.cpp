/*
 * Serves the app's pages and the isolation frame's pages from asset tables over custom URI
 * schemes, and builds the content security policy each HTML page is sent with. Registration ties
 * both schemes to one handler, which picks the table and the policy by the request's scheme and
 * passes the app's call path on to the call handler instead. A policy is built anew for each HTML
 * answer, because the script and style hashes it allows depend on the page's path.
 */
#include "page_server.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app_core.hpp"
#include "call_request.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

// The hashes of one kind that a page of `table` may run: the table's for every page and its own.
std::string sources(const AssetTable* table, std::string_view path, HashKind kind,
                    bool every_page = true) {
    if (table == nullptr) return {};
    std::string out;
    // With every_page false the common list is empty and only the page's own hashes remain. The
    // result is joined by single spaces, as a policy directive lists its sources.
    const std::span<const CspHash> common =
        every_page ? table->every_page : std::span<const CspHash>();
    for (const auto list : {common, table->page_hashes(path)}) {
        for (const CspHash& hash : list) {
            if (hash.kind != kind || hash.value.empty()) continue;
            if (!out.empty()) out += ' ';
            out += hash.value;
        }
    }
    return out;
}

// The request is finished with an error instead of a response; the GError made here is still ours
// to free.
void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void delete_body(gpointer data) {
    delete static_cast<std::string*>(data);
}

// `data` is the core given at registration as a bare pointer with no destroy notice, so the core
// must outlive the web context's use of this handler.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    AppCore& core = *static_cast<AppCore*>(data);
    const std::string_view scheme = webkit_uri_scheme_request_get_scheme(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // A string_view must not be built from a null pointer, so a missing path becomes an empty one.
    const std::string_view path = raw_path == nullptr ? std::string_view() : raw_path;
    const bool app_page = scheme == kAppScheme;
    // Only the app's scheme has the call path; under the frame's scheme the same path is looked up
    // as an ordinary asset.
    if (app_page && path == kCallPath) {
        on_call_request(core, request);
        return;
    }
    const AssetTable* table = app_page ? core.context.assets : core.context.isolation.pages;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    // g_strcmp0 accepts null, so an address without a host compares unequal and is answered as not
    // found, like one that does not parse.
    const bool local = uri != nullptr && g_strcmp0(g_uri_get_host(uri), kAppHost.data()) == 0;
    if (uri != nullptr) g_uri_unref(uri);
    if (table == nullptr || !local) {
        finish_not_found(request);
        return;
    }
    auto body = read_asset(*table, path);
    if (!body) {
        finish_not_found(request);
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (path.ends_with(".html")) {
        headers.emplace_back("Content-Security-Policy",
                             app_page ? app_page_policy(core.context, path)
                                      : frame_page_policy(core.context.isolation, path));
    }
    finish_with_body(request, std::move(*body), content_type_for(path), headers);
}

}  // namespace

void finish_with_body(WebKitURISchemeRequest* request, std::string body,
                      std::string_view content_type,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
    // The text moves to the heap before its data pointer is taken, since a short string keeps its
    // characters inside the object. The GBytes then points at that buffer without a copy, and
    // delete_body frees it with the last reference.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), delete_body, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The type arrives as a view, which need not end in a NUL, while the C calls need one.
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* all = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(all, name.c_str(), value.c_str());
    }
    soup_message_headers_append(all, "Content-Type", type.c_str());
    // Tells the engine to keep to the declared type rather than guess one from the content.
    soup_message_headers_append(all, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, all);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our own references; the body lives on for as long as the response's stream
    // still reads from it.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::string app_page_policy(const AppContext& context, std::string_view path) {
    std::string policy = context.content_security_policy;
    // The additions go to a copy, so one page's hashes never end up in the context's policy or in
    // another page's.
    policy =
        add_policy_sources(policy, "script-src", sources(context.assets, path, HashKind::Script));
    policy =
        add_policy_sources(policy, "style-src", sources(context.assets, path, HashKind::Style));
    // An empty scheme means there is no isolation frame, and the policy then gains neither the
    // frame source nor the call address.
    if (!context.isolation.scheme.empty()) {
        policy = add_policy_sources(policy, "frame-src", context.isolation.scheme + ":");
        // The page bridge's road for long calls, and nothing else of the app's origin.
        policy = add_policy_sources(policy, "connect-src", call_address());
    }
    return policy;
}

std::string frame_page_policy(const IsolationFrame& frame, std::string_view path) {
    // Starts from nothing allowed, so scripts and styles run only by the hashes added below, and
    // only pages of the app's scheme may embed the frame.
    std::string policy = "default-src 'none'; base-uri 'none'; form-action 'none'";
    policy += "; frame-ancestors " + std::string(kAppScheme) + ":";
    // A frame page runs only its own inline scripts: the table's script files are never loaded.
    policy = add_policy_sources(policy, "script-src",
                                sources(frame.pages, path, HashKind::Script, false));
    // Unlike the scripts, the styles also take the hashes meant for every page of the table.
    policy = add_policy_sources(policy, "style-src", sources(frame.pages, path, HashKind::Style));
    return policy;
}

void register_page_schemes(AppCore& core, WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve, &core,
                                           nullptr);
    // Marked as secure so that the engine does not treat these pages as insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kAppScheme).c_str());
    const std::string& frame = core.context.isolation.scheme;
    if (!frame.empty()) {
        // The same handler and core serve the frame's scheme; the handler tells the two apart by
        // the scheme of each request.
        webkit_web_context_register_uri_scheme(context, frame.c_str(), serve, &core, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, frame.c_str());
    }
}

}  // namespace velmir::shell_fw
