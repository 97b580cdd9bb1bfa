#include "qv/src/engine/font/ttf_reader.h"

#include "qv/src/engine/font/msdf.h"
#include "qv/src/lib/string_builder.h"

#include <math.h>
#include <string.h>


#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

// Whether [offset, offset + size) lies inside the bytes; 64-bit so that no sum wraps.
static b32 ttf_fits(TtfBytes b, u64 offset, u64 size) { return offset + size <= (u64)b.length; }

u16 ttf_read_u16(TtfBytes b, u32 offset) {
    if (!b.data || !ttf_fits(b, offset, 2)) return 0;
    return (u16)((b.data[offset] << 8) | b.data[offset + 1]);
}

u32 ttf_read_u32(TtfBytes b, u32 offset) {
    if (!b.data || !ttf_fits(b, offset, 4)) return 0;
    const u8* p = b.data + offset;
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | (u32)p[3];
}

static i16 ttf_read_i16(TtfBytes b, u64 offset) {
    if (offset > 0xFFFFFFFFu) return 0;
    return (i16)ttf_read_u16(b, (u32)offset);
}

// Offsets past 32 bits read as absent; keeps every sum below in 64-bit arithmetic.
static u16 ttf_u16_at(TtfBytes b, u64 offset) { return offset > 0xFFFFFFFFu ? 0 : ttf_read_u16(b, (u32)offset); }
static u32 ttf_u32_at(TtfBytes b, u64 offset) { return offset > 0xFFFFFFFFu ? 0 : ttf_read_u32(b, (u32)offset); }

u32 ttf_collection_first_offset(TtfBytes b) {
    if (b.length <= 15 || ttf_read_u32(b, 0) != TTF_TAG('t', 't', 'c', 'f')) return 0;
    return ttf_read_u32(b, 12);
}

// Index of the first directory record with the tag, or -1.
static i64 ttf_find_record(TtfBytes b, u32 font_offset, u32 tag) {
    const u16 count = ttf_u16_at(b, (u64)font_offset + 4);
    for (u32 i = 0; i < count; ++i) {
        const u64 rec = (u64)font_offset + 12 + (u64)i * 16;
        if (!ttf_fits(b, rec, 16)) return -1;
        if (ttf_u32_at(b, rec) == tag) return (i64)rec;
    }
    return -1;
}

u32 ttf_table_offset(TtfBytes b, u32 font_offset, u32 tag) {
    const i64 rec = ttf_find_record(b, font_offset, tag);
    if (rec < 0) return 0;
    return ttf_u32_at(b, (u64)rec + 8);
}

TtfBytes ttf_table_find(TtfBytes b, u32 font_offset, u32 tag) {
    TtfBytes none = {nullptr, 0};
    const i64 rec = ttf_find_record(b, font_offset, tag);
    if (rec < 0) return none;
    const u32 offset = ttf_u32_at(b, (u64)rec + 8);
    const u32 length = ttf_u32_at(b, (u64)rec + 12);
    if (!ttf_fits(b, offset, length)) return none;
    TtfBytes t = {b.data + offset, length};
    return t;
}

b32 ttf_table_past_end(TtfBytes b, u32 font_offset, u32 tag, char* why, u32 capacity) {
    const i64 rec = ttf_find_record(b, font_offset, tag);
    if (rec < 0) return 0;
    const u32 offset = ttf_u32_at(b, (u64)rec + 8);
    const u32 length = ttf_u32_at(b, (u64)rec + 12);
    if (ttf_fits(b, offset, length)) return 0;
    const char name[5] = {(char)(tag >> 24), (char)(tag >> 16), (char)(tag >> 8), (char)tag, 0};
    if (why && capacity) format_to_bufferf(why, capacity, TTF_READER_WHY_TABLE_PAST_END, name, offset, length, b.length);
    return 1;
}

// ---------------------------------------------------------------------------
// Vertical metrics

void ttf_vmetrics_raw(OsFontMetrics* out, TtfBytes hhea, TtfBytes os2) {
    const u32 units = out->units_per_em;
    memset(out, 0, sizeof(*out));
    out->units_per_em = units;
    if (hhea.length >= 6) out->hhea_ascender = ttf_read_i16(hhea, 4);
    if (hhea.length >= 8) out->hhea_descender = ttf_read_i16(hhea, 6);
    if (hhea.length >= 10) out->hhea_line_gap = ttf_read_i16(hhea, 8);
    if (os2.length >= 78) {
        out->has_os2 = 1;
        out->use_typo_metrics = (os2.data[63] & 0x80) ? 1 : 0;
        out->typo_ascender = ttf_read_i16(os2, 68);
        out->typo_descender = ttf_read_i16(os2, 70);
        out->typo_line_gap = ttf_read_i16(os2, 72);
        out->win_ascent = ttf_read_u16(os2, 74);
        out->win_descent = ttf_read_u16(os2, 76);
    }
}

FontVMetrics font_vmetrics_resolve(const OsFontMetrics* r) {
    FontVMetrics m;
    if (r->has_os2) {
        if (r->use_typo_metrics && r->typo_ascender - r->typo_descender > 0) {
            m.ascent = r->typo_ascender;
            m.descent = r->typo_descender;
            m.line_gap = r->typo_line_gap > 0 ? r->typo_line_gap : 0;
            return m;
        }
        if (r->win_ascent + r->win_descent > 0) {
            const i32 gap = (r->hhea_ascender - r->hhea_descender + r->hhea_line_gap) - (r->win_ascent + r->win_descent);
            m.ascent = r->win_ascent;
            m.descent = -r->win_descent;
            m.line_gap = gap > 0 ? gap : 0;
            return m;
        }
    }
    m.ascent = r->hhea_ascender;
    m.descent = r->hhea_descender;
    m.line_gap = r->hhea_line_gap > 0 ? r->hhea_line_gap : 0;
    return m;
}

FontVMetrics ttf_vmetrics(TtfBytes b, u32 font_offset) {
    OsFontMetrics raw = {};
    ttf_vmetrics_raw(&raw, ttf_table_find(b, font_offset, TTF_TAG('h', 'h', 'e', 'a')),
                     ttf_table_find(b, font_offset, TTF_TAG('O', 'S', '/', '2')));
    return font_vmetrics_resolve(&raw);
}

// ---------------------------------------------------------------------------
// Character map

// Lookups one listing may make: every Unicode code point once. Overlapping segments or groups of a
// hostile map, each up to the whole range, would otherwise take billions.
#define TTF_LIST_PROBES 0x110000u

// Ascending in place, in n log n steps whatever the order: one pass when already sorted (as the maps
// of real fonts list them), else a heap sort. Overlapping segments or groups of a hostile map repeat
// whole runs, which an insertion sort would shift quadratically.
static void ttf_sort_u32(u32* v, u32 n, u64* steps) {
    u32 i = 1;
    while (i < n && v[i - 1] <= v[i]) ++i;
    *steps += i;
    if (i >= n) return;
    auto sift = [&](u32 root, u32 end) {
        const u32 x = v[root];
        for (;;) {
            ++*steps;
            const u64 left = 2ull * root + 1;
            if (left >= end) break;
            u32 child = (u32)left;
            if (child + 1 < end && v[child + 1] > v[child]) ++child;
            if (v[child] <= x) break;
            v[root] = v[child];
            root = child;
        }
        v[root] = x;
    };
    for (u32 k = n / 2; k-- > 0;) sift(k, n);
    for (u32 end = n; end-- > 1;) {
        const u32 t = v[0];
        v[0] = v[end];
        v[end] = t;
        sift(0, end);
    }
}

static void ttf_try_code_point(const stbtt_fontinfo* info, u32 cp, u32* out, u32 capacity, u32* n, u32* probes) {
    if (*n >= capacity || *probes == 0) return;
    --*probes;
    if (msdf_ttf_glyph_index((void*)info, cp) != 0) out[(*n)++] = cp;
}

