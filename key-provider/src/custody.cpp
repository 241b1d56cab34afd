#include "key-provider/custody.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "custody_selector.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"

namespace velmir::key_provider {

std::string_view custody_kind_name(CustodyKind kind) {
    switch (kind) {
        case CustodyKind::Tpm:
            return "tpm_sealed";
        case CustodyKind::OsStore:
            return "os_store";
    }
    return {};
}

std::string_view custody_policy_name(CustodyPolicy policy) {
    switch (policy) {
        case CustodyPolicy::Auto:
            return "auto";
        case CustodyPolicy::Tpm:
            return "tpm";
        case CustodyPolicy::OsStore:
            return "dpapi";
    }
    return {};
}

KeyResult<SealedKey> SingleCustodyProvider::seal(ByteView key) const {
    auto wrapped = wrap(key);
    if (!wrapped) return wrapped.error();
    return SealedKey{kind(), std::move(wrapped).value()};
}

KeyResult<LockedBuffer> SingleCustodyProvider::unseal(CustodyKind kind, ByteView wrapped) const {
    if (kind != this->kind()) return fail::kKeyProtector;
    return unwrap(wrapped);
}

namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{100};

// One TPM operation at a time in the whole process, held across every attempt and wait.
std::mutex& tpm_lock() {
    static std::mutex lock;
    return lock;
}

class TpmCustody final : public SingleCustodyProvider {
  public:
    TpmCustody(std::string_view key_name, std::unique_ptr<platform::TpmKeyWrapper> tpm,
               TpmRetryPause pause)
        : key_name_(key_name), tpm_(std::move(tpm)), pause_(std::move(pause)) {
        if (!pause_) {
            pause_ = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
        }
    }

    CustodyKind kind() const override { return CustodyKind::Tpm; }

    KeyResult<Bytes> wrap(ByteView key) const override {
        return with_retries([&]() -> KeyResult<Bytes> {
            auto blob = tpm_->wrap(key_name_, key);
            if (blob) return std::move(blob).value();
            return fail::kKeyProtector;
        });
    }

    KeyResult<LockedBuffer> unwrap(ByteView wrapped) const override {
        return with_retries([&]() -> KeyResult<LockedBuffer> {
            // The key goes straight from the TPM's answer into locked memory; a refused attempt
            // leaves the buffer wiped and releases it.
            auto key = alloc_locked(kDataKeySize);
            if (!key) return key.error();
            if (tpm_->unwrap(key_name_, wrapped, key.value().bytes())) {
                return key;
            }
            return fail::kKeyProtector;
        });
    }

  private:
    // Runs the attempt up to kAttempts times under the process's TPM lock, pausing between
    // attempts; the last attempt's failure is the result.
    template <class Attempt>
    std::invoke_result_t<Attempt> with_retries(Attempt attempt) const {
        const std::lock_guard hold(tpm_lock());
        for (int made = 1;; ++made) {
            auto outcome = attempt();
            if (outcome || made == kAttempts) return outcome;
            pause_(kRetryWait);
        }
    }

    std::string key_name_;
    std::unique_ptr<platform::TpmKeyWrapper> tpm_;
    TpmRetryPause pause_;
};

// Only the TCTI matters for the question; no key folder is looked up.
bool tpm_answers(std::optional<std::string> tcti) {
    return platform::make_tpm_key_wrapper({std::move(tcti), {}})->available();
}

}  // namespace

bool tpm_available() {
    return tpm_answers(platform::tcti_from_environment());
}

std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name,
                                                  std::unique_ptr<platform::TpmKeyWrapper> tpm,
                                                  TpmRetryPause pause) {
    return std::make_unique<TpmCustody>(key_name, std::move(tpm), std::move(pause));
}

namespace {

// The entropy that binds every blob of this store to this program: a fixed constant of the
// engine's own (14 ASCII bytes), the same for protecting and opening.
constexpr std::uint8_t kEntropy[14] = {'V', 'l', 'm', 'r', '-', 'o', 's',
                                       'k', 's', '-', 'e', '0', '0', '1'};

bool too_long(ByteView bytes) {
    return bytes.size() > std::numeric_limits<std::uint32_t>::max();
}

class OsStoreCustody final : public SingleCustodyProvider {
  public:
    explicit OsStoreCustody(std::unique_ptr<platform::OsKeyStore> store)
        : store_(std::move(store)) {}

    CustodyKind kind() const override { return CustodyKind::OsStore; }

    KeyResult<Bytes> wrap(ByteView key) const override {
        if (too_long(key)) return fail::kKeyProtector;
        auto blob = store_->protect(key, kEntropy);
        if (!blob) return fail::kKeyProtector;
        return std::move(*blob);
    }

    KeyResult<LockedBuffer> unwrap(ByteView wrapped) const override {
        if (wrapped.empty() || too_long(wrapped)) return fail::kKeyProtector;
        auto key = alloc_locked(kDataKeySize);
        if (!key) return key.error();
        // The store refuses a result larger than the room it is given, so only a short key is
        // left to refuse here; the buffer is wiped when it goes.
        const auto length = store_->unprotect(wrapped, kEntropy, key.value().bytes());
        if (!length || *length != kDataKeySize) return fail::kKeyProtector;
        return key;
    }

  private:
    std::unique_ptr<platform::OsKeyStore> store_;
};

}  // namespace

std::unique_ptr<CustodyProvider> make_os_store_custody(
    std::unique_ptr<platform::OsKeyStore> store) {
    return std::make_unique<OsStoreCustody>(std::move(store));
}

