#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/str.h"
#include "tests/qv/lib/string_test_text.h"

namespace {

class StrTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = arena_create_raw(QV_MB(8), 0);
        ASSERT_NE(arena, nullptr);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    // An allocated result: the expected bytes followed by its own NUL.
    void expect_copy(String s, const char* expected) {
        ASSERT_NE(s.value, nullptr) << expected;
        EXPECT_EQ(str(s), expected);
        EXPECT_EQ(s.value[s.len], 0) << expected;
    }

    Arena* arena = nullptr;
    Allocator alloc{};
};

TEST(StrQueries, CompareAndMismatch) {
    struct Case {
        const char* a;
        const char* b;
        i32 compare;
        u32 mismatch;
    };
    const Case cases[] = {
        {"abc", "abc", 0, STRING_NOT_FOUND},
        {"abc", "abd", 'c' - 'd', 2},
        {"ab", "abc", -1, 2},
        {"abc", "ab", 1, 2},
        {"", "", 0, STRING_NOT_FOUND},
        {"\xff", "a", 0xff - 'a', 0},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(string_compare(S(c.a), S(c.b)), c.compare) << c.a << " " << c.b;
        EXPECT_EQ(string_mismatch(S(c.a), S(c.b)), c.mismatch) << c.a << " " << c.b;
        EXPECT_EQ(string_equal(S(c.a), S(c.b)), c.compare == 0);
    }
    EXPECT_TRUE(string_equal(String{nullptr, 0}, S("")));
    EXPECT_TRUE(string_equal_nocase(S("HeLLo"), S("hello")));
    EXPECT_FALSE(string_equal_nocase(S("hello!"), S("hello")));
    EXPECT_FALSE(string_equal_nocase(S("["), S("{")));  // only letters fold
}

TEST(StrQueries, Search) {
    EXPECT_EQ(string_find(S("abcabc"), S("bc")), 1u);
    EXPECT_EQ(string_find_last(S("abcabc"), S("bc")), 4u);
    EXPECT_EQ(string_find_last(S("abcabc"), S("abc")), 3u);
    EXPECT_EQ(string_find_last(S("abcabc"), S("")), 6u);
    EXPECT_EQ(string_find(S("abc"), S("")), 0u);
    EXPECT_EQ(string_find(S("abc"), S("abcd")), STRING_NOT_FOUND);
    EXPECT_EQ(string_find(S("ab"), S("x")), STRING_NOT_FOUND);
    EXPECT_EQ(string_find_last(S("ab"), S("x")), STRING_NOT_FOUND);
    EXPECT_EQ(string_find_any(S("key=value;x"), ";="), 3u);
    EXPECT_EQ(string_find_any(S("abc"), ""), STRING_NOT_FOUND);
    EXPECT_EQ(string_find_any(S(""), "a"), STRING_NOT_FOUND);
    EXPECT_EQ(string_find_any(String{(char*)"a\0b", 3}, "b"), 2u);
    EXPECT_EQ(string_count(S("aaaa"), S("aa")), 2u);
    EXPECT_EQ(string_count(S("aaa"), S("aa")), 1u);
    EXPECT_EQ(string_count(S("abc"), S("")), 0u);
    EXPECT_TRUE(string_contains(S("abc"), S("")));
    EXPECT_TRUE(string_contains(S(""), S("")));
    EXPECT_TRUE(string_contains_nocase(S("Hello World"), S("WORLD")));
    EXPECT_FALSE(string_contains_nocase(S("Hello"), S("worl")));
    EXPECT_TRUE(string_starts_with(S("abc"), S("")));
    EXPECT_TRUE(string_starts_with(S("abc"), S("ab")));
    EXPECT_FALSE(string_starts_with(S("ab"), S("abc")));
    EXPECT_TRUE(string_ends_with(S("file.txt"), S(".txt")));
    EXPECT_TRUE(string_ends_with(S("x"), S("")));
    EXPECT_FALSE(string_ends_with(S("txt"), S(".txt")));
}

