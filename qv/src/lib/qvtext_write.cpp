// Text documents: the writer.
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"

// Past this, 10^d * |x| no longer fits the fixed form's 64-bit integer.
static const f64 k_fixed_limit = 1.8e19;

// ---------------------------------------------------------------------------
// Numbers

u32 format_fixed_f64(f64 x, u32 decimals, char* buffer) {
    // Each refusal below returns 0 with this empty string in place, so a caller that ignores the
    // result still holds a terminated text.
    buffer[0] = 0;
    // 10^19 is the largest power of ten that fits in 64 bits. A larger request is cut down
    // silently, so the text can have fewer decimals than asked for.
    if (decimals > 19) {
        decimals = 19;
    }
    if (x != x) {
        return 0;
    }
    // The sign bit, not a comparison: -0 must keep its sign to read back as itself.
    u64 bits;
    memcpy(&bits, &x, 8);
    const b32 negative = (b32)(bits >> 63);
    // |x| * 10^d + 1/2, truncated, in integers: a double product (and the added half) would
    // round once more, and from 2^52 on give the wrong last digit.
    const u32 biased = (u32)((bits >> 52) & 0x7FF);
    if (biased == 0x7FF) {
        return 0;
    }
    // Normal numbers have an implied top bit that the stored bits leave out; subnormals do not.
    // For 1.0 the mantissa is 2^52 and the shift is -52.
    const u64 mantissa = (bits & ((1ull << 52) - 1)) | (biased ? 1ull << 52 : 0);
    const i32 shift = biased ? (i32)biased - 1075 : -1074;  // |x| = mantissa * 2^shift
    const unsigned __int128 product = (unsigned __int128)mantissa * u64_pow10[decimals];  // below 2^117
    unsigned __int128 scaled = 0;
    if (shift >= 0) {
        // Refuses when shifting left would push bits past the 64 that the result may use. The test
        // for 64 comes first because the second test would otherwise shift by a negative count.
        if (product != 0 && (shift >= 64 || (product >> (64 - shift)) != 0)) {
            return 0;
        }
        scaled = product << shift;
    } else if (shift > -127) {
        // Adding half of 2^s before the shift rounds halves away from zero: 2.5 with no decimals
        // gives 3. For shifts of -127 and below the product is under half a unit, so scaled
        // rightly stays 0.
        const u32 s = (u32)-shift;
        scaled = (product + ((unsigned __int128)1 << (s - 1))) >> s;
    }
    if (scaled >> 64) {
        return 0;
    }
    // One integer carries the whole text: 1.5 with six decimals is n = 1500000, p = 1000000, which
    // splits into 1 and 500000. At most 20 digits come out, so with sign, point and NUL the text
    // needs no more than 23 bytes.
    const u64 n = (u64)scaled;
    const u64 p = u64_pow10[decimals];
    u32 w = 0;
    if (negative) {
        buffer[w++] = '-';
    }
    w += u64_to_dec(n / p, buffer + w);
    // The point is written even with no decimals, so 2 becomes "2.".
    buffer[w++] = '.';
    u64 frac = n % p;
    // Filling from the right keeps the leading zeros of the fraction: a remainder of 5 with six
    // decimals becomes 000005.
    for (u32 i = decimals; i > 0; i--) {
        buffer[w + i - 1] = (char)('0' + frac % 10);
        frac /= 10;
    }
    w += decimals;
    buffer[w] = 0;
    return w;
}

// Looks only at the start of the text: after spaces and one optional sign there must be a digit or
// a point. What follows is not checked.
static b32 text_is_number(const char* s) {
    while (char_is_space(*s)) {
        s++;
    }
    if (*s == '+' || *s == '-') {
        s++;
    }
    return char_is_digit(*s) || *s == '.';
}

// Infinities are written as a number too large for any float so that they read back
// as themselves; a NaN has no number that reads back to it.
static b32 write_non_finite(StringBuilder* sb, f64 x) {
    if (x != x) {
        sb_push_cstr(sb, "nan");
        return 1;
    }
    // For a finite x the difference is 0; for an infinity it is NaN, which compares unequal to 0.
    if (x - x != 0) {
        sb_push_cstr(sb, x > 0 ? "1e999" : "-1e999");
        return 1;
    }
    return 0;
}

