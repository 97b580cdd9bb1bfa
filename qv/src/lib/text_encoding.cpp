/*
 * Converts text between UTF-8 and UTF-16, writes hex, translates base64 both ways and appends
 * little-endian values to a bounded buffer. Code point reads go through a single decoding step, so
 * conversion, counting and offset mapping agree on where characters start and how many units an
 * invalid byte takes. The cursor steps look only at continuation bits, so on malformed text they
 * can move further than the decoder does. Byte writes share one reserve check with a sticky
 * overflow flag, which lets a caller chain writes and test once at the end. The only state kept
 * here is constant tables.
 */
#include "qv/src/lib/text_encoding.h"

#include <string.h>

// Messages (exact texts).
#define TEXT_ENCODING_MSG_BASE64_ENCODE_BYTES_ENCODE "base64_encode: % bytes encode to more than a u32 of characters"

#define UTF_REPLACEMENT 0xFFFDu
// Lies above U+10FFFF, so no decoded character can equal it. It differs from U+FFFD so that a
// replacement character really present in the input still passes the strict conversion.
#define UTF_INVALID 0xFFFFFFFFu

// One decoding step shared by every UTF-8 operation: returns the sequence
// length and the code point, or 1 and UTF_INVALID when the sequence at pos is
// truncated, malformed, overlong, a surrogate or above U+10FFFF.
static u32 utf8_decode_step(const u8* text, u32 len, u32 pos, u32* cp) {
    *cp = UTF_INVALID;
    if (pos >= len) {
        return 1;
    }
    u8 lead = text[pos];
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    u32 extra;
    u32 value;
    // Smallest code point that needs this sequence length. It exposes overlong forms: C0 80
    // decodes to 0, which is below 0x80 and is refused.
    u32 min_value;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        min_value = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        min_value = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        min_value = 0x10000;
    } else {
        // The lead is a continuation byte (0x80-0xBF) or 0xF8 and above, neither of which can
        // start a sequence.
        return 1;
    }
    // Written as a subtraction because pos < len holds here, so it cannot wrap, while pos + extra
    // could.
    if (len - pos <= extra) {
        return 1;
    }
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    for (u32 i = 1; i <= extra; i++) {
        u8 b = text[pos + i];
        if ((b & 0xC0) != 0x80) {
            // Consumes only the lead, so the byte that broke the sequence is looked at again as a
            // possible start. E2 82 41 gives two invalid steps and then "A".
            return 1;
        }
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min_value || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return 1;
    }
    *cp = value;
    return extra + 1;
}

// UTF-16 units of one decoded step: a pair above U+FFFF, else one (U+FFFD for
// an invalid byte included).
static u32 utf16_units_of(u32 cp) { return (cp != UTF_INVALID && cp > 0xFFFF) ? 2 : 1; }

u32 utf16_to_utf8(const u16* units, u32 count, u8* out, u32 capacity) {
    u32 total = 0;
    u32 i = 0;
    while (i < count) {
        u32 u = units[i];
        u32 cp;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x3D * 0x400 + 0x200 + 0x10000 =
            // 0x1F600.
            cp = (u - 0xD800) * 0x400 + (units[i + 1] - 0xDC00) + 0x10000;
            i += 2;
        } else {
            // An unpaired surrogate must be replaced here, since the encoder returns 0 for it and
            // would leave enc unset. Only one unit is consumed, so the next one can still begin a
            // pair.
            cp = (u >= 0xD800 && u <= 0xDFFF) ? UTF_REPLACEMENT : u;
            i += 1;
        }
        u8 enc[4];
        u32 n = utf8_encode_codepoint(cp, enc);
        // total can only grow past capacity, so once a character is left out
        // every later one is too and the output stays a prefix.
        if (out && (u64)total + n <= capacity) {
            memcpy(out + total, enc, n);
        }
        total += n;
    }
    return total;
}

