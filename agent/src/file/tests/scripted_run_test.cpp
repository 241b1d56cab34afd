// Whole runs against an engine double on a real socket: what the agent sends, and how it holds
// the engine's answers to the file's plan. Every failure leaves neither output nor ".part", and
// closes the session at the engine.
#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "acl_helpers.hpp"
#include "base/base64url.hpp"
#include "file/file_choice.hpp"
#include "file/file_job.hpp"
#include "folder_names.hpp"
#include "other_account.hpp"
#include "scripted_engine.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::EngineAction;
using test::ScriptedEngine;

constexpr std::size_t kChunk = 524'288;
const std::string kGroup = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const std::string kUser = "11111111-2222-4333-8444-555555555555";
// 22 characters that decode to 16 bytes: batches may be used.
const std::string kSession = "AAECAwQFBgcICQoLDA0ODw";

std::string b64(const std::string& bytes) {
    return crypto_base64url_encode(
        ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

EngineAction ok(json result) {
    return EngineAction::reply(
        json{{"v", 1}, {"id", "x"}, {"ok", true}, {"result", result}}.dump());
}

EngineAction refusal(const std::string& code, std::optional<int> retry = std::nullopt) {
    json error{{"code", code}, {"message", "engine text"}};
    if (retry) error["retry_after_seconds"] = *retry;
    return EngineAction::reply(json{{"v", 1}, {"id", "x"}, {"ok", false}, {"error", error}}.dump());
}

EngineAction status(bool batch) {
    return ok({{"device_id", "dvc_x"},
               {"state", "ready"},
               {"file_batch", batch},
               {"file_decrypt_mime_type", true}});
}

EngineAction encrypt_begin(std::uint64_t chunks, std::uint64_t chunk_size = kChunk) {
    return ok({{"session", kSession},
               {"header", b64(std::string("VELMIRF\x01", 8) + std::string(80, 'h'))},
               {"chunk_size", chunk_size},
               {"chunks", chunks}});
}

EngineAction chunk_reply(std::size_t bytes, bool last) {
    return ok({{"data", b64(std::string(bytes, 'c'))}, {"last", last}});
}

EngineAction batch_reply(std::uint8_t count, std::uint8_t last, std::size_t bytes) {
    std::string payload{'\x00', '\x81', static_cast<char>(count), static_cast<char>(last)};
    payload += std::string(bytes, 'c');
    return EngineAction::reply(payload);
}

class ScriptedRun : public ::testing::Test {
  protected:
    ScriptedRun() : engine_((folder_.path() / "engine.sock").string()) {
        engine_client_.socket_path = engine_.socket_path();
        engine_client_.owner_uid = ::geteuid();
        engine_client_.io_timeout = std::chrono::seconds(5);
        (void)session_.sign_in(
            account::DashboardSignIn{account::SessionToken("token-1"), kUser, "ada@example.org"},
            account::SignInMethod::Password);
        fs::create_directory(files_);
    }

    fs::path pend(const std::string& name, std::size_t size) {
        const fs::path path = files_ / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'p');
        store_chosen_file(file_, inspect_dropped_paths({path}));
        return path;
    }

    std::vector<std::string> files() const { return names_in(files_); }

    bool closed_at_engine() const {
        const auto requests = engine_.requests();
        return !requests.empty() &&
               requests.back().find(R"("op":"file_close")") != std::string::npos &&
               requests.back().find(kSession) != std::string::npos;
    }

    test::TempFolder folder_;
    fs::path files_ = folder_.path() / "files";
    ScriptedEngine engine_;
    FileRunDeps deps() { return {engine_client_, session_, file_}; }

    ipc_pipe::EngineClientConfig engine_client_;
    account::SessionStore session_;
    FileState file_;
};

// Each chunk's answer is held to the plan in per-chunk mode as a batch's is. A chunk a byte short
// would otherwise shift every later byte, and the run would still report success.
TEST_F(ScriptedRun, PerChunkAnswersAreHeldToThePlan) {
    constexpr std::size_t second = 600'000 - kChunk;
    struct Case {
        std::string what;
        EngineAction first;
        EngineAction last;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"a byte short", chunk_reply(kChunk + 28 - 1, false), chunk_reply(second + 28, true)});
    cases.push_back(
        {"a byte long", chunk_reply(kChunk + 28 + 1, false), chunk_reply(second + 28, true)});
    cases.push_back(
        {"last too early", chunk_reply(kChunk + 28, true), chunk_reply(second + 28, true)});
    cases.push_back(
        {"never last", chunk_reply(kChunk + 28, false), chunk_reply(second + 28, false)});
    for (auto& c : cases) {
        pend("input.bin", 600'000);
        engine_.script({status(false), encrypt_begin(2), std::move(c.first), std::move(c.last)});
        auto run = file_run_job(deps(), kGroup);
        ASSERT_FALSE(run.ok()) << c.what;
        EXPECT_EQ(run.error().code, ipc_proto::ErrorCode::internal) << c.what;
        EXPECT_EQ(files(), std::vector<std::string>{"input.bin"}) << c.what;
        EXPECT_TRUE(closed_at_engine()) << c.what;
        EXPECT_FALSE(file_.job.running.load());
    }

    // The same file, answered right: the output beside it, sized to the plan.
    pend("input.bin", 600'000);
    engine_.script({status(false), encrypt_begin(2), chunk_reply(kChunk + 28, false),
                    chunk_reply(second + 28, true)});
    auto run = file_run_job(deps(), kGroup);
    ASSERT_TRUE(run.ok()) << run.error().code;
    EXPECT_EQ(file_run_reply_json(*run).dump(),
              R"({"name":"input.bin.velmir","decrypted":false,"bytes":600000,"group_id":null,)"
              R"("user_id":null,"timing":null})");
    EXPECT_EQ(fs::file_size(files_ / "input.bin.velmir"), 88U + 600'000U + 2 * 28U);
    const auto requests = engine_.requests();
    ASSERT_GE(requests.size(), 4U);
    EXPECT_NE(
        requests[1].find(R"("op":"file_encrypt_begin","args":{"bearer":"token-1","group_id":")" +
                         kGroup + R"(","user_id":")" + kUser + R"(","size":600000}})"),
        std::string::npos)
        << requests[1];
    EXPECT_TRUE(requests[2].starts_with(R"({"v":1,"id":"agent-)")) << requests[2].substr(0, 80);
    EXPECT_NE(requests[2].find(R"(","op":"file_chunk","args":{"session":")" + kSession +
                               R"(","index":0,"data":")"),
              std::string::npos);
    EXPECT_EQ(file_.job.done.load(), 600'000U);
    EXPECT_EQ(file_.job.total.load(), 600'000U);
}

// The begin requests as the engine receives them, byte for byte but the id: each member in the
// order the file run writes it, the media type last and only when there is one.
TEST_F(ScriptedRun, BeginRequestsCarryTheirMembersInTheRunsOrder) {
    const std::string header = std::string("VELMIRF\x01", 8) + std::string(80, 'h');
    struct Case {
        std::string name;
        std::string content;
        std::string expected;  // the request, its id written "ID"
    };
    const Case cases[] = {
        {"Q3 report.PDF", "12345",
         R"({"v":1,"id":"ID","op":"file_encrypt_begin","args":{"bearer":"token-1","group_id":")" +
             kGroup + R"(","user_id":")" + kUser + R"(","size":5,"mime_type":"application/pdf"}})"},
        {"notes", "",
         R"({"v":1,"id":"ID","op":"file_encrypt_begin","args":{"bearer":"token-1","group_id":")" +
             kGroup + R"(","user_id":")" + kUser + R"(","size":0}})"},
        {"Notes.TXT.VELMIR", header,
         R"({"v":1,"id":"ID","op":"file_decrypt_begin","args":{"bearer":"token-1","header":")" +
             b64(header) + R"(","mime_type":"text/plain"}})"},
        {"plain.velmir", header,
         R"({"v":1,"id":"ID","op":"file_decrypt_begin","args":{"bearer":"token-1","header":")" +
             b64(header) + R"("}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = files_ / c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        store_chosen_file(file_, inspect_dropped_paths({path}));
        const std::size_t before = engine_.requests().size();
        engine_.script({status(false), refusal("rate_limited", 3)});
        auto run = file_run_job(deps(), kGroup);
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().code, ipc_proto::ErrorCode::rate_limited);
        const auto requests = engine_.requests();
        ASSERT_EQ(requests.size(), before + 2);
        std::string sent = requests[before + 1];
        const std::string id_start = R"({"v":1,"id":")";
        ASSERT_TRUE(sent.starts_with(id_start + "agent-")) << sent;
        const std::size_t id_end = sent.find('"', id_start.size());
        ASSERT_EQ(id_end - id_start.size(), 18U) << sent;  // "agent-" and 12 hexadecimal digits
        sent.replace(id_start.size(), id_end - id_start.size(), "ID");
        EXPECT_EQ(sent, c.expected);
        fs::remove(path);
    }
}

