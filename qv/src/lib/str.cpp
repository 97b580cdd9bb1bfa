#include "qv/src/lib/str.h"

#include <string.h>

#include "qv/src/lib/number.h"

// ---------------------------------------------------------------------------
// Helpers

static const String k_empty = {nullptr, 0};

static String slice(String s, u32 at, u32 count) {
    String r;
    r.value = s.value ? s.value + at : nullptr;
    r.len = count;
    return r;
}

// memcmp and memcpy must not see a null pointer, even for zero bytes.
static b32 bytes_equal(const char* a, const char* b, u32 n) { return n == 0 || memcmp(a, b, n) == 0; }

static void bytes_copy(char* out, const char* in, u64 n) {
    if (n) {
        memcpy(out, in, n);
    }
}

static b32 bytes_equal_nocase(const char* a, const char* b, u32 n) {
    for (u32 i = 0; i < n; i++) {
        if (char_to_lower(a[i]) != char_to_lower(b[i])) {
            return 0;
        }
    }
    return 1;
}

// count bytes and a NUL in allocator memory; zero-filled unless `zero` is 0.
static char* alloc_text(Allocator* allocator, const char* bytes, u64 count, b32 zero) {
    if (!allocator) {
        return nullptr;
    }
    char* out = (char*)allocator->alloc(allocator->user, count + 1, 16, zero);
    if (!out) {
        return nullptr;
    }
    bytes_copy(out, bytes, count);
    out[count] = 0;
    return out;
}

static String copy_string(const char* bytes, u32 count, Allocator* allocator) {
    char* p = alloc_text(allocator, bytes, count, 1);
    if (!p) {
        return k_empty;
    }
    return String{p, count};
}

// First occurrence of needle in s at or after `from`; STRING_NOT_FOUND when absent.
static u32 find_from(String s, String needle, u32 from, b32 nocase) {
    if (needle.len > s.len) {
        return STRING_NOT_FOUND;
    }
    const u32 last = s.len - needle.len;
    for (u32 i = from; i <= last; i++) {
        const b32 hit = nocase ? bytes_equal_nocase(s.value + i, needle.value, needle.len)
                               : bytes_equal(s.value + i, needle.value, needle.len);
        if (hit) {
            return i;
        }
    }
    return STRING_NOT_FOUND;
}

static b32 is_letter(char c) { return char_is_upper(c) || char_is_lower(c); }

static b32 is_segment_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---------------------------------------------------------------------------
// String queries

b32 string_equal(String a, String b) { return a.len == b.len && bytes_equal(a.value, b.value, a.len); }

b32 string_equal_nocase(String a, String b) {
    return a.len == b.len && bytes_equal_nocase(a.value, b.value, a.len);
}

i32 string_compare(String a, String b) {
    const u32 n = a.len < b.len ? a.len : b.len;
    for (u32 i = 0; i < n; i++) {
        if (a.value[i] != b.value[i]) {
            return (i32)(u8)a.value[i] - (i32)(u8)b.value[i];
        }
    }
    if (a.len == b.len) {
        return 0;
    }
    return a.len < b.len ? -1 : 1;
}

u32 string_mismatch(String a, String b) {
    const u32 n = a.len < b.len ? a.len : b.len;
    for (u32 i = 0; i < n; i++) {
        if (a.value[i] != b.value[i]) {
            return i;
        }
    }
    return a.len == b.len ? STRING_NOT_FOUND : n;
}

b32 string_starts_with(String s, String prefix) {
    return prefix.len <= s.len && bytes_equal(s.value, prefix.value, prefix.len);
}

b32 string_ends_with(String s, String suffix) {
    return suffix.len <= s.len && bytes_equal(s.value + (s.len - suffix.len), suffix.value, suffix.len);
}

b32 string_contains(String s, String needle) { return find_from(s, needle, 0, 0) != STRING_NOT_FOUND; }

b32 string_contains_nocase(String s, String needle) { return find_from(s, needle, 0, 1) != STRING_NOT_FOUND; }

u32 string_find(String s, String needle) { return find_from(s, needle, 0, 0); }