u32 ttf_list_code_points(const stbtt_fontinfo* info, u32 length, u32* out, u32 capacity, u64* steps) {
    u32 n = 0, probes = TTF_LIST_PROBES;
    TtfBytes b = {info->data, length};
    const u32 map = (u32)info->index_map;
    const u16 format = map ? ttf_read_u16(b, map) : 0xFFFF;
    if (map && format == 4) {
        const u32 segs = ttf_u16_at(b, (u64)map + 6) / 2u;
        const u64 ends = (u64)map + 14;
        const u64 starts = ends + (u64)segs * 2 + 2;
        if (!ttf_fits(b, starts, (u64)segs * 2)) return 0;  // a map that runs past the file lists nothing
        for (u32 i = 0; i < segs && n < capacity && probes; ++i) {
            const u32 s = ttf_u16_at(b, starts + i * 2u);
            const u32 e = ttf_u16_at(b, ends + i * 2u);
            if (s == 0xFFFF || e < s) continue;
            for (u32 cp = s; cp <= e && cp != 0xFFFF && n < capacity && probes; ++cp)
                ttf_try_code_point(info, cp, out, capacity, &n, &probes);
        }
    } else if (map && format == 12) {
        const u32 groups = ttf_u32_at(b, (u64)map + 12);
        for (u32 g = 0; g < groups && n < capacity && probes; ++g) {
            const u64 rec = (u64)map + 16 + (u64)g * 12;
            if (!ttf_fits(b, rec, 12)) break;
            const u32 start = ttf_u32_at(b, rec);
            const u32 end = ttf_u32_at(b, rec + 4);
            for (u64 cp = start; cp <= end && cp <= 0x10FFFF && n < capacity && probes; ++cp) {
                if (cp >= 0xD800 && cp <= 0xDFFF) continue;
                ttf_try_code_point(info, (u32)cp, out, capacity, &n, &probes);
            }
        }
    } else {
        for (u32 cp = 32; cp <= 0xFFFF && n < capacity; ++cp) ttf_try_code_point(info, cp, out, capacity, &n, &probes);
    }
    u64 sort_steps = 0;
    ttf_sort_u32(out, n, &sort_steps);
    if (steps) *steps = (u64)(TTF_LIST_PROBES - probes) + sort_steps;
    // Overlapping segments or groups list a code point more than once: keep one.
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i)
        if (kept == 0 || out[kept - 1] != out[i]) out[kept++] = out[i];
    return kept;
}

// ---------------------------------------------------------------------------
// Coverage, class definitions, value records

u32 ttf_coverage_index(TtfBytes b, u32 coverage, u32 glyph) {
    if (!ttf_fits(b, coverage, 2)) return 0xFFFFFFFFu;
    const u16 format = ttf_read_u16(b, coverage);
    const u32 count = ttf_u16_at(b, (u64)coverage + 2);
    if (format == 1) {
        i64 lo = 0, hi = (i64)count - 1;
        while (lo <= hi) {
            const i64 mid = (lo + hi) / 2;
            const u32 g = ttf_u16_at(b, (u64)coverage + 4 + (u64)mid * 2);
            if (g == glyph) return (u32)mid;
            if (g < glyph) lo = mid + 1;
            else hi = mid - 1;
        }
        return 0xFFFFFFFFu;
    }
    if (format == 2) {
        for (u32 i = 0; i < count; ++i) {
            const u64 r = (u64)coverage + 4 + (u64)i * 6;
            if (!ttf_fits(b, r, 6)) break;
            const u32 s = ttf_u16_at(b, r), e = ttf_u16_at(b, r + 2);
            if (s <= glyph && glyph <= e) return ttf_u16_at(b, r + 4) + glyph - s;
        }
    }
    return 0xFFFFFFFFu;
}

static u32 ttf_skip_find(u32* skip, u32 i);

u32* ttf_coverage_table(TtfBytes b, u32 coverage, u32 glyph_count, Allocator* temp, u64* steps) {
    u32* table = (u32*)temp->alloc(temp->user, (u64)(glyph_count ? glyph_count : 1) * 4, 16, 0);
    for (u32 g = 0; g < glyph_count; ++g) table[g] = 0xFFFFFFFFu;
    u64 walked = glyph_count;
    const u16 format = ttf_fits(b, coverage, 2) ? ttf_read_u16(b, coverage) : 0;
    if (format == 1) {
        // The lookup's binary search, glyph by glyph: what it finds in a glyph array out of order.
        const u32 count = ttf_u16_at(b, (u64)coverage + 2);
        for (u32 g = 0; g < glyph_count; ++g) table[g] = ttf_coverage_index(b, coverage, g);
        walked += (u64)glyph_count * (32 - (u32)__builtin_clz(count | 1));
    } else if (format == 2) {
        // The first range holding a glyph gives its index; later ranges skip the glyphs already set.
        u32* skip = (u32*)temp->alloc(temp->user, ((u64)glyph_count + 1) * 4, 16, 0);
        for (u32 g = 0; g <= glyph_count; ++g) skip[g] = g;
        const u32 count = ttf_u16_at(b, (u64)coverage + 2);
        for (u32 i = 0; i < count; ++i) {
            const u64 r = (u64)coverage + 4 + (u64)i * 6;
            if (!ttf_fits(b, r, 6)) break;
            ++walked;
            const u32 first = ttf_u16_at(b, r), last = ttf_u16_at(b, r + 2), index = ttf_u16_at(b, r + 4);
            if (first >= glyph_count) continue;
            for (u32 g = ttf_skip_find(skip, first); g < glyph_count && g <= last; g = ttf_skip_find(skip, g + 1)) {
                table[g] = index + g - first;
                skip[g] = g + 1;
                ++walked;
            }
        }
    }
    if (steps) *steps += walked;
    return table;
}

u16 ttf_classdef_lookup(TtfBytes b, u32 classdef, u32 glyph) {
    if (classdef == 0 || !ttf_fits(b, classdef, 2)) return 0;
    const u16 format = ttf_read_u16(b, classdef);
    if (format == 1) {
        const u32 start = ttf_u16_at(b, (u64)classdef + 2);
        const u32 count = ttf_u16_at(b, (u64)classdef + 4);
        if (glyph >= start && glyph < start + count) return ttf_u16_at(b, (u64)classdef + 6 + (u64)(glyph - start) * 2);
        return 0;
    }
    if (format == 2) {
        const u32 count = ttf_u16_at(b, (u64)classdef + 2);
        for (u32 i = 0; i < count; ++i) {
            const u64 r = (u64)classdef + 4 + (u64)i * 6;
            if (!ttf_fits(b, r, 6)) break;
            if (ttf_u16_at(b, r) <= glyph && glyph <= ttf_u16_at(b, r + 2)) return ttf_u16_at(b, r + 4);
        }
    }
    return 0;
}

u16* ttf_classdef_table(TtfBytes b, u32 classdef, u32 glyph_count, Allocator* temp, u64* steps) {
    u64 walked = 0;
    u16* table = (u16*)temp->alloc(temp->user, (u64)(glyph_count ? glyph_count : 1) * 2, 16, 1);
    if (classdef == 0 || !ttf_fits(b, classdef, 2)) return table;
    const u16 format = ttf_read_u16(b, classdef);
    if (format == 1) {
        const u32 start = ttf_u16_at(b, (u64)classdef + 2);
        const u32 count = ttf_u16_at(b, (u64)classdef + 4);
        for (u32 g = start; g < start + count && g < glyph_count; ++g, ++walked)
            table[g] = ttf_u16_at(b, (u64)classdef + 6 + (u64)(g - start) * 2);
    } else if (format == 2) {
        // The lookup takes the first range holding a glyph: each range sets only the glyphs no earlier
        // range set, and later ones skip them, so overlapping ranges cost no more than apart ones.
        u32* skip = (u32*)temp->alloc(temp->user, ((u64)glyph_count + 1) * 4, 16, 0);
        for (u32 g = 0; g <= glyph_count; ++g) skip[g] = g;
        walked += glyph_count;
        const u32 count = ttf_u16_at(b, (u64)classdef + 2);
        for (u32 i = 0; i < count; ++i) {
            const u64 r = (u64)classdef + 4 + (u64)i * 6;
            if (!ttf_fits(b, r, 6)) break;
            ++walked;
            const u32 first = ttf_u16_at(b, r), last = ttf_u16_at(b, r + 2);
            const u16 k = ttf_u16_at(b, r + 4);
            if (first >= glyph_count) continue;
            for (u32 g = ttf_skip_find(skip, first); g < glyph_count && g <= last; g = ttf_skip_find(skip, g + 1)) {
                table[g] = k;
                skip[g] = g + 1;
                ++walked;
            }
        }
    }
    if (steps) *steps += walked;
    return table;
}

u32 ttf_value_record_size(u8 value_format) { return 2u * (u32)__builtin_popcount(value_format); }

i16 ttf_value_x_advance(TtfBytes b, u32 record, u8 value_format) {
    if (!(value_format & 4)) return 0;
    u64 at = record;
    if (value_format & 1) at += 2;
    if (value_format & 2) at += 2;
    return ttf_read_i16(b, at);
}

