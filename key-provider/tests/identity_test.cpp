/*
 * Runs the identity code against real files in a temporary folder. The fixture supplies a store
 * made of a path, a custody and a suite; tests create, open, probe or replace the identity through
 * it and then look at the bytes, names and inodes on disk. Some plant files of their own, with
 * write_bytes for the identity and leave_stale_files for what an earlier one would leave. Two
 * outcomes are kept apart: a file that was read but does not open gives the state Unusable, while
 * a fault of storage or permissions gives an error.
 */
#include "key-provider/identity.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/aes_gcm.hpp"
#include "byte_layout.hpp"
#include "file_widenings.hpp"
#include "folder_swapper.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/device_id.hpp"
#include "key-provider/error_kinds.hpp"
#include "no_tpm_environment.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

namespace fs = std::filesystem;
using velmir::test::be32;
using velmir::test::LayoutWalker;
using velmir::test::TempFolder;

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so a comparison with earlier bytes also notices
    // a missing file.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Private to this account, as the engine writes its files.
void write_bytes(const std::string& path, const Bytes& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before anything else opens it. An existing file is truncated in place and keeps its inode,
    // owner and ACL.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), 0600);
}

bool exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

// Members are built in the order written: the custody needs tmp, and the store needs path and
// custody, so the order must stay. tmp is destroyed last.
class IdentityTest : public ::testing::Test {
  protected:
    TempFolder tmp;
    std::string folder = tmp.join("identity");
    std::string path = folder + "/identity.sealed";
    std::unique_ptr<CustodyProvider> custody = custody_for_keys("keys");
    IdentityStore store{path, *custody, MlKemSuite::MlKem768};

    // The name picks a folder of account keys: the same name stands for the same account again,
    // another name for one whose keys differ.
    std::unique_ptr<CustodyProvider> custody_for_keys(const std::string& name) {
        return make_os_store_custody(platform::make_account_key_store(tmp.join(name)));
    }
    void leave_stale_files() {
        ASSERT_TRUE(write_file_replace(folder + "/state.sealed", Bytes{1}).ok());
        ASSERT_TRUE(write_file_replace(folder + "/client_cert.sealed", Bytes{2}).ok());
    }
    // value() presumes that the open gave a state. Tests that expect an error call open_identity
    // themselves.
    IdentityOpenState open_state() { return open_identity(store).value().state; }
};

// What was stored opens into a working key pair: the unsealed secret key decapsulates what was
// encapsulated to the stored public key.
void expect_working_key_pair(const CustodyProvider& custody, const Bytes& file) {
    auto seal = parse_identity_seal(file);
    ASSERT_TRUE(seal.ok());
    const auto suite = seal.value().suite;
    auto secret_key = unseal_device_secret_key(custody, seal.value());
    ASSERT_TRUE(secret_key.ok());
    EXPECT_EQ(secret_key.value().length(), mlkem_sizes(suite).secret_key);
    auto sent = mlkem_encapsulate(suite, seal.value().public_key);
    ASSERT_TRUE(sent.ok());
    auto received =
        mlkem_decapsulate(suite, secret_key.value().locked_secret_bytes(), sent.value().ciphertext);
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(received.value(), sent.value().shared_secret);
}

TEST_F(IdentityTest, InitCreatesAnIdentityOfEachSuiteThatSurvivesARestart) {
    for (const auto suite : {MlKemSuite::MlKem768, MlKemSuite::MlKem1024}) {
        // A folder for each suite; in a shared one the second round would open the first identity
        // instead of creating one.
        TempFolder own;
        const std::string own_path = own.join("identity/identity.sealed");
        auto first_custody = make_os_store_custody(platform::make_account_key_store(own.join("k")));
        auto created = open_or_create_identity({own_path, *first_custody, suite});
        ASSERT_TRUE(created.ok());
        const IdentityInfo& info = *created.value().info;
        EXPECT_EQ(created.value().state, IdentityState::Unregistered);
        EXPECT_TRUE(is_valid_device_id(info.device_id));
        EXPECT_EQ(info.suite, suite);
        EXPECT_EQ(info.custody, CustodyKind::OsStore);
        EXPECT_EQ(info.public_key.size(), mlkem_sizes(suite).public_key);

        // A new process: new custody objects over the same key store and folder.
        auto later_custody = make_os_store_custody(platform::make_account_key_store(own.join("k")));
        // The store names MlKem768 in both rounds, yet the suite reported must be the stored one:
        // an existing identity takes its suite from its file.
        auto probed = probe_identity({own_path, *later_custody, MlKemSuite::MlKem768});
        ASSERT_TRUE(probed.ok());
        EXPECT_EQ(probed.value().info->device_id, info.device_id);
        EXPECT_EQ(probed.value().info->suite, suite);
        expect_working_key_pair(*later_custody, read_bytes(own_path));
    }
}

