#include "platform/tpm_key_wrapper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>

#include "base/bytes.hpp"
#include "platform/os_key_store.hpp"
#include "swtpm_instance.hpp"

namespace velmir::platform {
namespace {

using velmir::test::SwtpmInstance;
using velmir::test::TempFolder;

constexpr std::string_view kName = "Test-Key-1";

Bytes sample_key(std::uint8_t seed, std::size_t size = 32) {
    Bytes key(size);
    for (std::size_t i = 0; i < size; ++i) {
        key[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return key;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class TpmKeyWrapperTest : public ::testing::Test {
  protected:
    std::filesystem::path key_folder() const { return home_.path() / "keys"; }
    std::unique_ptr<TpmKeyWrapper> wrapper(const SwtpmInstance& tpm) const {
        return make_tpm_key_wrapper({tpm.tcti(), key_folder()});
    }
    Bytes wrap(TpmKeyWrapper& w, std::string_view name, const Bytes& key) const {
        auto blob = w.wrap(name, key);
        EXPECT_TRUE(blob.ok());
        return blob ? std::move(blob).value() : Bytes{};
    }

    SwtpmInstance tpm_;
    TempFolder home_;
};

TEST_F(TpmKeyWrapperTest, WrapsAndUnwrapsWithOneKeyCreatedOnFirstUse) {
    auto w = wrapper(tpm_);
    EXPECT_TRUE(w->available());
    EXPECT_FALSE(std::filesystem::exists(key_folder()));

    const Bytes first = sample_key(1);
    const Bytes first_blob = wrap(*w, kName, first);
    EXPECT_EQ(first_blob.size(), 256u);
    const auto key_file = key_folder() / "Test-Key-1.tpmkey";
    const Bytes stored = read_file(key_file);
    ASSERT_FALSE(stored.empty());

    struct stat st {};
    ASSERT_EQ(::stat(key_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Later wraps reuse the stored key; OAEP makes every blob different.
    const Bytes second = sample_key(2);
    const Bytes second_blob = wrap(*w, kName, second);
    EXPECT_EQ(read_file(key_file), stored);
    EXPECT_NE(wrap(*w, kName, first), first_blob);

    // A fresh wrapper (another process, later) opens both.
    auto later = wrapper(tpm_);
    std::array<std::uint8_t, 32> out{};
    ASSERT_TRUE(later->unwrap(kName, first_blob, out).ok());
    EXPECT_EQ(Bytes(out.begin(), out.end()), first);
    ASSERT_TRUE(later->unwrap(kName, second_blob, out).ok());
    EXPECT_EQ(Bytes(out.begin(), out.end()), second);
}

TEST_F(TpmKeyWrapperTest, RefusesEveryForeignOrAlteredBlob) {
    auto w = wrapper(tpm_);
    const Bytes key = sample_key(9);
    const Bytes blob = wrap(*w, kName, key);
    const Bytes other_name_blob = wrap(*w, "Other-Key", key);
    const Bytes short_plain = wrap(*w, kName, sample_key(3, 31));
    const Bytes long_plain = wrap(*w, kName, sample_key(3, 33));

    auto flipped = [&](std::size_t at) {
        Bytes b = blob;
        b[at] ^= 0x01;
        return b;
    };
    struct Case {
        const char* what;
        std::string_view name;
        Bytes blob;
        TpmError expected;
    };
    const std::vector<Case> cases = {
        {"first byte altered", kName, flipped(0), TpmError::Refused},
        {"middle byte altered", kName, flipped(128), TpmError::Refused},
        {"last byte altered", kName, flipped(255), TpmError::Refused},
        {"blob of another key name", kName, other_name_blob, TpmError::Refused},
        {"blob cut by one byte", kName, Bytes(blob.begin(), blob.end() - 1), TpmError::Refused},
        {"empty blob", kName, Bytes{}, TpmError::Refused},
        {"blob longer than any RSA block", kName, Bytes(600, 1), TpmError::Refused},
        {"31-byte plaintext", kName, short_plain, TpmError::Refused},
        {"33-byte plaintext", kName, long_plain, TpmError::Refused},
        {"key never created", "Missing-Key", blob, TpmError::KeyMissing},
        {"key name that is no file name", "../Test-Key-1", blob, TpmError::KeyFolder},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 32> out{};
        out.fill(0xAA);
        EXPECT_EQ(w->unwrap(c.name, c.blob, out), c.expected) << c.what;
        EXPECT_EQ(out, (std::array<std::uint8_t, 32>{})) << c.what << ": output not wiped";
    }
}

TEST_F(TpmKeyWrapperTest, KeyFileOfAnotherMachineDoesNotLoad) {
    const Bytes key = sample_key(5);
    const Bytes blob = wrap(*wrapper(tpm_), kName, key);

    // Another simulator has its own seeds: the same key file and blob mean nothing to it.
    SwtpmInstance other_machine;
    auto other = make_tpm_key_wrapper({other_machine.tcti(), key_folder()});
    std::array<std::uint8_t, 32> out{};
    EXPECT_EQ(other->unwrap(kName, blob, out), TpmError::Refused);
    EXPECT_EQ(other->wrap(kName, key), TpmError::Refused);
}

TEST_F(TpmKeyWrapperTest, WithoutTpmNothingIsCreated) {
    auto w = make_tpm_key_wrapper({velmir::test::unreachable_tcti(), key_folder()});
    EXPECT_FALSE(w->available());
    EXPECT_EQ(w->wrap(kName, sample_key(1)), TpmError::NoTpm);
    EXPECT_FALSE(std::filesystem::exists(key_folder()));
}

TEST_F(TpmKeyWrapperTest, WrapInputBeyondOneOaepBlockIsRefused) {
    auto w = wrapper(tpm_);
    EXPECT_EQ(w->wrap(kName, Bytes{}), TpmError::Refused);
    EXPECT_EQ(w->wrap(kName, sample_key(1, 191)), TpmError::Refused);
    EXPECT_TRUE(w->wrap(kName, sample_key(1, 190)).ok());
}

TEST_F(TpmKeyWrapperTest, UnsafeKeyFolderOrFileIsRefused) {
    const Bytes key = sample_key(4);
    const Bytes blob = wrap(*wrapper(tpm_), kName, key);
    const auto key_file = key_folder() / "Test-Key-1.tpmkey";
    const Bytes good = read_file(key_file);

    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> repair;
    };
    const std::vector<Case> cases = {
        {"folder open to the group", [&] { ::chmod(key_folder().c_str(), 0750); },
         [&] { ::chmod(key_folder().c_str(), 0700); }},
        {"key file readable by others", [&] { ::chmod(key_file.c_str(), 0644); },
         [&] { ::chmod(key_file.c_str(), 0600); }},
        {"key file cut short", [&] { std::filesystem::resize_file(key_file, good.size() - 1); },
         [&] {
             std::ofstream(key_file, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(good.data()),
                        static_cast<std::streamsize>(good.size()));
         }},
        {"key file is a symbolic link",
         [&] {
             std::filesystem::rename(key_file, home_.path() / "elsewhere");
             std::filesystem::create_symlink(home_.path() / "elsewhere", key_file);
         },
         [&] {
             std::filesystem::remove(key_file);
             std::filesystem::rename(home_.path() / "elsewhere", key_file);
         }},
        {"folder is a symbolic link",
         [&] {
             std::filesystem::rename(key_folder(), home_.path() / "real");
             std::filesystem::create_directory_symlink(home_.path() / "real", key_folder());
         },
         [&] {
             std::filesystem::remove(key_folder());
             std::filesystem::rename(home_.path() / "real", key_folder());
         }},
    };
    auto w = wrapper(tpm_);
    for (const Case& c : cases) {
        c.spoil();
        std::array<std::uint8_t, 32> out{};
        EXPECT_EQ(w->unwrap(kName, blob, out), TpmError::KeyFolder) << c.what;
        EXPECT_EQ(w->wrap(kName, key), TpmError::KeyFolder) << c.what;
        c.repair();
        ASSERT_TRUE(w->unwrap(kName, blob, out).ok()) << c.what;
    }
    EXPECT_EQ(read_file(key_file), good);
}

TEST(TpmSettingsFromEnvironment, TheToolsVariableComesFirstAndEmptyMeansUnset) {
    struct Case {
        const char* tools;
        const char* plain;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
        {"swtpm:port=1", nullptr, "swtpm:port=1"},
        {nullptr, "device:/dev/tpm0", "device:/dev/tpm0"},
        {"swtpm:port=1", "device:/dev/tpm0", "swtpm:port=1"},
        {"", "device:/dev/tpm0", "device:/dev/tpm0"},
    };
    auto set = [](const char* name, const char* value) {
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    };
    for (const Case& c : cases) {
        set("TPM2TOOLS_TCTI", c.tools);
        set("TCTI", c.plain);
        EXPECT_EQ(tcti_from_environment(), c.expected)
            << (c.tools ? c.tools : "-") << " / " << (c.plain ? c.plain : "-");
    }
    ::unsetenv("TCTI");
    set("TPM2TOOLS_TCTI", "swtpm:host=127.0.0.1,port=1");

    // The key folder sits beside the account's key store, not in any folder of the caller's.
    const auto settings = tpm_settings_from_environment();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->key_folder,
              std::filesystem::path(default_account_key_store_folder()).parent_path() / "tpm-keys");
    EXPECT_EQ(settings->tcti, "swtpm:host=127.0.0.1,port=1");
}

}  // namespace
}  // namespace velmir::platform
