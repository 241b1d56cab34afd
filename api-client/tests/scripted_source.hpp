/*
 * Plays the part of the connection in the reader tests. Each read appends bytes from the front
 * piece to the caller's buffer, and once the script is used up, every further read returns the
 * same final result.
 */
#pragma once

#include <deque>
#include <string>
#include <variant>

#include "api-client/response_reader.hpp"

namespace velmir::test {

// Hands out scripted pieces of plaintext, then a clean end or a failure.
class ScriptedSource : public api_client::PlaintextSource {
  public:
    ScriptedSource(std::deque<std::string> pieces,
                   api_client::ApiResult<api_client::StreamRead> last)
        : pieces_(std::move(pieces)), last_(last) {}

    api_client::ApiResult<api_client::StreamRead> read_into(
        std::vector<std::uint8_t>& buffer) override {
        // Counted before anything else, so reads that return the final result count too.
        ++reads_;
        if (pieces_.empty()) return last_;
        std::string& piece = pieces_.front();
        // A piece above the per-read maximum is spread over several reads, its remainder staying
        // at the front of the queue.
        const std::size_t n = std::min(piece.size(), api_client::kMaxPlaintextPerRead);
        buffer.insert(buffer.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        piece.erase(0, n);
        if (piece.empty()) pieces_.pop_front();
        return api_client::StreamRead::Appended;
    }

    int reads() const { return reads_; }

  private:
    std::deque<std::string> pieces_;
    api_client::ApiResult<api_client::StreamRead> last_;
    int reads_ = 0;
};

}  // namespace velmir::test
