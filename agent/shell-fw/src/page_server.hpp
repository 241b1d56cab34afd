#pragma once
// Serves the app's pages and the isolation frame from their tables under the framework's
// schemes, every page with its content security policy as a response header.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell-fw/app.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace velmir::shell_fw {

class AppCore;

void register_page_schemes(AppCore& core, WebKitWebContext* context);

// Finishes `request` with `body` of `content_type`, never sniffed, with `headers` besides.
void finish_with_body(WebKitURISchemeRequest* request, std::string body,
                      std::string_view content_type,
                      const std::vector<std::pair<std::string, std::string>>& headers = {});

// The policy of one of the app's pages: the app's policy with the table's hashes for every page
// and the page's own, the isolation frame's scheme allowed as a frame and the call address as a
// connection.
std::string app_page_policy(const AppContext& context, std::string_view path);

// The policy of the isolation frame's page: its own inline scripts, embeddable only by the app's
// pages, nothing else.
std::string frame_page_policy(const IsolationFrame& frame, std::string_view path);

}  // namespace velmir::shell_fw