u32 string_find_last(String s, String needle) {
    if (needle.len == 0) {
        return s.len;
    }
    if (needle.len > s.len) {
        return STRING_NOT_FOUND;
    }
    for (u32 i = s.len - needle.len + 1; i-- > 0;) {
        if (bytes_equal(s.value + i, needle.value, needle.len)) {
            return i;
        }
    }
    return STRING_NOT_FOUND;
}

u32 string_find_any(String s, const char* set) {
    for (u32 i = 0; i < s.len; i++) {
        if (char_in_set(s.value[i], set)) {
            return i;
        }
    }
    return STRING_NOT_FOUND;
}

u32 string_count(String s, String needle) {
    if (needle.len == 0) {
        return 0;
    }
    u32 count = 0;
    u32 at = find_from(s, needle, 0, 0);
    while (at != STRING_NOT_FOUND) {
        count++;
        at = find_from(s, needle, at + needle.len, 0);
    }
    return count;
}

b32 string_parse_number(String s, f64* out) {
    if (!s.value || !out) {
        return 0;
    }
    u32 i = 0;
    while (i < s.len && char_is_space(s.value[i])) {
        i++;
    }
    if (i < s.len && (s.value[i] == '+' || s.value[i] == '-')) {
        i++;
    }
    if (i >= s.len || !(char_is_digit(s.value[i]) || s.value[i] == '.')) {
        return 0;
    }
    *out = string_parse_f64(s.value, s.len);
    return 1;
}

// ---------------------------------------------------------------------------
// Selection and copies

String string_strip_prefix(String s, String prefix) {
    if (!string_starts_with(s, prefix)) {
        return k_empty;
    }
    return slice(s, prefix.len, s.len - prefix.len);
}

String string_strip_suffix_copy(String s, String suffix, Allocator* allocator) {
    if (!string_ends_with(s, suffix)) {
        return k_empty;
    }
    return copy_string(s.value, s.len - suffix.len, allocator);
}

static b32 split_at(String s, u32 at, u32 sep_len, StringPair* out, Allocator* allocator) {
    if (at == STRING_NOT_FOUND) {
        *out = StringPair{k_empty, k_empty};
        return 0;
    }
    out->head = copy_string(s.value, at, allocator);
    out->tail = slice(s, at + sep_len, s.len - at - sep_len);
    return 1;
}

b32 string_split_first(String s, String separator, StringPair* out, Allocator* allocator) {
    return split_at(s, string_find(s, separator), separator.len, out, allocator);
}

b32 string_split_last(String s, String separator, StringPair* out, Allocator* allocator) {
    return split_at(s, string_find_last(s, separator), separator.len, out, allocator);
}

String string_trim(String s, Allocator* allocator) {
    if (!s.value) {
        return k_empty;
    }
    u32 begin = 0;
    u32 end = s.len;
    while (begin < end && char_is_space(s.value[begin])) {
        begin++;
    }
    while (end > begin && char_is_space(s.value[end - 1])) {
        end--;
    }
    if (begin == end) {
        return k_empty;
    }
    return copy_string(s.value + begin, end - begin, allocator);
}

String string_trim_chars(String s, const char* set, Allocator* allocator) {
    if (!s.value || !set) {
        return k_empty;
    }
    u32 begin = 0;
    u32 end = s.len;
    while (begin < end && char_in_set(s.value[begin], set)) {
        begin++;
    }
    while (end > begin && char_in_set(s.value[end - 1], set)) {
        end--;
    }
    if (begin == end) {
        return k_empty;
    }
    return copy_string(s.value + begin, end - begin, allocator);
}

String string_from_cstr(const char* text, Allocator* allocator) {
    if (!text) {
        return k_empty;
    }
    const size_t n = strlen(text);
    if (n > 0xFFFFFFFFu) {
        return k_empty;
    }
    return copy_string(text, (u32)n, allocator);
}

String string_from_bytes(const char* bytes, u32 count, Allocator* allocator) {
    if (!bytes && count) {
        return k_empty;
    }
    return copy_string(bytes, count, allocator);
}

String string_dup_prefix(const String* s, u32 count, Allocator* allocator) {
    if (!s || (!s->value && s->len)) {
        return k_empty;
    }
    return copy_string(s->value, count < s->len ? count : s->len, allocator);
}

char* string_to_cstr(String s, Allocator* allocator) { return alloc_text(allocator, s.value, s.len, 0); }