namespace {

constexpr const char* kDefaultFolderKeyName = "Ubetoi-Zlng-j0";
constexpr const char* kOtherFolderKeyName = "Fnfxgm-Ogke-b8-msq";

// The components that count: empty ones (repeated or trailing separators) never do, and "." only
// as the first. An absolute path starts with an empty root component.
std::vector<std::string_view> folder_components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.emplace_back();
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool same_folder_path(const std::string& a, const std::string& b) {
    return a == b || folder_components(a) == folder_components(b);
}

std::string tpm_key_name_for(const std::string& data_folder) {
    const auto default_folder = default_data_folder();
    if (default_folder && same_folder_path(data_folder, default_folder.value())) {
        return kDefaultFolderKeyName;
    }
    return kOtherFolderKeyName;
}

CustodySelector::CustodySelector(std::unique_ptr<CustodyProvider> tpm,
                                 std::unique_ptr<CustodyProvider> os_store, CustodyPolicy policy,
                                 TpmProbe tpm_probe)
    : CustodySelector(std::make_shared<const Parts>(
          Parts{std::move(tpm), std::move(os_store), policy, std::move(tpm_probe)})) {}

CustodySelector::CustodySelector(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}

bool CustodySelector::tpm_flag() const {
    std::call_once(measured_, [this] { tpm_available_ = parts_->tpm_probe(); });
    return tpm_available_;
}

CustodyKind CustodySelector::kind() const {
    switch (parts_->policy) {
        case CustodyPolicy::Tpm:
            return parts_->tpm->kind();
        case CustodyPolicy::OsStore:
            return parts_->os_store->kind();
        case CustodyPolicy::Auto:
            break;
    }
    return tpm_flag() ? parts_->tpm->kind() : parts_->os_store->kind();
}

KeyResult<Bytes> CustodySelector::wrap(ByteView) const {
    return fail::kKeyProtector;
}

KeyResult<LockedBuffer> CustodySelector::unwrap(ByteView) const {
    return fail::kKeyProtector;
}

bool CustodySelector::accepts(CustodyKind kind) const {
    return kind == parts_->tpm->kind() || kind == parts_->os_store->kind();
}

KeyResult<SealedKey> CustodySelector::seal(ByteView key) const {
    switch (parts_->policy) {
        case CustodyPolicy::Tpm:
            if (!tpm_flag()) return fail::kKeyProtector;
            return parts_->tpm->seal(key);
        case CustodyPolicy::OsStore:
            return parts_->os_store->seal(key);
        case CustodyPolicy::Auto:
            break;
    }
    if (tpm_flag()) {
        // A failing TPM falls back to the OS key store without a word.
        auto sealed = parts_->tpm->seal(key);
        if (sealed) return sealed;
    }
    return parts_->os_store->seal(key);
}

KeyResult<LockedBuffer> CustodySelector::unseal(CustodyKind kind, ByteView wrapped) const {
    // The stored byte alone decides: neither the policy nor the TPM flag is consulted.
    if (kind == parts_->tpm->kind()) return parts_->tpm->unseal(kind, wrapped);
    if (kind == parts_->os_store->kind()) return parts_->os_store->unseal(kind, wrapped);
    return fail::kKeyProtector;
}

CustodyPlaces account_custody_places() {
    auto tpm = platform::tpm_settings_from_environment();
    if (!tpm) {
        // No home folder for the key files: the TPM may still answer, but no key can be kept,
        // so every wrap and unwrap fails on the folder.
        tpm = platform::TpmSettings{platform::tcti_from_environment(), {}};
    }
    return {std::move(*tpm), platform::default_account_key_store_folder()};
}

std::unique_ptr<CustodyProvider> make_custody_provider(const std::string& data_folder,
                                                       CustodyPolicy policy) {
    return make_custody_provider(data_folder, policy, account_custody_places());
}

std::shared_ptr<const CustodySelector::Parts> custody_selector_parts(const std::string& data_folder,
                                                                     CustodyPolicy policy,
                                                                     const CustodyPlaces& places) {
    return std::make_shared<const CustodySelector::Parts>(CustodySelector::Parts{
        make_tpm_custody(tpm_key_name_for(data_folder), platform::make_tpm_key_wrapper(places.tpm)),
        make_os_store_custody(platform::make_account_key_store(places.key_store_folder)), policy,
        [tcti = places.tpm.tcti] { return tpm_answers(tcti); }});
}

std::unique_ptr<CustodyProvider> make_custody_provider(const std::string& data_folder,
                                                       CustodyPolicy policy,
                                                       const CustodyPlaces& places) {
    return std::make_unique<CustodySelector>(custody_selector_parts(data_folder, policy, places));
}

CustodyFactory custody_factory(std::string data_folder, CustodyPolicy policy) {
    return custody_factory(std::move(data_folder), policy, account_custody_places());
}

CustodyFactory custody_factory(std::string data_folder, CustodyPolicy policy,
                               CustodyPlaces places) {
    // The key's name, the custodies and the probe are the same for every call: made here once,
    // so that a call costs one selector and no paths, strings or providers of its own.
    return [parts = custody_selector_parts(
                data_folder, policy, places)]() -> KeyResult<std::unique_ptr<CustodyProvider>> {
        return std::unique_ptr<CustodyProvider>(std::make_unique<CustodySelector>(parts));
    };
}

}  // namespace velmir::key_provider
