#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "other_account.hpp"
#include "platform/os_key_store.hpp"
#include "temp_folder.hpp"

namespace velmir::platform {
namespace {

using test::TempFolder;
using Bytes = std::vector<std::uint8_t>;

const Bytes kSecret(32, 0x5a);
const Bytes kEntropy = {'e', 'n', 't', 'r', 'o', 'p', 'y'};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<Bytes> open_blob(OsKeyStore& store, const Bytes& blob, const Bytes& entropy,
                               std::size_t room = 32) {
    Bytes out(room, 0xee);
    const auto n = store.unprotect(blob, entropy, out);
    if (!n) {
        EXPECT_EQ(out, Bytes(room, 0)) << "a failed open leaves the output wiped";
        return std::nullopt;
    }
    out.resize(*n);
    return out;
}

TEST(AccountKeyStore, ABlobOpensOnlyUnderItsMasterKeyAndEntropy) {
    TempFolder tmp;
    auto store = make_account_key_store(tmp.join("keys"));
    auto other_account = make_account_key_store(tmp.join("other-keys"));
    const auto blob = store->protect(kSecret, kEntropy);
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(other_account->protect(kSecret, kEntropy).has_value());

    EXPECT_EQ(open_blob(*store, *blob, kEntropy), kSecret);
    EXPECT_EQ(open_blob(*other_account, *blob, kEntropy), std::nullopt);
    EXPECT_EQ(open_blob(*store, *blob, Bytes{'e', 'n', 't', 'r', 'o', 'p', 'x'}), std::nullopt);
    EXPECT_EQ(open_blob(*store, *blob, Bytes{}), std::nullopt);
    for (std::size_t i = 0; i < blob->size(); ++i) {
        Bytes tampered = *blob;
        tampered[i] ^= 0x01;
        EXPECT_EQ(open_blob(*store, tampered, kEntropy), std::nullopt) << "byte " << i;
    }
    EXPECT_EQ(open_blob(*store, Bytes(blob->begin(), blob->end() - 1), kEntropy), std::nullopt);
    EXPECT_EQ(open_blob(*store, Bytes{}, kEntropy), std::nullopt);
    // A result larger than the caller's room is refused, not cut.
    EXPECT_EQ(open_blob(*store, *blob, kEntropy, 31), std::nullopt);
}

TEST(AccountKeyStore, TwoBlobsOfOneSecretDiffer) {
    TempFolder tmp;
    auto store = make_account_key_store(tmp.join("keys"));
    EXPECT_NE(store->protect(kSecret, kEntropy), store->protect(kSecret, kEntropy));
}

TEST(AccountKeyStore, MasterKeyIsCreatedOncePrivateAndNeverReplaced) {
    TempFolder tmp;
    const std::string folder = tmp.join("a/b/keys");
    const std::string key_file = folder + "/master.key";
    auto store = make_account_key_store(folder);
    const auto blob = store->protect(kSecret, kEntropy);
    ASSERT_TRUE(blob.has_value());

    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string key = read_all(key_file);
    const ino_t inode = st.st_ino;

    ASSERT_TRUE(store->protect(kSecret, kEntropy).has_value());
    EXPECT_EQ(open_blob(*make_account_key_store(folder), *blob, kEntropy), kSecret);
    ASSERT_EQ(::lstat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(read_all(key_file), key);

    // A damaged key is refused, and kept for whoever looks into it.
    std::ofstream(key_file, std::ios::binary | std::ios::trunc) << "short";
    EXPECT_FALSE(store->protect(kSecret, kEntropy).has_value());
    EXPECT_EQ(read_all(key_file), "short");
}

struct StoreDamage {
    const char* name;
    void (*damage)(const std::string& folder);
};

const StoreDamage kDamages[] = {
    {"key readable by the group",
     [](const std::string& f) { ::chmod((f + "/master.key").c_str(), 0640); }},
    {"key replaced by a link to a copy",
     [](const std::string& f) {
         const std::string key = f + "/master.key";
         ASSERT_EQ(::rename(key.c_str(), (f + "/copy").c_str()), 0);
         ASSERT_EQ(::symlink("copy", key.c_str()), 0);
     }},
    {"folder open to others", [](const std::string& f) { ::chmod(f.c_str(), 0755); }},
};

TEST(AccountKeyStore, RefusesAKeyOrFolderOthersCouldReach) {
    for (const auto& d : kDamages) {
        TempFolder tmp;
        const std::string folder = tmp.join("keys");
        auto store = make_account_key_store(folder);
        const auto blob = store->protect(kSecret, kEntropy);
        ASSERT_TRUE(blob.has_value()) << d.name;
        d.damage(folder);
        EXPECT_FALSE(store->protect(kSecret, kEntropy).has_value()) << d.name;
        EXPECT_EQ(open_blob(*store, *blob, kEntropy), std::nullopt) << d.name;
    }
}

// Root can give the key or its folder away and still open both: the owner alone decides.
TEST(AccountKeyStore, RefusesAKeyOrFolderGivenToAnotherAccount) {
    if (!test::running_as_root()) {
        GTEST_SKIP() << "only root can give a file away; "
                        "AFolderOfAnotherAccountIsRefused covers an ordinary user";
    }
    for (const char* given : {"/master.key", ""}) {
        TempFolder tmp;
        const std::string folder = tmp.join("keys");
        auto store = make_account_key_store(folder);
        const auto blob = store->protect(kSecret, kEntropy);
        ASSERT_TRUE(blob.has_value()) << given;
        ASSERT_EQ(::chown((folder + given).c_str(), 12345, 0), 0);
        EXPECT_FALSE(store->protect(kSecret, kEntropy).has_value()) << given;
        EXPECT_EQ(open_blob(*store, *blob, kEntropy), std::nullopt) << given;
    }
}

// Whoever runs the test: a key store in a folder of another account neither makes nor opens.
TEST(AccountKeyStore, AFolderOfAnotherAccountIsRefused) {
    TempFolder tmp;
    const auto blob = make_account_key_store(tmp.join("mine"))->protect(kSecret, kEntropy);
    ASSERT_TRUE(blob.has_value());
    const auto folder = test::private_folder_of_another_account(tmp);
    if (!folder) GTEST_SKIP() << test::kNoFolderOfAnotherAccount;
    EXPECT_EQ(test::run_as_other_account([&]() -> std::string {
                  std::string wrong;
                  auto store = make_account_key_store(*folder);
                  if (store->protect(kSecret, kEntropy)) wrong += "made a key; ";
                  Bytes out(32);
                  if (store->unprotect(*blob, kEntropy, out)) wrong += "opened a blob; ";
                  return wrong;
              }),
              "");
}

TEST(AccountKeyStore, AFolderThatIsALinkIsRefused) {
    TempFolder tmp;
    ASSERT_TRUE(make_account_key_store(tmp.join("real"))->protect(kSecret, kEntropy));
    ASSERT_EQ(::symlink(tmp.join("real").c_str(), tmp.join("keys").c_str()), 0);
    EXPECT_FALSE(make_account_key_store(tmp.join("keys"))->protect(kSecret, kEntropy));
}

TEST(AccountKeyStore, ProcessesRacingForTheFirstKeyShareOne) {
    TempFolder tmp;
    const std::string folder = tmp.join("keys");
    constexpr int kProcesses = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto blob = make_account_key_store(folder)->protect(kSecret, kEntropy);
            if (!blob) {
                ::_exit(2);
            }
            std::ofstream(folder + "/../blob-" + std::to_string(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(blob->data()),
                       static_cast<std::streamsize>(blob->size()));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto store = make_account_key_store(folder);
    for (int i = 0; i < kProcesses; ++i) {
        const std::string blob = read_all(tmp.join("blob-" + std::to_string(i)));
        EXPECT_EQ(open_blob(*store, Bytes(blob.begin(), blob.end()), kEntropy), kSecret) << i;
    }
}

}  // namespace
}  // namespace velmir::platform
