/*
 * Pins the table of error codes: its order, texts and messages, the way back from a text to a
 * code, and the JSON form. Most tests walk the table by index or compare it with rows written out
 * by hand, so a changed text or message fails here instead of passing unnoticed. The engine's
 * codes come first and the agent's own follow, and the fixed counts make an added code fail until
 * the tests are extended too.
 */
#include "engine_client/command_error.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "ipc-proto/error_code.hpp"
#include "settings.hpp"

namespace velmir::agent::engine_client {
namespace {

// Shared by two tests: the message of the internal code itself, and the one an unknown text ends
// up with.
constexpr std::string_view internal_message =
    "Something went wrong inside Velmir. Try again; if it keeps happening, restart the computer.";

// Goes through the engine's codes by their own index and expects the same code at the same place
// in the agent's table. A code inserted or moved on one side only breaks the match from that place
// on.
TEST(CommandError, TheFirst21CodesAreTheEnginesInItsOrder) {
    for (std::uint8_t index = 0; index < ipc_proto::kErrorCodeCount; ++index) {
        const auto code = ipc_proto::error_code_from_index(index);
        ASSERT_TRUE(code);
        ASSERT_EQ(CommandErrorCode::at(index), CommandErrorCode(*code)) << int{index};
        EXPECT_EQ(command_error_text(*code), ipc_proto::error_code_name(*code)) << int{index};
        // The agent never shows the engine's own message.
        EXPECT_NE(command_error_message(*code), ipc_proto::error_code_message(*code));
    }
}

// Checks the round trip for the whole table: index to code, code to text, and text back to the
// same code.
TEST(CommandError, Every45CodeHasADistinctTextThatReadsBackAsItself) {
    std::set<std::string_view> texts;
    for (std::size_t index = 0; index < kCommandErrorCodeCount; ++index) {
        const auto code = CommandErrorCode::at(index);
        ASSERT_TRUE(code) << index;
        EXPECT_EQ(code->index(), index);
        const std::string_view text = command_error_text(*code);
        // insert reports false for a text already in the set, so two codes sharing a text fail at
        // the second one, with the text named.
        EXPECT_TRUE(texts.insert(text).second) << text;
        EXPECT_FALSE(command_error_message(*code).empty()) << text;
        EXPECT_EQ(command_error_code_from_text(text), code) << text;
        const CommandError error = command_error(*code);
        EXPECT_EQ(error.message(), command_error_message(*code));
        EXPECT_FALSE(error.retry_after_seconds);
    }
    // 21 codes of the engine and 24 of the agent make 45. The next line asks for index 45, one
    // past the last, and expects no code.
    EXPECT_EQ(texts.size(), 45U);
    EXPECT_FALSE(CommandErrorCode::at(kCommandErrorCodeCount));
}

// The texts pages and scripts match on: they never change.
TEST(CommandError, TheAgentsOwnCodesKeepTheirTexts) {
    using enum AgentErrorCode;
    // Written out by hand, not taken from the table, so that changing a text there shows up as a
    // failure.
    const std::pair<AgentErrorCode, std::string_view> rows[] = {
        {not_signed_in, "not_signed_in"},
        {invalid_credentials, "invalid_credentials"},
        {sign_in_refused, "sign_in_refused"},
        {gateway_unreachable, "gateway_unreachable"},
        {wrong_address, "wrong_address"},
        {not_configured, "not_configured"},
        {social_denied, "social_denied"},
        {social_failed, "social_failed"},
        {social_timeout, "social_timeout"},
        {reset_failed, "reset_failed"},
        {wrong_password, "wrong_password"},
        {reauth_required, "reauth_required"},
        {confirmation_mismatch, "confirmation_mismatch"},
        {bad_input, "bad_input"},
        {bad_settings, "bad_settings"},
        {not_text, "not_text"},
        {no_file, "no_file"},
        {not_a_file, "not_a_file"},
        {file_busy, "file_busy"},
        {file_too_large, "file_too_large"},
        {file_io, "file_io"},
        {file_damaged, "file_damaged"},
        {not_velmir_file, "not_velmir_file"},
        {cancelled, "cancelled"},
    };
    // Stops the build when the agent gains or loses a code and this list does not follow.
    static_assert(std::size(rows) == kAgentErrorCodeCount);
    for (const auto& [code, text] : rows) EXPECT_EQ(command_error_text(code), text);
}

TEST(CommandError, CodesAndTheirFixedMessages) {
    struct Row {
        CommandErrorCode code;
        std::string_view message;
    };
    // A sample from both groups of codes, engine's and agent's, each converting to
    // CommandErrorCode in its row.
    for (const Row& row : {
             Row{ipc_proto::ErrorCode::timeout, "That took too long. Try again."},
             Row{ipc_proto::ErrorCode::engine_unavailable,
                 "The Velmir service is not running. Start it, or reinstall Velmir."},
             Row{ipc_proto::ErrorCode::rate_limited,
                 "Too many requests. Wait a moment and try again."},
             Row{AgentErrorCode::bad_input,
                 "Some of what you entered cannot be used. Check it and try again."},
             Row{AgentErrorCode::cancelled, "Cancelled."},
             Row{AgentErrorCode::not_a_file,
                 "Drop one file at a time. Folders cannot be protected; zip them first."},
             Row{AgentErrorCode::social_timeout,
                 "Signing in in the browser took longer than 5 minutes. Try again."},
             Row{ipc_proto::ErrorCode::internal, internal_message},
         }) {
        EXPECT_EQ(command_error(row.code).message(), row.message) << row.code;
    }
}

// A text read back is exactly one of the codes' texts, or none.
TEST(CommandError, OnlyAnExactTextReadsBackAsACode) {
    EXPECT_EQ(command_error_code_from_text("timeout"),
              CommandErrorCode(ipc_proto::ErrorCode::timeout));
    EXPECT_EQ(command_error_code_from_text("file_io"), CommandErrorCode(AgentErrorCode::file_io));
    // Near misses: other case, a trailing space, nothing at all, one letter short, and codes not
    // in the table. The length 8 keeps the zero byte after the seven letters in the view; built
    // from the pointer alone, it would end before it and match.
    for (const std::string_view text :
         {std::string_view("Timeout"), std::string_view("timeout "), std::string_view(""),
          std::string_view("timeou"), std::string_view("timeout\0", 8),
          std::string_view("brand_new_code"), std::string_view("not_local_file")}) {
        EXPECT_FALSE(command_error_code_from_text(text)) << text;
    }
}

// A code's text becomes its error with no retry time; any other text is internal.
TEST(CommandError, FromCodeTakesTheTableAndFoldsEverythingElseIntoInternal) {
    struct Row {
        std::string_view text;
        CommandErrorCode code;
    };
    // The first five rows are known texts and keep their code. The other five must all become
    // internal, including the one that differs from a known text only by its zero byte.
    for (const Row& row : {
             Row{"timeout", ipc_proto::ErrorCode::timeout},
             Row{"internal", ipc_proto::ErrorCode::internal},
             Row{"engine_unavailable", ipc_proto::ErrorCode::engine_unavailable},
             Row{"not_signed_in", AgentErrorCode::not_signed_in},
             Row{"cancelled", AgentErrorCode::cancelled},
             Row{"Timeout", ipc_proto::ErrorCode::internal},
             Row{"timeout ", ipc_proto::ErrorCode::internal},
             Row{"", ipc_proto::ErrorCode::internal},
             Row{std::string_view("timeout\0", 8), ipc_proto::ErrorCode::internal},
             Row{"brand_new_code", ipc_proto::ErrorCode::internal},
         }) {
        const CommandError error = command_error_from_code(row.text);
        EXPECT_EQ(error.code, row.code) << row.text;
        EXPECT_EQ(error.message(), command_error_message(row.code)) << row.text;
        EXPECT_FALSE(error.retry_after_seconds) << row.text;
    }
    // One letter's case decides between the code's own message and the internal one.
    EXPECT_EQ(command_error_from_code("timeout").message(), "That took too long. Try again.");
    EXPECT_EQ(command_error_from_code("Timeout").message(), internal_message);
}

// A person looks for the file the message names: it must be the one the agent reads.
TEST(CommandError, MessagesNameTheSettingsFileTheAgentReads) {
    // Built from the constant for the file's name, so renaming the file fails here until the
    // messages follow.
    const std::string named = "settings file (" + std::string(kSettingsFileName) + ")";
    int naming = 0;
    for (std::size_t i = 0; i < kCommandErrorCodeCount; ++i) {
        const CommandErrorCode code = CommandErrorCode::at(i).value();
        const std::string_view message = command_error_message(code);
        // Messages that do not mention a settings file are passed over; the others must name it in
        // exactly this form.
        if (message.find("settings file") == std::string_view::npos) continue;
        ++naming;
        EXPECT_NE(message.find(named), std::string_view::npos) << code;
    }
    // Without this count the test would still pass if a rewording left no message for the loop to
    // check.
    EXPECT_EQ(naming, 2);
}

// Compares the whole dumped text, so the order of the members counts too. Without a retry time the
// member is left out, not written as null.
TEST(CommandError, JsonCarriesTheRetryTimeOnlyWhenThereIsOne) {
    CommandError limited = command_error(ipc_proto::ErrorCode::rate_limited);
    EXPECT_EQ(
        command_error_json(limited).dump(),
        R"({"code":"rate_limited","message":"Too many requests. Wait a moment and try again."})");
    // The same error with only the time added, so the second text differs from the first by that
    // one member.
    limited.retry_after_seconds = 30;
    EXPECT_EQ(
        command_error_json(limited).dump(),
        R"({"code":"rate_limited","message":"Too many requests. Wait a moment and try again.",)"
        R"("retry_after_seconds":30})");
}

}  // namespace
}  // namespace velmir::agent::engine_client
