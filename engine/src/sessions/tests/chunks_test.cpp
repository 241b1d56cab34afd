// The chunk arithmetic of files and the session checks of a chunk batch: every length comes from
// the file's size, and a batch passes only with exactly its session's next chunks.
#include "sessions/chunks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "key-provider/locked_buffer.hpp"
#include "sessions/file_sessions.hpp"

namespace velmir::engine {
namespace {

// The rows for a 2^31-byte file below rest on this being 524,288: 2^31 / 524,288 = 4096, so index
// 4095 is a full chunk and 4096 lies past the end.
constexpr std::uint64_t chunk = ipc_proto::kFileChunkSize;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// Indexes 0 to 3 are full chunks and index 4 holds 100 bytes, or 128 once sealed.
constexpr std::uint64_t five_chunk_file = 4 * chunk + 100;
// The most chunks a file can have: its size the largest 64-bit number.
constexpr std::uint64_t most_chunks = u64_max / chunk + 1;

struct PlainLengthRow {
    std::uint64_t size;
    std::uint64_t index;
    std::uint64_t length;
};

TEST(ChunkBatch, PlaintextLengthOfEachChunk) {
    // The index u64_max row guards the offset arithmetic: index * chunk wraps to 2^64 - chunk,
    // which is below the file size, so an unguarded subtraction would give chunk - 1 instead of 0.
    // In the last row the offset does not wrap, and chunk - 1 is the true length, since 2^64 - 1
    // falls one byte short of a whole number of chunks.
    for (const PlainLengthRow& row :
         {PlainLengthRow{0, 0, 0}, PlainLengthRow{1, 0, 1}, PlainLengthRow{chunk, 0, chunk},
          PlainLengthRow{chunk, 1, 0}, PlainLengthRow{chunk + 1, 1, 1},
          PlainLengthRow{4 * chunk + 100, 3, chunk}, PlainLengthRow{4 * chunk + 100, 4, 100},
          PlainLengthRow{2'147'483'648, 4095, chunk}, PlainLengthRow{2'147'483'648, 4096, 0},
          PlainLengthRow{u64_max, u64_max, 0},
          PlainLengthRow{u64_max, u64_max / chunk, chunk - 1}}) {
        EXPECT_EQ(chunk_plaintext_length(row.size, row.index), row.length)
            << row.size << " @" << row.index;
    }
}

// The session a batch is checked against: its file's size, its next index and its direction.
FileSession session_of(std::uint64_t size, std::uint64_t next_index, bool decrypting) {
    // The key is allocated but never filled, because no test in this file turns a chunk with it.
    auto key = key_provider::alloc_locked(32);
    FileHeaderFields header;
    header.size = size;
    // The values follow the field order of FileSession: id, created, last_used, owner, header,
    // file_key, next_index, direction. Reordering the fields there means reordering them here.
    return FileSession{{},         {},
                       {},         CallerKey{1000, true},
                       header,     std::move(key).value(),
                       next_index, decrypting ? FileDirection::Decrypt : FileDirection::Encrypt};
}

// A decoded batch whose `inputs` bytes lie in `filler`.
ipc_proto::ChunkBatchRequest batch_of(std::uint64_t first, std::uint8_t count,
                                      const std::vector<std::uint8_t>& filler) {
    ipc_proto::ChunkBatchRequest batch;
    batch.first_index = first;
    batch.count = count;
    // This is a view, not a copy: the slices test compares addresses with `filler`, which must
    // therefore outlive the batch and the slices cut from it.
    batch.inputs = filler;
    return batch;
}

// `inputs` is the total number of input bytes, not a number of chunks. `name` becomes part of the
// gtest name, so it must be unique and made of letters and digits.
struct SessionRow {
    const char* name;
    std::uint64_t size;
    std::uint64_t next_index;
    bool decrypting;
    std::uint64_t first;
    std::uint8_t count;
    std::size_t inputs;
    bool accepted;
};

class SessionChecks : public ::testing::TestWithParam<SessionRow> {};

TEST_P(SessionChecks, AcceptOnlyTheExactNextChunks) {
    const SessionRow& row = GetParam();
    const std::vector<std::uint8_t> filler(row.inputs, 0xAB);
    const FileSession session = session_of(row.size, row.next_index, row.decrypting);
    EXPECT_EQ(check_chunk_batch(batch_of(row.first, row.count, filler), session).has_value(),
              row.accepted);
}

// Each refused row breaks the match between indexes and byte total in its own way. In
// FirstIndexWrapsToZero, u64_max + 2 wraps to 1, which would pass a plain comparison with the
// chunk count of 5. An empty file still has one chunk, of 0 bytes in plaintext and 28 sealed.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionChecks,
    ::testing::Values(
        SessionRow{"WholeFileInOneFrame", five_chunk_file, 0, false, 0, 5, five_chunk_file, true},
        SessionRow{"WholeFileSealed", five_chunk_file, 0, true, 0, 5, five_chunk_file + 5 * 28,
                   true},
        SessionRow{"OneByteShort", five_chunk_file, 0, false, 0, 5, five_chunk_file - 1, false},
        SessionRow{"OneByteOver", five_chunk_file, 0, false, 0, 5, five_chunk_file + 1, false},
        SessionRow{"SealedInputsToAnEncryption", five_chunk_file, 0, false, 0, 1, chunk + 28,
                   false},
        SessionRow{"CountThreeInputsOfTwo", five_chunk_file, 0, false, 0, 3, 2 * chunk, false},
        SessionRow{"LastChunkAlone", five_chunk_file, 4, false, 4, 1, 100, true},
        SessionRow{"PastTheLastChunk", five_chunk_file, 4, false, 4, 2, 100, false},
        SessionRow{"FirstAtTheChunkCount", five_chunk_file, 5, false, 5, 1, 0, false},
        SessionRow{"BelowTheNextIndex", five_chunk_file, 2, false, 1, 1, chunk, false},
        SessionRow{"AboveTheNextIndex", five_chunk_file, 2, false, 3, 1, chunk, false},
        SessionRow{"EmptyFileEncrypted", 0, 0, false, 0, 1, 0, true},
        SessionRow{"EmptyFileDecrypted", 0, 0, true, 0, 1, 28, true},
        SessionRow{"EightFullSealedChunks", 8 * chunk, 0, true, 0, 8, 8 * (chunk + 28), true},
        // An index near 2^64 must not wrap round to a small one.
        SessionRow{"FirstIndexWrapsToZero", five_chunk_file, u64_max, false, u64_max, 2, 0, false},
        SessionRow{"LargestIndexOfTheLargestFile", u64_max, most_chunks - 1, false, most_chunks - 1,
                   1, chunk - 1, true},
        SessionRow{"PastTheEndOfTheLargestFile", u64_max, most_chunks - 1, false, most_chunks - 1,
                   2, chunk - 1, false}),
    [](const ::testing::TestParamInfo<SessionRow>& row) { return std::string(row.param.name); });

// Chunks 3 and 4 of the five-chunk file are a full one and one of 100 bytes, so the sealed slices
// are chunk + 28 and 128 bytes, the second starting where the first ends.
TEST(ChunkBatch, SlicesFollowTheChunkLengths) {
    const std::vector<std::uint8_t> filler(chunk + 28 + 128, 0xAB);
    const auto batch = batch_of(3, 2, filler);
    const auto slices = check_chunk_batch(batch, session_of(five_chunk_file, 3, true));
    ASSERT_TRUE(slices);
    ASSERT_EQ(slices->count, 2U);
    EXPECT_EQ(slices->chunks[0].data(), filler.data());
    EXPECT_EQ(slices->chunks[0].size(), chunk + 28);
    EXPECT_EQ(slices->chunks[1].data(), filler.data() + chunk + 28);
    EXPECT_EQ(slices->chunks[1].size(), 128U);
}

}  // namespace
}  // namespace velmir::engine
