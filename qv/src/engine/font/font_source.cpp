#include "qv/src/engine/font/font_source.h"

#include <string.h>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/desktop/os_fonts.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------
// File fonts

static void font_source_clear(FontRuntime* rt, FontSourceQueries* queries) {
    rt->font_data = nullptr;
    rt->font_size = 0;
    rt->font_info = nullptr;
    memset(&rt->source, 0, sizeof rt->source);
    memset(queries, 0, sizeof(*queries));
}

// One line for a font the decoder must not be given.
static void font_source_refuse(const char* name, u32 size, const char* why) {
    if (name) QV_ERROR("font", FONT_SOURCE_MSG_REFUSED, name, why);
    else QV_ERROR("font", FONT_SOURCE_MSG_REFUSED_BYTES, size, why);
}

static void font_source_open_failed(const char* name, u32 size) {
    if (name) QV_ERROR("font", FONT_SOURCE_MSG_OPEN_FAILED_NAMED, name, size);
    else QV_ERROR("font", FONT_SOURCE_MSG_OPEN_FAILED, size);
}

// The file-font source's state behind its slots: the decoder's record first (the slots that go
// straight to the decoder take the state for it), then what its outline slot checks a glyph against.
struct FontFileFace {
    stbtt_fontinfo info;
    TtfOutlines outlines;
    char name[128];   // the file's name, or its size, for the one line on a refused glyph
    u32 glyph_said;  // the first refused glyph was said
    b32 kerning_said;  // kerning cut to what a build keeps was said
};

// The one line on a face whose kerning did not all fit (said once per face).
static void font_source_kerning_cut(const KernTables* k, const char* name, b32* said) {
    if ((k->left_out == 0 && !k->pairs_cut) || (said && *said)) return;
    if (said) *said = 1;
    QV_WARN("font", FONT_SOURCE_MSG_KERNING_CUT, name, k->left_out, KERN_EXCEPTION_LIMIT,
            k->pairs_cut ? "in part" : "whole");
}

i32 font_file_glyph_shape(void* user, u32 glyph, MsdfShape* out, Allocator* allocator) {
    FontFileFace* face = (FontFileFace*)user;
    if (glyph < (u32)face->info.numGlyphs) {
        if (const char* why = ttf_glyph_check(&face->outlines, glyph)) {
            if (atomic_exchange(&face->glyph_said, 1u) == 0)
                QV_ERROR("font", FONT_SOURCE_MSG_GLYPH_REFUSED, glyph, face->name, why);
            return 0;
        }
    }
    return msdf_ttf_glyph_shape(&face->info, glyph, out, allocator);
}

b32 font_source_open_file(FontRuntime* rt, FontSourceQueries* queries, const u8* bytes, u32 size, const char* name) {
    font_source_clear(rt, queries);
    Allocator* allocator = &rt->allocator;
    u8* copy = size ? (u8*)allocator->alloc(allocator->user, size, 16, 0) : nullptr;
    FontFileFace* face = (FontFileFace*)allocator->alloc(allocator->user, sizeof(FontFileFace), 16, 1);
    if (!copy || !face || !bytes) {
        font_source_open_failed(name, size);
        return 0;
    }
    memcpy(copy, bytes, size);
    // The decoder trusts the directory it finds; the reader's bounded lookup decides first whether the
    // face's own offset and the tables it needs lie inside the bytes.
    TtfBytes b = {copy, size};
    const u32 offset = ttf_collection_first_offset(b);
    // A table the face needs that runs past the bytes (a file cut short) is the one reason said.
    static const u32 k_needed[] = {TTF_TAG('g', 'l', 'y', 'f'), TTF_TAG('l', 'o', 'c', 'a'), TTF_TAG('C', 'F', 'F', ' '),
                                   TTF_TAG('h', 'e', 'a', 'd'), TTF_TAG('h', 'h', 'e', 'a'), TTF_TAG('h', 'm', 't', 'x'),
                                   TTF_TAG('c', 'm', 'a', 'p'), TTF_TAG('m', 'a', 'x', 'p')};
    for (u32 tag : k_needed) {
        char past[128];
        if (ttf_table_past_end(b, offset, tag, past, sizeof past)) {
            font_source_refuse(name, size, past);
            return 0;
        }
    }
    const auto has = [&](u32 tag) { return ttf_table_find(b, offset, tag).data != nullptr; };
    const b32 outlines = has(TTF_TAG('g', 'l', 'y', 'f')) ? has(TTF_TAG('l', 'o', 'c', 'a'))
                                                          : has(TTF_TAG('C', 'F', 'F', ' '));
    const b32 tables = has(TTF_TAG('h', 'e', 'a', 'd')) && has(TTF_TAG('h', 'h', 'e', 'a')) &&
                       has(TTF_TAG('h', 'm', 't', 'x')) && has(TTF_TAG('c', 'm', 'a', 'p')) &&
                       has(TTF_TAG('m', 'a', 'x', 'p')) && outlines;
    const int stb_offset = tables ? stbtt_GetFontOffsetForIndex(copy, 0) : -1;
    if (stb_offset < 0 || (u32)stb_offset != offset) {
        font_source_open_failed(name, size);
        return 0;
    }
    // Nor does it bound what the tables it sets up from say. Each is checked once here; a glyph's
    // own outline is checked when it is first shaped.
    const char* why = ttf_outlines_check(b, offset, &face->outlines);
    if (!why && !ttf_char_map_records_fit(b, offset)) why = "a character map directory past its table";
    if (why) {
        font_source_refuse(name, size, why);
        return 0;
    }
    stbtt_fontinfo* info = &face->info;
    if (!stbtt_InitFont(info, copy, stb_offset)) {
        font_source_open_failed(name, size);
        return 0;
    }
    // The decoder's lookups in the character map it chose are not bounded either.
    if (const char* why_map = ttf_char_map_check(b, (u32)info->index_map)) {
        font_source_refuse(name, size, why_map);
        return 0;
    }
    info->userdata = nullptr;  // the outline slot points a private copy at the caller's allocator
    if (name) format_to_bufferf(face->name, sizeof face->name, "%", name);
    else format_to_bufferf(face->name, sizeof face->name, "a font of % bytes", size);
    rt->font_data = copy;
    rt->font_size = size;
    rt->font_info = info;
    msdf_ttf_font_source(&rt->source, info);
    rt->source.shape = font_file_glyph_shape;
    queries->list_code_points = font_file_list_code_points;
    queries->vertical_metrics = font_file_vertical_metrics;
    queries->build_kerning = font_file_kerning;
    return 1;
}

