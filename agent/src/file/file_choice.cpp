#include "file/file_choice.hpp"

#include <array>
#include <string_view>

#include "app_state.hpp"
#include "base/whole_io.hpp"
#include "file/file_intake.hpp"
#include "file/file_job.hpp"
#include "file/input_file.hpp"
#include "file/launch_file.hpp"
#include "file/output_name.hpp"

namespace velmir::agent::file {
namespace {

using engine_client::AgentErrorCode;
using engine_client::command_error;
using engine_client::CommandError;

constexpr std::array<std::uint8_t, 8> kMagic{'V', 'E', 'L', 'M', 'I', 'R', 'F', 0x01};

// The first 8 bytes are the protected-file magic. A file that cannot be read counts as one to
// encrypt; the run finds out the rest.
bool starts_with_magic(const InputFile& input) {
    std::array<std::uint8_t, kMagic.size()> head{};
    return input.fd.valid() && read_exact(input.fd.get(), head).ok() && head == kMagic;
}

}  // namespace

std::variant<PendingFile, CommandError> inspect_dropped_paths(
    const std::vector<std::filesystem::path>& paths) {
    if (paths.size() != 1) return command_error(AgentErrorCode::not_a_file);
    const std::filesystem::path& path = paths.front();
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

void put_pending(AppState& state, std::variant<PendingFile, CommandError> chosen) {
    if (const auto* file = std::get_if<PendingFile>(&chosen);
        file && file->path.has_parent_path()) {
        state.file.last_folder.with([&](std::optional<std::filesystem::path>& folder) {
            folder = file->path.parent_path();
        });
    }
    // Another file takes the card's place: how the last run went is no longer what the page
    // would come back to. A run still going keeps its note.
    state.file.last_run.with([](std::optional<FileRunNote>& note) {
        if (note && note->outcome) note.reset();
    });
    state.file.pending.with([&](PendingFileSlot& slot) {
        if (auto* file = std::get_if<PendingFile>(&chosen)) {
            slot = std::move(*file);
        } else {
            slot = std::get<CommandError>(std::move(chosen));
        }
    });
}

}  // namespace

void store_chosen_file(AppState& state, std::variant<PendingFile, CommandError> chosen) {
    put_pending(state, std::move(chosen));
    state.file.start_for.with([](auto& group) { group.reset(); });
}

Result<nlohmann::ordered_json, CommandError> take_dropped_file_snapshot(AppState& state) {
    auto answer = state.file.pending.with(
        [&](PendingFileSlot& slot) -> Result<nlohmann::ordered_json, CommandError> {
            if (const auto* error = std::get_if<CommandError>(&slot)) return *error;
            const auto* file = std::get_if<PendingFile>(&slot);
            if (file == nullptr) return nlohmann::ordered_json(nullptr);
            std::optional<std::string> group = state.file.start_for.with(
                [](auto& start_for) { return std::exchange(start_for, {}); });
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

bool take_file_arguments(AppState& state, const std::vector<std::string>& arguments) {
    const auto file_flag = std::find(arguments.begin(), arguments.end(), "--file");
    if (file_flag == arguments.end() || file_flag + 1 == arguments.end()) return false;
    const auto chosen = launch_file(*(file_flag + 1));
    if (!chosen) return false;
    std::optional<std::string> group;
    const auto group_flag = std::find(arguments.begin(), arguments.end(), "--group");
    if (group_flag != arguments.end()) {
        if (group_flag + 1 == arguments.end() || !is_group_id(*(group_flag + 1), /*any_case=*/true))
            return false;
        group = *(group_flag + 1);
    }
    // A file manager hands every chosen file to one launch; the panel takes the first.
    std::vector<std::string> others;
    for (auto it = file_flag + 2; it < arguments.end(); ++it) {
        if (*it == "--file" && it + 1 != arguments.end()) others.push_back(launch_file_name(*++it));
    }
    offer_to_tools_panel(state, {launch_file_name(*(file_flag + 1))}, others, [&] {
        const auto* path = std::get_if<std::filesystem::path>(&*chosen);
        put_pending(state, path != nullptr ? inspect_dropped_paths({*path})
                                           : std::get<CommandError>(*chosen));
        state.file.start_for.with([&](auto& start_for) { start_for = group; });
    });
    return true;
}

}  // namespace velmir::agent::file
