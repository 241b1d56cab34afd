// The framework's gates in a real web view: the content security policy of served pages, the
// frozen Object.prototype, the isolation frame with its hook and seal, the permission table, and
// the answers of command calls (at once, later, from other threads, never twice).
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;
using test::json;
using test::script;
using test::settled;
using test::start_call;
using test::wait_until;

// The test's invoke handler: "echo" answers its arguments and the calling window at once;
// "later" keeps its responder for the test to answer; "answer" is answered from a blocking job,
// at once for the id "now", after the test opens the gate for the id "gate".
struct Handler {
    std::mutex mutex;
    std::condition_variable gate_opened;
    bool gate_open = false;
    std::vector<std::string> calls;
    std::vector<Responder> kept;

    void open_gate() {
        {
            std::lock_guard lock(mutex);
            gate_open = true;
        }
        gate_opened.notify_all();
    }

    InvokeHandler make() {
        return [this](const AppHandle& app, const CommandRequest& request,
                      const Responder& responder) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(request.command);
            }
            if (request.command == "echo") {
                responder.resolve({{"args", request.args}, {"window", request.window}});
                return true;
            }
            if (request.command == "later") {
                std::lock_guard lock(mutex);
                kept.push_back(responder);
                return true;
            }
            if (request.command == "answer") {
                const std::string id = request.args.value("id", "");
                app.spawn_blocking([this, responder, id] {
                    if (id == "gate") {
                        std::unique_lock lock(mutex);
                        gate_opened.wait(lock, [this] { return gate_open; });
                    }
                    responder.resolve(id);
                });
                return true;
            }
            return false;
        };
    }
    std::size_t count(const std::string& command) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), command));
    }
};

class Security : public ::testing::Test {
  protected:
    void run(const std::function<void(const AppHandle&, const Window&)>& steps) {
        ASSERT_TRUE(desktop_.display.ok());
        Builder builder;
        builder.invoke_handler(handler_.make());
        builder.navigation_guard([](const NavigationUrl& url) { return url.scheme == kAppScheme; });
        App app = builder.build(test::test_context());
        auto outcome = test::run_with_steps(app, [&](const AppHandle& handle) {
            auto main = handle.get_window("main");
            ASSERT_TRUE(main);
            ASSERT_TRUE(test::wait_for_page(*main));
            steps(handle, *main);
        });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, 0);
    }

    test::Desktop desktop_;
    Handler handler_;
};

TEST_F(Security, PolicyLetsThePagesOwnFilesRunAndBlocksInlineScriptAndForeignFetch) {
    run([](const AppHandle&, const Window& main) {
        EXPECT_EQ(script(main, "return window.pageScriptRan === true;"), "true");
        // The page's own inline script runs: its hash is in the table. One added later is not.
        EXPECT_EQ(script(main, "return window.inlineScriptRan === true;"), "true");
        EXPECT_EQ(script(main,
                         "try { await fetch('https://example.com/'); return 'fetched'; }"
                         "catch (e) { return e.name; }"),
                  R"("TypeError")");
        EXPECT_EQ(script(main,
                         "const s = document.createElement('script'); s.textContent ="
                         "'window.injected = 1'; document.head.append(s);"
                         "return typeof window.injected;"),
                  R"("undefined")");
        // The style sheet of the page's origin applies.
        EXPECT_EQ(script(main, "return getComputedStyle(document.body).backgroundColor;"),
                  R"js("rgb(29, 78, 216)")js");
    });
}

TEST_F(Security, ObjectPrototypeIsFrozenBeforeThePageRuns) {
    run([](const AppHandle&, const Window& main) {
        EXPECT_EQ(script(main, "return Object.isFrozen(Object.prototype);"), "true");
        EXPECT_EQ(script(main,
                         "'use strict'; try { Object.prototype.polluted = 1; return 'added'; }"
                         "catch (e) { return e.name; }"),
                  R"("TypeError")");
        EXPECT_EQ(script(main, "return ({}).polluted === undefined;"), "true");
    });
}

