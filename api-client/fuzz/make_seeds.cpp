// Seeds for the gateway reader's fuzz targets: a client certificate as the gateway issues it (in
// DER, in PEM, and inside a certificate answer), certificate and key pairs of the development
// PKI, hybrid key shares with valid points, the gateway's JSON answers, responses of every
// framing, and gateway addresses.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "api-client/certificate_request.hpp"
#include "api-client/envelope_request.hpp"
#include "api-client/register_device.hpp"
#include "api-client/response_reader.hpp"
#include "base/ossl_ptr.hpp"
#include "certificate_check.hpp"
#include "gateway_client_detail.hpp"
#include "hybrid_kem.hpp"
#include "seed_writer.hpp"
#include "test_certificate.hpp"

namespace {

using namespace velmir::api_client;
namespace test = velmir::test;
using velmir::fuzz::SeedWriter;
using Bytes = std::vector<std::uint8_t>;

// The device the certificate targets check against.
const std::string kDevice = "dvc_" + std::string(43, 'A');

Bytes text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Reads the first certificate in the text and encodes it again, so the result is plain DER without
// the PEM armour.
Bytes pem_to_der(const std::string& pem) {
    velmir::OsslPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    velmir::OsslPtr<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    SeedWriter::require(cert != nullptr, "PEM certificate");
    // A null pointer makes i2d_X509 allocate the buffer itself. It belongs to this function, which
    // copies it and then frees it with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    SeedWriter::require(length > 0, "DER certificate");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

// Goes through EVP_PKEY because the PEM text may hold the key in another private key format; the
// client certificate target takes PKCS#8 only.
Bytes pem_key_to_pkcs8(const std::string& pem) {
    velmir::OsslPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    velmir::OsslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    SeedWriter::require(key != nullptr, "PEM key");
    velmir::OsslPtr<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key.get()));
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    SeedWriter::require(length > 0, "PKCS#8 key");
    Bytes out(der, der + length);
    // The buffer holds a private key, so it is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return out;
}

// Expects the DER of a certificate made for kDevice. That id equals the one built in the
// certificate target, so the seed gets through the same name check there.
void certificate_seeds(const SeedWriter& out, const Bytes& issued) {
    const auto fields = read_certificate_fields(issued);
    // Runs the checks the fuzz target runs, so a seed that would be turned away early is noticed
    // here. The && order matters: fields is dereferenced only once it is known to hold a value.
    SeedWriter::require(
        fields && check_certificate_names(*fields, kDevice) && check_client_auth_usage(*fields),
        "issued certificate");
    out.write("fuzz_certificate_der", "issued.der", issued);
    out.write("fuzz_certificate_der", "issued.pem", test::to_pem(issued));
    // A fresh key pair and signer, unrelated to the issued certificate. This seed varies the form
    // of the dates, with four-digit years, and marks the basic constraints critical; it is written
    // without being run through the checks above.
    const test::TestKey key;
    const test::TestKey signer;
    test::CertificateShape generalized;
    generalized.device_id = kDevice;
    generalized.not_before = "20250101000000Z";
    generalized.not_after = "20491231235959Z";
    generalized.basic_constraints = "critical,CA:FALSE";
    out.write("fuzz_certificate_der", "generalized-time.der",
              test::make_certificate_der(generalized, key, signer));
    // The PKI files have to parse as certificates, but they are not required to pass the device
    // name or usage checks.
    for (const char* name : {"client-ca.crt", "gateway-tls.crt"}) {
        out.write("fuzz_certificate_der", std::string(name) + ".der",
                  pem_to_der(out.pki_text(name)));
    }
}

// The client certificate target: two bytes of PEM length (little-endian), the PEM text, then the
// PKCS#8 key.
void client_certificate_seed(const SeedWriter& out, const std::string& name, const std::string& pem,
                             const Bytes& pkcs8) {
    // A new context for each seed, as in the target, so nothing installed by an earlier pair can
    // affect this check.
    velmir::OsslPtr<SSL_CTX> context(
        SSL_CTX_new_ex(detail::tls_library_context(), nullptr, TLS_client_method()));
    SeedWriter::require(
        context != nullptr && detail::use_client_certificate(context.get(), pem, pkcs8).ok(), name);
    // Low byte first, matching how the target joins them. A PEM text of 1500 bytes (0x05DC) gives
    // DC 05. Two bytes state at most 65535, so the text has to stay within that for the key to
    // start where the target looks for it.
    Bytes seed{static_cast<std::uint8_t>(pem.size() & 0xFF),
               static_cast<std::uint8_t>(pem.size() >> 8)};
    seed.insert(seed.end(), pem.begin(), pem.end());
    seed.insert(seed.end(), pkcs8.begin(), pkcs8.end());
    out.write("fuzz_client_certificate", name, seed);
}