i16 clamp_i16(i32 v) { return (i16)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// ---------------------------------------------------------------------------
// Pair adjustment

static void ttf_raw_append(TtfRawPairs* raw, Allocator* temp, u32 first, u32 second, u16 lookup, u16 subtable,
                           i32 value) {
    if (raw->count >= TTF_RAW_PAIR_LIMIT) {
        raw->cut = 1;
        return;
    }
    if (raw->count == raw->capacity) {
        u32 cap = raw->capacity ? raw->capacity * 2 : 8;
        if (raw->max_capacity && cap > raw->max_capacity) cap = raw->max_capacity;
        if (cap <= raw->count) {
            raw->cut = 1;
            return;
        }
        raw->pairs = (TtfRawPair*)temp->realloc(temp->user, raw->pairs, (u64)cap * sizeof(TtfRawPair), 0);
        raw->capacity = cap;
    }
    TtfRawPair* p = &raw->pairs[raw->count++];
    p->key = ((u64)first << 48) | ((u64)second << 32) | ((u64)lookup << 16) | subtable;
    p->value = value;
    p->reserved = 0;
}

static i32 ttf_pair_value(TtfBytes b, u64 record, u8 vf1, u8 vf2) {
    if (record > 0xFFFFFFFFu) return 0;
    const u64 second = record + ttf_value_record_size(vf1);
    return (i32)ttf_value_x_advance(b, (u32)record, vf1) +
           (second > 0xFFFFFFFFu ? 0 : (i32)ttf_value_x_advance(b, (u32)second, vf2));
}

// The glyphs of a coverage in coverage order, one position after the other: format 2 walks its ranges
// once, however many positions are asked for.
struct TtfCoverageWalk {
    TtfBytes b;
    u64 at;         // the coverage table
    u16 format;
    u32 count;      // glyphs (format 1) or ranges (format 2)
    u32 next;       // next glyph (format 1) or range (format 2) to read
    u32 glyph, last;  // format 2: the rest of the current range
    b32 in_range;
};

static TtfCoverageWalk ttf_coverage_walk(TtfBytes b, u64 coverage) {
    TtfCoverageWalk w = {};
    w.b = b;
    w.at = coverage;
    w.format = coverage > 0xFFFFFFFFu ? 0 : ttf_u16_at(b, coverage);
    w.count = ttf_u16_at(b, coverage + 2);
    return w;
}

// The glyph at the next position, 0xFFFFFFFF when the coverage has no more.
static u32 ttf_coverage_next(TtfCoverageWalk* w, TtfRawPairs* raw) {
    if (w->format == 1) return w->next < w->count ? ttf_u16_at(w->b, w->at + 4 + (u64)w->next++ * 2) : 0xFFFFFFFFu;
    if (w->format != 2) return 0xFFFFFFFFu;
    while (!w->in_range) {
        const u64 r = w->at + 4 + (u64)w->next * 6;
        if (w->next >= w->count || !ttf_fits(w->b, r, 6)) return 0xFFFFFFFFu;
        ++w->next;
        ++raw->steps;
        w->glyph = ttf_u16_at(w->b, r);
        w->last = ttf_u16_at(w->b, r + 2);
        w->in_range = w->glyph <= w->last;
    }
    const u32 g = w->glyph;
    if (w->glyph == w->last) w->in_range = 0;
    else ++w->glyph;
    return g;
}

static b32 ttf_steps_spent(TtfRawPairs* raw) {
    if (!raw->step_limit || raw->steps < raw->step_limit) return 0;
    raw->cut = 1;
    return 1;
}

// Position of glyph in the ascending used list, used_count when it is not there.
static u32 ttf_used_position(const u32* used_list, u32 used_count, u32 glyph) {
    u32 lo = 0, hi = used_count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (used_list[mid] < glyph) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Working memory of class-pair subtables, sized by the used glyphs and taken once per build, so
// that a font naming many subtables costs no more memory than one naming a single one. What one
// subtable read of its class definitions and coverage stays for the next: subtables that share
// them (as a font's subtables may all do) read each once.
struct TtfClassScratch {
    u16* class1;    // per used glyph
    u16* class2;    // per used glyph
    u32* skip;      // used_count + 1: the next position still without a class
    i32* next;      // per used glyph: the next one of the same class 2
    u32* seen;      // per used glyph: the serial of the coverage walk that last listed it
    i32* head;      // per class 2 (all 65,536): the first used glyph of that class
    u32* live;      // classes 2 holding a used glyph
    u32* covered;   // positions of the used glyphs the coverage lists, each once, in coverage order
    u32* row_at;    // per class 1 (all 65,536): where its nonzero classes 2 start in row_classes, ~0: unread
    u32* row_end;   // per class 1: where they end
    u32* rows_read; // the classes 1 whose rows this subtable read
    u16* row_classes;  // per row read: the live classes 2 whose class pair is not 0, in live order
    u32 row_classes_count, row_classes_capacity, rows_read_count;
    u32 serial;
    u32 live_count, covered_count;
    u64 class1_from, class2_from, covered_from;  // the tables these were read from (~0: none yet)
    u32 class2_count;                            // the class-2 count the chains were cut to
};

// record_bytes: the most bytes the subtables' class records may take (they must fit in it); the rows
// read of one subtable never hold more classes than it has records, so their room is taken here
// once and the raw pairs keep growing in place after it.
static TtfClassScratch ttf_class_scratch(u32 used_count, u64 record_bytes, Allocator* temp) {
    const u64 n = used_count ? used_count : 1;
    TtfClassScratch s = {};
    s.class1 = (u16*)temp->alloc(temp->user, n * 2, 16, 0);
    s.class2 = (u16*)temp->alloc(temp->user, n * 2, 16, 0);
    s.skip = (u32*)temp->alloc(temp->user, (n + 1) * 4, 16, 0);
    s.next = (i32*)temp->alloc(temp->user, n * 4, 16, 0);
    s.seen = (u32*)temp->alloc(temp->user, n * 4, 16, 1);
    s.head = (i32*)temp->alloc(temp->user, 65536u * 4, 16, 0);
    s.live = (u32*)temp->alloc(temp->user, 65536u * 4, 16, 0);
    s.covered = (u32*)temp->alloc(temp->user, n * 4, 16, 0);
    s.row_at = (u32*)temp->alloc(temp->user, 65536u * 4, 16, 0);
    s.row_end = (u32*)temp->alloc(temp->user, 65536u * 4, 16, 0);
    s.rows_read = (u32*)temp->alloc(temp->user, 65536u * 4, 16, 0);
    for (u32 k = 0; k < 65536u; ++k) s.head[k] = -1;
    for (u32 k = 0; k < 65536u; ++k) s.row_at[k] = ~0u;
    s.row_classes_capacity = (u32)(record_bytes / 2 + 1);
    s.row_classes = (u16*)temp->alloc(temp->user, (u64)s.row_classes_capacity * 2, 16, 0);
    s.class1_from = s.class2_from = s.covered_from = ~0ull;
    return s;
}

// Next position at or after i without a class yet (path-halving walk of the skip links).
static u32 ttf_skip_find(u32* skip, u32 i) {
    while (skip[i] != i) {
        skip[i] = skip[skip[i]];
        i = skip[i];
    }
    return i;
}

// The class of each used glyph, as ttf_classdef_lookup gives it, without touching glyphs nobody
// lists: every range assigns only the used glyphs no earlier range claimed.
static void ttf_classdef_used(TtfBytes b, u32 classdef, const u32* used_list, u32 used_count, u16* out, u32* skip,
                              u64* steps) {
    *steps += used_count;
    for (u32 i = 0; i < used_count; ++i) out[i] = 0;
    if (classdef == 0 || !ttf_fits(b, classdef, 2)) return;
    const u16 format = ttf_read_u16(b, classdef);
    if (format == 1) {
        const u32 start = ttf_u16_at(b, (u64)classdef + 2);
        const u32 count = ttf_u16_at(b, (u64)classdef + 4);
        for (u32 i = 0; i < used_count; ++i) {
            const u32 g = used_list[i];
            if (g >= start && g < start + count) out[i] = ttf_u16_at(b, (u64)classdef + 6 + (u64)(g - start) * 2);
        }
    } else if (format == 2) {
        for (u32 i = 0; i <= used_count; ++i) skip[i] = i;
        const u32 count = ttf_u16_at(b, (u64)classdef + 2);
        for (u32 r = 0; r < count; ++r) {
            const u64 at = (u64)classdef + 4 + (u64)r * 6;
            if (!ttf_fits(b, at, 6)) break;
            ++*steps;
            const u32 first = ttf_u16_at(b, at), last = ttf_u16_at(b, at + 2);
            const u16 k = ttf_u16_at(b, at + 4);
            for (u32 p = ttf_skip_find(skip, ttf_used_position(used_list, used_count, first));
                 p < used_count && used_list[p] <= last; p = ttf_skip_find(skip, p + 1)) {
                out[p] = k;
                skip[p] = p + 1;
                ++*steps;
            }
        }
    }
}

static void ttf_pairpos_collect_with(TtfBytes b, u32 subtable, u16 lookup_ordinal, u16 subtable_ordinal,
                                     const u8* used, u32 glyph_count, const u32* used_list, u32 used_count,
                                     Allocator* temp, TtfRawPairs* raw, TtfClassScratch* scratch) {
    const u64 st = subtable;
    const u16 format = ttf_u16_at(b, st);
    const u8 vf1 = (u8)ttf_u16_at(b, st + 4);
    const u8 vf2 = (u8)ttf_u16_at(b, st + 6);
    const u32 rec1 = ttf_value_record_size(vf1), rec2 = ttf_value_record_size(vf2);
    const u64 coverage = st + ttf_u16_at(b, st + 2);
    if (format == 1) {
        // Pair set i belongs to the glyph at coverage position i: the coverage is walked in step.
        if (!(vf1 & 4) && !(vf2 & 4)) return;  // records without advances kern nothing
        const u32 sets = ttf_u16_at(b, st + 8);
        TtfCoverageWalk walk = ttf_coverage_walk(b, coverage);
        for (u32 i = 0; i < sets && raw->count < TTF_RAW_PAIR_LIMIT && !ttf_steps_spent(raw); ++i) {
            if (!ttf_fits(b, st + 10 + (u64)i * 2, 2)) break;
            ++raw->steps;
            const u32 first = ttf_coverage_next(&walk, raw);
            if (first == 0xFFFFFFFFu) break;  // no later pair set has a glyph either
            if (first >= glyph_count || !used[first]) continue;
            const u64 set = st + ttf_u16_at(b, st + 10 + (u64)i * 2);
            const u32 n = ttf_u16_at(b, set);
            const u64 stride = 2 + (u64)rec1 + rec2;
            for (u32 k = 0; k < n; ++k) {
                const u64 r = set + 2 + (u64)k * stride;
                if (!ttf_fits(b, r, stride)) break;
                ++raw->steps;
                const u32 second = ttf_u16_at(b, r);
                if (second >= glyph_count || !used[second]) continue;
                const i32 v = ttf_pair_value(b, r + 2, vf1, vf2);
                if (v != 0) ttf_raw_append(raw, temp, first, second, lookup_ordinal, subtable_ordinal, v);
            }
        }
    } else if (format == 2) {
        const u32 cd1 = st + ttf_u16_at(b, st + 8) > 0xFFFFFFFFu ? 0 : (u32)(st + ttf_u16_at(b, st + 8));
        const u32 cd2 = st + ttf_u16_at(b, st + 10) > 0xFFFFFFFFu ? 0 : (u32)(st + ttf_u16_at(b, st + 10));
        const u32 c1 = ttf_u16_at(b, st + 12), c2 = ttf_u16_at(b, st + 14);
        if (c2 == 0 || coverage > 0xFFFFFFFFu) return;
        const u64 stride = (u64)rec1 + rec2;
        if (stride == 0) return;  // records without values kern nothing
        // Class records must lie inside the bytes; a subtable claiming more is read no further.
        if (!ttf_fits(b, st + 16, (u64)c1 * c2 * stride)) return;
        TtfClassScratch* s = scratch;
        if (s->class1_from != cd1) {
            ttf_classdef_used(b, cd1, used_list, used_count, s->class1, s->skip, &raw->steps);
            s->class1_from = cd1;
        }
        if (s->class2_from != cd2 || s->class2_count != c2) {
            ttf_classdef_used(b, cd2, used_list, used_count, s->class2, s->skip, &raw->steps);
            // Used glyphs chained per class 2, and the classes that hold any: the walk below asks only those.
            for (u32 q = 0; q < s->live_count; ++q) s->head[s->live[q]] = -1;
            s->live_count = 0;
            for (u32 i = used_count; i-- > 0;) {
                const u32 k = s->class2[i];
                s->next[i] = -1;
                if (k >= c2) continue;
                if (s->head[k] < 0) s->live[s->live_count++] = k;
                s->next[i] = s->head[k];
                s->head[k] = (i32)i;
            }
            raw->steps += used_count;
            s->class2_from = cd2;
            s->class2_count = c2;
        }
        if (s->covered_from != coverage) {
            // A glyph the coverage lists twice, or that overlapping ranges hold twice, is listed once.
            s->covered_count = 0;
            s->covered_from = coverage;
            const u32 cov = (u32)coverage;
            const u16 cov_format = ttf_read_u16(b, cov);
            const u32 cov_count = ttf_u16_at(b, (u64)cov + 2);
            if (cov_format == 1) {
                const u32 serial = ++s->serial;
                for (u32 i = 0; i < cov_count; ++i) {
                    if (!ttf_fits(b, (u64)cov + 4 + (u64)i * 2, 2)) break;
                    ++raw->steps;
                    const u32 g = ttf_u16_at(b, (u64)cov + 4 + (u64)i * 2);
                    const u32 p = ttf_used_position(used_list, used_count, g);
                    if (p < used_count && used_list[p] == g && s->seen[p] != serial) {
                        s->seen[p] = serial;
                        s->covered[s->covered_count++] = p;
                    }
                }
            } else if (cov_format == 2) {
                // Each used glyph is stepped on once, by the first range holding it; the ranges after
                // it skip it.
                for (u32 i = 0; i <= used_count; ++i) s->skip[i] = i;
                raw->steps += used_count;
                for (u32 i = 0; i < cov_count; ++i) {
                    const u64 r = (u64)cov + 4 + (u64)i * 6;
                    if (!ttf_fits(b, r, 6)) break;
                    ++raw->steps;
                    const u32 first = ttf_u16_at(b, r), last = ttf_u16_at(b, r + 2);
                    for (u32 p = ttf_skip_find(s->skip, ttf_used_position(used_list, used_count, first));
                         p < used_count && used_list[p] <= last; p = ttf_skip_find(s->skip, p + 1)) {
                        s->skip[p] = p + 1;
                        ++raw->steps;
                        s->covered[s->covered_count++] = p;
                    }
                }
            }
        }
        // Each row a covered glyph is in is read once: its classes 2 holding a used glyph whose class
        // pair is not 0. A glyph then steps only on pairs it appends, whatever the row's zeros.
        for (u32 j = 0; j < s->covered_count && raw->count < TTF_RAW_PAIR_LIMIT && !ttf_steps_spent(raw); ++j) {
            const u32 p = s->covered[j];
            const u32 g = used_list[p];
            const u32 k1 = s->class1[p];
            if (g >= glyph_count || !used[g] || k1 >= c1) continue;
            if (s->row_at[k1] == ~0u) {
                s->rows_read[s->rows_read_count++] = k1;
                s->row_at[k1] = s->row_classes_count;
                for (u32 q = 0; q < s->live_count; ++q) {
                    ++raw->steps;
                    const u32 k = s->live[q];
                    if (ttf_pair_value(b, st + 16 + ((u64)k1 * c2 + k) * stride, vf1, vf2) == 0) continue;
                    s->row_classes[s->row_classes_count++] = (u16)k;  // at most one per class record
                }
                s->row_end[k1] = s->row_classes_count;
            }
            for (u32 e = s->row_at[k1]; e < s->row_end[k1] && raw->count < TTF_RAW_PAIR_LIMIT; ++e) {
                const u32 k = s->row_classes[e];
                const i32 v = ttf_pair_value(b, st + 16 + ((u64)k1 * c2 + k) * stride, vf1, vf2);
                for (i32 h = s->head[k]; h >= 0; h = s->next[h])
                    ttf_raw_append(raw, temp, g, used_list[h], lookup_ordinal, subtable_ordinal, v);
            }
        }
        for (u32 q = 0; q < s->rows_read_count; ++q) s->row_at[s->rows_read[q]] = ~0u;
        s->rows_read_count = 0;
        s->row_classes_count = 0;
    }
}

void ttf_pairpos_collect(TtfBytes b, u32 subtable, u16 lookup_ordinal, u16 subtable_ordinal, const u8* used,
                         u32 glyph_count, const u32* used_list, u32 used_count, Allocator* temp, TtfRawPairs* raw) {
    TtfClassScratch scratch = {};
    if (ttf_u16_at(b, subtable) == 2)
        scratch = ttf_class_scratch(used_count, subtable < b.length ? b.length - subtable : 0, temp);
    ttf_pairpos_collect_with(b, subtable, lookup_ordinal, subtable_ordinal, used, glyph_count, used_list, used_count,
                             temp, raw, &scratch);
}

// The class records ttf_class_pair_count reads of a format-2 subtable: none when they do not fit.
static u64 ttf_class_records_read(TtfBytes b, u64 st) {
    const u64 stride =
        (u64)ttf_value_record_size((u8)ttf_u16_at(b, st + 4)) + ttf_value_record_size((u8)ttf_u16_at(b, st + 6));
    const u64 records = (u64)ttf_u16_at(b, st + 12) * ttf_u16_at(b, st + 14);
    return stride && ttf_fits(b, st + 16, records * stride) ? records : 0;
}

u32 ttf_class_pair_count(TtfBytes b, u32 subtable) {
    const u64 st = subtable;
    if (ttf_u16_at(b, st) != 2) return 0;
    const u8 vf1 = (u8)ttf_u16_at(b, st + 4), vf2 = (u8)ttf_u16_at(b, st + 6);
    const u32 c1 = ttf_u16_at(b, st + 12), c2 = ttf_u16_at(b, st + 14);
    const u64 stride = (u64)ttf_value_record_size(vf1) + ttf_value_record_size(vf2);
    if (stride == 0) return 0;
    if (!ttf_fits(b, st + 16, (u64)c1 * c2 * stride)) return 0;
    u32 n = 0;
    for (u64 r = 0; r < (u64)c1 * c2; ++r)
        if (ttf_pair_value(b, st + 16 + r * stride, vf1, vf2) != 0) ++n;
    return n;
}

static void ttf_pairs_append(TtfPairs* out, u32 key, i32 value) {
    if (out->pair_count == out->capacity) {
        u32 cap = out->capacity ? out->capacity * 2 : 8;
        if (out->max_capacity && cap > out->max_capacity) cap = out->max_capacity;
        if (cap <= out->pair_count) {
            out->cut = 1;
            return;
        }
        out->pairs = (TtfPair*)out->allocator->realloc(out->allocator->user, out->pairs, (u64)cap * sizeof(TtfPair), 0);
        out->capacity = cap;
    }
    out->pairs[out->pair_count].key = key;
    out->pairs[out->pair_count].value = value;
    ++out->pair_count;
}

// Marks, per used glyph, whether the coverage lists it; each position is marked once however the
// coverage's entries or ranges overlap (skip links as in ttf_classdef_used).
static void ttf_coverage_used(TtfBytes b, u32 coverage, const u32* used_list, u32 used_count, u8* out, u32* skip,
                              u64* steps) {
    *steps += used_count;
    for (u32 i = 0; i < used_count; ++i) out[i] = 0;
    if (!ttf_fits(b, coverage, 4)) return;
    const u16 format = ttf_read_u16(b, coverage);
    const u32 count = ttf_u16_at(b, (u64)coverage + 2);
    *steps += count;
    if (format == 1) {
        for (u32 i = 0; i < count; ++i) {
            if (!ttf_fits(b, (u64)coverage + 4 + (u64)i * 2, 2)) break;
            const u32 g = ttf_u16_at(b, (u64)coverage + 4 + (u64)i * 2);
            const u32 p = ttf_used_position(used_list, used_count, g);
            if (p < used_count && used_list[p] == g) out[p] = 1;
        }
    } else if (format == 2) {
        for (u32 i = 0; i <= used_count; ++i) skip[i] = i;
        for (u32 i = 0; i < count; ++i) {
            const u64 r = (u64)coverage + 4 + (u64)i * 6;
            if (!ttf_fits(b, r, 6)) break;
            const u32 first = ttf_u16_at(b, r), last = ttf_u16_at(b, r + 2);
            for (u32 p = ttf_skip_find(skip, ttf_used_position(used_list, used_count, first));
                 p < used_count && used_list[p] <= last; p = ttf_skip_find(skip, p + 1)) {
                out[p] = 1;
                skip[p] = p + 1;
            }
        }
    }
}

i32 ttf_basis_value(TtfBytes b, const TtfPairs* p, u32 first, u32 second) {
    if (!p->class_basis || !p->basis_class1 || first >= p->num_glyphs || second >= p->num_glyphs) return 0;
    const u32 k1 = p->basis_class1[first], k2 = p->basis_class2[second];
    if (k1 == 0 || k1 > p->basis_c1 || k2 == 0 || k2 > p->basis_c2) return 0;
    const u64 stride = (u64)ttf_value_record_size(p->basis_vf1) + ttf_value_record_size(p->basis_vf2);
    return ttf_pair_value(b, (u64)p->class_basis + 16 + ((u64)(k1 - 1) * p->basis_c2 + (k2 - 1)) * stride,
                          p->basis_vf1, p->basis_vf2);
}

// The basis's classes of the used glyphs, per glyph index, and whether it kerns any pair of them.
static b32 ttf_basis_classes(TtfPairs* out, TtfBytes b, const u32* used_list, u32 used_count, Allocator* temp,
                             u64* steps) {
    const u64 st = out->class_basis;
    out->basis_vf1 = (u8)ttf_u16_at(b, st + 4);
    out->basis_vf2 = (u8)ttf_u16_at(b, st + 6);
    out->basis_c1 = ttf_u16_at(b, st + 12);
    out->basis_c2 = ttf_u16_at(b, st + 14);
    const u32 n = out->num_glyphs;
    out->basis_class1 = (u16*)temp->alloc(temp->user, (u64)n * 2, 16, 1);
    out->basis_class2 = (u16*)temp->alloc(temp->user, (u64)n * 2, 16, 1);
    const u64 m = used_count ? used_count : 1;
    u16* c1 = (u16*)temp->alloc(temp->user, m * 2, 16, 0);
    u16* c2 = (u16*)temp->alloc(temp->user, m * 2, 16, 0);
    u8* covered = (u8*)temp->alloc(temp->user, m, 16, 0);
    u32* skip = (u32*)temp->alloc(temp->user, (m + 1) * 4, 16, 0);
    const auto offset_at = [&](u64 at) -> u32 {
        const u64 o = st + ttf_u16_at(b, at);
        return o > 0xFFFFFFFFu ? 0 : (u32)o;
    };
    ttf_classdef_used(b, offset_at(st + 8), used_list, used_count, c1, skip, steps);
    ttf_classdef_used(b, offset_at(st + 10), used_list, used_count, c2, skip, steps);
    ttf_coverage_used(b, offset_at(st + 2), used_list, used_count, covered, skip, steps);
    // Classes that some used glyph takes, on each side.
    u8* live1 = (u8*)temp->alloc(temp->user, out->basis_c1 + 1, 16, 1);
    u8* live2 = (u8*)temp->alloc(temp->user, out->basis_c2 + 1, 16, 1);
    for (u32 i = 0; i < used_count; ++i) {
        const u32 g = used_list[i];
        // A class of 65,535 has no 16-bit number past it: such a glyph takes none.
        out->basis_class2[g] = (u16)(c2[i] + 1u);
        if (c2[i] < out->basis_c2) live2[c2[i]] = 1;
        if (!covered[i]) continue;
        out->basis_class1[g] = (u16)(c1[i] + 1u);
        if (c1[i] < out->basis_c1) live1[c1[i]] = 1;
    }
    const u64 stride = (u64)ttf_value_record_size(out->basis_vf1) + ttf_value_record_size(out->basis_vf2);
    for (u32 r = 0; r < out->basis_c1; ++r) {
        if (!live1[r]) continue;
        for (u32 k = 0; k < out->basis_c2; ++k)
            if (live2[k] && ttf_pair_value(b, st + 16 + ((u64)r * out->basis_c2 + k) * stride, out->basis_vf1,
                                           out->basis_vf2) != 0)
                return 1;
    }
    return 0;
}

void ttf_kern_pairs(TtfPairs* out, TtfBytes b, u32 font_offset, const u32* glyph_indices, u32 count, Allocator* temp,
                    u32 flags) {
    memset(out, 0, sizeof(*out));
    out->allocator = temp;
    const u32 maxp = ttf_table_offset(b, font_offset, TTF_TAG('m', 'a', 'x', 'p'));
    if (!maxp) return;
    const u32 num_glyphs = ttf_u16_at(b, (u64)maxp + 4);
    if (num_glyphs == 0) return;
    out->num_glyphs = num_glyphs;
    out->glyph_first = (i32*)temp->alloc(temp->user, (u64)num_glyphs * 4, 16, 0);
    out->glyph_next = (i32*)temp->alloc(temp->user, (u64)(count ? count : 1) * 4, 16, 0);
    for (u32 g = 0; g < num_glyphs; ++g) out->glyph_first[g] = -1;
    for (u32 i = 0; i < count; ++i) {
        out->glyph_next[i] = -1;
        const u32 g = glyph_indices[i];
        if (g >= num_glyphs) continue;
        out->glyph_next[i] = out->glyph_first[g];
        out->glyph_first[g] = (i32)i;
    }
    u8* used = (u8*)temp->alloc(temp->user, num_glyphs, 16, 1);
    u32* used_list = (u32*)temp->alloc(temp->user, (u64)num_glyphs * 4, 16, 0);
    u32 used_count = 0;
    for (u32 g = 0; g < num_glyphs; ++g) {
        if (out->glyph_first[g] < 0) continue;
        used[g] = 1;
        used_list[used_count++] = g;
    }

    TtfRawPairs raw = {};
    raw.pairs = (TtfRawPair*)temp->alloc(temp->user, 4096 * sizeof(TtfRawPair), 16, 0);
    raw.capacity = 4096;
    raw.step_limit = TTF_PAIR_STEPS_PER_GLYPH * used_count + 1;
    const b32 apart = (flags & TTF_PAIRS_BASIS_APART) != 0;
    u16 basis_lookup = 0, basis_subtable = 0;
    b32 basis_kerns = 0;

    // 'GPOS': reads are bounded by the end of the table itself.
    TtfBytes gpos_table = ttf_table_find(b, font_offset, TTF_TAG('G', 'P', 'O', 'S'));
    if (gpos_table.data) {
        const u32 gpos = (u32)(gpos_table.data - b.data);
        raw.step_limit += TTF_PAIR_STEPS_PER_BYTE * gpos_table.length;
        const TtfBytes g = {b.data, gpos + gpos_table.length};
        const u64 features = (u64)gpos + ttf_u16_at(g, (u64)gpos + 6);
        const u64 lookups = (u64)gpos + ttf_u16_at(g, (u64)gpos + 8);
        const u32 lookup_count = ttf_u16_at(g, lookups);
        u8* marked = (u8*)temp->alloc(temp->user, lookup_count ? lookup_count : 1, 16, 1);
        const u32 feature_count = ttf_u16_at(g, features);
        for (u32 f = 0; f < feature_count; ++f) {
            const u64 rec = features + 2 + (u64)f * 6;
            if (!ttf_fits(g, rec, 6)) break;
            if (ttf_u32_at(g, rec) != TTF_TAG('k', 'e', 'r', 'n')) continue;
            const u64 feature = features + ttf_u16_at(g, rec + 4);
            const u32 n = ttf_u16_at(g, feature + 2);
            for (u32 k = 0; k < n; ++k) {
                if (!ttf_fits(g, feature + 4 + (u64)k * 2, 2)) break;
                const u32 li = ttf_u16_at(g, feature + 4 + (u64)k * 2);
                if (li < lookup_count) marked[li] = 1;
            }
        }
        // The lookup list and the subtable offsets may all name one table: each lookup table and each
        // subtable (after its extension) is read once, and the subtable offsets walked are bounded by
        // the table's size, as a font whose lookups each keep their own offsets never exceeds it.
        u8* lookup_seen = (u8*)temp->alloc(temp->user, gpos_table.length / 8 + 1, 16, 0);
        u8* subtable_seen = (u8*)temp->alloc(temp->user, gpos_table.length / 8 + 1, 16, 0);
        auto first_visit = [](u8* seen, u64 at) {
            const u8 bit = (u8)(1u << (at & 7));
            if (seen[at >> 3] & bit) return false;
            seen[at >> 3] |= bit;
            return true;
        };
        // Every pair subtable read, in order, until the step bound: visit(subtable, lookup ordinal,
        // subtable ordinal).
        auto walk = [&](auto visit) {
            memset(lookup_seen, 0, gpos_table.length / 8 + 1);
            memset(subtable_seen, 0, gpos_table.length / 8 + 1);
            u64 offsets_left = gpos_table.length / 2;
            u16 ordinal = 0;
            for (u32 li = 0; li < lookup_count && offsets_left > 0 && !ttf_steps_spent(&raw); ++li) {
                if (!marked[li]) continue;
                if (!ttf_fits(g, lookups + 2 + (u64)li * 2, 2)) break;
                const u64 lookup = lookups + ttf_u16_at(g, lookups + 2 + (u64)li * 2);
                if (!ttf_fits(g, lookup, 2) || !first_visit(lookup_seen, lookup - gpos)) continue;
                const u16 type = ttf_u16_at(g, lookup);
                const u32 subtables = ttf_u16_at(g, lookup + 4);
                u16 sub_ordinal = 0;
                for (u32 s = 0; s < subtables && offsets_left > 0; ++s, --offsets_left) {
                    if (!ttf_fits(g, lookup + 6 + (u64)s * 2, 2)) break;
                    u64 st = lookup + ttf_u16_at(g, lookup + 6 + (u64)s * 2);
                    u16 real = type;
                    if (type == 9) {
                        real = ttf_u16_at(g, st + 2);
                        st += ttf_u32_at(g, st + 4);
                    }
                    if (real != 2 || !ttf_fits(g, st, 2)) continue;
                    if (first_visit(subtable_seen, st - gpos)) {
                        if (ttf_steps_spent(&raw)) break;
                        visit((u32)st, ordinal, sub_ordinal);
                    }
                    ++sub_ordinal;
                }
                ++ordinal;
            }
        };
        // The basis first: the class-pair subtable with the most nonzero class pairs (the earlier on
        // a tie), whose class counts leave room for class 0 in 16 bits.
        u32 best = 0;
        walk([&](u32 st, u16 ordinal, u16 sub_ordinal) {
            if (ttf_u16_at(g, st) != 2) return;
            raw.steps += ttf_class_records_read(g, st);
            if (ttf_u16_at(g, (u64)st + 12) >= 0xFFFF || ttf_u16_at(g, (u64)st + 14) >= 0xFFFF) return;
            const u32 n = ttf_class_pair_count(g, st);
            if (n > best) {
                best = n;
                out->class_basis = st;
                basis_lookup = ordinal;
                basis_subtable = sub_ordinal;
            }
        });
        if (apart && out->class_basis) basis_kerns = ttf_basis_classes(out, g, used_list, used_count, temp, &raw.steps);
        TtfClassScratch scratch = {};
        walk([&](u32 st, u16 ordinal, u16 sub_ordinal) {
            if (apart && st == out->class_basis) return;
            const u16 format = ttf_u16_at(g, st);
            // A class-pair subtable without a nonzero class pair adds nothing: it is not expanded.
            const u32 class_pairs = format == 2 ? ttf_class_pair_count(g, st) : 0;
            if (format == 2) raw.steps += ttf_class_records_read(g, st);
            if (format == 2 && class_pairs && !scratch.head)
                scratch = ttf_class_scratch(used_count, gpos_table.length, temp);
            if (format != 2 || class_pairs)
                ttf_pairpos_collect_with(g, st, ordinal, sub_ordinal, used, num_glyphs, used_list, used_count, temp,
                                         &raw, &scratch);
        });
    }

    out->steps = raw.steps;
    out->cut = raw.cut || raw.count >= TTF_RAW_PAIR_LIMIT;  // walks stop at the limit without asking more
    if (raw.count >= 2) radix_sort_keys64(raw.pairs, raw.count, temp);
    // The pairs take the raw buffer's room as it is consumed: pair n lies in raw record n / 2, and a
    // run is read whole before its pair is written, at most at its own first record.
    if (raw.count > 0) {
        out->pairs = (TtfPair*)raw.pairs;
        out->capacity = raw.capacity * 2;
        out->max_capacity = out->capacity;
    }
    for (u32 i = 0; i < raw.count;) {
        const u64 pair = raw.pairs[i].key >> 32;
        const u32 first = (u32)(pair >> 16), second = (u32)pair & 0xFFFF;
        // With the basis apart, its share: it comes first in its lookup before the subtables after it.
        const i32 vb = apart ? ttf_basis_value(b, out, first, second) : 0;
        b32 basis_counted = vb == 0;
        i32 sum = 0;
        u32 last_lookup = 0xFFFFFFFFu;
        u32 j = i;
        for (; j < raw.count && (raw.pairs[j].key >> 32) == pair; ++j) {
            const u32 lookup = (u32)(raw.pairs[j].key >> 16) & 0xFFFF;
            const u32 sub = (u32)raw.pairs[j].key & 0xFFFF;
            if (lookup != last_lookup) {
                if (!basis_counted && lookup == basis_lookup) {
                    sum += sub > basis_subtable ? vb : raw.pairs[j].value;
                    basis_counted = 1;
                } else {
                    sum += raw.pairs[j].value;
                }
            }
            last_lookup = lookup;
        }
        if (!basis_counted) sum += vb;
        if (sum != 0 || vb != 0) ttf_pairs_append(out, (u32)pair, sum);
        i = j;
    }
    if (raw.count > 0 || basis_kerns) return;

    // Legacy 'kern', only without 'GPOS' pairs. A subtable too short for its header cannot say where
    // the next one starts; the pairs read are bounded by the table's size (subtables that keep their
    // pairs apart never exceed it) and the list by the raw pair limit.
    TtfBytes kt = ttf_table_find(b, font_offset, TTF_TAG('k', 'e', 'r', 'n'));
    if (!kt.data || ttf_read_u16(kt, 0) != 0) return;
    const u32 tables = ttf_read_u16(kt, 2);
    u64 pairs_left = kt.length / 6;
    u64 at = 4;
    for (u32 t = 0; t < tables && pairs_left > 0; ++t) {
        if (!ttf_fits(kt, at, 6)) break;
        const u32 length = ttf_u16_at(kt, at + 2);
        const u16 coverage = ttf_u16_at(kt, at + 4);
        if (length < TTF_KERN_SUBTABLE_HEADER) break;
        if ((coverage >> 8) == 0 && (coverage & 1) && length >= TTF_KERN_PAIRS_HEADER) {
            const u32 n = ttf_u16_at(kt, at + 6);
            for (u32 k = 0; k < n && pairs_left > 0; ++k, --pairs_left) {
                const u64 p = at + 14 + (u64)k * 6;
                if (!ttf_fits(kt, p, 6)) break;
                if (out->pair_count >= TTF_RAW_PAIR_LIMIT) {
                    out->cut = 1;
                    break;
                }
                ++out->steps;
                const u32 left = ttf_u16_at(kt, p), right = ttf_u16_at(kt, p + 2);
                const i32 v = ttf_read_i16(kt, p + 4);
                if (v == 0 || left >= num_glyphs || right >= num_glyphs || !used[left] || !used[right]) continue;
                ttf_pairs_append(out, (left << 16) | right, v);
            }
        }
        at += length;
    }
}

// ---------------------------------------------------------------------------
// Record sorts. The shared key sort takes its histograms from the thread's scratch arena; these
// sort whole records with every byte from the caller's allocator, so they also run on threads
// without a context (the fuzz target, tools).

// Least significant byte first through dst, as many passes as key bytes; an even number of passes
// leaves the result in records.
static void radix_sort_passes(u8* records, u8* dst, u32 count, u32 record_size, u32 key_bytes) {
    u8* src = records;
    u32 hist[256];
    for (u32 pass = 0; pass < key_bytes; ++pass) {
        memset(hist, 0, sizeof(hist));
        for (u32 i = 0; i < count; ++i) ++hist[src[(u64)i * record_size + pass]];  // keys are little-endian
        u32 sum = 0;
        for (u32 d = 0; d < 256; ++d) {
            const u32 c = hist[d];
            hist[d] = sum;
            sum += c;
        }
        for (u32 i = 0; i < count; ++i) {
            const u8* r = src + (u64)i * record_size;
            memcpy(dst + (u64)hist[r[pass]]++ * record_size, r, record_size);
        }
        u8* t = src;
        src = dst;
        dst = t;
    }
}

static u64 radix_record_key(const u8* r, u32 key_bytes) {
    u64 k = 0;
    memcpy(&k, r, key_bytes);
    return k;
}

// The two halves sort through a buffer of half the records and then merge through it, the first
// half's records first among equal keys: stable, in half the extra memory of sorting all at once.
static void radix_sort_records(void* records, u32 count, u32 record_size, u32 key_bytes, Allocator* temp) {
    if (count < 2) return;
    u8* all = (u8*)records;
    const u32 half = count / 2;
    u8* second = all + (u64)half * record_size;
    u8* buffer = (u8*)temp->alloc(temp->user, (u64)(count - half) * record_size, 16, 0);
    radix_sort_passes(all, buffer, half, record_size, key_bytes);
    radix_sort_passes(second, buffer, count - half, record_size, key_bytes);
    memcpy(buffer, all, (u64)half * record_size);
    // The write position never passes the second half's read position: nothing unread is overwritten.
    u32 i = 0, j = half, k = 0;
    while (i < half && j < count) {
        const u8* a = buffer + (u64)i * record_size;
        const u8* b = all + (u64)j * record_size;
        if (radix_record_key(b, key_bytes) < radix_record_key(a, key_bytes)) {
            memmove(all + (u64)k++ * record_size, b, record_size);
            ++j;
        } else {
            memcpy(all + (u64)k++ * record_size, a, record_size);
            ++i;
        }
    }
    if (i < half) memcpy(all + (u64)k * record_size, buffer + (u64)i * record_size, (u64)(half - i) * record_size);
}

void radix_sort_keys64(void* records, u32 count, Allocator* temp) { radix_sort_records(records, count, 16, 8, temp); }
void radix_sort_keys32(void* records, u32 count, Allocator* temp) { radix_sort_records(records, count, 8, 4, temp); }

// ---------------------------------------------------------------------------
// What the outline decoder may be given

namespace {

struct TtfOutlineWalk {
    TtfBytes glyf, loca;
    u32 num_glyphs;
    b32 long_loca;
    u32 points;      // over the glyph and its components
    u32 components;  // likewise
};

// The glyph's bytes inside 'glyf' ({null, 0} for an empty glyph); 0 when 'loca' places them outside.
b32 ttf_glyph_bytes(const TtfOutlineWalk* w, u32 glyph, TtfBytes* out) {
    *out = TtfBytes{nullptr, 0};
    const u32 g1 = w->long_loca ? ttf_read_u32(w->loca, glyph * 4) : 2u * ttf_read_u16(w->loca, glyph * 2);
    const u32 g2 = w->long_loca ? ttf_read_u32(w->loca, glyph * 4 + 4) : 2u * ttf_read_u16(w->loca, glyph * 2 + 2);
    if (g1 == g2) return 1;
    if (g1 > g2 || g2 > w->glyf.length) return 0;
    *out = TtfBytes{w->glyf.data + g1, g2 - g1};
    return 1;
}

// Extent of a glyph's decoded coordinates (the origin included: the decoder gives lines control
// points at it).
struct TtfBox {
    f64 x0, y0, x1, y1;
};

void ttf_box_add(TtfBox* b, f64 x, f64 y) {
    b->x0 = x < b->x0 ? x : b->x0, b->x1 = x > b->x1 ? x : b->x1;
    b->y0 = y < b->y0 ? y : b->y0, b->y1 = y > b->y1 ? y : b->y1;
}

f32 ttf_f2dot14(TtfBytes g, u64 at) { return (i16)ttf_u16_at(g, at) / 16384.0f; }

// box, when given, gets the extent of the glyph's points as the decoder gives them.
const char* ttf_glyph_walk(TtfOutlineWalk* w, u32 glyph, u32 depth, TtfBox* box) {
    if (box) *box = TtfBox{0, 0, 0, 0};
    if (glyph >= w->num_glyphs) return nullptr;  // the decoder gives such a glyph no outline
    TtfBytes g;
    if (!ttf_glyph_bytes(w, glyph, &g)) return "an outline outside 'glyf'";
    if (!g.data) return nullptr;
    if (g.length < 10) return "an outline shorter than its header";
    const i16 contours = (i16)ttf_read_u16(g, 0);
    if (contours > 0) {
        if ((u32)contours > TTF_GLYPH_MAX_CONTOURS) return "too many contours";
        u64 at = 10 + 2ull * (u32)contours;
        if (at + 2 > g.length) return "contour ends past the outline";
        u32 previous = 0;
        for (u32 c = 0; c < (u32)contours; ++c) {
            const u32 end = ttf_read_u16(g, 10 + 2 * c);
            if (c > 0 && end <= previous) return "contour ends out of order";
            previous = end;
        }
        const u32 points = previous + 1;
        w->points += points;
        if (w->points > TTF_GLYPH_MAX_POINTS) return "too many points";
        at += 2 + ttf_read_u16(g, (u32)at);  // the instructions
        // Flags (a repeat count after a flag with bit 3), then x and y: a byte (sign in bit 4 or
        // 5), nothing (the same as before), or a word each. Only a component's coordinates are
        // decoded (for its extent); for a glyph of its own their length is enough.
        u8 flags[TTF_GLYPH_MAX_POINTS];
        u64 coordinates = 0;
        u8 last = 0;
        for (u32 p = 0; p < points;) {
            if (at >= g.length) return "point flags past the outline";
            const u8 f = g.data[at++];
            last = f;
            u32 repeat = 1;
            if (f & 8) {
                if (at >= g.length) return "point flags past the outline";
                repeat += g.data[at++];
            }
            if (repeat > points - p) repeat = points - p;
            const u32 x = (f & 2) ? 1 : (f & 16) ? 0 : 2;
            const u32 y = (f & 4) ? 1 : (f & 32) ? 0 : 2;
            coordinates += (u64)repeat * (x + y);
            if (box) memset(flags + p, f, repeat);
            p += repeat;
        }
        if (at + coordinates > g.length) return "coordinates past the outline";
        // A contour that starts off the curve takes its next point as well: for a last contour of
        // one point the decoder reads past the points it holds.
        const u32 last_start = contours > 1 ? ttf_read_u16(g, 10 + 2 * ((u32)contours - 2)) + 1u : 0u;
        if (last_start == points - 1 && !(last & 1)) return "a last contour of one point off the curve";
        if (!box) return nullptr;
        i32 lo[2] = {0, 0}, hi[2] = {0, 0};
        for (u32 axis = 0; axis < 2; ++axis) {
            const u8 short_bit = axis ? 4 : 2, same_bit = axis ? 32 : 16;
            i32 v = 0;
            for (u32 p = 0; p < points; ++p) {
                if (flags[p] & short_bit) {
                    v += (flags[p] & same_bit) ? g.data[at] : -(i32)g.data[at];
                    at += 1;
                } else if (!(flags[p] & same_bit)) {
                    v += (i16)((g.data[at] << 8) | g.data[at + 1]);
                    at += 2;
                }
                const i32 c = (i16)v;  // the decoder keeps 16 bits
                lo[axis] = c < lo[axis] ? c : lo[axis];
                hi[axis] = c > hi[axis] ? c : hi[axis];
            }
        }
        *box = TtfBox{(f64)lo[0], (f64)lo[1], (f64)hi[0], (f64)hi[1]};
        return nullptr;
    }
    if (contours == 0) return nullptr;
    if (depth >= TTF_GLYPH_MAX_DEPTH) return "components nested too deep";
    for (u64 at = 10;;) {
        if (at + 4 > g.length) return "a component past the outline";
        const u16 flags = ttf_read_u16(g, (u32)at);
        const u16 component = ttf_read_u16(g, (u32)at + 2);
        at += 4;
        // The decoder places components by offsets only (bit 1), not by matching points.
        if (!(flags & 2)) return "a component placed by matching points";
        f32 m[6] = {1, 0, 0, 1, 0, 0};
        if (at + ((flags & 1) ? 4 : 2) > g.length) return "a component past the outline";
        if (flags & 1) {
            m[4] = (i16)ttf_read_u16(g, (u32)at), m[5] = (i16)ttf_read_u16(g, (u32)at + 2);
            at += 4;
        } else {
            m[4] = (i8)g.data[at], m[5] = (i8)g.data[at + 1];
            at += 2;
        }
        const u32 scale = (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
        if (at + scale > g.length) return "a component past the outline";
        if (flags & 8) {
            m[0] = m[3] = ttf_f2dot14(g, at);
        } else if (flags & 0x40) {
            m[0] = ttf_f2dot14(g, at), m[3] = ttf_f2dot14(g, at + 2);
        } else if (flags & 0x80) {
            m[0] = ttf_f2dot14(g, at), m[1] = ttf_f2dot14(g, at + 2);
            m[2] = ttf_f2dot14(g, at + 4), m[3] = ttf_f2dot14(g, at + 6);
        }
        at += scale;
        if (++w->components > TTF_GLYPH_MAX_COMPONENTS) return "too many components";
        TtfBox inner;
        const char* why = ttf_glyph_walk(w, component, depth + 1, &inner);
        if (why) return why;
        // The decoder moves the component's points as below and keeps 16 bits of each: every one
        // must fit (the corners of their extent bound them all).
        const f64 sx = sqrt((f64)m[0] * m[0] + (f64)m[1] * m[1]), sy = sqrt((f64)m[2] * m[2] + (f64)m[3] * m[3]);
        const f64 xs[2] = {inner.x0, inner.x1}, ys[2] = {inner.y0, inner.y1};
        for (f64 x : xs) {
            for (f64 y : ys) {
                const f64 tx = sx * (m[0] * x + m[2] * y + m[4]), ty = sy * (m[1] * x + m[3] * y + m[5]);
                if (!(tx >= -32767 && tx <= 32766 && ty >= -32767 && ty <= 32766))
                    return "a component moved outside 16-bit coordinates";
                if (box) ttf_box_add(box, tx, ty);
            }
        }
        if (!(flags & 0x20)) return nullptr;
    }
}

}  // namespace

const char* ttf_outlines_check(TtfBytes b, u32 face, TtfOutlines* out) {
    memset(out, 0, sizeof(*out));
    // The decoder walks the whole directory for a tag it does not find, and takes the first record
    // of a tag it does at its word: the directory, and each table it reads, lie inside the bytes.
    if (!ttf_fits(b, (u64)face + 12, 16ull * ttf_u16_at(b, (u64)face + 4))) return "a table directory past the end of the file";
    static const u32 k_decoder_tables[] = {
        TTF_TAG('c', 'm', 'a', 'p'), TTF_TAG('l', 'o', 'c', 'a'), TTF_TAG('h', 'e', 'a', 'd'),
        TTF_TAG('g', 'l', 'y', 'f'), TTF_TAG('h', 'h', 'e', 'a'), TTF_TAG('h', 'm', 't', 'x'),
        TTF_TAG('k', 'e', 'r', 'n'), TTF_TAG('G', 'P', 'O', 'S'), TTF_TAG('m', 'a', 'x', 'p'),
        TTF_TAG('C', 'F', 'F', ' '), TTF_TAG('s', 'v', 'g', ' ')};
    for (u32 tag : k_decoder_tables) {
        const u32 offset = ttf_table_offset(b, face, tag);
        const b32 inside = ttf_table_find(b, face, tag).data != nullptr;
        if (offset != 0 && !inside) return "a table past the end of the file";
        // The decoder takes a table at offset 0 for none (and, say, a face without 'maxp' for one
        // of 65535 glyphs), where this check would read the bytes there.
        if (offset == 0 && inside) return "a table at offset 0";
    }
    const TtfBytes head = ttf_table_find(b, face, TTF_TAG('h', 'e', 'a', 'd'));
    const TtfBytes maxp = ttf_table_find(b, face, TTF_TAG('m', 'a', 'x', 'p'));
    const TtfBytes hhea = ttf_table_find(b, face, TTF_TAG('h', 'h', 'e', 'a'));
    const TtfBytes hmtx = ttf_table_find(b, face, TTF_TAG('h', 'm', 't', 'x'));
    if (head.length < 54 || maxp.length < 6 || hhea.length < 36) return "'head', 'maxp' or 'hhea' too short";
    out->num_glyphs = ttf_read_u16(maxp, 4);
    // Advances: the long records, then a short one for each glyph past them.
    const u32 long_metrics = ttf_read_u16(hhea, 34);
    const u32 shorts = out->num_glyphs > long_metrics ? out->num_glyphs - long_metrics : 0;
    if (long_metrics == 0 || 4ull * long_metrics + 2ull * shorts > hmtx.length) return "'hmtx' shorter than 'hhea' says";
    out->glyf = ttf_table_find(b, face, TTF_TAG('g', 'l', 'y', 'f'));
    if (!out->glyf.data) {
        // The decoder takes a face without 'glyf' for one with 'CFF '.
        return ttf_cff_check(ttf_table_find(b, face, TTF_TAG('C', 'F', 'F', ' ')), &out->cff);
    }
    out->loca = ttf_table_find(b, face, TTF_TAG('l', 'o', 'c', 'a'));
    out->long_loca = ttf_read_u16(head, 50) != 0;
    if ((u64)(out->num_glyphs + 1) * (out->long_loca ? 4 : 2) > out->loca.length) return "'loca' shorter than 'maxp' says";
    return nullptr;
}

const char* ttf_glyph_check(const TtfOutlines* outlines, u32 glyph) {
    if (!outlines->glyf.data) return ttf_cff_glyph_check(&outlines->cff, glyph);
    TtfOutlineWalk w = {outlines->glyf, outlines->loca, outlines->num_glyphs, outlines->long_loca, 0, 0};
    return ttf_glyph_walk(&w, glyph, 0, nullptr);
}

b32 ttf_char_map_records_fit(TtfBytes b, u32 face) {
    const TtfBytes cmap = ttf_table_find(b, face, TTF_TAG('c', 'm', 'a', 'p'));
    return cmap.data && 4ull + 8ull * ttf_read_u16(cmap, 2) <= cmap.length;
}

const char* ttf_char_map_check(TtfBytes b, u32 map) {
    const char* past = "a character map past the end of the file";
    if (map == 0 || !ttf_fits(b, map, 2)) return past;
    const u16 format = ttf_read_u16(b, map);
    if (format == 0) {
        const u32 bytes = ttf_u16_at(b, (u64)map + 2);
        return ttf_fits(b, map, bytes > 6 ? bytes : 6) ? nullptr : past;
    }
    if (format == 6) return ttf_fits(b, map, 10 + 2ull * ttf_u16_at(b, (u64)map + 8)) ? nullptr : past;
    if (format == 12 || format == 13) return ttf_fits(b, map, 16 + 12ull * ttf_u32_at(b, (u64)map + 12)) ? nullptr : past;
    // The decoder asserts on a lookup in any other format (and maps nothing through it).
    if (format != 4) return "a character map of a format the decoder does not read";
    // The binary search goes as far as its header's search range and range shift say; the four
    // segment arrays (and the word after them) must hold that, and each segment's glyph array
    // must lie inside the file.
    if (!ttf_fits(b, map, 14)) return past;
    const u32 segments = ttf_u16_at(b, (u64)map + 6) >> 1;
    const u32 search = ttf_u16_at(b, (u64)map + 8) >> 1, shift = ttf_u16_at(b, (u64)map + 12) >> 1;
    if (search + shift > segments) return "a character map whose search runs past its segments";
    // Each of its steps halves the range: more than 16 search nothing but take the time.
    if (ttf_u16_at(b, (u64)map + 10) > 16) return "a character map whose search takes too many steps";
    if (!ttf_fits(b, map, 16 + 8ull * segments + 2)) return past;
    const u64 ends = (u64)map + 14, starts = ends + 2ull * segments + 2, ranges = ends + 6ull * segments + 2;
    for (u32 i = 0; i <= segments; ++i) {
        const u32 start = ttf_u16_at(b, starts + 2ull * i), end = ttf_u16_at(b, ends + 2ull * i);
        const u32 range = ttf_u16_at(b, ranges + 2ull * i);
        if (range == 0 || end < start) continue;
        if (!ttf_fits(b, ranges + 2ull * i + range, 2ull * (end - start) + 2)) return past;
    }
    return nullptr;
}