TEST_F(Security, TheIsolationFrameHasAnOriginOfItsOwn) {
    run([](const AppHandle&, const Window& main) {
        EXPECT_EQ(script(main,
                         "const f = document.querySelector('iframe');"
                         "return [f.getAttribute('sandbox'), f.contentDocument === null,"
                         "        f.parentElement === document.documentElement];"),
                  R"(["allow-scripts",true,true])");
        EXPECT_EQ(script(main,
                         "try { await fetch(document.querySelector('iframe').src); return 'read'; }"
                         "catch (e) { return e.name; }"),
                  R"("TypeError")");
    });
}

TEST_F(Security, AllowedCallReachesTheHandlerWithItsWindowAndArguments) {
    run([](const AppHandle&, const Window& main) {
        EXPECT_EQ(
            json(script(main, "return await window.__VELMIR_IPC__.invoke('echo', {text: 'hi'});")),
            json(R"({"args":{"text":"hi"},"window":"main"})"));
        EXPECT_EQ(json(script(main, "return await window.__VELMIR_IPC__.invoke('echo');")),
                  json(R"({"args":{},"window":"main"})"));
        EXPECT_EQ(script(main,
                         "return [Object.isFrozen(window.__VELMIR_IPC__),"
                         "        typeof window.__VELMIR_IPC__.postFileDrop];"),
                  R"([true,"function"])");
    });
}

TEST_F(Security, CallsWithoutTheGrantOrAHandlerAreRefusedWithTheFrameworksText) {
    run([this](const AppHandle&, const Window& main) {
        EXPECT_EQ(script(main,
                         "try { await window.__VELMIR_IPC__.invoke('guarded'); return 'ran'; }"
                         "catch (e) { return e; }"),
                  R"("command guarded not allowed")");
        EXPECT_EQ(handler_.count("guarded"), 0u);
        EXPECT_EQ(script(main,
                         "try { await window.__VELMIR_IPC__.invoke('missing'); return 'ran'; }"
                         "catch (e) { return e; }"),
                  R"("command missing not found")");
    });
}

TEST_F(Security, CallsTheHookRefusesGetNoAnswerAndNeverReachTheHandler) {
    run([this](const AppHandle&, const Window& main) {
        const std::vector<std::pair<std::string, std::string>> calls = {
            {"unknown", "window.__VELMIR_IPC__.invoke('unknown')"},
            {"inherited", "window.__VELMIR_IPC__.invoke('constructor')"},
            {"unlisted", "window.__VELMIR_IPC__.invoke('echo', {text: 'a', extra: 'b'})"},
            {"number", "window.__VELMIR_IPC__.invoke('echo', {text: 5})"},
            {"uncopyable", "window.__VELMIR_IPC__.invoke('echo', {text: () => 1})"},
        };
        for (const auto& [name, call] : calls) start_call(main, name, call);
        start_call(main, "control", "window.__VELMIR_IPC__.invoke('echo', {text: 'x'})");
        ASSERT_TRUE(wait_until([&] { return settled(main, "control") != "null"; }));
        std::this_thread::sleep_for(500ms);
        for (const auto& [name, call] : calls) EXPECT_EQ(settled(main, name), "null") << name;
        EXPECT_EQ(handler_.count("echo"), 1u);
        EXPECT_EQ(handler_.count("unknown") + handler_.count("constructor"), 0u);
    });
}