TEST_F(ScriptedRun, BatchFramesAndTheirAnswers) {
    // 9 chunks: a batch of 8 and one of 1; the head written in the reserved bytes.
    const std::size_t size = 8 * kChunk + 10;
    pend("nine.pdf", size);
    engine_.script({status(true), encrypt_begin(9), batch_reply(8, 0, 8 * (kChunk + 28)),
                    batch_reply(1, 1, 10 + 28)});
    auto run = file_run_job(deps(), kGroup);
    ASSERT_TRUE(run.ok()) << run.error().code;
    const auto requests = engine_.requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_NE(requests[1].find(R"("mime_type":"application/pdf")"), std::string::npos);
    std::string expected{'\x00', '\x01'};
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<char>(i));
    std::string second_head = expected;
    expected += std::string(8, '\0') + '\x08' + '\x00';
    second_head += std::string("\x08\0\0\0\0\0\0\0", 8) + '\x01' + '\x00';
    EXPECT_EQ(requests[2].substr(0, 28), expected);
    EXPECT_EQ(requests[2].size(), 28 + 8 * kChunk);
    EXPECT_EQ(requests[3].substr(0, 28), second_head);
    EXPECT_EQ(requests[3].size(), 28U + 10U);
    EXPECT_EQ(fs::file_size(files_ / "nine.pdf.velmir"), 88 + size + 9 * 28);

    struct Case {
        std::string what;
        EngineAction answer;
        engine_client::CommandErrorCode code;
        std::optional<std::uint64_t> retry;
    };
    std::vector<Case> cases;
    cases.push_back({"last flag missing",
                     batch_reply(2, 0, 10 + 2 * 28 + kChunk),
                     ipc_proto::ErrorCode::internal,
                     {}});
    cases.push_back({"wrong count",
                     batch_reply(1, 1, 10 + 2 * 28 + kChunk),
                     ipc_proto::ErrorCode::internal,
                     {}});
    cases.push_back({"short outputs",
                     batch_reply(2, 1, 10 + 2 * 28 + kChunk - 1),
                     ipc_proto::ErrorCode::internal,
                     {}});
    cases.push_back({"denied", refusal("denied"), ipc_proto::ErrorCode::denied, {}});
    cases.push_back(
        {"rate limited", refusal("rate_limited", 7), ipc_proto::ErrorCode::rate_limited, 7});
    cases.push_back(
        {"bad token", refusal("bad_token"), engine_client::AgentErrorCode::not_velmir_file, {}});
    cases.push_back({"not JSON",
                     EngineAction::reply("\x01garbage"),
                     ipc_proto::ErrorCode::engine_unavailable,
                     {}});
    cases.push_back({"JSON success", ok(nullptr), ipc_proto::ErrorCode::internal, {}});
    for (auto& c : cases) {
        pend("two.txt", kChunk + 10);
        engine_.script({status(true), encrypt_begin(2), std::move(c.answer)});
        auto failed = file_run_job(deps(), kGroup);
        ASSERT_FALSE(failed.ok()) << c.what;
        EXPECT_EQ(failed.error().code, c.code) << c.what;
        EXPECT_EQ(failed.error().retry_after_seconds, c.retry) << c.what;
        EXPECT_TRUE(closed_at_engine()) << c.what;
        EXPECT_EQ(files(), (std::vector<std::string>{"nine.pdf", "nine.pdf.velmir", "two.txt"}))
            << c.what;
    }
}

