#include "custody_selector.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "key-provider/error_kinds.hpp"
#include "no_tpm_environment.hpp"

namespace velmir::key_provider {
namespace {

const Bytes kKey(32, 0x42);

// A custody that wraps by prefixing its kind byte, or refuses everything, and counts its calls.
class FakeCustody final : public SingleCustodyProvider {
  public:
    FakeCustody(CustodyKind kind, bool works, std::atomic<int>& calls)
        : kind_(kind), works_(works), calls_(calls) {}

    CustodyKind kind() const override { return kind_; }
    KeyResult<Bytes> wrap(ByteView key) const override {
        ++calls_;
        if (!works_) return fail::kKeyProtector;
        Bytes blob{static_cast<std::uint8_t>(kind_)};
        blob.insert(blob.end(), key.begin(), key.end());
        return blob;
    }
    KeyResult<LockedBuffer> unwrap(ByteView wrapped) const override {
        ++calls_;
        if (!works_ || wrapped.size() != 33 || wrapped[0] != static_cast<std::uint8_t>(kind_)) {
            return fail::kKeyProtector;
        }
        auto key = alloc_locked(32);
        if (key) std::copy(wrapped.begin() + 1, wrapped.end(), key.value().data());
        return key;
    }

  private:
    CustodyKind kind_;
    bool works_;
    std::atomic<int>& calls_;
};

struct Selector {
    std::atomic<int> tpm_calls{0};
    std::atomic<int> os_calls{0};
    std::atomic<int> probes{0};
    CustodySelector selector;

    Selector(CustodyPolicy policy, bool tpm_available, bool tpm_works = true, bool os_works = true)
        : selector(std::make_unique<FakeCustody>(CustodyKind::Tpm, tpm_works, tpm_calls),
                   std::make_unique<FakeCustody>(CustodyKind::OsStore, os_works, os_calls), policy,
                   [this, tpm_available] {
                       ++probes;
                       return tpm_available;
                   }) {}
};

struct SealCase {
    const char* name;
    CustodyPolicy policy;
    bool tpm_available;
    bool tpm_works;
    CustodyKind chosen;
    std::optional<CustodyKind> sealed_as;  // none: KeyProtector
    int tpm_calls;
};

const SealCase kSealCases[] = {
    {"auto with a TPM", CustodyPolicy::Auto, true, true, CustodyKind::Tpm, CustodyKind::Tpm, 1},
    {"auto with a failing TPM falls back", CustodyPolicy::Auto, true, false, CustodyKind::Tpm,
     CustodyKind::OsStore, 1},
    {"auto without a TPM", CustodyPolicy::Auto, false, true, CustodyKind::OsStore,
     CustodyKind::OsStore, 0},
    {"tpm with a TPM", CustodyPolicy::Tpm, true, true, CustodyKind::Tpm, CustodyKind::Tpm, 1},
    {"tpm with a failing TPM", CustodyPolicy::Tpm, true, false, CustodyKind::Tpm, std::nullopt, 1},
    {"tpm without a TPM refuses untouched", CustodyPolicy::Tpm, false, true, CustodyKind::Tpm,
     std::nullopt, 0},
    {"os store beside a TPM", CustodyPolicy::OsStore, true, true, CustodyKind::OsStore,
     CustodyKind::OsStore, 0},
};

TEST(CustodySelector, PolicyAndTpmFlagChooseTheCustodyOfNewSeals) {
    for (const auto& c : kSealCases) {
        Selector s(c.policy, c.tpm_available, c.tpm_works);
        EXPECT_EQ(s.selector.kind(), c.chosen) << c.name;
        auto sealed = s.selector.seal(kKey);
        if (c.sealed_as) {
            ASSERT_TRUE(sealed.ok()) << c.name;
            EXPECT_EQ(sealed.value().kind, *c.sealed_as) << c.name;
            EXPECT_EQ(sealed.value().wrapped.at(0), static_cast<std::uint8_t>(*c.sealed_as))
                << c.name;
        } else {
            ASSERT_FALSE(sealed.ok()) << c.name;
            EXPECT_EQ(sealed.error(), KeyProviderErrorKind::KeyProtector) << c.name;
        }
        EXPECT_EQ(s.tpm_calls, c.tpm_calls) << c.name;
    }
}

TEST(CustodySelector, TheStoredKindAloneChoosesWhoOpens) {
    Bytes tpm_blob{1};
    tpm_blob.insert(tpm_blob.end(), kKey.begin(), kKey.end());
    Bytes os_blob{2};
    os_blob.insert(os_blob.end(), kKey.begin(), kKey.end());
    for (const auto policy : {CustodyPolicy::Auto, CustodyPolicy::Tpm, CustodyPolicy::OsStore}) {
        for (const bool flag : {false, true}) {
            Selector s(policy, flag);
            auto from_tpm = s.selector.unseal(CustodyKind::Tpm, tpm_blob);
            auto from_os = s.selector.unseal(CustodyKind::OsStore, os_blob);
            ASSERT_TRUE(from_tpm.ok() && from_os.ok());
            EXPECT_TRUE(from_tpm.value().locked_secret_equal(kKey));
            EXPECT_TRUE(from_os.value().locked_secret_equal(kKey));
            EXPECT_EQ(s.tpm_calls, 1);
            EXPECT_EQ(s.os_calls, 1);
            EXPECT_EQ(s.probes, 0) << "opening never asks whether a TPM answers";
        }
    }
}

TEST(CustodySelector, AsksOnceWhetherATpmAnswersWhenASealFirstNeedsIt) {
    for (const auto policy : {CustodyPolicy::Auto, CustodyPolicy::Tpm}) {
        Selector s(policy, false);
        EXPECT_EQ(s.probes, 0);
        (void)s.selector.seal(kKey);
        (void)s.selector.seal(kKey);
        (void)s.selector.kind();
        EXPECT_EQ(s.probes, 1) << custody_policy_name(policy);
    }
    // The OS store policy never needs to know.
    Selector os_store(CustodyPolicy::OsStore, true);
    ASSERT_TRUE(os_store.selector.seal(kKey).ok());
    EXPECT_EQ(os_store.selector.kind(), CustodyKind::OsStore);
    EXPECT_EQ(os_store.probes, 0);
}

TEST(CustodySelector, UnknownKindsAndDirectWrapsAreRefused) {
    Selector s(CustodyPolicy::Auto, true);
    for (const int byte : {0, 3, 255}) {
        const auto kind = static_cast<CustodyKind>(byte);
        EXPECT_FALSE(s.selector.accepts(kind));
        auto opened = s.selector.unseal(kind, Bytes(33, 1));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), KeyProviderErrorKind::KeyProtector);
    }
    EXPECT_TRUE(s.selector.accepts(CustodyKind::Tpm));
    EXPECT_TRUE(s.selector.accepts(CustodyKind::OsStore));
    EXPECT_EQ(s.selector.wrap(kKey).error(), KeyProviderErrorKind::KeyProtector);
    EXPECT_EQ(s.selector.unwrap(Bytes(33, 1)).error(), KeyProviderErrorKind::KeyProtector);
    EXPECT_EQ(s.tpm_calls + s.os_calls, 0);
}

