#include "qv/src/lib/number.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Every power up to 10^22 is exact in a double, so one multiply or divide by
// the table keeps short decimals exact.
static const f64 k_pow10[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// m * 10 + 9 still fits in 64 bits at this bound.
static const u64 k_mantissa_bound = 1844674407370955160ull;
// Integers up to here are exact in a double.
static const u64 k_exact_mantissa = 1ull << 53;
// Significant digits handed to the exact conversion. A value halfway between two
// doubles has at most 767 of them, so past this one sticky digit stands for the rest.
#define NUMBER_EXACT_DIGITS 800

// The digits [int_begin, int_end) then [frac_begin, frac_end) times 10^exponent, correctly
// rounded by the C library. The text handed over has no decimal point (so the locale plays
// no part) and at most NUMBER_EXACT_DIGITS + 1 digits; at least one digit is not zero.
static f64 parse_exact(const char* int_begin, const char* int_end, const char* frac_begin, const char* frac_end,
                       i64 exponent) {
    char text[NUMBER_EXACT_DIGITS + 32];
    u32 n = 0;
    b32 sticky = 0;
    const char* spans[2][2] = {{int_begin, int_end}, {frac_begin, frac_end}};
    for (u32 s = 0; s < 2; s++) {
        for (const char* p = spans[s][0]; p < spans[s][1]; p++) {
            if (n == 0 && *p == '0') {
                continue;
            }
            if (n < NUMBER_EXACT_DIGITS) {
                text[n++] = *p;
            } else {
                exponent++;
                sticky |= *p != '0';
            }
        }
    }
    exponent -= frac_end - frac_begin;
    if (sticky) {
        text[n++] = '1';
        exponent--;
    }
    // The value lies in [10^(n - 1 + exponent), 10^(n + exponent)): far outside the double
    // range the answer is known without the library.
    if (exponent + (i64)n < -340) {
        return 0.0;
    }
    if (exponent + (i64)n > 320) {
        return INFINITY;
    }
    text[n++] = 'e';
    if (exponent < 0) {
        text[n++] = '-';
        exponent = -exponent;
    }
    char reversed[8];
    u32 r = 0;
    do {
        reversed[r++] = (char)('0' + exponent % 10);
        exponent /= 10;
    } while (exponent > 0);
    while (r > 0) {
        text[n++] = reversed[--r];
    }
    text[n] = 0;
    return strtod(text, nullptr);
}

f64 string_parse_f64(const char* text, u32 len) {
    if (!text) {
        return 0.0;
    }
    const char* p = text;
    const char* end = text + len;
    while (p < end && char_is_space(*p)) {
        p++;
    }
    if (p == end) {
        return 0.0;
    }
    b32 negative = 0;
    if (*p == '-') {
        negative = 1;
        p++;
    } else if (*p == '+') {
        p++;
    }

    u64 m = 0;
    // Wide enough that a u32 run of dropped digits plus the exponent cannot overflow.
    i64 e = 0;
    const char* int_begin = p;
    while (p < end && char_is_digit(*p)) {
        if (m <= k_mantissa_bound) {
            m = m * 10 + (u64)(*p - '0');
        } else {
            e++;
        }
        p++;
    }
    const char* int_end = p;
    const char* frac_begin = p;
    const char* frac_end = p;
    if (end - p >= 2 && *p == '.' && char_is_digit(p[1])) {
        p++;
        frac_begin = p;
        while (p < end && char_is_digit(*p)) {
            if (m <= k_mantissa_bound) {
                m = m * 10 + (u64)(*p - '0');
                e--;
            }
            p++;
        }
        frac_end = p;
    }
    i64 exp_value = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        i64 exp_sign = 1;
        if (p < end && (*p == '+' || *p == '-')) {
            exp_sign = *p == '-' ? -1 : 1;
            p++;
        }
        while (p < end && char_is_digit(*p)) {
            if (exp_value <= 99999) {
                exp_value = exp_value * 10 + (*p - '0');
            }
            p++;
        }
        exp_value *= exp_sign;
    }
    e += exp_value;

    if (m == 0) {
        return negative ? -0.0 : 0.0;
    }
    f64 r;
    if (m <= k_exact_mantissa && e >= -22 && e <= 22) {
        // Both operands exact: the one rounding of the multiply or divide is the correct one.
        r = (f64)m;
        if (e > 0) {
            r *= k_pow10[e];
        } else if (e < 0) {
            r /= k_pow10[-e];
        }
    } else {
        r = parse_exact(int_begin, int_end, frac_begin, frac_end, exp_value);
    }
    return negative ? -r : r;
}

