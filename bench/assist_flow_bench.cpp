// Desktop Assist's encryption as a person meets it, beside the text command it stands for: the
// whole agent (the driver) with a real engine and the test gateway, on the test desktop (Xvfb,
// openbox, the accessibility bus) with a GTK test window.
//   BM_ShortcutToToken: from the release of Ctrl+Alt+E (the moment the shortcut is whole) to
//     the token in the test window's entry, the group picked as soon as the picker shows. The
//     keys go from this process (XTest): the clock starts as they are let go of, not once a
//     tool that let go of them has ended, by when the flow is well under way. The group is
//     picked by a script waiting in the popup's page, the moment the page draws the picker, as
//     a hand picks it there; the bench asks no question of its own on the way.
//     "to_notice" is the same run up to the "Encrypted" notice, less the fixed 500 ms the
//     clipboard is kept for the window's paste before it is put back.
//     "to_picker" is the part up to the picker drawn and its group picked (as the bench hears).
//   BM_EncryptTextCommand: the "encrypt_text" command on the same text, called by the main page.
// One run is one sample; p50 and p95 are over the runs. The engine admits 60 requests a minute
// from one caller, so runs are spaced 1.3 s apart, outside the timed span.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent_driver.hpp"
#include "test_desktop.hpp"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using velmir::test::AgentDriver;
using velmir::test::TestDesktop;
using velmir::test::TestGateway;
using velmir::test::TestWindow;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kRuns = 30;
constexpr auto kSpacing = 1300ms;
constexpr auto kPastePause = 500ms;
const std::string kGroup = "7c0e4a52-3b1d-4f6e-9a8b-1c2d3e4f5a6b";
const std::string kText = "Meet at 10:00";
constexpr const char* kPickWhenDrawn = R"(
const content = document.getElementById('content');
const pick = () => {
  const entry = content.dataset.kind === 'picker' && content.querySelector('.entry:not(.unavailable)');
  if (entry) entry.click();
  return !!entry;
};
if (pick()) return true;
return await new Promise((resolve) => {
  const watch = new MutationObserver(() => {
    if (pick()) finish(true);
  });
  const limit = setTimeout(() => finish(false), 5000);
  const finish = (picked) => {
    watch.disconnect();
    clearTimeout(limit);
    resolve(picked);
  };
  watch.observe(content, { childList: true, subtree: true, attributes: true });
});
)";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Ctrl+Alt+E as a hand presses it, on the desktop's X server.
class ShortcutKeys {
  public:
    explicit ShortcutKeys(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
        if (x_ == nullptr) throw std::runtime_error("no X display for the keys");
        for (const KeySym key : {KeySym{XK_Control_L}, KeySym{XK_Alt_L}, KeySym{XK_e}})
            keys_.push_back(XKeysymToKeycode(x_, key));
    }
    ShortcutKeys(const ShortcutKeys&) = delete;
    ShortcutKeys& operator=(const ShortcutKeys&) = delete;
    ~ShortcutKeys() { XCloseDisplay(x_); }

    void press() { send(true); }
    void release() { send(false); }

  private:
    void send(bool down) {
        if (down) {
            for (const KeyCode key : keys_) XTestFakeKeyEvent(x_, key, True, CurrentTime);
        } else {
            for (auto key = keys_.rbegin(); key != keys_.rend(); ++key)
                XTestFakeKeyEvent(x_, *key, False, CurrentTime);
        }
        XSync(x_, False);
    }

    Display* x_;
    std::vector<KeyCode> keys_;
};

