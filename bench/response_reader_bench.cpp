// Reading a chunked gateway body that arrives one small chunk per TLS record: 21,000 one-byte
// chunks, the most a body under the raw-bytes limit can hold. Its anchor is the same body in
// one chunk, so the ratio of the two shows what the framing itself costs.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "api-client/response_reader.hpp"

namespace {

using namespace velmir::api_client;

constexpr int kChunks = 21'000;
const std::string kHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// One record per read, as the TLS connection hands them over.
class Records final : public PlaintextSource {
  public:
    explicit Records(const std::vector<std::string>& records) : records_(records) {}
    ApiResult<StreamRead> read_into(std::vector<std::uint8_t>& buffer) override {
        if (next_ == records_.size()) return StreamRead::Ended;
        const std::string& record = records_[next_++];
        buffer.insert(buffer.end(), record.begin(), record.end());
        return StreamRead::Appended;
    }

  private:
    const std::vector<std::string>& records_;
    std::size_t next_ = 0;
};

void read_body(benchmark::State& state, const std::vector<std::string>& records) {
    for (auto _ : state) {
        Records source(records);
        auto response = read_gateway_response(source);
        if (!response || response->body.size() != kChunks) {
            throw std::runtime_error("body not read");
        }
        benchmark::DoNotOptimize(response->body.data());
    }
}

void OneByteChunks(benchmark::State& state) {
    std::vector<std::string> records{kHead};
    for (int i = 0; i < kChunks; ++i) records.emplace_back("1\r\nx\r\n");
    records.emplace_back("0\r\n\r\n");
    read_body(state, records);
}

void OneChunk(benchmark::State& state) {
    char size[16];
    std::snprintf(size, sizeof size, "%x\r\n", kChunks);
    const std::vector<std::string> records{kHead,
                                           size + std::string(kChunks, 'x') + "\r\n0\r\n\r\n"};
    read_body(state, records);
}

}  // namespace

BENCHMARK(OneByteChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(OneChunk)->Unit(benchmark::kMillisecond);
