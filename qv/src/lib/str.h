// Operations on the three forms of text: `String` slices (base.h), NUL-terminated
// C strings and fixed strings (`String32Bytes` … `String512Bytes`), plus the
// splitter, the tokenizer, the streaming segmenter and the tagged string list.
//
//   String s = {buf, n};
//   if (string_starts_with(s, prefix)) rest = string_strip_prefix(s, prefix);   // slices, no copy
//   String t = string_trim(s, &alloc);                                          // NUL-terminated copy
//   StringSplitter sp; string_split_init(&sp, s, sep);
//   for (String piece; string_split_next(&sp, &piece);) ...
//
// Operations that produce text take an `Allocator` and NUL-terminate what they
// allocate (alignment 16, zero-filled unless stated); operations that select
// return slices of their input. Bytes are compared as bytes; case folding maps
// only "A"-"Z". "Not found" indexes are 0xFFFFFFFF. Nothing here logs or asserts:
// a missing result is the empty `String` {null, 0}, 0 or null. No state; any thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define STRING_NOT_FOUND 0xFFFFFFFFu

// ---------------------------------------------------------------------------
// Records

// Fixed strings: at most N - 1 bytes, always followed by a NUL, so that a
// persisted record stays one flat block.
struct String32Bytes {
    u32 len;
    char value[32];
};
struct String64Bytes {
    u32 len;
    char value[64];
};
struct String128Bytes {
    u32 len;
    char value[128];
};
struct String256Bytes {
    u32 len;
    char value[256];
};
struct String512Bytes {
    u32 len;
    char value[512];
};

// Result of splitting at a separator.
struct StringPair {
    String head;
    String tail;
};

// Pieces of `text` between occurrences of `separator`; pos is all ones once the last piece went out.
struct StringSplitter {
    String text;
    u32 pos;
    String separator;
};

// Non-empty runs of `text` between bytes of the `delimiters` set.
struct StringTokenizer {
    String text;
    u32 pos;
    const char* delimiters;
};

struct TaggedString {
    i32 kind;
    char* text;  // owned NUL-terminated copy
    u32 text_len;
    i32 value;
};

// A list of fixed capacity; the texts are copies in the allocator's memory.
struct TaggedStringList {
    Allocator* allocator;
    TaggedString* items;
    u32 count;
    u32 capacity;
};

// ---------------------------------------------------------------------------
// String queries (none allocates)

// 1 when the lengths and the bytes are equal; two empty strings are equal.
b32 string_equal(String a, String b);
b32 string_equal_nocase(String a, String b);
// Difference of the first differing bytes (unsigned); else -1 / 1 when a / b is shorter; 0 when equal.
i32 string_compare(String a, String b);
// Index of the first differing byte; else STRING_NOT_FOUND for equal lengths, or the shorter length.
u32 string_mismatch(String a, String b);
// An empty prefix / suffix / needle always matches.
b32 string_starts_with(String s, String prefix);
b32 string_ends_with(String s, String suffix);
b32 string_contains(String s, String needle);
b32 string_contains_nocase(String s, String needle);
// First occurrence; 0 for an empty needle; STRING_NOT_FOUND when absent.
u32 string_find(String s, String needle);
// Last occurrence; s.len for an empty needle; STRING_NOT_FOUND when absent.
u32 string_find_last(String s, String needle);
// First byte of s that occurs in the C string set; STRING_NOT_FOUND for an empty s or set.
u32 string_find_any(String s, const char* set);
// Non-overlapping occurrences, left to right; 0 for an empty needle.
u32 string_count(String s, String needle);
// 1 and *out set when s holds a number (white space, one sign, then a digit or "."); else 0.
b32 string_parse_number(String s, f64* out);

// ---------------------------------------------------------------------------
// Selection and copies

