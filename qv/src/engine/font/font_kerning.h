// Condenses a face's kerning pairs into the font blob's form: a matrix over left and right
// glyph classes taken from the face's largest class-pair subtable, plus sorted exceptions for
// every pair whose true value differs from what the matrix gives.
//
//   KernTables k; ttf_kern_build(&k, bytes, size, glyph_indices, count, &temp);
//
// Index i of the glyph list is the glyph's index in the font blob; every array comes from temp.
#pragma once

#include "qv/src/lib/memory.h"

struct MsdfKernMatrixEntry {
    u16 class2;  // right class, 1 or more
    i16 value;   // font units
};
static_assert(sizeof(MsdfKernMatrixEntry) == 4, "MsdfKernMatrixEntry is 4 bytes");

struct MsdfKernException {
    u32 pair;  // left glyph << 16 | right glyph
    i16 value;  // font units, may be 0
    u16 reserved;
};
static_assert(sizeof(MsdfKernException) == 8, "MsdfKernException is 8 bytes");

struct KernTables {
    u16* class1;  // per listed glyph, 0 = no left class
    u16* class2;  // per listed glyph, 0 = no right class
    u16 class1_count;
    u16 class2_count;
    u32* row_offset;  // class1_count + 1 entries
    MsdfKernMatrixEntry* matrix;
    u32 matrix_count;
    MsdfKernException* exceptions;
    u32 exception_count;
    // What did not fit (the one who names the font says so): pairs of listed glyphs whose
    // exception was left out, and whether the face's pair tables held more than the reader reads.
    u64 left_out;
    b32 pairs_cut;
};

// Exceptions one build keeps (4 MB of them): the installed families need under a tenth of it; past
// it a face's pairs kern by its classes or not at all, said in one warning by the font source.
#define KERN_EXCEPTION_LIMIT 524288u

// Kerning of every pair of the listed glyphs. Listed glyphs past 65,535 cannot be named by a
// 16-bit pair key and are left out of the exceptions. Work and memory are bounded by the font's
// size and KERN_EXCEPTION_LIMIT, whatever its classes or its character map repeat.
KernTables* ttf_kern_build(KernTables* out, const u8* data, u32 length, const u32* glyph_indices, u32 count,
                           Allocator* temp);

// Kerning of the ordered pair of listed glyphs in font units, by the blob's lookup rule
// (exception first, then the matrix).
i32 kern_tables_lookup(const KernTables* k, u32 left, u32 right);
