// PNG and JPEG texture sources and the images inside imported models, over arbitrary bytes, read
// as the texture cook and the model import read them: the header first (size and channels), an
// image over 16 megapixels refused before decoding (the import's budget; the target
// takes at most 256 x 256), then the decode to RGBA8
// and the cook's alpha scan. Properties besides memory safety: the decode gives the size the
// header gave; the alpha scan reports a cut-off only when it reports alpha, and scans no more
// pixels than there are.
#include <stb/stb_image.h>
#include <string.h>

#include "qv/src/engine/assets/cook/asset_cook.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const u64 k_max_pixels = 256 * 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, (int)size, &w, &h, &comp) || w <= 0 || h <= 0) return 0;
    if ((u64)w * (u64)h > (16ull << 20)) return 0;  // the import's budget
    // Beyond it, the target decodes small images only, so the fuzzer runs fast: a larger image
    // walks the same decoder paths more times.
    if ((u64)w * (u64)h > k_max_pixels) return 0;
    int dw = 0, dh = 0, dc = 0;
    u8* pixels = stbi_load_from_memory(data, (int)size, &dw, &dh, &dc, 4);
    if (pixels) {
        FUZZ_CHECK(dw == w && dh == h);
        b32 alpha = 0, cutoff = 0;
        const u64 scanned = tex_alpha_scan(pixels, (u64)w * (u64)h, &alpha, &cutoff);
        FUZZ_CHECK(!cutoff || alpha);
        FUZZ_CHECK(scanned <= (u64)w * (u64)h);
        stbi_image_free(pixels);
    }
    fuzz_end_input();
    return 0;
}
