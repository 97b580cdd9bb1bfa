// JSON reader: one cursor moves through the text; nothing builds a tree. Keys
// without escapes are compared in place, so the typed parse copies only the
// string values it stores.
#include "qv/src/lib/json_parser.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"

// Messages of the typed parse.
#define JSON_MSG_PARSE_FAILED "_json_parse: failed to parse %"
// The % marks are filled from the arguments that follow the message at the call, so their order
// matters: JSON_MSG_OVERFLOW is given the field name first and the capacity second.
#define JSON_MSG_PARSE_BLOB_FAILED "_json_parse_blob: failed to parse %"
#define JSON_MSG_BLOB_POINTER "json_parse: blob mode does not support raw pointer field '%'"
#define JSON_MSG_UNKNOWN_ENUM "json_parse: unknown enum value '%' for %"
#define JSON_MSG_UNSUPPORTED "json_parse: unsupported field type %"
#define JSON_MSG_ARRAY_NEEDS_BLOB "json_parse: FIELD_TYPE_ARRAY requires blob mode"
#define JSON_MSG_REF_NEEDS_BLOB "json_parse: FIELD_TYPE_ASSET_REF requires blob mode"
#define JSON_MSG_NO_ARRAY_COUNT "json_parse: '%' fixed array missing array_count"
#define JSON_MSG_OVERFLOW "json_parse: array '%' overflows capacity %"
#define JSON_MSG_POINTER_SIZE "json_parse: cannot size pointer field '%'"
#define JSON_MSG_POINTER_OBJECT "json_parse: pointer field '%' is `{...}` but has no element_type"
#define JSON_MSG_POINTER_SHAPE "json_parse: pointer field '%' expects array, object, or null"
#define JSON_MSG_READER_TOO_LARGE "json_reader_init: a text of % cannot exceed 4 GB"
#define JSON_MSG_BLOB_NEEDS_HEADER "_json_parse_blob: '%' must begin with a BlobAssetHeader"

// ---------------------------------------------------------------------------
// Small operations

u32 fnv1a32_cstr(const char* s) { return reflect_type_hash(s); }

u64 fnv1a64_cstr(const char* s) { return reflect_name_hash(s); }

// The hash is the whole state, so data can be fed in pieces: hashing "a" with fnv1a64_bytes and
// continuing with "b" gives the same value as hashing "ab" at once. Zero length returns the hash
// unchanged.
u64 fnv1a64_continue(u64 hash, const void* data, u64 length) {
    const u8* p = (const u8*)data;
    for (u64 i = 0; i < length; i++) {
        hash ^= p[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

u64 fnv1a64_bytes(const void* data, u64 length) { return fnv1a64_continue(0xCBF29CE484222325ull, data, length); }

// Returns 0 for FIELD_TYPE_STRING and the kinds after it, which json_parse_pointer_field takes as
// "size unknown". The comparison depends on the order of the kinds: a new plain value kind has to
// be numbered below FIELD_TYPE_STRING.
u32 reflect_kind_value_size(u32 kind) {
    // Only the plain value kinds: enums, refs and records are parsed by their own rules.
    return kind < FIELD_TYPE_STRING ? (u32)reflect_element_size(kind, nullptr) : 0;
}

// ---------------------------------------------------------------------------
// Cursor

void json_reader_init(JsonReader* r, const char* text, Allocator* allocator) {
    // Clearing first puts cursor and depth at 0 and leaves allocator.alloc null when no allocator
    // is passed; the string readers test for that null and return nullptr. The text is referenced,
    // not copied, so it must outlive the reader.
    memset(r, 0, sizeof(*r));
    r->text = text ? text : "";
    const size_t n = text ? strlen(text) : 0;
    // Cursor and length are 32-bit, so a longer text would be cut by the cast below and parsed as
    // if it ended early.
    QV_ASSERT_MSG(n <= 0xFFFFFFFFu, JSON_MSG_READER_TOO_LARGE, fmt_bytes(n));
    r->length = (u32)n;
    if (allocator) r->allocator = *allocator;
}

// The range 9 to 13 is tab, line feed, vertical tab, form feed and carriage return. Bytes of
// multi-byte UTF-8 characters fail both tests whether char is signed or not.
static inline b32 jr_is_ws(char c) { return c == ' ' || (c >= 9 && c <= 13); }

void json_skip_ws(JsonReader* r) {
    while (r->cursor < r->length && jr_is_ws(r->text[r->cursor])) r->cursor++;
}

// Tells whether nothing but white space is left. The white space stays consumed whichever way the
// answer goes.
b32 json_skip_ws_at_end(JsonReader* r) {
    json_skip_ws(r);
    return r->cursor >= r->length;
}

// The length comes from strlen, so no NUL lies inside the text and a 0 here means the end.
char json_peek_char(const JsonReader* r) { return r->cursor < r->length ? r->text[r->cursor] : 0; }

// Takes the next byte as it is, white space included, unlike json_expect_char. At the end it
// returns 0 and the cursor stays put, so repeated calls cannot run past the text.
char json_next_char(JsonReader* r) {
    if (r->cursor >= r->length) return 0;
    return r->text[r->cursor++];
}

// On a mismatch just the white space is consumed, so a caller can go on to test for another
// character at the same place. The container loops depend on this when they try ',' and then the
// closing bracket.
b32 json_expect_char(JsonReader* r, char c) {
    json_skip_ws(r);
    if (r->cursor < r->length && r->text[r->cursor] == c) {
        r->cursor++;
        return 1;
    }
    return 0;
}

b32 json_skip_colon(JsonReader* r) { return json_expect_char(r, ':'); }
b32 json_skip_comma(JsonReader* r) { return json_expect_char(r, ','); }
b32 json_skip_lbrace(JsonReader* r) { return json_expect_char(r, '{'); }
// Used ahead of json_array_next, which expects the '[' to be consumed already.
void json_skip_lbracket(JsonReader* r) { json_expect_char(r, '['); }
b32 json_skip_rbrace(JsonReader* r) { return json_expect_char(r, '}'); }

// The end of the text counts as "no more", so a loop over members also stops on truncated input
// and after json_reader_abort.
b32 json_has_more_members(JsonReader* r) {
    json_skip_ws(r);
    const char c = json_peek_char(r);
    return c != '}' && c != 0;
}

// Failure is signalled by position: with the cursor at the end, json_peek_char gives 0,
// json_expect_char fails, and json_has_more_members and json_array_next return 0. A caller's loops
// therefore run out without testing for an error at each step.
void json_reader_abort(JsonReader* r) { r->cursor = r->length; }

// ---------------------------------------------------------------------------
// Tokens

// A string starting at the cursor (a '"'): its characters lie in [*out_start, *out_end), the
// closing quote at *out_end. *out_escaped when a backslash occurs. 0 when unterminated.
// A backslash takes the byte after it, so a quote closes the string exactly when the run of
// backslashes before it is even.
static b32 jr_scan_string(const JsonReader* r, u32* out_start, u32* out_end, b32* out_escaped) {
    const char* first = r->text + r->cursor + 1;
    const char* end = r->text + r->length;
    const char* p = first;
    while (p < end) {
        const char* q = (const char*)memchr(p, '"', (size_t)(end - p));
        if (!q) return 0;
        // Walk back over the backslashes just before this quote, stopping at the first character
        // of the string. One backslash gives an odd run, so the quote belongs to the text; two
        // form an escaped backslash, and the quote closes the string.
        const char* b = q;
        while (b > first && b[-1] == '\\') b--;
        if (((q - b) & 1) == 0) {
            *out_start = r->cursor + 1;
            *out_end = (u32)(q - r->text);
            *out_escaped = memchr(first, '\\', (size_t)(q - first)) != nullptr;
            return 1;
        }
        p = q + 1;
    }
    return 0;
}

// The four hex digits at p as a code unit, or all ones when one is not hexadecimal.
static u32 jr_hex4(const char* p) {
    // Digits are shifted in from the left: "00e9" goes 0, 0, 0xE, 0xE9. Four digits reach at most
    // 0xFFFF, so the all-ones failure value cannot be mistaken for a code unit.
    u32 v = 0;
    for (u32 i = 0; i < 4; i++) {
        const u32 d = hex_digit_value(p[i]);
        if (d > 15) return 0xFFFFFFFFu;
        v = v << 4 | d;
    }
    return v;
}

// Decodes the characters of [s, e) into out (room for e - s + 1 bytes: no escape grows);
// returns the decoded length and writes the NUL.
static u32 jr_decode(const char* s, const char* e, char* out) {
    // Two positions move through the work: s reads the raw characters and w counts the bytes
    // written. Since w never gets ahead of the characters consumed, the raw length plus one is
    // enough room.
    u32 w = 0;
    while (s < e) {
        const char c = *s++;
        if (c != '\\') {
            out[w++] = c;
            continue;
        }
        const char x = *s++;  // the scan guarantees a byte after every backslash
        switch (x) {
            case 'n': out[w++] = '\n'; break;
            case 'r': out[w++] = '\r'; break;
            case 't': out[w++] = '\t'; break;
            case 'b': out[w++] = '\b'; break;
            case 'f': out[w++] = '\f'; break;
            case 'u': {
                // Fewer than four characters before the closing quote are treated like bad digits.
                // The letter u is kept and s stays behind it, so whatever follows is copied as
                // ordinary text.
                u32 cp = e - s >= 4 ? jr_hex4(s) : 0xFFFFFFFFu;
                if (cp == 0xFFFFFFFFu) {
                    out[w++] = 'u';  // not an escape after all: the letter stands for itself
                    break;
                }
                s += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const u32 lo = (e - s >= 6 && s[0] == '\\' && s[1] == 'u') ? jr_hex4(s + 2) : 0xFFFFFFFFu;
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        // Each half carries ten bits. For D83D and DE00: 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        s += 6;
                    } else {
                        // Just the first escape has been consumed here. What follows it is decoded
                        // on the next turn of the loop, so a valid escape after a lone surrogate
                        // is not lost.
                        cp = 0xFFFD;
                    }
                } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
                    // A NUL would cut the text short for every reader of it.
                    cp = 0xFFFD;
                }
                w += utf8_encode_codepoint(cp, (u8*)out + w);
                break;
            }
            default:
                // An escaped quote, backslash or slash yields the character itself, and so does a
                // letter with no case above.
                out[w++] = x;
                break;
        }
    }
    out[w] = 0;
    return w;
}

