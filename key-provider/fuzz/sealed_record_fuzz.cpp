// The sealed record container and the state record body are read from files that anyone with
// access to the disk could have changed: neither reader may read outside its input, and a body
// the reader accepts must be written back to exactly the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "custody_selector.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"
#include "key-provider/sealed_record.hpp"
#include "key-provider/state_record.hpp"

namespace {

using namespace velmir::key_provider;
using velmir::Bytes;
using velmir::ByteView;

// Stands in for the TPM side, so that the walk sees the selector's accepted kinds without
// reaching for a TPM.
class NoTpm final : public SingleCustodyProvider {
  public:
    CustodyKind kind() const override { return CustodyKind::Tpm; }
    KeyResult<Bytes> wrap(ByteView) const override { return fail::kKeyProtector; }
    KeyResult<LockedBuffer> unwrap(ByteView) const override { return fail::kKeyProtector; }
};

const std::string kDevice = "dvc_" + std::string(42, 'A') + "E";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    // Only the structural walk: accepts() never touches a key store.
    static const CustodySelector custody(
        std::make_unique<NoTpm>(),
        make_os_store_custody(velmir::platform::make_account_key_store("/nonexistent")),
        CustodyPolicy::OsStore, [] { return false; });
    (void)parse_sealed_record(kStateRecordLabel, input, custody);

    // The body is tried with the device id its own bytes name, so accepted bodies are reached.
    ByteReader reader(input);
    (void)reader.u8();
    const auto named = reader.field();
    const std::string device = named ? std::string(as_text(*named)) : kDevice;
    const auto record = parse_state_record(input, device);
    if (record.ok()) {
        const auto encoded = encode_state_record(record.value(), device);
        if (!encoded.ok() || !std::ranges::equal(encoded.value(), input)) std::abort();
    }
    ByteReader fields(input);
    while (read_length_prefixed(fields).ok()) {
    }
    return 0;
}