void string_to_lower_buf(char* out, String s) {
    for (u32 i = 0; i < s.len; i++) {
        out[i] = char_to_lower(s.value[i]);
    }
    out[s.len] = 0;
}

void string_to_upper_buf(char* out, String s) {
    for (u32 i = 0; i < s.len; i++) {
        out[i] = char_to_upper(s.value[i]);
    }
    out[s.len] = 0;
}

// Replaced length without the u32 cut, so that callers can see when it does not fit.
static u64 replaced_length_u64(String s, String needle, String replacement) {
    if (needle.len == 0 || needle.len > s.len) {
        return s.len;
    }
    const u64 n = string_count(s, needle);
    return (u64)s.len - n * needle.len + n * replacement.len;
}

u32 string_replaced_length(String s, String needle, String replacement) {
    const u64 n = replaced_length_u64(s, needle, replacement);
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)n;
}

u32 string_replace_into(String s, String needle, String replacement, char* out) {
    if (!out) {
        return 0;
    }
    if (needle.len == 0 || needle.len > s.len) {
        bytes_copy(out, s.value, s.len);
        out[s.len] = 0;
        return 0;
    }
    u32 replacements = 0;
    u64 w = 0;
    u32 i = 0;
    for (u32 at = find_from(s, needle, 0, 0); at != STRING_NOT_FOUND; at = find_from(s, needle, i, 0)) {
        bytes_copy(out + w, s.value + i, at - i);
        w += at - i;
        bytes_copy(out + w, replacement.value, replacement.len);
        w += replacement.len;
        i = at + needle.len;
        replacements++;
    }
    bytes_copy(out + w, s.value + i, s.len - i);
    w += s.len - i;
    out[w] = 0;
    return replacements;
}

String string_replace_all(String s, String needle, String replacement, Allocator* allocator) {
    if (!allocator) {
        return k_empty;
    }
    const u64 n = replaced_length_u64(s, needle, replacement);
    if (n > 0xFFFFFFFFu) {
        return k_empty;
    }
    char* out = (char*)allocator->alloc(allocator->user, n + 1, 16, 1);
    if (!out) {
        return k_empty;
    }
    string_replace_into(s, needle, replacement, out);
    return String{out, (u32)n};
}

String string_split_words(String s, Allocator* allocator) {
    // At most one space per byte: the result must still fit a u32 length.
    if (!allocator || (!s.value && s.len) || s.len > 0x7FFFFFFFu) {
        return k_empty;
    }
    char* out = (char*)allocator->alloc(allocator->user, 2 * (u64)s.len + 1, 16, 1);
    if (!out) {
        return k_empty;
    }
    u32 n = 0;
    for (u32 i = 0; i < s.len; i++) {
        const char c = s.value[i];
        if (i > 0 && char_is_upper(c)) {
            const char prev = s.value[i - 1];
            const b32 next_lower = i + 1 < s.len && char_is_lower(s.value[i + 1]);
            if (char_is_lower(prev) || char_is_digit(prev) || (char_is_upper(prev) && next_lower)) {
                out[n++] = ' ';
            }
        }
        out[n++] = c;
    }
    out[n] = 0;
    return String{out, n};
}

// ---------------------------------------------------------------------------
// Splitting and tokenising

void string_split_init(StringSplitter* out, String text, String separator) {
    out->text = text;
    out->pos = 0;
    out->separator = separator;
}

b32 string_split_next(StringSplitter* sp, String* piece) {
    if (sp->pos == STRING_NOT_FOUND) {
        return 0;
    }
    const u32 start = sp->pos < sp->text.len ? sp->pos : sp->text.len;
    const String rest = slice(sp->text, start, sp->text.len - start);
    // An empty separator would match in place forever; it leaves the text whole.
    const u32 at = sp->separator.len ? find_from(rest, sp->separator, 0, 0) : STRING_NOT_FOUND;
    if (at == STRING_NOT_FOUND) {
        *piece = rest;
        sp->pos = STRING_NOT_FOUND;
        return 1;
    }
    *piece = slice(rest, 0, at);
    sp->pos = start + at + sp->separator.len;
    return 1;
}

