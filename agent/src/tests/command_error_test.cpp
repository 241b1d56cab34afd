/*
 * Checks the table that gives each error code its fixed message, and the two ways into it:
 * command_error_entry by position and command_error_from_code by text. The positions matter,
 * because the leading entries must line up with the engine's own error indexes in ipc_proto.
 * Lookup by text is exact, and a text that matches no entry comes back as "internal", so a caller
 * always gets a code and a message to show. A retry time is never part of the table: it starts
 * empty, the caller sets it on the error, and command_error_json then writes it out.
 */
#include "engine_client/command_error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ipc-proto/error_code.hpp"
#include "settings.hpp"

namespace velmir::agent::engine_client {
namespace {

// Kept in one place because the "internal" row and the rows that fall back to it expect the same
// text.
constexpr std::string_view internal_message =
    "Something went wrong inside Velmir. Try again; if it keeps happening, restart the computer.";

TEST(CommandError, TheFirst21CodesAreTheEnginesInItsOrder) {
    for (std::uint8_t index = 0; index < ipc_proto::kErrorCodeCount; ++index) {
        const auto code = ipc_proto::error_code_from_index(index);
        // The conversion returns an empty result for an index without a code, so it is checked
        // before it is dereferenced below.
        ASSERT_TRUE(code);
        // The index is a uint8_t, which a stream would print as a character; int{} makes the
        // failure message show the number.
        EXPECT_EQ(command_error_entry(index).code, ipc_proto::error_code_name(*code)) << int{index};
        // The agent never shows the engine's own message.
        EXPECT_NE(command_error_entry(index).message, ipc_proto::error_code_message(*code));
    }
}

TEST(CommandError, Every46CodeIsDistinctAndLooksItselfUp) {
    std::set<std::string_view> codes;
    for (std::size_t index = 0; index < kCommandErrorCodeCount; ++index) {
        const CommandErrorEntry entry = command_error_entry(index);
        // insert() reports false in second when the code is already in the set, which points at
        // the duplicate entry by name.
        EXPECT_TRUE(codes.insert(entry.code).second) << entry.code;
        EXPECT_FALSE(entry.message.empty()) << entry.code;
        // Takes the entry's code back through the lookup by text, so an entry that can be reached
        // by position but not by its code fails here.
        const CommandError error = command_error_from_code(entry.code);
        EXPECT_EQ(error.code, entry.code);
        EXPECT_EQ(error.message, entry.message);
        EXPECT_FALSE(error.retry_after_seconds);
    }
    // Pins the number itself: adding or removing a code means changing this line and the test's
    // name.
    EXPECT_EQ(codes.size(), 46U);
}

TEST(CommandError, CodesAndTheirFixedMessages) {
    struct Row {
        std::string_view given;
        std::string_view code;
        std::string_view message;
    };
    // The near misses rule out lookups that ignore case, trim spaces or accept a prefix. The last
    // row passes its length of 8 explicitly, so the zero byte is part of the text; taken as a C
    // string it would end after 7 characters and match "timeout".
    for (const Row& row : {
             Row{"timeout", "timeout", "That took too long. Try again."},
             Row{"engine_unavailable", "engine_unavailable",
                 "The Velmir service is not running. Start it, or reinstall Velmir."},
             Row{"rate_limited", "rate_limited", "Too many requests. Wait a moment and try again."},
             Row{"bad_input", "bad_input",
                 "Some of what you entered cannot be used. Check it and try again."},
             Row{"cancelled", "cancelled", "Cancelled."},
             Row{"not_local_file", "not_local_file",
                 "Only files on this computer can be dropped here. Save it to this computer "
                 "first, then drop or choose it."},
             Row{"social_timeout", "social_timeout",
                 "Signing in in the browser took longer than 5 minutes. Try again."},
             Row{"internal", "internal", internal_message},
             // Anything else, however close, is "internal".
             Row{"Timeout", "internal", internal_message},
             Row{"timeout ", "internal", internal_message},
             Row{"", "internal", internal_message},
             Row{"timeou", "internal", internal_message},
             Row{std::string_view("timeout\0", 8), "internal", internal_message},
         }) {
        const CommandError error = command_error_from_code(row.given);
        // The fallback replaces the code too, so the unknown text does not travel on in the error.
        EXPECT_EQ(error.code, row.code) << row.given;
        EXPECT_EQ(error.message, row.message) << row.given;
        EXPECT_FALSE(error.retry_after_seconds);
    }
}

// A person looks for the file the message names: it must be the one the agent reads.
TEST(CommandError, MessagesNameTheSettingsFileTheAgentReads) {
    const std::string named = "settings file (" + std::string(kSettingsFileName) + ")";
    int naming = 0;
    for (std::size_t i = 0; i < kCommandErrorCodeCount; ++i) {
        const CommandErrorEntry entry = command_error_entry(i);
        // Messages that do not mention a settings file are passed over; the ones that do must
        // contain the whole phrase with the file's name.
        if (entry.message.find("settings file") == std::string_view::npos) continue;
        ++naming;
        EXPECT_NE(entry.message.find(named), std::string_view::npos) << entry.code;
    }
    // Without this count the loop would also pass if no message mentioned the file at all.
    EXPECT_EQ(naming, 2);
}

TEST(CommandError, JsonCarriesTheRetryTimeOnlyWhenThereIsOne) {
    CommandError limited = command_error_from_code("rate_limited");
    // With no retry time the key is absent, not null. Comparing the dumped text also fixes the
    // order of the keys.
    EXPECT_EQ(
        command_error_json(limited).dump(),
        R"({"code":"rate_limited","message":"Too many requests. Wait a moment and try again."})");
    limited.retry_after_seconds = 30;
    EXPECT_EQ(
        command_error_json(limited).dump(),
        R"({"code":"rate_limited","message":"Too many requests. Wait a moment and try again.",)"
        R"("retry_after_seconds":30})");
}

}  // namespace
}  // namespace velmir::agent::engine_client
