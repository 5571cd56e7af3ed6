// For the programs that load GStreamer, under the sanitizers: GLib allocates in its library
// constructor and keeps it for the process's life. GLib has no frame pointers: only the slow
// unwinder sees that constructor in the allocation's stack.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
