// File sessions on their own: a file key in, chunks through strictly in order, the limits, the
// expiry by an injected clock, and every chunk fault with the code and session state it leaves.
#include "sessions/file_sessions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

#include "ipc-proto/limits.hpp"
#include "sessions/file_header.hpp"

namespace velmir::engine {
namespace {

using ipc_proto::ErrorCode;
using ipc_proto::SessionId;
using std::chrono::seconds;
constexpr std::size_t kChunk = ipc_proto::kFileChunkSize;

// kHost differs from kAgent by the flag alone and kOtherUser by the number alone, so the owner
// tests show that both parts of a CallerKey count.
const CallerKey kAgent{1000, true};
const CallerKey kHost{1000, false};
const CallerKey kOtherUser{1001, true};
// "AAAAAAAAAAAAAAAAAAAAAA" by its text: an id no session has here.
const SessionId kNoSession{};

// Equal fills give equal keys, which lets a decrypting session open what an earlier encrypting
// session sealed.
key_provider::LockedBuffer key_of(std::uint8_t fill) {
    auto key = key_provider::alloc_locked(32);
    std::fill(key.value().data(), key.value().data() + 32, fill);
    return std::move(key).value();
}

// The salt is fixed and the ids keep their defaults, so two sessions of the same size share one
// header and the chunks of one can open in the other.
FileHeaderFields header_of(std::uint64_t size) {
    FileHeaderFields header;
    header.gdek_version = 3;
    header.size = size;
    header.salt.fill(0x5A);
    return header;
}

// The bytes run 1, 2, ... 255, 0, 1 and so on. As 256 divides the chunk size, full chunks cut from
// a pattern are identical, and comparing plaintext alone would not reveal two of them swapped;
// numbered_chunks serves where place matters.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// Each test gets a fresh table and a clock that moves only when the test adds to `now_`. Every
// call passes the current `now_`, so expiry can be stepped to the second without waiting.
class FileSessions : public ::testing::Test {
  protected:
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed creation is
    // recorded here and a default id returned, on which the later steps of the test fail too.
    SessionId open(FileDirection direction, std::uint64_t size, CallerKey owner = kAgent,
                   std::uint8_t key = 7) {
        auto id = create_file_session(table_, owner, direction, header_of(size), key_of(key), now_);
        EXPECT_TRUE(id.ok());
        return id.ok() ? id.value() : SessionId{};
    }

    velmir::Result<FileChunkOutput, ErrorCode> chunk(const SessionId& id, std::uint64_t index,
                                                     ByteView input, CallerKey caller = kAgent) {
        return process_file_chunk(table_, caller, id, index, input, now_);
    }

    // The sealed chunks of a whole plaintext.
    std::vector<Bytes> encrypt_all(const Bytes& plaintext) {
        // The session uses the default owner and key fill 7, so a test that wants to open these
        // chunks must open its decrypting session with the same fill and size.
        const SessionId id = open(FileDirection::Encrypt, plaintext.size());
        std::vector<Bytes> sealed;
        // The division rounds up, with a floor of one because an empty file still has one chunk:
        // size 0 gives 0, raised to 1, while kChunk + 1 gives 2.
        const std::size_t count =
            std::max<std::size_t>(1, (plaintext.size() + kChunk - 1) / kChunk);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = i * kChunk;
            const std::size_t length = std::min(kChunk, plaintext.size() - from);
            auto out = chunk(id, i, ByteView(plaintext).subspan(from, length));
            EXPECT_TRUE(out.ok()) << i;
            EXPECT_EQ(out->last, i + 1 == count);
            EXPECT_EQ(out->data.size(), length + 28);
            sealed.emplace_back(out->data.begin(), out->data.end());
        }
        EXPECT_FALSE(table_.sessions.contains(id)) << "the last chunk ends the session";
        return sealed;
    }

    FileSessionTable table_;
    SteadyTime now_ = SteadyTime{} + std::chrono::hours{1};
};

TEST_F(FileSessions, ChunksOfEverySizeGoThroughAndBack) {
    // The sizes sit on both sides of the chunk boundary and give 1, 1, 1, 1, 2 and 4 chunks. The
    // opened bytes are collected over all chunks, so a short or extra chunk shows in the
    // comparison.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 12'345}) {
        const Bytes plaintext = pattern(size);
        const auto sealed = encrypt_all(plaintext);
        const SessionId id = open(FileDirection::Decrypt, size);
        Bytes opened;
        for (std::size_t i = 0; i < sealed.size(); ++i) {
            auto out = chunk(id, i, sealed[i]);
            ASSERT_TRUE(out.ok()) << size << " chunk " << i;
            opened.insert(opened.end(), out->data.begin(), out->data.end());
        }
        EXPECT_EQ(opened, plaintext) << size;
        EXPECT_TRUE(table_.sessions.empty());
    }
}

