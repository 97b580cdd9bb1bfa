// Reads what the font runtime needs straight from a TrueType/OpenType file:
// the table directory, vertical metrics ('hhea', 'OS/2'), the code points of the
// character map and horizontal pair kerning ('GPOS' 'kern' feature, else the
// legacy 'kern' table). Outlines and glyph indices come from stb_truetype.
//
//   TtfBytes f = {data, size};
//   FontVMetrics vm = ttf_vmetrics(f, ttf_collection_first_offset(f));
//   TtfPairs pairs; ttf_kern_pairs(&pairs, f, face, glyph_indices, count, &temp);
//
// Every read is bounded by the byte length in 64-bit arithmetic: a missing or
// truncated table reads as 0 or absent, never past the end. Values are big-endian.
#pragma once

#include "qv/src/engine/font/ttf_bytes.h"
#include "qv/src/engine/font/ttf_cff.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/desktop/os_fonts.h"  // OsFontMetrics: the raw inputs of the vertical-metrics rule

struct stbtt_fontinfo;

// Why a font is refused when a table it needs runs past its bytes (ttf_table_past_end; tests compare
// against it). The reader itself says nothing: the one who refuses the file names it.
#define TTF_READER_WHY_TABLE_PAST_END "table '%' (offset %, length %) runs past the end of the font (% bytes)"

// Limits of one glyph's outline (its components included) the outline decoder is given.
#define TTF_GLYPH_MAX_CONTOURS 1024u
#define TTF_GLYPH_MAX_POINTS 16384u
#define TTF_GLYPH_MAX_COMPONENTS 256u
#define TTF_GLYPH_MAX_DEPTH 8u

// Four ASCII letters as the big-endian u32 the directory stores.
#define TTF_TAG(a, b, c, d) (((u32)(a) << 24) | ((u32)(b) << 16) | ((u32)(c) << 8) | (u32)(d))

// The raw pair buffer, and the pairs of the legacy 'kern' table, stop growing at this many pairs
// (8 MB of raw pairs; the installed families need a fraction of it).
#define TTF_RAW_PAIR_LIMIT 524288u

// The pair extraction's work (records, ranges and glyph positions walked) stops at this many steps
// per byte of 'GPOS' plus this many per listed glyph: a font that keeps its subtables, coverages and
// class definitions apart takes a fraction of it, one whose offsets all name the same bytes would
// take their product.
#define TTF_PAIR_STEPS_PER_BYTE 16ull
#define TTF_PAIR_STEPS_PER_GLYPH 64ull

// Bytes a legacy 'kern' subtable must hold: its own header (version, length, coverage), and with
// pairs, the pair header after it (count, search range, entry selector, range shift).
#define TTF_KERN_SUBTABLE_HEADER 6u
#define TTF_KERN_PAIRS_HEADER 14u

struct FontVMetrics {
    i32 ascent;
    i32 descent;  // negative below the baseline
    i32 line_gap;
};

struct TtfRawPair {
    u64 key;  // first << 48 | second << 32 | lookup ordinal << 16 | subtable ordinal
    i32 value;
    i32 reserved;
};
static_assert(sizeof(TtfRawPair) == 16, "TtfRawPair is 16 bytes");

struct TtfPair {
    u32 key;  // first glyph << 16 | second glyph
    i32 value;
};
static_assert(sizeof(TtfPair) == 8, "TtfPair is 8 bytes");

// Growable list of raw pairs in the caller's temporary allocator, with the work spent filling it.
struct TtfRawPairs {
    TtfRawPair* pairs;
    u32 count;
    u32 capacity;
    u32 max_capacity;  // 0 = none
    b32 cut;           // 1 when pairs were left out: the pair limit reached, or the step limit
    u64 steps;         // records, ranges and glyph positions walked
    u64 step_limit;    // 0 = none; the collection stops adding once steps reach it
};

struct TtfPairs {
    u32 capacity;
    u32 pair_count;
    u32 max_capacity;  // 0 = none
    TtfPair* pairs;
    Allocator* allocator;
    i32* glyph_first;  // per glyph index: first listed glyph mapping to it, -1 for none
    i32* glyph_next;   // per listed glyph: next listed glyph with the same index, -1 at the end
    u32 num_glyphs;    // from 'maxp'
    u32 class_basis;   // file offset of the class-pair subtable chosen as kerning-class basis, 0 = none
    b32 cut;           // 1 when the font holds pairs that were left out (pair or step limit)
    u64 steps;         // the extraction's work: records, ranges and glyph positions walked
    // With TTF_PAIRS_BASIS_APART: the basis's classes per glyph index (0 = none; the class
    // definition's class + 1, left classes only for glyphs its coverage lists), as the font blob
    // stores them, and its class counts and value formats.
    u16* basis_class1;
    u16* basis_class2;
    u32 basis_c1, basis_c2;
    u8 basis_vf1, basis_vf2;
};

// ttf_kern_pairs flag: leave the basis's own pairs out of `pairs`. Then `pairs` holds only the pairs
// some other subtable (or the legacy table) gives a value, each with its whole value (the basis's
// share included, 0 kept where the basis alone would be wrong), and every other pair of listed
// glyphs kerns by what the basis gives it (ttf_basis_value). The work is then bounded by the
// subtables' sizes whatever the basis's classes hold.
#define TTF_PAIRS_BASIS_APART 1u