TEST_F(Security, CallsForgedPastTheFrameAreRefusedNatively) {
    run([this](const AppHandle&, const Window& main) {
        // A call is posted as the bridge posts it: its head, a line feed, the sealed data, each
        // seal part as text whether the frame gave it as bytes or the test as text.
        const std::string post =
            "const text = (v) => typeof v === 'string' ? v :"
            "  new Uint8Array(v).toBase64({ alphabet: 'base64url', omitPadding: true });"
            "const wire = (m) => { const p = m.payload || {};"
            "  if (p.data === undefined) return JSON.stringify(m);"
            "  return JSON.stringify({ ...m, payload: { nonce: text(p.nonce),"
            "    contentType: p.contentType } }) + '\\n' + text(p.data); };"
            "const post = (m) => window.webkit.messageHandlers.__velmir_ipc"
            ".postMessage(typeof m === 'string' ? m : wire(m))"
            ".then(JSON.parse, (e) => JSON.parse(e.message));";
        const nlohmann::json refused =
            json(R"({"error":"call refused: not sealed by the isolation frame","ok":false})");
        EXPECT_EQ(
            json(script(main, post + "return await post({kind: 'invoke', cmd: 'echo', callback: 1,"
                                     " error: 1, payload: {text: 'forged'}});")),
            refused);
        EXPECT_EQ(
            json(script(main, post + "return await post({kind: 'invoke', cmd: 'echo', payload:"
                                     " {nonce: 'AAAAAAAAAAAAAAAA', data: 'AAAAAAAAAAAAAAAAAAAAAA',"
                                     " contentType: 'application/json'}});")),
            refused);
        EXPECT_EQ(json(script(main, post + "return await post('not json');")), refused);
        // A real seal moved onto another command does not open: the command is bound to it.
        EXPECT_EQ(
            json(script(main, post +
                                  "const sealed = new Promise((resolve) => window.addEventListener("
                                  "  'message', (e) => { if (e.data && e.data.kind === 'sealed')"
                                  "  resolve(e.data); }));"
                                  "window.__VELMIR_IPC__.invoke('echo', {text: 'moved'});"
                                  "const call = await sealed;"
                                  "return await post({kind: 'invoke', cmd: 'answer',"
                                  "  payload: call.payload});")),
            refused);
        EXPECT_EQ(handler_.count("answer"), 0u);
        // A real seal posted a second time: the bridge delivered it once, the copy is refused.
        EXPECT_EQ(
            json(script(main,
                        post + "const sealed = new Promise((resolve) => window.addEventListener("
                               "  'message', (e) => { if (e.data && e.data.kind === 'sealed')"
                               "  resolve(e.data); }));"
                               "const first = window.__VELMIR_IPC__.invoke('echo', {text: 'once'});"
                               "const call = await sealed;"
                               "await first;"
                               "return await post({kind: 'invoke', cmd: 'echo', callback: 9,"
                               "  error: 9, payload: call.payload});")),
            refused);
        // The bridge delivered "moved" and "once"; the copy reached no handler.
        EXPECT_EQ(handler_.count("echo"), 2u);
    });
}

TEST_F(Security, LongCallsGoAsARequestBodyAndShortOnesAsAPost) {
    run([this](const AppHandle&, const Window& main) {
        // Text of every kind survives either road.
        for (const int size : {1000, 300000}) {
            EXPECT_EQ(script(main, "const text = 'x'.repeat(" + std::to_string(size) +
                                       ") + '\\u00e9\\n\"\\u0000';"
                                       "const got = await window.__VELMIR_IPC__.invoke('echo',"
                                       "  {text});"
                                       "return got.args.text === text && got.window === 'main';"),
                      "true")
                << size;
        }
        // A long call's answer waits under its ticket while the command runs; a short call has
        // none. Once collected, nothing is held.
        for (const int size : {1000, 300000}) {
            const std::string name = "later" + std::to_string(size);
            start_call(main, name,
                       "window.__VELMIR_IPC__.invoke('later', {id: 'x'.repeat(" +
                           std::to_string(size) + ")})");
            ASSERT_TRUE(wait_until([&] {
                std::lock_guard lock(handler_.mutex);
                return handler_.kept.size() == 1;
            }));
            EXPECT_EQ(test::parked_answers(main), size < 100000 ? 0u : 1u) << size;
            Responder kept = [&] {
                std::lock_guard lock(handler_.mutex);
                return std::exchange(handler_.kept, {}).front();
            }();
            kept.resolve("done");
            EXPECT_TRUE(wait_until([&] { return settled(main, name) == R"({"ok":"done"})"; }));
            EXPECT_EQ(test::parked_answers(main), 0u) << size;
        }
        EXPECT_EQ(handler_.count("echo"), 2u);
    });
}

