/*
 * Sets up what a test needs to drive a shell app: a temporary home, an app context, a run loop
 * with a thread of test steps beside it, and page helpers. A Desktop has to exist before the app,
 * since it sets the environment; test_context then describes the app and run_with_steps runs it.
 * The page helpers go through run_script: wait_for_script polls it and script folds an error into
 * its text. start_call leaves the promise's result in the page's window.settled, where settled
 * reads it under the same name.
 */
#include "harness.hpp"

#include <stdlib.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

namespace velmir::test {

const shell_fw::AssetTable& test_pages();
const shell_fw::AssetTable& test_isolation_pages();

namespace {

constexpr std::array<std::string_view, 2> kMainAndSecond{"main", "second"};
constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<std::string_view, 1> kOther{"other"};
// These tables have static storage, so grants that refer to them stay valid after test_context
// returns.
constexpr std::array<shell_fw::CommandGrant, 5> kGrants{{
    {"echo", kMainAndSecond},
    {"later", kMainAndSecond},
    {"answer", kMainAndSecond},
    {"guarded", kOther},
    {"missing", kMain},
}};

}  // namespace

// The comma expression sets the environment from the new home before XvfbDisplay is constructed.
// It relies on home being declared before display, so that the path already exists.
Desktop::Desktop() : home(), display((set_desktop_environment(home.path()), XvfbDisplay())) {}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmir-shell-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern is the real path only on success. On failure
    // path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

shell_fw::AppContext test_context(bool main_visible) {
    shell_fw::AppContext context;
    context.product_name = "Shell Test";
    context.main_program_name = "shell-test";
    context.version = "1.0.0";
    context.identifier = "com.velmir.shell-test";
    shell_fw::WindowSettings main;
    main.label = "main";
    main.page = "index.html";
    main.title = "Shell test";
    main.inner_size = {560, 720};
    main.min_inner_size = shell_fw::LogicalSize{420, 520};
    main.visible = main_visible;
    context.windows.push_back(main);
    context.content_security_policy =
        "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "font-src 'self'; connect-src 'none'; object-src 'none'; base-uri 'none'; "
        "form-action 'none'; frame-ancestors 'none'";
    context.assets = &test_pages();
    context.isolation.pages = &test_isolation_pages();
    context.isolation.scheme = "isolation-0b6c4f5e-8a31-4c2e-9d57-3f0e6a1b2c4d";
    context.isolation.key_text = "3c9a7e21-5b4d-4f86-a0e2-7d1c9b3e5f60";
    std::array<std::uint8_t, shell_fw::kIsolationKeySize> key{};
    // A fixed pattern starting 1, 8, 15, so that each run has the same key.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    context.isolation.key = std::make_shared<shell_fw::IsolationKey>(key);
    context.acl.grants = kGrants;
    return context;
}

Result<int, shell_fw::RunError> run_with_steps(
    shell_fw::App& app, const std::function<void(const shell_fw::AppHandle&)>& steps) {
    // Held by shared_ptr, because the posted callback may still own it after this function
    // returns.
    struct Progress {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        bool ended = false;
    };
    const shell_fw::AppHandle handle = app.handle();
    auto progress = std::make_shared<Progress>();
    handle.run_on_main([progress] {
        std::lock_guard lock(progress->mutex);
        progress->running = true;
        progress->changed.notify_all();
    });
    std::thread worker([progress, handle, &steps] {
        std::unique_lock lock(progress->mutex);
        // Waiting for ended too lets the worker leave when run() returns without the callback
        // having run; otherwise the join below would hang.
        progress->changed.wait(lock, [&] { return progress->running || progress->ended; });
        if (!progress->running) return;
        // The steps run unlocked, so the thread in run() can take the mutex to set ended
        // meanwhile.
        lock.unlock();
        steps(handle);
        handle.exit(0);
    });
    auto outcome = app.run();
    {
        std::lock_guard lock(progress->mutex);
        progress->ended = true;
    }
    progress->changed.notify_all();
    // The worker holds steps by reference, so it must finish before this function returns.
    worker.join();
    return outcome;
}

bool wait_for_page(const shell_fw::Window& window, std::chrono::milliseconds timeout) {
    return wait_for_script(window, "window.pageScriptRan === true && !!window.__VELMIR_IPC__",
                           timeout);
}

bool wait_for_script(const shell_fw::Window& window, const std::string& condition,
                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // One try may take five seconds, so the whole wait can pass the timeout by about that
        // much. A zero timeout runs no script.
        auto ready =
            run_script(window, "return (" + condition + ") === true;", std::chrono::seconds(5));
        // A script error counts as not ready yet and is tried again until the deadline.
        if (ready && *ready == "true") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string script(const shell_fw::Window& window, const std::string& body,
                   std::chrono::milliseconds timeout) {
    auto outcome = run_script(window, body, timeout);
    return outcome ? *outcome : "error: " + outcome.error().message;
}

void start_call(const shell_fw::Window& window, const std::string& name,
                const std::string& promise) {
    // The script returns 1 at once, without waiting for the promise. The name is pasted between
    // single quotes, so it must hold no quote or backslash.
    script(window,
           "window.settled = window.settled || {};"
           "(" +
               promise +
               ").then("
               "(v) => { window.settled['" +
               name +
               "'] = {ok: v}; },"
               "(e) => { window.settled['" +
               name +
               "'] = {error: e}; });"
               "return 1;");
}

std::string settled(const shell_fw::Window& window, const std::string& name) {
    // A promise fulfilled with undefined reads as {}, since JSON leaves that member out; null
    // means not settled.
    return script(window,
                  "const s = window.settled || {};"
                  "return Object.hasOwn(s, '" +
                      name + "') ? s['" + name + "'] : null;");
}

nlohmann::json json(const std::string& text) {
    // The false turns exceptions off: bad text gives a discarded value, which equals no valid
    // answer.
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace velmir::test
