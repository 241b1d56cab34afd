// The files the agent is installed with, looked for in folders of the test's own; the browsers'
// manifest as shipped and where the install steps put it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnose/manifest_folders.hpp"
#include "diagnose/missing_files.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::diagnose {
namespace {

using Names = std::vector<std::string>;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MissingFiles, ListsWhatIsNotThereInTheCheckedOrder) {
    struct Case {
        Names present;    // made as files beside the agent
        Names folders;    // made as folders beside the agent
        int manifest_in;  // the browser folder (0 or 1) holding the manifest as a file; -1: none
        Names missing;
    };
    const std::vector<Case> cases = {
        {{"velmir-engine", "velmir-host", ".env", "velmir-agent.env"}, {}, 0, {}},
        {{},
         {},
         -1,
         {"velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env"}},
        {{"velmir-engine", "velmir-agent.env"}, {}, 1, {"velmir-host", ".env"}},
        // Beside the agent no browser finds the manifest.
        {{"velmir-engine", "velmir-host", ".env", "com.velmir.host.json", "velmir-agent.env"},
         {},
         -1,
         {"com.velmir.host.json"}},
        // A folder of the name is no file; names differing in case are other names.
        {{"velmir-engine", "VELMIR-HOST", ".env"},
         {"velmir-agent.env"},
         0,
         {"velmir-host", "velmir-agent.env"}},
        // The crypto library is linked into the programs: no module file is looked for.
        {{"velmir-engine", "velmir-host", ".env", "velmir-agent.env", "libcrypto.so.3"}, {}, 1, {}},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const std::string programs = folder.join("programs");
        std::filesystem::create_directory(programs);
        for (const std::string& name : c.present) std::ofstream(programs + "/" + name) << "x";
        for (const std::string& name : c.folders)
            std::filesystem::create_directory(programs + "/" + name);
        // The first browser folder is missing altogether; the second holds the manifest's name as
        // a folder unless the case puts the file there.
        const Names browsers = {folder.join("gone"), folder.join("browser"), folder.join("other")};
        std::filesystem::create_directories(browsers[1]);
        std::filesystem::create_directories(browsers[2]);
        if (c.manifest_in != 1)
            std::filesystem::create_directory(browsers[1] + "/com.velmir.host.json");
        if (c.manifest_in >= 0) {
            const std::string holder = browsers[c.manifest_in == 0 ? 2 : 1];
            std::filesystem::remove(holder + "/com.velmir.host.json");
            std::ofstream(holder + "/com.velmir.host.json") << "{}";
        }
        EXPECT_EQ(missing_files(programs, browsers), c.missing) << c.missing.size();
    }
}

TEST(MissingFiles, NoFolderListsNothing) {
    EXPECT_TRUE(missing_files(std::nullopt, {}).empty());
    // A folder that is gone: everything is missing from it.
    EXPECT_EQ(missing_files("/nonexistent-velmir-folder", {"/nonexistent-velmir-browser"}).size(),
              kInstalledFiles.size());
}

TEST(MissingFiles, ALinkToAFileCountsAsTheFile) {
    test::TempFolder folder;
    std::ofstream(folder.join("real")) << "x";
    for (const std::string_view name : kInstalledFiles) {
        std::filesystem::create_symlink(folder.join("real"), folder.join(std::string(name)));
    }
    EXPECT_TRUE(missing_files(folder.path().string(), {folder.path().string()}).empty());
    std::filesystem::remove(folder.join("real"));
    EXPECT_EQ(missing_files(folder.path().string(), {folder.path().string()}).size(),
              kInstalledFiles.size());
}

TEST(ManifestFolders, TheSystemFoldersThenTheUsersOwn) {
    const Names system = manifest_folders(std::nullopt, std::nullopt);
    for (const char* folder :
         {"/etc/chromium/native-messaging-hosts", "/etc/opt/chrome/native-messaging-hosts",
          "/usr/lib/mozilla/native-messaging-hosts", "/usr/lib64/mozilla/native-messaging-hosts"}) {
        EXPECT_NE(std::find(system.begin(), system.end(), folder), system.end()) << folder;
    }
    const auto user_part = [&system](const Names& all) {
        return Names(all.begin() + static_cast<std::ptrdiff_t>(system.size()), all.end());
    };
    const Names by_home = user_part(manifest_folders("/home/ada", std::nullopt));
    EXPECT_EQ(by_home.front(), "/home/ada/.config/chromium/NativeMessagingHosts");
    EXPECT_EQ(by_home.back(), "/home/ada/.mozilla/native-messaging-hosts");
    // XDG_CONFIG_HOME moves the Chromium family's folders, not Firefox's; a relative value is
    // none.
    const Names by_config = user_part(manifest_folders("/home/ada", "/cfg"));
    EXPECT_EQ(by_config.front(), "/cfg/chromium/NativeMessagingHosts");
    EXPECT_EQ(by_config.back(), "/home/ada/.mozilla/native-messaging-hosts");
    EXPECT_EQ(user_part(manifest_folders("/home/ada", "cfg")), by_home);
    EXPECT_TRUE(user_part(manifest_folders("home", "cfg")).empty());
}

// What the install steps put where: each shipped manifest names the host at its installed path
// for the browsers of its family, and each folder it is installed in is one diagnose looks in.
TEST(ShippedManifests, InstalledWhereDiagnoseLooks) {
    const std::string readme = read_text(VELMIR_SOURCE_DIR "/README.md");
    const std::regex step(
        "install -m 0644 -D packaging/(com\\.velmir\\.host\\.(chromium|firefox)\\.json) "
        "(/[^ \\n]+)/com\\.velmir\\.host\\.json\\n");
    const Names looked_in = manifest_folders(std::nullopt, std::nullopt);
    std::set<std::string> families;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), step);
         it != std::sregex_iterator(); ++it) {
        const std::string family = (*it)[2];
        const std::string folder = (*it)[3];
        families.insert(family);
        EXPECT_NE(std::find(looked_in.begin(), looked_in.end(), folder), looked_in.end()) << folder;
        const auto manifest = nlohmann::json::parse(
            read_text(VELMIR_SOURCE_DIR "/packaging/" + std::string((*it)[1])), nullptr, false);
        ASSERT_TRUE(manifest.is_object()) << (*it)[1];
        EXPECT_EQ(manifest["name"], "com.velmir.host");
        EXPECT_EQ(manifest["path"], "/usr/lib/velmir/velmir-host");
        EXPECT_EQ(manifest["type"], "stdio");
        if (family == "chromium") {
            ASSERT_TRUE(manifest["allowed_origins"].is_array());
            for (const auto& origin : manifest["allowed_origins"]) {
                EXPECT_TRUE(std::regex_match(origin.get<std::string>(),
                                             std::regex("chrome-extension://[a-p]{32}/")))
                    << origin;
            }
            EXPECT_FALSE(manifest.contains("allowed_extensions"));
        } else {
            ASSERT_TRUE(manifest["allowed_extensions"].is_array());
            EXPECT_FALSE(manifest["allowed_extensions"].empty());
            EXPECT_FALSE(manifest.contains("allowed_origins"));
        }
    }
    EXPECT_EQ(families, (std::set<std::string>{"chromium", "firefox"}));
}

}  // namespace
}  // namespace velmir::agent::diagnose
