#pragma once
// Records, in order, the file calls this test program makes under one folder, by replacing the C
// library's write, fsync, mkdir, rename, link and unlink calls (and their *at forms) for the whole
// program; each still does its work through the library's own call. Only the program that links
// file_call_trace.cpp is affected, so it stays out of the other test programs.
//
// Calls are written "<call> <name>" or "<call> <from> <to>", names relative to the traced folder
// ("." for the folder itself), with a temporary file's random part left out:
// "data/state.sealed.XyZ.tmp" reads "data/state.sealed.tmp".

#include <string>
#include <vector>

namespace velmir::test {

class FileCallTrace {
  public:
    // Starts recording calls on entries under `folder`; one trace at a time.
    explicit FileCallTrace(const std::string& folder);
    FileCallTrace(const FileCallTrace&) = delete;
    FileCallTrace& operator=(const FileCallTrace&) = delete;
    ~FileCallTrace();

    std::vector<std::string> calls() const;
    // While set, every fsync of a folder under the traced one (or of that folder) fails with EIO
    // after it is recorded, as a disk that cannot flush would.
    void fail_folder_flushes(bool fail);
};

}  // namespace velmir::test