// Compares bits, not values, so 0 and -0 count as different. With narrow set, both sides are first
// rounded to f32, so a text need only be precise enough to land on the right float.
static b32 reads_back(const char* text, u32 len, f64 x, b32 narrow) {
    const f64 back = string_parse_f64(text, len);
    if (narrow) {
        const f32 a = (f32)back, b = (f32)x;
        return memcmp(&a, &b, 4) == 0;
    }
    return memcmp(&back, &x, 8) == 0;
}

// Values too large for six decimals: the plain decimal text with what decimals fit when it
// reads back, else the fewest significant digits with an exponent. The reader looks at no
// more than 63 characters of a word, which the plain text of a huge value would pass.
static void write_large(StringBuilder* sb, f64 x, b32 narrow) {
    char big[FORMAT_DOUBLE_CAPACITY];
    const u32 n = format_double(x, big, 17, 0);
    if (n <= 63 && reads_back(big, n, x, narrow)) {
        sb_push_str(sb, big, n);
        return;
    }
    // Below 2^53 a value may have a fraction its whole-number digits below cannot carry; the
    // exact fixed form holds it with the few decimals that still fit.
    for (u32 d = 0; d <= 5; d++) {
        char fixed[48];
        const u32 fl = format_fixed_f64(x, d, fixed);
        if (fl != 0 && reads_back(fixed, fl, x, narrow)) {
            sb_push_str(sb, fixed, fl);
            return;
        }
    }
    // The sign is taken off so that big starts with a digit and count is the number of whole
    // digits; the exponent is then count - 1.
    const b32 negative = x < 0;
    const u32 count = format_double(negative ? -x : x, big, 0, 0);  // the whole number's digits
    char text[48];
    u32 len = 0;
    // Never more digits than there are: past them big holds its NUL.
    for (u32 p = 1; p <= 17 && p <= count; p++) {
        char digits[18];
        memcpy(digits, big, p);
        i32 exponent = (i32)count - 1;
        // Rounds the first p digits by the digit after them, carrying through nines. With 20
        // digits starting 99960, p = 1 carries past the front and gives 1e20, while p = 4 gives
        // 9.996e19.
        if (p < count && big[p] >= '5') {
            i32 i = (i32)p - 1;
            while (i >= 0 && digits[i] == '9') {
                digits[i--] = '0';
            }
            if (i >= 0) {
                digits[i]++;
            } else {
                digits[0] = '1';
                exponent++;
            }
        }
        len = 0;
        if (negative) text[len++] = '-';
        text[len++] = digits[0];
        if (p > 1) {
            text[len++] = '.';
            memcpy(text + len, digits + 1, p - 1);
            len += p - 1;
        }
        text[len++] = 'e';
        char e[24];
        const u32 el = i64_to_dec(exponent, e);
        memcpy(text + len, e, el);
        len += el;
        if (reads_back(text, len, x, narrow)) {
            break;
        }
    }
    // If no length read back, this is the longest text tried.
    sb_push_str(sb, text, len);
}

