#pragma once
// One "encrypt for this group" entry in the file manager's menu per group this device may
// encrypt for: a desktop-entry file per group in the user's service-menu folder, each starting
// the agent with "--file <the chosen file> --group <the group id>". The files
// velmir-g01.desktop to velmir-g20.desktop are the agent's alone: only names of that pattern are
// ever replaced or deleted there, so nothing else in the folder is touched.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/workspace_reply.hpp"

namespace velmir::agent {

struct FileManagerVerb {
    std::string label;
    std::string group_id;

    friend bool operator==(const FileManagerVerb&, const FileManagerVerb&) = default;
};

inline constexpr std::size_t kMaxFileManagerVerbs = 20;
// The longest label, in Unicode scalar values, before "&" is doubled.
inline constexpr std::size_t kVerbLabelScalars = 60;

// 36 characters, "-" at 8, 13, 18 and 23 and a hexadecimal digit of either case elsewhere.
bool is_verb_group_id(std::string_view text) noexcept;

// "<group> (<project>)" without control characters, cut after 60 scalar values, then every "&"
// doubled.
std::string verb_label(std::string_view group_name, std::string_view project_name);

// The verbs of the groups that qualify (this device APPROVED or its standing unknown, a group id
// by is_verb_group_id), in project order then group order, at most kMaxFileManagerVerbs.
std::vector<FileManagerVerb> file_manager_verbs_of(const WorkspaceReply& workspace);

// Where the files go and what they start.
struct VerbPlace {
    std::string folder;                  // the service-menu folder
    std::optional<std::string> program;  // the agent's own program; none when unknown
};

// $XDG_DATA_HOME (an absolute path; else $HOME/.local/share) and "kio/servicemenus", with the
// running program (/proc/self/exe).
VerbPlace default_verb_place();

// The file for one verb, or none when the program's path cannot be written in an Exec line (it
// holds a control character or is not absolute).
std::optional<std::string> verb_file_text(const FileManagerVerb& verb, std::string_view program);

// The verbs written so far by this process, and the one mutex all writing holds.
class FileManagerVerbs {
  public:
    explicit FileManagerVerbs(std::function<VerbPlace()> place = default_verb_place)
        : place_(std::move(place)) {}

    // Makes the folder hold exactly these verbs' files. The same list as the last one written
    // touches nothing; the first call of a process always writes. Failures are not reported: a
    // file that could not be written is missing until the list changes or the agent runs again.
    // Without the program's path nothing is written, yet the list counts as written.
    void write(const std::vector<FileManagerVerb>& verbs);
    // Every verb file removed (sign-out).
    void remove() { write({}); }

  private:
    std::function<VerbPlace()> place_;
    std::mutex mutex_;
    std::optional<std::vector<FileManagerVerb>> last_;
};

// The agent's one instance.
FileManagerVerbs& file_manager_verbs();

}  // namespace velmir::agent