// The string at the cursor (after white space), decoded into the reader's allocator.
static char* jr_read_string(JsonReader* r, u32* out_len) {
    // The cursor passes the string only once the decoded copy exists. On failure nothing but
    // leading white space has been consumed, and the result is nullptr for a missing string, an
    // unterminated one, no allocator or no memory alike.
    json_skip_ws(r);
    if (json_peek_char(r) != '"') return nullptr;
    u32 start = 0, end = 0;
    b32 escaped = 0;
    if (!jr_scan_string(r, &start, &end, &escaped)) return nullptr;
    if (!r->allocator.alloc) return nullptr;
    // Sized by the raw length plus the NUL. With escapes this may be a few bytes more than the
    // decoded text needs.
    char* out = (char*)r->allocator.alloc(r->allocator.user, (u64)(end - start) + 1, 1, 0);
    if (!out) return nullptr;
    u32 len;
    if (escaped) {
        len = jr_decode(r->text + start, r->text + end, out);
    } else {
        len = end - start;
        memcpy(out, r->text + start, len);
        out[len] = 0;
    }
    r->cursor = end + 1;
    if (out_len) *out_len = len;
    return out;
}

// On failure the cursor goes back to where it was, before any white space, so the caller can try
// to read another kind of value there.
char* json_read_string(JsonReader* r) {
    const u32 at = r->cursor;
    char* s = jr_read_string(r, nullptr);
    if (!s) r->cursor = at;
    return s;
}

// Reads the key and its ':' as one step. Unlike json_read_string it aborts the reader on failure,
// because a member without a readable key or colon gives no place to resume from.
char* json_read_key(JsonReader* r) {
    char* s = jr_read_string(r, nullptr);
    if (!s || !json_expect_char(r, ':')) {
        json_reader_abort(r);
        return nullptr;
    }
    return s;
}

// The string is consumed even when it differs from the expected one, and the ':' is left for the
// caller. The decoded copy stays in the reader's allocator.
b32 json_expect_key(JsonReader* r, const char* expected) {
    const char* s = json_read_string(r);
    return s && expected && strcmp(s, expected) == 0;
}

// End of the number text that starts at `at`; `at` itself when none does.
static u32 jr_scan_number(const JsonReader* r, u32 at) {
    // Each part of the number is optional, so "5.", ".5" and even a lone "-" form a span.
    // json_validate is the strict check; this scan just finds where to move the cursor.
    const char* t = r->text;
    const u32 n = r->length;
    u32 i = at;
    if (i < n && t[i] == '-') i++;
    while (i < n && is_digit(t[i])) i++;
    if (i < n && t[i] == '.') {
        i++;
        while (i < n && is_digit(t[i])) i++;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < n && (t[i] == '+' || t[i] == '-')) i++;
        while (i < n && is_digit(t[i])) i++;
    }
    return i;
}

// Reads a number at the cursor (after white space); 0 with nothing consumed when none is next.
static b32 jr_number(JsonReader* r, f64* out) {
    json_skip_ws(r);
    const u32 start = r->cursor;
    const u32 end = jr_scan_number(r, start);
    if (end == start) {
        *out = 0.0;
        return 0;
    }
    // The lenient scan can return a span without a digit where the value should begin, such as "-"
    // or "e5". Such a span is consumed with the value 0 and not handed to the converter.
    const char* t = r->text + start;
    const u32 first = t[0] == '-' ? 1 : 0;
    const b32 convertible = first < end - start && (is_digit(t[first]) || t[first] == '.');
    *out = convertible ? string_parse_f64(t, end - start) : 0.0;
    r->cursor = end;
    return 1;
}