// Values below 1 that no fixed text reads back as (their digits start past the last decimal
// tried): the fewest significant digits, up to 17, with an exponent. The digits come from
// exact arithmetic: |x| = mantissa / 2^s, each step times 10 moves one digit above bit s.
static void write_small(StringBuilder* sb, f64 x, b32 narrow) {
    u64 bits;
    memcpy(&bits, &x, 8);
    const b32 negative = (b32)(bits >> 63);
    const u32 biased = (u32)((bits >> 52) & 0x7FF);
    const u32 s = biased ? 1075 - biased : 1074;  // at least 53 below 1
    // The largest s is 1074, which puts top at word 16; one more word for the digit's overflow
    // makes 18.
    u64 words[18] = {};                           // the numerator, little-endian, below 2^(s + 4)
    words[0] = (bits & ((1ull << 52) - 1)) | (biased ? 1ull << 52 : 0);
    const u32 top = s / 64;  // the word holding bit s; the digit may reach into the next one
    char digits[18];
    u32 have = 0;
    i32 exponent = -1;  // of the first significant digit
    // Seventeen digits can be written, and the eighteenth is there only to round the seventeenth.
    while (have < 18) {
        u64 carry = 0;
        // Multiplies the whole numerator by ten, lowest word first. For 0.25, s is 54 and the
        // mantissa 2^52: the first step leaves 2.5 * 2^54, so the digit is 2, and the remaining
        // half gives 5 on the next step.
        for (u32 i = 0; i <= top + 1; i++) {
            const unsigned __int128 t = (unsigned __int128)words[i] * 10 + carry;
            words[i] = (u64)t;
            carry = (u64)(t >> 64);
        }
        // A digit takes four bits, which straddle two words when s % 64 is above 60, so both words
        // are joined before the shift.
        const unsigned __int128 high = ((unsigned __int128)words[top + 1] << 64) | words[top];
        const u32 digit = (u32)(high >> (s % 64)) & 0xF;
        // Removes the digit just taken and leaves a numerator below 2^s, which keeps the next
        // product below 2^(s + 4) and the next digit at 9 or less.
        words[top] &= (1ull << (s % 64)) - 1;
        words[top + 1] = 0;
        // Only zeros ahead of the first significant digit move the exponent; later zeros are
        // digits of their own. One leading zero turns -1 into -2, as for 0.05.
        if (have == 0 && digit == 0) {
            exponent--;
            continue;
        }
        digits[have++] = (char)('0' + digit);
    }
    char text[48];
    u32 len = 0;
    for (u32 p = 1; p <= 17; p++) {
        char rounded[17];
        memcpy(rounded, digits, p);
        i32 e = exponent;
        // The same rounding as in write_large. A carry out of the front raises the exponent: a
        // lone 9 at exponent -1 that rounds up becomes 1e0.
        if (digits[p] >= '5') {
            i32 i = (i32)p - 1;
            while (i >= 0 && rounded[i] == '9') {
                rounded[i--] = '0';
            }
            if (i >= 0) {
                rounded[i]++;
            } else {
                rounded[0] = '1';
                e++;
            }
        }
        len = 0;
        if (negative) text[len++] = '-';
        text[len++] = rounded[0];
        if (p > 1) {
            text[len++] = '.';
            memcpy(text + len, rounded + 1, p - 1);
            len += p - 1;
        }
        text[len++] = 'e';
        len += i64_to_dec(e, text + len);
        if (reads_back(text, len, x, narrow)) {
            break;
        }
    }
    sb_push_str(sb, text, len);
}

// Writes at least six decimals and adds more, up to nine, until the text parses to the same 32
// bits. 0.1 stays 0.100000, while the float nearest 1/3 fails with six and seven decimals and is
// written 0.33333334.
void qvtext_write_f32(StringBuilder* sb, f32 x) {
    const f64 v = (f64)x;
    if (write_non_finite(sb, v)) {
        return;
    }
    char text[48];
    u32 len = format_fixed_f64(v, 6, text);
    // NaN and infinities were handled above, so a length of 0 here can only mean that six decimals
    // overflow 64 bits, from about 1.8e13 up.
    if (len == 0) {
        write_large(sb, v, 1);
        return;
    }
    u32 bits;
    memcpy(&bits, &x, 4);
    for (u32 d = 6; d <= 9; d++) {
        char attempt[48];
        const u32 n = format_fixed_f64(v, d, attempt);
        if (n == 0) {
            break;
        }
        // Keeps the last text that fitted, with its NUL, since the next attempt may return 0 and
        // end the loop.
        memcpy(text, attempt, n + 1);
        len = n;
        const f32 back = (f32)string_parse_f64(text, len);
        u32 back_bits;
        memcpy(&back_bits, &back, 4);
        if (text_is_number(text) && back_bits == bits) {
            sb_push_str(sb, text, len);
            return;
        }
    }
    // Nine decimals would lose a small value's digits (or the whole value) on every save.
    if (v > -1 && v < 1) {
        write_small(sb, v, 1);
        return;
    }
    sb_push_str(sb, text, len);
}