TEST(StrQueries, ParseNumber) {
    struct Case {
        const char* text;
        b32 ok;
        f64 value;
    };
    const Case cases[] = {
        {" -3.5", 1, -3.5}, {".25", 1, 0.25}, {"+", 0, 0}, {"-x", 0, 0}, {"", 0, 0}, {"abc", 0, 0}, {"  ", 0, 0},
    };
    for (const Case& c : cases) {
        f64 v = 99;
        EXPECT_EQ(string_parse_number(S(c.text), &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99.0) << c.text;
    }
    f64 v = 99;
    EXPECT_FALSE(string_parse_number(String{nullptr, 0}, &v));
    // The length bounds the parse.
    EXPECT_TRUE(string_parse_number(String{(char*)"12345", 2}, &v));
    EXPECT_EQ(v, 12.0);
}

TEST_F(StrTest, StripAndSplit) {
    EXPECT_EQ(str(string_strip_prefix(S("assets/x"), S("assets/"))), "x");
    EXPECT_EQ(string_strip_prefix(S("assets/x"), S("cooked/")).value, nullptr);
    expect_copy(string_strip_suffix_copy(S("model.glb"), S(".glb"), &alloc), "model");
    EXPECT_EQ(string_strip_suffix_copy(S("model.glb"), S(".gltf"), &alloc).value, nullptr);

    StringPair p{};
    ASSERT_TRUE(string_split_first(S("a=b=c"), S("="), &p, &alloc));
    expect_copy(p.head, "a");
    EXPECT_EQ(str(p.tail), "b=c");
    ASSERT_TRUE(string_split_last(S("a=b=c"), S("="), &p, &alloc));
    expect_copy(p.head, "a=b");
    EXPECT_EQ(str(p.tail), "c");
    ASSERT_TRUE(string_split_first(S("key::value"), S("::"), &p, &alloc));
    expect_copy(p.head, "key");
    EXPECT_EQ(str(p.tail), "value");

    ASSERT_TRUE(string_split_first(S("abc"), S(""), &p, &alloc));
    expect_copy(p.head, "");
    EXPECT_EQ(str(p.tail), "abc");
    ASSERT_TRUE(string_split_last(S("abc"), S(""), &p, &alloc));
    expect_copy(p.head, "abc");
    EXPECT_EQ(p.tail.len, 0u);

    EXPECT_FALSE(string_split_first(S("abc"), S("="), &p, &alloc));
    EXPECT_FALSE(string_split_last(S("abc"), S("="), &p, &alloc));
}

TEST_F(StrTest, Trim) {
    EXPECT_EQ(string_trim(S("   "), &alloc).value, nullptr);
    EXPECT_EQ(string_trim(S(""), &alloc).value, nullptr);
    EXPECT_EQ(string_trim(String{nullptr, 0}, &alloc).value, nullptr);
    expect_copy(string_trim(S("\tx\n"), &alloc), "x");
    expect_copy(string_trim(S(" \v\fa b\r "), &alloc), "a b");

    expect_copy(string_trim_chars(S("--[x]--"), "-[]", &alloc), "x");
    expect_copy(string_trim_chars(S("abc"), "", &alloc), "abc");
    EXPECT_EQ(string_trim_chars(S("----"), "-", &alloc).value, nullptr);
    EXPECT_EQ(string_trim_chars(S("abc"), nullptr, &alloc).value, nullptr);
}

TEST_F(StrTest, Copies) {
    expect_copy(string_from_cstr("hello", &alloc), "hello");
    EXPECT_EQ(string_from_cstr(nullptr, &alloc).value, nullptr);
    expect_copy(string_from_bytes("hello", 3, &alloc), "hel");
    const String src = S("hello");
    expect_copy(string_dup_prefix(&src, 2, &alloc), "he");
    expect_copy(string_dup_prefix(&src, 50, &alloc), "hello");  // never reads past the slice

    char* c = string_to_cstr(String{(char*)"abcdef", 3}, &alloc);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "abc");
    char* d = string_dup_n(&alloc, "xyz!", 3);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "xyz");

    char buf[16];
    memset(buf, 'z', sizeof(buf));
    string_to_lower_buf(buf, S("MiXeD-9"));
    EXPECT_STREQ(buf, "mixed-9");
    string_to_upper_buf(buf, S("MiXeD-9"));
    EXPECT_STREQ(buf, "MIXED-9");
}