// Gives 0 when no number is next, without aborting the reader. That result looks the same as a
// real 0; the cursor tells them apart, having moved past white space at most.
f64 json_read_number(JsonReader* r) {
    f64 v = 0.0;
    jr_number(r, &v);
    return v;
}

// Consumes the literal word when it is next (after white space); nothing otherwise.
static b32 jr_literal(JsonReader* r, const char* word, u32 len) {
    // The cursor never exceeds the length, so the subtraction cannot wrap. What follows the word
    // is not examined: after "nullx" the cursor is at 'x', and the caller's search for ',' or a
    // closing bracket fails there.
    json_skip_ws(r);
    if (r->length - r->cursor < len || memcmp(r->text + r->cursor, word, len) != 0) return 0;
    r->cursor += len;
    return 1;
}

// A 0 stands for both "false" and a failure. In the second case the cursor is at the end of the
// text.
b32 json_read_bool(JsonReader* r) {
    if (jr_literal(r, "true", 4)) return 1;
    if (!jr_literal(r, "false", 5)) json_reader_abort(r);
    return 0;
}

// The return value reports whether null was read. Anything else aborts the reader, so this suits
// places where null is the one accepted value.
b32 json_read_null(JsonReader* r) {
    if (jr_literal(r, "null", 4)) return 1;
    json_reader_abort(r);
    return 0;
}

// Enters a container: 0 when that would pass the depth limit.
static inline b32 jr_enter(JsonReader* r) {
    // The containers are read by recursion, so this limit also bounds the stack a hostile or
    // broken text can use. Each successful call is paired with a depth-- in the caller; a refused
    // one changes nothing and must not be paired.
    if (r->depth >= JSON_MAX_DEPTH) return 0;
    r->depth++;
    return 1;
}

// Declared ahead because it and the two container functions below call each other.
static b32 jr_skip(JsonReader* r);

// Skips the members of an object whose '{' was consumed, and its '}' when present.
static b32 jr_skip_members(JsonReader* r) {
    for (;;) {
        json_skip_ws(r);
        const char c = json_peek_char(r);
        // The test comes at the top of each turn, so a '}' right after a comma ends the object as
        // well. Running out of text also counts as an end here, which makes skipping more lenient
        // than the typed parse.
        if (c == '}' || r->cursor >= r->length) break;
        u32 start, end;
        b32 escaped;
        if (c != '"' || !jr_scan_string(r, &start, &end, &escaped)) return 0;
        r->cursor = end + 1;
        if (!json_expect_char(r, ':') || !jr_skip(r)) return 0;
        if (!json_expect_char(r, ',')) break;
    }
    json_expect_char(r, '}');
    return 1;
}

// Skips the elements of an array whose '[' was consumed, and its ']' when present.
static b32 jr_skip_elements(JsonReader* r) {
    // Follows the same rules as jr_skip_members: a comma before the ']' and a missing ']' at the
    // end of the text are both accepted. jr_count applies the strict rule to the outermost array
    // itself.
    for (;;) {
        json_skip_ws(r);
        if (json_peek_char(r) == ']' || r->cursor >= r->length) break;
        if (!jr_skip(r)) return 0;
        if (!json_expect_char(r, ',')) break;
    }
    json_expect_char(r, ']');
    return 1;
}

// Skips one value; 0 (with the cursor wherever it stopped) when it cannot be skipped.
static b32 jr_skip(JsonReader* r) {
    // The first character decides the kind of value. Strings are passed over by their raw span and
    // nothing is decoded or allocated, so skipping works with a reader that has no allocator.
    json_skip_ws(r);
    const char c = json_peek_char(r);
    switch (c) {
        case '"': {
            u32 start, end;
            b32 escaped;
            if (!jr_scan_string(r, &start, &end, &escaped)) return 0;
            r->cursor = end + 1;
            return 1;
        }
        case '{':
        case '[': {
            if (!jr_enter(r)) return 0;
            r->cursor++;
            const b32 ok = c == '{' ? jr_skip_members(r) : jr_skip_elements(r);
            // Undone on failure too, so the depth is right again for a caller that handles the
            // failure and carries on.
            r->depth--;
            return ok;
        }
        case 't':
            return jr_literal(r, "true", 4);
        case 'f':
            return jr_literal(r, "false", 5);
        case 'n':
            return jr_literal(r, "null", 4);
        default: {
            // Skipping needs no value: scan without converting.
            const u32 end = jr_scan_number(r, r->cursor);
            if (end == r->cursor) return 0;
            r->cursor = end;
            return 1;
        }
    }
}

// The public form turns a failed skip into an abort. Inside the parser jr_skip is called directly,
// so that the failure comes back as a return value.
void json_skip_value(JsonReader* r) {
    if (!jr_skip(r)) json_reader_abort(r);
}

// Copies the source text of one value, quotes and escapes unchanged. For { "a" : 1 } the inner
// spaces are kept and those in front are not. The copy goes to the given allocator, not the
// reader's, and once the value is skipped the cursor stays behind it even if the copy cannot be
// made.
char* json_read_raw_value(JsonReader* r, Allocator* allocator) {
    json_skip_ws(r);
    const u32 start = r->cursor;
    if (!jr_skip(r)) {
        json_reader_abort(r);
        return nullptr;
    }
    if (!allocator || !allocator->alloc) return nullptr;
    const u32 len = r->cursor - start;
    char* out = (char*)allocator->alloc(allocator->user, (u64)len + 1, 1, 0);
    if (!out) return nullptr;
    memcpy(out, r->text + start, len);
    out[len] = 0;
    return out;
}

// Counts the elements of the array at the cursor. *out_well_formed: separated by ',' and
// closed by ']'. The cursor and depth are restored.
static u32 jr_count(JsonReader* r, b32* out_well_formed) {
    // A look ahead: elements are skipped, not parsed, so the text of the array is walked once here
    // and again by whoever reads it.
    const u32 at = r->cursor;
    const u32 depth = r->depth;
    u32 count = 0;
    b32 ok = 0;
    if (json_expect_char(r, '[') && jr_enter(r)) {
        if (json_expect_char(r, ']')) {
            ok = 1;
        } else {
            for (;;) {
                // Only whole elements count, nested ones as one: [1,[2,3],4] gives 3. In [1,] the
                // skip after the comma meets ']' and fails, so the count is 1 and the array is not
                // well formed.
                if (!jr_skip(r)) break;
                count++;
                if (json_expect_char(r, ',')) continue;
                ok = json_expect_char(r, ']');
                break;
            }
        }
    }
    r->cursor = at;
    r->depth = depth;
    *out_well_formed = ok;
    return count;
}

// Returns the number of elements that could be skipped even when the array is broken further on.
// Use json_count_array_checked where the count sizes memory.
u32 json_count_array(JsonReader* r) {
    b32 ok;
    return jr_count(r, &ok);
}

// A malformed array reports a count of 0 as well as failure, so a caller that ignores the result
// does not size anything from a partial count.
b32 json_count_array_checked(JsonReader* r, u32* out_count) {
    b32 ok;
    const u32 n = jr_count(r, &ok);
    if (out_count) *out_count = ok ? n : 0;
    return ok;
}