TEST_F(Security, TheCallAddressTakesOnlyTheAppsOwnSealedCallsAndAnswersEachOnce) {
    run([this](const AppHandle&, const Window& main) {
        // `send` posts a body to the call address: its ticket, "status N" or the failure's name;
        // `collect` asks for a ticket's answer as the bridge does.
        const std::string tools =
            "const url = 'app://localhost/__velmir/call';"
            "const send = (body, init = {}) => fetch(url, { method: 'POST', body, ...init })"
            "  .then(async (r) => r.ok ? await r.text() : 'status ' + r.status, (e) => e.name);"
            "const collect = (ticket) => window.webkit.messageHandlers.__velmir_ipc"
            "  .postMessage(JSON.stringify({ kind: 'collect', ticket }))"
            "  .then(JSON.parse, (e) => JSON.parse(e.message));"
            "const sealedBody = (call) => { const head = new TextEncoder().encode("
            "  JSON.stringify({ kind: 'invoke', cmd: call.cmd, payload: { nonce:"
            "  call.payload.nonce.toBase64({ alphabet: 'base64url', omitPadding: true }),"
            "  contentType: call.payload.contentType } }) + '\\n');"
            "  const data = new Uint8Array(call.payload.data);"
            "  const body = new Uint8Array(head.length + data.length);"
            "  body.set(head); body.set(data, head.length); return body; };"
            "const nextSeal = () => new Promise((resolve) => window.addEventListener('message',"
            "  (e) => { if (e.data && e.data.kind === 'sealed') resolve(e.data); },"
            "  { once: true }));";
        const nlohmann::json refused =
            json(R"({"error":"call refused: not sealed by the isolation frame","ok":false})");
        // Refused as requests: another method, a body over the limit; and any other address of
        // the app stays closed to fetch.
        const std::vector<std::pair<std::string, std::string>> requests = {
            {"GET", "return await fetch(url).then(() => 'read', (e) => e.name);"},
            {"PUT", "return await send('x', { method: 'PUT' });"},
            {"over the limit", "return await send(new Uint8Array(16 * 1024 * 1024 + 1));"},
            {"another address",
             "return await fetch('app://localhost/index.html', { method: 'POST', body: 'x' })"
             "  .then(() => 'read', (e) => e.name);"},
        };
        // The toolkit hands a request's body over at a few megabytes a second: the one over the
        // limit takes seconds to be read up to it, many more on a busy machine.
        for (const auto& [name, body] : requests) {
            EXPECT_EQ(script(main, tools + body, 60s), R"("TypeError")") << name;
        }
        // Taken as requests, refused as calls: an unsealed body, a real seal altered or sent a
        // second time. Each answer is collected once; an unknown ticket gets the refusal too.
        EXPECT_EQ(json(script(main, tools + "return await collect(await send('{}\\nforged'));")),
                  refused);
        EXPECT_EQ(json(script(main, tools + "const sealed = nextSeal();"
                                            "const first = window.__VELMIR_IPC__.invoke('echo',"
                                            "  { text: 'once' });"
                                            "const body = sealedBody(await sealed); await first;"
                                            "return await collect(await send(body));")),
                  refused);
        EXPECT_EQ(
            json(script(main, tools + "const sealed = nextSeal();"
                                      "window.__VELMIR_IPC__.invoke('echo', { text: 'moved' });"
                                      "const body = sealedBody(await sealed);"
                                      "body[body.length - 1] ^= 1;"
                                      "return await collect(await send(body));")),
            refused);
        EXPECT_EQ(json(script(main, tools + "const ticket = await send('{}\\nforged');"
                                            "await collect(ticket);"
                                            "return await collect(ticket);")),
                  refused);
        EXPECT_EQ(json(script(main, tools + "return await collect('0'.repeat(32));")), refused);
        // "once" and "moved" reached the handler through the bridge; no copy did.
        EXPECT_EQ(handler_.count("echo"), 2u);
    });
}

TEST_F(Security, ResponderAnswersLaterFromAnyThreadOnceAndAnErrorRecordStaysARecord) {
    run([this](const AppHandle&, const Window& main) {
        start_call(main, "first", "window.__VELMIR_IPC__.invoke('later')");
        start_call(main, "second", "window.__VELMIR_IPC__.invoke('later')");
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(handler_.mutex);
            return handler_.kept.size() == 2;
        }));
        std::vector<Responder> kept;
        {
            std::lock_guard lock(handler_.mutex);
            kept = handler_.kept;
            handler_.kept.clear();
        }
        std::thread([&] {
            kept[0].resolve("from a thread");
            kept[0].resolve("twice");
            kept[1].reject(
                {{"code", "bad_input"}, {"message", "No."}, {"retry_after_seconds", nullptr}});
        }).join();
        EXPECT_TRUE(wait_until([&] { return settled(main, "second") != "null"; }));
        EXPECT_EQ(settled(main, "first"), R"({"ok":"from a thread"})");
        EXPECT_EQ(
            json(settled(main, "second")),
            json(R"({"error":{"code":"bad_input","message":"No.","retry_after_seconds":null}})"));
        kept.clear();

        // A call whose every responder is gone unanswered is refused, not left hanging.
        start_call(main, "dropped", "window.__VELMIR_IPC__.invoke('later')");
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(handler_.mutex);
            return handler_.kept.size() == 1;
        }));
        {
            std::lock_guard lock(handler_.mutex);
            handler_.kept.clear();
        }
        EXPECT_TRUE(wait_until([&] {
            return settled(main, "dropped") ==
                   R"({"error":"command later ended without an answer"})";
        }));
    });
}

