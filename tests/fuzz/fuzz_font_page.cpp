// Font cache page files over arbitrary roots: the input's first 88 bytes are the root of page 0,
// the next four bytes (little-endian, signed) move the file's length around a whole page blob, and
// the file is the root, then a counting byte pattern to that length. Beside it lies a cache blob
// that records one glyph on page 0. Properties besides memory safety: the page loads exactly when
// its root passes the page check against the file's length, and then holds the file's bytes from
// where the root points; otherwise the glyph is no longer resident.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/os/os_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const std::string& font_dir() {
    static std::string dir = [] {
        static std::string made = fuzz_temp_folder();
        // The cache blob: three glyphs, the first resident on page 0.
        static const u32 code_points[3] = {'A', 'B', 'C'};
        static const f32 advances[3] = {0.5f, 0.5f, 0.5f};
        static u16 classes[3] = {0, 0, 0};
        static u32 rows[1] = {0};
        static KernTables kern = {};
        kern.class1 = kern.class2 = classes;
        kern.row_offset = rows;
        FontBlobContent c = {};
        c.kern = &kern;
        c.units_per_em = 1000;
        c.code_points = code_points;
        c.advances = advances;
        c.glyph_count = 3;
        Allocator a = fuzz_allocator();
        u32 size = 0;
        UIFontBlobAsset* blob = font_blob_build(&c, &a, &size);
        if (!blob) abort();
        MsdfGlyph* g = (MsdfGlyph*)((u8*)&blob->glyphs + blob->glyphs.offset);
        g[0].resident = 1;
        g[0].page = 0;
        if (!os_write_file((made + "/font_1.qva").c_str(), blob, size)) abort();
        fuzz_end_input();
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < sizeof(UIFontPageBlobAsset) + 4 || size > 4096) return 0;
    const std::string& dir = font_dir();
    i32 delta;
    memcpy(&delta, data + sizeof(UIFontPageBlobAsset), 4);
    delta %= 256;
    const u64 length = (u64)((i64)FONT_PAGE_BLOB_SIZE + delta);
    static std::vector<u8> file;
    file.resize(length);
    for (u64 i = 0; i < length; i++) file[i] = (u8)(i * 7 + 3);
    memcpy(file.data(), data, sizeof(UIFontPageBlobAsset));
    FUZZ_CHECK(os_write_file((dir + "/font_1.p000.qva").c_str(), file.data(), length));

    Arena* arena = arena_create_raw(FONT_RUNTIME_RESERVE, 0);
    FontRuntime* rt = (FontRuntime*)arena_push(arena, sizeof(FontRuntime), 16, 1);
    rt->arena = arena;
    arena_allocator(&rt->allocator, arena);
    FUZZ_CHECK(font_cache_base_name(rt->cache_base, sizeof rt->cache_base, dir.c_str(), 1));
    FUZZ_CHECK(font_runtime_load_cache(rt));
    UIFontPageBlobAsset root;
    memcpy(&root, data, sizeof root);
    const bool usable = font_page_blob_usable(&root, length);
    FUZZ_CHECK((rt->page_pixels[0] != nullptr) == usable);
    FUZZ_CHECK((rt->glyphs[0].resident != 0) == usable);
    if (usable) {
        const u64 at = offsetof(UIFontPageBlobAsset, pixels) + (i64)root.pixels.offset;
        FUZZ_CHECK(at + FONT_PAGE_BYTES <= length);
        FUZZ_CHECK(memcmp(rt->page_pixels[0], file.data() + at, FONT_PAGE_BYTES) == 0);
    }
    arena_destroy(arena);
    fuzz_end_input();
    return 0;
}
