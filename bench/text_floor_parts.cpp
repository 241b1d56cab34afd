// The parts of a 1 KiB text encryption or decryption that no engine can avoid, for
// host_round_trip.mjs to add to a host process that reached the engine in the same round:
//   velmir-text-floor-parts <gateway port> <group id>
// Once started it sets up a device of its own (a data folder, an identity, the device registered
// with the gateway under the bench's bearer, a certificate the gateway issued) and prints
// {"deviceId":..}; the caller then has the gateway approve that device for the group, as the
// engine's device is approved. None of that is timed. Each line on standard input then asks for
// one measurement of every part, answered with one line of JSON, each figure in milliseconds; the
// program ends with its input. Each part runs the engine's own functions, once after a warm-up,
// as the serving engine is warm:
//   identity     "identity.sealed" read, parsed and its ML-KEM secret key unsealed, with the
//                custody the engine's default policy chooses (the account key store here)
//   certificate  "client_cert.sealed" read and opened, its current certificate and key parsed
//   request_encrypt / request_decrypt  a new gateway client (its TLS configuration built with the
//                device's client certificate and key) and one key envelope request over a new
//                connection: TCP, a client-authenticated TLS 1.3 handshake with the hybrid key
//                exchange, the POST with the body the engine sends, and the gateway's answer for
//                an approved group: an envelope it made for this device (its ML-KEM
//                encapsulation and signature), read whole and parsed as the engine parses it
//   request_without_envelope  not part of the floor: the same request for a group the gateway
//                does not hold, answered without an envelope, to show what the envelope adds
//   encrypt / decrypt  the device key's ML-KEM-1024 decapsulation, the P-256 signature check of
//                an envelope record of a real envelope's size, and the text sealed into its token
//                (or the token opened)
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "api-client/certificate_request.hpp"
#include "api-client/envelope_request.hpp"
#include "api-client/gateway_client.hpp"
#include "api-client/register_device.hpp"
#include "base/json_writer.hpp"
#include "base/p256.hpp"
#include "device/certificate_request.hpp"
#include "device/client_certificate.hpp"
#include "device/client_certificate_record.hpp"
#include "gateway/envelope.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/identity.hpp"
#include "key-provider/identity_seal.hpp"
#include "key-provider/length_prefixed.hpp"
#include "key-provider/sealed_record.hpp"
#include "test_gateway.hpp"
#include "text/text_token.hpp"