TEST_F(FileSessions, EachChunkFaultHasItsCodeAndEndsTheSession) {
    const auto sealed = encrypt_all(pattern(2 * kChunk + 10));
    // The length stays the same, so the length check passes and the fault is left for
    // authentication to find.
    Bytes altered = sealed[0];
    altered[20] ^= 1;
    Bytes cut = sealed[0];
    cut.pop_back();
    // The file has three chunks, sealed to kChunk + 28, kChunk + 28 and 38 bytes. Swapping the
    // first two therefore passes the length check and fails authentication (auth_failed), whereas
    // the third in place of the first already fails on length (bad_token). The two index faults
    // carry well-formed input and are refused for the index alone (bad_request).
    const struct {
        const char* what;
        std::uint64_t index;
        const Bytes* input;
        ErrorCode code;
    } cases[] = {
        {"an index ahead", 1, &sealed[1], ErrorCode::bad_request},
        {"chunks swapped", 0, &sealed[1], ErrorCode::auth_failed},
        {"the last chunk first", 0, &sealed[2], ErrorCode::bad_token},  // its length differs
        {"a changed byte", 0, &altered, ErrorCode::auth_failed},
        {"a chunk a byte short", 0, &cut, ErrorCode::bad_token},
        {"past the last chunk", 3, &sealed[0], ErrorCode::bad_request},
    };
    for (const auto& c : cases) {
        // Each case needs its own session because the fault ends it. That also keeps the caller
        // under its limit of two.
        const SessionId id = open(FileDirection::Decrypt, 2 * kChunk + 10);
        const auto out = chunk(id, c.index, *c.input);
        ASSERT_FALSE(out.ok()) << c.what;
        EXPECT_EQ(out.error(), c.code) << c.what;
        EXPECT_FALSE(table_.sessions.contains(id)) << c.what;
        // Even the right chunk at the right index is refused now: a fault cannot be followed by a
        // retry in the same session.
        EXPECT_EQ(chunk(id, 0, sealed[0]).error(), ErrorCode::bad_request) << c.what;
    }
}

TEST_F(FileSessions, ADroppedChunkFailsAtTheNextIndex) {
    // The size is an exact multiple of the chunk size, so the last chunk is as long as the others
    // and the missing one cannot be noticed by length.
    const auto sealed = encrypt_all(pattern(3 * kChunk));
    const SessionId id = open(FileDirection::Decrypt, 3 * kChunk);
    ASSERT_TRUE(chunk(id, 0, sealed[0]).ok());
    EXPECT_EQ(chunk(id, 1, sealed[2]).error(),
              ErrorCode::auth_failed);  // index and last flag differ
}

TEST_F(FileSessions, AnotherKeyOrHeaderOpensNothing) {
    const auto sealed = encrypt_all(pattern(10));
    // The header is the same as when sealing and only the key fill differs, 8 against the default
    // 7. The 38-byte input has the right length, so the refusal comes from authentication.
    const SessionId id = open(FileDirection::Decrypt, 10, kAgent, 8);
    EXPECT_EQ(chunk(id, 0, sealed[0]).error(), ErrorCode::auth_failed);
}

TEST_F(FileSessions, EncryptionInputsMustHaveTheChunksLength) {
    const SessionId id = open(FileDirection::Encrypt, kChunk + 1);
    // A wrong length is bad_request when encrypting, where the input is the caller's plaintext,
    // but bad_token when decrypting, as the fault table above shows.
    EXPECT_EQ(chunk(id, 0, pattern(kChunk - 1)).error(), ErrorCode::bad_request);
    EXPECT_FALSE(table_.sessions.contains(id));
    // The one chunk of an empty file has no plaintext, yet it still seals to 28 bytes and carries
    // the last flag.
    const SessionId empty = open(FileDirection::Encrypt, 0);
    auto out = chunk(empty, 0, {});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->data.size(), 28u);
    EXPECT_TRUE(out->last);
}

