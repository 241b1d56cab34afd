#include "ipc-pipe/engine_connection.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmir::ipc_pipe {
namespace {

using ipc_proto::ErrorCode;

// The agent and the host answer every failed exchange with one of three codes: a slow engine and
// a reply above the caller's limit have their own, everything else is an engine out of reach.
TEST(EngineConnection, AFailedExchangeIsTimeoutTooLargeOrEngineUnavailable) {
    const struct {
        PipeClientError error;
        ErrorCode code;
    } rows[] = {
        {{PipeClientErrorKind::TimedOut}, ErrorCode::timeout},
        {{PipeClientErrorKind::TooLarge}, ErrorCode::too_large},
        {{PipeClientErrorKind::NotFound}, ErrorCode::engine_unavailable},
        {{PipeClientErrorKind::Busy}, ErrorCode::engine_unavailable},
        {{PipeClientErrorKind::OwnerMismatch}, ErrorCode::engine_unavailable},
        {{PipeClientErrorKind::AccountLookup}, ErrorCode::engine_unavailable},
        {{PipeClientErrorKind::Closed}, ErrorCode::engine_unavailable},
        {{PipeClientErrorKind::Os, ETIMEDOUT}, ErrorCode::engine_unavailable},
        {{PipeClientErrorKind::Os, EMFILE}, ErrorCode::engine_unavailable},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_code_of(row.error), row.code) << static_cast<int>(row.error.kind);
    }
}

}  // namespace
}  // namespace velmir::ipc_pipe
