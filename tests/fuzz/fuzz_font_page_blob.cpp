// Font page blobs from outside, as both readers take them: a cooked page loaded as an asset (the
// UI's check of its width x height pixels against the payload) and a runtime cache page read back
// from disk (the fixed-size page rule, then its pixels read at the recorded offset). The target
// stamps the header the asset system checks first (magic, version, size, type), so the fuzzer
// works on the rest.
// Besides memory safety: the pixels either reader accepts lie inside the bytes, and a page one
// reader accepts has the size that reader needs.
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/font/font_cache.h"
#include "tests/fuzz/fuzz_blob_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < sizeof(UIFontPageBlobAsset) || size > FONT_PAGE_BLOB_SIZE + 4096) return 0;
    void* bytes = fuzz_blob_copy(data, size, "UIFontPageBlobAsset");
    if (!bytes) return 0;
    const UIFontPageBlobAsset* page = (const UIFontPageBlobAsset*)bytes;

    const u8* pixels = nullptr;
    u32 count = 0;
    if (font_page_blob_pixels(bytes, size, &pixels, &count)) {
        FUZZ_CHECK(count && (u64)count == (u64)page->width * page->height * 4);
        FUZZ_CHECK(pixels >= (const u8*)bytes && pixels + count <= (const u8*)bytes + size);
        volatile u8 sum = pixels[0] ^ pixels[count - 1];  // the sanitizers see both ends read
        (void)sum;
    } else {
        FUZZ_CHECK(!pixels && !count);
    }
    if (font_page_blob_usable(bytes, size)) {
        const u64 at = offsetof(UIFontPageBlobAsset, pixels) + (i64)page->pixels.offset;
        FUZZ_CHECK(at + FONT_PAGE_BYTES <= size);
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
