// The TPM custody's attempts, waits and process-wide lock, over a TPM of the test's own that
// fails on demand and records what happens in order.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "key-provider/custody.hpp"

namespace velmir::key_provider {
namespace {

using platform::TpmError;

// What happened, in order, across every custody of a test.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string event) {
        const std::lock_guard hold(mutex);
        events.push_back(std::move(event));
    }
};

// Fails the first `failures` calls, then wraps by copying and unwraps by copying back.
class ScriptedTpm final : public platform::TpmKeyWrapper {
  public:
    ScriptedTpm(std::string name, int failures, Journal& journal, TpmError failure)
        : name_(std::move(name)), failures_(failures), journal_(journal), failure_(failure) {}

    bool available() override { return true; }
    Result<std::vector<std::uint8_t>, TpmError> wrap(std::string_view,
                                                     std::span<const std::uint8_t> key) override {
        if (!attempt()) return failure_;
        return std::vector<std::uint8_t>(key.begin(), key.end());
    }
    platform::TpmResult unwrap(std::string_view, std::span<const std::uint8_t> blob,
                               std::span<std::uint8_t> key) override {
        if (!attempt() || blob.size() != key.size()) return failure_;
        std::copy(blob.begin(), blob.end(), key.begin());
        return {};
    }

  private:
    bool attempt() {
        journal_.add(name_ + " attempt");
        // Long enough for another thread to step in if nothing kept it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return failures_-- <= 0;
    }
    std::string name_;
    int failures_;
    Journal& journal_;
    TpmError failure_;
};

std::unique_ptr<CustodyProvider> scripted_custody(const std::string& name, int failures,
                                                  Journal& journal,
                                                  TpmError failure = TpmError::Refused) {
    return make_tpm_custody("Test-Key",
                            std::make_unique<ScriptedTpm>(name, failures, journal, failure),
                            [&journal, name](std::chrono::milliseconds wait) {
                                journal.add(name + " wait " + std::to_string(wait.count()));
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            });
}

std::vector<std::string> expected_journal(int attempts) {
    std::vector<std::string> events;
    for (int i = 1; i <= attempts; ++i) {
        events.push_back("tpm attempt");
        if (i < attempts) events.push_back("tpm wait 100");
    }
    return events;
}

TEST(TpmCustodyAttempts, ThreeAttemptsOneHundredMillisecondsApart) {
    const Bytes key(32, 0x5A);
    struct Case {
        int failures;
        TpmError failure;
        bool succeeds;
        int attempts;
    };
    const std::vector<Case> cases = {
        {0, TpmError::Refused, true, 1},     {1, TpmError::NoTpm, true, 2},
        {2, TpmError::Refused, true, 3},     {3, TpmError::KeyFolder, false, 3},
        {9, TpmError::KeyMissing, false, 3},
    };
    for (const Case& c : cases) {
        Journal wraps;
        auto wrapped = scripted_custody("tpm", c.failures, wraps, c.failure)->wrap(key);
        EXPECT_EQ(wrapped.ok(), c.succeeds) << c.failures;
        if (!c.succeeds) {
            EXPECT_EQ(wrapped.error(), KeyProviderErrorKind::KeyProtector);
        }
        EXPECT_EQ(wraps.events, expected_journal(c.attempts)) << c.failures;

        Journal unwraps;
        auto opened = scripted_custody("tpm", c.failures, unwraps, c.failure)->unwrap(key);
        EXPECT_EQ(opened.ok(), c.succeeds) << c.failures;
        if (c.succeeds) {
            EXPECT_TRUE(opened.value().locked_secret_equal(key));
        } else {
            EXPECT_EQ(opened.error(), KeyProviderErrorKind::KeyProtector);
        }
        EXPECT_EQ(unwraps.events, expected_journal(c.attempts)) << c.failures;
    }
}

TEST(TpmCustodyAttempts, OperationsOfTwoCustodiesNeverInterleave) {
    // Two selectors of one process each hold a TPM custody of their own; the lock is the
    // process's, and it covers the waits between attempts too.
    Journal journal;
    auto first = scripted_custody("A", 2, journal);
    auto second = scripted_custody("B", 2, journal);
    const Bytes key(32, 0x11);
    std::thread a([&] { EXPECT_TRUE(first->wrap(key).ok()); });
    std::thread b([&] { EXPECT_TRUE(second->unwrap(key).ok()); });
    a.join();
    b.join();

    ASSERT_EQ(journal.events.size(), 10u);
    const char leader = journal.events.front().front();
    for (std::size_t i = 0; i < journal.events.size(); ++i) {
        EXPECT_EQ(journal.events[i].front() == leader, i < 5) << journal.events[i];
    }
}

}  // namespace
}  // namespace velmir::key_provider
