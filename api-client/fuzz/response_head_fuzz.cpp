// Feeds arbitrary bytes to the response-head parser and, through a one-shot source, to the whole
// response reader with its framings and chunked decoder.
#include <cstddef>
#include <cstdint>

#include "api-client/response_reader.hpp"
#include "response_reader_detail.hpp"

namespace {

// Serves the fuzz input front to back from memory it does not own; offset_ never passes size_.
// Input above kMaxPlaintextPerRead takes several reads.
class OneShot : public velmir::api_client::PlaintextSource {
  public:
    OneShot(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    velmir::api_client::ApiResult<velmir::api_client::StreamRead> read_into(
        std::vector<std::uint8_t>& buffer) override {
        // Also covers empty input, which ends at the first read.
        if (offset_ == size_) return velmir::api_client::StreamRead::Ended;
        const std::size_t n = std::min(size_ - offset_, velmir::api_client::kMaxPlaintextPerRead);
        buffer.insert(buffer.end(), data_ + offset_, data_ + offset_ + n);
        offset_ += n;
        return velmir::api_client::StreamRead::Appended;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = velmir::api_client::parse_response_head({data, size});
    // A complete head must lie within the bytes given; a longer one would put the start of the
    // body past the end of the input, so it counts as a crash.
    if (parsed.state == velmir::api_client::HeadParseState::Complete && parsed.head.length > size) {
        __builtin_trap();
    }
    // Starts again from the first byte, whatever the parser above made of the input.
    OneShot source(data, size);
    (void)velmir::api_client::read_gateway_response(source);
    return 0;
}