TEST_F(FileSessions, ACallerMayOnlyTouchItsOwnSessions) {
    const SessionId id = open(FileDirection::Encrypt, 2 * kChunk);
    for (const CallerKey& stranger : {kHost, kOtherUser}) {
        // A stranger gets the same code as for an id that does not exist, so the answer does not
        // tell whether the session is there.
        EXPECT_EQ(chunk(id, 0, pattern(kChunk), stranger).error(), ErrorCode::bad_request);
        close_file_session(table_, stranger, id);
        EXPECT_TRUE(table_.sessions.contains(id)) << "a stranger changes nothing";
    }
    // Index 0 is still accepted, which shows that the strangers' attempts did not move the
    // session's next index either.
    EXPECT_TRUE(chunk(id, 0, pattern(kChunk)).ok());
    EXPECT_EQ(chunk(kNoSession, 0, {}).error(), ErrorCode::bad_request);
    close_file_session(table_, kAgent, kNoSession);
    // The owner may close a session before its last chunk: here chunk 1 of 2 was never sent.
    close_file_session(table_, kAgent, id);
    EXPECT_TRUE(table_.sessions.empty());
}

TEST_F(FileSessions, AtMostEightInAllAndTwoPerCaller) {
    ASSERT_TRUE(check_file_session_capacity(table_, kAgent, now_).ok());
    // Both directions count toward the same per-caller limit, so one session of each fills it.
    open(FileDirection::Encrypt, 1);
    open(FileDirection::Decrypt, 1);
    EXPECT_EQ(check_file_session_capacity(table_, kAgent, now_).error(), ErrorCode::rate_limited);
    EXPECT_EQ(
        create_file_session(table_, kAgent, FileDirection::Encrypt, header_of(1), key_of(1), now_)
            .error(),
        ErrorCode::rate_limited);
    // The host has the same user number as the agent but is a separate caller with its own
    // allowance. The check reserves nothing, so this adds no session to the count.
    EXPECT_TRUE(check_file_session_capacity(table_, kHost, now_).ok());
    // Three users with two sessions each join the agent's two, which makes 2 + 6 = 8 and fills the
    // table.
    for (std::uint32_t user = 1; user <= 3; ++user) {
        open(FileDirection::Encrypt, 1, {user, true});
        open(FileDirection::Encrypt, 1, {user, true});
    }
    EXPECT_EQ(table_.sessions.size(), 8u);
    // This caller holds no session, so its own limit cannot be the cause and the total of eight is
    // what refuses it.
    EXPECT_EQ(check_file_session_capacity(table_, {99, false}, now_).error(),
              ErrorCode::rate_limited);
    EXPECT_EQ(create_file_session(table_, {99, false}, FileDirection::Encrypt, header_of(1),
                                  key_of(1), now_)
                  .error(),
              ErrorCode::rate_limited);
}

TEST_F(FileSessions, IdleAndOldSessionsExpire) {
    const SessionId idle = open(FileDirection::Encrypt, 3 * kChunk);
    // The session is opened at 0 s and used at 59 s. At 118 s it has been idle for 59 s and stays;
    // at 119 s it reaches 60 s and goes.
    now_ += seconds{59};
    ASSERT_TRUE(chunk(idle, 0, pattern(kChunk)).ok());  // renews the idle time
    now_ += seconds{59};
    expire_file_sessions(table_, now_);
    EXPECT_TRUE(table_.sessions.contains(idle));
    now_ += seconds{1};
    // No explicit expiry runs before this call. The index and length are right, so bad_request
    // shows that processing a chunk applies the expiry itself.
    EXPECT_EQ(chunk(idle, 1, pattern(kChunk)).error(), ErrorCode::bad_request);
    EXPECT_FALSE(table_.sessions.contains(idle));

    // The file must be long enough not to end first: the loop takes 1800 / 50 = 36 chunks of its
    // 100. Gaps of 50 s stay below the idle limit, which leaves age as the sole reason for the
    // session to go.
    const SessionId busy = open(FileDirection::Encrypt, 100 * kChunk);
    const SteadyTime created = now_;
    for (std::uint64_t i = 0; now_ - created < seconds{1800}; ++i) {
        ASSERT_TRUE(table_.sessions.contains(busy)) << i;
        ASSERT_TRUE(chunk(busy, i, pattern(kChunk)).ok()) << i;
        now_ += seconds{50};
    }
    expire_file_sessions(table_, now_);
    EXPECT_FALSE(table_.sessions.contains(busy)) << "1,800 s old however busy";

    const SessionId early = open(FileDirection::Encrypt, 1);
    expire_file_sessions(table_, now_ - seconds{3600});  // a clock reading before creation
    EXPECT_TRUE(table_.sessions.contains(early));
}