// Both conversions from UTF-8: an invalid sequence becomes U+FFFD, or with strict stops the
// conversion (0 and no count).
static b32 utf8_to_utf16_run(const u8* text, u32 len, u16* out, u32 capacity, b32 strict, u32* units) {
    u32 total = 0;
    u32 pos = 0;
    while (pos < len) {
        u32 cp;
        pos += utf8_decode_step(text, len, pos, &cp);
        // Has to come before the pair test below, because UTF_INVALID is itself greater than
        // 0xFFFF.
        if (cp == UTF_INVALID) {
            if (strict) {
                *units = 0;
                return 0;
            }
            cp = UTF_REPLACEMENT;
        }
        if (cp > 0xFFFF) {
            // Inverse of the pairing in utf16_to_utf8: U+1F600 leaves v = 0xF600, whose upper bits
            // 0x3D give D83D and lower ten bits 0x200 give DE00.
            u32 v = cp - 0x10000;
            if (out && total < capacity) out[total] = (u16)(0xD800 + (v >> 10));
            if (out && total + 1 < capacity) out[total + 1] = (u16)(0xDC00 + (v & 0x3FF));
            total += 2;
        } else {
            if (out && total < capacity) out[total] = (u16)cp;
            total += 1;
        }
    }
    *units = total;
    return 1;
}

u32 utf8_to_utf16(const u8* text, u32 len, u16* out, u32 capacity) {
    u32 units;
    // The result can be ignored: without strict the run always returns 1 and sets units.
    utf8_to_utf16_run(text, len, out, capacity, 0, &units);
    return units;
}

b32 utf8_to_utf16_strict(const u8* text, u32 len, u16* out, u32 capacity, u32* units) {
    return utf8_to_utf16_run(text, len, out, capacity, 1, units);
}

u32 utf8_utf16_offset(const u8* text, u32 len, u32 n) {
    u32 end = n < len ? n : len;
    u32 units = 0;
    u32 pos = 0;
    while (pos < end) {
        u32 cp;
        // Decoded against the full length: a character that starts before n
        // counts whole.
        pos += utf8_decode_step(text, len, pos, &cp);
        units += utf16_units_of(cp);
    }
    return units;
}

u32 utf8_offset_from_utf16(const u8* text, u32 len, u32 units) {
    u32 walked = 0;
    u32 pos = 0;
    while (pos < len) {
        u32 cp;
        u32 step = utf8_decode_step(text, len, pos, &cp);
        u32 u = utf16_units_of(cp);
        // Stops before a character that would exceed the budget. With units = 1 and U+1F600 at the
        // start, the pair needs 2 and the offset stays 0.
        if ((u64)walked + u > units) {
            break;
        }
        walked += u;
        pos += step;
    }
    return pos;
}

u32 utf8_count_codepoints(const u8* text, u32 len) {
    u32 count = 0;
    u32 pos = 0;
    while (pos < len) {
        u32 cp;
        pos += utf8_decode_step(text, len, pos, &cp);
        count++;
    }
    return count;
}

u32 utf8_decode_at(const u8* text, u32 len, u32 pos, u32* cp) { return utf8_decode_step(text, len, pos, cp); }

// out needs room for up to four bytes, as no capacity is passed. The ranges are tested in
// ascending order, so each branch relies on the earlier ones having taken the smaller values.
u32 utf8_encode_codepoint(u32 cp, u8* out) {
    if (cp < 0x80) {
        out[0] = (u8)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (u8)(0xC0 | (cp >> 6));
        out[1] = (u8)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            return 0;
        }
        out[0] = (u8)(0xE0 | (cp >> 12));
        out[1] = (u8)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (u8)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp <= 0x10FFFF) {
        out[0] = (u8)(0xF0 | (cp >> 18));
        out[1] = (u8)(0x80 | ((cp >> 12) & 0x3F));
        out[2] = (u8)(0x80 | ((cp >> 6) & 0x3F));
        out[3] = (u8)(0x80 | (cp & 0x3F));
        return 4;
    }
    return 0;
}

