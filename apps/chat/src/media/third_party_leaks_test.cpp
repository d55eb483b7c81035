// GLib allocates its tables in a library constructor before main and keeps
// them for the life of the process; LeakSanitizer cannot see past its
// frames without the slow unwinder. Our own allocations stay checked.

extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
