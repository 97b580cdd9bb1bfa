/*
 * Checks the text formatter, the string builders on top of it and the number printers they share.
 * Formatter tests go through one helper that prints into a prefilled buffer, so a missing
 * terminator or a stray write shows up. Builder tests cover two modes: a fixed builder over a
 * caller's buffer, which cuts the text and answers -1, and a growable one, which takes its memory
 * from an allocator. The growable tests borrow that allocator from a fixture whose arena lives for
 * one test. Very large floats are compared with the C library's output instead of hand-written
 * digits.
 */
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <signal.h>

#include <string>
#include <vector>

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// Weak linkage lets this program link without a definition of the printer. The symbol's address is
// then null, so it has to be tested before each call, as the reflection test does.
void reflect_print_inline(StringBuilder* sb, const void* value, const TypeRecord* type) __attribute__((weak));

namespace {

// Formats into a buffer filled with 0x7f, so the check on buf[n] passes only if the formatter
// wrote the terminator itself. The result is cut at the returned length, not at the first NUL. The
// argument count is narrowed to u8, so a list must stay at 255 entries or fewer.
std::string fmt(const char* format, std::initializer_list<FmtArg> args, u64 capacity = 512, u32* overflow = nullptr) {
    std::string buf(capacity, '\x7f');
    const FmtArgs a = {args.begin(), (u8)args.size()};
    const u64 n = format_to_buffer(buf.data(), capacity, format, &a, overflow);
    EXPECT_EQ(buf[n], '\0');
    return buf.substr(0, n);
}

// The longest text asked of this is -DBL_MAX with 17 decimals: a sign, 309 digits, a point and 17
// decimals, 328 characters, which 512 bytes hold.
std::string snprintf_string(const char* format, double x) {
    char buf[512];
    snprintf(buf, sizeof buf, format, x);
    return buf;
}

// An arena-backed allocator for growable builders.
struct ArenaFixture : testing::Test {
    Arena* arena = nullptr;
    Allocator allocator{};
    void SetUp() override {
        arena = arena_create_raw(QV_MB(4), 0);
        // A fatal failure here leaves SetUp before the allocator is bound to a null arena, and
        // gtest then skips the test body.
        ASSERT_NE(arena, nullptr);
        arena_allocator(&allocator, arena);
    }
    // Growable builders in these tests are not released one by one; their memory goes when the
    // arena does. No builder data may be used after this point.
    void TearDown() override { arena_destroy(arena); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Formatter

TEST(Formatter, PercentSignsAreArgumentsUntilTheyRunOut) {
    EXPECT_EQ(fmt("%%", {}), "%%");
    // There is no escape for a percent sign: the first one takes the 7, and the second is copied
    // as text because the arguments have run out.
    EXPECT_EQ(fmt("%%", {fmt_arg(7)}), "7%");
    EXPECT_EQ(fmt("cpu mem: %/% (%%)", {fmt_arg(1), fmt_arg(2), fmt_arg(3)}), "cpu mem: 1/2 (3%)");
    // The surplus third argument is ignored and is not an error.
    EXPECT_EQ(fmt("% and %", {fmt_arg("a"), fmt_arg("b"), fmt_arg("unused")}), "a and b");
    EXPECT_EQ(fmt("no args %", {}), "no args %");
}

// Widths are minimums: 12345 at width 2 keeps its five digits. Byte sizes change unit at 1024, so
// 1000 stays "1000 B" and 1536 / 1024 gives "1.5 KB". GB is the largest unit, so 3 << 40 prints as
// 3 * 1024 = 3072 GB. A null text prints "(null)" even when a length is given with it.
TEST(Formatter, EachKindPrintsItsValue) {
    const char raw[] = {'a', 'b', 'c', 'd'};
    FmtArg unknown{};
    unknown.kind = 42;
    struct Case {
        FmtArg arg;
        std::string expected;
    } cases[] = {
        {fmt_uint_w(7, 3), "007"},
        {fmt_uint_w(12345, 2), "12345"},
        {fmt_arg((u64)UINT64_MAX), "18446744073709551615"},
        {fmt_arg((i64)INT64_MIN), "-9223372036854775808"},
        {fmt_arg((i32)-42), "-42"},
        {fmt_hex(255, 4), "00ff"},
        {fmt_hex(0), "0"},
        {fmt_hex(0xDEADBEEFull), "deadbeef"},
        {fmt_hex(1, 60), std::string(47, '0') + "1"},  // 47 padding zeros at most
        {fmt_arg('x'), "x"},
        {fmt_arg((const char*)nullptr), "(null)"},
        {fmt_str(raw, 3), "abc"},
        {fmt_str(nullptr, 5), "(null)"},
        {fmt_bytes(1023), "1023 B"},
        {fmt_bytes(1000), "1000 B"},
        {fmt_bytes(1024), "1 KB"},
        {fmt_bytes(1536), "1.5 KB"},
        {fmt_bytes(2048), "2 KB"},
        {fmt_bytes(5ull << 20), "5 MB"},
        {fmt_bytes(1ull << 30), "1 GB"},
        {fmt_bytes(3ull << 40), "3072 GB"},
        {unknown, ""},
    };
    for (const Case& c : cases) {
        // The brackets make an empty result visible and show that the format text after the
        // argument is still printed.
        EXPECT_EQ(fmt("[%]", {c.arg}), std::string("[") + c.expected + "]") << "kind " << c.arg.kind;
    }
    // An unknown kind still consumes its argument.
    EXPECT_EQ(fmt("%%", {unknown, fmt_arg(1)}), "1");
}

// The precision is stored as decimals plus one. Zero means up to two decimals with trailing zeros
// trimmed: 0.125 gives "0.13" and 1.999 gives "2". One means no decimals, so 2.6 gives "3", and
// three means exactly two, so 2.0 gives "2.00". The value 255 does not print 254 decimals because
// the count is capped. Negative zero prints without a sign.
TEST(Formatter, FloatsFollowTheirPrecision) {
    struct Case {
        f64 value;
        u8 precision;
        const char* expected;
    } cases[] = {
        {3.0, 0, "3"},          {-0.5, 0, "-0.5"},   {1.999, 0, "2"},     {1.5, 0, "1.5"},
        {0.125, 0, "0.13"},     {2.0, 0, "2"},       {3.0, 2, "3.0"},     {2.6, 1, "3"},
        {2.0, 3, "2.00"},       {0.125, 3, "0.13"},  {-0.0, 0, "0"},      {1e-9, 0, "0"},
        {1.25, 255, "1.25000000000000000"},          {NAN, 0, "nan"},     {INFINITY, 0, "inf"},
        {-INFINITY, 3, "-inf"}, {9007199254740992.0, 0, "9007199254740992"},
        {1e19, 0, "10000000000000000000"},           {1e19, 3, "10000000000000000000.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt("%", {fmt_float_p(c.value, c.precision)}), c.expected) << c.value << " p" << (int)c.precision;
    }
}

// From 2^64 upwards the whole part no longer fits a u64, so these values cannot be printed through
// the integer path. Precision 4 must match "%.3f", by the same plus-one rule as for small values.
TEST(Formatter, FloatsOfTwoToTheSixtyFourAndAbovePrintTheirWholeValue) {
    const f64 values[] = {18446744073709551616.0, 1e20, 123456789e30, 1e300, DBL_MAX};
    for (f64 v : values) {
        EXPECT_EQ(fmt("%", {fmt_arg(v)}), snprintf_string("%.0f", v));
        EXPECT_EQ(fmt("%", {fmt_arg(-v)}), snprintf_string("%.0f", -v));
        EXPECT_EQ(fmt("%", {fmt_float_p(v, 4)}), snprintf_string("%.3f", v));
    }
    // Pins the capacity constant to the longest output: 328 characters for -DBL_MAX with 17
    // decimals, plus the terminator. Allowing more decimals means raising the constant too. Here
    // the decimals are passed directly, without the plus-one of fmt_float_p.
    char out[FORMAT_DOUBLE_CAPACITY];
    const u32 n = format_double(-DBL_MAX, out, 17, 1);
    EXPECT_EQ(n + 1, (u32)FORMAT_DOUBLE_CAPACITY);
    EXPECT_EQ(std::string(out), snprintf_string("%.17f", -DBL_MAX));
}

TEST(Formatter, DateTimePatterns) {
    const FmtDateTime dt = {2024, 3, 5, 7, 8, 9};
    EXPECT_EQ(fmt("%", {fmt_datetime(dt, "yyyy-MM-dd_HH-mm-ss")}), "2024-03-05_07-08-09");
    const FmtDateTime early = {12, 1, 2, 3, 4, 5};
    EXPECT_EQ(fmt("%", {fmt_datetime(early, "yyyy")}), "0012");
    // A field is recognised only at its full length, four letters for the year and two for the
    // others. Shorter runs are copied as text, and "yyyyy" becomes the year followed by a leftover
    // y.
    EXPECT_EQ(fmt("%", {fmt_datetime(dt, "y yy yyy M d H m s yyyyy")}), "y yy yyy M d H m s 2024y");
    EXPECT_EQ(fmt("<%>", {fmt_datetime(dt, nullptr)}), "<>");

    char out[8];
    // The result is the number of characters written, not the length the whole date would need.
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(format_datetime(&dt, "yyyy-MM-dd", out, sizeof out), 7u);
    EXPECT_STREQ(out, "2024-03");
    // The cut may fall inside a field: of "2024" only "20" fits beside the terminator.
    EXPECT_EQ(format_datetime(&dt, "yyyy", out, 3), 2u);
    EXPECT_STREQ(out, "20");
    EXPECT_EQ(format_datetime(&dt, "yyyy", out, 0), 0u);
}

// The rows sit on calendar edges. The year 2000 has a 29 February because it divides by 400, 2100
// has none, and 31 December 2400 is day 366 of its year. Milliseconds are dropped, not rounded:
// 999 ms past a second still gives that second.
TEST(Formatter, DateFromUnixMilliseconds) {
    struct Case {
        u64 ms;
        FmtDateTime expected;
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {1709622489000ull, {2024, 3, 5, 7, 8, 9}},
        {1709622489999ull, {2024, 3, 5, 7, 8, 9}},
        {951868799000ull, {2000, 2, 29, 23, 59, 59}},
        {4107585600000ull, {2100, 3, 1, 12, 0, 0}},
        {13601001601000ull, {2400, 12, 31, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        FmtDateTime dt;
        EXPECT_EQ(datetime_from_unix_ms(&dt, c.ms), &dt);
        // memcmp looks at the raw bytes of the struct, padding included. If a field is added that
        // introduces padding, compare field by field instead.
        EXPECT_EQ(memcmp(&dt, &c.expected, sizeof dt), 0)
            << c.ms << " -> " << dt.year << "-" << dt.month << "-" << dt.day << " " << dt.hour << ":" << dt.minute
            << ":" << dt.second;
    }
}

TEST(Formatter, CutsAtTheCapacityAndReportsIt) {
    // Starting from 7 proves that the flag is assigned by the call. Later calls check that it is
    // also reset to 0 when the text fits, so callers need not clear it.
    u32 overflow = 7;
    EXPECT_EQ(fmt("abcdef", {}, 4, &overflow), "abc");
    EXPECT_EQ(overflow, 1u);
    // Exact fit: two characters plus the terminator fill the three bytes, and that is no cut.
    EXPECT_EQ(fmt("ab", {}, 3, &overflow), "ab");
    EXPECT_EQ(overflow, 0u);
    EXPECT_EQ(fmt("x%", {fmt_arg("hello")}, 4, &overflow), "xhe");
    EXPECT_EQ(overflow, 1u);
    // The walk stops before the placeholder: that is a cut too.
    EXPECT_EQ(fmt("abc%", {fmt_arg(1)}, 4, &overflow), "abc");
    EXPECT_EQ(overflow, 1u);
    EXPECT_EQ(fmt("x%", {fmt_datetime({2024, 3, 5, 0, 0, 0}, "yyyy-MM")}, 5, &overflow), "x202");
    EXPECT_EQ(overflow, 1u);
    EXPECT_EQ(fmt("abc", {}, 1, &overflow), "");
    EXPECT_EQ(overflow, 1u);

    char buf[4] = {'z', 'z', 'z', 'z'};
    overflow = 7;
    // With capacity 0 there is no room even for a terminator, so nothing is written and the flag
    // reads 0 although the text was lost. Callers have to check for a zero capacity themselves.
    EXPECT_EQ(format_to_buffer(buf, 0, "abc", nullptr, &overflow), 0u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(overflow, 0u);
    // A null format leaves the buffer as it was, without a terminator.
    EXPECT_EQ(format_to_buffer(buf, sizeof buf, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(format_to_buffer(nullptr, 8, "abc", nullptr, nullptr), 0u);
}

TEST(Formatter, ReflectedValuesPrintTheirTypeNameThenTheValue) {
    // A record type without fields: the name comes first, then whatever the
    // one-line printer makes of the value (nothing when it is not linked in).
    TypeRecord type{};
    type.name = "Vec3";
    type.size = 12;
    type.alignment = 4;
    const TypeRecord* record = &type;
    const float v[3] = {1, 2, 3};
    std::string value_text;
    // The expected text is built with the same printer the formatter would reach, so the test
    // holds whether or not the printer is linked in.
    if (reflect_print_inline) {
        char buf[64];
        StringBuilder sb;
        sb_init(&sb, buf, sizeof buf);
        reflect_print_inline(&sb, v, record);
        value_text.assign(buf, sb.length);
    }
    u32 overflow = 1;
    EXPECT_EQ(fmt("<%>", {fmt_reflect(v, record)}, 64, &overflow), "<Vec3 " + value_text + ">");
    EXPECT_EQ(overflow, 0u);
    EXPECT_EQ(fmt("<%>", {fmt_reflect(v, record)}, 4, &overflow), "<Ve");
    EXPECT_EQ(overflow, 1u);
    // Capacity 7 holds exactly "<Vec3 ". The closing bracket is lost in either case, so the cut is
    // reported even if the value itself prints nothing.
    EXPECT_EQ(fmt("<%>", {fmt_reflect(v, record)}, 7, &overflow), "<Vec3 ");
    EXPECT_EQ(overflow, 1u);
}

TEST(Formatter, NumberPrinters) {
    char out[32];
    EXPECT_EQ(u64_to_dec(0, out), 1u);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(u64_to_dec(UINT64_MAX, out), 20u);
    EXPECT_STREQ(out, "18446744073709551615");
    EXPECT_EQ(i64_to_dec(INT64_MIN, out), 20u);
    EXPECT_STREQ(out, "-9223372036854775808");
    EXPECT_EQ(u64_to_hex(0, out), 1u);
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(u64_to_hex(UINT64_MAX, out), 16u);
    EXPECT_STREQ(out, "ffffffffffffffff");

    // The padded printer adds no terminator: the z after "00042" must survive. When the buffer is
    // too short the leading characters stay, so 7 at width 4 is "0007" and two bytes keep "00".
    memset(out, 'z', sizeof out);
    EXPECT_EQ(u64_to_dec_padded(out, sizeof out, 42, 5), 5u);
    EXPECT_EQ(std::string(out, 6), "00042z");
    EXPECT_EQ(u64_to_dec_padded(out, 3, 12345, 0), 3u);
    EXPECT_EQ(std::string(out, 3), "123");
    EXPECT_EQ(u64_to_dec_padded(out, 2, 7, 4), 2u);
    EXPECT_EQ(std::string(out, 2), "00");

    EXPECT_EQ(f64_scale_round(1.5, 1), 2u);
    // 0.125 * 100 is exactly 12.5 and gives 13, so halves round up; rounding to even would give
    // 12.
    EXPECT_EQ(f64_scale_round(0.125, 100), 13u);
    EXPECT_EQ(f64_scale_round(1e19, 1), 10000000000000000000ull);
    // Results that do not fit a u64 saturate at UINT64_MAX, and negative numbers and NaN give 0.
    // Callers must deal with the sign before calling.
    EXPECT_EQ(f64_scale_round(18446744073709551616.0, 1), UINT64_MAX);
    EXPECT_EQ(f64_scale_round(1e300, 1000), UINT64_MAX);
    EXPECT_EQ(f64_scale_round(-3.0, 1), 0u);
    EXPECT_EQ(f64_scale_round(NAN, 1), 0u);

    EXPECT_EQ(format_double_trimmed(2.50, out, 5), 3u);
    EXPECT_STREQ(out, "2.5");
}

TEST(Formatter, StringFormatGrowsUntilTheWholeTextFits) {
    // A 300-character format whose arguments expand far past the first buffer.
    std::string format;
    std::string expected;
    std::vector<FmtArg> args;
    const std::string word(40, 'w');
    for (int i = 0; i < 100; ++i) {
        format += "<%>";
        expected += "<" + word + std::to_string(i) + ">";
    }
    // The texts are all stored before a pointer to one is taken, because a growing vector moves
    // its strings.
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) {
        texts.push_back(word + std::to_string(i));
    }
    for (const std::string& t : texts) {
        args.push_back(fmt_arg(t.c_str()));
    }
    ASSERT_EQ(format.size(), 300u);

    Arena* arena = arena_create_raw(QV_MB(1), 0);
    Allocator al;
    arena_allocator(&al, arena);
    // One hundred arguments fit the u8 count. The expected text is 100 * 42 characters plus 190
    // digits, 4390 in total.
    const FmtArgs a = {args.data(), (u8)args.size()};
    const String s = string_format(&al, format.c_str(), &a);
    EXPECT_EQ(std::string(s.value, s.len), expected);
    EXPECT_EQ(s.value[s.len], '\0');

    const String small = string_formatf(&al, "% + % = %", 1, 2, 3.5);
    EXPECT_EQ(std::string(small.value, small.len), "1 + 2 = 3.5");
    arena_destroy(arena);
}

// ---------------------------------------------------------------------------
// sb_format

using SbFormat = ArenaFixture;

TEST_F(SbFormat, GrowableBuilderGrowsPastAShortEstimate) {
    StringBuilder sb;
    sb_create(&sb, 0, &allocator);
    // 1e300 prints 301 digits, and the growable builder must make room for them and still return
    // 0.
    EXPECT_EQ(sb_formatf(&sb, "v=%", 1e300), 0);
    EXPECT_EQ(std::string(sb_data(&sb)), "v=" + snprintf_string("%.0f", 1e300));

    // Ten padded hex numbers print 480 characters against an estimate of 394.
    StringBuilder wide;
    sb_create(&wide, 0, &allocator);
    std::vector<FmtArg> args(10, fmt_hex(0xab, 48));
    // Each number is padded to 48 digits, 46 zeros and "ab", which gives the 480 characters.
    const FmtArgs a = {args.data(), 10};
    EXPECT_EQ(sb_format(&wide, "%%%%%%%%%%", &a), 0);
    EXPECT_EQ(sb_len(&wide), 480u);
    EXPECT_EQ(std::string(sb_data(&wide), 48), std::string(46, '0') + "ab");
    EXPECT_EQ(strlen(sb_data(&wide)), 480u);

    EXPECT_EQ(sb_formatf(&wide, "|%|", "end"), 0);
    // The data pointer is fetched again after the append, since growing may have moved the text.
    EXPECT_EQ(std::string(sb_data(&wide) + 480), "|end|");
}

// Uses the fixture although it needs no arena: gtest requires one fixture class for a whole suite.
TEST_F(SbFormat, FixedBuilderKeepsWhatFitsAndReportsTheCut) {
    char buf[16];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    EXPECT_EQ(sb_formatf(&sb, "id % ", 42), 0);
    // "id 42 " takes 6 of the 15 usable characters, so 9 characters of the new text fit. The part
    // that fits stays in place despite the -1.
    EXPECT_EQ(sb_formatf(&sb, "name %", "abcdefghij"), -1);
    EXPECT_STREQ(buf, "id 42 name abcd");
    EXPECT_EQ(sb_len(&sb), 15u);
    EXPECT_EQ(sb_formatf(&sb, "x"), -1);
    EXPECT_STREQ(buf, "id 42 name abcd");
}

TEST_F(SbFormat, FixedBuilderWithRoomGetsTextPastTheEstimate) {
    char buf[1024];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    const Arena* scratch = tctx_scratch(nullptr);
    // Records how much of the thread's scratch arena is in use, so that a temporary left behind by
    // the call would show up afterwards.
    const u64 used = arena_used(scratch);
    EXPECT_EQ(sb_formatf(&sb, "%", 1e300), 0);
    EXPECT_EQ(std::string(buf), snprintf_string("%.0f", 1e300));
    EXPECT_EQ(arena_used(scratch), used) << "scratch memory is handed back";
}

// ---------------------------------------------------------------------------
// Builders

TEST(StringBuilder, FixedBuilderCutsAndDrops) {
    char buf[8];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    EXPECT_EQ(sb_push_cstr(&sb, "abcdef"), 0);
    // One character of room is left, so x is stored and yz is lost. A failing push may therefore
    // still change the text.
    EXPECT_EQ(sb_push_str(&sb, "xyz", 3), -1);
    EXPECT_STREQ(buf, "abcdefx");
    EXPECT_EQ(sb_room(&sb), 0u);
    EXPECT_EQ(sb_push_char(&sb, 'q'), -1);
    // An empty push succeeds even on a full builder, as nothing is lost.
    EXPECT_EQ(sb_push_str(&sb, "", 0), 0);
    EXPECT_STREQ(buf, "abcdefx");
    EXPECT_EQ(sb_len(&sb), 7u);

    sb_clear(&sb);
    EXPECT_EQ(sb_data(&sb), buf);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(sb_room(&sb), 7u);

    // The result of a line or a quoted text is that of its last character.
    EXPECT_EQ(sb_push_line(&sb, "abcdef"), 0);
    // The builder is already full, so both the z and its newline are dropped.
    EXPECT_EQ(sb_push_line(&sb, "z"), -1);
    EXPECT_STREQ(buf, "abcdef\n");
    sb_clear(&sb);
    EXPECT_EQ(sb_push_quoted(&sb, "abcde"), 0);
    EXPECT_STREQ(buf, "\"abcde\"");
    sb_clear(&sb);
    // The opening quote and six letters fill the seven characters, so the closing quote is lost. A
    // -1 here means the text in the buffer is unbalanced.
    EXPECT_EQ(sb_push_quoted(&sb, "abcdef"), -1);
    EXPECT_STREQ(buf, "\"abcdef");
}

TEST(StringBuilder, FixedBuilderWithoutBuffer) {
    char sentinel = 'z';
    StringBuilder sb;
    sb_init(&sb, &sentinel, 0);
    EXPECT_EQ(sentinel, 'z');
    EXPECT_EQ(sb_data(&sb), &sentinel);
    EXPECT_EQ(sb_room(&sb), 0u);
    // Without a buffer even an empty text is refused, unlike on a full builder, because there is
    // nowhere to put a terminator. A null text and a NUL character still count as nothing to do
    // and return 0.
    EXPECT_EQ(sb_push_str(&sb, "", 0), -1);
    EXPECT_EQ(sb_push_str(&sb, "a", 1), -1);
    EXPECT_EQ(sb_push_cstr(&sb, "abc"), -1);
    EXPECT_EQ(sb_push_char(&sb, 'a'), -1);
    EXPECT_EQ(sb_push_space(&sb), -1);
    EXPECT_EQ(sb_push_str(&sb, nullptr, 3), 0);
    EXPECT_EQ(sb_push_char(&sb, 0), 0);
    EXPECT_EQ(sb_formatf(&sb, "x"), -1);
    sb_push_u64(&sb, 123);
    sb_push_f64(&sb, 1.5, 2);
    sb_clear(&sb);
    EXPECT_EQ(sentinel, 'z');
    EXPECT_EQ(sb_len(&sb), 0u);
}

using GrowableBuilder = ArenaFixture;

TEST_F(GrowableBuilder, GrowsByDoubling) {
    StringBuilder sb;
    sb_create(&sb, 0, &allocator);
    // Creating with capacity 0 allocates nothing, so the data pointer stays null until the first
    // push. Creating with 64 gives an empty, terminated string at once.
    EXPECT_EQ(sb_data(&sb), nullptr);
    EXPECT_EQ(sb_push_char(&sb, 'a'), 0);
    EXPECT_EQ(sb.capacity, 64u);
    EXPECT_STREQ(sb_data(&sb), "a");

    StringBuilder big;
    sb_create(&big, 64, &allocator);
    EXPECT_EQ(big.capacity, 64u);
    EXPECT_STREQ(sb_data(&big), "");
    const std::string hundred(100, 'h');
    EXPECT_EQ(sb_push_str(&big, hundred.data(), 100), 0);
    // 100 characters and the terminator exceed 64, so the capacity doubles to 128. The next push
    // needs 401 bytes and doubles twice, through 256 to 512.
    EXPECT_EQ(big.capacity, 128u);
    const std::string more(300, 'm');
    EXPECT_EQ(sb_push_cstr(&big, more.c_str()), 0);
    EXPECT_EQ(big.capacity, 512u);
    EXPECT_EQ(std::string(sb_data(&big)), hundred + more);

    // The 2000 is a total and not room on top of the 400 characters held, which would have needed
    // 4096.
    sb_reserve(&big, 2000);
    EXPECT_EQ(big.capacity, 2048u);
    EXPECT_EQ(std::string(sb_data(&big)), hundred + more);

    // Clearing keeps the memory, so a builder can be reused without allocating again.
    sb_clear(&big);
    EXPECT_EQ(big.capacity, 2048u);
    EXPECT_STREQ(sb_data(&big), "");
    sb_push_u64(&big, UINT64_MAX);
    sb_push_space(&big);
    sb_push_u32(&big, 7);
    EXPECT_STREQ(sb_data(&big), "18446744073709551615 7");
}

TEST(StringBuilder, NumberAppendsKeepTheLeadingDigitsThatFit) {
    char buf[10];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    sb_push_cstr(&sb, "abcd");
    sb_push_u64(&sb, UINT64_MAX);  // capacity exceeds the length by 6: five digits and the NUL
    EXPECT_STREQ(buf, "abcd18446");

    char wide[32];
    sb_init(&sb, wide, sizeof wide);
    sb_push_u32(&sb, 0);
    sb_push_char(&sb, ',');
    sb_push_u32(&sb, UINT32_MAX);
    EXPECT_STREQ(wide, "0,4294967295");
}

// Seven characters are stored, so four digits and the terminator fill the remaining five bytes.
TEST(StringBuilder, LargestU64IntoAFixedBuilderFiveBytesShort) {
    char buf[12];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    sb_push_cstr(&sb, "1234567");
    sb_push_u64(&sb, UINT64_MAX);
    EXPECT_STREQ(buf, "12345671844");
    EXPECT_EQ(sb_len(&sb), 11u);
}

// The count is a maximum of decimals, without the plus-one of fmt_float_p, and trailing zeros go:
// 1.5 with 3 stays "1.5". Halves round away from zero, so -0.25 with 1 gives "-0.3". The zero
// after the point in 0.05 must be kept, and a result of zero carries no sign. The last two rows
// exceed the u64 range.
TEST(StringBuilder, FloatAppends) {
    struct Case {
        f64 value;
        u32 decimals;
        const char* expected;
    } cases[] = {
        {12.0, 2, "12"},
        {0.125, 2, "0.13"},
        {1.5, 3, "1.5"},
        {2.0, 3, "2"},
        {-0.25, 1, "-0.3"},
        {0.004, 2, "0"},
        {-0.0, 2, "0"},
        {123.456, 0, "123"},
        {0.05, 3, "0.05"},
        {0.5, 25, "0.5"},
        {1e20, 2, "100000000000000000000"},
        {-3e19, 0, "-30000000000000000000"},
    };
    for (const Case& c : cases) {
        char buf[128];
        StringBuilder sb;
        sb_init(&sb, buf, sizeof buf);
        sb_push_f64(&sb, c.value, c.decimals);
        EXPECT_STREQ(buf, c.expected) << c.value << " with " << c.decimals;
    }
}

// The suffix DeathTest makes gtest run this suite before the others. The statement runs in a child
// process, and the expected message is a regular expression matched against its stderr, which is
// why the parentheses are escaped.
TEST(StringBuilderDeathTest, CreatingWithoutAnAllocatorAsserts) {
    StringBuilder sb;
    EXPECT_EXIT(sb_create(&sb, 16, nullptr), testing::KilledBySignal(SIGTRAP),
                "assert triggered: sb_create needs an allocator; for a fixed caller-owned buffer use "
                "sb_init\\(&sb, buf, cap\\) instead");
}