TEST_F(ScriptedRun, BadInputLosesNothing) {
    const fs::path input = pend("in.txt", 10);
    struct Case {
        std::string what;
        std::optional<std::string> group;
        std::vector<EngineAction> script;
        engine_client::CommandErrorCode code;
    };
    std::vector<Case> cases;
    cases.push_back({"no group", std::nullopt, {}, engine_client::AgentErrorCode::bad_input});
    cases.push_back({"upper-case group",
                     "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
                     {},
                     engine_client::AgentErrorCode::bad_input});
    cases.push_back(
        {"35 characters", kGroup.substr(1), {}, engine_client::AgentErrorCode::bad_input});
    cases.push_back({"dash elsewhere",
                     "0a1b2c3d4-e5f-4a6b-8c7d-9e0f1a2b3c4d",
                     {},
                     engine_client::AgentErrorCode::bad_input});
    {
        std::vector<EngineAction> script;
        script.push_back(status(false));
        script.push_back(encrypt_begin(1, kChunk - 1));
        cases.push_back(
            {"chunk size 524287", kGroup, std::move(script), ipc_proto::ErrorCode::internal});
    }
    {
        std::vector<EngineAction> script;
        script.push_back(status(false));
        script.push_back(encrypt_begin(1, 2 * kChunk));
        cases.push_back(
            {"chunk size 1048576", kGroup, std::move(script), ipc_proto::ErrorCode::internal});
    }
    {
        std::vector<EngineAction> script;
        script.push_back(status(false));
        script.push_back(refusal("too_large"));
        cases.push_back({"too large", kGroup, std::move(script),
                         engine_client::AgentErrorCode::file_too_large});
    }
    {
        std::vector<EngineAction> script;
        script.push_back(status(false));
        script.push_back(refusal("auth_failed"));
        cases.push_back({"auth failed", kGroup, std::move(script),
                         engine_client::AgentErrorCode::file_damaged});
    }
    for (auto& c : cases) {
        const int before = engine_.connections();
        engine_.script(std::move(c.script));
        auto run = file_run_job(deps(), c.group);
        ASSERT_FALSE(run.ok()) << c.what;
        EXPECT_EQ(run.error().code, c.code) << c.what;
        if (c.code == engine_client::AgentErrorCode::bad_input) {
            EXPECT_EQ(engine_.connections(), before) << c.what;
        }
        EXPECT_EQ(files(), std::vector<std::string>{"in.txt"}) << c.what;
    }
    // A begin reply that named a session is closed at the engine when the run refuses it.
    EXPECT_EQ(engine_.requests().size(), 10U);

    // 2 GiB exactly is accepted (the engine is asked); one byte more is refused before it is.
    fs::resize_file(input, 2'147'483'649ULL);
    store_chosen_file(file_, inspect_dropped_paths({input}));
    const int before = engine_.connections();
    auto big = file_run_job(deps(), kGroup);
    EXPECT_EQ(big.error().code, engine_client::AgentErrorCode::file_too_large);
    EXPECT_EQ(engine_.connections(), before);
    fs::resize_file(input, 2'147'483'648ULL);
    engine_.script({status(false), refusal("rate_limited", 3)});
    auto limit = file_run_job(deps(), kGroup);
    EXPECT_EQ(limit.error().code, ipc_proto::ErrorCode::rate_limited);
    EXPECT_EQ(limit.error().retry_after_seconds, 3U);

    // A protected file cut short of its header: refused before the engine is asked.
    const fs::path short_file = files_ / "short.velmir";
    std::ofstream(short_file, std::ios::binary)
        << std::string("VELMIRF\x01", 8) << std::string(79, 'x');
    store_chosen_file(file_, inspect_dropped_paths({short_file}));
    const int connections = engine_.connections();
    EXPECT_EQ(file_run_job(deps(), std::nullopt).error().code,
              engine_client::AgentErrorCode::not_velmir_file);
    EXPECT_EQ(engine_.connections(), connections);

    // "login_required" from the begin drops the session; the next run is "not_signed_in".
    store_chosen_file(file_, inspect_dropped_paths({files_ / "in.txt"}));
    fs::resize_file(files_ / "in.txt", 10);
    engine_.script({status(false), refusal("login_required")});
    EXPECT_EQ(file_run_job(deps(), kGroup).error().code, ipc_proto::ErrorCode::login_required);
    EXPECT_EQ(file_run_job(deps(), kGroup).error().code,
              engine_client::AgentErrorCode::not_signed_in);
}

// In a shared folder (anyone may write it, the sticky bit keeps each account's names its own)
// another account puts a link named as the person expects, pointing at the person's private file:
// it is refused. Its own file, once chosen, it swaps for such a link, a FIFO, a folder or nothing:
// the run refuses each, both ways, before the engine is asked, and writes nothing. The person's
// own private file there is sealed and opened into outputs only the person may read. Run as root,
// the other account is "nobody"; run again as an ordinary account, it is that account itself.
TEST_F(ScriptedRun, WhatAnotherAccountPutsUnderAChosenNameIsNeverFollowed) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
    const fs::path shared = folder_.path() / "team";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path private_file = folder_.path() / "salaries.txt";
    std::ofstream(private_file) << std::string(100, 's');
    ASSERT_EQ(::chmod(private_file.c_str(), 0600), 0);
    const auto as_other = [](const std::function<bool()>& act) {
        return test::run_as_other_account([&] { return act() ? "" : "it failed"; });
    };
    const auto names_in_shared = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(shared)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };
    const auto refusal_of = [](const std::variant<PendingFile, engine_client::CommandError>& c) {
        const auto* error = std::get_if<engine_client::CommandError>(&c);
        return error == nullptr ? std::string("taken")
                                : std::string(engine_client::command_error_text(error->code));
    };

    const fs::path planted = shared / "Q3 report.txt";
    ASSERT_EQ(as_other([&] { return ::symlink(private_file.c_str(), planted.c_str()) == 0; }), "");
    EXPECT_EQ(refusal_of(inspect_dropped_paths({planted})), "not_a_file");
    ASSERT_EQ(as_other([&] { return ::unlink(planted.c_str()) == 0; }), "");

    struct Case {
        std::string what;
        std::function<bool(const fs::path&)> swap;  // as the other account
        engine_client::CommandErrorCode code;
    };
    const std::vector<Case> cases{
        {"a link",
         [&](const fs::path& at) { return ::symlink(private_file.c_str(), at.c_str()) == 0; },
         engine_client::AgentErrorCode::not_a_file},
        {"a FIFO", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0666) == 0; },
         engine_client::AgentErrorCode::not_a_file},
        {"a folder", [](const fs::path& at) { return ::mkdir(at.c_str(), 0777) == 0; },
         engine_client::AgentErrorCode::not_a_file},
        {"nothing", [](const fs::path&) { return true; }, engine_client::AgentErrorCode::file_io},
    };
    for (const bool decrypt : {false, true}) {
        const fs::path chosen = decrypt ? shared / "Q3 report.txt.velmir" : planted;
        for (const Case& c : cases) {
            SCOPED_TRACE(chosen.filename().string() + ", " + c.what);
            ASSERT_EQ(as_other([&] {
                          std::ofstream(chosen, std::ios::binary)
                              << (decrypt ? std::string("VELMIRF\x01", 8) : "")
                              << std::string(200, 'p');
                          return ::chmod(chosen.c_str(), 0644) == 0;
                      }),
                      "");
            store_chosen_file(file_, inspect_dropped_paths({chosen}));
            ASSERT_EQ(as_other([&] { return ::unlink(chosen.c_str()) == 0 && c.swap(chosen); }),
                      "");
            const auto left = names_in_shared();
            const int before = engine_.connections();
            auto run = file_run_job(deps(), kGroup);
            ASSERT_FALSE(run.ok());
            EXPECT_EQ(run.error().code, c.code);
            EXPECT_EQ(engine_.connections(), before);
            EXPECT_EQ(names_in_shared(), left);
            ASSERT_EQ(as_other([&] { return ::remove(chosen.c_str()) == 0 || errno == ENOENT; }),
                      "");
        }
    }

    // The person's own private file in the shared folder, sealed, then opened again.
    const fs::path mine = shared / "mine.txt";
    std::ofstream(mine) << std::string(200, 'm');
    ASSERT_EQ(::chmod(mine.c_str(), 0600), 0);
    store_chosen_file(file_, inspect_dropped_paths({mine}));
    engine_.script({status(false), encrypt_begin(1), chunk_reply(200 + 28, true)});
    ASSERT_TRUE(file_run_job(deps(), kGroup).ok());
    struct stat made {};
    const fs::path sealed = shared / "mine.txt.velmir";
    ASSERT_EQ(::stat(sealed.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600U);
    store_chosen_file(file_, inspect_dropped_paths({sealed}));
    engine_.script(
        {status(false),
         ok({{"session", kSession}, {"size", 200}, {"chunk_size", kChunk}, {"chunks", 1}}),
         chunk_reply(200, true)});
    auto opened = file_run_job(deps(), std::nullopt);
    ASSERT_TRUE(opened.ok()) << opened.error().code;
    ASSERT_EQ(::stat((shared / "mine (2).txt").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600U);
}

// Another account owns a folder on the way to the chosen file (a team folder that anyone may
// write, without the sticky bit) and exchanges a folder there (renameat2 with RENAME_EXCHANGE):
// the chosen file's folder for a link to one of the person's private folders, or the person's own
// folder for one of its own; before the run, or while the engine answers the begin request (after
// the input was opened, before the output is made). The run reads the file chosen, in the folder
// it was chosen in, or nothing, and its output lands beside the very file it read: no file of the
// private folder is sealed, and no output lands in the other account's folder. Run as root, the
// other account is "nobody"; run again as an ordinary account, it is that account itself.
TEST_F(ScriptedRun, WhatAnotherAccountSwapsOnTheWayIsNeitherReadNorWritten) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
    const auto as_other = [](const std::function<bool()>& act) {
        return test::run_as_other_account([&] { return act() ? "" : "it failed"; });
    };
    const auto exchange = [](const fs::path& one, const fs::path& other) {
        return ::syscall(SYS_renameat2, AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(),
                         RENAME_EXCHANGE) == 0;
    };
    // Where a folder is now, whichever of the two names it went to (a link is not it).
    const auto now_at = [](ino_t folder, const fs::path& one, const fs::path& other) {
        struct stat info {};
        return ::lstat(one.c_str(), &info) == 0 && info.st_ino == folder ? one : other;
    };
    struct Case {
        std::string what;
        bool decrypt;
        bool before_the_run;
        bool while_the_engine_answers;
    };
    const std::vector<Case> cases{
        {"sealing: swapped for a link to a private folder before the run, back while the engine "
         "answers",
         false, true, true},
        {"sealing: swapped for a link to a private folder while the engine answers", false, false,
         true},
        {"opening: the person's folder swapped for the other account's while the engine answers",
         true, false, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path here = folder_.path() / ("case-" + std::to_string(i));
        ASSERT_EQ(::mkdir(here.c_str(), 0711), 0);
        const fs::path theirs = here / "theirs";
        ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
        if (test::running_as_root()) {
            ASSERT_EQ(::chown(theirs.c_str(), test::kNobodyUid, test::kNogroupGid), 0);
        }
        // The person's private folder holds a file of the name chosen elsewhere.
        const fs::path private_folder = here / "private";
        ASSERT_EQ(::mkdir(private_folder.c_str(), 0700), 0);
        const std::string name = c.decrypt ? "doc.velmir" : "notes.txt";
        std::ofstream(private_folder / name) << std::string(100, 's');
        ASSERT_EQ(::chmod((private_folder / name).c_str(), 0600), 0);

        // Sealing: the other account's file, chosen by the person. Opening: the person's own file
        // in a folder of the person's in the team folder.
        const fs::path chosen_folder = theirs / (c.decrypt ? "mine" : "work");
        const fs::path swapped_in = theirs / (c.decrypt ? "open" : "lure");
        if (c.decrypt) {
            ASSERT_EQ(::mkdir(chosen_folder.c_str(), 0700), 0);
            std::ofstream(chosen_folder / name, std::ios::binary)
                << std::string("VELMIRF\x01", 8) << std::string(80, 'h')
                << std::string(200 + 28, 'e');
            ASSERT_EQ(as_other([&] {
                          return ::mkdir(swapped_in.c_str(), 0777) == 0 &&
                                 ::chmod(swapped_in.c_str(), 0777) == 0;
                      }),
                      "");
        } else {
            ASSERT_EQ(as_other([&] {
                          return ::mkdir(chosen_folder.c_str(), 0777) == 0 &&
                                 ::chmod(chosen_folder.c_str(), 0777) == 0 &&
                                 (std::ofstream(chosen_folder / name) << std::string(200, 'p')) &&
                                 ::chmod((chosen_folder / name).c_str(), 0644) == 0 &&
                                 ::symlink(private_folder.c_str(), swapped_in.c_str()) == 0;
                      }),
                      "");
        }
        struct stat chosen_info {};
        ASSERT_EQ(::lstat(chosen_folder.c_str(), &chosen_info), 0);
        const auto chosen_now = [&] {
            return now_at(chosen_info.st_ino, chosen_folder, swapped_in);
        };
        const auto other_folder_now = [&] {
            return chosen_now() == chosen_folder ? swapped_in : chosen_folder;
        };

        store_chosen_file(file_, inspect_dropped_paths({chosen_folder / name}));
        if (c.before_the_run) {
            ASSERT_EQ(as_other([&] { return exchange(chosen_folder, swapped_in); }), "");
        }
        std::mutex reported;
        std::string meanwhile = "never swapped";
        const auto swap = [&] {
            const std::string report =
                as_other([&] { return exchange(chosen_folder, swapped_in); });
            const std::lock_guard lock(reported);
            meanwhile = report;
        };
        ScriptedEngine engine((here / "engine.sock").string());
        engine_client_.socket_path = engine.socket_path();
        std::vector<EngineAction> script;
        script.push_back(status(false));
        if (c.decrypt) {
            script.push_back(
                ok({{"session", kSession}, {"size", 200}, {"chunk_size", kChunk}, {"chunks", 1}})
                    .after(swap));
            script.push_back(chunk_reply(200, true));
        } else {
            script.push_back(encrypt_begin(1).after(swap));
            script.push_back(chunk_reply(200 + 28, true));
        }
        engine.script(std::move(script));

        auto run = file_run_job(deps(), kGroup);
        const std::vector<std::string> alone{name};
        EXPECT_EQ(names_in(private_folder), alone);
        if (c.before_the_run) {
            // The path no longer leads to the folder chosen: nothing is read, nothing written.
            ASSERT_FALSE(run.ok());
            EXPECT_EQ(run.error().code, engine_client::AgentErrorCode::file_io);
            EXPECT_EQ(engine.connections(), 0);
            EXPECT_EQ(names_in(chosen_now()), alone);
        } else {
            ASSERT_TRUE(run.ok()) << engine_client::command_error_text(run.error().code);
            {
                const std::lock_guard lock(reported);
                EXPECT_EQ(meanwhile, "");
            }
            const std::string output = c.decrypt ? "doc" : "notes.txt.velmir";
            EXPECT_EQ(run->name, output);
            std::vector<std::string> both{name, output};
            std::sort(both.begin(), both.end());
            EXPECT_EQ(names_in(chosen_now()), both);
            if (c.decrypt) {
                EXPECT_TRUE(names_in(other_folder_now()).empty());
            } else {
                EXPECT_NE(engine.requests()[1].find(R"("size":200)"), std::string::npos)
                    << "the file chosen was sealed";
            }
        }
        engine_client_.socket_path = engine_.socket_path();
    }
}

// A folder whose owner gave another account access to every new file made in it (a default ACL)
// after the person's files were put there: the other account may not read the person's 0640
// files, nor their outputs, sealed or opened; what an input's own ACL gave it, the output gives
// it too. Run as root, the other account is "nobody" and tries; run as an ordinary account, the
// outputs' ACLs are read.
TEST_F(ScriptedRun, WhatAnotherAccountMayReadOfAnOutputIsNoMoreThanOfItsInput) {
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
    const uid_t other = test::running_as_root() ? test::kNobodyUid : 12345;
    const std::string who = std::to_string(other);
    const fs::path team = folder_.path() / "team";
    ASSERT_EQ(::mkdir(team.c_str(), 0755), 0);
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(team / name, std::ios::binary) << bytes;
        return ::chmod((team / name).c_str(), 0640) == 0;
    };
    ASSERT_TRUE(put("plain.txt", std::string(200, 'p')));
    ASSERT_TRUE(put("sealed.velmir",
                    std::string("VELMIRF\x01", 8) + std::string(80, 'h') + std::string(228, 'e')));
    ASSERT_TRUE(put("shared.txt", std::string(200, 'q')));
    ASSERT_TRUE(test::set_acl((team / "shared.txt").string(),
                              ("u::rw-,u:" + who + ":r--,g::r--,m::r--,o::---").c_str(),
                              ACL_TYPE_ACCESS));
    ASSERT_TRUE(test::set_acl(team.string(),
                              ("u::rwx,u:" + who + ":rwx,g::r-x,m::rwx,o::r-x").c_str(),
                              ACL_TYPE_DEFAULT));

    // Whether the other account may read the file: tried as that account when root, else read
    // from the file's ACL.
    const auto other_reads = [&](const fs::path& path) {
        if (test::running_as_root()) {
            return test::run_as_other_account(
                       [&] { return std::ifstream(path).is_open() ? "" : "no"; }) == "";
        }
        acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
        if (acl == nullptr) return false;
        bool named_read = false;
        bool mask_read = true;
        acl_entry_t entry = nullptr;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag = ACL_UNDEFINED_TAG;
            acl_permset_t set = nullptr;
            acl_get_tag_type(entry, &tag);
            acl_get_permset(entry, &set);
            if (tag == ACL_MASK) mask_read = acl_get_perm(set, ACL_READ) == 1;
            if (tag == ACL_USER) {
                auto* user = static_cast<uid_t*>(acl_get_qualifier(entry));
                if (*user == other) named_read = acl_get_perm(set, ACL_READ) == 1;
                acl_free(user);
            }
        }
        acl_free(acl);
        return named_read && mask_read;
    };

    struct Case {
        std::string input;
        std::string output;
        bool readable;
    };
    const std::vector<Case> cases{
        {"plain.txt", "plain.txt.velmir", false},
        {"sealed.velmir", "sealed", false},
        {"shared.txt", "shared.txt.velmir", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(other_reads(team / c.input), c.readable) << "the input";
        store_chosen_file(file_, inspect_dropped_paths({team / c.input}));
        if (c.input.ends_with(".velmir")) {
            engine_.script(
                {status(false),
                 ok({{"session", kSession}, {"size", 200}, {"chunk_size", kChunk}, {"chunks", 1}}),
                 chunk_reply(200, true)});
        } else {
            engine_.script({status(false), encrypt_begin(1), chunk_reply(200 + 28, true)});
        }
        auto run = file_run_job(deps(), kGroup);
        ASSERT_TRUE(run.ok()) << engine_client::command_error_text(run.error().code);
        EXPECT_EQ(run->name, c.output);
        EXPECT_EQ(other_reads(team / c.output), c.readable) << "the output";
        struct stat made {};
        ASSERT_EQ(::stat((team / c.output).c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0640U);
    }
}

TEST_F(ScriptedRun, ASecondRunIsRefusedAndLeavesTheFirstAlone) {
    pend("one.txt", 3);
    engine_.script({status(false), encrypt_begin(1).delayed(std::chrono::milliseconds(1500)),
                    chunk_reply(3 + 28, true)});
    std::optional<Result<FileRunReply, engine_client::CommandError>> first;
    std::thread runner([&] { first = file_run_job(deps(), kGroup); });
    while (!file_.job.running.load()) std::this_thread::yield();
    auto second = file_run_job(deps(), kGroup);
    EXPECT_EQ(second.error().code, engine_client::AgentErrorCode::file_busy);
    EXPECT_TRUE(file_.job.running.load());
    runner.join();
    ASSERT_TRUE(first && first->ok())
        << (first ? engine_client::command_error_text(first->error().code) : "none");
    EXPECT_EQ(file_.job.done.load(), 3U);
    EXPECT_EQ(files(), (std::vector<std::string>{"one.txt", "one.txt.velmir"}));
}

// A cancel ends a run whose engine has stopped answering in the middle of an exchange. The
// exchanges' time-out is an hour here: the run ends only through the cancel, and without it the
// test would hang.
TEST_F(ScriptedRun, ACancelEndsARunWhoseEngineStoppedAnswering) {
    engine_client_.io_timeout = std::chrono::hours(1);
    for (const bool batch : {true, false}) {
        const std::string what = batch ? "batch mode" : "per-chunk mode";
        pend("input.bin", kChunk + 10);
        engine_.script({status(batch), encrypt_begin(2), EngineAction::silence()});
        const int actions = static_cast<int>(engine_.requests().size()) + 3;
        std::optional<Result<FileRunReply, engine_client::CommandError>> run;
        std::thread runner([&] { run = file_run_job(deps(), kGroup); });
        // The chunks are at the engine, which holds its answer.
        ASSERT_TRUE(engine_.wait_for_actions(actions, std::chrono::seconds(60))) << what;
        file_.job.request_cancel();
        runner.join();
        ASSERT_TRUE(run.has_value()) << what;
        ASSERT_FALSE(run->ok()) << what;
        EXPECT_EQ(run->error().code, engine_client::AgentErrorCode::cancelled) << what;
        EXPECT_EQ(files(), std::vector<std::string>{"input.bin"}) << what;
        EXPECT_TRUE(closed_at_engine()) << what;
        EXPECT_FALSE(file_.job.running.load()) << what;
    }
}

TEST_F(ScriptedRun, DecryptionChecksTheLengthBeforeWritingAndSendsTheMediaType) {
    const fs::path sealed = files_ / "Notes.TXT.VELMIR";
    fs::create_directories(files_);
    // 88 + 5 + 28 bytes make a whole file of 5 plaintext bytes; one more is damaged.
    std::ofstream(sealed, std::ios::binary)
        << std::string("VELMIRF\x01", 8) << std::string(80, 'h') << std::string(5 + 28 + 1, 'c');
    store_chosen_file(file_, inspect_dropped_paths({sealed}));
    auto begin = ok({{"session", kSession},
                     {"size", 5},
                     {"chunk_size", kChunk},
                     {"chunks", 1},
                     {"group_id", kGroup},
                     {"user_id", kUser}});
    engine_.script({status(false), std::move(begin)});
    auto damaged = file_run_job(deps(), std::nullopt);
    EXPECT_EQ(damaged.error().code, engine_client::AgentErrorCode::file_damaged);
    EXPECT_TRUE(closed_at_engine());
    EXPECT_NE(engine_.requests()[1].find(R"("mime_type":"text/plain")"), std::string::npos);
    EXPECT_EQ(files(), std::vector<std::string>{"Notes.TXT.VELMIR"});

    fs::resize_file(sealed, 88 + 5 + 28);
    engine_.script({status(false),
                    ok({{"session", kSession},
                        {"size", 5},
                        {"chunk_size", kChunk},
                        {"chunks", 1},
                        {"group_id", kGroup},
                        {"user_id", 7}}),
                    chunk_reply(5, true)});
    auto opened = file_run_job(deps(), "ignored");
    ASSERT_TRUE(opened.ok()) << opened.error().code;
    EXPECT_EQ(file_run_reply_json(*opened).dump(),
              R"({"name":"Notes.TXT","decrypted":true,"bytes":5,"group_id":")" + kGroup +
                  R"(","user_id":null,"timing":null})");
}

}  // namespace
}  // namespace velmir::agent::file