void string_tokenizer_init(StringTokenizer* out, String text, const char* delimiters) {
    out->text = text;
    out->pos = 0;
    out->delimiters = delimiters;
}

b32 string_tokenizer_next(StringTokenizer* tk, String* token) {
    const u32 len = tk->text.len;
    u32 p = tk->pos < len ? tk->pos : len;
    const char* delims = tk->delimiters;
    if (!delims || !*delims) {
        tk->pos = len;
        if (p >= len) {
            return 0;
        }
        *token = slice(tk->text, p, len - p);
        return 1;
    }
    while (p < len && char_in_set(tk->text.value[p], delims)) {
        p++;
    }
    if (p >= len) {
        tk->pos = len;
        return 0;
    }
    const u32 start = p;
    while (p < len && !char_in_set(tk->text.value[p], delims)) {
        p++;
    }
    *token = slice(tk->text, start, p - start);
    tk->pos = p;
    return 1;
}

// ---------------------------------------------------------------------------
// C strings

b32 cstr_equal(const char* a, const char* b) {
    if (a == b) {
        return 1;
    }
    if (!a || !b) {
        return 0;
    }
    return strcmp(a, b) == 0;
}

b32 cstr_equal_nocase(const char* a, const char* b) {
    if (a == b) {
        return 1;
    }
    if (!a || !b) {
        return 0;
    }
    for (; *a && char_to_lower(*a) == char_to_lower(*b); a++, b++) {
    }
    return char_to_lower(*a) == char_to_lower(*b);
}

i32 cstr_compare(const char* a, const char* b) {
    a = a ? a : "";
    b = b ? b : "";
    for (; *a && *a == *b; a++, b++) {
    }
    return (i32)(u8)*a - (i32)(u8)*b;
}

b32 cstr_ends_with(const char* s, const char* suffix) {
    if (!s || !suffix) {
        return 0;
    }
    const size_t n = strlen(s);
    const size_t m = strlen(suffix);
    return m <= n && memcmp(s + (n - m), suffix, m) == 0;
}

// First occurrence of needle in s (both non-null), naive left to right.
static const char* cstr_search(const char* s, const char* needle, b32 nocase) {
    if (!*needle) {
        return s;
    }
    for (; *s; s++) {
        u32 i = 0;
        while (needle[i] && s[i] &&
               (nocase ? char_to_lower(s[i]) == char_to_lower(needle[i]) : s[i] == needle[i])) {
            i++;
        }
        if (!needle[i]) {
            return s;
        }
        if (!s[i]) {
            return nullptr;  // the rest of s is shorter than needle
        }
    }
    return nullptr;
}

b32 cstr_contains(const char* s, const char* needle) {
    if (!s || !needle || !*s) {
        return 0;
    }
    return cstr_search(s, needle, 0) != nullptr;
}

b32 cstr_contains_nocase(const char* s, const char* needle) {
    if (!s || !needle) {
        return 0;
    }
    return cstr_search(s, needle, 1) != nullptr;
}

char* cstr_find(const char* s, const char* needle) {
    if (!s || !needle) {
        return nullptr;
    }
    return (char*)cstr_search(s, needle, 0);
}

u32 cstr_index_of(const char* s, const char* needle) {
    const char* at = cstr_find(s, needle);
    return at ? (u32)(at - s) : STRING_NOT_FOUND;
}

char* cstr_find_last_char(const char* s, char c) {
    if (!s) {
        return nullptr;
    }
    const char* found = nullptr;
    for (; *s; s++) {
        if (*s == c) {
            found = s;
        }
    }
    return (char*)found;
}

u64 cstr_length(const char* s) { return s ? (u64)strlen(s) : 0; }

b32 string_equal_len(const char* a, u32 a_len, const char* b, u32 b_len) {
    return a_len == b_len && bytes_equal(a, b, a_len);
}

u32 cstr_copy_bounded(char* out, const char* s, u32 capacity) {
    if (!out || capacity == 0) {
        return 0;
    }
    u32 n = 0;
    if (s) {
        while (n + 1 < capacity && s[n]) {
            out[n] = s[n];
            n++;
        }
    }
    out[n] = 0;
    return n;
}

