// The preferences file: what the reader takes and refuses, the block list's name rules, the exact
// text the writer makes, and where the file lives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "assist/assist_prefs.hpp"

namespace velmir::agent::assist {
namespace {

// Every field but enabled stays at its default, so comparing with this value also shows that
// skipped keys changed nothing else.
AssistPrefs enabled_only() {
    AssistPrefs prefs;
    prefs.enabled = true;
    return prefs;
}

// {"enabled":true,"note":"nn…"} of exactly `size` bytes.
std::string padded_to(std::size_t size) {
    const std::string head = R"({"enabled":true,"note":")";
    const std::string tail = "\"}";
    // The fixed parts take 24 and 2 bytes, so padded_to(100) holds 74 n's. The size must be at
    // least 26: the subtraction is unsigned and would wrap to a huge count below that. The padding
    // sits in a key the reader skips, so the size alone decides whether the text is taken.
    return head + std::string(size - head.size() - tail.size(), 'n') + tail;
}

TEST(AssistPrefsFile, ReadsObjectsAndArraysWithDefaultsForWhatIsMissing) {
    AssistPrefs full;
    full.enabled = true;
    full.copy_fallback = true;
    full.blocked_apps = {"gedit", "Mouse Pad"};
    full.dock = true;
    // Both ends of the signed 32-bit range; the refusal test holds the neighbours one step
    // outside, -2147483649 and 2147483648.
    full.dock_x = -2147483648;
    full.dock_y = 2147483647;
    AssistPrefs array_three;
    array_three.enabled = true;
    array_three.blocked_apps = {"x"};
    struct Case {
        std::string text;
        AssistPrefs expected;
    };
    // An array gives the fields by position, in the order enabled, copy_fallback, blocked_apps,
    // dock, dock_x, dock_y, and a short one leaves the rest at their defaults. In an object the
    // order is free and unknown keys are skipped. The repeated enabled inside "other" is no
    // duplicate of the outer one, because it belongs to a nested object.
    for (const Case& c : {
             Case{"{}", AssistPrefs{}},
             Case{"[]", AssistPrefs{}},
             Case{" \t\r\n{\"enabled\": true}\n\r\t ", enabled_only()},
             Case{R"({"enabled":true,"other":{"enabled":1,"enabled":2},"more":[1,"x"]})",
                  enabled_only()},
             Case{R"({"dock_y":2147483647,"dock_x":-2147483648,"dock":true,
                      "blocked_apps":["gedit","Mouse Pad"],"copy_fallback":true,"enabled":true})",
                  full},
             Case{R"([true,false,["x"]])", array_three},
             Case{R"([true,true,["gedit","Mouse Pad"],true,-2147483648,2147483647])", full},
             Case{R"({"dock_x":null,"dock_y":null})", AssistPrefs{}},
             // Values in a skipped key up to the depth limit: the object and 15 arrays.
             Case{R"({"enabled":true,"later":)" + std::string(kMaxAssistPrefsDepth - 1, '[') +
                      std::string(kMaxAssistPrefsDepth - 1, ']') + "}",
                  enabled_only()},
             // A file that fills the size limit exactly.
             Case{padded_to(kMaxAssistPrefsBytes), enabled_only()},
         }) {
        const auto read = parse_assist_prefs(c.text);
        // ASSERT leaves the test on a refusal, so the dereference below never meets an empty
        // result.
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(*read, c.expected) << c.text;
    }
}

