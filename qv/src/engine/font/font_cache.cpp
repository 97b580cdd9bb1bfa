/*
 * Builds, validates and reads relocatable font blobs and atlas page blobs, and formats the names
 * of their cache files. A builder sums the whole size first, makes one allocation, then lays a
 * fixed root followed by 4-aligned arrays that the root reaches through offsets relative to each
 * BlobPtr field. Bytes read back go through the usable checks before the kerning lookup walks
 * them, because the lookup relies on sorted exceptions and rising row offsets. The cell functions
 * at the end work on raw page pixels and need no blob.
 */
#include "qv/src/engine/font/font_cache.h"

#include <stdio.h>
#include <string.h>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/ttf_reader.h"

// n is the length snprintf wanted, without the NUL, so n equal to capacity already means a
// truncated name. Such a name is emptied rather than left cut short, where it could match another
// file.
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

// Page 7 of base "a/font_1" gives "a/font_1.p007.qva"; pages from 1000 on simply take more digits.
b32 font_cache_page_name(char* out, u32 capacity, const char* base, u32 page) {
    return font_cache_fits(out, capacity, snprintf(out, capacity, "%s.p%03u.qva", base, page));
}

// Elements of an array field; the blob passed its typed-array checks when it was loaded.
static const void* font_blob_array(const BlobPtr* p) { return p->size ? (const u8*)p + p->offset : nullptr; }

f32 font_blob_kerning(const UIFontBlobAsset* blob, u32 left, u32 right) {
    const MsdfKernException* ex = (const MsdfKernException*)font_blob_array(&blob->kern_exceptions);
    const u32 ex_count = blob->kern_exceptions.size / sizeof(MsdfKernException);
    // The left glyph takes the high half, so pairs sort by left and then right: left 3, right 5
    // gives 3 * 65536 + 5 = 196613.
    const u32 pair = (left << 16) | right;
    u32 lo = 0, hi = ex_count;
    // Lower-bound search: lo ends at the first pair not below the wanted one, or at ex_count. With
    // no exceptions the loop never runs and the null ex is not touched.
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (ex[mid].pair < pair) lo = mid + 1;
        else hi = mid;
    }
    // An exception ends the lookup even when its value is 0, which is how a pair can cancel the
    // kerning of its classes.
    if (lo < ex_count && ex[lo].pair == pair) return ex[lo].value * blob->kern_scale;
    const MsdfGlyph* glyphs = (const MsdfGlyph*)font_blob_array(&blob->glyphs);
    const u32 glyph_count = blob->glyphs.size / sizeof(MsdfGlyph);
    if (left >= glyph_count || right >= glyph_count) return 0;
    const u32 c1 = glyphs[left].kern_class1, c2 = glyphs[right].kern_class2;
    // Class 0 means no class on either side. The bound on c1 also keeps rows[c1 + 1] inside the
    // row table.
    if (c1 == 0 || c1 >= blob->kern_class1_count || c2 == 0) return 0;
    const u32* rows = (const u32*)font_blob_array(&blob->kern_row_offset);
    const MsdfKernMatrixEntry* m = (const MsdfKernMatrixEntry*)font_blob_array(&blob->kern_matrix);
    if (!rows || !m || blob->kern_row_offset.size / 4 < (u32)blob->kern_class1_count + 1) return 0;
    const u32 entries = blob->kern_matrix.size / sizeof(MsdfKernMatrixEntry);
    // Row c1 owns entries rows[c1] up to but not including rows[c1 + 1]. With rows {0, 0, 2, 5},
    // class 1 scans entries 0 and 1, and class 2 scans 2 to 4. A class2 that is not listed kerns
    // by 0.
    for (u32 e = rows[c1]; e < rows[c1 + 1] && e < entries; ++e)
        if (m[e].class2 == c2) return m[e].value * blob->kern_scale;
    return 0;
}

// ---------------------------------------------------------------------------
// Building

static const u32 FONT_BLOB_TYPE_HASH = reflect_type_hash("UIFontBlobAsset");
static const u32 FONT_PAGE_BLOB_TYPE_HASH = reflect_type_hash("UIFontPageBlobAsset");

static void font_blob_header(BlobAssetHeader* h, u64 size, u32 type_hash) {
    memset(h, 0, sizeof(*h));
    h->magic = BLOB_ASSET_MAGIC;
    h->asset_size = size;
    h->asset_type_hash = type_hash;
    h->version = BLOB_ASSET_VERSION;
}

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
static u64 font_align4(u64 v) { return (v + 3) & ~(u64)3; }