// The key must be the one the issued certificate was made for, since client_certificate_seed
// requires the pair to be accepted together.
void client_certificate_seeds(const SeedWriter& out, const test::TestKey& key,
                              const Bytes& issued) {
    const auto pkcs8 = key.pkcs8_der();
    const Bytes key_der(pkcs8.begin(), pkcs8.end());
    client_certificate_seed(out, "issued", test::to_pem(issued), key_der);
    // Same leaf and key with the CA certificate appended, so the seed holds a PEM text of more
    // than one certificate. The leaf comes first.
    client_certificate_seed(out, "issued-with-ca",
                            test::to_pem(issued) + out.pki_text("client-ca.crt"), key_der);
    client_certificate_seed(out, "gateway-tls", out.pki_text("gateway-tls.crt"),
                            pem_key_to_pkcs8(out.pki_text("gateway-tls.key")));
}

// The first byte picks the side (bit 0: 0 client, 1 server) and whether the share keeps its own
// length (bit 1).
void hybrid_share_seeds(const SeedWriter& out) {
    detail::HybridKey client;
    SeedWriter::require(detail::hybrid_generate(client), "hybrid key");
    // One byte longer than the share: byte 0 is the mode and the share starts at offset 1. Mode
    // 0x01 selects the server side with bit 1 clear, so the target resizes the share to the length
    // it already has.
    Bytes client_share(1 + detail::kHybridClientShareBytes, 0x01);
    detail::hybrid_write_public(client, client_share.data() + 1);
    // The server share is encapsulated to the public key read back from the client share, which
    // also shows that the client share seed is readable.
    detail::HybridKey peer;
    SeedWriter::require(detail::hybrid_read_public(peer, std::span(client_share).subspan(1)),
                        "client share");
    // Mode 0x00 selects the client side. The target decapsulates with a key it generates itself,
    // so this share is well formed there but was made for a different key.
    Bytes server_share(1 + detail::kHybridServerShareBytes, 0x00);
    std::uint8_t secret[detail::kHybridSecretBytes];
    SeedWriter::require(detail::hybrid_encapsulate(peer, server_share.data() + 1, secret),
                        "server share");
    out.write("fuzz_hybrid_share", "client-share", client_share);
    out.write("fuzz_hybrid_share", "server-share", server_share);
    // Setting bit 1 keeps the side and turns the resizing off: 0x01 becomes 0x03 and 0x00 becomes
    // 0x02. Mutations of these seeds that change the length then reach the length check.
    client_share[0] = 0x03;
    server_share[0] = 0x02;
    out.write("fuzz_hybrid_share", "client-share-own-length", client_share);
    out.write("fuzz_hybrid_share", "server-share-own-length", server_share);
}

GatewayResponse ok_answer(std::string_view body) {
    return {200, text_bytes(body), std::nullopt};
}