void string_copy_n(char* out, u32 capacity, const char* bytes, u32 count) {
    if (!out || capacity == 0) {
        return;
    }
    u32 n = bytes ? count : 0;
    if (n > capacity - 1) {
        n = capacity - 1;
    }
    memmove(out, bytes ? bytes : out, n);
    out[n] = 0;
}

char* string_dup_n(Allocator* allocator, const char* bytes, u32 count) {
    if (!bytes && count) {
        return nullptr;
    }
    return alloc_text(allocator, bytes, count, 1);
}

void string_copy_trimmed(char* out, u32 capacity, const char* bytes, u32 count) {
    if (!out || capacity == 0) {
        return;
    }
    u32 end = bytes ? count : 0;
    while (end > 0) {
        const char c = bytes[end - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != 0) {
            break;
        }
        end--;
    }
    u32 begin = 0;
    while (begin < end && char_is_blank(bytes[begin])) {
        begin++;
    }
    u32 n = end - begin;
    if (n > capacity - 1) {
        n = capacity - 1;
    }
    if (n) {
        memmove(out, bytes + begin, n);
    }
    out[n] = 0;
}

const char* span_skip_blanks(const char* p, const char* end) {
    while (p < end && char_is_blank(*p)) {
        p++;
    }
    return p;
}

const char* span_skip_to_blank(const char* p, const char* end) {
    while (p < end && !char_is_blank(*p)) {
        p++;
    }
    return p;
}

const char* span_skip_past(const char* p, const char* end, char c) {
    while (p < end) {
        if (*p++ == c) {
            return p;
        }
    }
    return end;
}

