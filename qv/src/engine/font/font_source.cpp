#include "qv/src/engine/font/font_source.h"

#include <string.h>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/os/desktop/os_fonts.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// File fonts

b32 font_face_open_file(FontFace* face, FontSourceQueries* queries, const u8* bytes, u32 size, Allocator* allocator) {
    memset(face, 0, sizeof(*face));
    memset(queries, 0, sizeof(*queries));
    u8* copy = size ? (u8*)allocator->alloc(allocator->user, size, 16, 0) : nullptr;
    stbtt_fontinfo* info = (stbtt_fontinfo*)allocator->alloc(allocator->user, sizeof(stbtt_fontinfo), 16, 1);
    if (!copy || !info || !bytes) {
        QV_ERROR("font", FONT_SOURCE_MSG_OPEN_FAILED, size);
        return 0;
    }
    memcpy(copy, bytes, size);
    // The decoder trusts the directory it finds; the reader's bounded lookup decides first whether the
    // face's own offset and the tables it needs lie inside the bytes.
    TtfBytes b = {copy, size};
    const u32 offset = ttf_collection_first_offset(b);
    const auto has = [&](u32 tag) { return ttf_table_find(b, offset, tag).data != nullptr; };
    const b32 outlines = has(TTF_TAG('g', 'l', 'y', 'f')) ? has(TTF_TAG('l', 'o', 'c', 'a'))
                                                          : has(TTF_TAG('C', 'F', 'F', ' '));
    const b32 tables = has(TTF_TAG('h', 'e', 'a', 'd')) && has(TTF_TAG('h', 'h', 'e', 'a')) &&
                       has(TTF_TAG('h', 'm', 't', 'x')) && has(TTF_TAG('c', 'm', 'a', 'p')) &&
                       has(TTF_TAG('m', 'a', 'x', 'p')) && outlines;
    const int stb_offset = tables ? stbtt_GetFontOffsetForIndex(copy, 0) : -1;
    if (stb_offset < 0 || (u32)stb_offset != offset || !stbtt_InitFont(info, copy, stb_offset)) {
        QV_ERROR("font", FONT_SOURCE_MSG_OPEN_FAILED, size);
        return 0;
    }
    info->userdata = nullptr;  // the outline slot points a private copy at the caller's allocator
    face->font_data = copy;
    face->font_size = size;
    face->font_info = info;
    msdf_ttf_font_source(&face->source, info);
    queries->list_code_points = font_file_list_code_points;
    queries->vertical_metrics = font_file_vertical_metrics;
    queries->build_kerning = font_file_kerning;
    return 1;
}

u32 font_file_list_code_points(const FontFace* face, u32* out, u32 capacity) {
    return ttf_list_code_points(face->font_info, face->font_size, out, capacity);
}

b32 font_file_vertical_metrics(const FontFace* face, i32* units_per_em, FontVMetrics* out) {
    TtfBytes b = {face->font_data, face->font_size};
    const u32 offset = ttf_collection_first_offset(b);
    const TtfBytes head = ttf_table_find(b, offset, TTF_TAG('h', 'e', 'a', 'd'));
    *units_per_em = head.length >= 20 ? ttf_read_u16(head, 18) : 0;
    *out = ttf_vmetrics(b, offset);
    return 1;
}

void font_file_kerning(KernTables* out, const FontFace* face, const u32* glyph_indices, u32 count, Allocator* temp) {
    ttf_kern_build(out, face->font_data, face->font_size, glyph_indices, count, temp);
}

// ---------------------------------------------------------------------------
// OS fonts delivering outlines

static void font_os_move(void* user, f32 x, f32 y) {
    MsdfPath* p = (MsdfPath*)user;
    if (p->count < p->max_cap) msdf_path_move_to(p, x, y);
}
static void font_os_line(void* user, f32 x, f32 y) {
    MsdfPath* p = (MsdfPath*)user;
    if (p->count < p->max_cap) msdf_path_line_to(p, x, y);
}
static void font_os_quad(void* user, f32 cx, f32 cy, f32 x, f32 y) {
    MsdfPath* p = (MsdfPath*)user;
    if (p->count < p->max_cap) msdf_path_quad_to(p, cx, cy, x, y);
}
static void font_os_cubic(void* user, f32 c0x, f32 c0y, f32 c1x, f32 c1y, f32 x, f32 y) {
    MsdfPath* p = (MsdfPath*)user;
    if (p->count < p->max_cap) msdf_path_cubic_to(p, c0x, c0y, c1x, c1y, x, y);
}

i32 msdf_os_glyph_shape(void* font, u32 glyph, MsdfShape* out, Allocator* allocator) {
    MsdfPath path = {};
    path.max_cap = FONT_OS_OUTLINE_COMMANDS;
    path.allocator = allocator;
    if (!os_font_glyph_outline((const OsFont*)font, glyph, font_os_move, font_os_line, font_os_quad, font_os_cubic,
                               &path))
        return 0;
    return msdf_shape_from_path(out, path.commands, path.count, allocator);
}

u32 msdf_os_glyph_index(void* font, u32 codepoint) { return os_font_glyph_index((const OsFont*)font, codepoint); }

i32 msdf_os_glyph_advance(void* font, u32 glyph) { return os_font_glyph_advance((const OsFont*)font, glyph); }

u32 font_os_list_code_points(const FontFace* face, u32* out, u32 capacity) {
    u32 n = 0;
    for (u32 cp = 32; cp <= 0xFFFF && n < capacity; ++cp)
        if (os_font_glyph_index(face->os_font, cp) != 0) out[n++] = cp;
    return n;
}

b32 font_os_vertical_metrics(const FontFace* face, i32* units_per_em, FontVMetrics* out) {
    OsFontMetrics raw = {};
    if (!os_font_metrics(face->os_font, &raw)) return 0;
    *units_per_em = (i32)raw.units_per_em;
    *out = font_vmetrics_resolve(&raw);
    return 1;
}

void font_os_kerning(KernTables* out, const FontFace* face, const u32* glyph_indices, u32 count, Allocator* temp) {
    u32 size = 0;
    const u8* tables = os_font_kern_tables(face->os_font, &size);
    // Without tables the builder reads no 'maxp' and gives the empty kerning.
    ttf_kern_build(out, tables, tables ? size : 0, glyph_indices, count, temp);
}

b32 font_face_open_os(FontFace* face, FontSourceQueries* queries, OsFont* font, Allocator* allocator) {
    if (os_font_source(font) == OS_FONT_SOURCE_BYTES) {
        u32 size = 0;
        const u8* bytes = os_font_bytes(font, &size, nullptr);
        return font_face_open_file(face, queries, bytes, size, allocator);
    }
    memset(face, 0, sizeof(*face));
    face->os_font = font;
    face->source.shape = msdf_os_glyph_shape;
    face->source.glyph_index = msdf_os_glyph_index;
    face->source.advance = msdf_os_glyph_advance;
    face->source.user = font;
    queries->list_code_points = font_os_list_code_points;
    queries->vertical_metrics = font_os_vertical_metrics;
    queries->build_kerning = font_os_kerning;
    i32 upem = 0;
    FontVMetrics vm;
    if (!font_os_vertical_metrics(face, &upem, &vm)) {
        QV_ERROR("font", FONT_SOURCE_MSG_OS_METRICS_FAILED);
        memset(face, 0, sizeof(*face));
        memset(queries, 0, sizeof(*queries));
        return 0;
    }
    return 1;
}
