// Leaks the toolkit and the web engine keep on purpose for the life of a process (type system,
// fonts, caches, the engine's process pool, the accessibility bus's connection with the calls it
// gave up waiting for, the display's OpenGL driver that the painting probe loads and lets go of)
// are not ours to fix; every leak in our own code is still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libcairo.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libayatana\n"
           "leak:libdbusmenu\n"
           "leak:libX11.so\n"
           "leak:libgdk_pixbuf\n"
           "leak:libatspi.so\n"
           "leak:libdbus-1.so\n"
           "leak:_dri.so\n";
}
