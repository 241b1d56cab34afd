#pragma once
// Reading the engine's replies on the caller's side: the reply's envelope, then the result of the
// operation asked for, by the same tables of members the engine writes them by. A record read
// holds every member its operation's result lists, each taken when its value has the member's
// JSON type and none otherwise (missing, null or of another type), so that each caller decides
// what a missing member means; members the table does not list are passed over; of a member given
// twice the last counts. Texts are views into the text read, and none when written with an escape:
// the engine writes none of the texts a caller reads with one. A failure's code alone is taken
// with its escapes decoded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc-proto/error_code.hpp"

namespace velmir::ipc_proto {

// A failed call as the reply tells it: the code as text, any text the reply names (the caller
// holds the table of the codes it knows, which may be more than the engine's), and the retry time
// when the reply gives a non-negative integer that fits 64 bits.
struct ReplyFault {
    std::string code;
    std::optional<std::uint64_t> retry_after_seconds;

    friend bool operator==(const ReplyFault&, const ReplyFault&) = default;
};

// The result of a reply whose "ok" is true: the exact JSON text of its "result" ("null" when it
// has none). Any other reply is a fault: the code of "error" when that is an object whose "code"
// is a string (its text decoded, whatever it says); "internal" when it has none, and when the
// reply is a JSON value other than an object with members; "engine_unavailable" when the payload
// is no JSON text (a byte-order mark, a zero byte and malformed UTF-8 included). Members other
// than these three are passed over.
Result<std::string_view, ReplyFault> read_reply(std::span<const std::uint8_t> payload);

// An array member, as its exact JSON text.
struct ListText {
    std::string_view text;
};

// get_status.
struct StatusRead {
    std::optional<std::string_view> engine_version;
    std::optional<std::string_view> state;
    std::optional<std::string_view> device_id;
    std::optional<std::string_view> suite;
    std::optional<std::string_view> custody;
    std::optional<std::string_view> key_fingerprint;
    std::optional<std::uint64_t> certificate_not_after;
    std::optional<ListText> protocol_versions;
    std::optional<bool> file_encryption;
    std::optional<bool> file_batch;
    std::optional<bool> file_decrypt_mime_type;
};

// encrypt.
struct EncryptionRead {
    std::optional<std::string_view> token;
    std::optional<ListText> latency;
};

// decrypt; the plaintext as its base64url text, the ids as text.
struct DecryptionRead {
    std::optional<std::string_view> plaintext;
    std::optional<std::string_view> group_id;
    std::optional<std::string_view> user_id;
    std::optional<std::uint64_t> gdek_version;
    std::optional<ListText> latency;
};

// file_encrypt_begin; the header as its base64url text.
struct FileEncryptStartRead {
    std::optional<std::string_view> session;
    std::optional<std::string_view> header;
    std::optional<std::uint64_t> chunk_size;
    std::optional<std::uint64_t> chunks;
};

// file_decrypt_begin; the ids as text.
struct FileDecryptStartRead {
    std::optional<std::string_view> session;
    std::optional<std::string_view> group_id;
    std::optional<std::string_view> user_id;
    std::optional<std::uint64_t> gdek_version;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> chunk_size;
    std::optional<std::uint64_t> chunks;
};

// file_chunk; the data as its base64url text.
struct ChunkRead {
    std::optional<std::string_view> data;
    std::optional<bool> last;
};

// One element of a latency list.
struct LatencyStepRead {
    std::optional<std::string_view> step;
    std::optional<std::uint64_t> us;
};

// The record of a result's JSON text; every member none when the text is not an object. Defined
// for the records above.
template <class Read>
Read read_result(std::string_view result) noexcept;

// The elements of a list; none when the text is not an array or an element is not an object.
template <class Read>
std::optional<std::vector<Read>> read_list(ListText list);

}  // namespace velmir::ipc_proto
