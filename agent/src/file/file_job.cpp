#include "file/file_job.hpp"

#include <sys/stat.h>

#include <array>
#include <variant>

#include "base/base64url.hpp"
#include "base/uuid.hpp"
#include "base/whole_io.hpp"
#include "engine_client/engine_calls.hpp"
#include "file/chunk_pipeline.hpp"
#include "file/file_access.hpp"
#include "file/input_file.hpp"
#include "file/media_types.hpp"
#include "file/output_name.hpp"
#include "file/temp_output.hpp"
#include "limits.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

constexpr std::size_t kHeaderSize = ipc_proto::kFileHeaderSize;
constexpr std::uint64_t kChunkSize = ipc_proto::kFileChunkSize;
constexpr std::string_view kProtectedExtension = "velmir";

CommandError internal() {
    return command_error(ipc_proto::ErrorCode::internal);
}

// The pending file as it is now: the path's own regular file in the very folder it was chosen
// in, a link there refused, readable.
Result<InputFile, CommandError> open_input(const std::filesystem::path& path,
                                           FolderIdentity folder) {
    auto input = open_input_file(path, folder);
    if (input && !input->fd.valid()) return file_io_error();
    return input;
}

// Who may read the input, for its output.
Result<FileAccess, CommandError> readers_of(const InputFile& input) {
    return access_of(input.fd.get(), input.info);
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The engine's session of a run, closed at the engine on every way out while it is still open.
struct SessionGuard {
    std::optional<engine_client::EngineFileSession> session;
    ~SessionGuard() {
        if (session) engine_client::drop_file_session(*session);
    }
};

// The begin exchange with the live session's token, on a connection of its own: `request` makes
// the request from the live session.
template <class MakeRequest>
Result<engine_client::EngineResult, CommandError> begin(const FileRunDeps& deps,
                                                        const MakeRequest& request) {
    return deps.session.use([&](const account::LiveSession& live) {
        return engine_client::call_engine(deps.engine, request(live));
    });
}

// Opens the session's own connection once the begin reply named it.
Result<void, CommandError> open_session(const ipc_pipe::EngineClientConfig& engine,
                                        std::optional<std::string_view> id,
                                        const FileCapabilities& offers, SessionGuard& guard) {
    if (!id) return internal();
    auto session = open_file_session(engine, std::string(*id), offers.file_batch);
    if (!session) return session.error();
    guard.session = std::move(session).value();
    return {};
}

// The decryption's media type: from the name without its ".velmir", only when it has one.
std::optional<std::string_view> decrypt_mime_type(const std::filesystem::path& input) {
    const std::string name = input.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension.size() != kProtectedExtension.size()) return std::nullopt;
    for (std::size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kProtectedExtension[i]) return std::nullopt;
    }
    return mime_type_for_name(std::string_view(name).substr(0, dot));
}

Result<FileRunReply, CommandError> run_encrypt(const FileRunDeps& deps,
                                               const std::filesystem::path& path,
                                               FolderIdentity folder,
                                               const std::optional<std::string>& group_id) {
    if (!group_id || !parse_uuid(*group_id)) return command_error(AgentErrorCode::bad_input);
    auto input = open_input(path, folder);
    if (!input) return input.error();
    auto readers = readers_of(*input);
    if (!readers) return readers.error();
    const auto size = static_cast<std::uint64_t>(input->info.st_size);
    if (size > limits::kFileBytes) return command_error(AgentErrorCode::file_too_large);
    deps.file.job.total.store(size);
    const FileCapabilities offers = query_file_capabilities(deps.engine);

    const std::optional<std::string_view> type = mime_type_for_name(path.string());
    auto result = begin(deps, [&](const account::LiveSession& live) {
        return ipc_proto::EngineRequest{
            ipc_proto::EngineOp::file_encrypt_begin,
            ipc_proto::FileEncryptArgs{live.token(), *group_id, live.user_id(), size, type}};
    });
    if (!result) return result.error();
    const auto begun = result->read<ipc_proto::FileEncryptStartRead>();
    SessionGuard guard;
    if (auto opened = open_session(deps.engine, begun.session, offers, guard); !opened) {
        return opened.error();
    }

    if (!begun.header) return internal();
    auto header = crypto_base64url_decode(*begun.header);
    if (!header || header->size() != kHeaderSize) return internal();
    if (auto chunk_size = reply_chunk_size(begun.chunk_size); !chunk_size) {
        return chunk_size.error();
    }
    const std::optional<std::uint64_t> chunks = begun.chunks;
    if (!chunks) return internal();
    if (*chunks > (UINT64_MAX - size - kHeaderSize) / kChunkOverhead) return internal();
    const std::uint64_t output_length = size + kChunkOverhead * *chunks + kHeaderSize;

    auto target = choose_output_path(input->folder.get(), path, /*decrypt=*/false);
    if (!target) return target.error();
    auto output = create_temp_output(input->folder.get(), *target, std::move(*readers));
    if (!output) return output.error();
    if (auto sized = set_output_length(*output, output_length); !sized) return sized.error();
    if (auto written = write_all_to_file(*output, *header); !written) return written.error();

    const ChunkPlan plan{size, kChunkSize, *chunks, /*decrypt=*/false};
    auto ran = run_chunk_threads(deps.file.job, *guard.session, plan, std::move(input->fd),
                                 std::move(output).value());
    if (!ran) return ran.error();

    // The input must be the file that was read: no longer, no shorter, not written meanwhile.
    struct stat after {};
    if (::fstat(ran->input.get(), &after) != 0) return file_io_error();
    std::uint8_t extra = 0;
    const auto got = read_some(ran->input.get(), std::span(&extra, 1));
    if (!got) return file_io_error();
    if (*got > 0 || after.st_size != input->info.st_size ||
        after.st_mtim.tv_sec != input->info.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != input->info.st_mtim.tv_nsec || guard.session->open) {
        return file_io_error();
    }
    if (auto finished = finish_temp_output(std::move(ran->output)); !finished) {
        return finished.error();
    }
    deps.file.last_output.with([&](auto& last) { last = *target; });
    return FileRunReply{file_name_of(*target), false, size, std::nullopt, std::nullopt};
}