TEST_F(FileSessions, OutputsCanGoStraightIntoTheCallersBuffer) {
    const SessionId id = open(FileDirection::Encrypt, kChunk + 5);
    const auto length = file_chunk_output_length(table_.sessions.at(id), 1);
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, 5u + 28u);
    // A file of kChunk + 5 bytes has chunks 0 and 1, so index 2 has no output length.
    EXPECT_EQ(file_chunk_output_length(table_.sessions.at(id), 2), std::nullopt);
    Bytes out(kChunk + 28);
    EXPECT_EQ(process_file_chunk_into(table_, kAgent, id, 0, pattern(kChunk), out, now_).value(),
              false);
    // The buffer is 32 bytes where 33 are needed. Index and input are right, so the buffer alone
    // is at fault, and even this mistake on the calling side ends the session.
    Bytes wrong(5 + 27);
    EXPECT_EQ(process_file_chunk_into(table_, kAgent, id, 1, pattern(5), wrong, now_).error(),
              ErrorCode::internal);
    EXPECT_FALSE(table_.sessions.contains(id));
}

// A batch runs its chunks side by side on the chunk pool: each must still be turned under its own
// index and land in its own place, and a failure anywhere must take every output with it.
class ChunkBatches : public FileSessions {
  protected:
    // Runs `inputs` as one batch from `first` into fresh outputs of the session's lengths.
    velmir::Result<bool, ErrorCode> batch(const SessionId& id, std::uint64_t first,
                                          const std::vector<Bytes>& inputs,
                                          std::vector<Bytes>& outputs) {
        // The session must be in the table on entry, since `at` throws otherwise. Output lengths
        // are read before the run because the run may remove the session. The 0xEE fill is not
        // zero, so a later check for zeros proves that a buffer was wiped; an index past the end
        // gets an empty output.
        std::vector<std::span<const std::uint8_t>> in;
        std::vector<std::span<std::uint8_t>> out;
        outputs.clear();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const auto& session = table_.sessions.at(id);
            outputs.emplace_back(file_chunk_output_length(session, first + i).value_or(0), 0xEE);
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            in.emplace_back(inputs[i]);
            out.emplace_back(outputs[i]);
        }
        const std::lock_guard held(table_.mutex);
        return process_file_chunks_into(table_, kAgent, id, first, in, out, now_);
    }

    // Chunk i of the file is all i + 1, so a chunk in the wrong place shows.
    static std::vector<Bytes> numbered_chunks(std::size_t count, std::size_t last_length) {
        std::vector<Bytes> chunks;
        for (std::size_t i = 0; i < count; ++i) {
            chunks.emplace_back(i + 1 == count ? last_length : kChunk,
                                static_cast<std::uint8_t>(i + 1));
        }
        return chunks;
    }
};

TEST_F(ChunkBatches, EachChunkKeepsItsIndexAndPlaceAndOpensOneByOne) {
    constexpr std::size_t kCount = 11;  // a full batch of 8, then 3 with a short last chunk
    const auto plain = numbered_chunks(kCount, 777);
    const std::uint64_t size = (kCount - 1) * kChunk + 777;
    const SessionId encrypting = open(FileDirection::Encrypt, size);
    std::vector<Bytes> sealed;
    // The second batch starts at 8, where the first left the session's next index. The last flag
    // is expected when first + count reaches 11, so it is false after 0 + 8 and true after 8 + 3.
    for (const auto& [first, count] : {std::pair<std::size_t, std::size_t>{0, 8}, {8, 3}}) {
        const std::vector<Bytes> inputs(plain.begin() + static_cast<std::ptrdiff_t>(first),
                                        plain.begin() + static_cast<std::ptrdiff_t>(first + count));
        std::vector<Bytes> outputs;
        const auto done = batch(encrypting, first, inputs, outputs);
        ASSERT_TRUE(done.ok()) << first;
        EXPECT_EQ(done.value(), first + count == kCount);
        sealed.insert(sealed.end(), outputs.begin(), outputs.end());
    }
    EXPECT_FALSE(table_.sessions.contains(encrypting)) << "the last chunk ends the session";
    // One by one, each sealed chunk opens only at its own index, to its own bytes.
    const SessionId decrypting = open(FileDirection::Decrypt, size);
    // Opening goes through the single-chunk call, so this also shows that chunks sealed in a batch
    // are the same format as chunks sealed one at a time.
    for (std::size_t i = 0; i < kCount; ++i) {
        auto out = chunk(decrypting, i, sealed[i]);
        ASSERT_TRUE(out.ok()) << "chunk " << i;
        EXPECT_TRUE(
            std::equal(out->data.begin(), out->data.end(), plain[i].begin(), plain[i].end()))
            << "chunk " << i;
    }
}