// The stored file read with nothing of the identity code but the custody: each field as the
// layout table gives it, the AAD built by hand from the header and public parts, and the secret
// key that opens under them belongs to the stored public key.
TEST_F(IdentityTest, TheStoredFileOpensByItsLayoutAndAadAlone) {
    ASSERT_TRUE(open_or_create_identity(store).ok());
    const Bytes file = read_bytes(path);
    LayoutWalker walk(file);
    EXPECT_EQ(walk.text(14), "UBETOI-ZLNG-j0");
    const std::uint8_t custody_byte = walk.u8();
    const std::uint8_t suite_byte = walk.u8();
    EXPECT_EQ(custody_byte, 2);
    EXPECT_EQ(suite_byte, 1);
    const std::string device_id = walk.text(47);
    const Bytes public_key = walk.field(1184);
    // field() has to be told the length it will find. A copy of the walker reads it ahead, so walk
    // itself still stands in front of it.
    LayoutWalker peek = walk;
    const Bytes wrapped = walk.field(peek.u32());
    const Bytes nonce = walk.field(12);
    const Bytes ciphertext = walk.field(2400);
    const Bytes tag = walk.field(16);
    EXPECT_TRUE(walk.at_end());

    const std::string_view label = "VELMIR-SEAL-AAD-v1";
    // The AAD begins with the length 18 as four bytes (0, 0, 0, 18) and the label. The custody and
    // suite bytes follow bare; the device id and public key each have their length in front.
    Bytes aad = be32(18);
    aad.insert(aad.end(), label.begin(), label.end());
    aad.push_back(custody_byte);
    aad.push_back(suite_byte);
    for (const auto& part :
         {be32(47), Bytes(device_id.begin(), device_id.end()), be32(1184), public_key}) {
        aad.insert(aad.end(), part.begin(), part.end());
    }
    // Two layers: the custody unwraps a data key, and AES-GCM under that key gives the ML-KEM
    // secret key. The second step fails if a single byte of the AAD built above is off.
    auto data_key = custody->unseal(static_cast<CustodyKind>(custody_byte), wrapped);
    ASSERT_TRUE(data_key.ok());
    auto secret_key =
        aes_gcm_open(data_key.value().locked_secret_bytes(), nonce, aad, ciphertext, tag);
    ASSERT_TRUE(secret_key.ok());
    auto sent = mlkem_encapsulate(MlKemSuite::MlKem768, public_key);
    ASSERT_TRUE(sent.ok());
    auto received =
        mlkem_decapsulate(MlKemSuite::MlKem768, secret_key.value(), sent.value().ciphertext);
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(received.value(), sent.value().shared_secret);
}

TEST_F(IdentityTest, InitRemovesEarlierSealedFilesAndLaterOpensWithoutWriting) {
    leave_stale_files();
    auto created = open_or_create_identity(store);
    ASSERT_TRUE(created.ok());
    EXPECT_FALSE(exists(folder + "/state.sealed"));
    EXPECT_FALSE(exists(folder + "/client_cert.sealed"));
    const Bytes stored = read_bytes(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    leave_stale_files();
    auto again = open_or_create_identity(store);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().info->device_id, created.value().info->device_id);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Equal bytes alone would not rule out a rewrite; a new file renamed over the old one would
    // have another inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_bytes(path), stored);
    // Opening an existing identity leaves the files of that identity alone.
    EXPECT_TRUE(exists(folder + "/state.sealed"));
}

