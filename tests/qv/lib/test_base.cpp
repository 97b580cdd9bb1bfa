/*
 * Pins the byte sizes of the base types and checks which kind fmt_arg gives a value, called
 * directly or through a QvFmtArgs pack.
 */
#include <gtest/gtest.h>

#include "qv/src/lib/base.h"

TEST(Base, FixedWidthTypesHaveTheirSizes) {
    EXPECT_EQ(sizeof(u8), 1u);
    EXPECT_EQ(sizeof(u16), 2u);
    EXPECT_EQ(sizeof(u64), 8u);
    EXPECT_EQ(sizeof(b32), 4u);
    EXPECT_EQ(sizeof(String), 16u);
}

// 'c' is a char in C++, not an int, so it gets its own kind.
TEST(Base, FmtArgOverloadsPickTheKindOfTheValue) {
    EXPECT_EQ(fmt_arg(1.5).kind, (u32)FMT_FLOAT);
    EXPECT_EQ(fmt_arg((i32)-3).kind, (u32)FMT_INT);
    EXPECT_EQ(fmt_arg((u32)3).kind, (u32)FMT_UINT);
    EXPECT_EQ(fmt_arg('c').kind, (u32)FMT_CHAR);
    EXPECT_EQ(fmt_arg("x").kind, (u32)FMT_CSTR);
    EXPECT_EQ(fmt_hex(255, 4).width, 4);
    String s{(char*)"abc", 3};
    FmtArg a = fmt_arg(s);
    EXPECT_EQ(a.kind, (u32)FMT_STR);
    EXPECT_EQ(a.value.str.length, 3u);
    QvFmtArgs args(1, "two", 3.0);
    EXPECT_EQ(args.args.count, 3);
    EXPECT_EQ(args.args.items[1].kind, (u32)FMT_CSTR);
}
