// The question a person must answer before the program goes on: a box with its warning sign,
// Yes and No.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "shell-fw/message_box.hpp"

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;

// Asks the same question twice, answering Yes and then No, and checks the warning icon and the
// returned answer each time. The asking call waits on another thread while the steps find the box
// and press its button. Each round collects its answer before the next begins, so two boxes are
// never asked for at once.
TEST(QuestionBox, ShowsItsWarningSignAndGivesTheAnswer) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [](const AppHandle& handle) {
        for (const bool yes : {true, false}) {
            SCOPED_TRACE(yes ? "Yes" : "No");
            auto answer = std::async(std::launch::async, [&handle] {
                return ask_yes_no(handle, {"Reset this device?",
                                           "This cannot be undone.\n\nAsk again if unsure."});
            });
            // Stays empty until a box is found, so a box without icons would still end the wait
            // and fail the comparison below.
            std::optional<std::vector<std::string>> icons;
            if (!test::wait_until(
                    [&] { return (icons = test::question_box_icons(handle)).has_value(); })) {
                ADD_FAILURE() << "no box showed";
                handle.exit(1);  // the question then answers No
                // Waits for the asking thread, which holds the handle by reference, before the
                // steps return.
                answer.get();
                return;
            }
            EXPECT_EQ(*icons, std::vector<std::string>{"dialog-warning"});
            // One picture is enough, as both rounds show the same box.
            if (yes) {
                std::this_thread::sleep_for(500ms);  // drawn, for the picture
                const std::string shot =
                    std::string("/usr/bin/python3 " VELMIR_SOURCE_DIR
                                "/tests/desktop/screen_shot.py " VELMIR_BINARY_DIR
                                "/agent/shell-fw/tests/question-box.png");
                EXPECT_EQ(std::system(shot.c_str()), 0);
            }
            EXPECT_TRUE(test::answer_question_box(handle, yes));
            // The expected value follows the button pressed, so an answer fixed at either value
            // fails one round.
            EXPECT_EQ(answer.get(), yes ? YesNoAnswer::Yes : YesNoAnswer::No);
        }
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
