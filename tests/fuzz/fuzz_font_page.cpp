// Font cache page files over arbitrary roots, in memory: the input's first 88 bytes are the root of
// a page file and the next four bytes (little-endian, signed) move the file's length around a
// whole page blob. The runtime reads a page file's root, then its pixels where the layout check
// says. Properties besides memory safety: the layout is given exactly when the file's length is
// one a page can have and the root passes the page check against it, and then the pixels lie
// where the root points, inside the file.
#include <stddef.h>
#include <string.h>

#include "qv/src/engine/font/font_cache.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < sizeof(UIFontPageBlobAsset) + 4 || size > 4096) return 0;
    i32 delta;
    memcpy(&delta, data + sizeof(UIFontPageBlobAsset), 4);
    delta %= 8192;
    const u64 length = (u64)((i64)FONT_PAGE_BLOB_SIZE + delta);
    UIFontPageBlobAsset root;
    memcpy(&root, data, sizeof root);
    u64 at = 0;
    const b32 usable = font_page_file_pixels_at(&root, length, &at);
    const bool fits = length >= sizeof root && length <= FONT_PAGE_BLOB_SIZE + 4096;
    FUZZ_CHECK(usable == (fits && font_page_blob_usable(&root, length)));
    if (usable) {
        FUZZ_CHECK((i64)at == (i64)offsetof(UIFontPageBlobAsset, pixels) + (i64)root.pixels.offset);
        FUZZ_CHECK(at + FONT_PAGE_BYTES <= length);
    }
    fuzz_end_input();
    return 0;
}
