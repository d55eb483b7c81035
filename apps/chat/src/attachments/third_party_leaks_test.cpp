// The views and demo pictures draw text, and fontconfig keeps its
// process-wide configuration until exit; LeakSanitizer would report it in
// this binary. Our own allocations stay checked.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