TEST(AssistPrefsFile, RefusesEveryBrokenFileWhole) {
    // Each literal becomes a std::string that ends at its first NUL, so texts with NUL bytes
    // cannot be listed here and are checked separately below. Among the less obvious entries,
    // 18446744073709551616 is 2 to the 64th and overflows even a 64-bit integer, 1.0 and 1e2 are
    // whole numbers in a form that is refused, and the seven-element array has one element more
    // than there are fields. The last two hold a byte that is not UTF-8 and a byte order mark.
    for (const std::string text : {
             "",
             " ",
             "null",
             "true",
             "\"enabled\"",
             "{",
             "{}x",
             "{} {}",
             "[] []",
             R"({"enabled":true,"enabled":true})",
             R"({"enabled":true,"enabled":false})",
             R"({"enabled":1})",
             R"({"enabled":"true"})",
             R"({"enabled":null})",
             R"({"copy_fallback":0})",
             R"({"dock":[]})",
             R"({"blocked_apps":"gedit"})",
             R"({"blocked_apps":null})",
             R"({"blocked_apps":["gedit",1]})",
             R"({"blocked_apps":[["gedit"]]})",
             R"({"dock_x":2147483648})",
             R"({"dock_x":-2147483649})",
             R"({"dock_y":18446744073709551616})",
             R"({"dock_x":1.0})",
             R"({"dock_x":1e2})",
             R"({"dock_x":"10"})",
             R"({"dock_x":true})",
             R"([true,false,[],false,null,null,null])",
             R"([1])",
             R"({"enabled":true,})",
             R"({'enabled':true})",
             "{\"enabled\":true} // note",
             "{\"blocked_apps\":[\"\xff\"]}",
             "\xef\xbb\xbf{}",
         }) {
        EXPECT_FALSE(parse_assist_prefs(text)) << text;
    }
    // Deeper than the limit, in a skipped key too; longer than the limit by one byte.
    const auto nested = [](std::size_t depth) {
        // The object is itself one level, so nested(n) is n + 1 levels deep. The accepting test
        // above stops at kMaxAssistPrefsDepth - 1 arrays, exactly at the limit; one array more
        // must fail.
        return R"({"enabled":true,"later":)" + std::string(depth, '[') + std::string(depth, ']') +
               "}";
    };
    EXPECT_FALSE(parse_assist_prefs(nested(kMaxAssistPrefsDepth)));
    EXPECT_FALSE(parse_assist_prefs(nested(5000)));
    EXPECT_FALSE(parse_assist_prefs(padded_to(kMaxAssistPrefsBytes + 1)));
    // Six million brackets: a parser that recursed once per bracket without a bound would likely
    // exhaust its stack and crash instead of returning.
    EXPECT_FALSE(parse_assist_prefs(std::string(3'000'000, '[') + std::string(3'000'000, ']')));
    // NUL bytes inside the text, not as a C string's end.
    EXPECT_FALSE(parse_assist_prefs(std::string_view("{}\0", 3)));
    // The length has to be passed, since a view made from the bare literal would end at the NUL.
    // The 24 counts that NUL as one byte and leaves out the literal's own terminator.
    EXPECT_FALSE(parse_assist_prefs(std::string_view("{\"blocked_apps\":[\"a\0b\"]}", 24)));
}

TEST(AssistPrefsFile, BrokenFileGivesEveryDefaultAndMissingFileToo) {
    const std::string folder = ::testing::TempDir() + "/assist-prefs-load";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder + "/assist.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded. Only dock_y is wrong, a string in place of a number, yet the valid
    // enabled, dock and dock_x are dropped with it.
    std::ofstream(path) << R"({"enabled":true,"dock":true,"dock_x":5,"dock_y":"6"})";
    EXPECT_EQ(load_assist_prefs(path), AssistPrefs{});
    std::ofstream(path, std::ios::trunc)
        << R"({"enabled":true,"blocked_apps":[" a ","a","/usr/bin/b"]})";
    AssistPrefs expected = enabled_only();
    // Loading also normalizes the list: " a " is trimmed to "a", the second "a" is a duplicate,
    // and "/usr/bin/b" is cut to its last part.
    expected.blocked_apps = {"a", "b"};
    EXPECT_EQ(load_assist_prefs(path), expected);
    EXPECT_EQ(load_assist_prefs(std::filesystem::path(folder + "/missing.json")), AssistPrefs{});
    EXPECT_EQ(load_assist_prefs(std::nullopt), AssistPrefs{});
}