TEST_F(IdentityTest, AnyTamperingMakesTheIdentityUnusable) {
    ASSERT_TRUE(open_or_create_identity(store).ok());
    const Bytes good = read_bytes(path);
    // Flips the lowest bit of each byte in turn, lengths and wrapped key included. Whichever step
    // notices, the answer has to be the same state and not an error.
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        write_bytes(path, bad);
        ASSERT_EQ(open_state(), IdentityOpenState::Unusable) << "byte " << i;
    }
    Bytes longer = good;
    longer.push_back(0);
    write_bytes(path, longer);
    EXPECT_EQ(open_state(), IdentityOpenState::Unusable);
    write_bytes(path, good);
    EXPECT_EQ(open_state(), IdentityOpenState::Opened);
}

TEST_F(IdentityTest, AWellFormedFileWithForeignPartsDoesNotOpen) {
    ASSERT_TRUE(open_or_create_identity(store).ok());
    const Bytes good = read_bytes(path);
    const auto seal = parse_identity_seal(good).value();
    auto other_custody = custody_for_keys("other-keys");
    // A 32-byte data key wrapped under the keys of another account, which the custody of the store
    // cannot unwrap.
    auto foreign_key = other_custody->seal(Bytes(32, 3)).value();
    const std::string other_id = new_device_id().value();

    // Each case is encoded anew and so is well formed; it has to fail on how its parts fit
    // together. The other device id is valid by itself, but the secret key was sealed with the old
    // id in its AAD.
    const struct {
        const char* name;
        IdentitySealFields fields;
    } cases[] = {
        {"another device id",
         {seal.custody, seal.suite, other_id, seal.public_key, seal.wrapped_key, seal.nonce,
          seal.ciphertext, seal.tag}},
        {"the other custody byte",
         {CustodyKind::Tpm, seal.suite, seal.device_id, seal.public_key, seal.wrapped_key,
          seal.nonce, seal.ciphertext, seal.tag}},
        {"a data key of another account",
         {seal.custody, seal.suite, seal.device_id, seal.public_key, foreign_key.wrapped,
          seal.nonce, seal.ciphertext, seal.tag}},
    };
    for (const auto& c : cases) {
        write_bytes(path, encode_identity_seal(c.fields).value());
        EXPECT_EQ(open_state(), IdentityOpenState::Unusable) << c.name;
    }
}

TEST_F(IdentityTest, InitRefusesAnUnusableIdentityAndResetReplacesIt) {
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    write_bytes(path, Bytes{'j', 'u', 'n', 'k'});
    leave_stale_files();

    EXPECT_EQ(open_or_create_identity(store).error(), fail::kCannotOpen);
    // The refusal leaves the junk and the stale files in place; they go only with the reset below.
    EXPECT_EQ(read_bytes(path), (Bytes{'j', 'u', 'n', 'k'}));
    auto status = probe_identity(store);
    EXPECT_EQ(status.value().state, IdentityState::Degraded);
    EXPECT_FALSE(status.value().info.has_value());
    EXPECT_TRUE(exists(folder + "/state.sealed"));

    auto replaced = replace_identity(store);
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced.value().state, IdentityState::Unregistered);
    EXPECT_EQ(probe_identity(store).value().info->device_id, replaced.value().info->device_id);
    EXPECT_FALSE(exists(folder + "/state.sealed"));
    EXPECT_FALSE(exists(folder + "/client_cert.sealed"));

    // A second reset makes a different identity.
    EXPECT_NE(replace_identity(store).value().info->device_id, replaced.value().info->device_id);
}

TEST_F(IdentityTest, StatusOnNothingWritesNothing) {
    auto status = probe_identity(store);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().state, IdentityState::NoIdentity);
    EXPECT_FALSE(exists(folder));
}

