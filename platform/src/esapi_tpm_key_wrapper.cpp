#include <cstring>

#include "base/secure_bytes.hpp"
#include "esapi_connection.hpp"
#include "platform/tpm_key_wrapper.hpp"
#include "tpm_key_folder.hpp"

namespace velmir::platform {
namespace {

// Largest message RSA-2048 OAEP with SHA-256 can carry: 256 - 2 * 32 - 2.
constexpr std::size_t kMaxWrapInput = 190;

// The storage primary key of the owner hierarchy, ECC P-256 after the usual provisioning
// template: the TPM derives the same key from its seed every time, so it need not be kept.
TPM2B_PUBLIC storage_primary_template() {
    TPM2B_PUBLIC t{};
    TPMT_PUBLIC& area = t.publicArea;
    area.type = TPM2_ALG_ECC;
    area.nameAlg = TPM2_ALG_SHA256;
    area.objectAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                            TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                            TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;
    TPMS_ECC_PARMS& ecc = area.parameters.eccDetail;
    ecc.symmetric.algorithm = TPM2_ALG_AES;
    ecc.symmetric.keyBits.aes = 128;
    ecc.symmetric.mode.aes = TPM2_ALG_CFB;
    ecc.scheme.scheme = TPM2_ALG_NULL;
    ecc.curveID = TPM2_ECC_NIST_P256;
    ecc.kdf.scheme = TPM2_ALG_NULL;
    area.unique.ecc.x.size = 32;
    area.unique.ecc.y.size = 32;
    return t;
}

TPMT_RSA_DECRYPT oaep_sha256() {
    TPMT_RSA_DECRYPT scheme{};
    scheme.scheme = TPM2_ALG_OAEP;
    scheme.details.oaep.hashAlg = TPM2_ALG_SHA256;
    return scheme;
}

std::optional<ESYS_TR> create_storage_primary(ESYS_CONTEXT* ctx) {
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_PUBLIC in_public = storage_primary_template();
    const TPM2B_DATA outside_info{};
    const TPML_PCR_SELECTION pcrs{};
    ESYS_TR handle = ESYS_TR_NONE;
    if (Esys_CreatePrimary(ctx, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                           &sensitive, &in_public, &outside_info, &pcrs, &handle, nullptr, nullptr,
                           nullptr, nullptr) != TSS2_RC_SUCCESS) {
        return std::nullopt;
    }
    return handle;
}

bool create_wrapping_key(ESYS_CONTEXT* ctx, ESYS_TR parent, TpmKeyBlobs& blobs) {
    const TPM2B_SENSITIVE_CREATE sensitive{};
    const TPM2B_PUBLIC in_public = wrapping_key_template();
    const TPM2B_DATA outside_info{};
    const TPML_PCR_SELECTION pcrs{};
    TPM2B_PRIVATE* out_private = nullptr;
    TPM2B_PUBLIC* out_public = nullptr;
    const TSS2_RC rc = Esys_Create(ctx, parent, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                   &sensitive, &in_public, &outside_info, &pcrs, &out_private,
                                   &out_public, nullptr, nullptr, nullptr);
    const EsysPtr<TPM2B_PRIVATE> owned_private(out_private);
    const EsysPtr<TPM2B_PUBLIC> owned_public(out_public);
    if (rc != TSS2_RC_SUCCESS || out_private == nullptr || out_public == nullptr) {
        return false;
    }
    blobs.private_area = *out_private;
    blobs.public_area = *out_public;
    return true;
}

// The TPM connection, its storage primary key and the loaded wrapping key, released in reverse.
class TpmSession {
  public:
    TpmResult open(const std::optional<std::string>& tcti) {
        connection_ = EsapiConnection::open(tcti);
        if (!connection_) {
            return TpmError::NoTpm;
        }
        const auto handle = create_storage_primary(context());
        if (!handle) {
            return TpmError::Refused;
        }
        primary_.emplace(context(), *handle);
        return {};
    }

    // A key file of another TPM, or a damaged one, fails here.
    TpmResult load(TpmKeyBlobs& blobs) {
        ESYS_TR handle = ESYS_TR_NONE;
        if (Esys_Load(context(), primary(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                      &blobs.private_area, &blobs.public_area, &handle) != TSS2_RC_SUCCESS) {
            return TpmError::Refused;
        }
        key_.emplace(context(), handle);
        return {};
    }

    [[nodiscard]] ESYS_CONTEXT* context() const { return connection_->context(); }
    void overwrite_exchange_buffer() const { connection_->overwrite_exchange_buffer(); }
    [[nodiscard]] ESYS_TR primary() const { return primary_->handle(); }
    [[nodiscard]] ESYS_TR key() const { return key_->handle(); }

  private:
    std::unique_ptr<EsapiConnection> connection_;
    std::optional<TransientObject> primary_;
    std::optional<TransientObject> key_;
};

class EsapiTpmKeyWrapper final : public TpmKeyWrapper {
  public:
    explicit EsapiTpmKeyWrapper(TpmSettings settings)
        : tcti_(std::move(settings.tcti)), folder_(std::move(settings.key_folder)) {}

