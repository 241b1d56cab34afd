// File protection in the whole agent beside a real engine and the test gateway: the file handed
// over by a later launch ("--file", "--group"), encrypted and decrypted by file_run in batch and
// in per-chunk mode, each output opened by the gateway's own decoder, and the decoder's files
// opened by the agent.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent_driver.hpp"
#include "base/base64url.hpp"
#include "gateway_test_suite.hpp"

namespace velmir::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kChunk = 524'288;
// How long a page waits for one run here: 64 MiB in per-chunk mode under the sanitizers on a busy
// machine takes minutes.
constexpr std::chrono::milliseconds kRunLimit = std::chrono::minutes(10);

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string b64(const std::string& bytes) {
    return crypto_base64url_encode(
        ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string from_b64(const std::string& text) {
    const auto bytes = crypto_base64url_decode(text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not base64url>");
}

// Where the pictures go: $VELMIR_SHOTS_DIR, by default <build>/shots/files.
fs::path shots_folder() {
    const char* chosen = std::getenv("VELMIR_SHOTS_DIR");
    const fs::path shots =
        chosen != nullptr ? chosen : std::string(VELMIR_BINARY_DIR) + "/shots/files";
    fs::create_directories(shots);
    return shots;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A shell command run as another account: "nobody" when the test runs as root, else the test's own
// account (an ordinary account cannot take another's). True when it succeeded.
bool as_another_account(const std::string& command) {
    const std::string as =
        ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    const std::string line = as + "/bin/sh -ec \"" + command + "\"";
    return std::system(line.c_str()) == 0;
}

// A path as one word of a shell command (the test's paths hold no single quote).
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A private runtime folder: the later launches find the running agent there.
class RuntimeFolder {
  public:
    RuntimeFolder() {
        ::chmod(folder_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    }

  private:
    TempFolder folder_;
};

// The agent beside the engine and the gateway, in batch mode ("on") or per-chunk mode ("off").
class FileFlowAgent : public GatewayTestSuite {
  protected:
    void start(const char* batch) {
        GatewayTestSuite::SetUp();
        ::setenv("VELMIR_FILE_BATCH", batch, 1);
        driver_ = std::make_unique<AgentDriver>(gateway());
        ::unsetenv("VELMIR_FILE_BATCH");
        const std::string device = driver_->value("get_status")["device_id"];
        register_device();
        group_ = std::string(batch) == "on" ? "5f0c6a8e-7b1d-4c2e-9a3f-0123456789ab"
                                            : "5f0c6a8e-7b1d-4c2e-9a3f-ba9876543210";
        gateway().call({{"op", "group"}, {"groupId", group_}, {"projectId", "files"}});
        gateway().call({{"op", "approve"}, {"groupId", group_}, {"deviceId", device}});
        user_ = gateway().call(
            {{"op", "account"}, {"email", "ada@example.org"}, {"password", "pw-7"}})["userId"];
        ASSERT_EQ(driver_->sign_in("ada@example.org", "pw-7"), user_);
        fs::create_directory(files_);
    }

    // The gateway hands keys only to a registered device. The agent has no command of its own
    // for that yet, so the engine client probe asks the engine, swapped in under the agent's name
    // for that one call (the engine admits only the program at that path); the running agent's
    // own file is moved back in place after.
    void register_device() {
        const fs::path agent = fs::path(driver_->folder()) / "velmir-agent";
        const fs::path aside = fs::path(driver_->folder()) / "velmir-agent.running";
        fs::rename(agent, aside);
        fs::copy_file(VELMIR_AGENT_PROBE_PROGRAM, agent);
        const std::string command = "echo '{\"bearer\":\"file-flow-bearer\"}' | " + agent.string() +
                                    " call register_device 1 > " +
                                    (fs::path(driver_->folder()) / "registered.json").string();
        const int status = std::system(command.c_str());
        fs::rename(aside, agent);
        ASSERT_EQ(status, 0);
        const std::string answer = read_all(fs::path(driver_->folder()) / "registered.json");
        ASSERT_NE(answer.find(R"("ok":true)"), std::string::npos) << answer;
    }

    // A later launch of the agent (the program itself) with these arguments, as a file manager's
    // action starts it.
    static void launch_again(const std::vector<std::string>& arguments) {
        launch_agent_again(VELMIR_AGENT_PROGRAM, arguments);
    }

    // The file handed over by a later launch, until the agent holds it. (The tools panel shows
    // it too; with no group named, that panel only waits for a click.)
    json hand_over(const fs::path& path) {
        launch_again({"--file", path.string()});
        for (int attempt = 0; attempt < 600; ++attempt) {
            const auto dropped = driver_->run("file_dropped");
            if (dropped["ok"] == true && !dropped["value"].is_null() &&
                dropped["value"]["name"] == path.filename().string()) {
                return dropped["value"];
            }
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the later launch never handed over " + path.string());
    }

    // One file there and back: encrypted to its ".velmir" beside it, opened by the gateway's
    // decoder, and decrypted again under the next free name.
    void round_trip(std::uint64_t size, std::uint32_t seed) {
        SCOPED_TRACE(size);
        const std::string plaintext = random_bytes(size, seed);
        const fs::path input = files_ / ("in " + std::to_string(size) + ".pdf");
        write_all(input, plaintext);

        const json dropped = hand_over(input);
        EXPECT_EQ(dropped["size"], size);
        EXPECT_EQ(dropped["decrypt"], false);
        const auto encrypted = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
        ASSERT_EQ(encrypted["ok"], true) << encrypted.dump();
        EXPECT_EQ(encrypted["value"]["name"], input.filename().string() + ".velmir");
        EXPECT_EQ(encrypted["value"]["bytes"], size);
        const fs::path sealed = files_ / encrypted["value"]["name"].get<std::string>();
        const std::uint64_t chunks = size == 0 ? 1 : (size + kChunk - 1) / kChunk;
        ASSERT_EQ(fs::file_size(sealed), 88 + size + 28 * chunks);
        // The page that started the run is told its outcome once more, as its own answer; another
        // window's page hears nothing of it.
        EXPECT_FALSE(driver_->value("file_progress", json::object(), "tools").contains("run"));
        const auto progress = driver_->value("file_progress");
        const nlohmann::ordered_json expected_progress{{"running", false},
                                                       {"done", size},
                                                       {"total", size},
                                                       {"run",
                                                        {{"name", input.filename().string()},
                                                         {"size", size},
                                                         {"decrypt", false},
                                                         {"group_id", group_},
                                                         {"outcome", encrypted}}}};
        EXPECT_EQ(progress.dump(), expected_progress.dump());
        EXPECT_FALSE(driver_->value("file_progress").contains("run"));

        // The gateway's own decoder opens it (up to 9 chunks: the decoder's channel carries the
        // file as one base64url text).
        if (size <= 9 * kChunk) {
            const auto opened =
                gateway().call({{"op", "open_file"}, {"file", b64(read_all(sealed))}});
            EXPECT_TRUE(from_b64(opened["plaintext"]) == plaintext);
            EXPECT_EQ(opened["groupId"], group_);
            EXPECT_EQ(opened["userId"], user_);
        }

        // And the agent opens it again, beside the original under the next free name.
        EXPECT_EQ(hand_over(sealed)["decrypt"], true);
        const auto decrypted = driver_->run("file_run", {{"groupId", nullptr}}, "main", kRunLimit);
        ASSERT_EQ(decrypted["ok"], true) << decrypted.dump();
        EXPECT_EQ(decrypted["value"]["name"], "in " + std::to_string(size) + " (2).pdf");
        EXPECT_EQ(decrypted["value"]["group_id"], group_);
        EXPECT_EQ(decrypted["value"]["user_id"], user_);
        const fs::path back = files_ / decrypted["value"]["name"].get<std::string>();
        EXPECT_TRUE(read_all(back) == plaintext);
        fs::remove(sealed);
        fs::remove(back);
        fs::remove(input);
    }

    RuntimeFolder runtime_;
    TempFolder folder_;
    fs::path files_ = fs::path(folder_.path()) / "files";
    std::unique_ptr<AgentDriver> driver_;
    std::string group_;
    std::string user_;
};

// What runs the same way in both modes is tried in both.
class FileFlow : public FileFlowAgent, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override { start(GetParam()); }
};

class BatchFileFlow : public FileFlowAgent {
  protected:
    void SetUp() override { start("on"); }
};

class PerChunkFileFlow : public FileFlowAgent {
  protected:
    void SetUp() override { start("off"); }
};

TEST_P(FileFlow, SmallFilesGoThereAndBack) {
    round_trip(0, 1);
    round_trip(1, 2);
    round_trip(kChunk - 1, 3);
}

TEST_P(FileFlow, ChunkEdgesGoThereAndBack) {
    round_trip(kChunk, 4);
    round_trip(kChunk + 1, 5);
    round_trip(8 * kChunk + 1, 6);

    // A file the decoder made, opened by the agent.
    const std::string text = random_bytes(kChunk + 77, 99);
    const auto made = gateway().call({{"op", "make_file"},
                                      {"groupId", group_},
                                      {"userId", user_},
                                      {"version", 1},
                                      {"plaintext", b64(text)}});
    const fs::path theirs = files_ / "theirs.bin.velmir";
    write_all(theirs, from_b64(made["file"]));
    hand_over(theirs);
    const auto opened = driver_->run("file_run", json::object(), "main", kRunLimit);
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_TRUE(read_all(files_ / "theirs.bin") == text);
    EXPECT_EQ(names_in(files_), (std::vector<std::string>{"theirs.bin", "theirs.bin.velmir"}));
}

TEST_F(BatchFileFlow, SixtyFourMebibytesGoThereAndBack) {
    // Per-chunk mode moves each chunk as base64url text both ways: under the sanitizers 64 MiB
    // takes minutes more than the test's time. Its chunk rules are the same for any count, and
    // the runs above cover them.
    round_trip(64 * 1024 * 1024, 64);
}

TEST_P(FileFlow, ProgressRisesAndCancelLeavesNothing) {
    // Sparse: the run is long enough to be caught mid-way, and costs no disk.
    const fs::path input = files_ / "large.bin";
    { std::ofstream(input, std::ios::binary); }
    fs::resize_file(input, 512 * kChunk);
    hand_over(input);
    auto run = driver_->start("file_run", {{"groupId", group_}});
    std::uint64_t done = 0;
    while (done == 0) {
        std::this_thread::sleep_for(250ms);
        const auto progress = driver_->value("file_progress");
        // On a loaded machine the page's call can reach the agent after the first poll.
        if (!progress.contains("run")) continue;
        ASSERT_EQ(progress["running"], true) << progress.dump();
        EXPECT_EQ(progress["total"], 512 * kChunk);
        EXPECT_GE(progress["done"].get<std::uint64_t>(), done);
        done = progress["done"];
    }
    EXPECT_EQ(driver_->run("file_cancel").dump(), R"({"ok":true,"value":null})");
    const auto cancelled = run.get();
    ASSERT_EQ(cancelled["ok"], false) << cancelled.dump();
    EXPECT_EQ(cancelled["error"]["code"], "cancelled");
    EXPECT_EQ(names_in(files_), std::vector<std::string>{"large.bin"});
    EXPECT_EQ(driver_->value("file_progress")["running"], false);

    // The next run is not cancelled by the old request.
    fs::resize_file(input, 8 * kChunk);
    const auto finished = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
    ASSERT_EQ(finished["ok"], true) << finished.dump();
    EXPECT_EQ(names_in(files_), (std::vector<std::string>{"large.bin", "large.bin.velmir"}));
}

// A later launch naming a file and a group, as a file manager's "encrypt for this group" starts
// the agent: the tools panel comes up with the file and encrypts it for that group by itself,
// once; the gateway's decoder opens what it made. The panel's run is the same in both modes.
TEST_F(BatchFileFlow, ALaterLaunchWithAGroupIsEncryptedInTheToolsPanel) {
    const std::string plaintext = random_bytes(kChunk + 3, 21);
    const fs::path input = files_ / "for the board.txt";
    write_all(input, plaintext);
    launch_again({"--file", input.string(), "--group", group_});
    const fs::path sealed = files_ / "for the board.txt.velmir";
    for (int attempt = 0; attempt < 1200 && !fs::exists(sealed); ++attempt) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(sealed)) << names_in(files_).size();
    const auto opened = gateway().call({{"op", "open_file"}, {"file", b64(read_all(sealed))}});
    EXPECT_TRUE(from_b64(opened["plaintext"]) == plaintext);
    EXPECT_EQ(opened["groupId"], group_);
    bool tools_visible = false;
    for (const auto& window : driver_->windows()) {
        if (window["label"] == "tools") tools_visible = window["visible"] == true;
    }
    EXPECT_TRUE(tools_visible) << driver_->windows().dump();
    // The group was offered once: what the agent holds now names none.
    const auto held = driver_->value("file_dropped");
    EXPECT_EQ(held["name"], "for the board.txt");
    EXPECT_EQ(held["start_for"], nullptr);
    EXPECT_EQ(names_in(files_),
              (std::vector<std::string>{"for the board.txt", "for the board.txt.velmir"}));
}

// A file a file manager's entry hands over while another is being protected is not taken: the
// run goes on with its own file, and the tools panel names the other one.
TEST_F(PerChunkFileFlow, AFileHandedOverDuringARunIsNamedNotTaken) {
    // Per-chunk mode only: its slower run is still going when the second file comes.
    const fs::path large = files_ / "large.bin";
    { std::ofstream(large, std::ios::binary); }
    fs::resize_file(large, 512 * kChunk);
    const fs::path other = files_ / "other.txt";
    write_all(other, "other");
    const auto running = [&] {
        const auto progress = driver_->run("file_progress", json::object(), "tools");
        return progress["ok"] == true && progress["value"]["running"] == true;
    };
    const auto until = [](bool wanted, const auto& state) {
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while (state() != wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        return state() == wanted;
    };
    // The panel starts the run by itself.
    launch_again({"--file", large.string(), "--group", group_});
    ASSERT_TRUE(until(true, running));
    launch_again({"--file", other.string(), "--group", group_});
    driver_->wait_for("tools",
                      "document.querySelector('#note-line').textContent.startsWith("
                      "'“other.txt” was not taken')");
    EXPECT_TRUE(running());
    EXPECT_EQ(driver_->value("file_dropped", json::object(), "tools")["name"], "large.bin");
    driver_->run("file_cancel", json::object(), "tools");
    ASSERT_TRUE(until(false, running));
    EXPECT_EQ(names_in(files_), (std::vector<std::string>{"large.bin", "other.txt"}));
}

// The main window's file panel as a person sees it through a protected file's life: chosen,
// running, done, and a damaged file refused with nothing written. The pictures go to
// $VELMIR_SHOTS_DIR (default <build>/shots/files).
TEST_F(PerChunkFileFlow, ThePanelShowsEachStateOfARun) {
    // Per-chunk mode only: its slower run leaves time to see it running.
    const fs::path shots = shots_folder();
    const std::uint64_t size = 8 * 1024 * 1024;
    const fs::path input = files_ / "Quarterly plan.pdf";
    write_all(input, random_bytes(size, 11));
    hand_over(input);
    const auto encrypted = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
    ASSERT_EQ(encrypted["ok"], true) << encrypted.dump();
    const fs::path sealed = files_ / "Quarterly plan.pdf.velmir";

    // The page started before the sign-in: loaded again, it shows the signed-in view. The
    // protected file is handed over by a later launch, then opened from its card.
    driver_->script("main", "setTimeout(() => location.reload(), 0); return true;");
    driver_->wait_for("main",
                      "document.querySelector('#tab-decrypt') !== null && "
                      "!document.querySelector('#tab-decrypt').closest('[hidden]')");
    driver_->drop_files("main", {sealed.string()});
    const std::string card = "document.querySelector('#zone-decrypt .file-card";
    driver_->wait_for("main", card + " .button.primary') !== null");
    driver_->capture("main", (shots / "main-file-chosen.png").string());

    driver_->script("main", card + " .button.primary').click(); return true;");
    driver_->wait_for("main", "(" + card + " progress')?.value ?? 0) > 0");
    // The bar moves while the picture is taken, so the screen is taken as it is.
    const std::string screen = "/usr/bin/python3 " + std::string(VELMIR_SOURCE_DIR) +
                               "/tests/desktop/screen_shot.py '" +
                               (shots / "main-file-running.png").string() + "'";
    EXPECT_EQ(std::system(screen.c_str()), 0);
    driver_->request({{"op", "wait_for"},
                      {"window", "main"},
                      {"condition", card + "[data-state=done]') !== null"},
                      {"timeoutMs", kRunLimit.count()}});
    driver_->capture("main", (shots / "main-file-done.png").string());
    EXPECT_TRUE(read_all(files_ / "Quarterly plan (2).pdf") == read_all(input));

    // A protected file cut short by one byte: refused as damaged, nothing written.
    const fs::path cut = files_ / "Cut plan.pdf.velmir";
    const std::string bytes = read_all(sealed);
    write_all(cut, bytes.substr(0, bytes.size() - 1));
    driver_->drop_files("main", {cut.string()});
    const std::string cut_card = "document.querySelector('#zone-decrypt .file-card";
    driver_->wait_for("main", cut_card + " .button.primary') !== null");
    driver_->script("main", cut_card + " .button.primary').click(); return true;");
    driver_->wait_for("main", "!document.querySelector('#alert').hidden");
    driver_->capture("main", (shots / "main-file-damaged.png").string());
    EXPECT_EQ(names_in(files_),
              (std::vector<std::string>{"Cut plan.pdf.velmir", "Quarterly plan (2).pdf",
                                        "Quarterly plan.pdf", "Quarterly plan.pdf.velmir"}));

    // The page has the outcome: the agent keeps none for a page loaded anew, which would bring
    // the alert back as news.
    EXPECT_FALSE(driver_->value("file_progress").contains("run"));
    // The alert says why while the person looks at another tab; the file's card says that
    // nothing was saved, and offers the run again.
    driver_->script("main", "document.querySelector('#tab-settings').click(); return true;");
    EXPECT_EQ(driver_->script("main", "return document.querySelector('#alert').hidden;"), false);
    driver_->capture("main", (shots / "main-file-damaged-settings.png").string());
    driver_->script("main", "document.querySelector('#tab-decrypt').click(); return true;");
    EXPECT_EQ(driver_->script("main", "return " + cut_card + " .file-status').textContent;"),
              "Nothing was saved.");
    EXPECT_EQ(driver_->script("main", "return " + cut_card + " .button.primary').disabled;"),
              false);
}

// A page whose web process ends while its file run goes on is loaded anew without the run's
// answer: it learns the run from the agent, ended meanwhile or still going (and then cancelled
// from the card that came back), and shows it as its old page would have.
TEST_F(PerChunkFileFlow, APageLoadedAnewLearnsTheRunItsOldPageStarted) {
    // Per-chunk mode only: its slower run is still going when the page comes back.
    const std::string card = "document.querySelector('#zone-encrypt .file-card";
    const std::string status = "(" + card + " .file-status')?.textContent ?? '')";
    const std::string reloaded =
        "document.querySelector('#toast').textContent.startsWith('Velmir had to reload')";
    // The page started before the sign-in: loaded again, it shows the signed-in view.
    driver_->script("main", "setTimeout(() => location.reload(), 0); return true;");
    driver_->wait_for("main", "document.querySelector('#browse-encrypt')?.offsetParent != null");

    // Ended while no page was there to hear it: the run's outcome waits for the page.
    const fs::path small = files_ / "notes.txt";
    write_all(small, random_bytes(3 * kChunk, 7));
    hand_over(small);
    const auto done = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
    ASSERT_EQ(done["ok"], true) << done.dump();
    ASSERT_GE(driver_->kill_web_processes(), 1u);
    driver_->wait_for("main", reloaded + " && " + card + "[data-state=done]') !== null");
    const std::string saved = driver_->script("main", "return " + status + ";");
    EXPECT_EQ(saved.rfind("\u2713 Saved as notes.txt.velmir, in the same folder.", 0), 0u) << saved;
    driver_->capture("main", (shots_folder() / "main-file-reloaded.png").string());
    // Told once: the page has it now.
    EXPECT_FALSE(driver_->value("file_progress").contains("run"));

    // Still going: the card comes back running, and its Cancel ends the run. (The old page's
    // call goes with its process: its answer is never waited for.)
    const fs::path large = files_ / "large.bin";
    { std::ofstream(large, std::ios::binary); }
    fs::resize_file(large, 512 * kChunk);
    hand_over(large);
    auto lost = driver_->start("file_run", {{"groupId", group_}});
    for (std::uint64_t moved = 0; moved == 0;) {
        std::this_thread::sleep_for(250ms);
        const auto progress = driver_->value("file_progress");
        if (!progress.contains("run")) continue;  // the call has yet to reach the agent
        ASSERT_EQ(progress["running"], true) << progress.dump();
        moved = progress["done"];
    }
    // Only the page loaded anew says it again.
    driver_->script("main", "document.querySelector('#toast').textContent = ''; return true;");
    ASSERT_GE(driver_->kill_web_processes(), 1u);
    driver_->wait_for(
        "main", reloaded + " && (" + card + "[data-state=running] progress')?.value ?? 0) > 0");
    EXPECT_EQ(driver_->value("file_progress")["running"], true);
    driver_->script("main",
                    "[...document.querySelectorAll('#zone-encrypt .file-card button')]"
                    ".find((b) => b.textContent === 'Cancel').click(); return true;");
    driver_->wait_for("main", status + " === 'Cancelled. Nothing was saved.'");
    EXPECT_EQ(driver_->value("file_progress")["running"], false);
    EXPECT_EQ(names_in(files_),
              (std::vector<std::string>{"large.bin", "notes.txt", "notes.txt.velmir"}));
}

// A file handed over is taken as itself, never through a link at its name: in a folder others may
// write, another account may put a link there under a name the person expects, pointing at one of
// the person's private files, or put one in the place of its own file after the person chose it.
// Nothing is written for any of them. A file taken is sealed or opened into an output no more
// readable than it was. The other account is "nobody" when the test runs as root, else the test's
// own account. Opening the file is the same in both modes.
TEST_F(BatchFileFlow, AFileIsTakenOnlyAsItselfAndItsOutputIsNoMoreReadableThanIt) {
    // The other account reaches the shared folder; the person's own files stay theirs alone.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(files_.c_str(), 0711), 0);
    const fs::path shared = files_ / "team";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);

    const std::string secret = random_bytes(kChunk + 9, 31);
    const fs::path private_file = files_ / "salaries.txt";
    write_all(private_file, secret);
    ASSERT_EQ(::chmod(private_file.c_str(), 0600), 0);
    // And a protected file only its owner may read.
    hand_over(private_file);
    const auto sealed_run = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
    ASSERT_EQ(sealed_run["ok"], true) << sealed_run.dump();
    const fs::path private_sealed = files_ / "salaries.txt.velmir";
    ASSERT_EQ(::chmod(private_sealed.c_str(), 0600), 0);

    const auto link = [](const fs::path& to, const fs::path& at) {
        return "ln -s " + quoted(to) + " " + quoted(at);
    };
    const fs::path report = shared / "Q3 report.txt";
    const fs::path sealed_report = shared / "Q3 report.txt.velmir";
    const std::string own_file =
        "echo harmless > " + quoted(report) + "; chmod 0644 " + quoted(report);
    struct Case {
        std::string what;
        fs::path at;              // the name handed over
        std::string plant;        // as the other account
        std::string refused;      // the choice's refusal, or "" when it is taken
        std::string swap;         // as the other account, between the choice and the run
        std::string run_refused;  // the run's refusal, or "" for an output
    };
    const std::vector<Case> cases{
        {"a link to a private file", report, link(private_file, report), "not_a_file", "", ""},
        {"a link to a private protected file", sealed_report, link(private_sealed, sealed_report),
         "not_a_file", "", ""},
        {"a link to a link to a private file", report,
         link(private_file, shared / "chain") + "; " + link(shared / "chain", report), "not_a_file",
         "", ""},
        {"a link to a folder", report, link(files_, report), "not_a_file", "", ""},
        {"a FIFO", report, "mkfifo " + quoted(report), "not_a_file", "", ""},
        {"its own file, swapped for a link to a private file once chosen", report, own_file, "",
         "rm " + quoted(report) + "; " + link(private_file, report), "not_a_file"},
        {"its own file, readable by all", report, own_file, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Another file handed over first: the case's own answer is the first that differs.
        const fs::path before = files_ / ("before " + c.what);
        write_all(before, "x");
        hand_over(before);
        fs::remove(before);
        ASSERT_TRUE(as_another_account(c.plant));
        const std::vector<std::string> planted = names_in(shared);
        launch_again({"--file", c.at.string()});
        json dropped;
        for (int attempt = 0; attempt < 600; ++attempt) {
            dropped = driver_->run("file_dropped");
            if (dropped["ok"] == false || dropped["value"]["name"] != before.filename().string())
                break;
            std::this_thread::sleep_for(50ms);
        }
        if (!c.refused.empty()) {
            EXPECT_EQ(dropped["ok"], false) << "refused when chosen: " << dropped.dump();
            EXPECT_EQ(dropped["error"]["code"], c.refused);
        } else {
            EXPECT_EQ(dropped["value"]["name"], c.at.filename().string()) << dropped.dump();
        }
        if (!c.swap.empty()) ASSERT_TRUE(as_another_account(c.swap));
        auto run = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
        const std::string refused = c.refused.empty() ? c.run_refused : c.refused;
        if (!refused.empty()) {
            EXPECT_EQ(run["error"]["code"], refused) << run.dump();
            EXPECT_EQ(names_in(shared), planted) << "nothing written";
        } else {
            // Another account's file the person may read: the person's output, readable by no
            // one the file left out.
            EXPECT_EQ(run["ok"], true) << run.dump();
            struct stat made {};
            EXPECT_EQ(::lstat((shared / "Q3 report.txt.velmir").c_str(), &made), 0);
            EXPECT_TRUE(S_ISREG(made.st_mode));
            EXPECT_EQ(made.st_uid, ::geteuid());
            EXPECT_EQ(made.st_mode & 0600, 0600U);
            EXPECT_EQ(made.st_mode & 07777 & ~mode_t{0644}, 0U) << std::oct << made.st_mode;
        }
        for (const auto& name : names_in(shared)) fs::remove(shared / name);
    }

    // The person's own files in the shared folder: each output, sealed and opened again, as
    // readable as its input, a private one by its owner alone.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
        const fs::path mine = shared / "mine.txt";
        write_all(mine, secret);
        ASSERT_EQ(::chmod(mine.c_str(), mode), 0);
        hand_over(mine);
        const auto encrypted = driver_->run("file_run", {{"groupId", group_}}, "main", kRunLimit);
        ASSERT_EQ(encrypted["ok"], true) << encrypted.dump();
        struct stat made {};
        const fs::path sealed = shared / "mine.txt.velmir";
        ASSERT_EQ(::stat(sealed.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, mode & ~umask_now)
            << "sealed, " << std::oct << made.st_mode;
        hand_over(sealed);
        const auto decrypted = driver_->run("file_run", json::object(), "main", kRunLimit);
        ASSERT_EQ(decrypted["ok"], true) << decrypted.dump();
        const fs::path opened = shared / "mine (2).txt";
        ASSERT_EQ(::stat(opened.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, mode & ~umask_now)
            << "opened, " << std::oct << made.st_mode;
        EXPECT_TRUE(read_all(opened) == secret);
        for (const auto& name : names_in(shared)) fs::remove(shared / name);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FileFlow, ::testing::Values("on", "off"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             return std::string(mode.param) == "on" ? "Batch" : "PerChunk";
                         });

}  // namespace
}  // namespace velmir::test