u32 utf8_codepoint_length(u32 cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : 3;
    if (cp <= 0x10FFFF) return 4;
    return 0;
}

b32 utf8_is_continuation(u8 b) { return (b & 0xC0) == 0x80; }

u32 utf8_next(const u8* text, u32 len, u32 pos) {
    if (pos >= len) {
        return len;
    }
    pos++;
    while (pos < len && utf8_is_continuation(text[pos])) {
        pos++;
    }
    return pos;
}

u32 utf8_prev(const u8* text, u32 pos) {
    if (pos == 0) {
        return 0;
    }
    pos--;
    // The pos > 0 test ends the walk when the text itself begins with continuation bytes.
    while (pos > 0 && utf8_is_continuation(text[pos])) {
        pos--;
    }
    return pos;
}

// ---------------------------------------------------------------------------
// Base64

static constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0xFF marks a character outside the alphabet.
struct Base64DecodeTable {
    u8 value[256];
    constexpr Base64DecodeTable() : value() {
        for (u32 i = 0; i < 256; i++) value[i] = 0xFF;
        // Alphabet values are at most 63, so bit 7 is set only in the 0xFF entries; base64_decode
        // relies on this to check four characters at once.
        for (u32 i = 0; i < 64; i++) value[(u8)BASE64_ALPHABET[i]] = (u8)i;
    }
};
static constexpr Base64DecodeTable BASE64_DECODE = Base64DecodeTable();

void hex_encode_lower(const u8* bytes, u32 count, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (u32 i = 0; i < count; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * (u64)count] = 0;
}

u32 base64_encode(const u8* data, u32 len, char* out) {
    // Computed in 64 bits because both len + 2 and the product can exceed a u32. For len = 5 this
    // is 7 / 3 * 4 = 8.
    u64 count = ((u64)len + 2) / 3 * 4;
    QV_ASSERT_MSG(count <= 0xFFFFFFFFull, TEXT_ENCODING_MSG_BASE64_ENCODE_BYTES_ENCODE, len);
    char* o = out;
    u32 i = 0;
    for (; i + 3 <= len; i += 3) {
        u32 v = ((u32)data[i] << 16) | ((u32)data[i + 1] << 8) | data[i + 2];
        o[0] = BASE64_ALPHABET[v >> 18];
        o[1] = BASE64_ALPHABET[(v >> 12) & 63];
        o[2] = BASE64_ALPHABET[(v >> 6) & 63];
        o[3] = BASE64_ALPHABET[v & 63];
        o += 4;
    }
    u32 rest = len - i;
    // One or two bytes are left, padded with zero bits. The single byte 0x4D gives the values 19
    // and 16, hence "TQ==".
    if (rest > 0) {
        u32 v = (u32)data[i] << 16;
        if (rest == 2) {
            v |= (u32)data[i + 1] << 8;
        }
        o[0] = BASE64_ALPHABET[v >> 18];
        o[1] = BASE64_ALPHABET[(v >> 12) & 63];
        o[2] = rest == 2 ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        o[3] = '=';
        o += 4;
    }
    *o = 0;
    return (u32)count;
}

