#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "qv/src/lib/number.h"

namespace {

f64 parse(const std::string& s) { return string_parse_f64(s.data(), (u32)s.size()); }

TEST(NumberParseF64, DecimalForms) {
    struct Case {
        const char* text;
        f64 expected;
    };
    const Case cases[] = {
        {"  -12.5e2", -1250.0},
        {".5", 0.5},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"abc", 0.0},
        {"   ", 0.0},
        {"+7", 7.0},
        {"0.1", 0.1},
        {"123abc", 123.0},
        {"1.5E+3", 1500.0},
        {"2e-3", 0.002},
        {"\t\n\v\f\r42", 42.0},
        {"5.e3", 5.0},  // a "." without digits ends the number
        {"3.14159", 3.14159},
        {"1e22", 1e22},
        {"1e-22", 1e-22},
        {"-", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
    }
}

TEST(NumberParseF64, LengthBoundsTheText) {
    EXPECT_EQ(string_parse_f64("12345", 3), 123.0);
    EXPECT_EQ(string_parse_f64("1.", 1), 1.0);
    EXPECT_EQ(string_parse_f64("7e5", 2), 7.0);
    EXPECT_EQ(string_parse_f64(nullptr, 10), 0.0);
}

TEST(NumberParseF64, ZeroKeepsItsSign) {
    EXPECT_TRUE(signbit(parse("-0")));
    EXPECT_TRUE(signbit(parse("-0.000e5")));
    EXPECT_FALSE(signbit(parse("0")));
}

TEST(NumberParseF64, DigitsBeyondTheMantissaOnlyScale) {
    EXPECT_NEAR(parse(std::string(25, '9')) / 1e25, 1.0, 1e-12);
    // Fraction digits past the mantissa are dropped without moving the exponent.
    EXPECT_NEAR(parse("0." + std::string(40, '3')), 1.0 / 3.0, 1e-15);
    // A long run of digits with a cancelling exponent: the decimal exponent must not overflow.
    EXPECT_NEAR(parse(std::string(100000, '9').append("e-100000")), 1.0, 1e-12);
}

TEST(NumberParseF64, LongDecimalsAreCorrectlyRounded) {
    struct Case {
        std::string text;
        f64 expected;
    };
    // 1 + 2^-53, halfway between 1 and the next double: ties go to the even 1, anything above goes up.
    const std::string half_ulp = "1.00000000000000011102230246251565404236316680908203125";
    const Case cases[] = {
        {"0.0684262433333323333333", 0.0684262433333323333333},
        {"1e23", 1e23},
        {"8.98846567431158e307", 8.98846567431158e307},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above half the smallest: up
        {"2.4703282292062327e-324", 0.0},                      // just below: down
        {"1.7976931348623158e308", DBL_MAX},
        {"1.7976931348623159e308", INFINITY},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.000001234567890123456789", 0.000001234567890123456789},
        {half_ulp, 1.0},
        {half_ulp + std::string(2000, '0') + "1", 1.0 + DBL_EPSILON},
        {"0." + std::string(400, '0') + "1e401", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text), c.expected) << c.text.substr(0, 60);
        EXPECT_EQ(parse("-" + c.text), -c.expected) << c.text.substr(0, 60);
    }
}

TEST(NumberParseF64, EveryDoubleReadsBackFromSeventeenDigits) {
    u64 state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        f64 x;
        memcpy(&x, &state, 8);
        if (!isfinite(x)) {
            continue;
        }
        char text[40];
        snprintf(text, sizeof text, "%.17g", x);
        const f64 back = string_parse_f64(text, (u32)strlen(text));
        ASSERT_EQ(memcmp(&back, &x, 8), 0) << text;
    }
}

TEST(NumberParseF64, ExtremeExponentsReachInfinityOrZero) {
    EXPECT_TRUE(isinf(parse("1e400")));
    EXPECT_GT(parse("1e400"), 0.0);
    EXPECT_TRUE(isinf(parse("-1e99999999999")));
    EXPECT_LT(parse("-1e99999999999"), 0.0);
    EXPECT_EQ(parse("1e-400"), 0.0);
    EXPECT_EQ(parse("1e-99999999999"), 0.0);
    EXPECT_NEAR(parse("1.5e300") / 1.5e300, 1.0, 1e-12);
    EXPECT_NEAR(parse("2.5e-300") / 2.5e-300, 1.0, 1e-12);
    EXPECT_EQ(parse("nan"), 0.0);
    EXPECT_EQ(parse("inf"), 0.0);
}

