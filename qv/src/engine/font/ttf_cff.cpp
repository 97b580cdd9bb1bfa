#include "qv/src/engine/font/ttf_cff.h"

#include <math.h>
#include <string.h>

// Every walk below follows the decoder's own: where it reads, these read (bounded by the table);
// where it asserts or would read past the table, these give why; where it merely stops (a glyph
// without an outline), these stop too and find nothing wrong.

namespace {

const char* const k_past = "a CFF structure past the end of 'CFF '";

// A cursor as the decoder keeps one: a read past the end gives 0; a move outside [0, size] is
// where the decoder asserts (or, over the whole table, reads past it).
struct CffBuf {
    const u8* data;
    i64 size;
    i64 cursor;
};

u8 cff_get8(CffBuf* b) { return b->cursor < b->size ? b->data[b->cursor++] : 0; }
u8 cff_peek8(const CffBuf* b) { return b->cursor < b->size ? b->data[b->cursor] : 0; }

u32 cff_get(CffBuf* b, u32 n) {
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) v = (v << 8) | cff_get8(b);
    return v;
}

b32 cff_seek(CffBuf* b, i64 o) {
    if (o < 0 || o > b->size) return 0;
    b->cursor = o;
    return 1;
}

// A part of b; empty where the decoder's range would be.
CffBuf cff_range(const CffBuf* b, i64 o, i64 s) {
    if (o < 0 || s < 0 || o > b->size || s > b->size - o) return CffBuf{nullptr, 0, 0};
    return CffBuf{b->data + o, s, 0};
}

CffBuf cff_index_buf(TtfBytes table, const TtfCffIndex& x) {
    return CffBuf{table.data + x.at, (i64)x.end - x.at, 0};
}

// Item i of an INDEX (its buffer, checked by cff_index_read): 0 <= i < count.
CffBuf cff_index_get(CffBuf b, u32 i) {
    b.cursor = 0;
    const u32 count = cff_get(&b, 2), offsize = cff_get8(&b);
    b.cursor += (i64)i * offsize;
    const i64 start = cff_get(&b, offsize), end = cff_get(&b, offsize);
    return cff_range(&b, 2 + (i64)(count + 1) * offsize + start, end - start);
}

// The INDEX at b's cursor, which moves past it. Its offsets must lie inside the table, be 1 to 4
// bytes and never decrease (so each item lies inside the INDEX and no sum of the decoder's wraps).
const char* cff_index_read(CffBuf* b, TtfCffIndex* out) {
    const i64 start = b->cursor;
    if (start + 2 > b->size) return k_past;
    const u32 count = cff_get(b, 2);
    *out = TtfCffIndex{(u32)start, (u32)start + 2, count, 0};
    if (!count) return nullptr;
    if (b->cursor + 1 > b->size) return k_past;
    const u32 offsize = cff_get8(b);
    if (offsize < 1 || offsize > 4) return "an INDEX whose offsets are not 1 to 4 bytes";
    if (b->cursor + (i64)offsize * (count + 1) > b->size) return k_past;
    u32 previous = 1;
    for (u32 i = 0; i <= count; ++i) {
        const u32 o = cff_get(b, offsize);
        if (o < previous) return "an INDEX whose offsets run backwards";
        previous = o;
    }
    const i64 end = b->cursor + previous - 1;
    if (end > b->size) return k_past;
    b->cursor = end;
    out->end = (u32)end;
    out->offsize = offsize;
    return nullptr;
}

// The decoder's integer operand; *ok = 0 for a first byte it asserts on (a real number among them).
u32 cff_int(CffBuf* b, b32* ok) {
    const i32 b0 = cff_get8(b);
    if (b0 >= 32 && b0 <= 246) return (u32)(b0 - 139);
    if (b0 >= 247 && b0 <= 250) return (u32)((b0 - 247) * 256 + cff_get8(b) + 108);
    if (b0 >= 251 && b0 <= 254) return (u32)(-(b0 - 251) * 256 - cff_get8(b) - 108);
    if (b0 == 28) return cff_get(b, 2);
    if (b0 == 29) return cff_get(b, 4);
    *ok = 0;
    return 0;
}

