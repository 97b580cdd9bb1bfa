// What the outline decoder may be given of a face whose outlines are in 'CFF ': the decoder sets
// up over the table without bounding its reads by the table's length and asserts on what it does
// not expect, so everything it walks is checked here first, in its own order and by its rules.
//
//   TtfCff cff;
//   if (const char* why = ttf_cff_check(table, &cff)) refuse(why);    // once, at the open
//   if (const char* why = ttf_cff_glyph_check(&cff, glyph)) skip(why); // before each decode
//
// The open checks the header, the name, top dict, string and global subroutine INDEXes, the top
// dict, the private dicts and their subroutine INDEXes, the font dict array, the font dict
// selector and the charstring INDEX. A glyph's check runs its charstring as the decoder would, its
// subroutine calls included, and refuses one the decoder would read past a charstring for, assert
// on, draw outside 16-bit coordinates, or spend more than the limits below on.
#pragma once

#include "qv/src/engine/font/ttf_bytes.h"

// Limits of one glyph's charstring run (subroutines included).
#define TTF_CFF_MAX_STEPS 65536u  // operators and operands interpreted
#define TTF_CFF_MAX_VERTICES 16384u  // as many as a glyph of 'glyf' may have points

// An INDEX inside the CFF table: [at, end), count items whose offsets are offsize bytes each.
struct TtfCffIndex {
    u32 at, end;
    u32 count;
    u32 offsize;
};

struct TtfCff {
    TtfBytes table;
    b32 usable;  // 0: the decoder refuses the face itself (not Type 2 charstrings, no charstrings, ...)
    TtfCffIndex charstrings, gsubrs, subrs, fontdicts;
    b32 has_subrs;  // the top dict's private dict names local subroutines
    b32 cid;        // a font dict array and its selector
    u32 fdselect;   // offset of the selector inside the table
};

// Null when the decoder can set up over the table safely (out then describes it), else why not.
const char* ttf_cff_check(TtfBytes table, TtfCff* out);
// Null when the decoder may run glyph's charstring, else why not. out must come from a check that
// passed with usable set.
const char* ttf_cff_glyph_check(const TtfCff* cff, u32 glyph);
