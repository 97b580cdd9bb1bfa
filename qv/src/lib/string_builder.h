// The `%` formatter, its number and date printers, and string builders.
//
// Formatting: every bare `%` in a format takes the next typed argument; once the
// arguments are used up a `%` prints itself. How a value prints is carried by
// its FmtArg (base.h), never by the format.
//
//   char buf[64];
//   format_to_bufferf(buf, sizeof buf, "% of % (%)", done, total, fmt_bytes(size));
//   String s = string_formatf(&allocator, "%/%.qvt", dir, name);
//
// String builders: growable over an Allocator, or fixed over a caller's buffer.
//
//   StringBuilder sb; sb_create(&sb, 0, &allocator);     // grows by doubling
//   char line[256]; StringBuilder fb; sb_init(&fb, line, sizeof line);  // keeps what fits
//   sb_formatf(&fb, "lane %: % ms", lane, ms);           // -1 when something was cut
//
// A builder belongs to one thread at a time. Fixed-builder formatting and the
// number appends borrow the calling thread's temporary arena for the call.
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// Bytes format_double may write for any finite or non-finite value, NUL
// included (sign, 309 integer digits, point, 17 decimals). Values below 2^64
// need at most 40.
#define FORMAT_DOUBLE_CAPACITY 329

struct StringBuilder {
    char* data;            // NUL-terminated whenever capacity > 0; null before a growable builder's first append
    u64 capacity;          // bytes at data, NUL included
    u64 length;            // text bytes, NUL excluded
    Allocator* allocator;  // null for a fixed builder
};

static_assert(sizeof(StringBuilder) == 32, "StringBuilder is {data, capacity, length, allocator}");

// ---------------------------------------------------------------------------
// Formatter

// Writes the formatted text and a NUL into out (at most capacity bytes in all) and returns the
// characters written. args may be null. overflow (optional) is 1 when anything was cut. Null out,
// capacity 0 or null format write nothing, not even the NUL, and return 0. Any thread.
u64 format_to_buffer(char* out, u64 capacity, const char* format, const FmtArgs* args, u32* overflow);

// The whole formatted text, NUL-terminated, in memory from allocator (alloc slot, 16, zero-filled).
// Buffers of retries are not handed back: pass an arena allocator.
String string_format(Allocator* allocator, const char* format, const FmtArgs* args);

// Appends the formatted text to sb. Returns 0, or -1 when a fixed builder had no room for all of
// it (what fits is kept). A growable builder grows until the whole text fits.
i32 sb_format(StringBuilder* sb, const char* format, const FmtArgs* args);

// x in decimal: digits (clamped 0..17) decimals at most; fixed = 1 pads them with zeros, fixed = 0
// drops trailing zeros and a bare point. "nan", "inf", "-inf" for non-finite values. out must hold
// FORMAT_DOUBLE_CAPACITY bytes (40 for |x| < 2^64). Returns the length; writes a NUL.
u32 format_double(f64 x, char* out, i32 digits, b32 fixed);
// format_double with fixed = 0.
u32 format_double_trimmed(f64 x, char* out, i32 digits);
// 10^0 … 10^19: every power of ten a u64 holds.
extern const u64 u64_pow10[20];
// v in decimal; out holds 21 bytes. Returns the digit count; writes a NUL.
u32 u64_to_dec(u64 v, char* out);
// v in decimal with "-" for negatives; out holds 21 bytes. Returns the length; writes a NUL.
u32 i64_to_dec(i64 v, char* out);
// v in lowercase hexadecimal, "0" for zero; out holds 17 bytes. Returns the digit count; writes a NUL.
u32 u64_to_hex(u64 v, char* out);
// Leading zeros until zeros plus digits reach min_digits, then the digits; never more than capacity
// bytes, no NUL. Returns the bytes written.
u64 u64_to_dec_padded(char* out, u64 capacity, u64 v, u32 min_digits);
// x * scale + 0.5 converted to u64 (round half up); saturates at the largest u64, and gives 0 for
// negative results and not-a-number.
u64 f64_scale_round(f64 x, u64 scale);
// Expands "yyyy", "MM", "dd", "HH", "mm", "ss" in pattern; other characters are copied. Writes at
// most capacity bytes with the NUL; returns the length. 0 and nothing written when dt, pattern, out or
// capacity is missing.
u64 format_datetime(const FmtDateTime* dt, const char* pattern, char* out, u64 capacity);
// Fills out from milliseconds since 1970-01-01 00:00:00 (proleptic Gregorian, UTC); returns out.
FmtDateTime* datetime_from_unix_ms(FmtDateTime* out, u64 unix_ms);

