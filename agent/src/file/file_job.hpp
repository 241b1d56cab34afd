#pragma once
// A file run: the pending file into a protected ".velmir" file for a group, or a protected file
// back into the file it was made from, through an engine file session, beside the input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "base/result.hpp"
#include "engine_client/command_error.hpp"
#include "file_state.hpp"
#include "ipc-pipe/engine_connection.hpp"

namespace velmir::agent::file {

// What the engine offers for files, asked afresh at every run; both false when it cannot say.
struct FileCapabilities {
    bool file_batch = false;
    bool file_decrypt_mime_type = false;
};
FileCapabilities query_file_capabilities(const ipc_pipe::EngineClientConfig& engine);

struct FileRunReply {
    std::string name;  // the output's file name
    bool decrypted = false;
    std::uint64_t bytes = 0;  // plaintext size
    std::optional<std::string> group_id;
    std::optional<std::string> user_id;
};
// {"name","decrypted","bytes","group_id","user_id","timing"} in that order; timing is null.
nlohmann::ordered_json file_run_reply_json(const FileRunReply& reply);

// What a run uses of the agent: the engine's pipe, the signed-in session (whose token goes with
// the begin request) and file protection's own state.
struct FileRunDeps {
    const ipc_pipe::EngineClientConfig& engine;
    account::SessionStore& session;
    FileState& file;
};

// The run guard around one run: a second run while one is under way is "file_busy" at once. The
// run of a chosen file is noted for `window`, the label of the window whose page started it.
Result<FileRunReply, engine_client::CommandError> file_run_job(const FileRunDeps& deps,
                                                               std::optional<std::string> group_id,
                                                               std::string_view window = {});

// {"running","done","total"}, and "run" for the page of the window that started the last run
// while it has its note: {"name","size","decrypt","group_id","outcome"}. The outcome (null while
// the run goes on) is handed over once: the note goes with it.
nlohmann::ordered_json file_progress_json(FileState& state, std::string_view window);

// The engine's chunk size as a begin result gives it, the only one the agent takes; "internal" for
// anything else (none included).
Result<std::uint64_t, engine_client::CommandError> reply_chunk_size(
    std::optional<std::uint64_t> chunk_size);

}  // namespace velmir::agent::file
