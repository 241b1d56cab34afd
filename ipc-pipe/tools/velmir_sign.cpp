// velmir-sign: signs a program for the engine's caller check. Appends a detached CMS SignedData
// (SHA-256, the signer certificate inside) over the program's bytes and the trailer that marks
// it; a signature already there is replaced. The file is rewritten through a temporary file in
// its folder, keeping its permission bits.
//
//   velmir-sign --key <key.pem> --cert <certificate.pem> <program>

#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ossl_ptr.hpp"
#include "base/unique_fd.hpp"
#include "base/whole_io.hpp"
#include "platform/code_signature.hpp"

namespace {

using velmir::OsslMemory;
using velmir::OsslPtr;

constexpr std::string_view kUsage =
    "usage: velmir-sign --key <key.pem> --cert <certificate.pem> <program>\n";

int fail(std::string_view what) {
    std::fprintf(stderr, "velmir-sign: %.*s\n", static_cast<int>(what.size()), what.data());
    return 1;
}

// One read into a buffer of the file's size: read byte by byte, a sanitized build spent half a
// minute on each 150 MB program it signs.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return bytes;
}

template <class T, T* (*Read)(BIO*, T**, pem_password_cb*, void*)>
OsslPtr<T> read_pem(const std::string& path) {
    const OsslPtr<BIO> file(BIO_new_file(path.c_str(), "r"));
    if (!file) return nullptr;
    return OsslPtr<T>(Read(file.get(), nullptr, nullptr, nullptr));
}

// The DER of a detached SignedData over `program` by the one signer.
std::optional<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> program, X509* cert,
                                              EVP_PKEY* key) {
    if (program.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    const OsslPtr<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    const OsslPtr<BIO> content(BIO_new_mem_buf(program.data(), static_cast<int>(program.size())));
    if (!cms || !content ||
        CMS_add1_signer(cms.get(), cert, key, EVP_sha256(), CMS_BINARY) == nullptr ||
        CMS_final(cms.get(), content.get(), nullptr, flags) != 1) {
        return std::nullopt;
    }
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) return std::nullopt;
    const OsslMemory<unsigned char> owned(der);
    return std::vector<std::uint8_t>(der, der + length);
}

// Replaces `path` with `parts` written one after the other, keeping its mode.
bool replace_file(const std::string& path, mode_t mode,
                  std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::string temporary = path + ".signing-XXXXXX";
    velmir::UniqueFd out(::mkstemp(temporary.data()));
    if (!out.valid()) return false;
    bool written = ::fchmod(out.get(), mode & 07777) == 0;
    for (const auto part : parts) written = written && velmir::write_all(out.get(), part).ok();
    written = written && ::fsync(out.get()) == 0;
    written = out.close() && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key_path;
    std::string cert_path;
    std::string program_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--key" || arg == "--cert") && i + 1 < argc) {
            (arg == "--key" ? key_path : cert_path) = argv[++i];
        } else if (program_path.empty() && !arg.starts_with("--")) {
            program_path = argv[i];
        } else {
            std::fputs(kUsage.data(), stderr);
            return 2;
        }
    }
    if (key_path.empty() || cert_path.empty() || program_path.empty()) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }

    const auto key = read_pem<EVP_PKEY, PEM_read_bio_PrivateKey>(key_path);
    if (!key) return fail("cannot read the private key");
    const auto cert = read_pem<X509, PEM_read_bio_X509>(cert_path);
    if (!cert) return fail("cannot read the certificate");
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        return fail("the key does not belong to the certificate");
    }
    struct stat status {};
    if (::stat(program_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return fail("the program is not a file");
    }
    const auto file = read_whole_file(program_path);
    if (!file) return fail("cannot read the program");

    std::span<const std::uint8_t> program(*file);
    if (const auto signed_before = velmir::platform::split_signed_program(program)) {
        program = signed_before->program;
    }
    const auto signature = sign(program, cert.get(), key.get());
    if (!signature) return fail("signing failed");
    const auto suffix = velmir::platform::code_signature_suffix(*signature);
    if (!replace_file(program_path, status.st_mode, {program, suffix})) {
        return fail("cannot write the signed program");
    }
    return 0;
}