// A long wait ends the way a Desktop Assist or Dock wait does: answered from another thread long
// after its message came, once the web engine has let go of the script context it read that
// message in (after ten seconds without use, on its own clock) and made a new one for the next.
// Many large answers then pass through the engine, as over a long session. Calls of a window
// closed meanwhile, and calls whose responders are dropped, end too.
TEST_F(Security, AnswersLongAfterTheirCallReachThePageWholeWhateverTheEngineDidMeanwhile) {
    constexpr int kCalls = 32;
    constexpr std::size_t kAnswerSize = 4 * 1024 * 1024;
    run([this](const AppHandle& handle, const Window& main) {
        WindowSettings settings = handle.context().windows.front();
        settings.label = "second";
        settings.visible = true;
        ASSERT_TRUE(handle.create_window(settings));
        auto second = handle.get_window("second");
        ASSERT_TRUE(second && test::wait_for_page(*second));
        script(main,
               "window.heard = [];"
               "for (let i = 0; i < " +
                   std::to_string(kCalls + 1) +
                   "; ++i) window.__VELMIR_IPC__.invoke('later').then("
                   "  (v) => heard.push(v.length), (e) => heard.push(String(e)));"
                   "return 1;");
        start_call(*second, "closed", "window.__VELMIR_IPC__.invoke('later')");
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(handler_.mutex);
            return handler_.kept.size() == kCalls + 2;
        }));
        std::vector<Responder> kept;
        {
            std::lock_guard lock(handler_.mutex);
            kept = std::exchange(handler_.kept, {});
        }
        test::request_close(*second);
        ASSERT_TRUE(wait_until([&] { return !handle.get_window("second").has_value(); }));

        // The engine's clock, not ours: nothing may run a script in the meantime.
        std::this_thread::sleep_for(11s);
        EXPECT_EQ(json(script(main, "return await window.__VELMIR_IPC__.invoke('echo');")),
                  json(R"({"args":{},"window":"main"})"));

        std::thread([&] {
            const std::string text(kAnswerSize, 'a');
            for (Responder& responder : kept) responder.resolve(text);
        }).join();
        // One call's every responder goes unanswered: the page hears the refusal.
        script(main,
               "window.__VELMIR_IPC__.invoke('later').catch((e) => window.heard.push(e));"
               "return 1;");
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(handler_.mutex);
            return handler_.kept.size() == 1;
        }));
        {
            std::lock_guard lock(handler_.mutex);
            handler_.kept.clear();
        }
        kept.clear();
        EXPECT_TRUE(wait_until(
            [&] {
                return script(main, "return window.heard.length;") == std::to_string(kCalls + 2);
            },
            60s));
        EXPECT_EQ(script(main, "return window.heard.filter((n) => n === " +
                                   std::to_string(kAnswerSize) + ").length;"),
                  std::to_string(kCalls + 1));
        EXPECT_EQ(script(main, "return window.heard[window.heard.length - 1];"),
                  R"("command later ended without an answer")");
    });
}

// The app ends while calls still wait, as a long poll does when the user quits: their answers,
// given or dropped after the loop ended, go nowhere, and nothing of them is left behind.
TEST_F(Security, CallsStillWaitingWhenTheAppEndsAreLetGo) {
    run([this](const AppHandle&, const Window& main) {
        start_call(main, "short", "window.__VELMIR_IPC__.invoke('later')");
        start_call(main, "long", "window.__VELMIR_IPC__.invoke('later', {id: 'x'.repeat(300000)})");
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(handler_.mutex);
            return handler_.kept.size() == 2;
        }));
    });
    std::vector<Responder> kept = std::exchange(handler_.kept, {});
    ASSERT_EQ(kept.size(), 2u);
    std::thread([&] { kept[0].resolve("secret text"); }).join();
    kept.clear();
}

