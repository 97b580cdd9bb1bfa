// Font sources: the face a font runtime renders from, as the glyph generator's slots (outline,
// glyph index, advance) plus three queries the runtime runs once at creation (code points,
// vertical metrics, kerning). A file font reads a TrueType/OpenType file's bytes; an OS font reads
// what the system's font service delivers. The source state lives in the runtime record.
//
//   FontSourceQueries q;
//   if (!font_source_open_file(rt, &q, bytes, size)) ...   // bytes copied into rt->allocator
//   u32 n = q.list_code_points(rt, code_points, capacity);
//   i32 upem; FontVMetrics vm; q.vertical_metrics(rt, &upem, &vm);
//   KernTables k; q.build_kerning(&k, rt, glyph_indices, n, &temp);
//   msdf_glyph_generate(&rt->source, code_points[i], 1.0 / upem, &geometry, &image, &temp);
//
// font_source_open_os takes the file-font path for a font the service delivers as bytes (every
// font on this platform) and the outline slots only for one it delivers as outlines.
#pragma once

#include "qv/src/engine/font/msdf.h"

struct OsFont;
struct KernTables;
struct FontVMetrics;
struct stbtt_fontinfo;

// Messages of font_source.cpp (exact texts; tests compare against them).
#define FONT_SOURCE_MSG_OPEN_FAILED "font source: the font's % bytes do not open as a TrueType/OpenType face"
#define FONT_SOURCE_MSG_OPEN_FAILED_NAMED "font source: % (% bytes) does not open as a TrueType/OpenType face"
#define FONT_SOURCE_MSG_REFUSED "font source: % refused as hostile or damaged: %"
#define FONT_SOURCE_MSG_REFUSED_BYTES "font source: a font of % bytes refused as hostile or damaged: %"
#define FONT_SOURCE_MSG_GLYPH_REFUSED \
    "font source: glyph % of % refused as hostile or damaged: % (it and any later such glyph are drawn empty)"
#define FONT_SOURCE_MSG_OS_METRICS_FAILED "font source: the OS font service reports no metrics"
// WARN, once per face whose kerning is more than a build keeps: the face, the pairs of its glyphs
// left out past the exceptions kept, and how far its pair tables were read ("whole", or "in part":
// past the reader's pair or step bound). Pairs left out kern by the face's classes, or not at all.
#define FONT_SOURCE_MSG_KERNING_CUT \
    "font source: kerning of % cut: % pairs of its glyphs left out past % exceptions, its pair tables read %"

// Commands one OS outline may hold.
#define FONT_OS_OUTLINE_COMMANDS 256u

struct FontRuntime;

typedef u32 (*FontListCodePointsFn)(const FontRuntime* rt, u32* out, u32 capacity);
typedef b32 (*FontVerticalMetricsFn)(const FontRuntime* rt, i32* units_per_em, FontVMetrics* out);
typedef void (*FontBuildKerningFn)(KernTables* out, const FontRuntime* rt, const u32* glyph_indices, u32 count,
                                   Allocator* temp);

struct FontSourceQueries {
    FontListCodePointsFn list_code_points;      // mapped code points ascending, at most capacity
    FontVerticalMetricsFn vertical_metrics;     // nonzero on success
    FontBuildKerningFn build_kerning;           // every array from temp
};

// File font over a copy of the bytes in rt->allocator (face 0; a collection's first font). 0,
// logged at ERROR with tag "font", when the bytes do not open; the source state is then cleared.
// Tables the decoder cannot read safely refuse the font in one line naming the file (name, when
// the caller knows it). The outline slot checks each glyph before the decoder is given it: one it
// cannot read safely has no outline, the first of the face said in one line.
b32 font_source_open_file(FontRuntime* rt, FontSourceQueries* queries, const u8* bytes, u32 size,
                          const char* name = nullptr);
// Source of an OS font: a bytes font goes through font_source_open_file; an outline font takes the
// OS slots and queries over the font itself and fails when its metrics cannot be read. The caller
// keeps the OsFont (the runtime records it as its own).
b32 font_source_open_os(FontRuntime* rt, FontSourceQueries* queries, OsFont* font);

// The file-font source's outline slot (user = its state): a glyph's outline goes to the decoder
// only once its check passed; one that fails has none, the first of a face said in one line.
i32 font_file_glyph_shape(void* face, u32 glyph, MsdfShape* out, Allocator* allocator);
// File-font queries.
u32 font_file_list_code_points(const FontRuntime* rt, u32* out, u32 capacity);
// units_per_em from 'head' (0 when absent) and the vertical metrics of face 0.
b32 font_file_vertical_metrics(const FontRuntime* rt, i32* units_per_em, FontVMetrics* out);
void font_file_kerning(KernTables* out, const FontRuntime* rt, const u32* glyph_indices, u32 count, Allocator* temp);

// OS-font queries and slots (user = the OsFont) for a service that delivers outlines.
u32 font_os_list_code_points(const FontRuntime* rt, u32* out, u32 capacity);
b32 font_os_vertical_metrics(const FontRuntime* rt, i32* units_per_em, FontVMetrics* out);
void font_os_kerning(KernTables* out, const FontRuntime* rt, const u32* glyph_indices, u32 count, Allocator* temp);
i32 msdf_os_glyph_shape(void* font, u32 glyph, MsdfShape* out, Allocator* allocator);
u32 msdf_os_glyph_index(void* font, u32 codepoint);
i32 msdf_os_glyph_advance(void* font, u32 glyph);
