#pragma once
// Serves the app's pages and the isolation frame from their tables under the framework's
// schemes, every page with its content security policy as a response header.

#include <string>
#include <string_view>

#include "shell-fw/app.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace velmir::shell_fw {

class AppCore;

void register_page_schemes(AppCore& core, WebKitWebContext* context);

// The policy of one of the app's pages: the app's policy with the table's hashes for every page
// and the page's own, and the isolation frame's scheme allowed as a frame.
std::string app_page_policy(const AppContext& context, std::string_view path);

// The policy of the isolation frame's page: its own inline scripts, embeddable only by the app's
// pages, nothing else.
std::string frame_page_policy(const IsolationFrame& frame, std::string_view path);

}  // namespace velmir::shell_fw
