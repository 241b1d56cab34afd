#include "key-provider/custody.hpp"

#include <gtest/gtest.h>

#include "platform/private_files.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

using velmir::test::TempFolder;

std::unique_ptr<CustodyProvider> custody_in(const std::string& folder) {
    return make_os_store_custody(platform::make_account_key_store(folder));
}

TEST(OsStoreCustody, SealsAndOpensAThirtyTwoByteKey) {
    TempFolder tmp;
    auto custody = custody_in(tmp.join("keys"));
    const Bytes key(32, 0x17);
    auto sealed = custody->seal(key);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value().kind, CustodyKind::OsStore);
    EXPECT_EQ(custody_kind_name(sealed.value().kind), "os_store");
    auto opened = custody->unseal(CustodyKind::OsStore, sealed.value().wrapped);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened.value().locked_secret_equal(key));
    EXPECT_EQ(custody->unseal(CustodyKind::Tpm, sealed.value().wrapped).error(),
              KeyProviderErrorKind::KeyProtector);
}

TEST(OsStoreCustody, RefusesKeysOfAnyOtherLengthAndOtherStoresBlobs) {
    TempFolder tmp;
    auto custody = custody_in(tmp.join("keys"));
    for (const std::size_t length : {0u, 1u, 31u, 33u, 64u}) {
        auto wrapped = custody->wrap(Bytes(length, 0x01));
        ASSERT_TRUE(wrapped.ok()) << length;
        auto opened = custody->unwrap(wrapped.value());
        ASSERT_FALSE(opened.ok()) << length;
        EXPECT_EQ(opened.error(), KeyProviderErrorKind::KeyProtector) << length;
    }
    auto other = custody_in(tmp.join("other-keys"))->wrap(Bytes(32, 0x01));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(custody->unwrap(other.value()).error(), KeyProviderErrorKind::KeyProtector);

    // The same store under an entropy that is not the custody's own.
    auto store = platform::make_account_key_store(tmp.join("keys"));
    const Bytes key(32, 0x01);
    const std::uint8_t entropy[] = {'o', 't', 'h', 'e', 'r'};
    auto foreign = store->protect(key, entropy);
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(custody->unwrap(*foreign).error(), KeyProviderErrorKind::KeyProtector);
    EXPECT_EQ(custody->unwrap(Bytes{}).error(), KeyProviderErrorKind::KeyProtector);
}

TEST(OsStoreCustody, AStoreThatCannotWorkRefusesToWrap) {
    TempFolder tmp;
    // The store's folder is taken by a plain file.
    const std::string folder = tmp.join("keys");
    ASSERT_TRUE(platform::write_new_file(folder, Bytes{1}).ok());
    EXPECT_EQ(custody_in(folder)->wrap(Bytes(32, 1)).error(), KeyProviderErrorKind::KeyProtector);
}

}  // namespace
}  // namespace velmir::key_provider
