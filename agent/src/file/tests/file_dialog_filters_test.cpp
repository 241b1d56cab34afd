// The file-type lists the dialogs are given, put through the toolkit's own filter matching (what
// the shown dialog does with them): which names each entry lets through; and the folder the
// dialog opens in.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file/file_browse.hpp"
#include "temp_folder.hpp"

namespace velmir::agent::file {
namespace {

// Whether the toolkit's filter made from `entry`, as the dialog makes it, offers a file of this
// name.
bool offers(const shell_fw::FileTypeFilter& entry, const std::string& name) {
    GtkFileFilter* filter = gtk_file_filter_new();
    g_object_ref_sink(filter);
    for (const std::string& pattern : entry.patterns)
        gtk_file_filter_add_pattern(filter, pattern.c_str());
    GtkFileFilterInfo info{};
    info.contains =
        static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
    const std::string path = "/home/ada/" + name;
    info.filename = path.c_str();
    info.display_name = name.c_str();
    const bool shown = gtk_file_filter_filter(filter, &info) != FALSE;
    g_object_unref(filter);
    return shown;
}

TEST(FileDialogFilters, DecryptingOffersProtectedFilesFirstAndEverythingSecond) {
    const shell_fw::OpenFileDialog dialog = file_open_dialog(/*decrypt=*/true, "tools");
    ASSERT_EQ(dialog.filters.size(), 2u);

    struct Case {
        std::string name;
        bool protected_entry;  // offered by the first entry
    };
    const Case cases[] = {
        {"report.pdf.velmir", true},  {"Q3 Plan.VELMIR", true},
        {"mixed.VeLmIr", true},       {"two dots..velmir", true},
        {"report.velmir.txt", false}, {"velmir", false},
        {"report.velmi", false},      {"report.velmirs", false},
        {"plain report", false},  // no dot at all: only "everything" offers it
        {"notes.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offers(dialog.filters[0], c.name), c.protected_entry);
        EXPECT_TRUE(offers(dialog.filters[1], c.name));
    }
}

TEST(FileDialogFolder, OpensWhereTheLastFileWasElseAtHome) {
    test::TempFolder folder;
    const std::filesystem::path last = folder.path() / "reports";
    const std::filesystem::path home = folder.path() / "home";
    std::filesystem::create_directory(last);
    std::filesystem::create_directory(home);
    std::ofstream(folder.path() / "a file") << "x";
    using Path = std::optional<std::filesystem::path>;
    struct Case {
        Path last;
        Path home;
        std::filesystem::path opens;
    };
    const Case cases[] = {
        {last, home, last},
        {std::nullopt, home, home},
        {folder.path() / "removed since", home, home},   // the last folder went
        {folder.path() / "a file", home, home},          // not a folder
        {std::filesystem::path("reports"), home, home},  // relative: not where the person was
        {std::nullopt, std::nullopt, {}},
        {std::nullopt, folder.path() / "no home", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last.value_or("(none)").string() + " / " +
                     c.home.value_or("(none)").string());
        EXPECT_EQ(dialog_start_folder(c.last, c.home), c.opens);
    }
}

}  // namespace
}  // namespace velmir::agent::file
