// Seeds for base's fuzz targets: PKCS#8 documents of the development PKI's P-256 keys, and of
// keys of other curves, which are refused a step deeper than random bytes.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "base/ossl_ptr.hpp"
#include "base/p256.hpp"
#include "seed_writer.hpp"

namespace {

using namespace velmir;
using velmir::fuzz::SeedWriter;

void pkcs8_seeds(const SeedWriter& out) {
    for (const char* name :
         {"kms-signing-1.key.pem", "gateway-tls.key", "client-ca.key", "code-signing.key"}) {
        const std::string pem = out.pki_text(name);
        OsslPtr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
        OsslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
        SeedWriter::require(key != nullptr, name);
        OsslPtr<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key.get()));
        unsigned char* der = nullptr;
        const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
        SeedWriter::require(length > 0, "PKCS#8 encoding");
        const Bytes document(der, der + length);
        OPENSSL_free(der);
        SeedWriter::require(p256_spki_der(document).ok(), name);
        out.write("fuzz_p256_pkcs8", name, document);
    }
    // Keys of other kinds are refused, a step deeper than random bytes.
    for (const char* curve : {"P-384", "P-521"}) {
        OsslPtr<EVP_PKEY> key(EVP_EC_gen(curve));
        OsslPtr<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(key.get()));
        unsigned char* der = nullptr;
        const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
        SeedWriter::require(length > 0, curve);
        out.write("fuzz_p256_pkcs8", curve, ByteView(der, static_cast<std::size_t>(length)));
        OPENSSL_free(der);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const SeedWriter out(argc, argv);
    pkcs8_seeds(out);
    return 0;
}