// Points p at `bytes` bytes at *at inside the blob and moves *at past them (4-aligned).
static void* font_blob_place(u8* base, BlobPtr* p, u64* at, u32 bytes, u32 type_size, u32 type_hash) {
    // The offset counts from the BlobPtr field itself, not from the blob's start, so the blob can
    // be moved or loaded anywhere as one piece. The glyphs field at byte 100 with its array at 192
    // stores 92. An empty array stores 0.
    p->offset = bytes ? (i32)(*at - (u64)((u8*)p - base)) : 0;
    p->size = bytes;
    p->type_size = type_size;
    p->typehash = type_hash;
    void* where = base + *at;
    *at = font_align4(*at + bytes);
    return where;
}

UIFontBlobAsset* font_blob_build(const FontBlobContent* c, Allocator* allocator, u32* out_size) {
    return font_blob_build_paged(c, nullptr, 0, allocator, out_size);
}

// The sizes summed here must match the placements below in both content and rounding, since
// nothing checks the cursor against the allocation later.
UIFontBlobAsset* font_blob_build_paged(const FontBlobContent* c, const char* const* page_paths, u32 page_count,
                                       Allocator* allocator, u32* out_size) {
    const KernTables* k = c->kern;
    const u64 glyph_bytes = (u64)c->glyph_count * sizeof(MsdfGlyph);
    const u64 row_bytes = ((u64)k->class1_count + 1) * 4;
    const u64 matrix_bytes = (u64)k->matrix_count * sizeof(MsdfKernMatrixEntry);
    const u64 exception_bytes = (u64)k->exception_count * sizeof(MsdfKernException);
    const u64 path_bytes = (u64)page_count * sizeof(StringBlob);
    u64 text_bytes = 0;
    // Each path is counted with its NUL and then rounded, so 7 characters take 8 bytes and 8
    // characters take 12.
    for (u32 p = 0; p < page_count; ++p) text_bytes += font_align4(strlen(page_paths[p]) + 1);
    const u64 size = sizeof(UIFontBlobAsset) + font_align4(glyph_bytes) + font_align4(row_bytes) +
                     font_align4(matrix_bytes) + font_align4(exception_bytes) + path_bytes + text_bytes;
    *out_size = 0;
    // The size is summed in 64 bits and tested before any narrowing, so the u32 casts of the parts
    // below cannot lose bits. On this failure, as on a failed allocation, *out_size stays 0.
    if (size > 0xFFFFFFFFu) return nullptr;
    // Zeroed memory is required: glyph residency and placement, alignment gaps and the NULs after
    // the paths are never written below.
    u8* base = (u8*)allocator->alloc(allocator->user, size, 16, 1);
    if (!base) return nullptr;
    UIFontBlobAsset* root = (UIFontBlobAsset*)base;
    font_blob_header(&root->header, size, FONT_BLOB_TYPE_HASH);
    const f32 upem = c->units_per_em ? (f32)c->units_per_em : 1.0f;
    root->atlas = MsdfAtlasInfo{FONT_ATLAS_DISTANCE_RANGE, 0, FONT_ATLAS_EM_SIZE, (f32)FONT_PAGE_SIZE,
                                (f32)FONT_PAGE_SIZE};
    root->metrics.em_size = c->units_per_em ? 1.0f : 0.0f;
    // Descent is negative below the baseline, so subtracting it adds height: ascent 800, descent
    // -200 and gap 90 at 1000 units per em give 1.09.
    root->metrics.line_height = (f32)(c->line_gap + c->ascent - c->descent) / upem;
    root->metrics.ascender = (f32)c->ascent / upem;
    root->metrics.descender = (f32)c->descent / upem;
    root->kern_scale = 1.0f / upem;
    root->kern_class1_count = k->class1_count;
    root->kern_class2_count = k->class2_count;

    u64 at = sizeof(UIFontBlobAsset);
    MsdfGlyph* glyphs = (MsdfGlyph*)font_blob_place(base, &root->glyphs, &at, (u32)glyph_bytes, sizeof(MsdfGlyph),
                                                    reflect_type_hash("MsdfGlyph"));
    // Code points, advances and both class arrays run in parallel, so index i must mean the same
    // glyph in all four. The kerning lookup takes these same indices.
    for (u32 i = 0; i < c->glyph_count; ++i) {
        glyphs[i].codepoint = c->code_points[i];
        glyphs[i].advance = c->advances[i];
        glyphs[i].kern_class1 = k->class1[i];
        glyphs[i].kern_class2 = k->class2[i];
    }
    memcpy(font_blob_place(base, &root->kern_row_offset, &at, (u32)row_bytes, 4, reflect_type_hash("u32")),
           k->row_offset, row_bytes);
    void* matrix = font_blob_place(base, &root->kern_matrix, &at, (u32)matrix_bytes, sizeof(MsdfKernMatrixEntry),
                                   reflect_type_hash("MsdfKernMatrixEntry"));
    // An empty matrix may come with a null source, which memcpy must not be given even for 0
    // bytes. The row offsets need no such test, as they hold at least one value.
    if (matrix_bytes) memcpy(matrix, k->matrix, matrix_bytes);
    void* exceptions = font_blob_place(base, &root->kern_exceptions, &at, (u32)exception_bytes,
                                       sizeof(MsdfKernException), reflect_type_hash("MsdfKernException"));
    if (exception_bytes) memcpy(exceptions, k->exceptions, exception_bytes);
    StringBlob* paths = (StringBlob*)font_blob_place(base, &root->page_paths, &at, (u32)path_bytes, sizeof(StringBlob),
                                                     reflect_type_hash("StringBlob"));
    for (u32 p = 0; p < page_count; ++p) {
        const u64 n = strlen(page_paths[p]);
        // Relative to this StringBlob element, not to the array or the blob, as with BlobPtr.
        paths[p].offset = (i32)(at - (u64)((u8*)&paths[p] - base));
        paths[p].len = (u32)n;
        memcpy(base + at, page_paths[p], n);  // the NUL is the zeroed allocation's
        at = font_align4(at + n + 1);
    }
    *out_size = (u32)size;
    return root;
}