struct Scene {
    Scene() {
        TestDesktop& desktop = TestDesktop::shared();
        gateway.call({{"op", "account"},
                      {"email", "bench@example.org"},
                      {"password", "bench-pw"},
                      {"notifications", json::array()}});
        gateway.call({{"op", "group"},
                      {"groupId", kGroup},
                      {"projectId", "4b2a6c74-5d3f-4b8a-9cad-3e4f5a6b7c8d"},
                      {"name", "Finance"},
                      {"projectName", "Acme"}});
        AgentDriver::Options options;
        options.environment = {"XDG_CONFIG_HOME=" + config.path(), "DISPLAY=" + desktop.display(),
                               "DBUS_SESSION_BUS_ADDRESS=" + desktop.session_bus()};
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR") != nullptr
                                        ? std::getenv("XDG_RUNTIME_DIR")
                                        : std::string();
        driver = std::make_unique<AgentDriver>(gateway, options);
        // The driver's own display took this process's DISPLAY and buses: back to the desktop.
        setenv("DISPLAY", desktop.display().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", desktop.session_bus().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        unsetenv("NO_AT_BRIDGE");
        driver->sign_in("bench@example.org", "bench-pw");
        const auto registered = driver->request({{"op", "engine"},
                                                 {"engine_op", "register_device"},
                                                 {"args", {{"device_name", "bench"}}},
                                                 {"bearer", true}});
        if (registered.value("ok", false) != true)
            throw std::runtime_error("register_device: " + registered.dump());
        gateway.call({{"op", "approve"},
                      {"groupId", kGroup},
                      {"deviceId", registered["value"]["device_id"]}});
        const json status =
            driver->value("assist_set", {{"enabled", "true"}, {"copyFallback", "false"}});
        if (status["shortcuts"] != true) throw std::runtime_error("no shortcuts: " + status.dump());
        window = std::make_unique<TestWindow>(
            TestWindow::Options{.title = "Bench", .x = 160, .y = 140, .accessible = true});
        window->activate();
        window->focus("entry");
        keys = std::make_unique<ShortcutKeys>(desktop.display());
    }

    // The popup's view, once its version moves past `seq` (at once without one); its version in
    // `seq`. The popup's window is made with its first view, which a loaded desktop may show
    // late: until then there is nothing to ask.
    json view_after(std::string& seq) {
        json args = json::object();
        if (!seq.empty()) args["seq"] = seq;
        const auto deadline = Clock::now() + 25s;
        json answer;
        for (;;) {
            try {
                answer = driver->run("assist_wait", args, "assist", 25s);
                break;
            } catch (const std::runtime_error&) {
                if (Clock::now() > deadline) throw;
                std::this_thread::sleep_for(5ms);
            }
        }
        if (answer["ok"] != true) return nullptr;
        seq = answer["value"]["seq"];
        return answer["value"]["view"];
    }

    // Starts a script in the popup's page that waits for the picker to be drawn and picks the
    // first group it offers at once; its answer is true then, false when no picker came within
    // 5 s (an error notice came instead).
    std::future<nlohmann::ordered_json> pick_when_drawn() {
        return std::async(std::launch::async, [this] {
            return driver->request({{"op", "script"},
                                    {"window", "assist"},
                                    {"timeoutMs", 10000},
                                    {"body", kPickWhenDrawn}});
        });
    }

    // The popup's first view that `done` accepts, or the first error notice.
    json wait_view(std::string& seq, const std::function<bool(const json&)>& done) {
        for (;;) {
            json shown = view_after(seq);
            if (!shown.is_object()) throw std::runtime_error("the popup did not answer");
            if (done(shown)) return shown;
            if (shown["kind"] == "toast" && shown["tone"] == "error") return shown;
        }
    }

    TestGateway gateway;
    velmir::test::TempFolder config;
    std::unique_ptr<AgentDriver> driver;
    std::unique_ptr<TestWindow> window;
    std::unique_ptr<ShortcutKeys> keys;
    Clock::time_point last_run;
};

Scene& scene() {
    static Scene shared;
    return shared;
}

void pace(Scene& s) {
    const auto next = s.last_run + kSpacing;
    if (Clock::now() < next) std::this_thread::sleep_for(next - Clock::now());
    s.last_run = Clock::now();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// One encryption through the shortcut; false when the agent answered with an error notice (on a
// loaded machine a program can miss the probe's 200 ms to answer).
bool shortcut_once(Scene& s, double& to_picker, double& to_token, double& to_notice) {
    TestWindow& window = *s.window;
    window.set_text("entry", kText);
    window.activate();
    window.select("entry", 0, static_cast<int>(kText.size()));
    std::string seq;
    (void)s.view_after(seq);
    auto picked = s.pick_when_drawn();
    // The keys held a moment, as a hand holds them; the shortcut is whole at their release.
    s.keys->press();
    std::this_thread::sleep_for(150ms);
    const auto start = Clock::now();
    s.keys->release();
    nlohmann::ordered_json answer = picked.get();
    if (answer["value"] != true) return false;
    to_picker = seconds_since(start);
    // Woken by the window's own change, so that the bench takes no time from the flow it times.
    while (window.await_change("entry", kText, 5s) == kText) {
        // A notice that it was not pasted (the selection could not be read again in time).
        std::string now;
        const json shown_now = s.view_after(now);
        if (shown_now.is_object() && shown_now["kind"] == "toast") return false;
        if (seconds_since(start) > 20) throw std::runtime_error("the token never came");
    }
    to_token = seconds_since(start);
    const json shown = s.wait_view(seq, [](const json& v) { return v["kind"] == "toast"; });
    if (shown["title"] != "Encrypted") return false;
    to_notice = seconds_since(start) - std::chrono::duration<double>(kPastePause).count();
    if (!window.text("entry").starts_with("VEL:"))
        throw std::runtime_error("not a token: " + window.text("entry"));
    return true;
}

void report(benchmark::State& state, const std::vector<double>& values, const char* name) {
    state.counters[std::string(name) + "_p50_ms"] = percentile(values, 50) * 1000;
    state.counters[std::string(name) + "_p95_ms"] = percentile(values, 95) * 1000;
}

void BM_ShortcutToToken(benchmark::State& state) {
    Scene& s = scene();
    std::vector<double> pickers;
    std::vector<double> tokens;
    std::vector<double> notices;
    int misses = 0;
    for (auto _ : state) {
        for (int run = 0; run <= kRuns; ++run) {
            double to_picker = 0;
            double to_token = 0;
            double to_notice = 0;
            pace(s);
            if (!shortcut_once(s, to_picker, to_token, to_notice)) {
                ++misses;
                if (misses > kRuns) throw std::runtime_error("the shortcut keeps failing");
                --run;
                continue;
            }
            // The first run loads the groups and warms the engine: not counted.
            if (run == 0) continue;
            pickers.push_back(to_picker);
            tokens.push_back(to_token);
            notices.push_back(to_notice);
        }
        state.SetIterationTime(percentile(tokens, 50));
    }
    report(state, pickers, "to_picker");
    report(state, tokens, "to_token");
    report(state, notices, "to_notice");
    state.counters["misses"] = static_cast<double>(misses);
}
BENCHMARK(BM_ShortcutToToken)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EncryptTextCommand(benchmark::State& state) {
    Scene& s = scene();
    std::vector<double> times;
    for (auto _ : state) {
        for (int run = 0; run <= kRuns; ++run) {
            pace(s);
            const auto start = Clock::now();
            const auto token =
                s.driver->value("encrypt_text", {{"text", kText}, {"groupId", kGroup}});
            const double took = seconds_since(start);
            if (!token["token"].get<std::string>().starts_with("VEL:"))
                throw std::runtime_error("not a token: " + token.dump());
            if (run > 0) times.push_back(took);
        }
        state.SetIterationTime(percentile(times, 50));
    }
    report(state, times, "command");
}
BENCHMARK(BM_EncryptTextCommand)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