// One dict operand skipped: a real number up to its end nibble, or an integer.
b32 cff_skip_operand(CffBuf* d) {
    if (cff_peek8(d) != 30) {
        b32 ok = 1;
        cff_int(d, &ok);
        return ok;
    }
    d->cursor += 1;
    while (d->cursor < d->size) {
        const u8 v = cff_get8(d);
        if ((v & 0xF) == 0xF || (v >> 4) == 0xF) break;
    }
    return 1;
}

// The whole dict as the decoder's key search walks it.
const char* cff_dict_check(CffBuf d) {
    while (d.cursor < d.size) {
        while (cff_peek8(&d) >= 28)
            if (!cff_skip_operand(&d)) return "a dict operand of an unknown kind";
        if (cff_get8(&d) == 12) cff_get8(&d);
    }
    return nullptr;
}

// The first n operands of key's entry into out (out keeps its values past the operands there are).
// d is checked by cff_dict_check.
const char* cff_dict_ints(CffBuf d, u32 key, u32 n, u32* out) {
    CffBuf ops = {nullptr, 0, 0};
    while (d.cursor < d.size) {
        const i64 start = d.cursor;
        while (cff_peek8(&d) >= 28) cff_skip_operand(&d);
        const i64 end = d.cursor;
        u32 op = cff_get8(&d);
        if (op == 12) op = cff_get8(&d) | 0x100;
        if (op == key) {
            ops = cff_range(&d, start, end - start);
            break;
        }
    }
    for (u32 i = 0; i < n && ops.cursor < ops.size; ++i) {
        b32 ok = 1;
        out[i] = cff_int(&ops, &ok);
        if (!ok) return "a dict value that is not an integer";
    }
    return nullptr;
}

// The local subroutines a top or font dict names: the private dict (size and offset before key
// 18), and the INDEX at its offset plus the one before key 19 in it. *has = 0 for none.
const char* cff_private_subrs(const CffBuf* table, CffBuf dict, TtfCffIndex* out, b32* has) {
    *has = 0;
    *out = TtfCffIndex{0, 0, 0, 0};
    u32 loc[2] = {0, 0};
    if (const char* why = cff_dict_ints(dict, 18, 2, loc)) return why;
    if (!loc[0] || !loc[1]) return nullptr;
    // The decoder takes them as ints: a negative one gives an empty private dict.
    const i64 size = (i32)loc[0], at = (i32)loc[1];
    if (size < 0 || at < 0) return nullptr;
    if (at + size > table->size) return "a private dict past the end of 'CFF '";
    const CffBuf pdict = cff_range(table, at, size);
    if (const char* why = cff_dict_check(pdict)) return why;
    u32 subrs = 0;
    if (const char* why = cff_dict_ints(pdict, 19, 1, &subrs)) return why;
    if (!subrs) return nullptr;
    CffBuf b = *table;
    if (!cff_seek(&b, (i32)(loc[1] + subrs))) return k_past;
    if (const char* why = cff_index_read(&b, out)) return why;
    *has = 1;
    return nullptr;
}

}  // namespace