TEST_F(ChunkBatches, AFailureAnywhereEndsTheSessionAndWipesEveryOutput) {
    constexpr std::size_t kCount = 8;
    const auto plain = numbered_chunks(kCount, kChunk);
    const std::uint64_t size = kCount * kChunk;
    std::vector<Bytes> sealed;
    {
        std::vector<Bytes> outputs;
        ASSERT_TRUE(batch(open(FileDirection::Encrypt, size), 0, plain, outputs).ok());
        sealed = outputs;
    }
    // The faults fall on the first, a middle and the last chunk. The other seven chunks are valid
    // in each round, and their outputs must still come back as zeros.
    for (const std::size_t bad : {std::size_t{0}, std::size_t{4}, kCount - 1}) {
        auto inputs = sealed;
        inputs[bad][40] ^= 1;
        const SessionId id = open(FileDirection::Decrypt, size);
        std::vector<Bytes> outputs;
        const auto done = batch(id, 0, inputs, outputs);
        ASSERT_FALSE(done.ok()) << bad;
        EXPECT_EQ(done.error(), ErrorCode::auth_failed) << bad;
        EXPECT_FALSE(table_.sessions.contains(id)) << bad;
        for (std::size_t i = 0; i < kCount; ++i) {
            EXPECT_TRUE(std::all_of(outputs[i].begin(), outputs[i].end(),
                                    [](std::uint8_t b) { return b == 0; }))
                << "chunk " << i << " of a batch failing at " << bad;
        }
    }
    // Taken out of order, the batch fails before any chunk is turned.
    const SessionId id = open(FileDirection::Decrypt, size);
    std::vector<Bytes> outputs;
    // The sealed chunk really is chunk 1 and has the right length; the session still expects index
    // 0, so order alone makes this bad_request and not auth_failed.
    EXPECT_EQ(batch(id, 1, {sealed[1]}, outputs).error(), ErrorCode::bad_request);
    EXPECT_FALSE(table_.sessions.contains(id));
}

// The table is held through a batch's chunks: no other request sees the session halfway through
// them, taken for the batch but not yet turned, where a close or another chunk could land between
// its chunks.
TEST_F(ChunkBatches, NoOneSeesASessionHalfwayThroughABatch) {
    constexpr std::size_t kCount = 8;
    const auto plain = numbered_chunks(kCount, 999);
    const std::uint64_t size = (kCount - 1) * kChunk + 999;
    std::vector<Bytes> sealed;
    ASSERT_TRUE(batch(open(FileDirection::Encrypt, size), 0, plain, sealed).ok());
    // Each try watches the table from another thread for as long as one batch runs.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const SessionId id = open(FileDirection::Decrypt, size);
        std::atomic<bool> returned{false};
        // A plain bool is enough: the watcher writes it, and the test reads it after the join,
        // which orders the two.
        bool seen_halfway = false;
        std::thread watcher([&] {
            for (;; std::this_thread::yield()) {
                // The lock is released at the end of each round, before the yield, so the batch
                // gets its chance to take the table.
                const std::lock_guard lock(table_.mutex);
                // Returned is set before the batch lets the table go.
                if (returned.load()) return;
                const auto found = table_.sessions.find(id);
                // Before the batch the next index is 0, and after it the session is gone because
                // its last chunk was included. A session found with any other index has been
                // caught partway.
                if (found != table_.sessions.end() && found->second.next_index != 0) {
                    seen_halfway = true;
                    return;
                }
            }
        });
        std::vector<Bytes> opened;
        // The result is declared outside the block so that it outlives the lock, and starts as a
        // failure until the batch replaces it.
        velmir::Result<bool, ErrorCode> done = ErrorCode::internal;
        {
            std::vector<std::span<const std::uint8_t>> in(sealed.begin(), sealed.end());
            for (std::size_t i = 0; i < kCount; ++i) {
                opened.emplace_back(plain[i].size(), 0xEE);
            }
            std::vector<std::span<std::uint8_t>> out(opened.begin(), opened.end());
            // The lock must end with this block: the watcher needs the mutex to see `returned`, so
            // joining it while still holding the lock would hang.
            const std::lock_guard held(table_.mutex);
            done = process_file_chunks_into(table_, kAgent, id, 0, in, out, now_);
            returned = true;
        }
        // The join comes before any ASSERT, since leaving the scope with a joinable thread would
        // terminate the program.
        watcher.join();
        ASSERT_TRUE(done.ok()) << attempt;
        EXPECT_TRUE(*done) << "the last chunk was in the batch";
        EXPECT_EQ(opened, plain) << attempt;
        EXPECT_FALSE(seen_halfway) << "attempt " << attempt;
    }
}