static u32 cstr_len_u32(const char* s) {
    size_t n = strlen(s);
    return n > UINT32_MAX ? UINT32_MAX : (u32)n;
}

f64 cstr_to_f64(const char* s) {
    if (!s) {
        return 0.0;
    }
    return string_parse_f64(s, cstr_len_u32(s));
}

// True when, after white space and one sign, a digit or "." follows.
static b32 cstr_number_ahead(const char* s) {
    const char* p = s;
    while (char_is_space(*p)) {
        p++;
    }
    if (*p == '+' || *p == '-') {
        p++;
    }
    return char_is_digit(*p) || *p == '.';
}

b32 cstr_parse_f64(const char* s, f64* out) {
    if (!s || !out || !cstr_number_ahead(s)) {
        return 0;
    }
    *out = string_parse_f64(s, cstr_len_u32(s));
    return 1;
}

b32 cstr_parse_f32(const char* s, f32* out) {
    if (!s || !out || !cstr_number_ahead(s)) {
        return 0;
    }
    const f64 d = string_parse_f64(s, cstr_len_u32(s));
    // Halfway between FLT_MAX and 2^128: from here on round-to-nearest gives an
    // infinity, which is spelled out so that the narrowing is always defined.
    const f64 f32_overflow = 0x1.ffffffp+127;
    if (d >= f32_overflow) {
        *out = INFINITY;
    } else if (d <= -f32_overflow) {
        *out = -INFINITY;
    } else {
        *out = (f32)d;
    }
    return 1;
}

// Digits from p, saturating at `limit`; sets *overflow when the value passed it.
static u64 parse_digits_saturating(const char* p, u64 limit, b32* overflow) {
    u64 v = 0;
    *overflow = 0;
    for (; char_is_digit(*p); p++) {
        v = v * 10 + (u64)(*p - '0');
        if (v > limit) {
            *overflow = 1;
            return limit;
        }
    }
    return v;
}

b32 cstr_parse_int(const char* s, i32* out) {
    if (!s || !out || !*s) {
        return 0;
    }
    const char* p = s;
    while (char_is_space(*p)) {
        p++;
    }
    b32 negative = 0;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    if (!char_is_digit(*p)) {
        return 0;
    }
    const u64 limit = negative ? (u64)INT32_MAX + 1 : (u64)INT32_MAX;
    b32 overflow = 0;
    const u64 magnitude = parse_digits_saturating(p, limit, &overflow);
    *out = negative ? (i32)(-(i64)magnitude) : (i32)magnitude;
    return !overflow;
}

b32 cstr_parse_uint(const char* s, u32* out) {
    if (!s || !out || !*s) {
        return 0;
    }
    const char* p = s;
    while (char_is_space(*p)) {
        p++;
    }
    if (!char_is_digit(*p)) {
        return 0;
    }
    b32 overflow = 0;
    *out = (u32)parse_digits_saturating(p, UINT32_MAX, &overflow);
    return !overflow;
}

b32 char_in_set(char c, const char* set) {
    if (!set || c == 0) {
        return 0;
    }
    for (; *set; set++) {
        if (*set == c) {
            return 1;
        }
    }
    return 0;
}