TEST_F(Security, LongWaitingCallsDoNotHoldUpOthers) {
    run([this](const AppHandle&, const Window& main) {
        for (int i = 0; i < 24; ++i) {
            start_call(main, "slow" + std::to_string(i),
                       "window.__VELMIR_IPC__.invoke('answer', {id: 'gate'})");
        }
        ASSERT_TRUE(wait_until([&] { return handler_.count("answer") == 24; }));
        // The slow calls wait until the quick one is answered: behind them it would never be.
        start_call(main, "quick", "window.__VELMIR_IPC__.invoke('answer', {id: 'now'})");
        EXPECT_TRUE(wait_until([&] { return settled(main, "quick") == R"({"ok":"now"})"; }));
        EXPECT_EQ(settled(main, "slow0"), "null");
        handler_.open_gate();
        EXPECT_TRUE(wait_until([&] {
            for (int i = 0; i < 24; ++i) {
                if (settled(main, "slow" + std::to_string(i)) != R"({"ok":"gate"})") return false;
            }
            return true;
        }));
    });
}

TEST_F(Security, DroppedFilesReachTheWebMessageHandlerOnlyWhenTheViewSawThem) {
    std::mutex mutex;
    std::vector<WebMessage> messages;
    // The page names the files it was given; a page given none (the web engine hands a file
    // manager's drop to a page as its addresses only) names none and gets the whole drop.
    const std::string two_files =
        "return await window.__VELMIR_IPC__.postFileDrop('velmir-file-drop',"
        " [new File(['x'], 'a b.txt'), new File([], 'c.velmir')]);";
    const std::string no_files =
        "return await window.__VELMIR_IPC__.postFileDrop('velmir-file-drop', []);";
    struct Case {
        const char* what;
        std::vector<std::string> dropped;  // none: nothing seen since the last claim
        const std::string& post;
        std::vector<std::string> files;
        std::vector<std::string> foreign;
    };
    const std::string host = std::string("file://") + g_get_host_name() + "/tmp/here.txt";
    const Case cases[] = {
        {"the files named",
         {"file:///tmp/a%20b.txt", "file:///home/u/c.velmir"},
         two_files,
         {"/tmp/a b.txt", "/home/u/c.velmir"},
         {}},
        {"claimed once", {}, two_files, {}, {}},
        {"another drop than the one named",
         {"file:///tmp/other.txt", "file:///home/u/c.velmir"},
         two_files,
         {},
         {}},
        {"a drop without its files, as seen",
         {"file:///tmp/a%20b.txt", "file://localhost/srv/d.pdf", host},
         no_files,
         {"/tmp/a b.txt", "/srv/d.pdf", "/tmp/here.txt"},
         {}},
        {"addresses that name no file here",
         {"https://example.org/x.txt", "file://elsewhere.example/tmp/y.txt", "file:///tmp/z.txt"},
         no_files,
         {"/tmp/z.txt"},
         {"https://example.org/x.txt", "file://elsewhere.example/tmp/y.txt"}},
        {"a named file that is not here",
         {"https://example.org/a%20b.txt", "file:///home/u/c.velmir"},
         two_files,
         {},
         {}},
    };
    run([&](const AppHandle&, const Window& main) {
        main.on_web_message([&](const Window&, const WebMessage& message) {
            std::lock_guard lock(mutex);
            messages.push_back(message);
        });
        for (const Case& c : cases) {
            if (!c.dropped.empty()) test::record_dropped_uris(main, c.dropped);
            EXPECT_EQ(script(main, c.post), "null") << c.what;
        }
    });
    std::lock_guard lock(mutex);
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(messages[i].source, "app://localhost/index.html");
        EXPECT_EQ(messages[i].text, "velmir-file-drop");
        EXPECT_EQ(messages[i].files, cases[i].files);
        EXPECT_EQ(messages[i].foreign, cases[i].foreign);
    }
}

}  // namespace
}  // namespace velmir::shell_fw