UIFontPageBlobAsset* font_page_blob_build(u32 page_index, const u8* pixels, Allocator* allocator) {
    // Zeroing is requested only for a blank page; otherwise the root is cleared below and the copy
    // overwrites all the pixels.
    u8* base = (u8*)allocator->alloc(allocator->user, FONT_PAGE_BLOB_SIZE, 16, pixels ? 0 : 1);
    if (!base) return nullptr;
    UIFontPageBlobAsset* root = (UIFontPageBlobAsset*)base;
    memset(root, 0, sizeof(*root));
    font_blob_header(&root->header, FONT_PAGE_BLOB_SIZE, FONT_PAGE_BLOB_TYPE_HASH);
    root->page_index = page_index;
    root->width = FONT_PAGE_SIZE;
    root->height = FONT_PAGE_SIZE;
    u64 at = sizeof(UIFontPageBlobAsset);
    u8* dst = (u8*)font_blob_place(base, &root->pixels, &at, FONT_PAGE_BYTES, 1, reflect_type_hash("u8"));
    if (pixels) memcpy(dst, pixels, FONT_PAGE_BYTES);
    return root;
}

// ---------------------------------------------------------------------------
// Reading back

// Whether an array field lies wholly inside the blob with whole elements of its declared type.
static b32 font_blob_array_inside(const u8* base, u64 length, const BlobPtr* p, u32 type_size, const char* type) {
    // An empty array passes whatever its other fields hold, because readers get null for it.
    if (p->size == 0) return 1;
    if (p->type_size != type_size || p->size % type_size || p->typehash != reflect_type_hash(type)) return 0;
    // Kept signed because a damaged offset may be negative and point before the blob.
    const i64 start = (i64)((const u8*)p - base) + p->offset;
    return start >= 0 && (u64)start % 4 == 0 && (u64)start + p->size <= length;
}

static b32 font_header_usable(const void* bytes, u64 length, u64 root_size) {
    // The length test comes first, so the header and root fields are read only when the bytes hold
    // a whole root.
    if (!bytes || length < root_size) return 0;
    const BlobAssetHeader* h = (const BlobAssetHeader*)bytes;
    return h->magic == BLOB_ASSET_MAGIC && h->version == BLOB_ASSET_VERSION;
}

