// Libraries the toolkit runs on keep process-wide caches that they never free
// (fontconfig's configuration, the D-Bus connection SDL opens for its input
// method support). LeakSanitizer would report them at exit in every test that
// draws text or opens a window; our own allocations stay checked.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