// Drives a loop over an array whose '[' was consumed; the counter must start at 0 and the caller
// reads one element after each 1. For [7,8] the calls return 1 at '7', 1 after passing the ',',
// and 0 after consuming the ']'.
b32 json_array_next(JsonReader* r, u32* counter, u32 maximum) {
    json_skip_ws(r);
    const char c = json_peek_char(r);
    if (c == ']') {
        r->cursor++;
        return 0;
    }
    if (r->cursor >= r->length) return 0;
    // The ']' was tested first, so an array of exactly maximum elements ends normally. One more
    // element, or a missing comma between two, aborts the reader.
    if (*counter >= maximum || (*counter > 0 && c != ',')) {
        json_reader_abort(r);
        return 0;
    }
    if (*counter > 0) r->cursor++;
    (*counter)++;
    return 1;
}

// ---------------------------------------------------------------------------
// Syntax check

enum JsonValidateState : u32 {
    JSON_VALIDATE_VALUE,        // a value must come
    JSON_VALIDATE_ARRAY_OPEN,   // just after '[': a value or ']'
    JSON_VALIDATE_KEY,          // after ',' in an object: a key
    JSON_VALIDATE_OBJECT_OPEN,  // just after '{': a key or '}'
    JSON_VALIDATE_AFTER,        // after a value: ',' or a closing bracket, or the end
};

// End of a string whose '"' is at i (the position after its closing quote); 0 when unterminated.
static u32 jv_string(const char* t, u32 n, u32 i) {
    // Stepping two bytes over a backslash keeps an escaped quote from ending the string. A
    // backslash as the last byte carries i one past n, which ends the loop and reports the string
    // as unterminated.
    for (i++; i < n;) {
        if (t[i] == '"') return i + 1;
        i += t[i] == '\\' ? 2 : 1;
    }
    return 0;
}

// End of a strict number at i; 0 when malformed.
static u32 jv_number(const char* t, u32 n, u32 i) {
    // Unlike jr_scan_number, a digit is required before the point, after it and in the exponent,
    // so "5.", ".5" and "1e" are all refused.
    if (i < n && t[i] == '-') i++;
    if (i >= n || !is_digit(t[i])) return 0;
    while (i < n && is_digit(t[i])) i++;
    if (i < n && t[i] == '.') {
        i++;
        if (i >= n || !is_digit(t[i])) return 0;
        while (i < n && is_digit(t[i])) i++;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < n && (t[i] == '+' || t[i] == '-')) i++;
        if (i >= n || !is_digit(t[i])) return 0;
        while (i < n && is_digit(t[i])) i++;
    }
    return i;
}

// Callers pass i below n, so n - i cannot wrap, and the length test comes first to keep memcmp
// inside the text.
static u32 jv_literal(const char* t, u32 n, u32 i, const char* word, u32 len) {
    return n - i >= len && memcmp(t + i, word, len) == 0 ? i + len : 0;
}

