// LeakSanitizer reads its suppressions (Mesa's and LLVM's own allocations) from
// the file beside the tests; the build passes its path.
//
// It also leaves the driver's dynamic thread-local blocks to the heap scan: the sanitizer of this
// compiler sizes a block that __tls_get_addr hands out by a header it expects from an old C
// library, and takes it for one whenever the block happens to start 16 bytes into a page. The
// driver's queue thread takes such blocks (when it compiles a shader variant that Mesa's shader
// cache lacks, for one), and where the heap puts them decides whether the check at exit walks a
// range of garbage size and dies ("Tracer caught signal 11") in a process whose tests passed.
// The blocks are heap blocks of the C library all the same, found and scanned as the rest.
#ifdef QV_GPU_LSAN_SUPPRESSIONS
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0:suppressions=" QV_GPU_LSAN_SUPPRESSIONS;
}
#endif