TEST_F(StrTest, Replace) {
    struct Case {
        const char* s;
        const char* needle;
        const char* replacement;
        const char* expected;
        u32 replacements;
    };
    const Case cases[] = {
        {"aaa", "aa", "b", "ba", 1},
        {"a.b.c", ".", "::", "a::b::c", 2},
        {"abc", "", "x", "abc", 0},
        {"ab", "abc", "x", "ab", 0},
        {"xx", "x", "", "", 2},
        {"hello", "z", "y", "hello", 0},
        {"%name% and %name%", "%name%", "qv", "qv and qv", 2},
    };
    for (const Case& c : cases) {
        const String r = string_replace_all(S(c.s), S(c.needle), S(c.replacement), &alloc);
        expect_copy(r, c.expected);
        const u32 n = string_replaced_length(S(c.s), S(c.needle), S(c.replacement));
        EXPECT_EQ(n, strlen(c.expected)) << c.s;
        std::vector<char> out(n + 1, '#');
        EXPECT_EQ(string_replace_into(S(c.s), S(c.needle), S(c.replacement), out.data()), c.replacements) << c.s;
        EXPECT_STREQ(out.data(), c.expected);
    }
}

TEST_F(StrTest, ReplaceRefusesALengthBeyondU32) {
    // 2^16 needles each turned into 2^16 bytes: 2^32 bytes, one past the u32 range.
    const std::string s(65536, 'x');
    const std::string big(65536, 'y');
    EXPECT_EQ(string_replaced_length(S(s), S("x"), S(big)), 0xFFFFFFFFu);
    EXPECT_EQ(string_replace_all(S(s), S("x"), S(big), &alloc).value, nullptr);
}

TEST_F(StrTest, SplitWords) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"camelCase", "camel Case"},     {"HTTPServer", "HTTP Server"},   {"XMLHttpRequest", "XML Http Request"},
        {"player2Score", "player2 Score"}, {"Already", "Already"},        {"ABC", "ABC"},
        {"already split", "already split"}, {"", ""},                     {"aB", "a B"},
    };
    for (const Case& c : cases) {
        expect_copy(string_split_words(S(c.in), &alloc), c.out);
    }
}

std::vector<std::string> split_all(const char* text, const char* sep) {
    StringSplitter sp;
    string_split_init(&sp, S(text), S(sep));
    std::vector<std::string> out;
    String piece;
    while (string_split_next(&sp, &piece)) {
        out.push_back(str(piece));
        if (out.size() > 100) {
            break;
        }
    }
    EXPECT_FALSE(string_split_next(&sp, &piece));
    return out;
}

TEST(StrSplitter, Pieces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_all("a,b,", ","), (V{"a", "b", ""}));
    EXPECT_EQ(split_all("", ","), (V{""}));
    EXPECT_EQ(split_all(",,x", ","), (V{"", "", "x"}));
    EXPECT_EQ(split_all("a::b:c", "::"), (V{"a", "b:c"}));
    EXPECT_EQ(split_all("abc", "abc"), (V{"", ""}));
    EXPECT_EQ(split_all("abc", ""), (V{"abc"}));  // an empty separator must not loop
}

std::vector<std::string> tokens(const char* text, const char* delims) {
    StringTokenizer tk;
    string_tokenizer_init(&tk, S(text), delims);
    std::vector<std::string> out;
    String t;
    while (string_tokenizer_next(&tk, &t)) {
        out.push_back(str(t));
        if (out.size() > 100) {
            break;
        }
    }
    return out;
}

TEST(StrTokenizer, Tokens) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("  ab cd  ", " "), (V{"ab", "cd"}));
    EXPECT_EQ(tokens("key\t value  \t", " \t"), (V{"key", "value"}));
    EXPECT_EQ(tokens("   ", " "), V{});
    EXPECT_EQ(tokens("", " "), V{});
    EXPECT_EQ(tokens("a b", ""), (V{"a b"}));
    EXPECT_EQ(tokens("a b", nullptr), (V{"a b"}));

    // The position stays on the delimiter that ended the token.
    StringTokenizer tk;
    string_tokenizer_init(&tk, S("ab;cd"), ";");
    String t;
    ASSERT_TRUE(string_tokenizer_next(&tk, &t));
    EXPECT_EQ(tk.pos, 2u);
}

