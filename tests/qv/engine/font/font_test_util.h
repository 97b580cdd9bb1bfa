// Font fixtures: a font file assembled from tables by the test, and big-endian writers.
#pragma once

#include <stdint.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

struct BeBytes {
    std::vector<uint8_t> b;
    BeBytes& u16(uint32_t v) {
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)v);
        return *this;
    }
    BeBytes& i16(int32_t v) { return u16((uint32_t)(uint16_t)(int16_t)v); }
    BeBytes& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    BeBytes& tag(const char* t) { return u32(((uint32_t)(uint8_t)t[0] << 24) | ((uint32_t)(uint8_t)t[1] << 16) |
                                              ((uint32_t)(uint8_t)t[2] << 8) | (uint32_t)(uint8_t)t[3]); }
    BeBytes& pad(size_t n) {
        b.resize(b.size() + n, 0);
        return *this;
    }
    size_t size() const { return b.size(); }
    void put_u16(size_t at, uint32_t v) {
        b[at] = (uint8_t)(v >> 8);
        b[at + 1] = (uint8_t)v;
    }
};

// A font file with the given tables in a directory at offset `base` (the bytes before it are zero).
inline std::vector<uint8_t> font_from_tables(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tables,
                                             uint32_t base = 0) {
    BeBytes f;
    f.pad(base);
    f.u32(0x00010000).u16((uint32_t)tables.size()).u16(0).u16(0).u16(0);
    uint32_t at = base + 12 + 16 * (uint32_t)tables.size();
    for (const auto& t : tables) {
        f.tag(t.first.c_str()).u32(0).u32(at).u32((uint32_t)t.second.size());
        at += ((uint32_t)t.second.size() + 3) & ~3u;
    }
    for (const auto& t : tables) {
        f.b.insert(f.b.end(), t.second.begin(), t.second.end());
        while (f.b.size() & 3) f.b.push_back(0);
    }
    return f.b;
}

// 'maxp' with the glyph count.
inline std::vector<uint8_t> font_maxp(uint32_t glyphs) { return BeBytes().u32(0x00005000).u16(glyphs).b; }

// A 'GPOS' table with one 'kern' feature listing every lookup; each lookup holds pair subtables
// (already laid out, offsets relative to each subtable).
std::vector<uint8_t> font_gpos(const std::vector<std::vector<std::vector<uint8_t>>>& lookups);
// Pair subtable format 1, value format 4 (x advance) on the first glyph: pairs (first, second, value),
// first glyphs ascending.
std::vector<uint8_t> font_pairpos1(const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs);
// Pair subtable format 2 over format-1 coverage of `covered`, class definitions as (glyph, class) lists
// (format 2 ranges of one glyph), and the class matrix values[c1][c2].
std::vector<uint8_t> font_pairpos2(const std::vector<uint32_t>& covered,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& class1,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& class2,
                                   const std::vector<std::vector<int32_t>>& values);
// Legacy 'kern' version 0 with one horizontal subtable of (left, right, value) pairs.
std::vector<uint8_t> font_kern_legacy(const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs);

// A face with its outlines in 'CFF ': glyph i draws charstrings[i] (Type 2), with the global and
// local subroutines given (none: no INDEX items, no private dict). Code point 'A' + i maps to glyph i
// for i from 1; 1000 units per em, every advance 600.
struct FontCffParts {
    std::vector<std::vector<uint8_t>> charstrings, gsubrs, subrs;
};
std::vector<uint8_t> font_cff_table(const FontCffParts& parts);
std::vector<uint8_t> font_cff_face(const std::vector<uint8_t>& cff_table, uint32_t glyphs);
// Charstring pieces: a number as a 16-bit operand, then an operator.
struct CffCharstring {
    std::vector<uint8_t> b;
    CffCharstring& n(int32_t v) {
        b.push_back(28);
        b.push_back((uint8_t)((uint16_t)(int16_t)v >> 8));
        b.push_back((uint8_t)(uint16_t)(int16_t)v);
        return *this;
    }
    CffCharstring& op(uint8_t o) {
        b.push_back(o);
        return *this;
    }
};

// A Debian font file's bytes (empty when missing).
std::vector<uint8_t> font_system_file(const char* path);
#define FONT_DEJAVU_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
#define FONT_DEJAVU_SERIF "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