u32 font_file_list_code_points(const FontRuntime* rt, u32* out, u32 capacity) {
    return ttf_list_code_points(rt->font_info, rt->font_size, out, capacity);
}

b32 font_file_vertical_metrics(const FontRuntime* rt, i32* units_per_em, FontVMetrics* out) {
    TtfBytes b = {rt->font_data, rt->font_size};
    const u32 offset = ttf_collection_first_offset(b);
    const TtfBytes head = ttf_table_find(b, offset, TTF_TAG('h', 'e', 'a', 'd'));
    *units_per_em = head.length >= 20 ? ttf_read_u16(head, 18) : 0;
    *out = ttf_vmetrics(b, offset);
    return 1;
}

void font_file_kerning(KernTables* out, const FontRuntime* rt, const u32* glyph_indices, u32 count, Allocator* temp) {
    ttf_kern_build(out, rt->font_data, rt->font_size, glyph_indices, count, temp);
    // The decoder's record is the face state's first member.
    FontFileFace* face = (FontFileFace*)rt->font_info;
    font_source_kerning_cut(out, face ? face->name : "a font", face ? &face->kerning_said : nullptr);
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

u32 font_os_list_code_points(const FontRuntime* rt, u32* out, u32 capacity) {
    u32 n = 0;
    for (u32 cp = 32; cp <= 0xFFFF && n < capacity; ++cp)
        if (os_font_glyph_index(rt->os_font, cp) != 0) out[n++] = cp;
    return n;
}

b32 font_os_vertical_metrics(const FontRuntime* rt, i32* units_per_em, FontVMetrics* out) {
    OsFontMetrics raw = {};
    if (!os_font_metrics(rt->os_font, &raw)) return 0;
    *units_per_em = (i32)raw.units_per_em;
    *out = font_vmetrics_resolve(&raw);
    return 1;
}

void font_os_kerning(KernTables* out, const FontRuntime* rt, const u32* glyph_indices, u32 count, Allocator* temp) {
    u32 size = 0;
    const u8* tables = os_font_kern_tables(rt->os_font, &size);
    // Without tables the builder reads no 'maxp' and gives the empty kerning.
    ttf_kern_build(out, tables, tables ? size : 0, glyph_indices, count, temp);
    font_source_kerning_cut(out, "an OS font", nullptr);
}

b32 font_source_open_os(FontRuntime* rt, FontSourceQueries* queries, OsFont* font) {
    if (os_font_source(font) == OS_FONT_SOURCE_BYTES) {
        u32 size = 0;
        const u8* bytes = os_font_bytes(font, &size, nullptr);
        return font_source_open_file(rt, queries, bytes, size);
    }
    font_source_clear(rt, queries);
    rt->os_font = font;
    rt->source.shape = msdf_os_glyph_shape;
    rt->source.glyph_index = msdf_os_glyph_index;
    rt->source.advance = msdf_os_glyph_advance;
    rt->source.user = font;
    queries->list_code_points = font_os_list_code_points;
    queries->vertical_metrics = font_os_vertical_metrics;
    queries->build_kerning = font_os_kerning;
    i32 upem = 0;
    FontVMetrics vm;
    if (!font_os_vertical_metrics(rt, &upem, &vm)) {
        QV_ERROR("font", FONT_SOURCE_MSG_OS_METRICS_FAILED);
        font_source_clear(rt, queries);
        return 0;
    }
    return 1;
}