TEST(StrCstr, Predicates) {
    EXPECT_FALSE(cstr_contains("", ""));
    EXPECT_TRUE(cstr_contains_nocase("", ""));
    EXPECT_TRUE(cstr_contains("abc", ""));
    EXPECT_TRUE(cstr_contains("abcabd", "abd"));
    EXPECT_FALSE(cstr_contains("ab", "abc"));
    EXPECT_FALSE(cstr_contains(nullptr, "a"));
    EXPECT_FALSE(cstr_contains_nocase(nullptr, ""));
    EXPECT_TRUE(cstr_contains_nocase("Vulkan Device", "DEVICE"));
    EXPECT_FALSE(cstr_contains_nocase("", "a"));

    EXPECT_TRUE(cstr_equal("abc", "abc"));
    EXPECT_FALSE(cstr_equal("abc", "abcd"));
    EXPECT_FALSE(cstr_equal("abc", nullptr));
    EXPECT_TRUE(cstr_equal_nocase("ABC", "abc"));
    EXPECT_FALSE(cstr_equal_nocase("ABC", "abcd"));
    EXPECT_EQ(cstr_compare("abc", "abd"), 'c' - 'd');
    EXPECT_EQ(cstr_compare("ab", "abc"), -'c');
    EXPECT_EQ(cstr_compare("\xe0", "a"), 0xe0 - 'a');
    EXPECT_EQ(cstr_compare("same", "same"), 0);

    EXPECT_TRUE(cstr_ends_with("shader.hlsl", ".hlsl"));
    EXPECT_TRUE(cstr_ends_with("x", ""));
    EXPECT_FALSE(cstr_ends_with("hlsl", ".hlsl"));
    EXPECT_FALSE(cstr_ends_with(nullptr, ""));
    EXPECT_FALSE(cstr_ends_with("x", nullptr));
}

TEST(StrCstr, Find) {
    const char* s = "one two two";
    EXPECT_EQ(cstr_find(s, "two"), s + 4);
    EXPECT_EQ(cstr_find(s, "three"), nullptr);
    EXPECT_EQ(cstr_find(nullptr, "x"), nullptr);
    EXPECT_EQ(cstr_index_of(s, "two"), 4u);
    EXPECT_EQ(cstr_index_of(s, "twos"), STRING_NOT_FOUND);
    EXPECT_EQ(cstr_index_of(s, nullptr), STRING_NOT_FOUND);
    const char* path = "a/b/c";
    EXPECT_EQ(cstr_find_last_char(path, '/'), path + 3);
    EXPECT_EQ(cstr_find_last_char(path, 'x'), nullptr);
    EXPECT_EQ(cstr_find_last_char("", 'x'), nullptr);
    EXPECT_EQ(cstr_find_last_char(nullptr, 'x'), nullptr);
    EXPECT_EQ(cstr_length("four"), 4u);
    EXPECT_EQ(cstr_length(nullptr), 0u);
    EXPECT_TRUE(string_equal_len("ab", 2, "abc", 2));
    EXPECT_FALSE(string_equal_len("ab", 2, "abc", 3));
}

