// Seeds for the engine's batch-check target: batches that pass the session checks the target
// derives from their own session id (batch_session.hpp), for an encryption, a decryption and the
// last chunk of a two-chunk file.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "batch_session.hpp"
#include "chunk_batch_frames.hpp"
#include "ipc-proto/chunk_batch.hpp"
#include "seed_writer.hpp"
#include "sessions/chunks.hpp"
#include "sessions/file_sessions.hpp"

namespace {

using namespace velmir;
using velmir::fuzz::SeedWriter;

void batch_check_seeds(const SeedWriter& out) {
    struct Batch {
        const char* name;
        std::uint32_t size;
        std::uint64_t first_index;
    };
    // 0x164 and 0x165: one chunk, byte 1 odd; 0x80105: the second and last chunk of a file.
    for (const Batch& b : {Batch{"encrypt-one", 0x164, 0}, Batch{"decrypt-one", 0x165, 0},
                           Batch{"decrypt-last", 0x80105, 1}}) {
        ipc_proto::SessionId id{};
        for (std::size_t i = 0; i < 4; ++i)
            id.bytes[i] = static_cast<std::uint8_t>(b.size >> (8 * i));
        const bool decrypting = (id.bytes[0] & 1) != 0;
        const std::vector<std::uint8_t> input(
            static_cast<std::size_t>(engine::chunk_length(b.size, b.first_index, decrypting)),
            0x5A);
        const std::array<std::span<const std::uint8_t>, 1> inputs{input};
        const auto frame = ipc_proto::encode_chunk_batch_request(id, b.first_index, inputs);
        SeedWriter::require(frame.has_value(), b.name);
        const auto batch = ipc_proto::decode_chunk_batch_request(frame->payload());
        SeedWriter::require(
            batch.has_value() &&
                engine::check_chunk_batch(*batch, engine::fuzz::session_for_batch(*batch))
                    .has_value(),
            b.name);
        out.write("fuzz_chunk_batch_check", b.name, frame->payload());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const SeedWriter out(argc, argv);
    batch_check_seeds(out);
    return 0;
}