TEST_F(IdentityTest, ACustodyThatRefusesStoresNothing) {
    // Stays in scope for the whole test, so both attempts to seal run without a TPM.
    const velmir::test::NoTpmEnvironment no_tpm;
    auto tpm_only = make_custody_provider(folder, CustodyPolicy::Tpm);
    const IdentityStore refused{path, *tpm_only, MlKemSuite::MlKem1024};
    EXPECT_EQ(open_or_create_identity(refused).error(), fail::kKeyProtector);
    EXPECT_EQ(replace_identity(refused).error(), fail::kKeyProtector);
    EXPECT_FALSE(exists(path));
}

TEST_F(IdentityTest, StorageFaultsAreNeverUnusable) {
    ASSERT_TRUE(ensure_data_folder(folder).ok());
    // A folder in the place of the file cannot be read as an identity. That must come back as an
    // error, since Unusable speaks about the bytes of a file.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(open_identity(store).error(), fail::kMalformed);
    EXPECT_EQ(probe_identity(store).error(), fail::kMalformed);
    ASSERT_EQ(::rmdir(path.c_str()), 0);
    // Other accounts may now list the folder. No identity file is present, and init still has to
    // refuse instead of creating one there.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(open_or_create_identity(store).error(), fail::kFolderPermissions);
}

// An identity file that another account could have written or can read is not opened, not even
// in a private folder: the engine then reports its identity unavailable until a reset.
TEST_F(IdentityTest, AnIdentityFileOpenToAnotherAccountIsNotOpened) {
    ASSERT_TRUE(open_or_create_identity(store).ok());
    const Bytes stored = read_bytes(path);
    for (const auto& w : velmir::test::kFileWidenings) {
        // Each row must start from a file that opens, or its refusal would prove nothing about the
        // widening.
        ASSERT_EQ(open_state(), IdentityOpenState::Opened) << w.name;
        if (!w.apply(path)) continue;
        const auto opened = open_identity(store);
        EXPECT_TRUE(!opened.ok() && opened.error() == fail::kFolderPermissions) << w.name;
        const auto probed = probe_identity(store);
        EXPECT_TRUE(!probed.ok() && probed.error() == fail::kFolderPermissions) << w.name;
        EXPECT_EQ(read_bytes(path), stored) << w.name;
        // Back to the engine's own private file for the next row.
        ASSERT_TRUE(fs::remove(path));
        // The file was removed first because writing in place would keep the owner and ACL that
        // the row gave it.
        write_bytes(path, stored);
    }
}

TEST_F(IdentityTest, ConcurrentInitsEndWithOneIdentity) {
    constexpr int kProcesses = 4;
    int pipes[kProcesses][2];
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        // One pipe for each child. The 47-byte id fits the pipe's buffer, so a child can exit
        // before the parent reads.
        ASSERT_EQ(::pipe(pipes[i]), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto status = open_or_create_identity(store);
            // _exit skips the destructors and the gtest shutdown that fork copied into the child;
            // tmp in particular must be left to the parent. The code tells the failure: 2 for
            // init, 3 for passing on the id.
            if (!status.ok()) ::_exit(2);
            const std::string& id = status.value().info->device_id;
            ::_exit(::write(pipes[i][1], id.data(), id.size()) == 47 ? 0 : 3);
        }
        children.push_back(pid);
    }
    std::vector<std::string> ids;
    for (int i = 0; i < kProcesses; ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(children[static_cast<std::size_t>(i)], &status, 0),
                  children[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char id[47];
        ASSERT_EQ(::read(pipes[i][0], id, sizeof id), 47);
        ids.emplace_back(id, sizeof id);
        ::close(pipes[i][0]);
        ::close(pipes[i][1]);
    }
    // A child that lost the race has to open the winner's identity and not store its own, so all
    // the reported ids must equal the one on disk.
    const std::string stored = probe_identity(store).value().info->device_id;
    for (const auto& id : ids) EXPECT_EQ(id, stored);
}