b32 font_blob_usable(const void* bytes, u64 length) {
    if (!font_header_usable(bytes, length, sizeof(UIFontBlobAsset))) return 0;
    const u8* base = (const u8*)bytes;
    const UIFontBlobAsset* b = (const UIFontBlobAsset*)bytes;
    if (b->header.asset_type_hash != FONT_BLOB_TYPE_HASH) return 0;
    if (!font_blob_array_inside(base, length, &b->glyphs, sizeof(MsdfGlyph), "MsdfGlyph") ||
        !font_blob_array_inside(base, length, &b->kern_row_offset, 4, "u32") ||
        !font_blob_array_inside(base, length, &b->kern_matrix, sizeof(MsdfKernMatrixEntry), "MsdfKernMatrixEntry") ||
        !font_blob_array_inside(base, length, &b->kern_exceptions, sizeof(MsdfKernException), "MsdfKernException") ||
        !font_blob_array_inside(base, length, &b->page_paths, sizeof(StringBlob), "StringBlob"))
        return 0;
    // The kerning lookup walks rows by their offsets: they must cover every left class, rise and
    // stay inside the matrix.
    const u32 rows = b->kern_row_offset.size / 4;
    // This also refuses an empty row array, since even 0 classes need one offset; row is therefore
    // not null in the loop below.
    if (rows != (u32)b->kern_class1_count + 1) return 0;
    const u32* row = (const u32*)font_blob_array(&b->kern_row_offset);
    const u32 entries = b->kern_matrix.size / sizeof(MsdfKernMatrixEntry);
    // With 5 matrix entries, {0, 2, 5} passes, {0, 3, 2} fails for falling and {0, 2, 6} for
    // passing the end.
    for (u32 r = 0; r < rows; ++r)
        if (row[r] > entries || (r && row[r] < row[r - 1])) return 0;
    return 1;
}

b32 font_page_blob_usable(const void* bytes, u64 length) {
    if (!font_header_usable(bytes, length, sizeof(UIFontPageBlobAsset))) return 0;
    const UIFontPageBlobAsset* p = (const UIFontPageBlobAsset*)bytes;
    return p->pixels.size == FONT_PAGE_BYTES && font_blob_array_inside((const u8*)bytes, length, &p->pixels, 1, "u8");
}

b32 font_page_file_pixels_at(const UIFontPageBlobAsset* root, u64 file_size, u64* at) {
    if (file_size < sizeof(UIFontPageBlobAsset) || file_size > FONT_PAGE_BLOB_SIZE + 4096) return 0;
    // Only the root is read here. The file size stands in for the length, so a page can be checked
    // before its pixels are loaded.
    if (!font_page_blob_usable(root, file_size)) return 0;
    *at = offsetof(UIFontPageBlobAsset, pixels) + (i64)root->pixels.offset;
    return 1;
}

b32 font_page_blob_pixels(const void* bytes, u64 length, const u8** pixels, u32* byte_count) {
    if (!font_header_usable(bytes, length, sizeof(UIFontPageBlobAsset))) return 0;
    const UIFontPageBlobAsset* p = (const UIFontPageBlobAsset*)bytes;
    // The page's own width and height decide the byte count here, unlike the cache check, which
    // accepts only FONT_PAGE_BYTES.
    if (!p->width || !p->height || p->pixels.size == 0 || (u64)p->pixels.size != (u64)p->width * p->height * 4 ||
        !font_blob_array_inside((const u8*)bytes, length, &p->pixels, 1, "u8"))
        return 0;
    *pixels = (const u8*)&p->pixels + p->pixels.offset;
    *byte_count = p->pixels.size;
    return 1;
}

// ---------------------------------------------------------------------------
// Pages

void font_page_cell_origin(u32 cell, u32* x, u32* y) {
    const u32 per_row = FONT_PAGE_SIZE / FONT_PAGE_CELL;
    // Cell numbers wrap, so 256 is cell 0 again. Cell 0 lies at (0, 960), and cell 17, the second
    // of the next row up, at (64, 896).
    cell %= FONT_PAGE_CELLS;
    *x = (cell % per_row) * FONT_PAGE_CELL;
    *y = (per_row - 1 - cell / per_row) * FONT_PAGE_CELL;
}

void font_page_put_bitmap(u8* page_pixels, u32 cell, const u8* bitmap, u32 width, u32 height) {
    u32 x, y;
    font_page_cell_origin(cell, &x, &y);
    if (width > FONT_PAGE_CELL) width = FONT_PAGE_CELL;
    if (height > FONT_PAGE_CELL) height = FONT_PAGE_CELL;
    for (u32 j = 0; j < FONT_PAGE_CELL; ++j) {
        u8* row = page_pixels + (u64)(y + j) * FONT_PAGE_SIZE * 4 + (u64)x * 4;
        // The whole cell is cleared, not just the bitmap's part, so a smaller glyph leaves no
        // remains of the previous one. A null bitmap blanks the cell.
        memset(row, 0, FONT_PAGE_CELL * 4);
        if (j < height && bitmap) memcpy(row, bitmap + (u64)j * width * 4, (u64)width * 4);
    }
}
