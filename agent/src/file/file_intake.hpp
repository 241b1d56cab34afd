#pragma once
// Files that come to the tools panel from outside its page: those a launch names with "--file"
// (as the file managers' entries start the agent) and those dropped on the Dock or the panel. The
// panel protects one file at a time. A file that comes while a run is under way, or before the
// panel's page fetched the file that came before it, is not taken, and neither is any other file
// of a launch than the one it offers. A file that cannot be taken at all (another computer's, a
// value that names none) is not taken either. None goes without a word: their names are kept,
// with the reason, for the page to tell.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_state.hpp"

namespace velmir::agent::file {

// The most names kept for the page; those beyond are only counted.
inline constexpr std::size_t kNotTakenNamesKept = 20;

// Runs `take`, which makes what came the pending file (or its refusal), when the panel may take a
// file now, and marks it as not yet fetched by the panel's page. Otherwise the names in `names`
// (what came) are kept as not taken. The files in `others` are kept as not taken either way.
// Whether `take` ran.
bool offer_to_tools_panel(FileState& state, const std::vector<std::string>& names,
                          const std::vector<NotTakenFile>& others,
                          const std::function<void()>& take);

// Files that came of which none can be taken: kept as not taken, the pending file left as it is.
void keep_not_taken(FileState& state, const std::vector<NotTakenFile>& files);

// A page fetched the pending file (file_dropped, or the dialog's answer).
void pending_file_fetched(FileState& state);

// What file_intake answers: {"new_file": a file came that no page has fetched yet, "not_taken":
// the names of those that came while the panel had another, "more": how many more were not
// taken, "refused": [{"name", "code", "message"}] for those that cannot be taken at all}, the
// names oldest first. The names are handed out once.
nlohmann::ordered_json take_tools_intake(FileState& state);

}  // namespace velmir::agent::file