// The same search as for f32, but with up to 17 decimals and a comparison of all 64 bits. The
// double nearest 1/3 needs 16 decimals.
void qvtext_write_f64(StringBuilder* sb, f64 x) {
    if (write_non_finite(sb, x)) {
        return;
    }
    char text[48];
    u32 len = format_fixed_f64(x, 6, text);
    if (len == 0) {
        write_large(sb, x, 0);
        return;
    }
    const f64 magnitude = x < 0 ? -x : x;
    for (u32 d = 6; d <= 17; d++) {
        // Stops before the scaled integer nears 64 bits: 2e12 with seven decimals would be 2e19,
        // so it gets six at most. The six-decimal attempt is exempt because its length was already
        // found to be nonzero.
        if (d > 6 && (f64)u64_pow10[d] * magnitude >= k_fixed_limit) {
            break;
        }
        char attempt[48];
        const u32 n = format_fixed_f64(x, d, attempt);
        if (n == 0) {
            break;
        }
        memcpy(text, attempt, n + 1);
        len = n;
        const f64 back = string_parse_f64(text, len);
        if (text_is_number(text) && memcmp(&back, &x, 8) == 0) {
            sb_push_str(sb, text, len);
            return;
        }
    }
    // A small value can run out of decimals before its digits begin: 1e-20 is all zeros even with
    // 17 of them. The exponent form keeps its digits.
    if (magnitude < 1) {
        write_small(sb, x, 0);
        return;
    }
    sb_push_str(sb, text, len);
}

// ---------------------------------------------------------------------------
// Indentation and strings

void qvtext_write_indent(StringBuilder* sb, u32 level) {
    static const char k_spaces[] = "                                ";
    // Two spaces per level, counted in 64 bits so that doubling a large level cannot wrap.
    u64 n = (u64)level * 2;
    while (n > 0) {
        // The array size includes the closing NUL, which must not be pushed.
        const u32 chunk = n < sizeof(k_spaces) - 1 ? (u32)n : (u32)(sizeof(k_spaces) - 1);
        sb_push_str(sb, k_spaces, chunk);
        n -= chunk;
    }
}