// Slice of s behind prefix; the empty string when s does not start with it.
String string_strip_prefix(String s, String prefix);
// Copy of s without suffix; the empty string when s does not end with it.
String string_strip_suffix_copy(String s, String suffix, Allocator* allocator);
// At the first occurrence: head = copy before it, tail = slice after it. 0 (and *out zeroed) when absent.
b32 string_split_first(String s, String separator, StringPair* out, Allocator* allocator);
// The same at the last occurrence.
b32 string_split_last(String s, String separator, StringPair* out, Allocator* allocator);
// Copy without leading and trailing white space; the empty string when nothing remains.
String string_trim(String s, Allocator* allocator);
// Copy without leading and trailing bytes of set; the empty string when nothing remains or a pointer is null.
String string_trim_chars(String s, const char* set, Allocator* allocator);
// Copies; the empty string for a null source or allocator.
String string_from_cstr(const char* text, Allocator* allocator);
String string_from_bytes(const char* bytes, u32 count, Allocator* allocator);
// Copy of the first count bytes of s (at most s->len).
String string_dup_prefix(const String* s, u32 count, Allocator* allocator);
// New NUL-terminated copy, not zero-filled; null for a null allocator.
char* string_to_cstr(String s, Allocator* allocator);
// Writes s case-folded into out, which must hold s.len + 1 bytes, and NUL-terminates.
void string_to_lower_buf(char* out, String s);
void string_to_upper_buf(char* out, String s);
// Copy with every non-overlapping occurrence of needle replaced; an empty needle copies s.
// The empty string when the result would not fit a u32 length.
String string_replace_all(String s, String needle, String replacement, Allocator* allocator);
// Length string_replace_all would produce (s.len for an empty or longer needle); saturates at 0xFFFFFFFF.
u32 string_replaced_length(String s, String needle, String replacement);
// Writes the replaced text and a NUL into out (string_replaced_length + 1 bytes); returns the replacements.
u32 string_replace_into(String s, String needle, String replacement, char* out);
// Copy with a space before each capital that starts a word ("camelCase" -> "camel Case", "HTTPServer" ->
// "HTTP Server").
String string_split_words(String s, Allocator* allocator);

// ---------------------------------------------------------------------------
// Splitting and tokenising (the records belong to the caller)

// Starts a split; an empty separator makes the whole text one piece.
void string_split_init(StringSplitter* out, String text, String separator);
// Next piece as a slice; 0 once the last piece (which runs to the end) was returned.
b32 string_split_next(StringSplitter* sp, String* piece);
void string_tokenizer_init(StringTokenizer* out, String text, const char* delimiters);
// Next non-empty run of non-delimiters as a slice; 0 at the end. A null or empty set gives the rest.
b32 string_tokenizer_next(StringTokenizer* tk, String* token);

// ---------------------------------------------------------------------------
// C strings

// 1 when equal; a null equals only null.
b32 cstr_equal(const char* a, const char* b);
b32 cstr_equal_nocase(const char* a, const char* b);
// Difference of the first differing bytes (unsigned), 0 when equal; null compares as "".
i32 cstr_compare(const char* a, const char* b);
// 0 when either is null.
b32 cstr_ends_with(const char* s, const char* suffix);
// 0 when either is null or s is empty; an empty needle occurs in every non-empty s.
b32 cstr_contains(const char* s, const char* needle);
// 0 when either is null; an empty needle matches every s, the empty one included.
b32 cstr_contains_nocase(const char* s, const char* needle);
// First occurrence, or null (also when either is null).
char* cstr_find(const char* s, const char* needle);
// Index of the first occurrence; STRING_NOT_FOUND when absent or either is null.
u32 cstr_index_of(const char* s, const char* needle);
// Last occurrence of the byte c, or null; null for a null or empty s.
char* cstr_find_last_char(const char* s, char c);
// 0 for null.
u64 cstr_length(const char* s);
b32 string_equal_len(const char* a, u32 a_len, const char* b, u32 b_len);
// Copies at most capacity - 1 bytes (stopping at the NUL), NUL-terminates when capacity > 0; returns the count.
u32 cstr_copy_bounded(char* out, const char* s, u32 capacity);
// Copies min(count, capacity - 1) bytes and a NUL; does nothing when capacity is 0.
void string_copy_n(char* out, u32 capacity, const char* bytes, u32 count);
// New NUL-terminated copy of count bytes; null for a null allocator.
char* string_dup_n(Allocator* allocator, const char* bytes, u32 count);
// Copies without trailing spaces, tabs, LF, CR and NULs and without leading spaces and tabs, at most
// capacity - 1 bytes and a NUL; does nothing when capacity is 0.
void string_copy_trimmed(char* out, u32 capacity, const char* bytes, u32 count);

