/*
 * Turns numbers, dates and argument lists into text, and appends text to builders that either grow
 * through an allocator or fill a caller's fixed buffer. The number writers at the top feed
 * format_to_buffer, which replaces each '%' with the next argument and reports whether anything
 * was cut. string_format and sb_format call it again with more room until the text fits or no
 * further room would help. A builder keeps its length below its capacity, with a NUL behind the
 * text, and a null allocator marks it as fixed. Fixed builders keep the part that fits and return
 * -1, and they borrow the thread's scratch arena for text that must be formatted elsewhere first.
 */
#include "qv/src/lib/string_builder.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Messages (exact texts).
#define STRING_BUILDER_MSG_SB_CREATE_NEEDS_ALLOCATOR \
    "sb_create needs an allocator; for a fixed caller-owned buffer use sb_init(&sb, buf, cap) instead"

// The reflection printer lives in a module that not every program links; a
// reflected argument prints its type name either way.
void reflect_print_inline(StringBuilder* sb, const void* value, const TypeRecord* type) __attribute__((weak));

// A type record begins with its name; that is all the formatter reads of it.
struct TypeRecordName {
    const char* name;
};

// The two digits of a value v below 100 start at index 2 * v, so 47 is read from 94 and 95. The
// extra element holds the literal's NUL.
static const char k_digit_pairs[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

// The index is the exponent. The table ends at 10^19 because 10^20 does not fit a u64, so every
// caller must keep its index at 19 or below.
const u64 u64_pow10[20] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// Zero counts as one digit because n starts at 1. The n < 20 test comes first so that a 20-digit
// value never reads past the table.
static u32 dec_digit_count(u64 v) {
    u32 n = 1;
    while (n < 20 && v >= u64_pow10[n]) {
        ++n;
    }
    return n;
}

// Writes exactly `count` digits of v (the low ones), leading zeros included.
static void write_dec_digits(char* out, u64 v, u32 count) {
    char* p = out + count;
    while (count >= 2) {
        const u32 pair = (u32)(v % 100) * 2;
        v /= 100;
        p -= 2;
        p[0] = k_digit_pairs[pair];
        p[1] = k_digit_pairs[pair + 1];
        count -= 2;
    }
    // An odd count leaves one digit over, the leading one. For 507 with count 3 the loop writes
    // "07" and this step writes the 5.
    if (count) {
        *--p = (char)('0' + v % 10);
    }
}

// Needs room for 21 bytes: up to 20 digits and the NUL. The returned count leaves the NUL out, as
// in the other writers here.
u32 u64_to_dec(u64 v, char* out) {
    const u32 n = dec_digit_count(v);
    write_dec_digits(out, v, n);
    out[n] = 0;
    return n;
}

u32 i64_to_dec(i64 v, char* out) {
    if (v < 0) {
        out[0] = '-';
        // Negate in the unsigned range so that the most negative value survives.
        return 1 + u64_to_dec(0 - (u64)v, out + 1);
    }
    return u64_to_dec((u64)v, out);
}

u32 u64_to_hex(u64 v, char* out) {
    static const char k_hex[] = "0123456789abcdef";
    u32 n = 1;
    // The n < 16 bound also keeps the shift at 60 or less, since shifting a u64 by 64 bits is
    // undefined.
    while (n < 16 && (v >> (4 * n)) != 0) {
        ++n;
    }
    for (u32 i = 0; i < n; ++i) {
        out[n - 1 - i] = k_hex[(v >> (4 * i)) & 0xF];
    }
    out[n] = 0;
    return n;
}

// Writes no NUL and never passes capacity, so callers can aim it at the middle of a buffer. When
// space runs out the leading characters stay: 2024 in a space of 2 gives "20". min_digits only
// pads; a longer number is written in full if it fits.
u64 u64_to_dec_padded(char* out, u64 capacity, u64 v, u32 min_digits) {
    char digits[24];
    const u32 n = u64_to_dec(v, digits);
    u64 w = 0;
    for (u32 z = n; z < min_digits && w < capacity; ++z) {
        out[w++] = '0';
    }
    for (u32 i = 0; i < n && w < capacity; ++i) {
        out[w++] = digits[i];
    }
    return w;
}

// Returns x * scale rounded half up, which holds the whole part and the decimals in one integer.
// For 1.25 and scale 10 the sum is 13.0, so the result is 13, and callers split it into 1 and 3
// with / and %.
u64 f64_scale_round(f64 x, u64 scale) {
    const f64 v = x * (f64)scale + 0.5;
    if (!(v >= 1.0)) {
        return 0;  // below one, negative, or not-a-number
    }
    // A cast from a double outside the u64 range is undefined, so values from 2^64 upward,
    // infinity included, saturate here.
    if (v >= 18446744073709551616.0) {
        return ~0ull;
    }
    if (v >= 9223372036854775808.0) {
        // Exact: doubles this large are whole numbers.
        return (u64)(v - 9223372036854775808.0) + (1ull << 63);
    }
    return (u64)v;
}

// The exact decimal digits of a finite double of 2^64 or more (always a whole
// number). Returns the digit count; no NUL.
static u32 write_big_whole_double(f64 x, char* out) {
    u64 bits;
    memcpy(&bits, &x, sizeof bits);
    // The stored fraction omits the leading 1 bit of a normal double, so it is put back. The value
    // is then mantissa * 2^shift, where 1075 is the exponent bias 1023 plus the 52 fraction bits.
    const u64 mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const u32 shift = (u32)((bits >> 52) & 0x7FF) - 1075;  // >= 12 for x >= 2^64

    // mantissa << shift as little-endian 32-bit limbs; at most 1024 bits.
    u32 limbs[34] = {};
    const u32 word = shift / 32;
    const u32 bit = shift % 32;
    const u64 lo = mantissa << bit;
    // With bit equal to 0 the shift would be by 64, which is undefined, so that case is split off.
    // The shift is at most 971, so word is at most 30 and word + 2 stays within the 34 limbs.
    const u64 hi = bit ? mantissa >> (64 - bit) : 0;
    limbs[word] = (u32)lo;
    limbs[word + 1] = (u32)(lo >> 32);
    limbs[word + 2] = (u32)hi;
    u32 used = word + 3;

    // Peel nine digits at a time off the bottom.
    u32 groups[40];
    u32 group_count = 0;
    while (used > 0) {
        u64 rem = 0;
        // Long division by 10^9 from the highest limb down: each remainder moves into the next
        // limb, and the last one is the lowest nine digits still to be printed. The quotient
        // replaces the number in place.
        for (u32 i = used; i-- > 0;) {
            const u64 cur = (rem << 32) | limbs[i];
            limbs[i] = (u32)(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        groups[group_count++] = (u32)rem;
        while (used > 0 && limbs[used - 1] == 0) {
            --used;
        }
    }

    // Groups were collected lowest first, so printing runs backwards. The top group is never zero
    // and goes out without padding; the others need all nine digits, or a group such as 42 would
    // lose its seven zeros.
    u32 n = u64_to_dec(groups[group_count - 1], out);
    for (u32 g = group_count - 1; g-- > 0;) {
        write_dec_digits(out + n, groups[g], 9);
        n += 9;
    }
    return n;
}

// Prints up to `digits` decimals, limited to 0..17. With fixed set exactly that many appear,
// otherwise trailing zeros go: 0.5 with 2 digits gives "0.50" or "0.5". The longest result is 329
// bytes: a sign, 309 whole digits, a point, 17 decimals and the NUL. The caller must provide that
// room, as there is no capacity argument.
u32 format_double(f64 x, char* out, i32 digits, b32 fixed) {
    u32 w = 0;
    if (x != x) {
        memcpy(out, "nan", 4);
        return 3;
    }
    if (x < 0) {
        out[w++] = '-';
        x = -x;
    }
    if (x == (f64)INFINITY) {
        memcpy(out + w, "inf", 4);
        return w + 3;
    }
    if (digits < 0) {
        digits = 0;
    }
    if (digits > 17) {
        digits = 17;
    }

    // Whole numbers up to 2^53 need no scaling. A fixed format with decimals skips this path
    // because its zeros still have to be written.
    if (x == floor(x) && x <= 9007199254740992.0 && (!fixed || digits == 0)) {
        return w + u64_to_dec((u64)x, out + w);
    }

    i32 d = 0;
    if (x >= 18446744073709551616.0) {
        // Past the u64 range: print the whole number digit by digit.
        w += write_big_whole_double(x, out + w);
    } else {
        // Lowers the number of computed decimals until the scaled value fits comfortably in a u64.
        // For 1000.5 with 17 digits, 10^16 would give about 1.0e19, so d stops at 15; in fixed
        // mode the last two places are filled with zeros further down.
        for (d = digits; d > 0; --d) {
            if (x * (f64)u64_pow10[d] < 9e18) {
                break;
            }
        }
        const u64 p = u64_pow10[d];
        const u64 n = f64_scale_round(x, p);
        w += u64_to_dec(n / p, out + w);
        if (d > 0) {
            char frac[20];
            // Padding to d digits keeps zeros right behind the point: 1.05 scaled by 100 is 105,
            // whose remainder 5 must appear as "05".
            write_dec_digits(frac, n % p, (u32)d);
            i32 keep = d;
            if (!fixed) {
                while (keep > 0 && frac[keep - 1] == '0') {
                    --keep;
                }
            }
            if (keep > 0) {
                out[w++] = '.';
                memcpy(out + w, frac, (u64)keep);
                w += (u32)keep;
            }
        }
    }
    if (fixed && digits > d) {
        // d is 0 only when no decimals were computed, so the point is still missing. In fixed mode
        // with d above 0 the block before has already written it.
        if (d == 0) {
            out[w++] = '.';
        }
        for (i32 i = d; i < digits; ++i) {
            out[w++] = '0';
        }
    }
    out[w] = 0;
    return w;
}

u32 format_double_trimmed(f64 x, char* out, i32 digits) { return format_double(x, out, digits, 0); }

// Replaces yyyy, MM, dd, HH, mm and ss and copies every other character. Case matters: MM is the
// month and mm the minute. A lone M or a yy is copied as it stands. The result is cut to capacity
// - 1 bytes, even within a number, and the return value does not tell a cut from an exact fit.
u64 format_datetime(const FmtDateTime* dt, const char* pattern, char* out, u64 capacity) {
    if (!dt || !pattern || !out || capacity == 0) {
        return 0;
    }
    const u64 limit = capacity - 1;
    u64 w = 0;
    const char* p = pattern;
    while (*p && w < limit) {
        if (p[0] == 'y' && p[1] == 'y' && p[2] == 'y' && p[3] == 'y') {
            w += u64_to_dec_padded(out + w, limit - w, dt->year, 4);
            p += 4;
            continue;
        }
        u32 field = 0;
        b32 matched = 1;
        if (p[0] == 'M' && p[1] == 'M') {
            field = dt->month;
        } else if (p[0] == 'd' && p[1] == 'd') {
            field = dt->day;
        } else if (p[0] == 'H' && p[1] == 'H') {
            field = dt->hour;
        } else if (p[0] == 'm' && p[1] == 'm') {
            field = dt->minute;
        } else if (p[0] == 's' && p[1] == 's') {
            field = dt->second;
        } else {
            matched = 0;
        }
        if (matched) {
            w += u64_to_dec_padded(out + w, limit - w, field, 2);
            p += 2;
        } else {
            out[w++] = *p++;
        }
    }
    out[w] = 0;
    return w;
}

// Takes milliseconds since 1970-01-01 and applies no time zone. For 0, z is 719468, era 4, doe
// 135080, yoe 369, doy 306 and mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
FmtDateTime* datetime_from_unix_ms(FmtDateTime* out, u64 unix_ms) {
    // Days to civil date on 400-year eras counted from 0000-03-01.
    const u64 days = unix_ms / 86400000ull;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. An era of 400 years has 146097
    // days.
    const u64 z = days + 719468;
    const u64 era = z / 146097;
    const u64 doe = z - era * 146097;
    // Removes the leap days before dividing by 365. Years start in March, so a leap day is the
    // last day of its year and does not shift the months before it.
    const u64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const u64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, month lengths repeat every five months with 153 days in total, so this linear
    // formula finds the month, with March as 0.
    const u64 mp = (5 * doy + 2) / 153;
    const u64 day = doy - (153 * mp + 2) / 5 + 1;
    const u64 month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const u64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    const u64 secs = (unix_ms / 1000) % 86400;
    out->year = (u32)year;
    out->month = (u32)month;
    out->day = (u32)day;
    out->hour = (u32)(secs / 3600);
    out->minute = (u32)(secs / 60 % 60);
    out->second = (u32)(secs % 60);
    return out;
}

// ---------------------------------------------------------------------------
// format_to_buffer

static u32 format_bytes(u64 count, char* out) {
    static const char* const k_units[4] = {" B", " KB", " MB", " GB"};
    u32 unit = 0;
    f64 x = (f64)count;
    if (count >= (1ull << 30)) {
        unit = 3;
        x = (f64)count / (f64)(1ull << 30);
    } else if (count >= (1ull << 20)) {
        unit = 2;
        x = (f64)count / (f64)(1ull << 20);
    } else if (count >= (1ull << 10)) {
        unit = 1;
        x = (f64)count / 1024.0;
    }
    // Up to two decimals without trailing zeros, so 1536 bytes become "1.5 KB". The copy below
    // takes the unit's NUL along.
    u32 n = format_double(x, out, 2, 0);
    const u32 ul = (u32)strlen(k_units[unit]);
    memcpy(out + n, k_units[unit], ul + 1);
    return n + ul;
}

// A bare '%' is the whole placeholder: the argument's kind, width and precision decide the form,
// and letters after it are plain text. Once the arguments are used up, or when there are none, '%'
// is copied literally. *overflow is set to 1 when text was cut or may have been, which is what the
// callers' retry loops rely on.
u64 format_to_buffer(char* out, u64 capacity, const char* format, const FmtArgs* args, u32* overflow) {
    if (overflow) {
        *overflow = 0;
    }
    if (!out || capacity == 0 || !format) {
        return 0;
    }
    // One byte is held back for the final NUL, so w never exceeds limit and out[w] is always
    // valid.
    const u64 limit = capacity - 1;
    const FmtArg* items = args ? args->items : nullptr;
    const u32 count = (args && items) ? args->count : 0;
    u32 next = 0;
    u32 cut = 0;
    u64 w = 0;
    const char* p = format;

    while (*p && w < limit) {
        if (*p != '%' || next >= count) {
            out[w++] = *p++;
            continue;
        }
        ++p;
        const FmtArg* a = &items[next++];
        const u64 space = limit - w;
        char local[FORMAT_DOUBLE_CAPACITY];
        const char* text = local;
        u64 len = 0;

        switch (a->kind) {
        case FMT_FLOAT:
            // Precision 0 means unspecified: at most two decimals, trailing zeros dropped. Other
            // values are one higher than the fixed number of decimals, so 1 asks for none and 3
            // for two.
            if (a->precision == 0) {
                len = format_double(a->value.f, local, 2, 0);
            } else {
                len = format_double(a->value.f, local, (i32)a->precision - 1, 1);
            }
            break;
        case FMT_INT:
            len = i64_to_dec(a->value.i, local);
            break;
        case FMT_UINT:
            if (a->width == 0) {
                len = u64_to_dec(a->value.u, local);
            } else {
                len = u64_to_dec_padded(local, 64, a->value.u, a->width);
            }
            break;
        case FMT_CHAR:
            local[0] = (char)(u8)a->value.u;
            len = 1;
            break;
        case FMT_CSTR:
            text = a->value.cstr ? a->value.cstr : "(null)";
            len = (u32)strlen(text);
            break;
        case FMT_HEX: {
            char digits[17];
            const u32 n = u64_to_hex(a->value.u, digits);
            u32 zeros = a->width > n ? a->width - n : 0;
            // 47 zeros and 16 digits come to 63 bytes at most, whatever width was asked for.
            if (zeros > 47) {
                zeros = 47;
            }
            memset(local, '0', zeros);
            memcpy(local + zeros, digits, n);
            len = zeros + n;
            break;
        }
        case FMT_STR:
            if (a->value.str.chars) {
                text = a->value.str.chars;
                len = (u32)a->value.str.length;
            } else {
                text = "(null)";
                len = 6;
            }
            break;
        case FMT_REFLECT: {
            StringBuilder sb;
            // A fixed builder laid directly over the rest of the output, so nothing is copied
            // afterwards. The extra byte is the one reserved for the NUL.
            sb_init(&sb, out + w, space + 1);
            const TypeRecordName* type = (const TypeRecordName*)a->value.reflect.type;
            sb_push_cstr(&sb, type ? type->name : "(null)");
            sb_push_char(&sb, ' ');
            // The weak function's address is null when the program does not link the printer, so
            // it has to be tested before the call.
            if (type && reflect_print_inline) {
                reflect_print_inline(&sb, a->value.reflect.value, a->value.reflect.type);
            }
            // A full nested builder looks the same whether text was lost or just fitted, so both
            // count as cut. The cost is at most one needless retry with more room.
            if (sb.length >= space) {
                cut = 1;
            }
            w += sb.length;
            // Goes on with the outer while loop and skips the shared copy below, since the text is
            // already in out. The date case does the same.
            continue;
        }
        case FMT_DATETIME: {
            const u64 n = format_datetime(&a->value.datetime.dt, a->value.datetime.pattern, out + w, space + 1);
            if (n >= space) {
                cut = 1;
            }
            w += n;
            continue;
        }
        case FMT_BYTES:
            len = format_bytes(a->value.u, local);
            break;
        default:
            continue;
        }

        if (len > space) {
            len = space;
            cut = 1;
        }
        memcpy(out + w, text, len);
        w += len;
    }
    // Covers output that filled up with part of the format still unread; the flag set inside the
    // loop covers a cut within one argument.
    if (*p && w >= limit) {
        cut = 1;
    }
    out[w] = 0;
    if (overflow) {
        *overflow = cut;
    }
    return w;
}

// Starts with twice the format's length plus 256 bytes and doubles after each overflow, formatting
// from the beginning into a new block. A null format gives a String of length 0. The allocator
// must not be null.
String string_format(Allocator* allocator, const char* format, const FmtArgs* args) {
    u64 size = (u64)((u32)(format ? strlen(format) : 0) * 2u + 256u);
    for (;;) {
        char* buf = (char*)allocator->alloc(allocator->user, size, 16, 1);
        u32 overflow = 0;
        const u64 n = format_to_buffer(buf, size, format, args, &overflow);
        if (!overflow) {
            String s = {buf, (u32)n};
            return s;
        }
        size *= 2;
    }
}

// Room sb_format sets aside before formatting: generous for numbers, exact for texts.
static u64 format_estimate(const char* format, const FmtArgs* args) {
    u64 est = (u32)((u32)strlen(format) + 64u);
    const u32 count = (args && args->items) ? args->count : 0;
    for (u32 i = 0; i < count; ++i) {
        const FmtArg* a = &args->items[i];
        switch (a->kind) {
        case FMT_CSTR:
            est += a->value.cstr ? strlen(a->value.cstr) : 32;
            break;
        case FMT_STR:
            est += (u32)a->value.str.length;
            break;
        case FMT_REFLECT:
            est += 1024;
            break;
        default:
            est += 32;
            break;
        }
    }
    return est;
}

// Returns 0 when the whole text was appended and -1 when a fixed builder had to cut it. A growing
// builder takes everything. A null format appends nothing and returns 0.
i32 sb_format(StringBuilder* sb, const char* format, const FmtArgs* args) {
    if (!format) {
        return 0;
    }
    u64 est = format_estimate(format, args);

    if (sb->allocator) {
        sb_reserve(sb, sb->length + 1 + est);
        for (;;) {
            u32 overflow = 0;
            const u64 n =
                format_to_buffer(sb->data + sb->length, sb->capacity - sb->length, format, args, &overflow);
            if (!overflow) {
                sb->length += n;
                return 0;
            }
            // The estimate was short (wide padding, huge floats, long reflected values): grow and redo.
            sb_reserve(sb, sb->capacity + 1);
        }
    }

    // Fixed builder: format in scratch, then keep what fits. A scratch block
    // smaller than the builder's room would cut text that fits, so a short
    // estimate is raised towards the room and the text formatted again, as far
    // as an arena that cannot grow has memory left.
    Arena* scratch = tctx_scratch(nullptr);
    const u64 room = sb_room(sb);
    for (;;) {
        TempScope scope;
        arena_temp_begin(&scope, scratch);
        char* buf = (char*)arena_push(scratch, est, 16, 1);
        u32 overflow = 0;
        const u64 n = format_to_buffer(buf, est, format, args, &overflow);
        // room + 2 is enough to decide the outcome: it holds room + 1 characters and a NUL, so a
        // text one byte too long is formatted whole and the cut is then seen by sb_push_str. A
        // larger block could not add anything that fits.
        u64 bigger = est * 2 < room + 2 ? est * 2 : room + 2;
        if (scratch->commit_chunk == 0) {
            // Counts what will be free once this attempt is released: the remaining memory plus
            // what was pushed since the scope began. The 16 bytes taken off next leave room for
            // aligning the block.
            const u64 left = arena_remaining_clamped(scratch) + (scratch->pos - scope.pos);
            const u64 fit = left > 16 ? left - 16 : 0;
            bigger = bigger < fit ? bigger : fit;
        }
        // Retrying only with a strictly larger size guarantees that the loop ends. The scope is
        // closed first so that the next attempt can reuse the same memory.
        if (overflow && bigger > est) {
            arena_temp_end(&scope);
            est = bigger;
            continue;
        }
        // Must run before arena_temp_end, because buf lives in the scratch scope.
        i32 r = sb_push_str(sb, buf, (u32)n);
        if (overflow) {
            r = -1;
        }
        arena_temp_end(&scope);
        return r;
    }
}

// ---------------------------------------------------------------------------
// String builders

StringBuilder* sb_create(StringBuilder* out, u64 capacity, Allocator* allocator) {
    QV_ASSERT_MSG(allocator, STRING_BUILDER_MSG_SB_CREATE_NEEDS_ALLOCATOR);
    out->data = nullptr;
    out->capacity = 0;
    out->length = 0;
    out->allocator = allocator;
    if (capacity > 0) {
        out->data = (char*)allocator->alloc(allocator->user, capacity, 16, 1);
        out->capacity = capacity;
        out->data[0] = 0;
    }
    return out;
}

void sb_init(StringBuilder* sb, char* buffer, u64 capacity) {
    sb->data = buffer;
    sb->capacity = capacity;
    sb->length = 0;
    sb->allocator = nullptr;
    if (capacity > 0) {
        buffer[0] = 0;
    }
}

// needed counts the NUL as well. Capacity at least doubles, starting from 64, so many small
// appends cause few reallocations. Data may move, so a pointer taken from sb_data earlier has to
// be fetched again. Fixed builders return unchanged, which lets callers use this without checking
// the kind.
void sb_reserve(StringBuilder* sb, u64 needed) {
    if (!sb->allocator || sb->capacity >= needed) {
        return;
    }
    u64 cap = sb->capacity ? sb->capacity * 2 : 64;
    while (cap < needed) {
        cap *= 2;
    }
    Allocator* al = sb->allocator;
    sb->data = (char*)al->realloc(al->user, sb->data, cap, 1);
    sb->capacity = cap;
    // Ends the text properly in a first block too, where no NUL has been written yet.
    sb->data[sb->length] = 0;
}

i32 sb_push_str(StringBuilder* sb, const char* text, u32 count) {
    if (!text) {
        return 0;
    }
    if (sb->allocator) {
        sb_reserve(sb, sb->length + count + 1);
        memcpy(sb->data + sb->length, text, count);
        sb->length += count;
        sb->data[sb->length] = 0;
        return 0;
    }
    if (sb->capacity == 0) {
        return -1;
    }
    // Cannot wrap below zero, since the length of a builder with a non-zero capacity stays at
    // least one below it. With capacity 8 and length 5 the room is 2, so "abc" adds "ab" and
    // returns -1.
    const u64 room = sb->capacity - sb->length - 1;
    const u64 n = count <= room ? count : room;
    memcpy(sb->data + sb->length, text, n);
    sb->length += n;
    sb->data[sb->length] = 0;
    return n == count ? 0 : -1;
}

i32 sb_push_cstr(StringBuilder* sb, const char* text) {
    if (!text) {
        return 0;
    }
    return sb_push_str(sb, text, (u32)strlen(text));
}

// The last push alone gives the right result: if the text was cut, the fixed builder is full and
// the newline fails as well. sb_push_quoted relies on the same.
i32 sb_push_line(StringBuilder* sb, const char* text) {
    sb_push_cstr(sb, text);
    return sb_push_char(sb, '\n');
}

// A zero byte is dropped and counts as success, because it would end the text early for C string
// readers.
i32 sb_push_char(StringBuilder* sb, u8 c) {
    if (c == 0) {
        return 0;
    }
    if (sb->allocator) {
        sb_reserve(sb, sb->length + 2);
    } else if (sb->capacity == 0 || sb->length + 1 >= sb->capacity) {
        return -1;
    }
    sb->data[sb->length++] = (char)c;
    sb->data[sb->length] = 0;
    return 0;
}

i32 sb_push_space(StringBuilder* sb) { return sb_push_char(sb, ' '); }

i32 sb_push_quoted(StringBuilder* sb, const char* text) {
    sb_push_char(sb, '"');
    sb_push_cstr(sb, text);
    return sb_push_char(sb, '"');
}

void sb_push_u64(StringBuilder* sb, u64 v) {
    // 21 bytes hold the longest u64, 20 digits, and its NUL, so u64_to_dec can write straight into
    // the builder.
    if (sb->allocator || sb->capacity >= sb->length + 21) {
        sb_reserve(sb, sb->length + 21);
        sb->length += u64_to_dec(v, sb->data + sb->length);
        return;
    }
    // Nearly full fixed builder: digits go through scratch and keep what fits.
    Arena* scratch = tctx_scratch(nullptr);
    TempScope scope;
    arena_temp_begin(&scope, scratch);
    char* digits = (char*)arena_push(scratch, 24, 16, 0);
    const u32 n = u64_to_dec(v, digits);
    sb_push_str(sb, digits, n);
    arena_temp_end(&scope);
}

void sb_push_u32(StringBuilder* sb, u32 v) { sb_push_u64(sb, v); }

// Writes at most `decimals` places without trailing zeros: 2.5 with 3 decimals is scaled to 2500,
// split into 2 and 500, and printed as "2.5". No point appears when the remainder is 0.
void sb_push_f64(StringBuilder* sb, f64 x, u32 decimals) {
    if (!(x >= 0)) {
        sb_push_char(sb, '-');
        u64 bits;
        memcpy(&bits, &x, sizeof bits);
        bits ^= 1ull << 63;
        memcpy(&x, &bits, sizeof bits);
    }
    // 10^19 is the largest power of ten a u64 holds.
    if (decimals > 19) {
        decimals = 19;
    }
    const u64 scale = u64_pow10[decimals];
    if (x * (f64)scale + 0.5 >= 18446744073709551616.0) {
        // The scaled value leaves the u64 range; the double printer handles
        // such magnitudes (their decimals are below the value's precision).
        char big[FORMAT_DOUBLE_CAPACITY];
        const u32 n = format_double(x, big, (i32)decimals, 0);
        sb_push_str(sb, big, n);
        return;
    }
    const u64 n = f64_scale_round(x, scale);
    char digits[24];
    const u32 len = u64_to_dec(n / scale, digits);
    sb_push_str(sb, digits, len);
    const u64 frac = n % scale;
    if (decimals == 0 || frac == 0) {
        return;
    }
    // Padded to `decimals` digits for the zeros behind the point. The remainder is not 0 here, so
    // the trimming loop stops at a digit and at least one decimal is left.
    write_dec_digits(digits, frac, decimals);
    u32 keep = decimals;
    while (keep > 0 && digits[keep - 1] == '0') {
        --keep;
    }
    sb_push_char(sb, '.');
    for (u32 i = 0; i < keep; ++i) {
        sb_push_char(sb, (u8)digits[i]);
    }
}

// Keeps the storage for reuse. The capacity test protects a builder that has no buffer yet.
void sb_clear(StringBuilder* sb) {
    sb->length = 0;
    if (sb->capacity > 0) {
        sb->data[0] = 0;
    }
}

char* sb_data(const StringBuilder* sb) { return sb->data; }

u64 sb_len(const StringBuilder* sb) { return sb->length; }

// Characters that fit before the NUL. For a growing builder this is only the room before the next
// reallocation, not a limit.
u64 sb_room(const StringBuilder* sb) { return sb->capacity > sb->length ? sb->capacity - sb->length - 1 : 0; }