    bool available() override {
        const auto connection = EsapiConnection::open(tcti_);
        return connection && connection->answers();
    }

    Result<std::vector<std::uint8_t>, TpmError> wrap(std::string_view key_name,
                                                     std::span<const std::uint8_t> key) override {
        if (key.empty() || key.size() > kMaxWrapInput) {
            return TpmError::Refused;
        }
        // The TPM is opened before the creation lock is taken: where the TPM serves one
        // connection at a time, no process can hold the lock while it waits for the TPM that
        // the lock's next taker holds.
        TpmSession session;
        if (auto opened = session.open(tcti_); !opened) {
            return opened.error();
        }
        auto blobs = find_or_create_key(session, key_name);
        if (!blobs) {
            return blobs.error();
        }
        if (auto loaded = session.load(*blobs); !loaded) {
            return loaded.error();
        }

        TPM2B_PUBLIC_KEY_RSA message{};
        message.size = static_cast<UINT16>(key.size());
        std::memcpy(message.buffer, key.data(), key.size());
        const TPMT_RSA_DECRYPT scheme = oaep_sha256();
        const TPM2B_DATA no_label{};
        TPM2B_PUBLIC_KEY_RSA* out = nullptr;
        const TSS2_RC rc =
            Esys_RSA_Encrypt(session.context(), session.key(), ESYS_TR_NONE, ESYS_TR_NONE,
                             ESYS_TR_NONE, &message, &scheme, &no_label, &out);
        secure_wipe(&message, sizeof message);
        const EsysPtr<TPM2B_PUBLIC_KEY_RSA> owned(out);
        if (rc != TSS2_RC_SUCCESS || out == nullptr) {
            return TpmError::Refused;
        }
        return std::vector<std::uint8_t>(out->buffer, out->buffer + out->size);
    }

    TpmResult unwrap(std::string_view key_name, std::span<const std::uint8_t> blob,
                     std::span<std::uint8_t> key) override {
        secure_wipe(key.data(), key.size());
        TPM2B_PUBLIC_KEY_RSA cipher{};
        if (blob.empty() || blob.size() > sizeof cipher.buffer) {
            return TpmError::Refused;
        }
        auto blobs = folder_.load(key_name);
        if (!blobs) {
            return blobs.error();
        }
        TpmSession session;
        if (auto opened = session.open(tcti_); !opened) {
            return opened.error();
        }
        if (auto loaded = session.load(*blobs); !loaded) {
            return loaded.error();
        }

        cipher.size = static_cast<UINT16>(blob.size());
        std::memcpy(cipher.buffer, blob.data(), blob.size());
        const TPMT_RSA_DECRYPT scheme = oaep_sha256();
        const TPM2B_DATA no_label{};
        TPM2B_PUBLIC_KEY_RSA* plain = nullptr;
        const TSS2_RC rc =
            Esys_RSA_Decrypt(session.context(), session.key(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                             ESYS_TR_NONE, &cipher, &scheme, &no_label, &plain);
        // The response with the key in it is still in the library's exchange buffer.
        session.overwrite_exchange_buffer();
        const EsysPtr<TPM2B_PUBLIC_KEY_RSA> owned(plain);
        if (rc != TSS2_RC_SUCCESS || plain == nullptr) {
            return TpmError::Refused;
        }
        const bool exact = plain->size == key.size();
        if (exact) {
            std::memcpy(key.data(), plain->buffer, key.size());
        }
        secure_wipe(plain, sizeof *plain);
        if (!exact) {
            return TpmError::Refused;
        }
        return {};
    }

  private:
    // The stored key, or a new one when there is none. Creation happens under the key's lock
    // file and looks again once the lock is held, so processes racing to create it end with
    // one key, which they all use.
    Result<TpmKeyBlobs, TpmError> find_or_create_key(const TpmSession& session,
                                                     std::string_view key_name) const {
        if (auto stored = folder_.load(key_name); stored != TpmError::KeyMissing) {
            return stored;
        }
        const auto lock = folder_.lock_creation(key_name);
        if (!lock) {
            return TpmError::KeyFolder;
        }
        if (auto stored = folder_.load(key_name); stored != TpmError::KeyMissing) {
            return stored;
        }
        TpmKeyBlobs created;
        if (!create_wrapping_key(session.context(), session.primary(), created)) {
            return TpmError::Refused;
        }
        if (auto stored = folder_.store_new(key_name, created); !stored) {
            return stored.error();
        }
        return folder_.load(key_name);
    }

    std::optional<std::string> tcti_;
    TpmKeyFolder folder_;
};

}  // namespace

std::unique_ptr<TpmKeyWrapper> make_tpm_key_wrapper(TpmSettings settings) {
    return std::make_unique<EsapiTpmKeyWrapper>(std::move(settings));
}

}  // namespace velmir::platform
