// LeakSanitizer reads its suppressions (Mesa's and LLVM's own allocations) from
// the file beside the tests; the build passes its path.
#ifdef QV_GPU_LSAN_SUPPRESSIONS
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "suppressions=" QV_GPU_LSAN_SUPPRESSIONS;
}
#endif