const char* ttf_cff_check(TtfBytes table, TtfCff* out) {
    memset(out, 0, sizeof(*out));
    out->table = table;
    CffBuf b = {table.data, table.length, 0};
    if (table.length < 3) return k_past;
    b.cursor = 2;
    if (!cff_seek(&b, cff_get8(&b))) return k_past;  // the header's size
    TtfCffIndex names, top, strings;
    const char* why = cff_index_read(&b, &names);
    if (!why) why = cff_index_read(&b, &top);
    if (!why) why = cff_index_read(&b, &strings);
    if (!why) why = cff_index_read(&b, &out->gsubrs);
    if (why) return why;
    if (top.count == 0) return "no top dict";
    const CffBuf topdict = cff_index_get(cff_index_buf(table, top), 0);
    if ((why = cff_dict_check(topdict))) return why;
    u32 charstrings = 0, cstype = 2, fdarray = 0, fdselect = 0;
    if (!why) why = cff_dict_ints(topdict, 17, 1, &charstrings);
    if (!why) why = cff_dict_ints(topdict, 0x100 | 6, 1, &cstype);
    if (!why) why = cff_dict_ints(topdict, 0x100 | 36, 1, &fdarray);
    if (!why) why = cff_dict_ints(topdict, 0x100 | 37, 1, &fdselect);
    if (!why) why = cff_private_subrs(&b, topdict, &out->subrs, &out->has_subrs);
    if (why) return why;
    if (cstype != 2 || charstrings == 0) return nullptr;  // the decoder does not open such a face
    if (fdarray) {
        if (!fdselect) return nullptr;
        CffBuf at = b;
        if (!cff_seek(&at, (i32)fdarray)) return k_past;
        if ((why = cff_index_read(&at, &out->fontdicts))) return why;
        for (u32 i = 0; i < out->fontdicts.count; ++i) {
            const CffBuf dict = cff_index_get(cff_index_buf(table, out->fontdicts), i);
            TtfCffIndex subrs;
            b32 has = 0;
            if ((why = cff_dict_check(dict)) || (why = cff_private_subrs(&b, dict, &subrs, &has))) return why;
        }
        // The decoder keeps the selector from its offset on (none for a negative one).
        if ((i32)fdselect >= 0) {
            if (fdselect >= table.length) return k_past;
            out->cid = 1;
            out->fdselect = fdselect;
        }
    }
    CffBuf at = b;
    if (!cff_seek(&at, (i32)charstrings)) return k_past;
    if ((why = cff_index_read(&at, &out->charstrings))) return why;
    if (out->cid) {
        // Format 0: a font dict for each glyph; format 3: ranges up to a sentinel. The decoder
        // finds no font dict through any other format, which the glyph's check refuses.
        const u32 room = table.length - out->fdselect;
        const u8* s = table.data + out->fdselect;
        if (s[0] == 0 && 1ull + out->charstrings.count > room) return k_past;
        if (s[0] == 3 && (room < 3 || 5ull + 3ull * ((u32)s[1] << 8 | s[2]) > room)) return k_past;
    }
    out->usable = 1;
    return nullptr;
}

// ---------------------------------------------------------------------------
// A glyph's charstring

namespace {

struct CffRun {
    f32 x, y, first_x, first_y;  // the decoder's pen, in its float arithmetic
    u32 vertices;
    const char* why;
};

// The decoder converts each coordinate of a vertex to int and keeps 16 bits of it.
b32 cff_in16(f32 v) { return v > -32769.0f && v < 32768.0f; }

void cff_vertex(CffRun* r, f32 x, f32 y, f32 cx = 0, f32 cy = 0, f32 cx1 = 0, f32 cy1 = 0) {
    if (r->why) return;
    if (++r->vertices > TTF_CFF_MAX_VERTICES) r->why = "too many points";
    else if (!cff_in16(x) || !cff_in16(y) || !cff_in16(cx) || !cff_in16(cy) || !cff_in16(cx1) || !cff_in16(cy1))
        r->why = "a point outside 16-bit coordinates";
}

void cff_close_shape(CffRun* r) {
    if (r->first_x != r->x || r->first_y != r->y) cff_vertex(r, r->first_x, r->first_y);
}

void cff_rmove_to(CffRun* r, f32 dx, f32 dy) {
    cff_close_shape(r);
    r->first_x = r->x = r->x + dx;
    r->first_y = r->y = r->y + dy;
    cff_vertex(r, r->x, r->y);
}

void cff_rline_to(CffRun* r, f32 dx, f32 dy) {
    r->x += dx;
    r->y += dy;
    cff_vertex(r, r->x, r->y);
}

void cff_rccurve_to(CffRun* r, f32 dx1, f32 dy1, f32 dx2, f32 dy2, f32 dx3, f32 dy3) {
    const f32 cx1 = r->x + dx1, cy1 = r->y + dy1;
    const f32 cx2 = cx1 + dx2, cy2 = cy1 + dy2;
    r->x = cx2 + dx3;
    r->y = cy2 + dy3;
    cff_vertex(r, r->x, r->y, cx1, cy1, cx2, cy2);
}

// Subroutine n of an INDEX with the bias its count sets; empty when there is none.
CffBuf cff_subr(CffBuf idx, i32 n) {
    idx.cursor = 0;
    const i32 count = (i32)cff_get(&idx, 2);
    const i32 bias = count >= 33900 ? 32768 : count >= 1240 ? 1131 : 107;
    n += bias;
    if (n < 0 || n >= count) return CffBuf{nullptr, 0, 0};
    return cff_index_get(idx, (u32)n);
}

// The local subroutines of glyph's font dict; null and why when the decoder finds no font dict.
const char* cff_glyph_subrs(const TtfCff* cff, u32 glyph, CffBuf* out) {
    CffBuf s = {cff->table.data + cff->fdselect, (i64)cff->table.length - cff->fdselect, 0};
    const u32 format = cff_get8(&s);
    i64 fd = -1;
    if (format == 0) {
        s.cursor += glyph;
        fd = cff_get8(&s);
    } else if (format == 3) {
        const u32 ranges = cff_get(&s, 2);
        u32 start = cff_get(&s, 2);
        for (u32 i = 0; i < ranges; ++i) {
            const u32 v = cff_get8(&s), end = cff_get(&s, 2);
            if (glyph >= start && glyph < end) {
                fd = v;
                break;
            }
            start = end;
        }
    }
    if (fd < 0 || fd >= cff->fontdicts.count) return "a charstring without a font dict";
    const CffBuf table = {cff->table.data, cff->table.length, 0};
    TtfCffIndex subrs;
    b32 has = 0;
    cff_private_subrs(&table, cff_index_get(cff_index_buf(cff->table, cff->fontdicts), (u32)fd), &subrs, &has);
    *out = has ? cff_index_buf(cff->table, subrs) : CffBuf{nullptr, 0, 0};
    return nullptr;
}

}  // namespace

