#include "file/file_intake.hpp"

#include "app_state.hpp"

namespace velmir::agent::file {
namespace {

void keep_not_taken(ToolsIntake& intake, const std::string& name) {
    if (intake.not_taken.size() < kNotTakenNamesKept) {
        intake.not_taken.push_back(name);
    } else {
        ++intake.more_not_taken;
    }
}

}  // namespace

bool offer_to_tools_panel(AppState& state, const std::vector<std::string>& names,
                          const std::vector<std::string>& others,
                          const std::function<void()>& take) {
    return state.file.intake.with([&](ToolsIntake& intake) {
        // Held across the decision and the taking: two launches handed over at once cannot both
        // find the panel free.
        const bool free = !intake.unfetched && !state.file.job.running.load();
        if (free) {
            take();
            intake.unfetched = true;
        } else {
            for (const std::string& name : names) keep_not_taken(intake, name);
        }
        for (const std::string& other : others) keep_not_taken(intake, other);
        return free;
    });
}

void pending_file_fetched(AppState& state) {
    state.file.intake.with([](ToolsIntake& intake) { intake.unfetched = false; });
}

nlohmann::ordered_json take_tools_intake(AppState& state) {
    return state.file.intake.with([](ToolsIntake& intake) {
        nlohmann::ordered_json answer{{"new_file", intake.unfetched},
                                      {"not_taken", intake.not_taken},
                                      {"more", intake.more_not_taken}};
        intake.not_taken.clear();
        intake.more_not_taken = 0;
        return answer;
    });
}

}  // namespace velmir::agent::file
