#pragma once
// An engine call's result as the call gives it: the reply it came in, whose buffer is wiped when
// it goes, and the result's JSON text inside it. Callers read the record of their operation out
// of it (views into the reply, good while the result lives); the results the pages get whole
// (get_status, the device's identity commands, the diagnosis's engine part) are written again
// with the members of every object, at every depth, in ascending byte order of their keys: the
// order the engine wrote is not kept; numbers, texts, booleans, arrays and null come out as they
// came in.

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "ipc-proto/frame.hpp"
#include "ipc-proto/reply_read.hpp"

namespace velmir::agent::engine_client {

class EngineResult {
  public:
    // `text` lies inside `reply`'s payload (or is a text of its own, such as "null").
    EngineResult(ipc_proto::Frame reply, std::string_view text) noexcept
        : reply_(std::move(reply)), text_(text) {}

    // The result's exact JSON text; "null" when the reply had none.
    std::string_view text() const noexcept { return text_; }

    // The result as the record of one operation's result (ipc-proto/reply_read.hpp).
    template <class Read>
    Read read() const noexcept {
        return ipc_proto::read_result<Read>(text_);
    }

    // The result as a document, for what is handed on whole.
    nlohmann::json document() const;

  private:
    ipc_proto::Frame reply_;
    std::string_view text_;
};

nlohmann::ordered_json engine_result_reply(const nlohmann::json& result);
nlohmann::ordered_json engine_result_reply(const EngineResult& result);

}  // namespace velmir::agent::engine_client