u32 span_identifier_len(const char* p, const char* end) {
    u32 n = 0;
    while (p + n < end && char_is_ident(p[n])) {
        n++;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Fixed strings

// Zero-filled form. The bytes move before the tail is cleared, so a source
// inside `value` itself survives.
static u32 fixed_set(char* value, u32 size, const char* bytes, u32 count) {
    u32 n = bytes ? count : 0;
    if (n > size - 1) {
        n = size - 1;
    }
    if (n) {
        memmove(value, bytes, n);
    }
    memset(value + n, 0, size - n);
    return n;
}

// Stops at the NUL; the rest of `value` keeps its bytes.
static u32 fixed_set_cstr(char* value, u32 size, const char* s) {
    u32 n = 0;
    if (s) {
        while (n + 1 < size && s[n]) {
            value[n] = s[n];
            n++;
        }
    }
    value[n] = 0;
    return n;
}

void string32_set(String32Bytes* out, const char* bytes, u32 count) {
    out->len = fixed_set(out->value, sizeof(out->value), bytes, count);
}

void string64_set(String64Bytes* out, const char* bytes, u32 count) {
    out->len = fixed_set(out->value, sizeof(out->value), bytes, count);
}

void string64_set_cstr(String64Bytes* out, const char* s) {
    out->len = fixed_set_cstr(out->value, sizeof(out->value), s);
}

String32Bytes* string32_set_cstr(String32Bytes* out, const char* s) {
    out->len = fixed_set_cstr(out->value, sizeof(out->value), s);
    return out;
}

String256Bytes* string256_set_cstr(String256Bytes* out, const char* s) {
    out->len = fixed_set_cstr(out->value, sizeof(out->value), s);
    return out;
}

char* string64_from_slice(const String* s, String64Bytes* out) {
    u32 n = (s && s->value) ? s->len : 0;
    if (n > sizeof(out->value) - 1) {
        n = sizeof(out->value) - 1;
    }
    if (n) {
        memmove(out->value, s->value, n);
    }
    out->value[n] = 0;
    out->len = n;
    return out->value;
}

// ---------------------------------------------------------------------------
// Streaming segments

// Longest segment before a forced cut.
static const u32 k_segment_max = 200;

b32 text_next_segment(u32* position, const char* text, u32 length, b32 final, u32 minimum, char* out,
                      u32 out_capacity) {
    if (out_capacity == 0) {
        return 0;
    }
    out[0] = 0;
    if (*position > length) {
        *position = length;
        return 0;
    }
    u32 s = *position;
    while (s < length && is_segment_space(text[s])) {
        s++;
    }

    u32 end = STRING_NOT_FOUND;
    u32 fallback = STRING_NOT_FOUND;
    for (u32 i = s; i < length && end == STRING_NOT_FOUND; i++) {
        const char c = text[i];
        const u32 held = i - s + 1;  // bytes of the segment with this one
        if (c == '[' && i != s && i - s >= minimum && i + 1 < length && is_letter(text[i + 1])) {
            end = i;
            break;
        }
        if (c == ',') {
            fallback = i + 1;
        } else if (i > s && is_segment_space(c)) {
            fallback = i;
        }
        if ((c == '.' || c == '!' || c == '?') && held >= minimum) {
            end = i + 1;
        } else if (held >= k_segment_max) {
            end = (fallback != STRING_NOT_FOUND && fallback > s) ? fallback : i + 1;
        }
    }
    if (end == STRING_NOT_FOUND) {
        if (!final) {
            return 0;
        }
        end = length;
    }

    *position = end;
    u32 trimmed = end;
    while (trimmed > s && is_segment_space(text[trimmed - 1])) {
        trimmed--;
    }
    if (trimmed <= s) {
        return 0;
    }
    u32 n = trimmed - s;
    if (n > out_capacity - 1) {
        n = out_capacity - 1;
    }
    memcpy(out, text + s, n);
    out[n] = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Tagged string list

void tagged_list_init(TaggedStringList* out, Allocator* allocator, u32 capacity) {
    out->allocator = allocator;
    out->count = 0;
    out->items = nullptr;
    out->capacity = 0;
    if (allocator && capacity) {
        out->items = (TaggedString*)allocator->alloc(allocator->user, (u64)capacity * sizeof(TaggedString), 16, 1);
        out->capacity = out->items ? capacity : 0;
    }
}

TaggedString* tagged_list_push(TaggedStringList* list, i32 kind, const char* text, u32 text_len, i32 value) {
    if (!list || !text || text_len == 0 || list->count >= list->capacity) {
        return nullptr;
    }
    char* copy = alloc_text(list->allocator, text, text_len, 1);
    if (!copy) {
        return nullptr;
    }
    TaggedString* item = &list->items[list->count++];
    item->kind = kind;
    item->text = copy;
    item->text_len = text_len;
    item->value = value;
    return item;
}

TaggedString* tagged_list_push_plain(TaggedStringList* list, const char* text, u32 text_len) {
    return tagged_list_push(list, 0, text, text_len, 0);
}

TaggedString* tagged_list_push_value(TaggedStringList* list, const char* text, u32 text_len, i32 value) {
    return tagged_list_push(list, 1, text, text_len, value);
}

TaggedString* tagged_list_get(TaggedStringList* list, u32 i) {
    if (!list || i >= list->count) {
        return nullptr;
    }
    return &list->items[i];
}

u32 tagged_list_count(const TaggedStringList* list) { return list ? list->count : 0; }

void tagged_list_clear(TaggedStringList* list) {
    if (list) {
        list->count = 0;
    }
}

// ---------------------------------------------------------------------------
// URL user information

const char* url_skip_userinfo(const char* authority) {
    const char* host = authority;
    for (const char* p = authority; *p && *p != '/' && *p != '?' && *p != '#'; p++) {
        if (*p == '@') host = p + 1;
    }
    return host;
}

const char* url_authority(const char* text) {
    if (!text) return nullptr;
    if (text[0] == '/' && text[1] == '/') return text + 2;
    // A scheme is a letter, then letters, digits, '+', '-' or '.': a "://" after anything else
    // (inside a password of an address written without its scheme) starts nothing.
    const char* p = text;
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
        while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
               *p == '-' || *p == '.') {
            p++;
        }
        if (p[0] == ':' && p[1] == '/' && p[2] == '/') return p + 3;
    }
    return text;
}

const char* url_shown_host(const char* authority) {
    const char* at = strrchr(authority, '@');
    return at ? at + 1 : authority;
}

u32 url_copy_without_userinfo(const char* text, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (!text) return 0;
    const char* authority = url_authority(text);
    const char* host = url_shown_host(authority);
    u32 n = 0;
    for (const char* p = text; *p && n + 1 < capacity; p++) {
        if (p == authority) p = host;
        if (!*p) break;
        out[n++] = *p;
    }
    out[n] = 0;
    return n;
}