// ---------------------------------------------------------------------------
// String builders

// A growable builder; allocator must not be null (assertion). capacity > 0 allocates at once
// (16-aligned, zero-filled); 0 leaves data null until the first append. Returns out.
StringBuilder* sb_create(StringBuilder* out, u64 capacity, Allocator* allocator);
// A fixed builder over the caller's buffer; writes the NUL at buffer[0] when capacity > 0.
void sb_init(StringBuilder* sb, char* buffer, u64 capacity);
// Grows a growable builder by doubling until capacity >= needed; a fixed builder is left as is.
void sb_reserve(StringBuilder* sb, u64 needed);

// Appends count bytes; null text appends nothing and returns 0. A fixed builder keeps what fits
// and returns -1 when anything was cut (also when it has no buffer at all).
i32 sb_push_str(StringBuilder* sb, const char* text, u32 count);
// sb_push_str with the text's length.
i32 sb_push_cstr(StringBuilder* sb, const char* text);
// The text, then "\n"; the result is the newline's (-1 when a fixed builder had no room for it).
i32 sb_push_line(StringBuilder* sb, const char* text);
// One byte; the byte 0 appends nothing and returns 0; -1 and nothing appended without room.
i32 sb_push_char(StringBuilder* sb, u8 c);
i32 sb_push_space(StringBuilder* sb);
// A double quote, the text unescaped, a double quote; the result is the closing quote's.
i32 sb_push_quoted(StringBuilder* sb, const char* text);
// v in decimal; a fixed builder keeps the leading digits that fit.
void sb_push_u32(StringBuilder* sb, u32 v);
void sb_push_u64(StringBuilder* sb, u64 v);
// x in fixed notation with at most `decimals` decimals (round half up, trailing zeros dropped).
void sb_push_f64(StringBuilder* sb, f64 x, u32 decimals);
// Empties the text; the buffer is kept.
void sb_clear(StringBuilder* sb);
char* sb_data(const StringBuilder* sb);
u64 sb_len(const StringBuilder* sb);
// Bytes that can still be appended before the NUL; 0 for a builder without a buffer.
u64 sb_room(const StringBuilder* sb);

// ---------------------------------------------------------------------------
// Variadic conveniences: the arguments are typed by fmt_arg() (base.h).

template <typename... Ts>
inline u64 format_to_bufferf(char* out, u64 capacity, const char* format, const Ts&... vs) {
    static_assert(sizeof...(Ts) <= 255, "at most 255 formatter arguments");
    const FmtArg items[sizeof...(Ts) + 1] = {fmt_arg(vs)..., FmtArg{}};
    const FmtArgs args = {items, (u8)sizeof...(Ts)};
    return format_to_buffer(out, capacity, format, &args, nullptr);
}

template <typename... Ts>
inline String string_formatf(Allocator* allocator, const char* format, const Ts&... vs) {
    static_assert(sizeof...(Ts) <= 255, "at most 255 formatter arguments");
    const FmtArg items[sizeof...(Ts) + 1] = {fmt_arg(vs)..., FmtArg{}};
    const FmtArgs args = {items, (u8)sizeof...(Ts)};
    return string_format(allocator, format, &args);
}

template <typename... Ts>
inline i32 sb_formatf(StringBuilder* sb, const char* format, const Ts&... vs) {
    static_assert(sizeof...(Ts) <= 255, "at most 255 formatter arguments");
    const FmtArg items[sizeof...(Ts) + 1] = {fmt_arg(vs)..., FmtArg{}};
    const FmtArgs args = {items, (u8)sizeof...(Ts)};
    return sb_format(sb, format, &args);
}