TEST(FileHeader, WritesAndReadsItsBytesAndRefusesOtherHeaders) {
    // Each byte of the size is different, so the checks at 48 and 55 fix its place and its order,
    // highest byte first. Bytes 44 to 47 hold the chunk size the same way: 0x00080000 is 524,288.
    FileHeaderFields fields = header_of(0x0102030405060708ULL);
    fields.group_id.bytes.fill(0xAA);
    fields.user_id.bytes.fill(0xBB);
    const FileHeaderBytes bytes = encode_file_header(fields);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "VELMIRF");
    EXPECT_EQ(bytes[7], 1);
    EXPECT_EQ(bytes[11], 3);
    EXPECT_EQ(bytes[12], 0xAA);
    EXPECT_EQ(bytes[28], 0xBB);
    EXPECT_EQ((std::array<std::uint8_t, 4>{bytes[44], bytes[45], bytes[46], bytes[47]}),
              (std::array<std::uint8_t, 4>{0, 8, 0, 0}));
    EXPECT_EQ(bytes[48], 1);
    EXPECT_EQ(bytes[55], 8);
    EXPECT_EQ(bytes[56], 0x5A);
    auto read = parse_file_header(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(encode_file_header(read.value()), bytes);

    // Each call alters one byte of a fresh copy, so every refusal below can be traced to that
    // byte.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        FileHeaderBytes copy = bytes;
        copy[at] = value;
        return parse_file_header(copy);
    };
    EXPECT_EQ(changed(0, 'v').error(), ErrorCode::bad_token);
    EXPECT_EQ(changed(7, 2).error(), ErrorCode::bad_token);
    // This turns the stored chunk size from 0x00080000 into 0x00080100, and a header with another
    // chunk size is refused.
    EXPECT_EQ(changed(46, 1).error(), ErrorCode::bad_token);
    EXPECT_TRUE(changed(60, 0).ok()) << "the salt is any 32 bytes";
    // The header is exactly 88 bytes: 56 before the salt and 32 of salt. One byte fewer or one
    // more is refused.
    EXPECT_EQ(parse_file_header(ByteView(bytes).first(87)).error(), ErrorCode::bad_token);
    Bytes longer(bytes.begin(), bytes.end());
    longer.push_back(0);
    EXPECT_EQ(parse_file_header(longer).error(), ErrorCode::bad_token);
}

TEST(FileHeader, TheFileKeyAndItemIdBindTheWholeHeader) {
    const Bytes group_key(32, 0x42);
    const FileHeaderFields fields = header_of(77);
    auto key = derive_file_key(group_key, fields);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->length(), 32u);
    const std::string item = file_item_id(fields);
    EXPECT_EQ(item.size(), 48u);
    EXPECT_EQ(item.substr(0, 5), "ihf1.");
    // A single changed byte in the user id must give both another key and another item id.
    FileHeaderFields other_user = fields;
    other_user.user_id.bytes[15] = 1;
    auto other_key = derive_file_key(group_key, other_user);
    EXPECT_FALSE(other_key->locked_secret_equal(key->locked_secret_bytes()));
    EXPECT_NE(file_item_id(other_user), item);
    // The index 0x0102 ends at bytes 30 and 31, highest byte first, and the last flag follows at
    // 32. Because both are authenticated with the chunk, moving a chunk or passing it off as the
    // last makes it fail to open.
    const auto aad = build_chunk_aad(0x0102, true);
    EXPECT_EQ(aad[3], 20);
    EXPECT_EQ(aad[30], 1);
    EXPECT_EQ(aad[31], 2);
    EXPECT_EQ(aad[32], 1);
}

}  // namespace
}  // namespace velmir::engine