// Checks syntax without recursion: state says what may come next, and the stack keeps the opening
// bracket of each open container. For [1] the states run VALUE, ARRAY_OPEN, AFTER with depth 1,
// then AFTER with depth 0, where the text must end. A text with no value at all is invalid.
b32 json_validate(const char* text, u32 length, Allocator* allocator) {
    if (!text || !allocator || !allocator->alloc) return 0;
    char* stack = (char*)allocator->alloc(allocator->user, JSON_MAX_DEPTH, 1, 1);
    if (!stack) return 0;
    u32 depth = 0;
    u32 state = JSON_VALIDATE_VALUE;
    u32 i = 0;
    for (;;) {
        while (i < length && json_is_space(text[i])) i++;
        // The outermost value is complete. White space and NUL bytes may follow, so a length that
        // includes the terminator is accepted; any other byte makes the text invalid.
        if (state == JSON_VALIDATE_AFTER && depth == 0) {
            while (i < length && (json_is_space(text[i]) || text[i] == 0)) i++;
            return i == length;
        }
        if (i >= length) return 0;
        const char c = text[i];
        switch (state) {
            case JSON_VALIDATE_ARRAY_OPEN:
            case JSON_VALIDATE_VALUE: {
                // A ']' is accepted here just after '['. After a comma the state is
                // JSON_VALIDATE_VALUE, so [1,] falls through to the value tests and fails.
                if (state == JSON_VALIDATE_ARRAY_OPEN && c == ']') {
                    depth--;
                    i++;
                    state = JSON_VALIDATE_AFTER;
                    break;
                }
                u32 next = 0;
                if (c == '{' || c == '[') {
                    // The stack holds exactly JSON_MAX_DEPTH bytes, so this test is also what
                    // keeps the write below inside it.
                    if (depth >= JSON_MAX_DEPTH) return 0;
                    stack[depth++] = c;
                    i++;
                    state = c == '{' ? JSON_VALIDATE_OBJECT_OPEN : JSON_VALIDATE_ARRAY_OPEN;
                    break;
                }
                if (c == '"') {
                    next = jv_string(text, length, i);
                } else if (c == '-' || is_digit(c)) {
                    next = jv_number(text, length, i);
                } else if (c == 't') {
                    next = jv_literal(text, length, i, "true", 4);
                } else if (c == 'f') {
                    next = jv_literal(text, length, i, "false", 5);
                } else if (c == 'n') {
                    next = jv_literal(text, length, i, "null", 4);
                }
                // Zero can mean failure because a successful helper has moved at least one byte,
                // so its end position is 1 or more even for a value at the start of the text.
                if (!next) return 0;
                i = next;
                state = JSON_VALIDATE_AFTER;
                break;
            }
            case JSON_VALIDATE_OBJECT_OPEN:
            case JSON_VALIDATE_KEY: {
                // As with arrays, the closing bracket is accepted right after the opening one but
                // not after a comma, where the state is JSON_VALIDATE_KEY.
                if (state == JSON_VALIDATE_OBJECT_OPEN && c == '}') {
                    depth--;
                    i++;
                    state = JSON_VALIDATE_AFTER;
                    break;
                }
                if (c != '"') return 0;
                i = jv_string(text, length, i);
                if (!i) return 0;
                while (i < length && json_is_space(text[i])) i++;
                if (i >= length || text[i] != ':') return 0;
                i++;
                state = JSON_VALIDATE_VALUE;
                break;
            }
            default: {  // JSON_VALIDATE_AFTER inside a container
                // The depth is at least 1 here, since depth 0 in this state has returned above.
                // The bracket on top decides what a comma leads to and which closing bracket
                // matches, so [1} fails.
                const char open = stack[depth - 1];
                if (c == ',') {
                    state = open == '[' ? JSON_VALIDATE_VALUE : JSON_VALIDATE_KEY;
                } else if ((c == ']' && open == '[') || (c == '}' && open == '{')) {
                    depth--;
                } else {
                    return 0;
                }
                i++;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Typed parse

static inline void jp_store(void* address, const void* value, u64 size) { memcpy(address, value, size); }

// Truncation toward zero that saturates at the target's limits (NaN gives 0), so that out
// of range numbers have a defined result.
static i32 jp_to_i32(f64 v) {
    // NaN is the one value that differs from itself. It would pass both range tests below and
    // reach a cast that is undefined for it.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (i32)v;
}

static i64 jp_to_i64(f64 v) {
    if (!(v == v)) return 0;
    // The largest i64 has no exact f64, so the bound is 2^63 itself and the test is >=. Everything
    // below it fits after truncation.
    if (v >= 9223372036854775808.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return (i64)v;
}

static u64 jp_to_u64(f64 v) {
    // Values between -1 and 0 are let through because truncation makes them 0, which u64 can hold.
    // From -1 downwards the cast would be undefined.
    if (!(v == v) || v <= -1.0) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return (u64)v;
}

// Rounds to f32; magnitudes that round past the largest f32 become infinities.
static f32 jp_to_f32(f64 v) {
    const f64 limit = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103: rounds to infinity
    if (v >= limit) return (f32)INFINITY;
    if (v <= -limit) return -(f32)INFINITY;
    return (f32)v;
}

// '[' then exactly n numbers separated by ',' then ']', stored as consecutive f32.
static b32 jp_read_f32s(JsonReader* r, u8* out, u64 n) {
    // The count is strict: for n = 3, [1,2] fails at the missing comma and [1,2,3,4] at the
    // missing ']'. Numbers read before a failure have already been stored.
    if (!json_expect_char(r, '[') || !jr_enter(r)) return 0;
    b32 ok = 1;
    for (u64 i = 0; ok && i < n; i++) {
        f64 v;
        ok = (i == 0 || json_expect_char(r, ',')) && jr_number(r, &v);
        if (ok) {
            const f32 f = jp_to_f32(v);
            jp_store(out + i * 4, &f, 4);
        }
    }
    r->depth--;
    return ok && json_expect_char(r, ']');
}

// The string at the cursor as a span: in place when it has no escapes, else decoded into the
// reader's scratch. Not NUL-terminated in place.
static b32 jp_span(JsonReader* r, const char** out, u32* out_len) {
    // The span is temporary. In place it lasts as long as the text, and decoded it lasts until the
    // scratch is released, so callers must copy what they keep and go by the length, not by a
    // terminator.
    json_skip_ws(r);
    if (json_peek_char(r) != '"') return 0;
    u32 start, end;
    b32 escaped;
    if (!jr_scan_string(r, &start, &end, &escaped)) return 0;
    if (escaped) {
        // The cursor is still at the opening quote, so jr_read_string scans the string again and
        // moves the cursor itself.
        const char* s = jr_read_string(r, out_len);
        *out = s;
        return s != nullptr;
    }
    *out = r->text + start;
    *out_len = end - start;
    r->cursor = end + 1;
    return 1;
}

// name (NUL-terminated) equals the len bytes at key.
static inline b32 jp_name_is(const char* name, const char* key, u32 len) {
    // Both lengths must agree. With name "position" and key "pos" the loop passes and name[3] is
    // 'i', so there is no match. With the two swapped, the loop stops at the terminator of "pos"
    // and does not read beyond it.
    if (!name) return 0;
    for (u32 i = 0; i < len; i++) {
        if (name[i] != key[i] || name[i] == 0) return 0;
    }
    return name[len] == 0;
}

static b32 jp_string(JsonReader* r, u64 size, void* address, Allocator* allocator, BlobBuilder* builder) {
    const char* s = nullptr;
    u32 len = 0;
    if (!jp_span(r, &s, &len)) return 0;
    // In blob mode an 8-byte slot takes a StringBlob written through the builder, since the
    // finished blob is copied to another address. Other cases get a separate copy whose pointer is
    // stored.
    if (builder && size == 8) {
        blob_builder_push_string(builder, (StringBlob*)address, s, len);
        return 1;
    }
    if (!allocator || !allocator->alloc) return 0;
    // The copy is needed even for a string without escapes: the span has no terminator, and it
    // points into the text or into scratch memory that ends with the parse.
    char* copy = (char*)allocator->alloc(allocator->user, (u64)len + 1, 16, 0);
    if (!copy) return 0;
    memcpy(copy, s, len);
    copy[len] = 0;
    jp_store(address, &copy, sizeof(copy));
    // A String slice carries its length beside the pointer.
    if (size == sizeof(String)) jp_store((u8*)address + offsetof(String, len), &len, sizeof(len));
    return 1;
}

static b32 jp_enum(JsonReader* r, u64 size, const EnumRecord* enum_type, void* address) {
    const char* s = nullptr;
    u32 len = 0;
    if (!jp_span(r, &s, &len) || !enum_type) return 0;
    // Entries are tried in order and the first matching name wins. The comparison is exact, and a
    // number in place of the name fails in jp_span.
    for (u64 i = 0; i < enum_type->count; i++) {
        const EnumEntry* e = &enum_type->entries[i];
        if (!jp_name_is(e->name, s, len)) continue;
        // The value is 8 bytes wide, so any other size could not be filled from its low bytes.
        if (size != 1 && size != 2 && size != 4 && size != 8) return 0;
        const u64 v = (u64)e->value;
        jp_store(address, &v, size);  // little-endian: the low bytes
        return 1;
    }
    QV_ERROR("lib", JSON_MSG_UNKNOWN_ENUM, fmt_str(s, len), enum_type->name);
    return 0;
}

static b32 jp_asset_ref(JsonReader* r, const TypeRecord* element_type, void* address, BlobBuilder* builder) {
    if (!builder) {
        QV_ERROR("lib", JSON_MSG_REF_NEEDS_BLOB);
        return 0;
    }
    const char* path = nullptr;
    u32 len = 0;
    if (!jp_span(r, &path, &len)) return 0;
    BlobAssetRef* ref = (BlobAssetRef*)address;
    // The path is the only part that comes from the text. The size and type hash are taken from
    // the element type and are left as they were when there is none.
    blob_builder_push_string(builder, &ref->path, path, len);
    ref->handle = 0;
    if (element_type) {
        ref->type_size = element_type->size;
        ref->typehash = fnv1a32_cstr(element_type->name);
    }
    return 1;
}

static b32 jp_blob_array(JsonReader* r, const TypeRecord* element_type, void* address, Allocator* allocator,
                         BlobBuilder* builder) {
    if (!builder || !element_type) {
        QV_ERROR("lib", JSON_MSG_ARRAY_NEEDS_BLOB);
        return 0;
    }
    u32 count = 0;
    // The builder needs the count before it can lay out the elements, so the array is walked once
    // to count and check it, then read again from the same cursor. A malformed array fails here,
    // before anything is reserved.
    if (!json_count_array_checked(r, &count)) return 0;
    const u32 element_size = element_type->size;
    const u32 hash = fnv1a32_cstr(element_type->name);
    BlobPtr* out = (BlobPtr*)address;
    u8* elements = nullptr;
    if (count > 0) {
        const u32 align = element_type->alignment ? element_type->alignment : 1;
        elements = (u8*)blob_builder_alloc_array(builder, out, element_size, align, hash, count);
    } else {
        // An empty array reserves nothing, but it still records its element size and type hash.
        out->offset = 0;
        out->size = 0;
        out->type_size = element_size;
        out->typehash = hash;
    }
    if (!json_expect_char(r, '[') || !jr_enter(r)) return 0;
    b32 ok = 1;
    for (u32 i = 0; ok && i < count; i++) {
        // Elements must be objects. The slot address is widened to 64 bits before multiplying so
        // that a large array cannot wrap the offset.
        ok = (i == 0 || json_expect_char(r, ',')) &&
             json_parse_object(r, element_type, elements + (u64)i * element_size, allocator, builder);
    }
    r->depth--;
    return ok && json_expect_char(r, ']');
}

static b32 jp_struct(JsonReader* r, u64 size, const TypeRecord* element_type, void* address, Allocator* allocator,
                     BlobBuilder* builder) {
    if (!element_type) return 0;
    json_skip_ws(r);
    // A record may also be written as a plain list of numbers that fills it as consecutive f32: a
    // size of 12 takes exactly three. This is meant for records made up of f32, as the field types
    // are not consulted in this form.
    if (json_peek_char(r) == '[') return jp_read_f32s(r, (u8*)address, size / 4);
    return json_parse_object(r, element_type, address, allocator, builder);
}

// Reads one value of the given kind into address. 0 means failure, and the slot may then be partly
// written. With a builder, strings, arrays and asset refs go into the blob; without one, arrays
// and asset refs are refused.
b32 json_parse_value(JsonReader* r, u32 kind, u64 size, const TypeRecord* element_type, const EnumRecord* enum_type,
                     void* address, Allocator* allocator, BlobBuilder* builder) {
    // Every number passes through f64, so an integer beyond 2^53 in size may lose its low digits:
    // 9007199254740993 cannot be held exactly.
    f64 v = 0.0;
    switch (kind) {
        case FIELD_TYPE_U8:
        case FIELD_TYPE_I8:
        case FIELD_TYPE_U16:
        case FIELD_TYPE_I16:
        case FIELD_TYPE_I32: {
            if (!jr_number(r, &v)) return 0;
            const i32 x = jp_to_i32(v);
            jp_store(address, &x, reflect_kind_value_size(kind));
            return 1;
        }
        case FIELD_TYPE_U32:
        case FIELD_TYPE_I64: {
            if (!jr_number(r, &v)) return 0;
            // U32 goes through i64 because its upper half does not fit in i32. 4294967295 survives
            // this way, and the store then takes the low four bytes.
            const i64 x = jp_to_i64(v);
            jp_store(address, &x, reflect_kind_value_size(kind));
            return 1;
        }
        case FIELD_TYPE_U64: {
            if (!jr_number(r, &v)) return 0;
            // U64 has its own conversion because values from 2^63 up would saturate in i64.
            const u64 x = jp_to_u64(v);
            jp_store(address, &x, 8);
            return 1;
        }
        case FIELD_TYPE_F32: {
            if (!jr_number(r, &v)) return 0;
            const f32 x = jp_to_f32(v);
            jp_store(address, &x, 4);
            return 1;
        }
        case FIELD_TYPE_F64:
            if (!jr_number(r, &v)) return 0;
            jp_store(address, &v, 8);
            return 1;
        case FIELD_TYPE_B32: {
            u32 b;
            // Just the two words are accepted. A 0 or 1 in the text is a failure, not a boolean.
            if (jr_literal(r, "true", 4)) {
                b = 1;
            } else if (jr_literal(r, "false", 5)) {
                b = 0;
            } else {
                return 0;
            }
            jp_store(address, &b, 4);
            return 1;
        }
        case FIELD_TYPE_VEC2:
        case FIELD_TYPE_VEC3:
        case FIELD_TYPE_VEC4:
        case FIELD_TYPE_MAT4:
            return jp_read_f32s(r, (u8*)address, reflect_kind_value_size(kind) / 4);
        case FIELD_TYPE_STRING:
            return jp_string(r, size, address, allocator, builder);
        case FIELD_TYPE_ARRAY:
            return jp_blob_array(r, element_type, address, allocator, builder);
        case FIELD_TYPE_STRUCT:
            return jp_struct(r, size, element_type, address, allocator, builder);
        case FIELD_TYPE_ENUM:
            return jp_enum(r, size, enum_type, address);
        case FIELD_TYPE_ASSET_REF:
            return jp_asset_ref(r, element_type, address, builder);
        default:
            QV_ERROR("lib", JSON_MSG_UNSUPPORTED, kind);
            return 0;
    }
}

b32 json_parse_fixed_array(JsonReader* r, const FieldRecord* field, void* record, Allocator* allocator,
                           BlobBuilder* builder) {
    // Checked before anything is consumed, because the count is the divisor for the element size
    // below.
    if (field->array_count == 0) {
        QV_ERROR("lib", JSON_MSG_NO_ARRAY_COUNT, field->name);
        return 0;
    }
    if (!json_expect_char(r, '[') || !jr_enter(r)) return 0;
    u8* field_address = (u8*)record + field->offset;
    // When elements_offset is not 0, the field starts with a u32 element count and the elements
    // follow at that offset.
    u8* elements = field_address + field->elements_offset;
    // The field size covers the elements of the full capacity: size 48 with array_count 4 gives 12
    // bytes for each.
    const u64 element_size = field->size / field->array_count;
    u64 n = 0;
    b32 ok = 1;
    if (!json_expect_char(r, ']')) {
        for (;;) {
            u8* slot = elements + n * element_size;
            // Record elements go straight to json_parse_object, so they must be objects here; the
            // list form of jp_struct does not apply.
            ok = field->element_kind == FIELD_TYPE_STRUCT
                     ? json_parse_object(r, field->element_type, slot, allocator, builder)
                     : json_parse_value(r, field->element_kind, element_size, field->element_type, field->enum_type,
                                        slot, allocator, builder);
            if (!ok) break;
            n++;
            if (json_expect_char(r, ',')) {
                // The check comes at the comma, before the next slot is computed, so nothing is
                // written past the last one. Fewer elements than the capacity are accepted and the
                // remaining slots are left untouched.
                if (n == field->array_count) {
                    QV_ERROR("lib", JSON_MSG_OVERFLOW, field->name, field->array_count);
                    ok = 0;
                    break;
                }
                continue;
            }
            ok = json_expect_char(r, ']');
            break;
        }
    }
    r->depth--;
    if (!ok) return 0;
    // The count is written last, after the whole array has been accepted, so a failed parse leaves
    // the earlier count in place.
    if (field->elements_offset > 0) {
        const u32 count = (u32)n;
        jp_store(field_address, &count, sizeof(count));
    }
    return 1;
}

// Pointer-field memory: 16-aligned, or the element's alignment when larger.
static u64 jp_alignment(const TypeRecord* t) { return t && t->alignment > 16 ? t->alignment : 16; }

// The '[' form of a pointer field in one pass over the text: elements are read into a block on
// the reader's scratch arena that doubles as it fills, then copied to exactly count x element
// size bytes of the allocator (null for an empty array). The result is the counted form's.
static b32 jp_pointer_array_one_pass(JsonReader* r, const FieldRecord* field, void* slot, u64 element_size,
                                     Allocator* allocator, Arena* scratch) {
    // The slot is null until the finished copy exists, so after any failure below it does not
    // point at scratch memory.
    void* data = nullptr;
    jp_store(slot, &data, sizeof(data));
    if (!json_expect_char(r, '[') || !jr_enter(r)) return 0;
    u8* block = nullptr;
    u64 capacity = 0;
    u64 count = 0;
    b32 ok = 1;
    if (!json_expect_char(r, ']')) {
        for (;;) {
            // Capacity goes 16, 32, 64 and so on. Growing may move the block, which is why the
            // element address is worked out afresh from block on each turn and must not be kept
            // across one.
            if (count == capacity) {
                capacity = capacity ? 2 * capacity : 16;
                block = (u8*)arena_realloc(scratch, block, capacity * element_size, 0);
                if (!block) {
                    ok = 0;
                    break;
                }
            }
            u8* element = block + count * element_size;
            // Members missing from the text must read as zero, and the block is not requested as
            // cleared memory.
            memset(element, 0, element_size);
            ok = json_parse_value(r, field->type, element_size, field->element_type, field->enum_type, element,
                                  allocator, nullptr);
            if (!ok) break;
            count++;
            if (json_expect_char(r, ',')) continue;
            ok = json_expect_char(r, ']');
            break;
        }
    }
    r->depth--;
    if (!ok) return 0;
    if (count > 0) {
        if (count > 0xFFFFFFFFull || !allocator || !allocator->alloc) return 0;
        // A byte copy is enough because strings and nested data of the elements were allocated
        // from allocator, not from the scratch block, so their pointers stay valid.
        data = allocator->alloc(allocator->user, count * element_size, jp_alignment(field->element_type), 1);
        if (!data) return 0;
        memcpy(data, block, count * element_size);
        jp_store(slot, &data, sizeof(data));
    }
    return 1;
}

// Fills a raw pointer field from an array, a single object or null. Only the pointer is stored:
// the number of elements is not written anywhere by this function.
b32 json_parse_pointer_field(JsonReader* r, const FieldRecord* field, void* record, Allocator* allocator) {
    // Without an element type the size comes from the kind, which works for plain values alone;
    // for an enum or a string it is 0 and the field is refused.
    const u64 element_size = field->element_type ? field->element_type->size : reflect_kind_value_size(field->type);
    if (element_size == 0) {
        QV_ERROR("lib", JSON_MSG_POINTER_SIZE, field->name);
        return 0;
    }
    void* slot = (u8*)record + field->offset;
    void* data = nullptr;
    json_skip_ws(r);
    const char c = json_peek_char(r);
    if (c == '[') {
        const u64 alignment = jp_alignment(field->element_type);
        Arena* scratch = allocator_get_arena(&r->allocator);
        // The one-pass form needs a scratch arena apart from the one that takes the results; on a
        // shared arena the growing block and the elements' own allocations would mix. Otherwise,
        // and for alignments over 16, the array is counted first and allocated once at its exact
        // size.
        if (scratch && scratch != allocator_get_arena(allocator) && alignment <= 16) {
            return jp_pointer_array_one_pass(r, field, slot, element_size, allocator, scratch);
        }
        u32 count = 0;
        if (!json_count_array_checked(r, &count)) return 0;
        if (count > 0) {
            if (!allocator || !allocator->alloc) return 0;
            data = allocator->alloc(allocator->user, (u64)count * element_size, jp_alignment(field->element_type), 1);
            if (!data) return 0;
        }
        // For an empty array data is still null, and that null is stored. The loop below then does
        // no turns and the closing bracket follows directly.
        jp_store(slot, &data, sizeof(data));
        if (!json_expect_char(r, '[') || !jr_enter(r)) return 0;
        b32 ok = 1;
        for (u32 i = 0; ok && i < count; i++) {
            ok = (i == 0 || json_expect_char(r, ',')) &&
                 json_parse_value(r, field->type, element_size, field->element_type, field->enum_type,
                                  (u8*)data + (u64)i * element_size, allocator, nullptr);
        }
        r->depth--;
        return ok && json_expect_char(r, ']');
    }
    if (c == '{') {
        if (!field->element_type) {
            QV_ERROR("lib", JSON_MSG_POINTER_OBJECT, field->name);
            return 0;
        }
        if (!allocator || !allocator->alloc) return 0;
        data = allocator->alloc(allocator->user, element_size, jp_alignment(field->element_type), 1);
        if (!data) return 0;
        // Stored before the object is read, so after a failure the slot points at a partly filled
        // record.
        jp_store(slot, &data, sizeof(data));
        return json_parse_object(r, field->element_type, data, allocator, nullptr);
    }
    // The first letter selects the branch and the whole word is checked inside it, so "nul" fails
    // without a log message.
    if (c == 'n') {
        if (!jr_literal(r, "null", 4)) return 0;
        jp_store(slot, &data, sizeof(data));
        return 1;
    }
    QV_ERROR("lib", JSON_MSG_POINTER_SHAPE, field->name);
    return 0;
}

// The field a key names, in declaration order; for a union, *out_member is the member it names.
static const FieldRecord* jp_find_field(const TypeRecord* type, const char* key, u32 len,
                                        const UnionMember** out_member) {
    *out_member = nullptr;
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        // Headers, handles and unknown kinds cannot be set from text. A key with such a field's
        // name finds nothing, and jp_member skips its value like that of any unknown key.
        switch (f->type) {
            case FIELD_TYPE_BLOB_HEADER:
            case FIELD_TYPE_HANDLE:
            case FIELD_TYPE_UNKNOWN:
                continue;
            case FIELD_TYPE_UNION:
                if (!f->union_info) continue;
                // A union is addressed by the name of one of its members, not by its own field
                // name.
                for (u64 m = 0; m < f->union_info->member_count; m++) {
                    if (jp_name_is(f->union_info->members[m].name, key, len)) {
                        *out_member = &f->union_info->members[m];
                        return f;
                    }
                }
                continue;
            default:
                if (jp_name_is(f->name, key, len)) return f;
        }
    }
    return nullptr;
}

// *next is the field after the one the previous key named: members usually come in declaration
// order, so that field is tried before the search. Only a plain field (not a union) is taken this
// way; field names of a record are distinct, so it is the field the search would find.
static b32 jp_member(JsonReader* r, const TypeRecord* type, u8* record, Allocator* allocator, BlobBuilder* builder,
                     u64* next) {
    const char* key = nullptr;
    u32 len = 0;
    if (!jp_span(r, &key, &len) || !json_expect_char(r, ':')) return 0;
    const UnionMember* member = nullptr;
    const FieldRecord* f = nullptr;
    if (*next < type->field_count) {
        const FieldRecord* h = &type->fields[*next];
        if (h->type != FIELD_TYPE_UNION && h->type != FIELD_TYPE_BLOB_HEADER && h->type != FIELD_TYPE_HANDLE &&
            h->type != FIELD_TYPE_UNKNOWN && jp_name_is(h->name, key, len)) {
            f = h;
        }
    }
    // The search also covers unions, which the shortcut leaves out because they need the member as
    // well as the field.
    if (!f) f = jp_find_field(type, key, len, &member);
    // An unknown key leaves the position alone, so one extra member in the text does not cost the
    // following ones their shortcut.
    if (f) *next = (u64)(f - type->fields) + 1;
    // Unknown members are not an error, but their value must still be one that can be skipped.
    if (!f) return jr_skip(r);
    if (member) {
        // The member's kind, size and type replace those of the field, and all members share the
        // field's offset. When a text names two members, the later one writes over the earlier.
        return json_parse_value(r, member->kind, member->size, member->type, nullptr, record + f->offset, allocator,
                                builder);
    }
    if (f->type == FIELD_TYPE_FIXED_ARRAY) return json_parse_fixed_array(r, f, record, allocator, builder);
    // A string is stored as a pointer by jp_string itself, so it does not take the pointer-field
    // path even when the field is flagged as one.
    if (f->is_pointer && f->type != FIELD_TYPE_STRING) {
        if (builder) {
            QV_ERROR("lib", JSON_MSG_BLOB_POINTER, f->name);
            return 0;
        }
        return json_parse_pointer_field(r, f, record, allocator);
    }
    return json_parse_value(r, f->type, f->size, f->element_type, f->enum_type, record + f->offset, allocator,
                            builder);
}

// Reads an object into a record the caller has already prepared: fields the text does not name
// keep their contents, and for a repeated key the last value stands. A failure returns 0 at once
// and leaves the fields read so far.
b32 json_parse_object(JsonReader* r, const TypeRecord* type, void* record, Allocator* allocator,
                      BlobBuilder* builder) {
    if (!type || !record) return 0;
    if (!json_expect_char(r, '{') || !jr_enter(r)) return 0;
    b32 ok = 1;
    u64 next = 0;
    if (!json_expect_char(r, '}')) {
        for (;;) {
            ok = jp_member(r, type, (u8*)record, allocator, builder, &next);
            if (!ok) break;
            // A comma must lead to another member. In {"a":1,} the next turn finds '}' where a key
            // should start, and the parse fails.
            if (json_expect_char(r, ',')) continue;
            ok = json_expect_char(r, '}');
            break;
        }
    }
    r->depth--;
    return ok;
}

// ---------------------------------------------------------------------------
// Entry points

// Scratch for a parse whose results go to `keep`: a temp scope on the lane's temporary arena
// that is not keep. When no such arena exists (a thread without a context shares one
// fallback arena) the scratch stays on keep, unreleased, so results are never rewound.
struct JsonScratch {
    TempScope scope;
    Allocator allocator;
    // Set when a scope was opened, so that jp_scratch_end does not release an arena this scratch
    // does not own.
    b32 open;
};

static void jp_scratch_begin(JsonScratch* s, Arena* keep, Allocator* fallback) {
    Arena* a = tctx_scratch(keep);
    s->open = a != keep;
    if (s->open) {
        arena_temp_begin(&s->scope, a);
        arena_allocator(&s->allocator, a);
    } else {
        s->allocator = *fallback;
    }
}

static void jp_scratch_end(JsonScratch* s) {
    if (s->open) tctx_temp_end(&s->scope);
}

// Parses into a new record from allocator and returns null on failure. Strings and pointed-to data
// come from the same allocator and are not given back when the parse fails, so memory taken before
// the failure stays with it.
void* _json_parse(const char* text, const TypeRecord* type, Allocator* allocator) {
    void* record = nullptr;
    if (text && type && allocator && allocator->alloc) {
        // Taken before the scratch scope opens, so releasing the scratch cannot take the record
        // with it.
        record = allocator->alloc(allocator->user, type->size, jp_alignment(type), 1);
    }
    if (!record) {
        QV_ERROR("lib", JSON_MSG_PARSE_FAILED, type ? type->name : "(null)");
        return nullptr;
    }
    Arena* keep = allocator_get_arena(allocator);
    JsonScratch scratch;
    Allocator keep_allocator = *allocator;
    jp_scratch_begin(&scratch, keep, &keep_allocator);
    JsonReader r;
    json_reader_init(&r, text, &scratch.allocator);
    // The text must hold an object at the top. Reading stops at its '}', and anything after that
    // is not looked at.
    const b32 ok = json_parse_object(&r, type, record, allocator, nullptr);
    // Every span decoded into the scratch ends here. The record stays whole because jp_string has
    // copied the strings it stored.
    jp_scratch_end(&scratch);
    if (!ok) {
        QV_ERROR("lib", JSON_MSG_PARSE_FAILED, type->name);
        return nullptr;
    }
    return record;
}

void* _json_parse_blob(const char* text, const TypeRecord* type, Allocator* allocator) {
    if (!text || !type || !allocator || !allocator->alloc) {
        QV_ERROR("lib", JSON_MSG_PARSE_BLOB_FAILED, type ? type->name : "(null)");
        return nullptr;
    }
    // The root record becomes the start of the blob, so its header has to be the first field, at
    // offset 0. This is a rule for the type, not for the text, hence an assertion and not a failed
    // parse.
    QV_ASSERT_MSG(type->size >= sizeof(BlobAssetHeader) && type->field_count > 0 &&
                      type->fields[0].type == FIELD_TYPE_BLOB_HEADER && type->fields[0].offset == 0,
                  JSON_MSG_BLOB_NEEDS_HEADER, type->name);

    BlobBuilder builder = blob_builder_begin(0);
    void* root = blob_builder_alloc(&builder, type->size ? type->size : 1, type->alignment ? type->alignment : 1);

    // The reader's scratch lives on the other temporary arena and is released before the
    // blob is allocated, so an allocator over that arena keeps the blob.
    Arena* builder_arena = builder.scope.arena;
    // This allocator is the fallback for when tctx_scratch has no arena other than the builder's
    // to offer; decoded strings then share the builder's arena.
    Allocator builder_allocator;
    arena_allocator(&builder_allocator, builder_arena);
    JsonScratch scratch;
    jp_scratch_begin(&scratch, builder_arena, &builder_allocator);
    JsonReader r;
    json_reader_init(&r, text, &scratch.allocator);
    const b32 ok = json_parse_object(&r, type, root, allocator, &builder);
    jp_scratch_end(&scratch);

    void* blob = nullptr;
    if (ok) {
        // The header is filled after the parse, once the builder has received everything the text
        // adds. No key can write to it, because jp_find_field passes over header fields.
        blob_header_init(&builder, (BlobAssetHeader*)root, type);
        // The size is known just now, so the blob is allocated once, in one piece, and the
        // builder's contents are then written into it.
        blob = allocator->alloc(allocator->user, builder.size, 16, 1);
        // The builder stays open: the blob may lie after its blocks on the same arena.
        if (blob) blob_builder_finish_into(&builder, blob);
    }
    if (!blob) {
        QV_ERROR("lib", JSON_MSG_PARSE_BLOB_FAILED, type->name);
        return nullptr;
    }
    return blob;
}
