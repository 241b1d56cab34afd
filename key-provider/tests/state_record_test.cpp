#include "key-provider/state_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "byte_layout.hpp"
#include "key-provider/custody.hpp"
#include "key-provider/data_folder.hpp"
#include "key-provider/error_kinds.hpp"
#include "key-provider/length_prefixed.hpp"
#include "key-provider/sealed_record.hpp"
#include "temp_folder.hpp"

namespace velmir::key_provider {
namespace {

using velmir::test::be32;
using velmir::test::LayoutWalker;
using velmir::test::TempFolder;

const std::string kDevice = "dvc_" + std::string(42, 'A') + "E";
const std::string kOtherDevice = "dvc_" + std::string(42, 'B') + "A";

StateRecord record_of(std::initializer_list<RollbackFloor> entries) {
    return {entries};
}

Bytes plain(const SecureBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(StateRecordBody, IsWrittenFieldByFieldAsTheLayoutSays) {
    const auto record = record_of({{"p1", "g1", 7}, {"p1", "g2", 0x01020304}});
    const Bytes body = plain(encode_state_record(record, kDevice).value());
    LayoutWalker walk(body);
    EXPECT_EQ(walk.u8(), 1);
    EXPECT_EQ(walk.text(47), kDevice);
    EXPECT_EQ(walk.u32(), 2u);
    EXPECT_EQ(walk.text(2), "p1");
    EXPECT_EQ(walk.text(2), "g1");
    EXPECT_EQ(walk.u32(), 7u);
    EXPECT_EQ(walk.text(2), "p1");
    EXPECT_EQ(walk.text(2), "g2");
    EXPECT_EQ(walk.u32(), 0x01020304u);
    EXPECT_TRUE(walk.at_end());

    auto parsed = parse_state_record(body, kDevice);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().entries, record.entries);
}

// A body assembled by hand, so that faults the writer never makes can be built.
struct BodyBuilder {
    Bytes bytes;
    BodyBuilder& byte(std::uint8_t b) { return bytes.push_back(b), *this; }
    BodyBuilder& u32(std::uint32_t v) {
        const auto b = be32(v);
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    BodyBuilder& text(std::string_view t) {
        EXPECT_TRUE(push_length_prefixed(bytes, as_bytes(t)));
        return *this;
    }
    BodyBuilder& entry(std::string_view p, std::string_view g, std::uint32_t v) {
        return text(p).text(g).u32(v);
    }
};

BodyBuilder header(std::uint32_t count) {
    return BodyBuilder{}.byte(1).text(kDevice).u32(count);
}

TEST(StateRecordBody, EveryRuleBrokenMeansCannotOpen) {
    const struct {
        const char* name;
        Bytes body;
    } cases[] = {
        {"format version 2", BodyBuilder{}.byte(2).text(kDevice).u32(0).bytes},
        {"another device", BodyBuilder{}.byte(1).text(kOtherDevice).u32(0).bytes},
        {"device id one byte short",
         BodyBuilder{}.byte(1).text(std::string_view(kDevice).substr(1)).u32(0).bytes},
        {"257 entries announced", header(257).bytes},
        {"fewer entries than announced", header(2).entry("p", "g", 1).bytes},
        {"out of order", header(2).entry("p", "g2", 1).entry("p", "g1", 1).bytes},
        {"the same pair twice", header(2).entry("p", "g", 1).entry("p", "g", 2).bytes},
        {"version 0", header(1).entry("p", "g", 0).bytes},
        {"a byte after the last entry", header(1).entry("p", "g", 1).byte(0).bytes},
        {"empty project id", header(1).entry("", "g", 1).bytes},
        {"group id of 129 bytes", header(1).entry("p", std::string(129, 'g'), 1).bytes},
        {"project id not UTF-8", header(1).entry("p\xC3", "g", 1).bytes},
        {"nothing", Bytes{}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_state_record(c.body, kDevice);
        ASSERT_FALSE(parsed.ok()) << c.name;
        EXPECT_EQ(parsed.error(), fail::kCannotOpen) << c.name;
    }
    EXPECT_TRUE(
        parse_state_record(header(1).entry(std::string(128, 'p'), "g", 1).bytes, kDevice).ok());
}

TEST(StateEntryOrder, ComparesUnsignedBytesProjectFirstPrefixFirst) {
    EXPECT_TRUE(state_entry_less("a", "g", "ab", "g"));
    EXPECT_TRUE(state_entry_less("ab", "g", "b", "g"));
    EXPECT_TRUE(state_entry_less("p", "g10", "p", "g2"));
    EXPECT_TRUE(state_entry_less("p", "z", "q", "a"));
    EXPECT_TRUE(state_entry_less("p", "g", "p\xC3\xA9", "g"));
    EXPECT_TRUE(state_entry_less("z", "g", "\xC3\xA9", "g"));
    EXPECT_FALSE(state_entry_less("p", "g", "p", "g"));
}

TEST(RaiseStateEntry, VersionsOnlyRise) {
    StateRecord record;
    EXPECT_EQ(raise_state_entry(record, "P", "G", 5).value(), RaiseOutcome::Changed);
    EXPECT_EQ(raise_state_entry(record, "P", "G", 3).value(), RaiseOutcome::Unchanged);
    EXPECT_EQ(find_state_entry(record, "P", "G"), 5u);
    EXPECT_EQ(raise_state_entry(record, "P", "G", 5).value(), RaiseOutcome::Unchanged);
    EXPECT_EQ(raise_state_entry(record, "P", "G", 6).value(), RaiseOutcome::Changed);
    EXPECT_EQ(find_state_entry(record, "P", "G"), 6u);
    EXPECT_EQ(find_state_entry(record, "P", "H"), 0u);
}

TEST(RaiseStateEntry, InsertsInOrder) {
    StateRecord record;
    for (const char* group : {"g2", "b", "g10", "ab", "a"}) {
        ASSERT_TRUE(raise_state_entry(record, "p", group, 1).ok());
    }
    ASSERT_TRUE(raise_state_entry(record, "o", "z", 1).ok());
    std::vector<std::string> order;
    for (const auto& e : record.entries) order.push_back(e.project_id + "/" + e.group_id);
    EXPECT_EQ(order, (std::vector<std::string>{"o/z", "p/a", "p/ab", "p/b", "p/g10", "p/g2"}));
}

TEST(RaiseStateEntry, RefusesBadInputAndA257thPairWithoutChange) {
    StateRecord record;
    for (int i = 0; i < 256; ++i) {
        ASSERT_TRUE(raise_state_entry(record, "p", "g" + std::to_string(i), 1).ok());
    }
    const auto before = record.entries;
    EXPECT_EQ(raise_state_entry(record, "p", "new", 1).error(), fail::kStateFull);
    const struct {
        std::string project, group;
        std::uint32_t version;
    } bad[] = {{"", "g1", 2},  {std::string(129, 'p'), "g1", 2},
               {"p", "", 2},   {"p", std::string(129, 'g'), 2},
               {"p", "g1", 0}, {"p\xFF", "g1", 2}};
    for (const auto& b : bad) {
        EXPECT_EQ(raise_state_entry(record, b.project, b.group, b.version).error(),
                  fail::kMalformed);
    }
    EXPECT_EQ(record.entries, before);
    EXPECT_EQ(raise_state_entry(record, "p", "g7", 9).value(), RaiseOutcome::Changed);
    EXPECT_EQ(find_state_entry(record, "p", "g7"), 9u);

    // A full record survives its own writer and reader.
    const auto body = encode_state_record(record, kDevice).value();
    EXPECT_EQ(parse_state_record(plain(body), kDevice).value().entries, record.entries);
}

class StateFileTest : public ::testing::Test {
  protected:
    TempFolder tmp;
    std::unique_ptr<CustodyProvider> custody =
        make_os_store_custody(platform::make_account_key_store(tmp.join("keys")));
    std::string path = tmp.join("identity/state.sealed");
    StateStore store{path, kDevice, *custody};

    void store_sealed(ByteView body, std::string_view label = kStateRecordLabel) {
        ASSERT_TRUE(write_file_replace(path, seal_record(label, body, *custody).value()).ok());
    }
};

TEST_F(StateFileTest, NoFileIsAnEmptyRecordAndFloorZero) {
    EXPECT_TRUE(read_state_record(store).value().entries.empty());
    EXPECT_EQ(lookup_key_version_floor(store, "p", "g").value(), 0u);
    EXPECT_EQ(check_data_folder(tmp.join("identity")).value(), DataFolderState::Absent);
}

TEST_F(StateFileTest, AStoredRecordIsReadBackAndLookedUp) {
    StateRecord record;
    ASSERT_TRUE(raise_state_entry(record, "p", "g", 41).ok());
    store_sealed(plain(encode_state_record(record, kDevice).value()));
    EXPECT_EQ(read_state_record(store).value().entries, record.entries);
    EXPECT_EQ(lookup_key_version_floor(store, "p", "g").value(), 41u);
    EXPECT_EQ(lookup_key_version_floor(store, "p", "h").value(), 0u);
}

TEST_F(StateFileTest, AFileThatDoesNotOpenForThisDeviceIsNeverTakenAsEmpty) {
    const Bytes body = plain(encode_state_record(record_of({{"p", "g", 3}}), kDevice).value());
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"another device's record",
         [&] {
             store_sealed(
                 plain(encode_state_record(record_of({{"p", "g", 3}}), kOtherDevice).value()));
         }},
        {"the certificate label", [&] { store_sealed(body, kClientCertRecordLabel); }},
        {"garbage",
         [&] {
             ASSERT_TRUE(write_file_replace(path, Bytes{1, 2, 3}).ok());
         }},
        {"a body breaking its rules", [&] { store_sealed(header(1).entry("p", "g", 0).bytes); }},
        {"a flipped byte",
         [&] {
             auto sealed = seal_record(kStateRecordLabel, body, *custody).value();
             sealed[sealed.size() - 20] ^= 1;
             ASSERT_TRUE(write_file_replace(path, sealed).ok());
         }},
    };
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(read_state_record(store).error(), fail::kCannotOpen) << c.name;
        EXPECT_EQ(lookup_key_version_floor(store, "p", "g").error(), fail::kCannotOpen) << c.name;
    }
}

TEST_F(StateFileTest, StorageFaultsPassThroughUnchanged) {
    ASSERT_TRUE(ensure_data_folder(tmp.join("identity")).ok());
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(read_state_record(store).error(), fail::kMalformed);
    EXPECT_EQ(lookup_key_version_floor(store, "p", "g").error(), fail::kMalformed);
}

}  // namespace
}  // namespace velmir::key_provider
