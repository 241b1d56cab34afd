#include "platform/code_signature.hpp"

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/ossl_ptr.hpp"

namespace velmir::platform {

namespace {

std::uint32_t load_u32_le(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8U |
           static_cast<std::uint32_t>(at[2]) << 16U | static_cast<std::uint32_t>(at[3]) << 24U;
}

// The signer certificate's first common name, as UTF-8; none when it has none.
std::optional<std::string> common_name(X509* certificate) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return std::nullopt;
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) return std::nullopt;
    const OsslMemory<unsigned char> owned(utf8);
    return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
}

bool is_pinned_publisher(X509* certificate, const SignerPin& pin) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &digest_length) != 1 ||
        digest_length != pin.certificate_sha256.size()) {
        return false;
    }
    const bool pinned =
        CRYPTO_memcmp(digest, pin.certificate_sha256.data(), pin.certificate_sha256.size()) == 0;
    const auto name = common_name(certificate);
    return pinned && name.has_value() && *name == pin.publisher;
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::optional<SignedProgram> split_signed_program(std::span<const std::uint8_t> file) noexcept {
    if (file.size() < kCodeSignatureTrailerSize) return std::nullopt;
    const std::uint8_t* trailer = file.data() + file.size() - kCodeSignatureTrailerSize;
    if (std::memcmp(trailer + 4, kCodeSignatureMagic.data(), kCodeSignatureMagic.size()) != 0) {
        return std::nullopt;
    }
    const std::size_t signature_size = load_u32_le(trailer);
    const std::size_t before_trailer = file.size() - kCodeSignatureTrailerSize;
    if (signature_size == 0 || signature_size > kMaxCodeSignatureSize ||
        signature_size > before_trailer) {
        return std::nullopt;
    }
    const std::size_t program_size = before_trailer - signature_size;
    return SignedProgram{file.first(program_size), file.subspan(program_size, signature_size)};
}

std::vector<std::uint8_t> code_signature_suffix(std::span<const std::uint8_t> signature) {
    std::vector<std::uint8_t> suffix(signature.begin(), signature.end());
    const auto size = static_cast<std::uint32_t>(signature.size());
    for (unsigned shift = 0; shift < 32; shift += 8) {
        suffix.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    suffix.insert(suffix.end(), kCodeSignatureMagic.begin(), kCodeSignatureMagic.end());
    return suffix;
}

Result<void, SignatureRefusal> verify_signed_program(std::span<const std::uint8_t> file,
                                                     const SignerPin& pin) noexcept {
    const auto parts = split_signed_program(file);
    if (!parts || parts->program.size() > static_cast<std::size_t>(INT_MAX)) {
        return SignatureRefusal::Untrusted;
    }
    const unsigned char* next = parts->signature.data();
    const OsslPtr<CMS_ContentInfo> cms(
        d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(parts->signature.size())));
    // The whole signature is one DER structure: bytes left over are no signature of ours.
    if (!cms || next != parts->signature.data() + parts->signature.size()) {
        return SignatureRefusal::Untrusted;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(cms.get()) != 1) {
        return SignatureRefusal::Untrusted;
    }
    // One signer, over SHA-256: a weaker digest would let a collision carry the signature over.
    STACK_OF(CMS_SignerInfo)* signer_infos = CMS_get0_SignerInfos(cms.get());
    if (signer_infos == nullptr || sk_CMS_SignerInfo_num(signer_infos) != 1) {
        return SignatureRefusal::Untrusted;
    }
    X509_ALGOR* digest_algorithm = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signer_infos, 0), nullptr, nullptr,
                             &digest_algorithm, nullptr);
    const ASN1_OBJECT* digest_oid = nullptr;
    if (digest_algorithm != nullptr) {
        X509_ALGOR_get0(&digest_oid, nullptr, nullptr, digest_algorithm);
    }
    if (digest_oid == nullptr || OBJ_obj2nid(digest_oid) != NID_sha256) {
        return SignatureRefusal::Untrusted;
    }

    const OsslPtr<BIO> content(
        BIO_new_mem_buf(parts->program.data(), static_cast<int>(parts->program.size())));
    // The signer certificate is pinned by its digest below, which is stricter than any chain: the
    // chain is therefore not built.
    if (!content || CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                               CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        return SignatureRefusal::Untrusted;
    }
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    if (signers == nullptr) return SignatureRefusal::Untrusted;
    const bool one_signer = sk_X509_num(signers) == 1;
    const bool publisher = one_signer && is_pinned_publisher(sk_X509_value(signers, 0), pin);
    sk_X509_free(signers);
    if (!one_signer) return SignatureRefusal::Untrusted;
    if (!publisher) return SignatureRefusal::WrongPublisher;
    return {};
}

// Why remembering a verified file is sound. The key is the file's device, inode, size and its
// modification and change times. The kernel sets the change time to the current time on every
// change of a file's content or metadata and nobody but the clock's owner can set it back, so a
// file whose content differs from the verified bytes differs in its change time, unless it was
// changed within the same clock tick (the times are coarse) as the change that the remembered
// time records. A file is therefore remembered only when both times lie at least two seconds
// before the moment its bytes were read: any later change then carries a later time. A file that
// a running client executes cannot be written at all while it runs.
bool settled_before(const timespec& changed, const timespec& modified, const timespec& began) {
    constexpr time_t margin_seconds = 2;
    return changed.tv_sec + margin_seconds <= began.tv_sec &&
           modified.tv_sec + margin_seconds <= began.tv_sec;
}

CodeSignature::CodeSignature(SignerPin pin, bool remember_verified)
    : pin_(std::move(pin)), remember_verified_(remember_verified) {}

bool CodeSignature::known_verified(const FileIdentity& file) const {
    const std::lock_guard lock(mutex_);
    return std::any_of(verified_.begin(), verified_.end(), [&](const FileIdentity& known) {
        return known.device == file.device && known.inode == file.inode &&
               known.size == file.size && known.modified == file.modified &&
               known.changed == file.changed;
    });
}

void CodeSignature::remember(const FileIdentity& file) const {
    constexpr std::size_t kMaxRemembered = 16;
    const std::lock_guard lock(mutex_);
    if (verified_.size() >= kMaxRemembered) verified_.erase(verified_.begin());
    verified_.push_back(file);
}

Result<void, SignatureRefusal> CodeSignature::verify(int program_fd) const {
    timespec began{};
    struct stat status {};
    if (::clock_gettime(CLOCK_REALTIME, &began) != 0 || ::fstat(program_fd, &status) != 0 ||
        !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return SignatureRefusal::Untrusted;
    }
    const FileIdentity identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim,
                                status.st_ctim};
    if (remember_verified_ && known_verified(identity)) return {};

    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, program_fd, 0);
    if (mapped == MAP_FAILED) return SignatureRefusal::Untrusted;
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    auto verdict = verify_signed_program({static_cast<const std::uint8_t*>(mapped), size}, pin_);
    ::munmap(mapped, size);

    if (verdict.ok() && remember_verified_ &&
        settled_before(status.st_ctim, status.st_mtim, began)) {
        remember(identity);
    }
    return verdict;
}

}  // namespace velmir::platform