TEST(StrCstr, BoundedCopies) {
    char buf[8];
    EXPECT_EQ(cstr_copy_bounded(buf, "abcdefghij", 4), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(cstr_copy_bounded(buf, "ab", 8), 2u);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'q';
    EXPECT_EQ(cstr_copy_bounded(buf, "ab", 0), 0u);
    EXPECT_EQ(buf[0], 'q');  // capacity 0 writes nothing

    string_copy_n(buf, 4, "abcdef", 6);
    EXPECT_STREQ(buf, "abc");
    string_copy_n(buf, 8, "ab\0cd", 5);
    EXPECT_EQ(memcmp(buf, "ab\0cd", 6), 0);

    // Trailing LF, CR and NUL go; vertical tab and form feed stay.
    string_copy_trimmed(buf, 3, "  abc \n\0", 8);
    EXPECT_STREQ(buf, "ab");
    string_copy_trimmed(buf, 8, "\t x\v\r\n", 6);
    EXPECT_STREQ(buf, "x\v");
    string_copy_trimmed(buf, 8, " \t\n", 3);
    EXPECT_STREQ(buf, "");
}

TEST(StrSpans, Positions) {
    const char* t = "  \tname_1 = 5";
    const char* end = t + strlen(t);
    const char* p = span_skip_blanks(t, end);
    EXPECT_EQ(p, t + 3);
    EXPECT_EQ(span_identifier_len(p, end), 6u);
    EXPECT_EQ(span_skip_to_blank(p, end), t + 9);
    EXPECT_EQ(span_skip_past(t, end, '='), t + 11);
    EXPECT_EQ(span_skip_past(t, end, '#'), end);
    EXPECT_EQ(span_skip_to_blank(end - 1, end), end);
    EXPECT_EQ(span_identifier_len(p, p + 2), 2u);  // stops at end
}

TEST(StrFixed, LengthsAndNul) {
    const std::string long_text(300, 'k');

    String32Bytes s32;
    memset(&s32, 0x55, sizeof(s32));
    string32_set(&s32, long_text.data(), 40);
    EXPECT_EQ(s32.len, 31u);
    EXPECT_EQ(s32.value[31], 0);
    string32_set(&s32, "ab", 2);
    EXPECT_EQ(s32.len, 2u);
    for (u32 i = 2; i < 32; i++) {
        EXPECT_EQ(s32.value[i], 0) << i;  // zero-filled: no stale bytes persist
    }
    EXPECT_EQ(string32_set_cstr(&s32, long_text.c_str()), &s32);
    EXPECT_EQ(s32.len, 31u);

    String64Bytes s64;
    memset(&s64, 'z', sizeof(s64));
    string64_set_cstr(&s64, long_text.substr(0, 100).c_str());
    EXPECT_EQ(s64.len, 63u);
    EXPECT_EQ(s64.value[63], 0);
    string64_set_cstr(&s64, "hi");
    EXPECT_STREQ(s64.value, "hi");
    EXPECT_EQ(s64.value[3], 'k');  // the rest is left as it was
    string64_set(&s64, long_text.data(), 64);
    EXPECT_EQ(s64.len, 63u);
    EXPECT_EQ(s64.value[63], 0);
    string64_set(&s64, nullptr, 5);
    EXPECT_EQ(s64.len, 0u);
    EXPECT_EQ(s64.value[0], 0);

    String256Bytes s256;
    string256_set_cstr(&s256, long_text.c_str());
    EXPECT_EQ(s256.len, 255u);
    EXPECT_EQ(s256.value[255], 0);

    const String slice = S(long_text);
    EXPECT_EQ(string64_from_slice(&slice, &s64), s64.value);
    EXPECT_EQ(s64.len, 63u);
    EXPECT_EQ(s64.value[63], 0);
    const String shorter = {(char*)"abcdef", 3};
    EXPECT_STREQ(string64_from_slice(&shorter, &s64), "abc");

    // Setting from its own bytes keeps them.
    string64_set(&s64, "hello world", 11);
    string64_set(&s64, s64.value + 6, 5);
    EXPECT_STREQ(s64.value, "world");
}

struct Segmenter {
    std::string text;
    u32 pos = 0;
    char out[256];
    b32 next(b32 final, u32 minimum, u32 cap = sizeof(out)) {
        return text_next_segment(&pos, text.data(), (u32)text.size(), final, minimum, out, cap);
    }
};

TEST(StrSegments, StreamingText) {
    Segmenter s;
    s.text = "Hi. Then more";
    ASSERT_TRUE(s.next(0, 0));
    EXPECT_STREQ(s.out, "Hi.");
    EXPECT_EQ(s.pos, 3u);
    EXPECT_FALSE(s.next(0, 0));
    EXPECT_EQ(s.pos, 3u);
    EXPECT_STREQ(s.out, "");
    ASSERT_TRUE(s.next(1, 0));
    EXPECT_STREQ(s.out, "Then more");
    EXPECT_EQ(s.pos, 13u);
    EXPECT_FALSE(s.next(1, 0));  // only the end remains
}

TEST(StrSegments, CutsAt200Bytes) {
    Segmenter s;
    s.text = std::string(300, 'a');
    ASSERT_TRUE(s.next(0, 10));
    EXPECT_EQ(strlen(s.out), 200u);
    EXPECT_EQ(s.pos, 200u);

    // With a comma or a space before the limit the cut falls back to the last one.
    s.text = std::string(120, 'a') + ", " + std::string(40, 'b') + " " + std::string(100, 'c');
    s.pos = 0;
    ASSERT_TRUE(s.next(0, 10));
    EXPECT_EQ(std::string(s.out), std::string(120, 'a') + ", " + std::string(40, 'b'));
    EXPECT_EQ(s.pos, 162u);
    ASSERT_TRUE(s.next(1, 10));
    EXPECT_EQ(std::string(s.out), std::string(100, 'c'));
}

TEST(StrSegments, MinimumBracketsAndCapacity) {
    Segmenter s;
    // A short sentence under the minimum runs on to the next point.
    s.text = "Ok. This is longer.";
    ASSERT_TRUE(s.next(0, 8));
    EXPECT_STREQ(s.out, "Ok. This is longer.");

    // A "[" followed by a letter starts a new segment once the minimum is reached.
    s.text = "  hello there [laughs] more";
    s.pos = 0;
    ASSERT_TRUE(s.next(0, 5));
    EXPECT_STREQ(s.out, "hello there");
    EXPECT_EQ(s.pos, 14u);
    s.text = "hi [1] and [";
    s.pos = 0;
    EXPECT_FALSE(s.next(0, 0));  // "[1" does not cut; the last "[" waits for its next byte
    EXPECT_EQ(s.pos, 0u);
    s.text += "x more";
    ASSERT_TRUE(s.next(0, 0));
    EXPECT_STREQ(s.out, "hi [1] and");
    EXPECT_EQ(s.pos, 11u);

    // The copy is bounded by the capacity; the position still moves past the whole segment.
    s.text = "abcdefgh. next";
    s.pos = 0;
    ASSERT_TRUE(s.next(0, 0, 4));
    EXPECT_STREQ(s.out, "abc");
    EXPECT_EQ(s.pos, 9u);

    s.pos = 99;
    EXPECT_FALSE(s.next(1, 0));
    EXPECT_EQ(s.pos, (u32)s.text.size());
    u32 pos = 0;
    EXPECT_FALSE(text_next_segment(&pos, "abc.", 4, 1, 0, nullptr, 0));
}

TEST_F(StrTest, TaggedList) {
    TaggedStringList list;
    tagged_list_init(&list, &alloc, 2);
    EXPECT_EQ(tagged_list_count(&list), 0u);
    char text[] = "first";
    TaggedString* a = tagged_list_push_plain(&list, text, 5);
    ASSERT_NE(a, nullptr);
    text[0] = 'X';  // the list keeps its own copy
    EXPECT_STREQ(a->text, "first");
    EXPECT_EQ(a->kind, 0);
    EXPECT_EQ(tagged_list_push(&list, 3, "zero", 0, 1), nullptr);
    TaggedString* b = tagged_list_push_value(&list, "second!", 6, 42);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->text, "second");
    EXPECT_EQ(b->text_len, 6u);
    EXPECT_EQ(b->kind, 1);
    EXPECT_EQ(b->value, 42);
    EXPECT_EQ(tagged_list_push_plain(&list, "third", 5), nullptr);  // full
    EXPECT_EQ(tagged_list_count(&list), 2u);
    EXPECT_EQ(tagged_list_get(&list, 1), b);
    EXPECT_EQ(tagged_list_get(&list, 2), nullptr);
    tagged_list_clear(&list);
    EXPECT_EQ(tagged_list_count(&list), 0u);
    EXPECT_EQ(tagged_list_get(&list, 0), nullptr);
    EXPECT_NE(tagged_list_push_plain(&list, "again", 5), nullptr);
}

