/*
 * Makes the keys, certificate requests and certificates that the tests run on, using OpenSSL. A
 * TestKey owns one fresh P-256 key and exports it in several encodings; make_certificate_der
 * combines a shape, a subject key and a signing key into DER, which to_pem can re-encode. The
 * shape's values are written largely as given, so deliberately odd certificates are possible.
 * Checked OpenSSL failures throw, which makes a broken fixture stop the test instead of yielding
 * bad data.
 */
#include "test_certificate.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace velmir::test {

namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

void add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    // The certificate serves as both issuer and subject in the context that the extension text is
    // evaluated against.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    // Position -1 appends without looking for an existing extension of the same kind, which is
    // what lets a duplicate be made. The certificate stores a copy, so ours is freed below.
    require(X509_add_ext(cert, ext, -1) == 1, "add extension");
    X509_EXTENSION_free(ext);
}

// Everything written into a memory BIO, which is then freed.
std::string take_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own buffer and the text has no terminating NUL, so it is
    // copied by size before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

void set_time(ASN1_TIME* slot, const std::string& text) {
    // Writes into the certificate's own time field. The text may have a two-digit year, as in
    // "000101000000Z", or a four-digit one.
    require(ASN1_TIME_set_string(slot, text.c_str()) == 1, "time");
}

}  // namespace

TestKey::TestKey() : key_(EVP_EC_gen("P-256")) {
    require(key_ != nullptr, "key");
}

TestKey::~TestKey() {
    EVP_PKEY_free(key_);
}

std::vector<std::uint8_t> TestKey::spki_der() const {
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the output buffer itself, so it must go
    // back through OPENSSL_free after the copy.
    const int length = i2d_PUBKEY(key_, &der);
    require(length > 0, "spki");
    std::vector<std::uint8_t> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

SecureBytes TestKey::pkcs8_der() const {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_);
    require(info != nullptr, "pkcs8");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    // Released before the length check, so a throw there does not leave it behind.
    PKCS8_PRIV_KEY_INFO_free(info);
    require(length > 0, "pkcs8 encode");
    SecureBytes out(der, der + length);
    // The buffer holds the private key, so it is wiped before it is freed.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return out;
}

std::string TestKey::certificate_request_pem(const std::string& common_name) const {
    X509_REQ* request = X509_REQ_new();
    require(request != nullptr, "csr");
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    require(X509_REQ_set_pubkey(request, key_) == 1, "csr key");
    // The signature covers the subject and public key, so both have to be set before this step.
    require(X509_REQ_sign(request, key_, EVP_sha256()) > 0, "csr sign");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(bio, request);
    X509_REQ_free(request);
    return take_text(bio);
}

std::vector<std::uint8_t> make_certificate_der(const CertificateShape& shape, const TestKey& key,
                                               const TestKey& signer) {
    X509* cert = X509_new();
    require(cert != nullptr, "x509");
    // Version 1 is the DER default and is therefore not encoded, so clearing version_element gives
    // a certificate without a version field.
    require(X509_set_version(cert, shape.version_element ? X509_VERSION_3 : X509_VERSION_1) == 1,
            "version");
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // Written raw so that non-minimal and zero serials can be made on purpose.
    require(
        ASN1_STRING_set(serial, shape.serial.data(), static_cast<int>(shape.serial.size())) == 1,
        "serial");
    // The certificate takes a copy, which is why the serial can be freed right after.
    X509_set_serialNumber(cert, serial);
    ASN1_INTEGER_free(serial);
    set_time(X509_getm_notBefore(cert), shape.not_before);
    set_time(X509_getm_notAfter(cert), shape.not_after);
    X509_NAME* subject = X509_get_subject_name(cert);
    // Falls back to the device id, so a test sets common_name only when the two should differ.
    const std::string common_name = shape.common_name.value_or(shape.device_id);
    X509_NAME_add_entry_by_txt(subject, "CN", shape.common_name_type,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    if (!shape.extra_subject.empty()) {
        X509_NAME_add_entry_by_txt(
            subject, "O", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(shape.extra_subject.c_str()), -1, -1, 0);
    }
    // The issuer name is the same whoever signs, so even a certificate signed by its own key does
    // not name itself as issuer.
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
    X509_set_issuer_name(cert, issuer);
    X509_NAME_free(issuer);
    require(X509_set_pubkey(cert, key.get()) == 1, "pubkey");
    // Switches off the whole group: without it the alternative names, usages and constraints in
    // the shape have no effect.
    if (shape.with_extensions) {
        if (shape.with_alt_names) {
            // An empty alt_names gives the default device URI; for the id "x" that is
            // "URI:urn:velmir:device:x". To leave the extension out, with_alt_names must be false.
            add_extension(cert, NID_subject_alt_name,
                          shape.alt_names.empty() ? "URI:urn:velmir:device:" + shape.device_id
                                                  : shape.alt_names);
        }
        if (!shape.extended_key_usage.empty()) {
            add_extension(cert, NID_ext_key_usage, shape.extended_key_usage);
        }
        if (!shape.key_usage.empty()) add_extension(cert, NID_key_usage, shape.key_usage);
        // Adds the same usage a second time, for tests that need a repeated extension.
        if (shape.duplicate_key_usage) add_extension(cert, NID_key_usage, shape.key_usage);
        if (shape.basic_constraints) {
            add_extension(cert, NID_basic_constraints, *shape.basic_constraints);
        }
    }
    // Comes last because the signature covers every field above; a later change would invalidate
    // it. The signer may differ from the subject key, and passing the same key twice gives a
    // self-signed certificate.
    require(X509_sign(cert, signer.get(), EVP_sha256()) > 0, "sign");
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert, &der);
    X509_free(cert);
    require(length > 0, "encode");
    std::vector<std::uint8_t> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

std::string to_pem(const std::vector<std::uint8_t>& der) {
    // The decoder moves the pointer it is given, so it gets a separate one. The input must decode
    // as a certificate, or the check below throws.
    const unsigned char* cursor = der.data();
    X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    require(cert != nullptr, "decode");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    X509_free(cert);
    return take_text(bio);
}

}  // namespace velmir::test
