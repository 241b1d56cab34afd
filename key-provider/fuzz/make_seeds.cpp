// Seeds for the key-provider fuzz targets: identity files and sealed records as the engine writes
// them, state bodies with entries, device ids.
#include <string>

#include "base/base64url.hpp"
#include "custody_selector.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/identity.hpp"
#include "key-provider/identity_seal.hpp"
#include "key-provider/sealed_record.hpp"
#include "key-provider/state_record.hpp"
#include "seed_writer.hpp"

namespace {

using namespace velmir::key_provider;
using velmir::Bytes;
using velmir::ByteView;
using velmir::fuzz::SeedWriter;

// Wraps into a blob of the size each custody really makes (RSA-2048 for the TPM, nonce, key and
// tag for the account store); the seeds need the shape, not a key that opens.
class ShapeCustody final : public SingleCustodyProvider {
  public:
    explicit ShapeCustody(CustodyKind kind) : kind_(kind) {}
    CustodyKind kind() const override { return kind_; }
    KeyResult<Bytes> wrap(ByteView key) const override {
        Bytes blob(kind_ == CustodyKind::Tpm ? 256 : 60, 0xA5);
        std::copy(key.begin(), key.end(), blob.begin() + 12);
        return blob;
    }
    KeyResult<LockedBuffer> unwrap(ByteView) const override { return fail::kKeyProtector; }

  private:
    CustodyKind kind_;
};

// The walk's own selector, as the sealed-record target builds it.
const CustodySelector& fuzz_target_selector() {
    static const CustodySelector custody(
        std::make_unique<ShapeCustody>(CustodyKind::Tpm),
        make_os_store_custody(velmir::platform::make_account_key_store("/nonexistent")),
        CustodyPolicy::OsStore, [] { return false; });
    return custody;
}

void identity_seeds(const SeedWriter& out) {
    for (const auto kind : {CustodyKind::Tpm, CustodyKind::OsStore}) {
        for (const auto suite : {MlKemSuite::MlKem768, MlKemSuite::MlKem1024}) {
            const ShapeCustody custody(kind);
            const auto made = generate_identity(custody, suite);
            SeedWriter::require(made.ok(), "identity generated");
            SeedWriter::require(parse_identity_seal(made.value().seal).ok(), "identity seal");
            out.write("fuzz_identity_seal",
                      "custody" + std::to_string(static_cast<int>(kind)) + "-suite" +
                          std::to_string(static_cast<int>(suite)),
                      made.value().seal);
        }
    }
}

void sealed_record_seeds(const SeedWriter& out) {
    const auto device = new_device_id();
    SeedWriter::require(device.ok(), "device id");
    StateRecord record;
    for (const auto& [project, group, version] :
         {std::tuple{"p", "g10", 3U}, {"p", "g2", 1U}, {"project-7", "group", 4294967295U}}) {
        SeedWriter::require(raise_state_entry(record, project, group, version).ok(), "raise");
    }
    const auto body = encode_state_record(record, device.value());
    SeedWriter::require(body.ok() && parse_state_record(body.value(), device.value()).ok(),
                        "state body");
    out.write("fuzz_sealed_record", "state-body", body.value());
    const auto empty = encode_state_record({}, device.value());
    SeedWriter::require(empty.ok(), "empty state body");
    out.write("fuzz_sealed_record", "state-body-empty", empty.value());

    for (const auto kind : {CustodyKind::Tpm, CustodyKind::OsStore}) {
        const ShapeCustody custody(kind);
        const auto sealed = seal_record(kStateRecordLabel, body.value(), custody);
        SeedWriter::require(sealed.ok(), "state record sealed");
        SeedWriter::require(
            parse_sealed_record(kStateRecordLabel, sealed.value(), fuzz_target_selector()).ok(),
            "sealed state record");
        out.write("fuzz_sealed_record", "sealed-state-" + std::to_string(static_cast<int>(kind)),
                  sealed.value());
    }
}

// Every private key of the development PKI, as PKCS#8 DER; the P-256 ones must give their key.
void base64url_seeds(const SeedWriter& out) {
    const auto device = new_device_id();
    SeedWriter::require(device.ok() && is_valid_device_id(device.value()), "device id");
    out.write("fuzz_base64url", "device-id", device.value());
    Bytes bytes;
    for (std::uint8_t n = 1; n <= 4; ++n) {
        bytes.push_back(static_cast<std::uint8_t>(0xF0 + n));
        out.write("fuzz_base64url", "bytes" + std::to_string(n),
                  velmir::crypto_base64url_encode(bytes));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const SeedWriter out(argc, argv);
    identity_seeds(out);
    sealed_record_seeds(out);
    base64url_seeds(out);
    return 0;
}
