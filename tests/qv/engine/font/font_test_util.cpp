/*
 * Builds small font tables in memory, in big-endian order, so that tests can hand the font code
 * exact kerning data and CFF outlines. Offsets that point forward are either reserved as zeros and
 * filled in once the target's position is known, or, in the CFF table, computed beforehand from
 * measured sizes. The GPOS builder wraps pair subtables that are already finished, and the face
 * builder wraps a finished CFF table in the same way. Counts and offsets are cut to 16 bits in
 * most places, so fixtures have to stay small.
 */
#include "tests/qv/engine/font/font_test_util.h"

#include <map>

#include "tests/support/test_files.h"

std::vector<uint8_t> font_gpos(const std::vector<std::vector<std::vector<uint8_t>>>& lookups) {
    BeBytes g;
    g.u32(0x00010000).u16(10).u16(12).u16(0);  // lookup list offset patched below
    g.u16(0);                                   // empty script list
    // Feature list: one 'kern' feature listing every lookup.
    g.u16(1).tag("kern").u16(8);
    // The 8 written above counts from the start of the feature list: 2 bytes of count, 4 of tag
    // and 2 for the offset itself.
    g.u16(0).u16((uint32_t)lookups.size());
    for (size_t i = 0; i < lookups.size(); ++i) g.u16((uint32_t)i);
    const size_t list = g.size();
    g.put_u16(8, (uint32_t)list);
    g.u16((uint32_t)lookups.size());
    const size_t offsets = g.size();
    g.pad(2 * lookups.size());
    for (size_t i = 0; i < lookups.size(); ++i) {
        const size_t lookup = g.size();
        // Lookup offsets count from the lookup list, subtable offsets from their own lookup. With
        // one lookup of one subtable the list starts at 26 and the lookup at 30, so 4 is stored
        // here and 8 for the subtable.
        g.put_u16(offsets + 2 * i, (uint32_t)(lookup - list));
        g.u16(2).u16(0).u16((uint32_t)lookups[i].size());
        const size_t sub_offsets = g.size();
        g.pad(2 * lookups[i].size());
        for (size_t s = 0; s < lookups[i].size(); ++s) {
            g.put_u16(sub_offsets + 2 * s, (uint32_t)(g.size() - lookup));
            g.b.insert(g.b.end(), lookups[i][s].begin(), lookups[i][s].end());
        }
    }
    return g.b;
}

std::vector<uint8_t> font_pairpos1(const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs) {
    // The ordered map walks first glyphs ascending, so coverage index i and pair set i belong to
    // the same glyph. Second glyphs keep the caller's order within a set, so they must come in
    // ascending.
    std::map<uint32_t, std::vector<std::pair<uint32_t, int32_t>>> sets;
    for (const auto& p : pairs) sets[std::get<0>(p)].push_back({std::get<1>(p), std::get<2>(p)});
    BeBytes s;
    s.u16(1).u16(0).u16(4).u16(0).u16((uint32_t)sets.size());
    const size_t set_offsets = s.size();
    s.pad(2 * sets.size());
    s.put_u16(2, (uint32_t)s.size());
    s.u16(1).u16((uint32_t)sets.size());
    for (const auto& e : sets) s.u16(e.first);
    size_t i = 0;
    for (const auto& e : sets) {
        s.put_u16(set_offsets + 2 * i++, (uint32_t)s.size());
        s.u16((uint32_t)e.second.size());
        for (const auto& r : e.second) s.u16(r.first).i16(r.second);
    }
    return s.b;
}

static void font_classdef(BeBytes& s, const std::vector<std::pair<uint32_t, uint32_t>>& classes) {
    // Ranges are written in the caller's order, so glyphs have to be listed ascending. A glyph
    // that is not listed has class 0.
    s.u16(2).u16((uint32_t)classes.size());
    for (const auto& c : classes) s.u16(c.first).u16(c.first).u16(c.second);
}

std::vector<uint8_t> font_pairpos2(const std::vector<uint32_t>& covered,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& class1,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& class2,
                                   const std::vector<std::vector<int32_t>>& values) {
    BeBytes s;
    // The column count comes from the first row alone, so the other rows must have the same length
    // to match the header.
    const uint32_t c1 = (uint32_t)values.size(), c2 = c1 ? (uint32_t)values[0].size() : 0;
    s.u16(2).u16(0).u16(4).u16(0).u16(0).u16(0).u16(c1).u16(c2);
    for (const auto& row : values)
        for (int32_t v : row) s.i16(v);
    s.put_u16(2, (uint32_t)s.size());
    s.u16(1).u16((uint32_t)covered.size());
    for (uint32_t g : covered) s.u16(g);
    s.put_u16(8, (uint32_t)s.size());
    font_classdef(s, class1);
    s.put_u16(10, (uint32_t)s.size());
    font_classdef(s, class2);
    return s.b;
}

