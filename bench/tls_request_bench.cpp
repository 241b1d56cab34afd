// One complete gateway request per iteration: a new TCP connection, a full TLS 1.3 handshake,
// a POST and its framed response, against the test gateway on loopback. The hybrid
// SecP256r1MLKEM768 key exchange runs beside plain P-256 in the same run, so the two figures
// share one machine state. Each repetition is one request; p50 and p95 are over repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "api-client/gateway_client.hpp"
#include "loopback_request.hpp"
#include "test_gateway.hpp"

namespace {

using namespace velmir::api_client;
namespace test = velmir::test;

constexpr int kRequests = 300;

velmir::test::TestGateway& gateway() {
    static velmir::test::TestGateway instance;
    return instance;
}

std::shared_ptr<const TlsConfiguration> configuration(TlsKeyExchange key_exchange) {
    auto built =
        TlsConfiguration::build({velmir::test::TestGateway::pin()}, std::nullopt, key_exchange);
    if (!built) {
        throw std::runtime_error("no TLS configuration");
    }
    return built.value();
}

void one_request(const TlsConfiguration& tls, std::uint16_t port) {
    static constexpr std::string_view kBody = R"({"deviceId":"dvc_bench","publicKey":"AAAA"})";
    auto response = test::post_loopback(tls, port, "/devices", kBody, "bench-bearer");
    if (!response || response->status != 201) {
        throw std::runtime_error("request failed");
    }
    benchmark::DoNotOptimize(response->body.data());
}

void run(benchmark::State& state, TlsKeyExchange key_exchange, const char* face) {
    const auto tls = configuration(key_exchange);
    gateway().set_face(face);
    for (auto _ : state) {
        one_request(*tls, gateway().port());
    }
    // The gateway keeps a record of every request; keep it small between repetitions.
    gateway().reset();
}

double percentile(const std::vector<double>& values, double fraction) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

void BM_RequestHybrid(benchmark::State& state) {
    run(state, TlsKeyExchange::SecP256r1MLKEM768, "hybrid");
}

void BM_RequestP256(benchmark::State& state) {
    run(state, TlsKeyExchange::P256, "classical");
}

void configure(benchmark::internal::Benchmark* b) {
    b->Iterations(1)
        ->Repetitions(kRequests)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
        ->ComputeStatistics("p95",
                            [](const std::vector<double>& v) { return percentile(v, 0.95); });
}

}  // namespace

BENCHMARK(BM_RequestP256)->Apply(configure);
BENCHMARK(BM_RequestHybrid)->Apply(configure);
