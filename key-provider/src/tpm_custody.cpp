#include "key-provider/tpm_custody.hpp"

#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "key-provider/error_kinds.hpp"

namespace velmir::keys {
namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryWait{100};

// One TPM operation at a time in the whole process, held across every attempt and wait.
std::mutex& tpm_lock() {
    static std::mutex lock;
    return lock;
}

std::unique_ptr<platform::TpmKeyWrapper> environment_tpm() {
    auto settings = platform::tpm_settings_from_environment();
    if (!settings) {
        // No home folder for the key files: the TPM may still answer, but no key can be kept,
        // so every wrap and unwrap fails on the folder.
        settings = platform::TpmSettings{platform::tcti_from_environment(), {}};
    }
    return platform::make_tpm_key_wrapper(std::move(*settings));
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

}  // namespace

bool tpm_available() {
    return environment_tpm()->available();
}

std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name) {
    return make_tpm_custody(key_name, environment_tpm());
}

std::unique_ptr<CustodyProvider> make_tpm_custody(std::string_view key_name,
                                                  std::unique_ptr<platform::TpmKeyWrapper> tpm,
                                                  TpmRetryPause pause) {
    return std::make_unique<TpmCustody>(key_name, std::move(tpm), std::move(pause));
}

}  // namespace velmir::keys