Result<FileRunReply, CommandError> run_decrypt(const FileRunDeps& deps,
                                               const std::filesystem::path& path,
                                               FolderIdentity folder) {
    auto input = open_input(path, folder);
    if (!input) return input.error();
    auto readers = readers_of(*input);
    if (!readers) return readers.error();
    std::array<std::uint8_t, kHeaderSize> header{};
    if (!read_exact(input->fd.get(), header)) return command_error(AgentErrorCode::not_velmir_file);
    const FileCapabilities offers = query_file_capabilities(deps.engine);

    const std::string header_text = crypto_base64url_encode(header);
    std::optional<std::string_view> type;
    if (offers.file_decrypt_mime_type) type = decrypt_mime_type(path);
    auto result = begin(deps, [&](const account::LiveSession& live) {
        return ipc_proto::EngineRequest{
            ipc_proto::EngineOp::file_decrypt_begin,
            ipc_proto::FileDecryptArgs{live.token(), header_text, type}};
    });
    if (!result) return result.error();
    const auto opened_file = result->read<ipc_proto::FileDecryptStartRead>();
    SessionGuard guard;
    if (auto opened = open_session(deps.engine, opened_file.session, offers, guard); !opened) {
        return opened.error();
    }

    const std::optional<std::uint64_t> size = opened_file.size;
    if (!size) return internal();
    if (auto chunk_size = reply_chunk_size(opened_file.chunk_size); !chunk_size) {
        return chunk_size.error();
    }
    const std::optional<std::uint64_t> chunks = opened_file.chunks;
    if (!chunks) return internal();
    deps.file.job.total.store(*size);
    const bool fits = *chunks <= (UINT64_MAX - kHeaderSize) / kChunkOverhead &&
                      *size <= UINT64_MAX - kHeaderSize - kChunkOverhead * *chunks;
    if (!fits || static_cast<std::uint64_t>(input->info.st_size) !=
                     kHeaderSize + *size + kChunkOverhead * *chunks) {
        return command_error(AgentErrorCode::file_damaged);
    }

    auto target = choose_output_path(input->folder.get(), path, /*decrypt=*/true);
    if (!target) return target.error();
    auto output = create_temp_output(input->folder.get(), *target, std::move(*readers));
    if (!output) return output.error();
    if (auto sized = set_output_length(*output, *size); !sized) return sized.error();

    const ChunkPlan plan{*size, kChunkSize, *chunks, /*decrypt=*/true};
    auto ran = run_chunk_threads(deps.file.job, *guard.session, plan, std::move(input->fd),
                                 std::move(output).value());
    if (!ran) return ran.error();
    ran->input.reset();
    if (guard.session->open) return command_error(AgentErrorCode::file_damaged);
    if (auto finished = finish_temp_output(std::move(ran->output)); !finished) {
        return finished.error();
    }
    deps.file.last_output.with([&](auto& last) { last = *target; });
    return FileRunReply{file_name_of(*target), true, *size, owned(opened_file.group_id),
                        owned(opened_file.user_id)};
}

