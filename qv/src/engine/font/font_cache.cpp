#include "qv/src/engine/font/font_cache.h"

#include <stdio.h>
#include <string.h>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/ttf_reader.h"

static b32 font_cache_fits(char* out, u32 capacity, int n) {
    if (n < 0 || (u32)n >= capacity) {
        if (capacity) out[0] = 0;
        return 0;
    }
    return 1;
}

b32 font_cache_base_name(char* out, u32 capacity, const char* dir, u64 key) {
    return font_cache_fits(out, capacity, snprintf(out, capacity, "%s/font_%llu", dir, (unsigned long long)key));
}

b32 font_cache_blob_name(char* out, u32 capacity, const char* base) {
    return font_cache_fits(out, capacity, snprintf(out, capacity, "%s.qva", base));
}

b32 font_cache_page_name(char* out, u32 capacity, const char* base, u32 page) {
    return font_cache_fits(out, capacity, snprintf(out, capacity, "%s.p%03u.qva", base, page));
}

// Elements of an array field; the blob passed its typed-array checks when it was loaded.
static const void* font_blob_array(const BlobPtr* p) { return p->size ? (const u8*)p + p->offset : nullptr; }

f32 font_blob_kerning(const UIFontBlobAsset* blob, u32 left, u32 right) {
    const MsdfKernException* ex = (const MsdfKernException*)font_blob_array(&blob->kern_exceptions);
    const u32 ex_count = blob->kern_exceptions.size / sizeof(MsdfKernException);
    const u32 pair = (left << 16) | right;
    u32 lo = 0, hi = ex_count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (ex[mid].pair < pair) lo = mid + 1;
        else hi = mid;
    }
    if (lo < ex_count && ex[lo].pair == pair) return ex[lo].value * blob->kern_scale;
    const MsdfGlyph* glyphs = (const MsdfGlyph*)font_blob_array(&blob->glyphs);
    const u32 glyph_count = blob->glyphs.size / sizeof(MsdfGlyph);
    if (left >= glyph_count || right >= glyph_count) return 0;
    const u32 c1 = glyphs[left].kern_class1, c2 = glyphs[right].kern_class2;
    if (c1 == 0 || c1 >= blob->kern_class1_count || c2 == 0) return 0;
    const u32* rows = (const u32*)font_blob_array(&blob->kern_row_offset);
    const MsdfKernMatrixEntry* m = (const MsdfKernMatrixEntry*)font_blob_array(&blob->kern_matrix);
    if (!rows || !m || blob->kern_row_offset.size / 4 < (u32)blob->kern_class1_count + 1) return 0;
    const u32 entries = blob->kern_matrix.size / sizeof(MsdfKernMatrixEntry);
    for (u32 e = rows[c1]; e < rows[c1 + 1] && e < entries; ++e)
        if (m[e].class2 == c2) return m[e].value * blob->kern_scale;
    return 0;
}

b32 font_file_vertical_metrics(const u8* data, u32 length, i32* units_per_em, FontVMetrics* out) {
    TtfBytes b = {data, length};
    const u32 face = ttf_collection_first_offset(b);
    const u32 head = ttf_table_offset(b, face, TTF_TAG('h', 'e', 'a', 'd'));
    *units_per_em = head ? ttf_read_u16(b, head + 18 < head ? 0xFFFFFFFFu : head + 18) : 0;
    *out = ttf_vmetrics(b, face);
    return 1;
}