// An address as it may be shown keeps no part of its user information, whatever the password holds.
TEST(StrUrl, ShownWithoutUserInformation) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"http://ada:pa/ss7@127.0.0.1:99999/", "http://127.0.0.1:99999/"},
        {"https://ada:p?w#x@h/api", "https://h/api"},
        {"https://ada:p@ss@h:8/x", "https://h:8/x"},
        {"https://ada:x://y@h", "https://h"},
        {"https://user:SECRET@127.0.0.1:99999/api", "https://127.0.0.1:99999/api"},
        {"https://h/api", "https://h/api"},
        {"http://127.0.0.1:2x", "http://127.0.0.1:2x"},
        // Without a scheme, or with something that is not one before a "://".
        {"ada:pa/ss@h:80", "h:80"},
        {"ada:p://w@h", "h"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"//ada:pa/ss@h/p", "//h/p"},
        {"git+ssh://ada:pa/ss@h/r", "git+ssh://h/r"},
        // An '@' past the host hides what comes before it too: too little shown, never a secret.
        {"http://h/p@q", "http://q"},
        {"https://ada:pw@", "https://"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        const u32 n = url_copy_without_userinfo(c.text, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.text;
        EXPECT_EQ(n, (u32)strlen(c.shown)) << c.text;
    }
    char small[8];
    EXPECT_EQ(url_copy_without_userinfo("http://ada:pa/ss@hostname", small, sizeof small), 7u);
    EXPECT_STREQ(small, "http://");
    EXPECT_EQ(url_copy_without_userinfo(nullptr, small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
    // The host to reach still ends its authority at the path: an '@' in a path names no host.
    EXPECT_STREQ(url_skip_userinfo("h/p@q"), "h/p@q");
    EXPECT_STREQ(url_skip_userinfo("ada:pw@h/p"), "h/p");
}

}  // namespace
