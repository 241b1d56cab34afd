#include "file/file_choice.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "base/utf8.hpp"
#include "base/whole_io.hpp"
#include "file/file_intake.hpp"
#include "file/file_job.hpp"
#include "file/input_file.hpp"
#include "file/launch_arguments.hpp"
#include "file/output_name.hpp"
#include "ipc-proto/limits.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

// The first 8 bytes are the protected-file magic. A file that cannot be read counts as one to
// encrypt; the run finds out the rest.
bool starts_with_magic(const InputFile& input) {
    std::array<std::uint8_t, ipc_proto::kFileMagic.size()> head{};
    return input.fd.valid() && read_exact(input.fd.get(), head).ok() &&
           head == ipc_proto::kFileMagic;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Whether another entry of the folder of a name that holds the replacement character reads as that
// name when its bytes are taken as UTF-8, each that is not replaced: a name it could stand for.
bool another_name_reads_alike(const std::filesystem::path& path) {
    std::filesystem::path folder;
    for (const std::filesystem::path& part : path) {
        const std::string& name = part.native();
        if (name.find(kReplacement) != std::string::npos) {
            std::error_code error;
            const std::filesystem::path here = folder.empty() ? "." : folder;
            for (std::filesystem::directory_iterator entry(here, error), end;
                 !error && entry != end; entry.increment(error)) {
                const std::string other = entry->path().filename().native();
                if (other != name && utf8_lossy(other) == name) return true;
            }
        }
        folder /= part;
    }
    return false;
}

// A file manager that holds names as text hands over a name whose bytes are not UTF-8 with a
// replacement character in their place: a path that names no file, or another one than the
// person chose. Such a path is taken only when it names a file and no other name of its folders
// reads alike; otherwise what went wrong is the name on its way here, not the file: "bad_input".
// A file whose name really holds the character is found, and taken.
bool name_not_passed_whole(const std::filesystem::path& path) {
    if (path.native().find(kReplacement) == std::string::npos) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
    return another_name_reads_alike(path);
}

}  // namespace

std::variant<PendingFile, CommandError> inspect_dropped_paths(
    const std::vector<std::filesystem::path>& paths) {
    if (paths.size() != 1) return command_error(AgentErrorCode::not_a_file);
    const std::filesystem::path& path = paths.front();
    if (name_not_passed_whole(path)) return command_error(AgentErrorCode::bad_input);
    auto input = open_input_file(path);
    if (!input) return input.error();
    PendingFile file;
    file.path = path;
    file.folder = input->folder_identity;
    file.name = file_name_of(path);
    file.size = static_cast<std::uint64_t>(input->info.st_size);
    file.decrypt = starts_with_magic(*input);
    return file;
}

namespace {

void put_pending(FileState& state, std::variant<PendingFile, CommandError> chosen) {
    if (const auto* file = std::get_if<PendingFile>(&chosen);
        file && file->path.has_parent_path()) {
        state.last_folder.with([&](std::optional<std::filesystem::path>& folder) {
            folder = file->path.parent_path();
        });
    }
    // Another file takes the card's place: how the last run went is no longer what the page
    // would come back to. A run still going keeps its note.
    state.last_run.with([](std::optional<FileRunNote>& note) {
        if (note && note->outcome) note.reset();
    });
    state.pending.with([&](PendingFileSlot& slot) {
        if (auto* file = std::get_if<PendingFile>(&chosen)) {
            slot = std::move(*file);
        } else {
            slot = std::get<CommandError>(std::move(chosen));
        }
    });
}

}  // namespace

void store_chosen_file(FileState& state, std::variant<PendingFile, CommandError> chosen) {
    put_pending(state, std::move(chosen));
    state.start_for.with([](auto& group) { group.reset(); });
}

Result<nlohmann::ordered_json, CommandError> take_dropped_file_snapshot(FileState& state) {
    auto answer = state.pending.with(
        [&](PendingFileSlot& slot) -> Result<nlohmann::ordered_json, CommandError> {
            if (const auto* error = std::get_if<CommandError>(&slot)) return *error;
            const auto* file = std::get_if<PendingFile>(&slot);
            if (file == nullptr) return nlohmann::ordered_json(nullptr);
            std::optional<std::string> group =
                state.start_for.with([](auto& start_for) { return std::exchange(start_for, {}); });
            if (file->decrypt) group.reset();
            return nlohmann::ordered_json{
                {"name", file->name},
                {"size", file->size},
                {"decrypt", file->decrypt},
                {"start_for", group ? nlohmann::ordered_json(*group) : nlohmann::ordered_json()}};
        });
    // Whatever the answer, a page has it now: the panel may take the next file that comes.
    pending_file_fetched(state);
    return answer;
}

bool take_file_arguments(FileState& state, const std::vector<std::string>& arguments,
                         std::string_view folder) {
    auto launch = launch_files(arguments, folder);
    if (!launch) return false;
    std::vector<NotTakenFile> busy;
    for (const LaunchFileValue& value : launch->files) {
        const auto* refusal = std::get_if<CommandError>(&value.file);
        busy.push_back({value.name, refusal != nullptr ? std::optional(*refusal) : std::nullopt});
    }
    // A file manager hands every chosen file to one launch: the panel is offered them in turn.
    // The first that can be taken is; every one before it that cannot is named with its own
    // reason, and every one after it as not taken, the panel having a file now.
    offer_to_tools_panel(state, busy, [&](std::vector<NotTakenFile>& not_taken) {
        bool taken = false;
        std::optional<CommandError> first_refusal;
        for (const LaunchFileValue& value : launch->files) {
            if (const auto* refusal = std::get_if<CommandError>(&value.file)) {
                not_taken.push_back({value.name, *refusal});
                continue;
            }
            if (taken) {
                not_taken.push_back({value.name, std::nullopt});
                continue;
            }
            auto found = inspect_dropped_paths({std::get<std::filesystem::path>(value.file)});
            if (auto* file = std::get_if<PendingFile>(&found)) {
                put_pending(state, std::move(*file));
                taken = true;
                continue;
            }
            const CommandError& refusal = std::get<CommandError>(found);
            not_taken.push_back({value.name, refusal});
            if (!first_refusal) first_refusal = refusal;
        }
        // None here could be taken: the first refusal found is what the panel's page fetches,
        // as it is for a launch of that one file.
        if (!taken && first_refusal) put_pending(state, *first_refusal);
        if (!taken && !first_refusal) return false;
        state.start_for.with([&](auto& start_for) { start_for = launch->group; });
        return true;
    });
    return true;
}

}  // namespace velmir::agent::file