TEST(NumberCstrParseFloat, ChecksForANumberFirst) {
    struct Case {
        const char* text;
        b32 ok;
        f64 value;
    };
    const Case cases[] = {
        {" +.5", 1, 0.5},  {"x1", 0, 0},   {"", 0, 0},      {"-", 0, 0},
        {"+-5", 0, 0},     {"\t\n3", 1, 3}, {"-2.5x", 1, -2.5}, {".", 1, 0},
    };
    for (const Case& c : cases) {
        f64 v = 99.0;
        EXPECT_EQ(cstr_parse_f64(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99.0) << c.text;
        f32 f = 99.0f;
        EXPECT_EQ(cstr_parse_f32(c.text, &f), c.ok) << c.text;
        EXPECT_EQ(f, c.ok ? (f32)c.value : 99.0f) << c.text;
    }
    f64 v = 1.0;
    EXPECT_FALSE(cstr_parse_f64(nullptr, &v));
    EXPECT_EQ(cstr_to_f64(nullptr), 0.0);
    EXPECT_EQ(cstr_to_f64(" 6.25e1 "), 62.5);
}

TEST(NumberCstrParseFloat, NarrowingRoundsPastTheF32Range) {
    struct Case {
        const char* text;
        f32 expected;
    };
    const Case cases[] = {
        {"0.1", 0.1f},
        {"3.4028235e38", FLT_MAX},  // below the halfway point to 2^128
        {"3.4028236e38", INFINITY},
        {"1e39", INFINITY},
        {"-1e39", -INFINITY},
        {"1e-50", 0.0f},
    };
    for (const Case& c : cases) {
        f32 f = 0;
        EXPECT_TRUE(cstr_parse_f32(c.text, &f)) << c.text;
        EXPECT_EQ(f, c.expected) << c.text;
    }
}

TEST(NumberCstrParseInt, SignsDigitsAndSaturation) {
    struct Case {
        const char* text;
        b32 ok;
        i32 value;  // 5 stands for "out untouched"
    };
    const Case cases[] = {
        {"-42abc", 1, -42},
        {"- 4", 0, 5},
        {"", 0, 5},
        {"x", 0, 5},
        {"  +17", 1, 17},
        {"2147483647", 1, INT32_MAX},
        {"-2147483648", 1, INT32_MIN},
        {"2147483648", 0, INT32_MAX},
        {"-2147483649", 0, INT32_MIN},
        {"4294967297", 0, INT32_MAX},
        {"99999999999999999999999999", 0, INT32_MAX},
        {"000000000000000000012", 1, 12},
    };
    for (const Case& c : cases) {
        i32 v = 5;
        EXPECT_EQ(cstr_parse_int(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    i32 v = 5;
    EXPECT_FALSE(cstr_parse_int(nullptr, &v));
    EXPECT_EQ(v, 5);
}

TEST(NumberCstrParseUint, NoSignAndSaturation) {
    struct Case {
        const char* text;
        b32 ok;
        u32 value;  // 5 stands for "out untouched"
    };
    const Case cases[] = {
        {"+7", 0, 5},
        {"-7", 0, 5},
        {" 12 ", 1, 12},
        {"4294967295", 1, UINT32_MAX},
        {"4294967296", 0, UINT32_MAX},
        {"4294967297", 0, UINT32_MAX},
        {"18446744073709551617", 0, UINT32_MAX},
        {"", 0, 5},
    };
    for (const Case& c : cases) {
        u32 v = 5;
        EXPECT_EQ(cstr_parse_uint(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST(NumberCharClasses, AsciiOnly) {
    EXPECT_TRUE(char_is_ident('_'));
    EXPECT_FALSE(char_is_ident('-'));
    EXPECT_TRUE(char_is_ident('7'));
    EXPECT_FALSE(char_is_ident_start('7'));
    EXPECT_TRUE(char_is_space('\v'));
    EXPECT_FALSE(char_is_space('\0'));
    EXPECT_FALSE(char_is_blank('\n'));
    EXPECT_TRUE(char_is_blank('\t'));
    EXPECT_FALSE(char_in_set('\0', "abc"));
    EXPECT_TRUE(char_in_set('c', "abc"));
    EXPECT_FALSE(char_in_set('c', nullptr));
    // Neighbours of the letter ranges and bytes above 0x7F stay outside every class.
    for (const char c : {'@', '[', '`', '{', '/', ':', (char)0xC3, (char)0xE9}) {
        EXPECT_FALSE(char_is_upper(c) || char_is_lower(c) || char_is_digit(c) || char_is_ident(c) ||
                     char_is_space(c))
            << (int)(u8)c;
        EXPECT_EQ(char_to_lower(c), c);
        EXPECT_EQ(char_to_upper(c), c);
    }
    EXPECT_EQ(char_to_lower('A'), 'a');
    EXPECT_EQ(char_to_lower('Z'), 'z');
    EXPECT_EQ(char_to_upper('a'), 'A');
    EXPECT_EQ(char_to_upper('z'), 'Z');
}

}  // namespace