u32 base64_decode(const char* text, u32 len, u8* out, u32 capacity) {
    u32 written = 0;
    u32 i = 0;
    // Whole groups of four alphabet characters; a group holding "=" or a bad
    // character, or one that would pass the capacity, drops to the loop below.
    const u8* t = (const u8*)text;
    while (i + 4 <= len && written + 3 <= capacity) {
        u32 a = BASE64_DECODE.value[t[i]];
        u32 b = BASE64_DECODE.value[t[i + 1]];
        u32 c = BASE64_DECODE.value[t[i + 2]];
        u32 d = BASE64_DECODE.value[t[i + 3]];
        // Nothing of this group has been written yet, so the loop below can start again at its
        // first character.
        if ((a | b | c | d) & 0x80) {
            break;
        }
        u32 v = (a << 18) | (b << 12) | (c << 6) | d;
        out[written] = (u8)(v >> 16);
        out[written + 1] = (u8)(v >> 8);
        out[written + 2] = (u8)v;
        written += 3;
        i += 4;
    }
    u32 acc = 0;
    u32 bits = 0;
    for (; i < len; i++) {
        u8 c = (u8)text[i];
        if (c == '=') {
            break;
        }
        u8 v = BASE64_DECODE.value[c];
        if (v == 0xFF) {
            // Bytes already stored in out stay there. Empty input also yields 0, so the result
            // alone does not tell the two apart.
            return 0;
        }
        acc = (acc << 6) | v;
        bits += 6;
        // At most one byte becomes complete per character. For "TQ" the accumulator holds 19 * 64
        // + 16 = 1232 in 12 bits; shifting out 4 gives 0x4D, and the 4 bits left over are dropped
        // at the end.
        if (bits >= 8) {
            bits -= 8;
            if (written == capacity) {
                return 0;
            }
            out[written++] = (u8)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    return written;
}

// ---------------------------------------------------------------------------
// Byte writer

static b32 bw_reserve(ByteWriter* w, u32 count) {
    if (w->overflow) {
        return 0;
    }
    // The 64-bit sum keeps a large count from wrapping around and appearing to fit.
    if ((u64)w->length + count > w->capacity) {
        w->overflow = 1;
        return 0;
    }
    return 1;
}

void bw_bytes(ByteWriter* w, const void* data, u32 count) {
    if (!bw_reserve(w, count)) {
        return;
    }
    // A null text arrives here with count 0, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (count > 0) {
        memcpy(w->buffer + w->length, data, count);
    }
    w->length += count;
}

void bw_uint(ByteWriter* w, u64 v, u32 n) {
    if (!bw_reserve(w, n)) {
        return;
    }
    for (u32 i = 0; i < n; i++) {
        // Shifting a u64 by 64 or more is undefined, hence the test on i. Writing 0x01020304 with
        // n = 4 stores 04 03 02 01.
        w->buffer[w->length + i] = i < 8 ? (u8)(v >> (8 * i)) : 0;
    }
    w->length += n;
}

void bw_u8(ByteWriter* w, u8 v) { bw_uint(w, v, 1); }
void bw_u16(ByteWriter* w, u16 v) { bw_uint(w, v, 2); }
void bw_u32(ByteWriter* w, u32 v) { bw_uint(w, v, 4); }
void bw_u64(ByteWriter* w, u64 v) { bw_uint(w, v, 8); }

// Length of s, but not counting past limit (s need not be terminated before).
static u32 bw_text_length(const char* s, u32 limit) {
    if (!s) {
        return 0;
    }
    u32 n = 0;
    // The limit is tested before s[n] is read, so an unterminated text of limit bytes is not read
    // past its end.
    while (n < limit && s[n]) {
        n++;
    }
    return n;
}

// max_len must be representable in n bytes, or the prefix would not match the bytes that follow.
// The cut is by bytes and can split a UTF-8 character. If the prefix fits but the text does not,
// the prefix stays in the buffer and overflow marks the content invalid.
void bw_str_n(ByteWriter* w, const char* s, u32 max_len, u32 n) {
    u32 len = bw_text_length(s, max_len);
    bw_uint(w, len, n);
    bw_bytes(w, s, len);
}

void bw_str8(ByteWriter* w, const char* s) { bw_str_n(w, s, 255, 1); }
void bw_str16(ByteWriter* w, const char* s) { bw_str_n(w, s, 65535, 2); }

u16 bw_length(const ByteWriter* w) { return w->overflow ? 0 : (u16)w->length; }
