#include "ipc-proto/engine_op.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace velmir::ipc_proto {
namespace {

struct OpRow {
    std::uint8_t index;
    std::string_view name;
    bool agent_only;
};

constexpr OpRow op_table[] = {
    {0, "get_status", false},
    {1, "register_device", false},
    {2, "reset_identity", true},
    {3, "create_identity", true},
    {4, "diagnose", true},
    {5, "encrypt", false},
    {6, "decrypt", false},
    {7, "get_operation_status", false},
    {8, "file_encrypt_begin", false},
    {9, "file_decrypt_begin", false},
    {10, "file_chunk", false},
    {11, "file_close", false},
};

TEST(EngineOp, EveryOperationHasItsIndexNameAndCallers) {
    static_assert(std::size(op_table) == kEngineOpCount);
    for (const OpRow& row : op_table) {
        const auto op = static_cast<EngineOp>(row.index);
        EXPECT_EQ(engine_op_name(op), row.name);
        EXPECT_EQ(match_engine_op(row.name), op) << row.name;
        EXPECT_EQ(is_agent_only(op), row.agent_only) << row.name;
    }
}

TEST(EngineOp, NamesMatchOnlyByteForByte) {
    for (std::string_view name :
         {"", "Encrypt", "encrypt ", " encrypt", "encryp", "encrypts", "get_Status", "file_chunks",
          "file_clos", "get_operation_statu", "get_operation_statusx", "file_encrypt_beginx",
          "dIagnose", "create_identitY", "reset_identitx"}) {
        EXPECT_EQ(match_engine_op(name), std::nullopt) << name;
    }
}

}  // namespace
}  // namespace velmir::ipc_proto