// Spans over [p, end): each returns a position within it.
// First byte that is neither a space nor a tab, or end.
const char* span_skip_blanks(const char* p, const char* end);
// First space or tab, or end.
const char* span_skip_to_blank(const char* p, const char* end);
// The byte after the first c, or end.
const char* span_skip_past(const char* p, const char* end, char c);
// Leading letters, digits and "_".
u32 span_identifier_len(const char* p, const char* end);

// ---------------------------------------------------------------------------
// Fixed strings

// Zero-fills value, stores min(count, 31) bytes, the NUL and len.
void string32_set(String32Bytes* out, const char* bytes, u32 count);
// Zero-fills value, stores min(count, 63) bytes, the NUL and len.
void string64_set(String64Bytes* out, const char* bytes, u32 count);
// Up to 63 bytes of s, the NUL and len; the rest of value is left as it was.
void string64_set_cstr(String64Bytes* out, const char* s);
// The same with at most 31 / 255 bytes; return out.
String32Bytes* string32_set_cstr(String32Bytes* out, const char* s);
String256Bytes* string256_set_cstr(String256Bytes* out, const char* s);
// Up to 63 bytes of s, the NUL and len; returns out->value.
char* string64_from_slice(const String* s, String64Bytes* out);

// ---------------------------------------------------------------------------
// Streaming segments

// Cuts the next sentence-like piece of a growing text from *position into out (NUL-terminated,
// at most out_capacity - 1 bytes). Returns 0 without moving when more text is needed (final
// not set), and 0 with the position moved past an empty piece.
b32 text_next_segment(u32* position, const char* text, u32 length, b32 final, u32 minimum, char* out,
                      u32 out_capacity);

// ---------------------------------------------------------------------------
// URL user information

// The host of an authority (the text after "scheme://"): past the last '@' before the path, query or
// fragment, so that user information is never read as the host.
const char* url_skip_userinfo(const char* authority);
// Where text's authority begins: after "scheme://" (a scheme being a letter, then letters, digits,
// '+', '-' or '.') or a leading "//"; text itself when it has neither.
const char* url_authority(const char* text);
// The host of an authority as it may be shown: past the last '@' of all the text, whatever the user
// information holds ('/', '?', '#' and '@' included), so that no part of a password ever shows. An
// '@' in a path or query hides what comes before it too: a shown address gives too little rather
// than a secret. (url_skip_userinfo, which finds the host to reach, stops at the path.)
const char* url_shown_host(const char* authority);
// text as it may be shown: a URL's user information ("user:secret@" after "scheme://", or at the
// start when there is no scheme) left out as url_shown_host finds it, NUL-terminated in out (cut to
// capacity); returns the length.
u32 url_copy_without_userinfo(const char* text, char* out, u32 capacity);

// ---------------------------------------------------------------------------
// Tagged string list

// Allocates capacity zero-filled items at once; the list never grows.
void tagged_list_init(TaggedStringList* out, Allocator* allocator, u32 capacity);
// Appends a copy of text; null when the list is full or text_len is 0.
TaggedString* tagged_list_push(TaggedStringList* list, i32 kind, const char* text, u32 text_len, i32 value);
// Kind 0, value 0.
TaggedString* tagged_list_push_plain(TaggedStringList* list, const char* text, u32 text_len);
// Kind 1 with value.
TaggedString* tagged_list_push_value(TaggedStringList* list, const char* text, u32 text_len, i32 value);
// Null at or beyond count.
TaggedString* tagged_list_get(TaggedStringList* list, u32 i);
u32 tagged_list_count(const TaggedStringList* list);
// count = 0; the copies stay in the allocator.
void tagged_list_clear(TaggedStringList* list);
