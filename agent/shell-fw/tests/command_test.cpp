// The permission table's check and the responder's answer-once rule, apart from any window.
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "shell-fw/command.hpp"

namespace velmir::shell_fw {
namespace {

// Checks which windows may use which commands, and that a responder passes on exactly one reply.
// The grants here feed a table of command, window, own-page flag and expected verdict. The
// responder tests share a sink that appends each delivered reply to the test's vector, so that
// vector shows both what was answered and how often.
constexpr std::array<std::string_view, 2> kMainTools{"main", "tools"};
constexpr std::array<std::string_view, 1> kDock{"dock"};
constexpr std::array<CommandGrant, 2> kGrants{{{"encrypt_text", kMainTools}, {"dock_wait", kDock}}};

TEST(CommandWindowAcl, GrantsNamedWindowsOfTheAppsOwnPagesOnly) {
    const CommandWindowAcl acl{kGrants};
    struct Case {
        std::string_view command;
        std::string_view window;
        bool own;
        bool allowed;
    };
    // "Main" and "main " are refused, so names must match exactly in case and spacing; a granted
    // pair is still refused when the page is not the app's own.
    const Case cases[] = {
        {"encrypt_text", "main", true, true},   {"encrypt_text", "tools", true, true},
        {"encrypt_text", "dock", true, false},  {"encrypt_text", "Main", true, false},
        {"encrypt_text", "main ", true, false}, {"encrypt_text", "main", false, false},
        {"dock_wait", "dock", true, true},      {"dock_wait", "main", true, false},
        {"constructor", "main", true, false},   {"", "main", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acl.allows(c.command, c.window, c.own), c.allowed)
            << c.command << " " << c.window;
    }
}

class RecordingSink final : public ReplySink {
  public:
    explicit RecordingSink(std::vector<std::string>* replies)
        : ReplySink("cmd"), replies_(replies) {}
    // Called here and not left to the base destructor, where the override of deliver would already
    // be gone.
    ~RecordingSink() override { answer_if_dropped(); }

  protected:
    void deliver(SecureString reply) override { replies_->emplace_back(reply); }

  private:
    // Borrowed: must outlive every responder copy, since the sink's destructor may still append.
    std::vector<std::string>* replies_;
};

TEST(Responder, FirstAnswerWinsFromAnyThread) {
    std::vector<std::string> replies;
    {
        const Responder responder(std::make_shared<RecordingSink>(&replies));
        const Responder copy = responder;
        // Joined before the reject below, so the thread's answer is certain to come first.
        std::thread([copy] { copy.resolve({{"token", "VEL:1"}}); }).join();
        responder.reject("late");
        EXPECT_TRUE(responder.answered());
    }
    EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":true,"value":{"token":"VEL:1"}})"});
}

TEST(Responder, AnUnansweredCallIsRefusedWhenItsLastCopyGoes) {
    std::vector<std::string> replies;
    { const Responder responder(std::make_shared<RecordingSink>(&replies)); }
    EXPECT_EQ(replies, std::vector<std::string>{
                           R"({"error":"command cmd ended without an answer","ok":false})"});
}

TEST(Responder, TextThatIsNotUtf8StillAnswers) {
    std::vector<std::string> replies;
    {
        const Responder responder(std::make_shared<RecordingSink>(&replies));
        // The literal is split because "\xffb" would read as one hex escape.
        responder.resolve(
            std::string("a\xff"
                        "b"));
    }
    EXPECT_EQ(replies, std::vector<std::string>{"{\"ok\":true,\"value\":\"a\xEF\xBF\xBD"
                                                "b\"}"});
}

}  // namespace
}  // namespace velmir::shell_fw
