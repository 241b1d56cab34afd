// Build-time writer of the pages the UI build makes: one per window of the window table, its
// label and its page, as a JSON object ({"main": "index.html", ...}) that vite.config.js reads.
//
//   velmir_window_pages <output .json>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "window_table.hpp"

namespace {

int fail(std::string_view what) {
    std::cerr << "velmir_window_pages: " << what << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: velmir_window_pages <output>");
    // Labels and pages are plain names of the table: nothing in them needs escaping.
    std::string text = "{";
    for (const velmir::agent::WindowEntry& entry : velmir::agent::kWindowTable) {
        if (text.size() > 1) text += ", ";
        text += "\"";
        text += entry.label;
        text += "\": \"";
        text += entry.page;
        text += "\"";
    }
    text += "}\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return fail(std::string("cannot write ") + argv[1]);
    return 0;
}
