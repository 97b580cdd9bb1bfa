// The layout engine over declarations driven by arbitrary bytes: element trees
// with hostile sizes, counts, clip paths, floating parents and text slices.
// Properties besides memory safety: commands stay within their capacity, scissors
// nest, clip-path chains point backwards, and nothing reads past the context.
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/qv/engine/ui/layout_random_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_quiet_log();
    if (size > QV_KB(16)) return 0;
    static std::vector<u64> block;
    static Lyt_Context* ctx = lyt_random_context(&block);
    Lyt_SetCurrentContext(ctx);
    // Two frames of the same input: the second sees the first one's ids, scroll state and cache.
    for (int frame = 0; frame < 2; frame++) {
        LytRandomTreeResult r = lyt_random_frame(ctx, data, size);
        FUZZ_CHECK(r.ok);
    }
    return 0;
}