std::vector<uint8_t> font_kern_legacy(const std::vector<std::tuple<uint32_t, uint32_t, int32_t>>& pairs) {
    BeBytes k;
    k.u16(0).u16(1);
    // The length is the 14-byte subtable header plus 6 bytes per pair, so two pairs give 26.
    k.u16(0).u16((uint32_t)(14 + 6 * pairs.size())).u16(0x0001);
    k.u16((uint32_t)pairs.size()).u16(0).u16(0).u16(0);
    for (const auto& p : pairs) k.u16(std::get<0>(p)).u16(std::get<1>(p)).i16(std::get<2>(p));
    return k.b;
}

std::vector<uint8_t> font_system_file(const char* path) {
    const std::string s = test_read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// An INDEX with 2-byte offsets.
static void font_cff_index(BeBytes& t, const std::vector<std::vector<uint8_t>>& items) {
    t.u16((uint32_t)items.size());
    if (items.empty()) return;
    t.b.push_back(2);
    // INDEX offsets start at 1 and there is one more than there are items: items of 3 and 2 bytes
    // store 1, 4, 6.
    uint32_t at = 1;
    t.u16(at);
    for (const auto& i : items) t.u16(at += (uint32_t)i.size());
    for (const auto& i : items) t.b.insert(t.b.end(), i.begin(), i.end());
}

static size_t font_cff_index_size(const std::vector<std::vector<uint8_t>>& items) {
    BeBytes t;
    font_cff_index(t, items);
    return t.size();
}

// A dict integer in its 5-byte form, so that offsets can be laid out before they are known.
static void font_cff_int(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(29);
    for (int s = 24; s >= 0; s -= 8) d.push_back((uint8_t)(v >> s));
}

std::vector<uint8_t> font_cff_table(const FontCffParts& parts) {
    const bool subrs = !parts.subrs.empty();
    // The charstrings entry takes a 5-byte integer and an operator, the private entry two integers
    // and an operator. These sizes must match what is pushed into the top dict below, or the
    // offsets computed from them point to the wrong bytes.
    const size_t top_size = 6 + (subrs ? 11 : 0);
    const size_t before_charstrings = 4 + font_cff_index_size({{'A'}}) + font_cff_index_size({std::vector<uint8_t>(top_size)}) +
                                      2 + font_cff_index_size(parts.gsubrs);
    const size_t private_at = before_charstrings + font_cff_index_size(parts.charstrings);
    std::vector<uint8_t> top;
    font_cff_int(top, (uint32_t)before_charstrings);
    top.push_back(17);
    std::vector<uint8_t> pdict;
    if (subrs) {
        font_cff_int(pdict, 6);  // the local subroutines right after the 6-byte private dict
        pdict.push_back(19);
        font_cff_int(top, (uint32_t)pdict.size());
        font_cff_int(top, (uint32_t)private_at);
        top.push_back(18);
    }
    BeBytes t;
    t.b = {1, 0, 4, 2};
    font_cff_index(t, {{'A'}});
    font_cff_index(t, {top});
    font_cff_index(t, {});
    font_cff_index(t, parts.gsubrs);
    font_cff_index(t, parts.charstrings);
    t.b.insert(t.b.end(), pdict.begin(), pdict.end());
    if (subrs) font_cff_index(t, parts.subrs);
    return t.b;
}

std::vector<uint8_t> font_cff_face(const std::vector<uint8_t>& cff_table, uint32_t glyphs) {
    std::vector<uint8_t> head(54, 0);
    head[18] = 1000 >> 8, head[19] = 1000 & 0xFF;
    BeBytes hhea;
    hhea.u32(0x10000).i16(800).i16(-200).i16(0).pad(24).u16(glyphs);
    BeBytes hmtx;
    for (uint32_t i = 0; i < glyphs; ++i) hmtx.u16(600).i16(0);
    // Format 4: 'A' + 1 .. 'A' + glyphs - 1 to glyphs 1 .. glyphs - 1, then the closing segment.
    BeBytes cmap;
    cmap.u16(0).u16(1).u16(3).u16(1).u32(12);
    cmap.u16(4).u16(32).u16(0).u16(4).u16(4).u16(1).u16(0);
    // The delta of minus 'A' turns 'A' + 1 into glyph 1. The closing segment's delta of 1 wraps
    // 0xFFFF to glyph 0.
    cmap.u16('A' + glyphs - 1).u16(0xFFFF).u16(0).u16('A' + 1).u16(0xFFFF).i16(-'A').u16(1).u16(0).u16(0);
    return font_from_tables({{"CFF ", cff_table}, {"cmap", cmap.b}, {"head", head}, {"hhea", hhea.b},
                             {"hmtx", hmtx.b}, {"maxp", font_maxp(glyphs)}});
}
