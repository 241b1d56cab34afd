// Build-time packer of the app's window icon: renders an image file (any format the image
// library reads, SVG included) at a square size and writes C++ source of a shell_fw::Icon.
//
//   velmir_icon_pack --image <file> --size <pixels> --out <file.cpp> --function <qualified name>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "velmir_icon_pack: " << what << "\n";
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string image;
    std::string out;
    std::string function;
    int size = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--image") {
            image = value;
        } else if (option == "--size") {
            size = std::atoi(value.c_str());
        } else if (option == "--out") {
            out = value;
        } else if (option == "--function") {
            function = value;
        } else {
            fail("unknown argument " + option);
        }
    }
    if (image.empty() || out.empty() || function.empty() || size <= 0) {
        fail("usage: --image <file> --size <pixels> --out <file.cpp> --function <name>");
    }
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(image.c_str(), size, size, FALSE, &error);
    if (loaded == nullptr) fail("cannot read " + image + ": " + (error ? error->message : ""));
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);

    const std::size_t split = function.rfind("::");
    const std::string ns = split == std::string::npos ? "" : function.substr(0, split);
    const std::string name = split == std::string::npos ? function : function.substr(split + 2);
    std::ostringstream text;
    text << "// Made by velmir_icon_pack from " << image << "; do not edit.\n"
         << "#include \"shell-fw/app.hpp\"\n\n";
    if (!ns.empty()) text << "namespace " << ns << " {\n\n";
    text << "const velmir::shell_fw::Icon& " << name << "() {\n"
         << "    static const velmir::shell_fw::Icon icon{" << width << ", " << height << ", {";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) {
            if (x % 16 == 0) text << "\n       ";
            text << " " << static_cast<unsigned>(pixels[y * stride + x]) << ",";
        }
    }
    text << "\n    }};\n    return icon;\n}\n";
    if (!ns.empty()) text << "\n}  // namespace " << ns << "\n";
    g_object_unref(rgba);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text.str();
    if (!file) fail("cannot write " + out);
    return 0;
}