namespace {

using namespace velmir;
using Clock = std::chrono::steady_clock;
constexpr auto kSuite = key_provider::MlKemSuite::MlKem1024;
constexpr std::string_view kBearer = "bench-bearer";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "text floor parts: %s\n", what);
    std::exit(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a part once to warm it, then once more timed.
template <class Part>
double timed(Part part) {
    part();
    const auto start = Clock::now();
    part();
    return ms_since(start);
}

// A data folder of its own, removed at the end.
struct Folder {
    std::string path;

    Folder() {
        std::string name =
            (std::filesystem::temp_directory_path() / "velmir-floor-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) fail("no scratch folder");
        path = name + "/data";
        if (!key_provider::ensure_data_folder(path)) fail("no data folder");
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

// An identity and a client certificate stored as the engine stores them.
struct Device {
    const Folder& folder;
    std::string gateway_url;
    std::unique_ptr<key_provider::CustodyProvider> custody;
    std::string identity_path = folder.path + "/" + key_provider::kIdentityFileName;
    key_provider::IdentityInfo info;
    engine::ClientCertificateStore certificate_store;

    std::string group_id;

    Device(const Folder& in, std::string url, std::string group)
        : folder(in), gateway_url(std::move(url)), group_id(std::move(group)) {
        auto made = key_provider::custody_factory(folder.path, key_provider::CustodyPolicy::Auto)();
        if (!made) fail("no custody");
        custody = std::move(made).value();
        auto identity = key_provider::open_or_create_identity({identity_path, *custody, kSuite});
        if (!identity || !identity.value().info) fail("no identity");
        info = *identity.value().info;
        auto store_custody =
            key_provider::custody_factory(folder.path, key_provider::CustodyPolicy::Auto)();
        if (!store_custody) fail("no custody");
        certificate_store = {folder.path + "/" + key_provider::kClientCertFileName, info.device_id,
                             std::move(store_custody).value()};
        register_device();
        enrol();
    }

    // A key, a request the gateway answers with a certificate, and the record sealed.
    void enrol() {
        auto key = p256_generate_pkcs8();
        if (!key) fail("no P-256 key");
        auto request = engine::build_certificate_request(info.device_id, key.value());
        auto expected = p256_spki_der(key.value());
        if (!request || !expected) fail("no certificate request");
        auto client =
            api_client::new_gateway_client(gateway_url, {test::TestGateway::pin()}, std::nullopt);
        if (!client) fail("no gateway client");
        auto issued = api_client::post_certificate_request(client.value(), kBearer, info.device_id,
                                                           api_client::kEnrolSuffix,
                                                           request.value(), expected.value());
        if (!issued) fail("the gateway issued no certificate");
        engine::ClientCertificateRecord record{
            info.device_id,
            engine::CurrentCertificate{std::move(key).value(), issued->certificate,
                                       static_cast<std::uint64_t>(issued->not_before),
                                       static_cast<std::uint64_t>(issued->not_after)},
            std::nullopt};
        auto body = engine::encode_client_certificate_record(record);
        if (!body) fail("no certificate record");
        auto sealed = key_provider::seal_record(key_provider::kClientCertRecordLabel, body.value(),
                                                *certificate_store.custody);
        if (!sealed || !key_provider::write_file_replace(certificate_store.path, sealed.value())) {
            fail("the certificate record was not stored");
        }
    }

    // What the engine does before it opens an envelope.
    key_provider::LockedBuffer unseal_identity() const {
        auto bytes = key_provider::read_data_file(identity_path);
        if (!bytes || !bytes.value()) fail("no identity file");
        auto seal = key_provider::parse_identity_seal(*bytes.value());
        if (!seal) fail("identity file");
        auto secret = key_provider::unseal_device_secret_key(*custody, seal.value());
        if (!secret) fail("identity unseal");
        return std::move(secret).value();
    }

    engine::CurrentCertificate unseal_certificate() const {
        auto record = engine::read_client_certificate_file(certificate_store);
        if (!record || !record.value() || !record.value()->current) fail("certificate unseal");
        return std::move(*record.value()->current);
    }

    // The device registered under the bench's bearer, so that the gateway holds its public key
    // and can make envelopes for it once the group approves it.
    void register_device() const {
        auto client =
            api_client::new_gateway_client(gateway_url, {test::TestGateway::pin()}, std::nullopt);
        if (!client) fail("no gateway client");
        if (!api_client::post_register_device(client.value(), kBearer, info.device_id,
                                              info.public_key, std::nullopt)) {
            fail("the gateway did not register the device");
        }
    }

    // The client the engine builds for one operation, its key envelope request with the body the
    // engine writes (no audit fields: the bench's engine runs without them), and the envelope
    // read from the answer.
    void request_envelope(const engine::CurrentCertificate& certificate, std::string_view path,
                          std::span<const std::string_view> statuses) const {
        JsonObjectWriter writer;
        writer.string_member("groupId", group_id);
        if (path == api_client::kDecryptPath) writer.number_member("gdekVersion", 1);
        const std::string body = std::move(writer).finish();
        auto client = api_client::new_gateway_client(
            gateway_url, {test::TestGateway::pin()},
            api_client::ClientCertificate{certificate.certificate, certificate.private_key});
        if (!client) fail("no gateway client");
        auto answer = api_client::post_envelope_request(client.value(), path, kBearer,
                                                        key_provider::as_bytes(body), nullptr);
        if (!answer) fail("the key envelope request failed");
        auto envelope = engine::parse_envelope_response(answer->envelope, statuses);
        if (!envelope || envelope->device_id != info.device_id) fail("no envelope for the device");
    }

    // The same request for a group the gateway does not hold, which it answers without making an
    // envelope: what the floor's request cost before it asked for a real envelope, for comparison.
    void request_without_envelope(const engine::CurrentCertificate& certificate) const {
        static constexpr std::string_view kBody =
            R"({"groupId":"00000000-0000-4000-8000-00000000f100"})";
        auto client = api_client::new_gateway_client(
            gateway_url, {test::TestGateway::pin()},
            api_client::ClientCertificate{certificate.certificate, certificate.private_key});
        if (!client) fail("no gateway client");
        if (!api_client::post_envelope_request(client.value(), api_client::kEncryptPath, kBearer,
                                               key_provider::as_bytes(kBody), nullptr)) {
            fail("the key envelope request failed");
        }
    }
};

// What opening one envelope costs the engine, then the text's own AES-GCM and encoding.
struct EngineCrypto {
    key_provider::LockedBuffer secret_key = locked(key_provider::MlKemSuite::MlKem1024);
    engine::Envelope envelope;
    Bytes public_key;
    P256Point signer{};
    Bytes group_key = Bytes(32, 0x42);
    Bytes text = Bytes(1024, 0x74);
    std::string token;

    EngineCrypto() {
        public_key = key_provider::mlkem_generate_key_pair(kSuite, secret_key).value();
        envelope.suite = 2;
        envelope.kid = "kms-floor-2026";
        envelope.gdek_version = 7;
        envelope.project_id = "floor-project";
        envelope.group_id = "00000000-0000-4000-8000-00000000f100";
        envelope.device_id = "dvc_" + std::string(43, 'A');
        envelope.kem_ct = key_provider::mlkem_encapsulate(kSuite, public_key).value().ciphertext;
        auto pkcs8 = p256_generate_pkcs8();
        auto key = read_pkcs8_key(pkcs8.value());
        const Bytes spki = p256_spki_der(pkcs8.value()).value();
        std::copy(spki.end() - kP256PointSize, spki.end(), signer.begin());
        const Bytes der =
            ecdsa_sign_sha256(*key, engine::build_envelope_record(envelope, public_key)).value();
        envelope.sig = raw_signature(der);
        token = engine::seal_text_token(group_key, 7, kGroup, kUser, text).value().token;
    }

    void open_envelope() const {
        auto shared = key_provider::mlkem_decapsulate(kSuite, secret_key.locked_secret_bytes(),
                                                      envelope.kem_ct);
        const Bytes record = engine::build_envelope_record(envelope, public_key);
        if (!shared || !p256_verify_sha256(signer, record, envelope.sig)) fail("envelope crypto");
    }

    void encrypt() const {
        open_envelope();
        if (!engine::seal_text_token(group_key, 7, kGroup, kUser, text)) fail("seal");
    }

    void decrypt() const {
        open_envelope();
        auto parsed = engine::parse_token(token);
        if (!parsed || !engine::open_text_token(group_key, parsed.value())) fail("open");
    }

  private:
    static key_provider::LockedBuffer locked(key_provider::MlKemSuite suite) {
        auto buffer = key_provider::alloc_locked(key_provider::mlkem_sizes(suite).secret_key);
        if (!buffer) fail("no locked memory");
        return std::move(buffer).value();
    }

    static constexpr Uuid kGroup{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static constexpr Uuid kUser{16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

    // A DER ECDSA-Sig-Value as r || s, each 32 bytes.
    static std::array<std::uint8_t, 64> raw_signature(const Bytes& der) {
        std::array<std::uint8_t, 64> raw{};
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
    if (argc != 3) fail("usage: velmir-text-floor-parts <gateway port> <group id>");
    const std::string url =
        "https://127.0.0.1:" + std::to_string(std::strtoul(argv[1], nullptr, 10));
    const Folder folder;
    const Device device(folder, url, argv[2]);
    const EngineCrypto crypto;
    std::printf("{\"deviceId\":\"%s\"}\n", device.info.device_id.c_str());
    std::fflush(stdout);
    std::array<char, 64> line{};
    while (std::fgets(line.data(), static_cast<int>(line.size()), stdin) != nullptr) {
        if (std::strchr(line.data(), '\n') == nullptr) continue;  // the rest of a long line
        const double identity = timed([&] { (void)device.unseal_identity(); });
        const double certificate = timed([&] { (void)device.unseal_certificate(); });
        const engine::CurrentCertificate presented = device.unseal_certificate();
        const double request_encrypt = timed([&] {
            device.request_envelope(presented, api_client::kEncryptPath, engine::kEncryptStatuses);
        });
        const double request_decrypt = timed([&] {
            device.request_envelope(presented, api_client::kDecryptPath, engine::kDecryptStatuses);
        });
        const double request_without_envelope =
            timed([&] { device.request_without_envelope(presented); });
        const double encrypt = timed([&] { crypto.encrypt(); });
        const double decrypt = timed([&] { crypto.decrypt(); });
        std::printf(
            "{\"identity\":%.4f,\"certificate\":%.4f,\"request_encrypt\":%.4f,"
            "\"request_decrypt\":%.4f,\"request_without_envelope\":%.4f,\"encrypt\":%.4f,"
            "\"decrypt\":%.4f}\n",
            identity, certificate, request_encrypt, request_decrypt, request_without_envelope,
            encrypt, decrypt);
        std::fflush(stdout);
    }
    return 0;
}
