// Entropy coder for streams of signed 16-bit values (quantised mesh data): a
// static byte-wise rANS coder over zigzag-mapped symbols. The stream carries its
// frequency table; the value count is the reader's to know.
//
//   u8* out = (u8*)arena_push(a, entropy16_bound(count), 16, 0);
//   u32 size = entropy16_encode(values, count, out, &temp_allocator);
//   ...
//   if (!entropy16_decode(out, size, decoded, count, nullptr)) { /* corrupt: decoded is all zero */ }
//
// The stream format is fixed: streams written by one build decode in another.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

#define ENTROPY16_MIN_SCALE 12u
#define ENTROPY16_MAX_SCALE 20u

// v >= 0 -> 2v, v < 0 -> 2(-1 - v) + 1.
inline u32 zigzag16_encode(i16 v) { return v >= 0 ? (u32)v * 2u : (u32)(-1 - (i32)v) * 2u + 1u; }
// Inverse of zigzag16_encode.
inline i16 zigzag16_decode(u32 s) { return (i16)(u16)((s >> 1) ^ (0u - (s & 1u))); }

// The largest stream entropy16_encode writes for count values; size the output with it.
u32 entropy16_bound(u32 count);
// Encodes count values into out (entropy16_bound(count) bytes) and returns the bytes written; 0 for
// count 0. Working arrays come from allocator and are not released (pass a temporary arena).
u32 entropy16_encode(const i16* values, u32 count, u8* out, Allocator* allocator);
// Writes the alphabet size (LEB128) and the frequency table of symbols 0..n-1; n 0 writes one 0 byte.
// Returns the bytes written.
u32 entropy16_write_table(const u32* freqs, u32 n, u8* out);
// Decodes count values; 1 on success, 0 on a malformed stream (out then all zero). Working memory
// comes from the calling lane's temporary arena (the one allocator does not name); count 0 reads nothing.
b32 entropy16_decode(const u8* stream, u32 length, i16* out, u32 count, const Allocator* allocator);
// Decodes stream_count independent streams as entropy16_decode does each (stream s: its bytes,
// length, output and value count; ok[s] its result), their steps interleaved so that one stream's
// table lookups overlap another's. 1 when every stream decoded.
b32 entropy16_decode_streams(u32 stream_count, const u8* const* streams, const u32* lengths, i16* const* outs,
                             const u32* counts, b32* ok, const Allocator* allocator);
