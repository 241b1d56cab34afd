// A decrypted text, and a text a page hands over to be encrypted, leave no copy in memory the
// agent frees: every heap block is looked into as it is freed, while the text goes its whole way
// through the agent (the engine's reply read and decoded, the answer written for the page, the
// page's sealed arguments opened and read).
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/aes_gcm.hpp"
#include "base/base64url.hpp"
#include "command_calls.hpp"
#include "freed_memory_watch.hpp"
#include "json-read/json_read.hpp"
#include "page_message.hpp"
#include "scripted_engine.hpp"
#include "shell-fw/json_write.hpp"
#include "temp_folder.hpp"

namespace velmir {
namespace {

using namespace std::chrono_literals;
using test::FreedMemoryWatch;

// Letters only, so that it stands in every form of the text unchanged (escaped or not).
const std::string kMarker = "QuillonMarkerOfTheSecretTextZephyrBlackthorn";
// The needles, made before any watch starts: the watch keeps its own copy, and a temporary made
// for it would be freed while it watches.
const std::vector<std::string> marker{kMarker};

// A text of about `size` bytes, the marker on every line, with what JSON must escape between.
SecureString secret_text(std::size_t size) {
    SecureString text;
    text.reserve(size + 128);
    for (int line = 0; text.size() < size; ++line) {
        text += "line ";
        text += std::to_string(line);
        text += ": \"";
        text += kMarker;
        text += "\"\tcaf\xC3\xA9\n";
    }
    return text;
}

ByteView bytes_of(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The answer of one call, kept in wiped memory; `released` once the call's last holder (its job)
// let go of it, that is once the job ended with everything it made.
struct KeptAnswer {
    std::mutex mutex;
    std::condition_variable changed;
    SecureString text;
    bool released = false;

    bool wait_released() {
        std::unique_lock lock(mutex);
        // Only ends a test that would otherwise hang; no step waits on it.
        return changed.wait_for(lock, 30s, [this] { return released; });
    }
};

class KeptReply final : public shell_fw::ReplySink {
  public:
    explicit KeptReply(std::shared_ptr<KeptAnswer> answer)
        : shell_fw::ReplySink("test"), answer_(std::move(answer)) {}
    ~KeptReply() override {
        {
            std::lock_guard lock(answer_->mutex);
            answer_->released = true;
        }
        answer_->changed.notify_all();
    }

  protected:
    void deliver(SecureString reply) override {
        std::lock_guard lock(answer_->mutex);
        answer_->text = std::move(reply);
    }

  private:
    std::shared_ptr<KeptAnswer> answer_;
};

class FreedSecrets : public ::testing::Test {
  protected:
    FreedSecrets() : engine_(folder_.join("engine.sock")) {
        state_->engine_client.socket_path = folder_.join("engine.sock");
        state_->engine_client.owner_uid = ::geteuid();
        state_->engine_client.io_timeout = 5s;
    }

    void SetUp() override {
        if (!FreedMemoryWatch::available())
            GTEST_SKIP() << "freed memory is watched only under "
                            "the address sanitizer";
    }

    // Runs the command as a page's call and waits until its job has ended; the answer's text.
    SecureString call(const std::string& command, const std::string& window, nlohmann::json args) {
        auto answer = std::make_shared<KeptAnswer>();
        {
            const shell_fw::Responder responder(std::make_shared<KeptReply>(answer));
            EXPECT_TRUE(agent::commands::dispatch_command(
                app_.handle(), {command, std::move(args), window}, responder));
        }
        EXPECT_TRUE(answer->wait_released()) << command;
        return std::move(answer->text);
    }

    test::TempFolder folder_;
    test::ScriptedEngine engine_;
    std::shared_ptr<agent::AppState> state_ = std::make_shared<agent::AppState>();
    test::CommandApp app_{state_};
};

// The watch itself: a text freed unwiped is seen, in itself or encoded at any offset, and one
// freed wiped is not.
TEST_F(FreedSecrets, TheWatchSeesATextFreedUnwipedAndNoWipedOne) {
    const std::vector<std::string> needles = test::text_and_its_encodings(kMarker);
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string text = std::string(offset, '-') + kMarker + "--";
        const std::string encoded = crypto_base64url_encode(bytes_of(text));
        std::vector<std::size_t> found;
        {
            FreedMemoryWatch watch(needles, {}, FreedMemoryWatch::Traces::Quiet);
            auto plain = std::make_unique<std::string>(text);
            auto wiped = std::make_unique<SecureString>(text);
            auto in_base64 = std::make_unique<std::string>(encoded);
            plain.reset();
            wiped.reset();
            in_base64.reset();
            watch.stop();
            found = watch.found();
        }
        EXPECT_EQ(found, (std::vector<std::size_t>{text.size() + 1, encoded.size() + 1})) << offset;
    }
}

TEST_F(FreedSecrets, ADesktopAssistCardGoesToItsPageWithoutAFreedCopy) {
    for (const std::size_t size : {std::size_t{8'000}, std::size_t{200 * 1024}}) {
        SCOPED_TRACE(size);
        SecureString text = secret_text(size);
        const SecureString shown = text;
        app_.handle().state<agent::assist::AssistHub>()->board().publish(
            agent::assist::view::Card{std::move(text), std::nullopt, false});

        FreedMemoryWatch watch(marker);
        // Any version but the board's: the view as it is now.
        const SecureString answer = call("assist_wait", "assist", {{"seq", "0"}});
        watch.stop();

        EXPECT_EQ(watch.found(), std::vector<std::size_t>{});
        auto page = nlohmann::json::parse(std::string_view(answer));
        EXPECT_EQ(page["value"]["view"]["kind"], "card");
        EXPECT_EQ(page["value"]["view"]["text"], std::string_view(shown));
        json_read::wipe_texts(page);
    }
}

TEST_F(FreedSecrets, ADecryptedTextGoesToItsPageWithoutAFreedCopy) {
    static_cast<void>(state_->account.session.sign_in(
        agent::account::DashboardSignIn{agent::account::SessionToken("session-token-1"),
                                        "0f8e2c3a-1b4d-4e6f-8a9b-0c1d2e3f4a5b", "a@example.org"},
        agent::account::SignInMethod::Password));
    const SecureString text = secret_text(300 * 1024);
    // The double's reply is the test's own copy: it is freed unwiped by the double.
    const std::string payload = nlohmann::json{
        {"v", 1},
        {"id", "x"},
        {"ok", true},
        {"result",
         {{"plaintext", crypto_base64url_encode(bytes_of(text))},
          {"group_id", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
          {"user_id", "0f8e2c3a-1b4d-4e6f-8a9b-0c1d2e3f4a5b"},
          {"gdek_version", 3}}}}.dump();
    std::vector<test::EngineAction> actions{test::EngineAction::reply(payload)};
    const void* scripted = actions.front().pieces.front().bytes.data();
    engine_.script(std::move(actions));

    // What the agent reads from the engine is the text's base64url: watched for too.
    const std::vector<std::string> needles = test::text_and_its_encodings(kMarker);
    const std::vector<const void*> ignored{scripted};
    FreedMemoryWatch watch(needles, ignored);
    const SecureString answer = call("decrypt_text", "main", {{"token", "VEL:abc"}});
    watch.stop();

    EXPECT_EQ(watch.found(), std::vector<std::size_t>{});
    auto page = nlohmann::json::parse(std::string_view(answer));
    ASSERT_EQ(page["ok"], true) << std::string_view(answer).substr(0, 200);
    EXPECT_EQ(page["value"]["text"], std::string_view(text));
    json_read::wipe_texts(page);
}

TEST_F(FreedSecrets, ATextAPageSealsIsOpenedAndReadWithoutAFreedCopyOfItOrItsSeal) {
    // What the isolation frame seals for encrypt_text: the text with escapes throughout.
    const SecureString text = secret_text(300 * 1024);
    const SecureString args = shell_fw::json_text(
        "", nlohmann::json{{"text", std::string_view(text)},
                           {"groupId", "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}});
    std::array<std::uint8_t, shell_fw::kIsolationKeySize> key_bytes{};
    key_bytes.fill(7);
    const shell_fw::IsolationKey key(key_bytes);
    constexpr std::string_view kKeyText = "3c9a7e21-5b4d-4f86-a0e2-7d1c9b3e5f60";
    const std::string aad = std::string(kKeyText) + '\0' + "encrypt_text";
    auto sealed = aes_gcm_seal(key.bytes(), bytes_of(aad), bytes_of(args));
    ASSERT_TRUE(sealed);
    Bytes data = sealed->ciphertext;
    data.insert(data.end(), sealed->tag.begin(), sealed->tag.end());
    const std::string post = nlohmann::json{{"kind", "invoke"},
                                            {"cmd", "encrypt_text"},
                                            {"callback", 1},
                                            {"error", 1},
                                            {"options", nullptr},
                                            {"payload",
                                             {{"nonce", crypto_base64url_encode(sealed->nonce)},
                                              {"contentType", "application/json"}}}}
                                 .dump() +
                             "\n" + crypto_base64url_encode(data);

    // The sealed text is as secret as the run's key, which lives as long as the agent: a piece
    // of it from the middle, in itself and in base64url, is watched for too.
    std::vector<std::string> needles = test::text_and_its_encodings(
        std::string(reinterpret_cast<const char*>(data.data()) + data.size() / 2, 48));
    needles.push_back(kMarker);
    FreedMemoryWatch watch(needles);
    bool read = false;
    {
        auto message = shell_fw::read_page_message(post, key, kKeyText);
        if (message) {
            auto& call = std::get<shell_fw::SealedCall>(*message);
            // Compared where it lies: a value made to compare with would be a copy of its own.
            const auto found = call.args.find("text");
            read = found != call.args.end() && found->is_string() &&
                   found->get_ref<const std::string&>() == std::string_view(text);
            json_read::wipe_texts(call.args);
        }
    }
    watch.stop();

    EXPECT_TRUE(read);
    EXPECT_EQ(watch.found(), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace velmir