TEST(TpmKeyName, OnlyTheDefaultFolderGetsTheDefaultName) {
    const struct {
        const char* folder;
        const char* name;
    } cases[] = {
        {"/var/lib/velmir/identity", "Ubetoi-Zlng-j0"},
        {"/var/lib/velmir/identity/", "Ubetoi-Zlng-j0"},
        {"//var/lib//velmir/./identity//", "Ubetoi-Zlng-j0"},
        {"/var/lib/velmir/Identity", "Fnfxgm-Ogke-b8-msq"},
        {"/var/lib/velmir/identity/x", "Fnfxgm-Ogke-b8-msq"},
        {"/var/lib/velmir", "Fnfxgm-Ogke-b8-msq"},
        {"var/lib/velmir/identity", "Fnfxgm-Ogke-b8-msq"},
        {"/var/lib/velmir/../velmir/identity", "Fnfxgm-Ogke-b8-msq"},
        {"\\var\\lib\\velmir\\identity", "Fnfxgm-Ogke-b8-msq"},
        {"", "Fnfxgm-Ogke-b8-msq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tpm_key_name_for(c.folder), c.name) << c.folder;
    }
}

TEST(SameFolderPath, ALeadingDotCountsButLaterOnesDoNot) {
    EXPECT_TRUE(same_folder_path("./a/./b", "./a/b/"));
    EXPECT_FALSE(same_folder_path("./a", "a"));
    EXPECT_FALSE(same_folder_path("/a", "a"));
}

TEST(MakeCustodyProvider, WithoutATpmAutoChoosesTheOsStoreAndTpmRefuses) {
    const velmir::test::NoTpmEnvironment no_tpm;
    auto automatic = make_custody_provider("/srv/velmir-test-never-written", CustodyPolicy::Auto);
    EXPECT_EQ(automatic->kind(), CustodyKind::OsStore);
    auto tpm_only = make_custody_provider("/srv/velmir-test-never-written", CustodyPolicy::Tpm);
    EXPECT_EQ(tpm_only->kind(), CustodyKind::Tpm);
    EXPECT_EQ(tpm_only->seal(kKey).error(), KeyProviderErrorKind::KeyProtector);
}

TEST(CustodyFactory, EveryCallSealsAndOpensWithThePolicyOfTheFactory) {
    const velmir::test::NoTpmEnvironment no_tpm;
    for (const auto policy : {CustodyPolicy::Tpm, CustodyPolicy::OsStore}) {
        const auto factory = custody_factory("/srv/velmir-test-never-written", policy);
        auto first = factory();
        auto second = factory();
        ASSERT_TRUE(first.ok() && second.ok());
        const auto expected =
            policy == CustodyPolicy::Tpm ? CustodyKind::Tpm : CustodyKind::OsStore;
        EXPECT_EQ(first.value()->kind(), expected);
        EXPECT_EQ(second.value()->kind(), expected);
        EXPECT_EQ(first.value()->accepts(CustodyKind::OsStore), true);
    }
}

}  // namespace
}  // namespace velmir::key_provider
