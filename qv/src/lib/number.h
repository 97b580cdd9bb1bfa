// Decimal number parsing and ASCII character classes for the text formats
// (JSON, text documents, console commands, configuration values).
//
//   f64 v = string_parse_f64(text, len);          // never fails: 0 when nothing is there
//   i32 n; if (cstr_parse_int(arg, &n)) ...       // success is reported apart from the value
//
// The float parser is correctly rounded, so that every double has a decimal text
// that reads back to it: short decimals (at most 2^53 and a power of ten up to
// 22) take one exact multiply or divide, longer ones go through the C library's
// conversion. The integer parsers saturate on overflow and report it as a
// failure. No state; any thread.
#pragma once

#include "qv/src/lib/base.h"

// Parses a decimal number at the start of [text, text + len); 0 when none (or text is null).
// Too large a magnitude gives an infinity, too small a zero.
f64 string_parse_f64(const char* text, u32 len);
// string_parse_f64 over the whole C string; 0 for null.
f64 cstr_to_f64(const char* s);
// 1 and *out set when, after white space and one sign, a digit or "." follows; else 0, out untouched.
b32 cstr_parse_f64(const char* s, f64* out);
// Same, narrowed to f32 (a magnitude beyond the f32 range gives an infinity).
b32 cstr_parse_f32(const char* s, f32* out);
// White space, one sign, then decimal digits (trailing text ignored). 1 with *out set on success;
// 0 with out untouched when no digit follows; on overflow 0 with *out saturated to the i32 limit.
b32 cstr_parse_int(const char* s, i32* out);
// Same without a sign (a "+" or "-" gives 0); overflow saturates *out to 0xFFFFFFFF and gives 0.
b32 cstr_parse_uint(const char* s, u32* out);

// Character classes: ASCII only, every other byte is outside every class.
inline b32 char_is_digit(char c) { return c >= '0' && c <= '9'; }
inline b32 char_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline b32 char_is_lower(char c) { return c >= 'a' && c <= 'z'; }
// Space and tab.
inline b32 char_is_blank(char c) { return c == ' ' || c == '\t'; }
// Space and the bytes 9 to 13.
inline b32 char_is_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }
inline b32 char_is_ident_start(char c) { return char_is_upper(c) || char_is_lower(c) || c == '_'; }
inline b32 char_is_ident(char c) { return char_is_ident_start(c) || char_is_digit(c); }
// 1 when c occurs in the NUL-terminated set; never for c = 0 or a null set.
b32 char_in_set(char c, const char* set);
// "A" to "Z" onto "a" to "z" and back; other bytes unchanged.
inline char char_to_lower(char c) { return char_is_upper(c) ? (char)(c + ('a' - 'A')) : c; }
inline char char_to_upper(char c) { return char_is_lower(c) ? (char)(c - ('a' - 'A')) : c; }
