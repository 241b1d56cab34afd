#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/secure_bytes.hpp"
#include "ipc-proto/error_code.hpp"
#include "ipc-proto/op_result.hpp"

namespace velmir::engine {

// How an operation failed: the reply code and, when the code carries one, the seconds after
// which the caller may try again.
struct OpFailure {
    ipc_proto::ErrorCode code;
    std::optional<std::uint32_t> retry_after_seconds;

    OpFailure(ipc_proto::ErrorCode failure_code,  // NOLINT: a bare code is a failure without a time
              std::optional<std::uint32_t> retry_after = std::nullopt)
        : code(failure_code), retry_after_seconds(retry_after) {}

    friend bool operator==(const OpFailure&, const OpFailure&) = default;
};

// The bytes an operation's result points into (a token, a plaintext, a header, id texts). Each
// piece sits in a heap block of its own, so moving the holder never moves the bytes, and every
// block but a public text is wiped when the holder is released.
class OpResultBytes {
  public:
    // Keeps the bytes and gives a view of them that lives as long as this holder.
    std::span<const std::uint8_t> keep(SecureBytes bytes) {
        blocks_.push_back(std::move(bytes));
        return {blocks_.back().data(), blocks_.back().size()};
    }
    std::string_view keep_text(std::string_view text) {
        const auto view = keep(SecureBytes(text.begin(), text.end()));
        return {reinterpret_cast<const char*>(view.data()), view.size()};
    }
    // Keeps a text that was never secret (a token, which is ciphertext) as it is: neither copied
    // nor wiped, where a megabyte token cost a copy and a wipe of its own.
    std::string_view keep_public_text(std::string text) {
        open_.push_back(std::make_unique<std::string>(std::move(text)));
        return *open_.back();
    }

  private:
    std::vector<SecureBytes> blocks_;
    std::vector<std::unique_ptr<std::string>> open_;
};

// What run_engine_op answers: a result record or a failure. The result's texts and byte strings
// are views into `held`, which travels with the outcome until the reply has been written.
class [[nodiscard]] OpOutcome : public velmir::Result<ipc_proto::OpResult, OpFailure> {
  public:
    using velmir::Result<ipc_proto::OpResult, OpFailure>::Result;

    OpResultBytes held;
};

}  // namespace velmir::engine
