/*
 * Picks the custody that seals a new key, TPM or OS key store, and sends an unseal to the custody
 * whose kind the stored blob names. The policy and the TPM flag are fixed when a selector is built
 * and steer only kind() and seal(), so a blob sealed under one policy still finds its custody
 * under another. The TPM key's name comes from the data folder, compared component by component
 * with the default one.
 */
#include "key-provider/custody_selector.hpp"

#include "key-provider/error_kinds.hpp"

#include <string_view>
#include <vector>

#include "key-provider/data_folder.hpp"
#include "key-provider/os_store_custody.hpp"
#include "key-provider/tpm_custody.hpp"
#include "platform/os_key_store.hpp"

namespace velmir::keys {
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
        // With no further separator the search result is clamped to the size, so the last
        // component is taken whole and the next start ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        // "/a//b/./" gives the empty root, "a" and "b"; "./a" keeps its dot and so differs from
        // "a".
        if (!part.empty() && (part != "." || parts.empty())) parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

bool same_folder_path(const std::string& a, const std::string& b) {
    // Purely textual: ".." and links are not resolved, so "/a/../b" and "/b" count as different
    // folders.
    return a == b || folder_components(a) == folder_components(b);
}

std::string tpm_key_name_for(const std::string& data_folder) {
    const auto default_folder = default_data_folder();
    // When the default folder cannot be told, the name for other folders is used.
    if (default_folder && same_folder_path(data_folder, default_folder.value())) {
        return kDefaultFolderKeyName;
    }
    return kOtherFolderKeyName;
}

CustodySelector::CustodySelector(std::unique_ptr<CustodyProvider> tpm,
                                 std::unique_ptr<CustodyProvider> os_store, CustodyPolicy policy,
                                 bool tpm_available)
    : tpm_(std::move(tpm)),
      os_store_(std::move(os_store)),
      policy_(policy),
      tpm_available_(tpm_available) {}

CustodyKind CustodySelector::kind() const {
    switch (policy_) {
        case CustodyPolicy::Tpm:
            // Reported even when no TPM is available; it is seal() that fails then.
            return tpm_->kind();
        case CustodyPolicy::OsStore:
            return os_store_->kind();
        case CustodyPolicy::Auto:
            break;
    }
    return tpm_available_ ? tpm_->kind() : os_store_->kind();
}

KeyResult<Bytes> CustodySelector::wrap(ByteView) const {
    return fail::kKeyProtector;
}

KeyResult<LockedBuffer> CustodySelector::unwrap(ByteView) const {
    return fail::kKeyProtector;
}

bool CustodySelector::accepts(CustodyKind kind) const {
    return kind == tpm_->kind() || kind == os_store_->kind();
}

KeyResult<SealedKey> CustodySelector::seal(ByteView key) const {
    switch (policy_) {
        case CustodyPolicy::Tpm:
            // An explicit TPM policy fails here instead of falling back to the OS store.
            if (!tpm_available_) return fail::kKeyProtector;
            return tpm_->seal(key);
        case CustodyPolicy::OsStore:
            return os_store_->seal(key);
        case CustodyPolicy::Auto:
            break;
    }
    if (tpm_available_) {
        // A failing TPM falls back to the OS key store without a word.
        auto sealed = tpm_->seal(key);
        // After a fallback the kind differs from what kind() reports, so the kind to store is the
        // one in the SealedKey.
        if (sealed) return sealed;
    }
    return os_store_->seal(key);
}

KeyResult<LockedBuffer> CustodySelector::unseal(CustodyKind kind, ByteView wrapped) const {
    // The stored byte alone decides: neither the policy nor the TPM flag is consulted.
    if (kind == tpm_->kind()) return tpm_->unseal(kind, wrapped);
    if (kind == os_store_->kind()) return os_store_->unseal(kind, wrapped);
    return fail::kKeyProtector;
}

std::unique_ptr<CustodyProvider> make_custody_provider(const std::string& data_folder,
                                                       CustodyPolicy policy) {
    return std::make_unique<CustodySelector>(make_tpm_custody(tpm_key_name_for(data_folder)),
                                             make_os_store_custody(platform::make_account_key_store(
                                                 platform::default_account_key_store_folder())),
                                             policy, tpm_available());
}

CustodyFactory custody_factory(std::string data_folder, CustodyPolicy policy) {
    return
        [folder = std::move(data_folder), policy]() -> KeyResult<std::unique_ptr<CustodyProvider>> {
            // Each call builds a new selector and so asks again whether a TPM is available.
            return make_custody_provider(folder, policy);
        };
}

}  // namespace velmir::keys
