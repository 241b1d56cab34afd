// The system's file dialog, shown as the agent shows it: where it opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "harness.hpp"
#include "shell-fw/file_dialog.hpp"

namespace velmir::shell_fw {
namespace {

using namespace std::chrono_literals;

// Opens the file dialog on a given folder, waits until it reports that folder, takes a picture and
// cancels. The blocking call runs on a thread of its own while the steps look at the dialog from
// outside. Cancelling lets that call return, and its answer is checked last.
TEST(FileDialog, OpensInTheFolderItIsGiven) {
    test::Desktop desktop;
    ASSERT_TRUE(desktop.display.ok());
    test::TempFolder files;
    // Two files give the dialog's list something to show in the picture.
    std::ofstream(std::filesystem::path(files.path()) / "quarterly report.pdf") << "x";
    std::ofstream(std::filesystem::path(files.path()) / "plan.docx.velmir") << "x";
    App app = Builder().build(test::test_context());
    auto outcome = test::run_with_steps(app, [&files](const AppHandle& handle) {
        OpenFileDialog dialog;
        dialog.title = "Choose a file to encrypt";
        dialog.folder = files.path();
        // The lambda borrows the dialog and the handle, so each way out must wait for the call to
        // end before these locals go.
        auto chosen =
            std::async(std::launch::async, [&] { return choose_file_to_open(handle, dialog); });
        std::optional<std::string> folder;
        // An empty optional means no dialog yet, which differs from a dialog whose folder is still
        // another one.
        if (!test::wait_until(
                [&] { return (folder = test::file_dialog_folder(handle)).has_value(); })) {
            ADD_FAILURE() << "no dialog showed";
            handle.exit(1);  // the dialog then gives nothing
            static_cast<void>(chosen.get());
            return;
        }
        // The dialog takes the folder in once it has read it.
        EXPECT_TRUE(test::wait_until([&] {
            folder = test::file_dialog_folder(handle);
            return folder == files.path();
        })) << folder.value_or("(no dialog)");
        std::this_thread::sleep_for(1s);  // drawn with its list, for the picture
        const std::string shot = std::string("/usr/bin/python3 " VELMIR_SOURCE_DIR
                                             "/tests/desktop/screen_shot.py " VELMIR_BINARY_DIR
                                             "/agent/shell-fw/tests/file-dialog.png");
        EXPECT_EQ(std::system(shot.c_str()), 0);
        EXPECT_TRUE(test::cancel_file_dialog(handle));
        const auto answer = chosen.get();
        // Two layers: the outer one says that the dialog worked, the inner one is empty because no
        // file was chosen.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer);
    });
    ASSERT_TRUE(outcome);
}

}  // namespace
}  // namespace velmir::shell_fw