u16 ttf_read_u16(TtfBytes b, u32 offset);
u32 ttf_read_u32(TtfBytes b, u32 offset);
u32 ttf_collection_first_offset(TtfBytes b);
u32 ttf_table_offset(TtfBytes b, u32 font_offset, u32 tag);
// {null, 0} when absent or when the first record with that tag does not fit the file.
TtfBytes ttf_table_find(TtfBytes b, u32 font_offset, u32 tag);
// 1 when the directory has a record of that tag whose bytes do not fit the file, with the reason in
// why (TTF_READER_WHY_TABLE_PAST_END, cut to capacity); 0 for a table that fits or is absent.
b32 ttf_table_past_end(TtfBytes b, u32 font_offset, u32 tag, char* why, u32 capacity);

// The tables a face's outlines are decoded from, as ttf_outlines_check found them.
struct TtfOutlines {
    TtfBytes glyf, loca;  // glyf.data null: outlines in 'CFF '
    u32 num_glyphs;
    b32 long_loca;
    TtfCff cff;
};
// Null when the decoder may be set up over the face: its advances ('hhea', 'hmtx') and the tables it
// reads outlines from ('loca' long enough for 'glyf'; every structure of 'CFF ' the decoder walks)
// lie inside the file and the tables; out then describes them for ttf_glyph_check. Else why not.
// Each table is checked once; the glyphs' own outlines are not read here.
const char* ttf_outlines_check(TtfBytes b, u32 face, TtfOutlines* out);
// Null when the decoder may be given glyph's outline: in 'glyf' its contour ends, flags and
// coordinates, components and what they name lie inside the table and within the limits above; in
// 'CFF ' its charstring runs as ttf_cff_glyph_check says. Else why not.
const char* ttf_glyph_check(const TtfOutlines* outlines, u32 glyph);

// 1 when the face's 'cmap' holds the encoding records its header counts (the decoder picks its map
// among them).
b32 ttf_char_map_records_fit(TtfBytes b, u32 face);
// Null when the character map at file offset map (the decoder's pick) lies inside the file as far
// as the decoder's lookup reads it, else why not.
const char* ttf_char_map_check(TtfBytes b, u32 map);

FontVMetrics ttf_vmetrics(TtfBytes b, u32 font_offset);
void ttf_vmetrics_raw(OsFontMetrics* out, TtfBytes hhea, TtfBytes os2);
FontVMetrics font_vmetrics_resolve(const OsFontMetrics* raw);

// Code points the selected character map maps to a nonzero glyph, ascending and each once, at most capacity.
// length bounds the walk of the map inside info's bytes. steps, when given, gets the listing's work:
// the code points tried and the sort's steps.
u32 ttf_list_code_points(const stbtt_fontinfo* info, u32 length, u32* out, u32 capacity, u64* steps = nullptr);

u32 ttf_coverage_index(TtfBytes b, u32 coverage, u32 glyph);  // 0xFFFFFFFF when not covered
// The coverage index of every glyph below glyph_count, as ttf_coverage_index gives it; from temp. A
// format-2 coverage is walked once, each glyph set by the first range holding it, so a coverage of
// overlapping ranges costs its ranges plus the glyphs; steps, when given, gets that work.
u32* ttf_coverage_table(TtfBytes b, u32 coverage, u32 glyph_count, Allocator* temp, u64* steps = nullptr);
u16 ttf_classdef_lookup(TtfBytes b, u32 classdef, u32 glyph);
// The class of every glyph below glyph_count, as ttf_classdef_lookup gives it; from temp. steps, when
// given, gets the walk's work: glyphs set and ranges read (overlapping ranges set each glyph once).
u16* ttf_classdef_table(TtfBytes b, u32 classdef, u32 glyph_count, Allocator* temp, u64* steps = nullptr);
u32 ttf_value_record_size(u8 value_format);
i16 ttf_value_x_advance(TtfBytes b, u32 record, u8 value_format);

// One pair-adjustment subtable into raw (grown through temp).
void ttf_pairpos_collect(TtfBytes b, u32 subtable, u16 lookup_ordinal, u16 subtable_ordinal, const u8* used,
                         u32 glyph_count, const u32* used_list, u32 used_count, Allocator* temp, TtfRawPairs* raw);
u32 ttf_class_pair_count(TtfBytes b, u32 subtable);
// Pairs of the listed glyphs' indices; every array from temp (the pairs in the raw pairs' room). Each
// distinct subtable is read once, subtables that share class definitions or a coverage read them
// once, and the work stops at the step bound above: it and the memory are bounded by the font's size
// and the listed glyphs, whatever its offsets name. out->cut says when pairs were left out.
void ttf_kern_pairs(TtfPairs* out, TtfBytes b, u32 font_offset, const u32* glyph_indices, u32 count, Allocator* temp,
                    u32 flags = 0);
// The basis's value for the pair of glyph indices (font units, unclamped), by the classes
// ttf_kern_pairs recorded with TTF_PAIRS_BASIS_APART; 0 without a basis.
i32 ttf_basis_value(TtfBytes b, const TtfPairs* p, u32 first, u32 second);

// Stable ascending sorts of records by their leading u64 (16-byte records) or u32 (8-byte records),
// through a buffer from temp of half the records.
void radix_sort_keys64(void* records, u32 count, Allocator* temp);
void radix_sort_keys32(void* records, u32 count, Allocator* temp);

i16 clamp_i16(i32 v);
