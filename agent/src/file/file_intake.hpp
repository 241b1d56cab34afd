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

// When the panel may take a file now, runs `take`, which makes what came the pending file (or
// stores its refusal) and adds to its argument the files of what came that it did not take, each
// with its own refusal or, when the panel now has another, none; it answers whether it stored
// anything, which the panel's page has then yet to fetch. Otherwise nothing is taken and `busy`
// is kept: what came, named as not taken, with the refusal of each file that has one of its
// own. Whether `take` ran.
using TakeFile = std::function<bool(std::vector<NotTakenFile>& not_taken)>;
bool offer_to_tools_panel(FileState& state, const std::vector<NotTakenFile>& busy,
                          const TakeFile& take);

// A page fetched the pending file (file_dropped, or the dialog's answer).
void pending_file_fetched(FileState& state);

// What file_intake answers: {"new_file": a file came that no page has fetched yet, "not_taken":
// the names of those that came while the panel had another, "more": how many more were not
// taken, "refused": [{"name", "code", "message"}] for those that cannot be taken at all}, the
// names oldest first. The names are handed out once.
nlohmann::ordered_json take_tools_intake(FileState& state);

}  // namespace velmir::agent::file
