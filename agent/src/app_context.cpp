#include "app_context.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/random.hpp"
#include "base/secure_bytes.hpp"
#include "commands/dispatcher.hpp"

#ifndef VELMIR_ISOLATION_SCHEME
#error "the build defines VELMIR_ISOLATION_SCHEME and VELMIR_ISOLATION_KEY_TEXT"
#endif

namespace velmir::agent {

bool system_random(std::span<std::uint8_t> out) {
    return fill_random(out).ok();
}

std::shared_ptr<const shell_fw::IsolationKey> draw_isolation_key(const RandomSource& random) {
    std::array<std::uint8_t, shell_fw::kIsolationKeySize> bytes{};
    if (!random(bytes)) {
        std::fputs("velmir-agent: the system gave no random key; stopping\n", stderr);
        std::_Exit(1);
    }
    auto key = std::make_shared<const shell_fw::IsolationKey>(bytes);
    secure_wipe(bytes);
    return key;
}

shell_fw::WindowSettings main_window_settings() {
    shell_fw::WindowSettings main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Velmir";
    main.inner_size = {560, 720};
    main.min_inner_size = shell_fw::LogicalSize{420, 520};
    main.visible = false;
    main.resizable = true;
    main.maximizable = true;
    main.minimizable = true;
    main.decorations = true;
    main.transparent = false;
    main.always_on_top = false;
    main.taskbar = true;
    main.focusable = true;
    main.focus_on_show = true;
    main.shadow = true;
    return main;
}

namespace {

shell_fw::WindowSettings floating_window_settings() {
    shell_fw::WindowSettings floating;
    floating.visible = false;
    floating.resizable = false;
    floating.maximizable = false;
    floating.minimizable = false;
    floating.decorations = false;
    floating.transparent = true;
    floating.always_on_top = true;
    floating.taskbar = false;
    floating.shadow = false;
    return floating;
}

}  // namespace

shell_fw::WindowSettings tools_window_settings(int height) {
    shell_fw::WindowSettings tools = floating_window_settings();
    tools.label = "tools";
    tools.page = "tools.html";
    tools.title = "Velmir";
    tools.inner_size = {kToolsWidth, height};
    tools.focusable = true;
    tools.focus_on_show = true;
    return tools;
}

shell_fw::WindowSettings dock_window_settings() {
    shell_fw::WindowSettings dock = floating_window_settings();
    dock.label = "dock";
    dock.page = "dock.html";
    dock.title = "Velmir Dock";
    dock.inner_size = {kDockSize, kDockSize};
    dock.focusable = false;
    dock.focus_on_show = false;
    return dock;
}

shell_fw::AppContext build_app_context(const shell_fw::AssetTable& pages,
                                       const RandomSource& random) {
    shell_fw::AppContext context;
    context.product_name = kProductName;
    context.main_program_name = kMainProgramName;
    context.version = kFrameworkVersion;
    context.identifier = kAppIdentifier;
    context.windows.push_back(main_window_settings());
    context.content_security_policy = kContentSecurityPolicy;
    context.freeze_prototype = true;
    context.assets = &pages;
    context.default_window_icon = default_window_icon();
    context.isolation.pages = &isolation_asset_table();
    context.isolation.scheme = VELMIR_ISOLATION_SCHEME;
    context.isolation.key_text = VELMIR_ISOLATION_KEY_TEXT;
    context.isolation.key = draw_isolation_key(random);
    context.acl = command_window_acl();
    return context;
}

}  // namespace velmir::agent
