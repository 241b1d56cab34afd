#include "file/file_intake.hpp"

namespace velmir::agent::file {
namespace {

void keep(ToolsIntake& intake, NotTakenFile file) {
    if (intake.not_taken.size() < kNotTakenNamesKept) {
        intake.not_taken.push_back(std::move(file));
    } else {
        ++intake.more_not_taken;
    }
}

}  // namespace

bool offer_to_tools_panel(FileState& state, const std::vector<NotTakenFile>& busy,
                          const TakeFile& take) {
    return state.intake.with([&](ToolsIntake& intake) {
        // Held across the decision and the taking: two launches handed over at once cannot both
        // find the panel free.
        const bool free = !intake.unfetched && !state.job.running.load();
        if (!free) {
            for (const NotTakenFile& file : busy) keep(intake, file);
            return false;
        }
        std::vector<NotTakenFile> not_taken;
        if (take(not_taken)) intake.unfetched = true;
        for (NotTakenFile& file : not_taken) keep(intake, std::move(file));
        return true;
    });
}

void pending_file_fetched(FileState& state) {
    state.intake.with([](ToolsIntake& intake) { intake.unfetched = false; });
}

nlohmann::ordered_json take_tools_intake(FileState& state) {
    return state.intake.with([](ToolsIntake& intake) {
        auto busy = nlohmann::ordered_json::array();
        auto refused = nlohmann::ordered_json::array();
        for (const NotTakenFile& file : intake.not_taken) {
            if (!file.refusal) {
                busy.push_back(file.name);
                continue;
            }
            refused.push_back(
                {{"name", file.name},
                 {"code", std::string(engine_client::command_error_text(file.refusal->code))},
                 {"message", std::string(file.refusal->message())}});
        }
        nlohmann::ordered_json answer{{"new_file", intake.unfetched},
                                      {"not_taken", std::move(busy)},
                                      {"more", intake.more_not_taken},
                                      {"refused", std::move(refused)}};
        intake.not_taken.clear();
        intake.more_not_taken = 0;
        return answer;
    });
}

}  // namespace velmir::agent::file
