#pragma once
// One "encrypt for this group" entry in the file managers' menus per group this device may
// encrypt for, each starting the agent with "--file <the chosen file> --group <the group id>",
// for each of three file managers: a service menu (service_menu.hpp), a GNOME Files script
// (files_script.hpp) and a Nemo action (nemo_action.hpp). Only the agent's own files are ever
// replaced or deleted in their folders.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/workspace_reply.hpp"

namespace velmir::agent::workspace {

struct FileManagerVerb {
    std::string label;
    std::string group_id;

    friend bool operator==(const FileManagerVerb&, const FileManagerVerb&) = default;
};

inline constexpr std::size_t kMaxFileManagerVerbs = 20;
// The longest label, in Unicode scalar values.
inline constexpr std::size_t kVerbLabelScalars = 60;

// "<group> (<project>)" without control characters, cut after 60 scalar values. Each kind of
// entry escapes what its file manager reads specially in it.
std::string verb_label(std::string_view group_name, std::string_view project_name);

// The verbs of the groups that qualify (this device APPROVED or its standing unknown, a group id
// of UUID text in either case), in project order then group order, at most kMaxFileManagerVerbs.
std::vector<FileManagerVerb> file_manager_verbs_of(const account::WorkspaceReply& workspace);

// An absolute path without control characters: a program every kind of entry can start.
bool is_verb_program(std::string_view program) noexcept;

// Where the files go and what they start.
struct VerbPlace {
    std::string data;                    // the user's data folder; each kind has a folder in it
    std::optional<std::string> program;  // the agent's own program; none when unknown
};

// $XDG_DATA_HOME (an absolute path; else $HOME/.local/share), with the running program
// (/proc/self/exe).
VerbPlace default_verb_place();

// The verbs written so far by this process, and the one mutex all writing holds.
class FileManagerVerbs {
  public:
    explicit FileManagerVerbs(std::function<VerbPlace()> place = default_verb_place)
        : place_(std::move(place)) {}

    // Makes each kind's folder hold exactly these verbs' files. The same list as the last one
    // written touches nothing; the first call of a process always writes. Failures are not
    // reported: a file that could not be written is missing until the list changes or the agent
    // runs again. Without the program's path nothing is written, yet the list counts as written.
    void write(const std::vector<FileManagerVerb>& verbs);
    // The same, only when `current` (asked under the mutex) says the list is still the one to
    // show: a list loaded for a session that has ended meanwhile never replaces what that end
    // wrote, since the end writes only after the session is gone.
    void write_if(const std::vector<FileManagerVerb>& verbs, const std::function<bool()>& current);
    // Every verb file removed (sign-out).
    void remove() { write({}); }

  private:
    std::function<VerbPlace()> place_;
    std::mutex mutex_;
    std::optional<std::vector<FileManagerVerb>> last_;
};

// The agent's one instance.
FileManagerVerbs& file_manager_verbs();

}  // namespace velmir::agent::workspace