// The engine's words for a file's troubles, in the agent's own.
CommandError translate(CommandError error) {
    if (error.code == ipc_proto::ErrorCode::bad_token)
        return command_error(AgentErrorCode::not_velmir_file);
    if (error.code == ipc_proto::ErrorCode::too_large)
        return command_error(AgentErrorCode::file_too_large);
    if (error.code == ipc_proto::ErrorCode::auth_failed)
        return command_error(AgentErrorCode::file_damaged);
    return error;
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The note of a run about to start, for the page of `window`; none for a run with no file to
// show, which ends at once with its refusal.
void note_run(FileState& state, const std::optional<std::string>& group_id,
              std::string_view window) {
    std::optional<FileRunNote> noted;
    state.pending.with([&](PendingFileSlot& slot) {
        if (const auto* file = std::get_if<PendingFile>(&slot)) {
            noted = FileRunNote{std::string(window),
                                file->name,
                                file->size,
                                file->decrypt,
                                file->decrypt ? std::nullopt : group_id,
                                std::nullopt};
        }
    });
    state.last_run.with([&](std::optional<FileRunNote>& note) { note = std::move(noted); });
}

Result<FileRunReply, CommandError> run_file(const FileRunDeps& deps,
                                            const std::optional<std::string>& group_id) {
    std::optional<std::filesystem::path> path;
    FolderIdentity folder;
    bool decrypt = false;
    std::optional<CommandError> refused;
    deps.file.pending.with([&](PendingFileSlot& slot) {
        if (const auto* file = std::get_if<PendingFile>(&slot)) {
            path = file->path;
            folder = file->folder;
            decrypt = file->decrypt;
        } else if (const auto* error = std::get_if<CommandError>(&slot)) {
            refused = *error;
        }
    });
    if (refused) return *refused;
    if (!path) return command_error(AgentErrorCode::no_file);
    auto reply =
        decrypt ? run_decrypt(deps, *path, folder) : run_encrypt(deps, *path, folder, group_id);
    if (!reply) return translate(reply.error());
    return reply;
}

}  // namespace

FileCapabilities query_file_capabilities(const ipc_pipe::EngineClientConfig& engine) {
    FileCapabilities offers;
    auto status = engine_client::call_engine(engine, ipc_proto::EngineOp::get_status);
    if (!status) return offers;
    const auto read = status->read<ipc_proto::StatusRead>();
    offers.file_batch = read.file_batch.value_or(false);
    offers.file_decrypt_mime_type = read.file_decrypt_mime_type.value_or(false);
    return offers;
}

Result<std::uint64_t, CommandError> reply_chunk_size(std::optional<std::uint64_t> chunk_size) {
    if (chunk_size != kChunkSize) return internal();
    return *chunk_size;
}

nlohmann::ordered_json file_run_reply_json(const FileRunReply& reply) {
    return nlohmann::ordered_json{{"name", reply.name},
                                  {"decrypted", reply.decrypted},
                                  {"bytes", reply.bytes},
                                  {"group_id", text_or_null(reply.group_id)},
                                  {"user_id", text_or_null(reply.user_id)},
                                  {"timing", nullptr}};
}

Result<FileRunReply, CommandError> file_run_job(const FileRunDeps& deps,
                                                std::optional<std::string> group_id,
                                                std::string_view window) {
    FileJobState& job = deps.file.job;
    if (job.running.exchange(true)) return command_error(AgentErrorCode::file_busy);
    job.clear_cancel();
    job.done.store(0);
    note_run(deps.file, group_id, window);
    auto reply = run_file(deps, group_id);
    // Before the run counts as ended: a progress answer that says so has the outcome too.
    deps.file.last_run.with([&](std::optional<FileRunNote>& note) {
        if (!note) return;
        note->outcome =
            reply ? nlohmann::ordered_json{{"ok", true}, {"value", file_run_reply_json(*reply)}}
                  : nlohmann::ordered_json{
                        {"ok", false},
                        {"error",
                         nlohmann::ordered_json(engine_client::command_error_json(reply.error()))}};
    });
    job.running.store(false);
    return reply;
}

nlohmann::ordered_json file_progress_json(FileState& state, std::string_view window) {
    const FileJobState& job = state.job;
    nlohmann::ordered_json progress{
        {"running", job.running.load()}, {"done", job.done.load()}, {"total", job.total.load()}};
    state.last_run.with([&](std::optional<FileRunNote>& note) {
        if (!note || note->window != window) return;
        nlohmann::ordered_json run{{"name", note->name},
                                   {"size", note->size},
                                   {"decrypt", note->decrypt},
                                   {"group_id", text_or_null(note->group_id)},
                                   {"outcome", nullptr}};
        if (note->outcome) {
            progress["running"] = false;
            run["outcome"] = std::move(*note->outcome);
            note.reset();
        }
        progress["run"] = std::move(run);
    });
    return progress;
}

}  // namespace velmir::agent::file