TEST_F(IdentityTest, RemovingEarlierSealedFilesWaitsForTheirLocks) {
    leave_stale_files();
    auto held = lock_data_file(folder + "/state.sealed.lock");
    ASSERT_TRUE(held.ok());
    // Keep the checks up to the release as EXPECT. An ASSERT that returned early would destroy
    // removal before held, and the destructor of an async future waits for its task, which is
    // waiting for that lock.
    auto removal = std::async(std::launch::async, [&] { return remove_stale_sealed_files(path); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The certificate file, whose lock is free, is already gone; the state file waits.
    EXPECT_FALSE(exists(folder + "/client_cert.sealed"));
    EXPECT_TRUE(exists(folder + "/state.sealed"));
    // Replacing the held lock frees it, and the removal can then finish.
    held.value() = platform::FileLock(-1);
    ASSERT_TRUE(removal.get().ok());
    EXPECT_FALSE(exists(folder + "/state.sealed"));
}

TEST_F(IdentityTest, RemovalStopsAtTheFirstFailure) {
    leave_stale_files();
    ASSERT_TRUE(remove_data_file(folder + "/client_cert.sealed").ok());
    // The certificate file is the first of the two to be removed. A folder in its place makes that
    // step fail, so the state file must still be there.
    ASSERT_EQ(::mkdir((folder + "/client_cert.sealed").c_str(), 0700), 0);
    EXPECT_EQ(remove_stale_sealed_files(path).error(), fail::kMalformed);
    EXPECT_TRUE(exists(folder + "/state.sealed"));
}

// Whoever owns an ancestor swaps the data folder, again and again, with a folder open to others
// that holds sealed files of its own, while the identity is replaced: the new identity, the locks
// and the removals of the earlier identity's files all go through the one checked folder, so the
// earlier state never stays beside a new identity and the other folder is never touched.
TEST_F(IdentityTest, AReplacementUnderSwapsNeverLeavesTheOldStateBesideTheNewIdentity) {
    const std::string decoy = tmp.join("decoy");
    ASSERT_TRUE(open_or_create_identity(store).ok());
    ASSERT_EQ(::mkdir(decoy.c_str(), 0700), 0);
    // mkdir cuts its mode by the umask, so 0777 needs a chmod of its own.
    ASSERT_EQ(::chmod(decoy.c_str(), 0777), 0);
    write_bytes(decoy + "/state.sealed", Bytes{'d'});
    write_bytes(decoy + "/client_cert.sealed", Bytes{'d'});
    // The names change places during a round; the inode tells which folder is the real one.
    const ino_t real_inode = velmir::test::inode_of(folder);
    const auto names_in = [](const std::string& f) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(f)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };

    constexpr int kRounds = 60;
    int replaced = 0;
    int swaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        leave_stale_files();
        const Bytes before = read_bytes(path);
        // From here on the names may be exchanged between any two system calls of the replacement,
        // so it can succeed or fail.
        velmir::test::FolderSwapper swapper(folder, decoy);
        ASSERT_TRUE(swapper.swapping()) << "this file system cannot exchange two folders";
        const auto result = replace_identity(store);
        swaps += swapper.stop();
        // An odd number of exchanges leaves the names crossed, and one more puts them right: after
        // 7 swaps the path leads to the decoy, after 8 to the real folder.
        if (velmir::test::inode_of(folder) != real_inode) {
            ASSERT_EQ(
                ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE), 0);
        }
        // Judged by the file and not by result, since a replacement may store the identity and
        // still report an error. In that case too the old files must be gone.
        const bool changed = read_bytes(path) != before;
        if (changed) {
            ++replaced;
            EXPECT_FALSE(exists(folder + "/state.sealed")) << "round " << round;
            EXPECT_FALSE(exists(folder + "/client_cert.sealed")) << "round " << round;
        }
        EXPECT_TRUE(!result.ok() || changed) << "round " << round;
        // The exact list also shows that no identity, lock or temporary file was left in the
        // decoy.
        EXPECT_EQ(names_in(decoy), (std::vector<std::string>{"client_cert.sealed", "state.sealed"}))
            << "round " << round;
        EXPECT_EQ(read_bytes(decoy + "/state.sealed"), Bytes{'d'}) << "round " << round;
    }
    // If no round got through, the checks that depend on changed never ran and the test would
    // prove little.
    EXPECT_GT(replaced, 0) << swaps << " swaps";
}

}  // namespace
}  // namespace velmir::key_provider
