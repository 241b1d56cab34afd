// The files the agent is installed with, looked for in a folder of the test's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagnose/missing_files.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::diagnose {
namespace {

using Names = std::vector<std::string>;

TEST(MissingFiles, ListsWhatIsNotThereInTheCheckedOrder) {
    struct Case {
        Names present;  // made as files
        Names folders;  // made as folders
        Names missing;
    };
    const std::vector<Case> cases = {
        {{"velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env"},
         {},
         {}},
        {{},
         {},
         {"velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env"}},
        {{"velmir-engine", "com.velmir.host.json", "velmir-agent.env"},
         {},
         {"velmir-host", ".env"}},
        // A folder of the name is no file; names differing in case are other names.
        {{"velmir-engine", "VELMIR-HOST", ".env", "com.velmir.host.json"},
         {"velmir-agent.env"},
         {"velmir-host", "velmir-agent.env"}},
        // The crypto library is linked into the programs: no module file is looked for.
        {{"velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env",
          "libcrypto.so.3"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        for (const std::string& name : c.present) std::ofstream(folder.join(name)) << "x";
        for (const std::string& name : c.folders)
            std::filesystem::create_directory(folder.join(name));
        EXPECT_EQ(missing_files(folder.path().string()), c.missing);
    }
}

TEST(MissingFiles, NoFolderListsNothing) {
    EXPECT_TRUE(missing_files(std::nullopt).empty());
    // A folder that is gone: everything is missing from it.
    EXPECT_EQ(missing_files("/nonexistent-velmir-folder").size(), kInstalledFiles.size());
}

TEST(MissingFiles, ALinkToAFileCountsAsTheFile) {
    test::TempFolder folder;
    std::ofstream(folder.join("real")) << "x";
    for (const std::string_view name : kInstalledFiles) {
        std::filesystem::create_symlink(folder.join("real"), folder.join(std::string(name)));
    }
    EXPECT_TRUE(missing_files(folder.path().string()).empty());
    std::filesystem::remove(folder.join("real"));
    EXPECT_EQ(missing_files(folder.path().string()).size(), kInstalledFiles.size());
}

}  // namespace
}  // namespace velmir::agent::diagnose
