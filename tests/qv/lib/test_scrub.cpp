#include <gtest/gtest.h>

#include <string>

#include "qv/src/lib/scrub.h"

static std::string scrub(std::string s) {
    const u32 n = scrub_user_paths(s.data(), (u32)s.size());
    return s.substr(0, n);
}

TEST(Scrub, UserPathsTable) {
    const std::string name70(70, 'n');
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"C:\\Users\\alice\\AppData\\Local", "~\\AppData\\Local"},
        {"D:/users/Bob Smith/x", "~/x"},
        {"C:\\\\Users\\\\alice\\\\x", "~\\\\x"},  // JSON text
        {"/home/bob", "~"},
        {"C:\\Users\\bob\nnext", "~\nnext"},
        {"/Users/alice/Documents", "~/Documents"},
        {"/USERS/Al.ice-1_x/y", "~/y"},
        {"/home/\xc3\xa9mile/x", "~/x"},  // UTF-8 bytes belong to the name
        {"/users//x", "/users//x"},      // empty name
        {"/home/", "/home/"},
        {"xC:\\Users\\a\\b", "xC:\\Users\\a\\b"},  // the letter ends a longer word
        {"abc/home/x/y", "abc~/y"},
        {"C:\\Users\\Public\\x", "~\\x"},
        {"\"C:\\\\Users\\\\Jo Ann\"", "\"~ Ann\""},  // cut at the first space before the quote
        {"\"C:\\Users\\joann\"", "\"~\""},             // replaced up to the quote
        {"C:\\Users\\" + name70, "~" + name70.substr(64)},
        {"a C:\\Users\\x\\1 and /home/y/2 and D:/Users/z/3", "a ~\\1 and ~/2 and ~/3"},
        {"C:\\Users\\", "C:\\Users\\"},
        {"C:Users\\a", "C:Users\\a"},
        {"C:\\Usersx\\a", "C:\\Usersx\\a"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(scrub(c.in), c.out) << c.in;
}

TEST(Scrub, AfterFirstLine) {
    std::string none = "no line feed /home/a";
    EXPECT_EQ(scrub_user_paths_after_first_line(none.data(), (u32)none.size()), 0u);
    std::string two = "cut line /home/a\nsecond /home/bob/x\n";
    const u32 n = scrub_user_paths_after_first_line(two.data(), (u32)two.size());
    EXPECT_EQ(two.substr(0, n), "second ~/x\n");
}

TEST(Scrub, SmallPieces) {
    EXPECT_EQ(scrub_separator_length("a\\\\b", 4, 1), 2u);
    EXPECT_EQ(scrub_separator_length("a\\b", 3, 1), 1u);
    EXPECT_EQ(scrub_separator_length("a/b", 3, 1), 1u);
    EXPECT_EQ(scrub_separator_length("a/b", 3, 3), 0u);
    EXPECT_EQ(scrub_separator_length("ab", 2, 0), 0u);
    EXPECT_TRUE(scrub_is_name_char(' '));
    EXPECT_TRUE(scrub_is_name_char(0xC3));
    EXPECT_FALSE(scrub_is_name_char('"'));
    EXPECT_FALSE(scrub_is_name_char('\t'));
    EXPECT_FALSE(scrub_is_name_char(0));
    u64 v = 7;
    EXPECT_TRUE(scrub_parse_decimal("0123", &v));
    EXPECT_EQ(v, 123u);
    EXPECT_FALSE(scrub_parse_decimal("12a", &v));
    EXPECT_FALSE(scrub_parse_decimal("", &v));
    EXPECT_FALSE(scrub_parse_decimal(nullptr, &v));
    EXPECT_EQ(v, 123u);
    EXPECT_EQ(scrub_match_home("/home/ab/c", 10, 0), 8u);
    EXPECT_EQ(scrub_match_home("/home/ab/c", 7, 0), 7u);  // the run stops at the given end
}