// Each answer is passed through its reader before it is written. The first two must be accepted,
// while the certificate answer must fail in one particular way.
void gateway_record_seeds(const SeedWriter& out, const Bytes& issued) {
    const std::string registered =
        R"({"id":")" + kDevice +
        R"(","name":"Office","status":"PENDING","createdAt":"2025-01-01T00:00:00Z"})";
    SeedWriter::require(read_register_response(ok_answer(registered), kDevice).ok(), registered);
    out.write("fuzz_gateway_records", "register", registered);

    // Made with the same arguments as in the target. The answer below repeats this request's id,
    // and the reader gets the request to compare against.
    const EnvelopeRequest sent =
        make_envelope_request({}, 0, velmir::DataKind::text, std::nullopt, 0);
    const std::string envelope =
        R"({"requestId":")" + sent.request_id +
        R"(","status":"APPROVED","envelope":{"v":1,"suite":1,"kid":"velmir-dev-kms-1","gdek_version":2,"sig":"AAAA"}})";
    SeedWriter::require(read_envelope_response(ok_answer(envelope), &sent).ok(), envelope);
    out.write("fuzz_gateway_records", "envelope", envelope);

    // Everything is read and walked; only the key differs from the target's expected one.
    std::string pem = test::to_pem(issued);
    // A JSON string cannot contain a raw line break, so each one in the PEM text becomes a
    // backslash and an n.
    std::string escaped;
    for (const char c : pem) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    const std::string certificate =
        R"({"certificate":")" + escaped +
        R"(","serialNumber":"8f1a","notBefore":"2025-01-01T00:00:00Z","notAfter":"2026-01-01T00:00:00Z"})";
    const std::uint8_t other_key[] = {0x30, 0x00};
    // Success here would be wrong too: the test is for the ResponseMismatch kind, so an answer
    // refused with another kind of error does not pass as a seed.
    const auto read = read_certificate_response(ok_answer(certificate), kDevice, other_key);
    SeedWriter::require(!read.ok() && read.error().kind == ApiErrorKind::ResponseMismatch,
                        "certificate answer");
    out.write("fuzz_gateway_records", "certificate", certificate);
}

// Hands the whole response over in reads of the usual size, then ends cleanly.
class Whole final : public PlaintextSource {
  public:
    // Keeps only a view, so the text must outlive the source.
    explicit Whole(std::string_view text) : text_(text) {}
    ApiResult<StreamRead> read_into(std::vector<std::uint8_t>& buffer) override {
        if (text_.empty()) return StreamRead::Ended;
        // substr stops at the end of the text, so the last piece may be shorter than the limit.
        // Once the text is used up, every further call reports Ended.
        const auto piece = text_.substr(0, kMaxPlaintextPerRead);
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        text_.remove_prefix(piece.size());
        return StreamRead::Appended;
    }

  private:
    std::string_view text_;
};

void response_seeds(const SeedWriter& out) {
    // The stated lengths must match the bodies. {"ok":true} is 11 bytes, and the chunks of 5 and 6
    // bytes join to "hello world". When editing a body, change its length as well.
    const std::pair<const char*, std::string> responses[] = {
        {"content-length",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
         "11\r\n\r\n{\"ok\":true}"},
        {"chunked",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n"
         "6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"},
        {"to-the-end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"id\":1}"},
        {"no-content", "HTTP/1.1 204 No Content\r\n\r\n"},
        {"rate-limited",
         "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120\r\nContent-Length: 2\r\n\r\n{}"},
        {"unavailable", "HTTP/1.1 503 Service Unavailable\r\nretry-after: 7\r\n\r\n"},
    };
    // Error statuses such as 429 and 503 must also read as ok: here that means the response was
    // read whole, not that the request succeeded.
    for (const auto& [name, text] : responses) {
        // A source is consumed by reading, so each response gets its own.
        Whole source(text);
        SeedWriter::require(read_gateway_response(source).ok(), name);
        out.write("fuzz_response_head", name, text);
    }
}

void address_seeds(const SeedWriter& out) {
    const std::pair<const char*, const char*> addresses[] = {
        {"host", "https://gateway.example.com"},
        {"port-and-path", "https://127.0.0.1:8443/api/v1"},
        {"name-port-path", "https://gw-1.velmir.test:65535/a/b"},
    };
    // Each address must parse, so mutation starts from accepted forms: no port, a port with a
    // path, and the highest port number.
    for (const auto& [name, url] : addresses) {
        SeedWriter::require(parse_gateway_address(url).ok(), url);
        out.write("fuzz_gateway_address", name, std::string_view(url));
    }
}

}  // namespace

// One issued certificate feeds three of the seed groups. It and key must stay a pair, because the
// client certificate seeds are checked with both, and its device id must be kDevice for the name
// check.
int main(int argc, char** argv) {
    const SeedWriter out(argc, argv);
    const test::TestKey key;
    const test::TestKey signer;
    test::CertificateShape shape;
    shape.device_id = kDevice;
    const Bytes issued = test::make_certificate_der(shape, key, signer);
    certificate_seeds(out, issued);
    client_certificate_seeds(out, key, issued);
    hybrid_share_seeds(out);
    gateway_record_seeds(out, issued);
    response_seeds(out);
    address_seeds(out);
    return 0;
}
