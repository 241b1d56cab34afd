// The parts of a 1 KiB text encryption or decryption that no engine can avoid, for
// host_round_trip.mjs to add to a host start measured in the same round:
//   velmir-text-floor-parts <gateway port>
// One complete gateway request as the engine makes it (a new TCP connection, a full TLS 1.3
// handshake with the hybrid key exchange, a POST and its framed response) to the gateway already
// running on loopback (the build's development PKI), and the engine's own crypto on 1 KiB: the
// device key's ML-KEM-1024 decapsulation, the envelope's P-256 signature check and the text sealed
// into its token (or the token opened). One warm-up of each first, as the serving engine is warm.
// Prints one line of JSON, each figure in milliseconds.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/gateway_client.hpp"
#include "base/p256.hpp"
#include "key-provider/locked_buffer.hpp"
#include "key-provider/mlkem.hpp"
#include "loopback_request.hpp"
#include "test_gateway.hpp"
#include "text/text_token.hpp"

namespace {

using namespace velmir;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "text floor parts: %s\n", what);
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double one_request(const api_client::TlsConfiguration& tls, std::uint16_t port) {
    static constexpr std::string_view kBody = R"({"deviceId":"dvc_floor","publicKey":"AAAA"})";
    const auto start = Clock::now();
    auto response = test::post_loopback(tls, port, "/devices", kBody, "bench-bearer");
    const double spent = ms_since(start);
    if (!response) fail("the gateway request failed");
    return spent;
}

// What opening one envelope costs the engine, then the text's own AES-GCM and encoding.
struct EngineCrypto {
    key_provider::LockedBuffer secret_key = locked(key_provider::MlKemSuite::MlKem1024);
    Bytes ciphertext;
    P256Point signer{};
    P256Signature signature{};
    Bytes record = Bytes(600, 0x5a);
    Bytes group_key = Bytes(32, 0x42);
    Bytes text = Bytes(1024, 0x74);
    std::string token;

    EngineCrypto() {
        constexpr auto suite = key_provider::MlKemSuite::MlKem1024;
        const Bytes public_key = key_provider::mlkem_generate_key_pair(suite, secret_key).value();
        ciphertext = key_provider::mlkem_encapsulate(suite, public_key).value().ciphertext;
        auto pkcs8 = p256_generate_pkcs8();
        auto key = read_pkcs8_key(pkcs8.value());
        const Bytes spki = p256_spki_der(pkcs8.value()).value();
        std::copy(spki.end() - kP256PointSize, spki.end(), signer.begin());
        const Bytes der = ecdsa_sign_sha256(*key, record).value();
        signature = raw_signature(der);
        token = engine::seal_text_token(group_key, 7, kGroup, kUser, text).value().token;
    }

    void open_envelope() const {
        auto shared = key_provider::mlkem_decapsulate(key_provider::MlKemSuite::MlKem1024,
                                                      secret_key.locked_secret_bytes(), ciphertext);
        if (!shared || !p256_verify_sha256(signer, record, signature)) fail("envelope crypto");
    }

    double encrypt() const {
        const auto start = Clock::now();
        open_envelope();
        auto sealed = engine::seal_text_token(group_key, 7, kGroup, kUser, text);
        if (!sealed) fail("seal");
        return ms_since(start);
    }

    double decrypt() const {
        const auto start = Clock::now();
        open_envelope();
        auto parsed = engine::parse_token(token);
        if (!parsed || !engine::open_text_token(group_key, parsed.value())) fail("open");
        return ms_since(start);
    }

  private:
    static key_provider::LockedBuffer locked(key_provider::MlKemSuite suite) {
        auto buffer = key_provider::alloc_locked(key_provider::mlkem_sizes(suite).secret_key);
        if (!buffer) fail("no locked memory");
        return std::move(buffer).value();
    }

    static constexpr engine::Uuid kGroup{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static constexpr engine::Uuid kUser{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

    // A DER ECDSA-Sig-Value as r || s, each 32 bytes.
    static P256Signature raw_signature(const Bytes& der) {
        P256Signature raw{};
        std::size_t at = 2;
        for (std::size_t half = 0; half < 2; ++half) {
            std::size_t length = der.at(at + 1);
            at += 2;
            std::size_t skip = length > 32 ? length - 32 : 0;
            const std::size_t pad = length < 32 ? 32 - length : 0;
            std::copy(der.begin() + static_cast<std::ptrdiff_t>(at + skip),
                      der.begin() + static_cast<std::ptrdiff_t>(at + length),
                      raw.begin() + static_cast<std::ptrdiff_t>(half * 32 + pad));
            at += length;
        }
        return raw;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: velmir-text-floor-parts <gateway port>");
    const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    auto tls = api_client::TlsConfiguration::build({test::TestGateway::pin()}, std::nullopt,
                                                   api_client::TlsKeyExchange::SecP256r1MLKEM768);
    if (!tls) fail("no TLS configuration");
    const EngineCrypto crypto;
    (void)one_request(*tls.value(), port);
    (void)crypto.encrypt();
    (void)crypto.decrypt();
    const double request = one_request(*tls.value(), port);
    const double encrypt = crypto.encrypt();
    const double decrypt = crypto.decrypt();
    std::printf("{\"request\":%.4f,\"encrypt\":%.4f,\"decrypt\":%.4f}\n", request, encrypt,
                decrypt);
    return 0;
}
