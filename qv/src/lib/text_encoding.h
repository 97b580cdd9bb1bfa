// Text encodings and small byte helpers: UTF-8 <-> UTF-16 conversion and cursor
// steps, standard base64, a bounded little-endian byte writer, and a few bit
// primitives.
//
// Conversions never fail: invalid input becomes U+FFFD (the strict form
// refuses it instead), and each returns the full output size whatever the
// capacity, so a caller can measure with capacity 0 and convert in a second
// call. Lengths and positions count bytes in UTF-8 and 16-bit units in
// UTF-16; nothing here writes a NUL unless it says so.
//
//   u8 buf[64];
//   ByteWriter w = {buf, sizeof(buf), 0, 0};
//   bw_u32(&w, magic); bw_str8(&w, name);
//   u16 size = bw_length(&w);   // 0 when it did not fit
#pragma once

#include "qv/src/lib/base.h"

// ---------------------------------------------------------------------------
// UTF-8 and UTF-16

// Converts UTF-16 to UTF-8. A high surrogate followed by a low one is one code
// point; any other surrogate becomes U+FFFD. Writes the longest prefix of whole
// characters that fits in capacity; returns the UTF-8 length of the whole input.
u32 utf16_to_utf8(const u16* units, u32 count, u8* out, u32 capacity);

// Converts UTF-8 to UTF-16; invalid sequences become U+FFFD. Writes the units
// that fit (a pair may be cut after its high half); returns the unit count of
// the whole input.
u32 utf8_to_utf16(const u8* text, u32 len, u16* out, u32 capacity);

// Strict form of utf8_to_utf16, for text that must be taken exactly as given (file names):
// returns 1 with the unit count of the whole input in *units, or 0 and *units = 0 at the first
// invalid sequence (what was written before it stays). Capacity works as above.
b32 utf8_to_utf16_strict(const u8* text, u32 len, u16* out, u32 capacity, u32* units);

// UTF-16 units needed for the characters that start within the first
// min(len, n) bytes.
u32 utf8_utf16_offset(const u8* text, u32 len, u32 n);

// Byte offset after the whole characters whose UTF-16 units add up to at most
// units; a position inside a surrogate pair rounds down. Never beyond len.
u32 utf8_offset_from_utf16(const u8* text, u32 len, u32 units);

// Number of characters; each invalid byte counts as one.
u32 utf8_count_codepoints(const u8* text, u32 len);

// Byte length (1-4) of the character at pos, its code point in *cp; an invalid
// sequence or pos >= len gives 1 and 0xFFFFFFFF.
u32 utf8_decode_at(const u8* text, u32 len, u32 pos, u32* cp);

// Writes the 1-4 byte encoding of cp; 0 and nothing written for a surrogate or
// a value above 0x10FFFF.
u32 utf8_encode_codepoint(u32 cp, u8* out);

// Encoded length of cp (1-4), 0 for a surrogate or a value above 0x10FFFF.
u32 utf8_codepoint_length(u32 cp);

// 1 for a continuation byte (0x80-0xBF).
b32 utf8_is_continuation(u8 b);

// Position after the character at pos (one byte and its continuation bytes);
// len when pos >= len.
u32 utf8_next(const u8* text, u32 len, u32 pos);

// Start of the character before pos (stepping back over continuation bytes);
// 0 when pos is 0.
u32 utf8_prev(const u8* text, u32 pos);

// ---------------------------------------------------------------------------
// Base64, standard alphabet with "=" padding

// Writes 2 * count lowercase hex digits, two per byte with the high nibble first, and a NUL into
// out, which must hold 2 * count + 1. Touches nothing else (safe in a signal handler).
void hex_encode_lower(const u8* bytes, u32 count, char* out);

// Writes 4 * ceil(len / 3) characters and a NUL into out, which must hold that
// count + 1; returns the character count. len must keep the count below 2^32.
u32 base64_encode(const u8* data, u32 len, char* out);

// Decodes up to the first "=" or the end; missing padding is accepted and the
// bits of an incomplete last group are dropped. Returns the bytes written, or 0
// for a character outside the alphabet (white space included) or an output
// larger than capacity.
u32 base64_decode(const char* text, u32 len, u8* out, u32 capacity);

// ---------------------------------------------------------------------------
// Byte writer: little-endian values into a caller buffer. When a value does not
// fit, overflow is set, nothing of it is written, and every later write does
// nothing; the content then counts as invalid. Owned by its caller.

struct ByteWriter {
    u8* buffer;
    u32 capacity;
    u32 length;
    b32 overflow;
};

void bw_bytes(ByteWriter* w, const void* data, u32 count);
void bw_u8(ByteWriter* w, u8 v);
void bw_u16(ByteWriter* w, u16 v);
void bw_u32(ByteWriter* w, u32 v);
void bw_u64(ByteWriter* w, u64 v);
// The low n bytes of v (bytes past the eighth are zero).
void bw_uint(ByteWriter* w, u64 v, u32 n);
// A u8 length (the text's, at most 255) and that many bytes; null writes length 0.
void bw_str8(ByteWriter* w, const char* s);
// A u16 length (at most 65535) and that many bytes; null writes length 0.
void bw_str16(ByteWriter* w, const char* s);
// An n-byte length of min(max_len, text length) and that many bytes.
void bw_str_n(ByteWriter* w, const char* s, u32 max_len, u32 n);
// length as 16 bits, or 0 once overflow is set.
u16 bw_length(const ByteWriter* w);

// ---------------------------------------------------------------------------
// Bits and bytes

// The eight bytes of v, most significant first.
inline void store_u64_be(u8* out, u64 v) {
    for (u32 i = 0; i < 8; i++) {
        out[i] = (u8)(v >> (56 - 8 * i));
    }
}

// v rotated right by n mod 64 bits.
inline u64 rotr64(u64 v, u32 n) {
    n &= 63;
    return (v >> n) | (v << ((64 - n) & 63));
}

// Trailing zero bits of v; 0 for v = 0.
inline u32 ctz64(u64 v) { return v ? (u32)__builtin_ctzll(v) : 0; }

// The processor's spin-wait hint, for the inside of busy-wait loops.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ volatile("yield");
#endif
}
