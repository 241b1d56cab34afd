// The unit file and the account and folder declarations under packaging/, checked by systemd's
// own tools in a root folder of the test's, and against what the program expects of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine_program.hpp"

namespace velmir::test {
namespace {

namespace fs = std::filesystem;

const fs::path kPackaging = fs::path(VELMIR_SOURCE_DIR) / "packaging";

std::string read_file(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs a system tool by its absolute path; its exit code and everything it wrote.
std::pair<int, std::string> run_tool(const std::vector<std::string>& command) {
    const std::string joined = [&] {
        std::string line;
        for (const auto& part : command) line += "'" + part + "' ";
        return line + "2>&1";
    }();
    FILE* pipe = ::popen(joined.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The last value each key of the unit file's [Service] section has.
std::map<std::string, std::string> service_section(const std::string& unit) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(unit);
    std::string line;
    bool in_service = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("[")) in_service = line == "[Service]";
        const auto equals = line.find('=');
        if (in_service && !line.starts_with("#") && equals != std::string::npos) {
            keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return keys;
}

TEST(Packaging, TheUnitFilePassesSystemdVerify) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze, X_OK) != 0) {
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/setup.sh installs systemd)";
    }
    // A root with the system's own units, the program where the unit runs it, and the unit.
    TempFolder root;
    fs::create_directories(root.path() / "usr/lib/systemd");
    fs::copy("/usr/lib/systemd/system", root.path() / "usr/lib/systemd/system",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(root.path() / "usr/lib/velmir");
    fs::copy_file(VELMIR_ENGINE_PROGRAM, root.path() / "usr/lib/velmir/velmir-engine");
    fs::create_directories(root.path() / "etc/systemd/system");
    fs::copy_file(kPackaging / "velmir-engine.service",
                  root.path() / "etc/systemd/system/velmir-engine.service");

    const auto [code, output] = run_tool({analyze, "verify", "--root=" + root.path().string(),
                                          "/etc/systemd/system/velmir-engine.service"});
    EXPECT_EQ(code, 0) << output;
    // Unknown keys and values that do not parse are only warnings: none may appear.
    EXPECT_EQ(output, "");
}

TEST(Packaging, TheUnitRunsTheServiceCommandUnderTheEnginesAccount) {
    const auto unit = service_section(read_file(kPackaging / "velmir-engine.service"));
    EXPECT_EQ(unit.at("Type"), "notify");
    EXPECT_EQ(unit.at("ExecStart"), "/usr/lib/velmir/velmir-engine service");
    EXPECT_EQ(unit.at("User"), "velmir-engine");
    // The release socket is /run/velmir/engine-v1.sock, in the runtime folder systemd makes.
    EXPECT_EQ(unit.at("RuntimeDirectory"), "velmir");
    EXPECT_EQ(unit.at("StateDirectory"), "velmir");
    EXPECT_EQ(unit.at("AmbientCapabilities"), "CAP_SYS_PTRACE");
}

TEST(Packaging, SysusersAndTmpfilesMakeTheAccountAndTheDataFolder) {
    const char* sysusers = "/usr/bin/systemd-sysusers";
    const char* tmpfiles = "/usr/bin/systemd-tmpfiles";
    if (::access(sysusers, X_OK) != 0 || ::access(tmpfiles, X_OK) != 0) {
        GTEST_SKIP() << "systemd-sysusers or systemd-tmpfiles is not installed";
    }
    TempFolder root;
    fs::create_directories(root.path() / "etc");
    const auto users = run_tool({sysusers, "--root=" + root.path().string(),
                                 (kPackaging / "velmir-engine.sysusers").string()});
    ASSERT_EQ(users.first, 0) << users.second;
    const auto files = run_tool({tmpfiles, "--root=" + root.path().string(), "--create",
                                 (kPackaging / "velmir-engine.tmpfiles").string()});
    ASSERT_EQ(files.first, 0) << files.second;

    // The account, its home and its membership of the TPM's group.
    const std::string passwd = read_file(root.path() / "etc/passwd");
    const auto entry = passwd.find("velmir-engine:x:");
    ASSERT_NE(entry, std::string::npos) << passwd;
    const std::string line = passwd.substr(entry, passwd.find('\n', entry) - entry);
    EXPECT_NE(line.find(":Velmir engine:/var/lib/velmir:"), std::string::npos) << line;
    const unsigned uid = static_cast<unsigned>(std::stoul(line.substr(16)));
    EXPECT_NE(read_file(root.path() / "etc/group").find("tss:x:"), std::string::npos);

    // The data folder the engine uses by default, private to that account.
    EngineCopy copy;
    const RunResult config = run_engine(copy, {"config"});
    ASSERT_EQ(config.exit_code, 0);
    const std::string folder = config.out.substr(13, config.out.find('\n') - 13);
    EXPECT_EQ(folder, "/var/lib/velmir/identity");
    struct stat info {};
    ASSERT_EQ(::stat((root.path().string() + folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((root.path() / "var/lib/velmir").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace velmir::test