// Tabs are let through. The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text,
// are not taken for negative values below 0x20.
static b32 is_control(u8 c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Quotes with " unless the text contains one, then with a backtick, so no escapes are used. When
// the text has both, its backticks become apostrophes, and control characters become spaces; such
// text does not read back unchanged, but it keeps its length.
void qvtext_write_string(StringBuilder* sb, const char* text, u32 length) {
    if (!text) {
        length = 0;
    }
    b32 has_double = 0, has_back = 0, has_control = 0;
    for (u32 i = 0; i < length; i++) {
        const u8 c = (u8)text[i];
        has_double |= c == '"';
        has_back |= c == '`';
        has_control |= is_control(c);
    }
    // With say "hi" as the text, the delimiter is a backtick and the inner quotes stay as they
    // are.
    const char delim = has_double ? '`' : '"';
    const b32 both = has_double && has_back;
    sb_push_str(sb, &delim, 1);
    if (!has_control && !both) {
        sb_push_str(sb, text, length);
    } else {
        // A line feed or a closing delimiter inside the text would change what the document says.
        u32 run = 0;
        for (u32 i = 0; i < length; i++) {
            const u8 c = (u8)text[i];
            // A backtick is replaced only when it is also the delimiter; in text without a double
            // quote it is harmless.
            const char replacement = is_control(c) ? ' ' : (both && c == '`') ? '\'' : 0;
            if (replacement) {
                // Pushes the untouched stretch since the last replacement, which may be empty,
                // then the replacement; run then skips the replaced byte.
                sb_push_str(sb, text + run, i - run);
                sb_push_str(sb, &replacement, 1);
                run = i + 1;
            }
        }
        sb_push_str(sb, text + run, length - run);
    }
    sb_push_str(sb, &delim, 1);
}

static void write_i64(StringBuilder* sb, i64 v) {
    char buf[24];
    const u32 n = i64_to_dec(v, buf);
    sb_push_str(sb, buf, n);
}

static void write_blob_string(StringBuilder* sb, const StringBlob* s) {
    qvtext_write_string(sb, blob_string_get(s), s->len);
}

// A string field has one of three layouts: a pointer to a NUL-terminated text, a String with
// pointer and length, or a StringBlob used where it lies. Null pointers in the first two are
// written as an empty quoted string.
static void write_text_field(StringBuilder* sb, const FieldRecord* f, const void* address) {
    if (f->is_pointer) {
        const char* p;
        memcpy(&p, address, sizeof(p));
        qvtext_write_string(sb, p, p ? (u32)cstr_length(p) : 0);
    } else if (!f->is_blob_string && f->size >= sizeof(String)) {
        String s;
        memcpy(&s, address, sizeof(s));
        qvtext_write_string(sb, s.value, s.value ? s.len : 0);
    } else {
        write_blob_string(sb, (const StringBlob*)address);
    }
}

// Writes the quoted path and then what it refers to: the element type's name if the field has one,
// u8 for a type size of 1, otherwise size and hash as two numbers, such as 24 7.
static void write_asset_ref(StringBuilder* sb, const FieldRecord* f, const BlobAssetRef* ref) {
    write_blob_string(sb, &ref->path);
    sb_push_char(sb, ' ');
    if (f->element_type) {
        sb_push_cstr(sb, f->element_type->name);
    } else if (ref->type_size == 1) {
        sb_push_cstr(sb, "u8");
    } else {
        sb_push_u32(sb, ref->type_size);
        sb_push_char(sb, ' ');
        sb_push_u32(sb, ref->typehash);
    }
}

// Writes the bare value, without name, indent or line feed; those are the caller's job. Kinds not
// listed in the switch write nothing. Values are copied out with memcpy, so scalars need not be
// aligned.
void qvtext_write_value(StringBuilder* sb, const FieldRecord* field, const void* address) {
    if (!field || !address) {
        return;
    }
    const u8* p = (const u8*)address;
    switch (field->type) {
        case FIELD_TYPE_U8: sb_push_u64(sb, *p); break;
        case FIELD_TYPE_U16: {
            u16 v;
            memcpy(&v, p, 2);
            sb_push_u64(sb, v);
            break;
        }
        case FIELD_TYPE_U32: {
            u32 v;
            memcpy(&v, p, 4);
            sb_push_u64(sb, v);
            break;
        }
        case FIELD_TYPE_U64:
        case FIELD_TYPE_ENTITY_REF: {
            u64 v;
            memcpy(&v, p, 8);
            sb_push_u64(sb, v);
            break;
        }
        case FIELD_TYPE_I8: write_i64(sb, (i8)*p); break;
        case FIELD_TYPE_I16: {
            i16 v;
            memcpy(&v, p, 2);
            write_i64(sb, v);
            break;
        }
        case FIELD_TYPE_I32: {
            i32 v;
            memcpy(&v, p, 4);
            write_i64(sb, v);
            break;
        }
        case FIELD_TYPE_I64: {
            i64 v;
            memcpy(&v, p, 8);
            write_i64(sb, v);
            break;
        }
        case FIELD_TYPE_F32: {
            f32 v;
            memcpy(&v, p, 4);
            qvtext_write_f32(sb, v);
            break;
        }
        case FIELD_TYPE_F64: {
            f64 v;
            memcpy(&v, p, 8);
            qvtext_write_f64(sb, v);
            break;
        }
        case FIELD_TYPE_B32: {
            u32 v;
            memcpy(&v, p, 4);
            sb_push_cstr(sb, v ? "true" : "false");
            break;
        }
        case FIELD_TYPE_VEC2:
        case FIELD_TYPE_VEC3:
        case FIELD_TYPE_VEC4: {
            // Relies on the three vector kinds having consecutive values: VEC3 is one past VEC2
            // and gives three components.
            const u32 n = 2 + (field->type - FIELD_TYPE_VEC2);
            for (u32 i = 0; i < n; i++) {
                f32 v;
                memcpy(&v, p + 4 * i, 4);
                if (i) sb_push_char(sb, ' ');
                qvtext_write_f32(sb, v);
            }
            break;
        }
        case FIELD_TYPE_STRING: write_text_field(sb, field, address); break;
        case FIELD_TYPE_FIXED_STRING: {
            u32 len;
            memcpy(&len, p, 4);
            // The first four bytes hold the length and the rest the characters. The length is
            // capped to the field: with a size of 32, a stored 100 writes 28 bytes.
            const u64 room = field->size >= 4 ? field->size - 4 : 0;
            qvtext_write_string(sb, (const char*)p + 4, len < room ? len : (u32)room);
            break;
        }
        case FIELD_TYPE_ENUM: {
            i32 v;
            memcpy(&v, p, 4);
            const EnumRecord* e = field->enum_type;
            if (e) {
                // The first entry with the value wins if several share it. A value with no name,
                // or a field with no enum record, falls through to the plain number.
                for (u64 i = 0; i < e->count; i++) {
                    if (e->entries[i].value == (i64)v) {
                        sb_push_cstr(sb, e->entries[i].name);
                        return;
                    }
                }
            }
            write_i64(sb, v);
            break;
        }
        case FIELD_TYPE_ASSET_REF: write_asset_ref(sb, field, (const BlobAssetRef*)address); break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// Fields

static b32 field_is_written(const FieldRecord* f, const void* address) {
    if (f->hidden) {
        return 0;
    }
    switch (f->type) {
        case FIELD_TYPE_BLOB_HEADER:
        case FIELD_TYPE_HANDLE:
        case FIELD_TYPE_UNKNOWN: return 0;
        case FIELD_TYPE_ASSET_REF: return ((const BlobAssetRef*)address)->path.len != 0;
        case FIELD_TYPE_STRUCT:
            if (f->is_pointer) {
                i32 offset;
                memcpy(&offset, address, 4);
                return offset != 0;
            }
            return 1;
        default: return 1;
    }
}

// The field record an element of an array is written through: its kind alone, as the reader
// reads it back, with the element size kept so that fixed strings stay inside their element.
static FieldRecord element_field(u32 element_kind, const TypeRecord* et) {
    FieldRecord ef = {};
    // An element kind that was not recorded is worked out from the element's type record.
    ef.type = element_kind == FIELD_TYPE_UNKNOWN ? reflect_scalar_kind(et) : element_kind;
    ef.size = et ? et->size : 0;
    // Without this flag write_text_field could take the blob string for a String, since it
    // otherwise decides by size alone.
    ef.is_blob_string = et && cstr_equal(et->name, "StringBlob");
    ef.element_kind = FIELD_TYPE_UNKNOWN;
    ef.union_tag_field = -1;
    return ef;
}

static void write_record_elements(StringBuilder* sb, const TypeRecord* et, const u8* elements, u64 n, u32 level) {
    sb_push_char(sb, '\n');
    for (u64 i = 0; i < n; i++) {
        // Each record already ends its own lines, so this extra line feed makes a blank line that
        // separates one element from the next.
        if (i) sb_push_char(sb, '\n');
        qvtext_write_fields(sb, et, elements + i * et->size, level + 1);
    }
}

static void write_value_elements(StringBuilder* sb, u32 element_kind, const TypeRecord* et, const u8* elements,
                                 u64 n) {
    const FieldRecord ef = element_field(element_kind, et);
    const u64 stride = et->size;
    for (u64 i = 0; i < n; i++) {
        sb_push_char(sb, ' ');
        qvtext_write_value(sb, &ef, elements + i * stride);
    }
    sb_push_char(sb, '\n');
}

// Asset references, one per line below the count; the element type is the referenced root, so
// the elements are 24-byte references whatever its size.
static void write_element_refs(StringBuilder* sb, const TypeRecord* et, const u8* elements, u64 n, u32 level) {
    FieldRecord rf = {};
    rf.type = FIELD_TYPE_ASSET_REF;
    rf.size = sizeof(BlobAssetRef);
    rf.element_type = et;
    sb_push_char(sb, '\n');
    for (u64 i = 0; i < n; i++) {
        if (i) sb_push_char(sb, '\n');
        qvtext_write_indent(sb, level + 1);
        write_asset_ref(sb, &rf, (const BlobAssetRef*)(elements + i * sizeof(BlobAssetRef)));
        sb_push_char(sb, '\n');
    }
}

static void write_array(StringBuilder* sb, const FieldRecord* f, const u8* address, u32 level) {
    const TypeRecord* et = f->element_type;
    const u8* elements = nullptr;
    u64 n = 0;
    if (f->is_dyn_array) {
        const DynArray<u8>* a = (const DynArray<u8>*)address;
        elements = a->items;
        // A null items pointer counts as empty whatever the length says, so the count written
        // matches the elements that follow.
        n = a->items ? a->length : 0;
    } else if (f->is_blob_array) {
        const BlobPtr* p = (const BlobPtr*)address;
        if (p->size != 0) {
            n = blob_ptr_count(p);
            // The offset counts from the BlobPtr itself, so address must point into the original
            // blob; a copy of the BlobPtr would lead elsewhere.
            elements = (const u8*)p + p->offset;
        }
    } else {
        const Array<u8>* a = (const Array<u8>*)address;
        elements = a->items;
        n = a->items ? a->length : 0;
    }
    sb_push_char(sb, ' ');
    sb_push_u64(sb, n);
    // References are tested first: et is then the type referred to, and if it has fields the next
    // branch would take the references for records. Strings are likewise kept out of the record
    // branch, even if their type record lists fields.
    if (f->element_kind == FIELD_TYPE_ASSET_REF) {
        write_element_refs(sb, et, elements, n, level);
    } else if (f->element_kind != FIELD_TYPE_STRING && et->field_count > 0) {
        write_record_elements(sb, et, elements, n, level);
    } else {
        write_value_elements(sb, f->element_kind, et, elements, n);
    }
}

static void write_fixed_array(StringBuilder* sb, const FieldRecord* f, const u8* address, u32 level) {
    const TypeRecord* et = f->element_type;
    u64 n = f->array_count;
    // A positive elements offset means a u32 count stands before the elements. It is capped at the
    // capacity: with room for 8, a stored 3 writes 3 and a stored 20 writes 8. Otherwise all
    // array_count elements are written.
    if (f->elements_offset > 0) {
        u32 count;
        memcpy(&count, address, 4);
        n = count < f->array_count ? count : f->array_count;
    }
    sb_push_char(sb, ' ');
    sb_push_u64(sb, n);
    if (n == 0) {
        sb_push_char(sb, '\n');
        return;
    }
    const u8* elements = address + f->elements_offset;
    if (f->element_kind == FIELD_TYPE_ASSET_REF) {
        write_element_refs(sb, et, elements, n, level);
    } else if (f->element_kind != FIELD_TYPE_STRING && et->field_count > 0) {
        write_record_elements(sb, et, elements, n, level);
    } else {
        write_value_elements(sb, f->element_kind, et, elements, n);
    }
}

// The line starts with the chosen member's name, not the union field's, so the text itself says
// which variant is stored. All members share the one address.
void qvtext_write_union(StringBuilder* sb, const FieldRecord* field, const void* address, u32 level, i32 tag) {
    const UnionDesc* u = field ? field->union_info : nullptr;
    if (!u || u->member_count == 0) {
        return;
    }
    const UnionMember* m = &u->members[reflect_union_variant(field, tag)];
    qvtext_write_indent(sb, level);
    sb_push_cstr(sb, m->name);
    if (m->kind == FIELD_TYPE_STRUCT && m->type) {
        sb_push_char(sb, '\n');
        qvtext_write_fields(sb, m->type, address, level + 1);
        return;
    }
    // A member that is not a struct has no field record of its own, so one is built from the
    // member's description for qvtext_write_value.
    FieldRecord mf = {};
    mf.name = m->name;
    mf.type = m->kind;
    mf.size = m->size;
    mf.element_type = m->type;
    mf.element_kind = FIELD_TYPE_UNKNOWN;
    mf.union_tag_field = -1;
    sb_push_char(sb, ' ');
    qvtext_write_value(sb, &mf, address);
    sb_push_char(sb, '\n');
}

// Writes a complete entry: indent, name, value and line feed, with nested content one level
// deeper. last_enum matters only to unions.
void qvtext_write_field(StringBuilder* sb, const FieldRecord* field, const void* address, u32 level, i32 last_enum) {
    if (!field || !address || !field_is_written(field, address)) {
        return;
    }
    // Must come before the name is pushed, since the union writes its own indent and name.
    if (field->type == FIELD_TYPE_UNION) {
        qvtext_write_union(sb, field, address, level, last_enum);
        return;
    }
    const u8* p = (const u8*)address;
    qvtext_write_indent(sb, level);
    sb_push_cstr(sb, field->name);
    if (field->type == FIELD_TYPE_STRUCT && field->element_type) {
        sb_push_char(sb, '\n');
        if (field->is_pointer) {
            i32 offset;
            memcpy(&offset, p, 4);
            // The offset is relative to the field's own address. It cannot be 0 here, as
            // field_is_written has already turned that case away.
            p += offset;
        }
        qvtext_write_fields(sb, field->element_type, p, level + 1);
        return;
    }
    if (field->type == FIELD_TYPE_ARRAY && field->element_type) {
        write_array(sb, field, p, level);
        return;
    }
    if (field->type == FIELD_TYPE_FIXED_ARRAY && field->element_type) {
        write_fixed_array(sb, field, p, level);
        return;
    }
    sb_push_char(sb, ' ');
    qvtext_write_value(sb, field, p);
    sb_push_char(sb, '\n');
}

static i32 enum_value(const u8* address) {
    i32 v;
    memcpy(&v, address, 4);
    return v;
}

void qvtext_write_fields(StringBuilder* sb, const TypeRecord* type, const void* record, u32 level) {
    if (!type || !record) {
        return;
    }
    const u8* rec = (const u8*)record;
    // The latest enum seen in field order is handed to each union as its tag, so an enum must
    // stand before the union it selects. Until one is met the tag is 0, and a nested record starts
    // afresh.
    i32 last_enum = 0;
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        if (f->type == FIELD_TYPE_ENUM) {
            last_enum = enum_value(rec + f->offset);
        }
        qvtext_write_field(sb, f, rec + f->offset, level, last_enum);
    }
}

// For a type T at version 3 the text begins with the lines type T, version 3 and ---, then the
// fields at level 0. A null record leaves only that header; a null type writes nothing.
void qvtext_write_header(StringBuilder* sb, const TypeRecord* type, const void* record, u32 version) {
    if (!type) {
        return;
    }
    sb_push_cstr(sb, "type ");
    sb_push_cstr(sb, type->name);
    sb_push_cstr(sb, "\nversion ");
    sb_push_u32(sb, version);
    sb_push_cstr(sb, "\n---\n");
    qvtext_write_fields(sb, type, record, 0);
}

// Writes only fields whose bytes meet a span. Span offsets count from the outermost record, and
// base is where this nested record starts in it. A span at 20 of size 4 touches a 12-byte struct
// at 16; the recursion, with base 16, then finds its field at offset 4.
static void write_overlapping(StringBuilder* sb, const TypeRecord* type, const u8* rec, u32 level,
                              const PrefabFieldSpan* spans, u32 span_count, u64 base) {
    i32 last_enum = 0;
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        if (f->type == FIELD_TYPE_ENUM) {
            // Taken before the hidden and overlap tests, so a union still gets its tag when the
            // enum itself is not written.
            last_enum = enum_value(rec + f->offset);
        }
        if (f->hidden) {
            continue;
        }
        const u64 start = base + f->offset;
        const u64 end = start + f->size;
        b32 touched = 0, covered = 0;
        for (u32 s = 0; s < span_count && !covered; s++) {
            const u64 s_start = spans[s].offset;
            const u64 s_end = s_start + spans[s].size;
            // Ranges are half open, so a span ending exactly where a field starts does not touch
            // it. Covered means that a single span holds the whole field; two spans that cover it
            // together do not count.
            if (s_start < end && start < s_end) {
                touched = 1;
                covered = s_start <= start && s_end >= end;
            }
        }
        if (!touched) {
            continue;
        }
        // Goes inside a partly touched struct so that its untouched fields stay out. A struct
        // behind a pointer is excluded, because its bytes lie outside the field's range and the
        // spans could not be matched to them.
        if (!covered && f->type == FIELD_TYPE_STRUCT && f->element_type && !f->is_pointer) {
            qvtext_write_indent(sb, level);
            sb_push_cstr(sb, f->name);
            sb_push_char(sb, '\n');
            write_overlapping(sb, f->element_type, rec + f->offset, level + 1, spans, span_count, start);
            continue;
        }
        // A field that cannot be split is written whole even if a span touches only part of it,
        // such as one component of a vector.
        qvtext_write_field(sb, f, rec + f->offset, level, last_enum);
    }
}

void qvtext_write_overlapping(StringBuilder* sb, const TypeRecord* type, const void* record, u32 level,
                              const PrefabFieldSpan* spans, u32 span_count) {
    // No spans means nothing was selected, so nothing is written.
    if (!type || !record || span_count == 0) {
        return;
    }
    write_overlapping(sb, type, (const u8*)record, level, spans, span_count, 0);
}
