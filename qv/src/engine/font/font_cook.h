// Font cook: the bytes of a TrueType/OpenType file become a cooked font on the CPU alone (no GPU
// device): one font blob that lists the cook's character set as far as the face maps it, every
// glyph resident, and the 1024 x 1024 atlas pages holding them. Glyphs go through the font
// runtime's own generator and placement, so a cooked glyph is the bitmap the runtime would show.
//
// Names follow the font cache's scheme below a cooked base "cooked/<dir>/<stem>", the name the
// asset system's ".ttf" mapper gives "assets/<dir>/<stem>.ttf": the font is "<base>.qva", page p
// is "<base>.p<p, three digits>.qva", and the blob's page paths are those page names, the form in
// which the UI asks the asset system for a page.
//
//   FontCookResult r;
//   if (!font_cook(bytes, size, "cooked/ui/fonts/body", &r, &temp)) ...  // r.blob, r.pages[p]
//   font_cook_write(&r, "build/game/");                                  // "<root><name>" each
//   font_cook_file("assets/ui/fonts/body.ttf", "cooked/ui/fonts/body", "build/game/", &r, &temp);
//
// Character set: printable ASCII, the Latin-1 Supplement (U+00A0-U+00FF), the dashes, curly
// quotes and ellipsis (U+2013, U+2014, U+2018, U+2019, U+201C, U+201D, U+2026) and the arrows
// U+2190-U+2193. Inkless glyphs (spaces) are resident with empty bounds and take no cell; a
// glyph the generator cannot fit in a cell is left out of the blob, so the UI's fallback draws it.
// Everything is taken from the caller's allocator; the calling thread needs a thread context.
#pragma once

#include "qv/src/engine/font/font_cache.h"

// Messages of font_cook.cpp (exact texts; tests compare against them). Tag "font".
#define FONT_COOK_MSG_NOT_A_FONT "font cook: % is not a font"
#define FONT_COOK_MSG_COOKED "font cook: % glyphs (% inked) on % pages in % ms: %"
#define FONT_COOK_MSG_WRITE_FAILED "font cook: could not write %"
// ERROR: the cooked base and why a font that opened was not cooked.
#define FONT_COOK_MSG_FAILED "font cook: % was not cooked: %"

#define FONT_COOK_SET_CAPACITY 256u  // code points of the character set, at most

struct FontCookResult {
    UIFontBlobAsset* blob;
    u32 blob_size;
    u32 page_count;
    UIFontPageBlobAsset** pages;  // FONT_PAGE_BLOB_SIZE bytes each
    u32 glyph_count;              // glyphs in the blob, all resident
    u32 inked_count;              // of them with a bitmap in a page
    char blob_path[FONT_CACHE_NAME_CAPACITY];  // "<base>.qva"
};

// The character set, ascending; the number written (at most capacity).
u32 font_cook_character_set(u32* out, u32 capacity);
// 0 (logged in one line, *out cleared) when the bytes do not open as a face, a name does not fit or
// memory runs out; source_name, when given, names the font file in the log, else cooked_base does.
// A font refused is the source's own refusal alone.
b32 font_cook(const u8* bytes, u32 size, const char* cooked_base, FontCookResult* out, Allocator* allocator,
              const char* source_name = nullptr);
// Writes the blob and every page at out_root + its name (out_root "" or ending in '/'), making the
// folders; 0 (logged) when a file could not be written.
b32 font_cook_write(const FontCookResult* result, const char* out_root);
// Reads the file, cooks it and writes the result; every failure is logged (a font refused in one line).
b32 font_cook_file(const char* source_path, const char* cooked_base, const char* out_root, FontCookResult* out,
                   Allocator* allocator);
