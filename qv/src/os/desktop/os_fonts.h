// Installed system fonts: finds a family among the fonts the system knows and
// hands the font runtime the whole font file's bytes, which it rasterises
// itself. The bytes are hashed so glyph caches can be keyed by content.
//
//   OsFontRequest rq = {"DejaVu Sans", 600, 0, 0, 0, 0};   // family, weight, italic, variant, bold, monospace
//   OsFont* f = os_font_open_system(&rq, &arena_alloc);     // null: not installed (no log) or failed (logged)
//   u32 size, face;
//   const u8* bytes = os_font_bytes(f, &size, &face);
//   os_font_close(f);                                       // memory stays with the allocator
//
// This platform always delivers bytes; the outline queries exist for the
// platforms that deliver outlines and are assertions here. Stateless; any thread.
#pragma once

#include "qv/src/lib/base.h"

// Messages of os_fonts.cpp (exact texts; tests compare against them).
#define OS_FONTS_MSG_FONT_FAMILY_NAME_CONVERSION "os_font: family name conversion failed"
#define OS_FONTS_MSG_FONT_SPI_GETNONCLIENTMETRICS_FAILED "os_font: SPI_GETNONCLIENTMETRICS failed (%)"
#define OS_FONTS_MSG_FONT_CREATEFONTINDIRECTW_FAILED "os_font: CreateFontIndirectW failed"
#define OS_FONTS_MSG_FONT_GETFONTDATA_FAILED "os_font: GetFontData failed (%)"

struct Allocator;

#define OS_FONT_SOURCE_BYTES 0u
#define OS_FONT_SOURCE_OUTLINES 1u

// Units of a face name, the terminator included.
#define OS_FONT_FACE_UNITS 32

// What the caller asks for.
struct OsFontRequest {
    const char* family;  // UTF-8; null = default: the desktop's UI font, or the monospace font when monospace is set
    u16 weight;          // 100-900; 0 = default 700 when bold, else 400 (the UI font keeps its own)
    u32 italic;          // non-zero for italic
    u8 variant;          // further style selector of the UI; not used here
    u32 bold;            // bold when weight is 0
    u32 monospace;       // the monospace font when no family is named
};

// A found font; allocated from the caller's allocator.
struct OsFont {
    u32 source;      // OS_FONT_SOURCE_BYTES
    u8* data;        // the whole font file, in the caller's allocator
    u32 size;
    u32 face_index;  // face within a collection file
    u64 hash;        // FNV-1a 64 of data
    u64 file_key;    // names the file and face it was read from (OsFontCandidate::file_key)
};

// A search of the installed fonts for a character a font lacks: the installed fonts in the order
// the system's font configuration sorts them for a request, sorted once and offered one at a time
// without reading a file until asked.
struct OsFontCover {
    void* sorted;  // the configuration's sorted set
    u32 count;     // fonts in it
    u32 next;      // sort position looked at next
};

// A font a search offers, before its file is read.
struct OsFontCandidate {
    u64 file_key;    // FNV-1a 64 of the file's path continued over the face index
    u64 size;        // bytes of the file
    u32 face_index;  // face within a collection file
    u32 position;    // sort position
};

// The font description a lookup is made from: face name (UTF-16, NUL-terminated), weight and style.
struct OsFontDescription {
    u16 face_name[OS_FONT_FACE_UNITS];
    i32 weight;  // 100-900; 0 = regular
    u8 italic;
};

// What os_font_metrics fills on platforms that deliver outlines.
struct OsFontMetrics {
    u32 units_per_em;
    i32 hhea_ascender, hhea_descender, hhea_line_gap;
    i32 has_os2, use_typo_metrics;
    i32 typo_ascender, typo_descender, typo_line_gap;
    i32 win_ascent, win_descent;
};

typedef void (*OsFontMoveFn)(void* user, f32 x, f32 y);
typedef void (*OsFontLineFn)(void* user, f32 x, f32 y);
typedef void (*OsFontQuadFn)(void* user, f32 cx, f32 cy, f32 x, f32 y);
typedef void (*OsFontCubicFn)(void* user, f32 c1x, f32 c1y, f32 c2x, f32 c2y, f32 x, f32 y);

// The requested font's file bytes, or null. A named family that is not installed gives null
// without a log; failures log at ERROR with tag "os". Memory taken before a failure stays with the
// allocator.
OsFont* os_font_open_system(const OsFontRequest* request, Allocator* allocator);
// Sorts the installed fonts for the request (its family, null for the desktop's UI font, weight and
// italic) as desktop text does to pick a font for a character its font lacks; 0, silently, when the
// configuration gives none. A begun search is ended with os_font_cover_end.
b32 os_font_cover_begin(OsFontCover* cover, const OsFontRequest* request);
// The next installed outline font, in TrueType or OpenType form, that maps code_point; 0 when none
// is left.
b32 os_font_cover_next(OsFontCover* cover, u32 code_point, OsFontCandidate* out);
// A candidate's whole file; null (logged) when it cannot be read.
OsFont* os_font_cover_open(const OsFontCover* cover, const OsFontCandidate* candidate, Allocator* allocator);
void os_font_cover_end(OsFontCover* cover);
// The font's source kind (always OS_FONT_SOURCE_BYTES here).
u32 os_font_source(const OsFont* font);
// The bytes (and, for non-null outputs, their size and face index) of a bytes font, else null.
const u8* os_font_bytes(const OsFont* font, u32* out_size, u32* out_face_index);
u64 os_font_hash(const OsFont* font);
// Nothing to release: the memory belongs to the caller's allocator.
void os_font_close(OsFont* font);
// " Semibold" and the like for the weights that name a face of their own; null for 400, 700 and
// unlisted weights.
const char* os_font_weight_suffix(u16 weight);
// 1 when one of the family names of the matched font (a fontconfig pattern) equals face (at most 32
// units), compared without regard to case.
b32 os_font_face_matches(void* matched, const u16* face);
// 1 when a face named after the description's face plus the weight's suffix is installed; the
// description is then rewritten to that face at weight 400.
b32 os_font_try_weight_face(OsFontDescription* description, u16 weight);

// Outline queries: assertions on this platform (the font runtime calls them only for outline fonts).
b32 os_font_metrics(const OsFont* font, OsFontMetrics* out);
u32 os_font_glyph_index(const OsFont* font, u32 code_point);
i32 os_font_glyph_advance(const OsFont* font, u32 glyph);
i32 os_font_kern(const OsFont* font, u32 left_glyph, u32 right_glyph);
b32 os_font_glyph_outline(const OsFont* font, u32 glyph, OsFontMoveFn move, OsFontLineFn line, OsFontQuadFn quad,
                          OsFontCubicFn cubic, void* user);
// Sets *out_size to 0 before asserting.
const u8* os_font_kern_tables(const OsFont* font, u32* out_size);