// What an attacker, or an accident, may put at the file's name, and a file that is no object of
// preferences: each gives the defaults at once, nothing of what it holds, and says nothing.
TEST(AssistPrefsFile, WhatIsNoReadablePreferencesFileGivesTheDefaultsAtOnceAndSaysNothing) {
    // The process id keeps test runs that go on side by side out of each other's folder.
    const std::filesystem::path folder =
        ::testing::TempDir() + "/assist-prefs-hostile-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "kept");
    const std::string good = R"({"enabled":true,"copy_fallback":true})";
    std::ofstream(folder / "kept" / "real.json") << good;
    // Shows that the text is valid and differs from the defaults. Without this, the case that
    // links to real.json could pass merely because its content was broken.
    ASSERT_EQ(parse_assist_prefs(good)->copy_fallback, true);

    struct Case {
        std::string name;
        // Puts the case's object at the given path, which the loop has cleared beforehand. A
        // failed ASSERT inside one of these functions leaves only that function, so the loop still
        // goes on to the load.
        std::function<void(const std::filesystem::path&)> make;
    };
    const std::vector<Case> cases = {
        {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"link to a good file",
         [&](const auto& path) {
             std::filesystem::create_symlink(folder / "kept" / "real.json", path);
         }},
        {"folder", [](const auto& path) { std::filesystem::create_directory(path); }},
        {"300 MB, sparse",
         [](const auto& path) {
             // The file starts as a valid {} and is then stretched with zero bytes to 300,000,000,
             // which takes little disk space where the file system supports holes. The stream must
             // be closed before the resize, and the end of this statement does that.
             std::ofstream(path) << "{}";
             std::filesystem::resize_file(path, 300'000'000);
         }},
        {"a good file over the limit",
         [](const auto& path) { std::ofstream(path) << padded_to(kMaxAssistPrefsBytes + 1); }},
        {"3 million brackets",
         [](const auto& path) {
             std::ofstream(path) << std::string(3'000'000, '[') << std::string(3'000'000, ']');
         }},
        {"deeper than the limit",
         [](const auto& path) {
             std::ofstream(path) << R"({"enabled":true,"x":)"
                                 << std::string(kMaxAssistPrefsDepth, '[')
                                 << std::string(kMaxAssistPrefsDepth, ']') << "}";
         }},
        {"no JSON", [](const auto& path) { std::ofstream(path) << R"({"enabled":true)"; }},
        {"a text", [](const auto& path) { std::ofstream(path) << R"("enabled")"; }},
        {"a number", [](const auto& path) { std::ofstream(path) << "1"; }},
        {"a wrong type", [](const auto& path) { std::ofstream(path) << R"({"enabled":1})"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = folder / "assist.json";
        // remove_all clears a folder as well as a file, and deletes a link rather than what it
        // leads to, so real.json outlives its case.
        std::filesystem::remove_all(path);
        c.make(path);
        ::testing::internal::CaptureStderr();
        // Loading runs on its own thread so that a reader that blocks can be noticed. The explicit
        // launch policy matters: a deferred call would not start until get(), and wait_for would
        // never report ready. The lambda holds path by reference, so the load has to end before
        // this round does.
        auto loading = std::async(std::launch::async, [&] { return load_assist_prefs(path); });
        const bool done = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // gtest allows one capture of stderr at a time, so it ends here in every round, before the
        // next one begins its own.
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (!done) {
            ADD_FAILURE() << "the reader still waits on " << c.name;
            // A reader held up by the FIFO is let go by a writer that comes and goes.
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open of a FIFO for writing fails when no reader is there, hence the
            // check. When it succeeds, a reader waiting in open is released, and the close then
            // gives it end of file.
            if (writer >= 0) ::close(writer);
            // The future of std::async waits in its destructor for the thread to finish, so
            // leaving the test with a stuck reader would hang the whole run. Aborting ends the
            // process instead.
            if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                std::abort();
        }
        // get() also rethrows what the loader threw, so an exception fails the test too.
        EXPECT_EQ(loading.get(), AssistPrefs{});
        EXPECT_EQ(said, "");
    }
    // A missing file, the first start, neither.
    std::filesystem::remove_all(folder / "assist.json");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_assist_prefs(folder / "assist.json"), AssistPrefs{});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::filesystem::remove_all(folder);
}

TEST(AssistPrefsNames, ProgramFileNamesAsTheBlockListKeepsThem) {
    // The longest name that is taken; one more character, 81, and the name is refused rather than
    // cut.
    const std::string eighty(80, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // The name is what follows the last slash, with blanks trimmed from its ends, so "/usr/bin/"
    // leaves nothing and is refused. What remains must be printable ASCII without a double quote
    // or backslash; a tab is trimmed at the end but refused inside. Letter case and an .EXE ending
    // are kept.
    for (const Case& c : {
             Case{"gedit", "gedit"},
             Case{"  Mousepad \t", "Mousepad"},
             Case{"/usr/bin/gnome-text-editor", "gnome-text-editor"},
             Case{"/opt/App Dir/x-1 (2)", "x-1 (2)"},
             Case{"Notepad.EXE", "Notepad.EXE"},
             Case{"a", "a"},
             Case{"\xc2\xa0 kate \xe3\x80\x80", "kate"},  // Unicode spaces trimmed
             Case{"c++", "c++"},
             Case{"~!#$%&'*,:;<=>?@[]^`{|}", "~!#$%&'*,:;<=>?@[]^`{|}"},
             Case{eighty, eighty},
             Case{eighty + "a", std::nullopt},
             Case{"", std::nullopt},
             Case{"   ", std::nullopt},
             Case{"/usr/bin/", std::nullopt},
             Case{"say\"hi", std::nullopt},
             Case{"back\\slash", std::nullopt},
             Case{"caf\xc3\xa9", std::nullopt},
             Case{"tab\tinside", std::nullopt},
             Case{"nul\x01", std::nullopt},
             Case{"del\x7f", std::nullopt},
         }) {
        EXPECT_EQ(normalize_app_name(c.text), c.expected) << c.text;
    }
}

TEST(AssistPrefsNames, ListKeepsFirstSixtyFourDistinctValidNames) {
    AssistPrefs prefs;
    prefs.dock = true;
    // These five come down to two names: the path gives "App", the next entry repeats it, "app" is
    // new, the quoted one is invalid, and " app " repeats "app".
    prefs.blocked_apps = {"/usr/bin/App", "App", "app", "bad\"name", " app "};
    // With the two names above, 72 distinct names compete for 64 places. The first 62 of these
    // fit, p0 to p61, and the last eight are dropped.
    for (int i = 0; i < 70; ++i) prefs.blocked_apps.push_back("p" + std::to_string(i));
    const AssistPrefs normalized = normalize_blocked_apps(prefs);
    ASSERT_EQ(normalized.blocked_apps.size(), kMaxBlockedApps);
    EXPECT_EQ(normalized.blocked_apps[0], "App");
    EXPECT_EQ(normalized.blocked_apps[1], "app");  // case is kept: two programs
    EXPECT_EQ(normalized.blocked_apps[2], "p0");
    EXPECT_EQ(normalized.blocked_apps.back(), "p61");
    EXPECT_TRUE(normalized.dock);
}

TEST(AssistPrefsFile, WritesThePrettyTextExactly) {
    // An empty list stays on one line and an unset position is written as null, which the reader
    // takes back as unset. No newline follows the closing brace.
    EXPECT_EQ(write_assist_prefs(AssistPrefs{}),
              "{\n"
              "  \"enabled\": false,\n"
              "  \"copy_fallback\": false,\n"
              "  \"blocked_apps\": [],\n"
              "  \"dock\": false,\n"
              "  \"dock_x\": null,\n"
              "  \"dock_y\": null\n"
              "}");
    AssistPrefs prefs;
    prefs.enabled = true;
    prefs.blocked_apps = {"gedit", "x-1 (2)"};
    prefs.dock = true;
    prefs.dock_x = -20;
    prefs.dock_y = 1000;
    const std::string text = write_assist_prefs(prefs);
    EXPECT_EQ(text,
              "{\n"
              "  \"enabled\": true,\n"
              "  \"copy_fallback\": false,\n"
              "  \"blocked_apps\": [\n"
              "    \"gedit\",\n"
              "    \"x-1 (2)\"\n"
              "  ],\n"
              "  \"dock\": true,\n"
              "  \"dock_x\": -20,\n"
              "  \"dock_y\": 1000\n"
              "}");
    // The writer's text must pass the strict reader and give back equal preferences, otherwise a
    // saved file would load as defaults.
    EXPECT_EQ(parse_assist_prefs(text), prefs);
}

TEST(AssistPrefsFile, LivesUnderTheConfigFolder) {
    using Env = std::map<std::string, std::string, std::less<>>;
    struct Case {
        Env env;
        std::optional<std::filesystem::path> expected;
    };
    // XDG_CONFIG_HOME counts only when it is an absolute path; empty or relative, it gives way to
    // .config under HOME. When HOME is missing or empty as well, there is no path at all.
    for (const Case& c : {
             Case{{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
                  std::filesystem::path("/cfg/velmir/assist.json")},
             Case{{{"HOME", "/home/u"}},
                  std::filesystem::path("/home/u/.config/velmir/assist.json")},
             Case{{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
                  std::filesystem::path("/home/u/.config/velmir/assist.json")},
             Case{{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}},
                  std::filesystem::path("/home/u/.config/velmir/assist.json")},
             Case{{}, std::nullopt},
             Case{{{"HOME", ""}}, std::nullopt},
         }) {
        // The lookup is passed in, so the cases need not touch the environment of the test
        // process. It keeps an absent variable (nullopt) apart from one set to an empty text.
        const auto path =
            assist_prefs_path([&](std::string_view name) -> std::optional<std::string> {
                // Searching by string_view without building a std::string works because the map's
                // comparator is the transparent std::less<>.
                const auto found = c.env.find(name);
                if (found == c.env.end()) return std::nullopt;
                return found->second;
            });
        EXPECT_EQ(path, c.expected);
    }
}

}  // namespace
}  // namespace velmir::agent::assist