const char* ttf_cff_glyph_check(const TtfCff* cff, u32 glyph) {
    if (glyph >= cff->charstrings.count) return "no charstring";
    CffRun r = {};
    i32 in_header = 1, maskbits = 0, depth = 0, sp = 0;
    b32 has_subrs = 0;
    f32 s[48];
    CffBuf stack[10];
    CffBuf subrs = cff->has_subrs ? cff_index_buf(cff->table, cff->subrs) : CffBuf{nullptr, 0, 0};
    const CffBuf gsubrs = cff_index_buf(cff->table, cff->gsubrs);
    CffBuf b = cff_index_get(cff_index_buf(cff->table, cff->charstrings), glyph);
    u32 steps = 0;
    // Where the decoder gives up on the charstring (no outline), so does the walk, content.
    while (b.cursor < b.size) {
        if (++steps > TTF_CFF_MAX_STEPS) return "a charstring that runs too long";
        i32 i = 0;
        b32 clear_stack = 1;
        const i32 b0 = cff_get8(&b);
        switch (b0) {
            case 0x13:  // hint and counter masks: as many bytes as stems so far
            case 0x14:
                if (in_header) maskbits += sp / 2;
                in_header = 0;
                if (!cff_seek(&b, b.cursor + (maskbits + 7) / 8)) return "a hint mask past its charstring";
                break;
            case 0x01:
            case 0x03:
            case 0x12:
            case 0x17: maskbits += sp / 2; break;
            case 0x15:
                in_header = 0;
                if (sp < 2) return nullptr;
                cff_rmove_to(&r, s[sp - 2], s[sp - 1]);
                break;
            case 0x04:
                in_header = 0;
                if (sp < 1) return nullptr;
                cff_rmove_to(&r, 0, s[sp - 1]);
                break;
            case 0x16:
                in_header = 0;
                if (sp < 1) return nullptr;
                cff_rmove_to(&r, s[sp - 1], 0);
                break;
            case 0x05:
                if (sp < 2) return nullptr;
                for (; i + 1 < sp; i += 2) cff_rline_to(&r, s[i], s[i + 1]);
                break;
            case 0x06:  // horizontal and vertical lines alternate, from one side or the other
            case 0x07:
                if (sp < 1) return nullptr;
                for (b32 horizontal = b0 == 0x06; i < sp; ++i, horizontal = !horizontal)
                    cff_rline_to(&r, horizontal ? s[i] : 0, horizontal ? 0 : s[i]);
                break;
            case 0x1E:  // likewise curves, the last one taking a fifth value when one is left
            case 0x1F:
                if (sp < 4) return nullptr;
                for (b32 horizontal = b0 == 0x1F; i + 3 < sp; i += 4, horizontal = !horizontal) {
                    const f32 last = sp - i == 5 ? s[i + 4] : 0.0f;
                    if (horizontal) cff_rccurve_to(&r, s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
                    else cff_rccurve_to(&r, 0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
                }
                break;
            case 0x08:
                if (sp < 6) return nullptr;
                for (; i + 5 < sp; i += 6) cff_rccurve_to(&r, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x18:
                if (sp < 8) return nullptr;
                for (; i + 5 < sp - 2; i += 6) cff_rccurve_to(&r, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                if (i + 1 >= sp) return nullptr;
                cff_rline_to(&r, s[i], s[i + 1]);
                break;
            case 0x19:
                if (sp < 8) return nullptr;
                for (; i + 1 < sp - 6; i += 2) cff_rline_to(&r, s[i], s[i + 1]);
                if (i + 5 >= sp) return nullptr;
                cff_rccurve_to(&r, s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
                break;
            case 0x1A:
            case 0x1B: {
                if (sp < 4) return nullptr;
                f32 f = 0.0f;
                if (sp & 1) f = s[i++];
                for (; i + 3 < sp; i += 4, f = 0.0f) {
                    if (b0 == 0x1B) cff_rccurve_to(&r, s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                    else cff_rccurve_to(&r, f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
                }
                break;
            }
            case 0x0A:
            case 0x1D: {
                if (b0 == 0x0A && !has_subrs) {
                    if (cff->cid)
                        if (const char* why = cff_glyph_subrs(cff, glyph, &subrs)) return why;
                    has_subrs = 1;
                }
                if (sp < 1) return nullptr;
                const i32 v = (i32)s[--sp];
                if (depth >= 10) return nullptr;
                stack[depth++] = b;
                b = cff_subr(b0 == 0x0A ? subrs : gsubrs, v);
                if (b.size == 0) return nullptr;
                clear_stack = 0;
                break;
            }
            case 0x0B:
                if (depth <= 0) return nullptr;
                b = stack[--depth];
                clear_stack = 0;
                break;
            case 0x0E:
                cff_close_shape(&r);
                return r.why;
            case 0x0C: {
                const i32 b1 = cff_get8(&b);
                if (b1 == 0x22) {
                    if (sp < 7) return nullptr;
                    cff_rccurve_to(&r, s[0], 0, s[1], s[2], s[3], 0);
                    cff_rccurve_to(&r, s[4], 0, s[5], -s[2], s[6], 0);
                } else if (b1 == 0x23) {
                    if (sp < 13) return nullptr;
                    cff_rccurve_to(&r, s[0], s[1], s[2], s[3], s[4], s[5]);
                    cff_rccurve_to(&r, s[6], s[7], s[8], s[9], s[10], s[11]);
                } else if (b1 == 0x24) {
                    if (sp < 9) return nullptr;
                    cff_rccurve_to(&r, s[0], s[1], s[2], s[3], s[4], 0);
                    cff_rccurve_to(&r, s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
                } else if (b1 == 0x25) {
                    if (sp < 11) return nullptr;
                    const f32 dx = s[0] + s[2] + s[4] + s[6] + s[8], dy = s[1] + s[3] + s[5] + s[7] + s[9];
                    f32 dx6 = s[10], dy6 = s[10];
                    if (fabsf(dx) > fabsf(dy)) dy6 = -dy;
                    else dx6 = -dx;
                    cff_rccurve_to(&r, s[0], s[1], s[2], s[3], s[4], s[5]);
                    cff_rccurve_to(&r, s[6], s[7], s[8], s[9], dx6, dy6);
                } else {
                    return nullptr;
                }
                break;
            }
            default: {
                if (b0 != 255 && b0 != 28 && b0 < 32) return nullptr;
                f32 f;
                if (b0 == 255) {
                    f = (f32)(i32)cff_get(&b, 4) / 0x10000;
                } else {
                    b.cursor -= 1;
                    b32 ok = 1;
                    f = (f32)(i16)cff_int(&b, &ok);
                }
                if (sp >= 48) return nullptr;
                s[sp++] = f;
                clear_stack = 0;
                break;
            }
        }
        if (r.why) return r.why;
        if (clear_stack) sp = 0;
    }
    return nullptr;
}
