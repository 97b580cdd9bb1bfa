/*
 * Drives the JSON reader from its smallest operations up to whole typed documents and blobs,
 * mostly through tables of input text with the expected value and the place where the cursor
 * stops. Each fixture test runs on a lane context with one arena for results and another for
 * strings the reader decodes. Typed parses look up a reflected type record by name, fill a zeroed
 * record from matching keys, and return null for bad input. Blob parses do the same into one
 * relocatable block, which is then validated against its type. Failure in the reader shows as a
 * cursor moved to the end of the text, so many checks compare the cursor with the length.
 */
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <signal.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/test_json_types.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"

namespace {

// The lane context the parses run on.
ThreadContext* json_test_context() { return test_lane_context(); }

// Results and reader strings live in separate arenas, so a test can tell which memory a value came
// from. Both last until TearDown, which lets one test hold several parsed records at once.
class JsonTest : public ::testing::Test {
protected:
    // The reflected types are made ready before a test can look one up by name. The lane context
    // has to be set on this thread because the typed parses take their temporary memory from it.
    void SetUp() override {
        reflect_test_types_ready();
        ctx = json_test_context();
        tctx_set(ctx);
        out_arena = arena_create_raw(QV_MB(64), 0);
        arena_allocator(&out, out_arena);
        scratch_arena = arena_create_raw(QV_MB(16), 0);
        arena_allocator(&scratch, scratch_arena);
    }
    // The lane arenas are reset while the context is still set, since the reset call takes no
    // context of its own. Clearing the context last keeps it from leaking into a later test on the
    // same thread.
    void TearDown() override {
        arena_destroy(out_arena);
        arena_destroy(scratch_arena);
        tctx_reset_arenas();
        tctx_set(nullptr);
    }
    JsonReader reader(const char* text) {
        JsonReader r;
        json_reader_init(&r, text, &scratch);
        return r;
    }
    // The expectation does not stop the test. An unknown name goes on as a null type, which the
    // parse calls answer with null.
    const TypeRecord* type(const char* name) {
        const TypeRecord* t = type_table_get(name);
        EXPECT_NE(t, nullptr) << name;
        return t;
    }
    // Calls the underlying function with an explicit type record. A null return covers both
    // malformed JSON and values that do not fit their field, so tests that care about the reason
    // capture the log as well.
    TestJsonRecord* parse(const std::string& text) {
        return (TestJsonRecord*)_json_parse(text.c_str(), type("TestJsonRecord"), &out);
    }
    // The blob and its validation against its own type.
    TestJsonBlob* parse_blob(const std::string& text, Allocator* allocator = nullptr) {
        const TypeRecord* t = type("TestJsonBlob");
        TestJsonBlob* b = (TestJsonBlob*)_json_parse_blob(text.c_str(), t, allocator ? allocator : &out);
        // Validation runs just for a blob that was built, so cases that expect a refusal can use
        // this helper too. It checks the size stored in the blob's own header.
        if (b) {
            EXPECT_TRUE(blob_validate(b, b->header.asset_size, t)) << text;
        }
        return b;
    }

    ThreadContext* ctx = nullptr;
    Arena* out_arena = nullptr;
    Allocator out{};
    Arena* scratch_arena = nullptr;
    Allocator scratch{};
};

// Repeats the opener, then the closer: "[" and "]" at depth 3 give "[[[]]]", an array whose single
// element is an array, and so on inwards.
std::string nested(const char* open, const char* close, u32 depth) {
    std::string s;
    for (u32 i = 0; i < depth; i++) s += open;
    for (u32 i = 0; i < depth; i++) s += close;
    return s;
}

// ---------------------------------------------------------------------------
// Small operations

TEST(JsonSmallOps, HashesAreThePublishedFnv1a) {
    // Empty and null text both give the FNV-1a offset basis, the hash state before any byte is
    // mixed in, so a null name hashes like an empty one.
    EXPECT_EQ(fnv1a32_cstr(""), 0x811c9dc5u);
    EXPECT_EQ(fnv1a32_cstr(nullptr), 0x811c9dc5u);
    EXPECT_EQ(fnv1a32_cstr("a"), 0xe40c292cu);
    EXPECT_EQ(fnv1a32_cstr("foobar"), 0xbf9cf968u);
    EXPECT_EQ(fnv1a64_cstr(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64_cstr("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64_cstr("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(fnv1a64_bytes("foobar", 6), 0x85944171f73967e8ull);
    // Bytes after a NUL count for the byte forms.
    EXPECT_NE(fnv1a64_bytes("a\0b", 3), fnv1a64_cstr("a"));
    // The running state of FNV-1a is the hash itself, so hashing "foo" and continuing with "bar"
    // must equal hashing "foobar" in one go. This lets a caller hash data that arrives in pieces.
    EXPECT_EQ(fnv1a64_continue(fnv1a64_bytes("foo", 3), "bar", 3), fnv1a64_cstr("foobar"));
}

TEST(JsonSmallOps, KindSizesAndCharacterClasses) {
    // The index into this table is the numeric field kind, so reordering or inserting kinds breaks
    // it. Kinds from FIELD_TYPE_STRING on have no plain value size and give 0, as does a number
    // one past the last kind.
    const u32 sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 4, 8, 12, 16, 64};
    for (u32 k = 0; k < QV_ARRAY_COUNT(sizes); k++) EXPECT_EQ(reflect_kind_value_size(k), sizes[k]) << k;
    for (u32 k = FIELD_TYPE_STRING; k <= FIELD_TYPE_UNKNOWN + 1; k++) EXPECT_EQ(reflect_kind_value_size(k), 0u) << k;

    EXPECT_EQ(hex_digit_value('0'), 0u);
    EXPECT_EQ(hex_digit_value('9'), 9u);
    EXPECT_EQ(hex_digit_value('a'), 10u);
    EXPECT_EQ(hex_digit_value('F'), 15u);
    // 16 marks a byte that is no hex digit. Apart from the space and NUL, these are the neighbours
    // of the accepted ranges: '/' and ':' around the digits, '@' and 'G' around the capitals, '`'
    // and 'g' around the small letters.
    for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(hex_digit_value(c), 16u) << (int)c;
    EXPECT_TRUE(is_digit('0') && is_digit('9') && !is_digit('a') && !is_digit('/'));
    EXPECT_TRUE(json_is_space(' ') && json_is_space('\t') && json_is_space('\n') && json_is_space('\r'));
    EXPECT_FALSE(json_is_space('\v') || json_is_space('\f') || json_is_space('\0'));
}

// ---------------------------------------------------------------------------
// Reader primitives

TEST_F(JsonTest, CursorWalksAnObjectByHand) {
    // The vertical tab before the brace is deliberate input: the reader skips it as white space
    // although json_is_space refuses it. The plain peek that follows skips nothing and still sees
    // the first space.
    JsonReader r = reader(" \v{ \"a\" :\t[1, 2] ,\"b\":true}  ");
    EXPECT_EQ(json_peek_char(&r), ' ');
    EXPECT_FALSE(json_expect_char(&r, '['));
    EXPECT_EQ(json_peek_char(&r), '{');  // white space skipped, nothing consumed
    EXPECT_TRUE(json_skip_lbrace(&r));
    EXPECT_TRUE(json_has_more_members(&r));
    EXPECT_STREQ(json_read_key(&r), "a");
    json_skip_lbracket(&r);
    u32 i = 0;
    f64 sum = 0;
    while (json_array_next(&r, &i, 8)) sum += json_read_number(&r);
    // The walk counts through i, which ends as the number of elements read. It has also consumed
    // the closing bracket, so the next thing to read is the comma between members.
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(sum, 3.0);
    EXPECT_TRUE(json_skip_comma(&r));
    // This call leaves the colon for the caller, unlike json_read_key above, after which the value
    // could be read at once.
    EXPECT_TRUE(json_expect_key(&r, "b"));
    EXPECT_TRUE(json_skip_colon(&r));
    EXPECT_TRUE(json_read_bool(&r));
    EXPECT_FALSE(json_has_more_members(&r));
    EXPECT_FALSE(json_skip_comma(&r));
    EXPECT_TRUE(json_skip_rbrace(&r));
    EXPECT_TRUE(json_skip_ws_at_end(&r));
    // At the end both peek and next give 0 and the cursor stays at the length, so reading on past
    // the end is harmless and repeatable.
    EXPECT_EQ(json_peek_char(&r), 0);
    EXPECT_EQ(json_next_char(&r), 0);
    EXPECT_EQ(r.cursor, r.length);
}

TEST_F(JsonTest, ReadStringDecodesEscapes) {
    struct Case {
        const char* json;
        const char* text;
    };
    // The surrogate pair shows the arithmetic: 0xD83D gives 0x3D shifted left by 10, 0xF400, and
    // 0xDE00 adds 0x200; with 0x10000 that is U+1F600, four UTF-8 bytes. An unpaired half becomes
    // U+FFFD, and the escape after it is still decoded on its own. An escape without four hex
    // digits loses its backslash and keeps the rest as text.
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("")", ""},
        {R"("q\"s\/b\\")", "q\"s/b\\"},
        {R"("\n\r\t\b\f")", "\n\r\t\b\f"},
        {R"("\q\'")", "q'"},  // other escaped bytes stand for themselves
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"},
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},        // high surrogate alone
        {R"("\ude00")", "\xEF\xBF\xBD"},          // low surrogate alone
        {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},  // high surrogate before a non-surrogate
        {R"("a\u0000b")", "a\xEF\xBF\xBD" "b"},     // a NUL would cut the text
        {R"("\u00zz")", "u00zz"},                 // not four hex digits
        {R"("\u12")", "u12"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        JsonReader r = reader(c.json);
        const char* s = json_read_string(&r);
        ASSERT_NE(s, nullptr) << c.json;
        EXPECT_STREQ(s, c.text) << c.json;
        EXPECT_EQ(r.cursor, r.length) << c.json;
    }
}

TEST_F(JsonTest, ReadStringFailuresLeaveTheCursor) {
    // Here failure does not abort: the cursor returns to 0, even past white space that was skipped
    // first, so a caller may try another kind of value. In the second text the last quote is
    // escaped, which leaves the string open.
    for (const char* json : {"  \"open", "\"ends in backslash\\\"", "  42", "", "  "}) {
        JsonReader r = reader(json);
        EXPECT_EQ(json_read_string(&r), nullptr) << json;
        EXPECT_EQ(r.cursor, 0u) << json;
    }
}

TEST_F(JsonTest, ReadKeyNeedsTheColon) {
    JsonReader ok = reader(" \"k\\tey\" : 1");
    EXPECT_STREQ(json_read_key(&ok), "k\tey");
    EXPECT_EQ(json_read_number(&ok), 1.0);

    // Unlike a failed string read, a failed key read aborts the reader. Without a key and its
    // colon there is no value to go on to, so the cursor jumps to the end and later reads fail
    // too.
    for (const char* json : {"\"k\" 1", "\"k\"", "1:", "\"k"}) {
        JsonReader r = reader(json);
        EXPECT_EQ(json_read_key(&r), nullptr) << json;
        EXPECT_EQ(r.cursor, r.length) << json;
    }
    JsonReader other = reader("\"x\"");
    EXPECT_FALSE(json_expect_key(&other, "y"));
}

TEST_F(JsonTest, ReadNumberScansTheLenientGrammar) {
    struct Case {
        const char* json;
        f64 value;
        u32 cursor;  // where the reader stops
    };
    // The scan has no error result: text without digits gives 0, and the cursor stops where the
    // scan stopped. For "x" nothing is consumed, while "-e5" is consumed whole and still gives 0.
    // Callers have to judge by what follows the cursor. An exponent out of range gives infinity.
    const Case cases[] = {
        {"12,", 12, 2},       {" -3.5]", -3.5, 5},  {"1e3", 1000, 3},  {"2E-2", 0.02, 4},
        {"6.25e+1", 62.5, 7}, {".5", 0.5, 2},       {"1.", 1, 2},      {"007", 7, 3},
        {"-", 0, 1},          {"-e5", 0, 3},        {"x", 0, 0},       {"  }", 0, 2},
        {"1e400", INFINITY, 5},
    };
    for (const Case& c : cases) {
        JsonReader r = reader(c.json);
        EXPECT_DOUBLE_EQ(json_read_number(&r), c.value) << c.json;
        EXPECT_EQ(r.cursor, c.cursor) << c.json;
    }
}

TEST_F(JsonTest, LiteralsReportMalformedWordsByAborting) {
    JsonReader r = reader(" true");
    EXPECT_EQ(json_read_bool(&r), 1u);
    EXPECT_EQ(r.cursor, 5u);
    r = reader("false,");
    EXPECT_EQ(json_read_bool(&r), 0u);
    EXPECT_EQ(r.cursor, 5u);
    // A malformed word gives the same 0 as a proper false, so the result alone cannot tell them
    // apart. The cursor can: after "false," it is 5, after a bad word it is at the end of the
    // text.
    for (const char* json : {"tru", "fals", "null", "1", "True"}) {
        r = reader(json);
        EXPECT_EQ(json_read_bool(&r), 0u) << json;
        EXPECT_EQ(r.cursor, r.length) << json;
    }
    r = reader("null}");
    EXPECT_EQ(json_read_null(&r), 1u);
    EXPECT_EQ(r.cursor, 4u);
    for (const char* json : {"nul", "nil", "0"}) {
        r = reader(json);
        EXPECT_EQ(json_read_null(&r), 0u) << json;
        EXPECT_EQ(r.cursor, r.length) << json;
    }
}

TEST_F(JsonTest, SkipValueStopsAfterTheValueOrAborts) {
    struct Case {
        const char* json;
        i32 stop;  // -1: aborted (cursor at the end)
    };
    // The stop is the offset just after the value. In the first case the string starts at 1 and
    // its closing quote is at 6, so the stop is 7, before the space and the comma. In "[1 2]" the
    // space has been skipped too, which puts the stop on the 2.
    const Case cases[] = {
        {R"( "s\"x" , 1)", 7},
        {R"({"a":[1,{"b":null}],"c":"d"} ,)", 28},
        {R"([true,false,null,-1.5e3,"]"] x)", 28},
        {"{} ]", 2},
        {"[1,2,] x", 6},  // a trailing separator is tolerated while skipping
        {"[1 2]", 3},     // stops where the separator is missing
        {"tru", -1},
        {"@", -1},
        {"}", -1},
        {"\"open", -1},
        {"{1:2}", -1},
        {"{\"a\" 1}", -1},
        {"[1,@]", -1},
    };
    for (const Case& c : cases) {
        JsonReader r = reader(c.json);
        json_skip_value(&r);
        EXPECT_EQ(r.cursor, c.stop < 0 ? r.length : (u32)c.stop) << c.json;
        // The depth counter must come back to 0 on aborts as well, or one bad value would use up
        // nesting allowance for later reads on the same reader.
        EXPECT_EQ(r.depth, 0u) << c.json;
    }
}

TEST_F(JsonTest, NestingIsCappedWithoutRecursingPastIt) {
    // Exactly the maximum depth has to pass. Counting gives 1 because it counts just the outermost
    // array's elements, and here that is one deeply nested array.
    const std::string ok = nested("[", "]", JSON_MAX_DEPTH);
    JsonReader r = reader(ok.c_str());
    json_skip_value(&r);
    EXPECT_EQ(r.cursor, (u32)ok.size());
    r = reader(ok.c_str());
    EXPECT_EQ(json_count_array(&r), 1u);

    // Far deeper than any stack would take: refused at the cap.
    for (u32 depth : {(u32)JSON_MAX_DEPTH + 1, 200000u}) {
        const std::string deep = nested("[", "]", depth);
        r = reader(deep.c_str());
        json_skip_value(&r);
        EXPECT_EQ(r.cursor, r.length) << depth;
        r = reader(deep.c_str());
        EXPECT_EQ(json_read_raw_value(&r, &scratch), nullptr);
        u32 n = 7;
        r = reader(deep.c_str());
        // The checked count refuses deep text too, but puts the cursor back to the start instead
        // of leaving it at the end, as the skip does.
        EXPECT_FALSE(json_count_array_checked(&r, &n));
        EXPECT_EQ(r.cursor, 0u);
        const std::string objects = nested("{\"a\":", "}", depth);
        r = reader(objects.c_str());
        json_skip_value(&r);
        EXPECT_EQ(r.cursor, r.length) << depth;
    }
}

TEST_F(JsonTest, RawValueCopiesTheSourceText) {
    JsonReader r = reader(" \t{\"a\": [1, \"x\\\"\"]} , 2");
    // The copy runs from the first byte of the value to its last, with inner spaces and escapes
    // untouched and the white space around it left out. The cursor ends right behind the value, so
    // the separator can be read next.
    char* raw = json_read_raw_value(&r, &out);
    EXPECT_STREQ(raw, "{\"a\": [1, \"x\\\"\"]}");
    EXPECT_TRUE(json_skip_comma(&r));
    EXPECT_STREQ(json_read_raw_value(&r, &out), "2");
    r = reader("  @");
    EXPECT_EQ(json_read_raw_value(&r, &out), nullptr);
    EXPECT_EQ(r.cursor, r.length);
}

TEST_F(JsonTest, CountArrayRestoresTheCursor) {
    struct Case {
        const char* json;
        u32 count;
        b32 well_formed;
    };
    // The two counts differ on damaged arrays. For "[1,2" the plain count gives the 2 elements it
    // got through, while the checked one reports failure and a count of 0.
    const Case cases[] = {
        {" []", 0, 1},
        {R"([1, "a,b", {"x":[1,2]}, null])", 4, 1},
        {"[[],[[]]]", 2, 1},
        {"[1 2]", 1, 0},
        {"[1,]", 1, 0},
        {"[1,2", 2, 0},
        {"[", 0, 0},
        {"{\"a\":1}", 0, 0},
        {"5", 0, 0},
    };
    for (const Case& c : cases) {
        JsonReader r = reader(c.json);
        EXPECT_EQ(json_count_array(&r), c.count) << c.json;
        EXPECT_EQ(r.cursor, 0u) << c.json;
        // Starting from 99 shows that the count is written on failure too, so a caller that
        // ignores the result gets 0 and not an old value.
        u32 n = 99;
        EXPECT_EQ(json_count_array_checked(&r, &n), c.well_formed) << c.json;
        EXPECT_EQ(n, c.well_formed ? c.count : 0u) << c.json;
        EXPECT_EQ(r.cursor, 0u) << c.json;
        EXPECT_EQ(r.depth, 0u) << c.json;
    }
}

TEST_F(JsonTest, ArrayNextEnforcesSeparatorsAndTheMaximum) {
    // At the maximum, a closing bracket still ends the walk normally.
    JsonReader r = reader("[1,2]");
    json_skip_lbracket(&r);
    u32 i = 0;
    while (json_array_next(&r, &i, 2)) json_read_number(&r);
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(r.cursor, 5u);

    // One element over the maximum and a missing separator are handled alike: the walk ends and
    // the reader is aborted. The loop condition turns false for a normal end as well, so the
    // cursor is what tells the two apart.
    for (const char* json : {"[1,2,3]", "[1 2]"}) {
        r = reader(json);
        json_skip_lbracket(&r);
        i = 0;
        while (json_array_next(&r, &i, 2)) json_read_number(&r);
        EXPECT_EQ(r.cursor, r.length) << json;
    }
    r = reader("[");
    json_skip_lbracket(&r);
    i = 0;
    EXPECT_FALSE(json_array_next(&r, &i, 4));
    r = reader("[]");
    json_skip_lbracket(&r);
    EXPECT_FALSE(json_array_next(&r, &i, 4));
    EXPECT_EQ(r.cursor, 2u);
}

TEST_F(JsonTest, ReaderAbortEndsEveryRead) {
    JsonReader r = reader("{\"a\":1}");
    // Aborting works by moving the cursor to the end, so each later read sees no more text. The
    // check for trailing white space then answers true, which means that being at the end does not
    // prove the document was read without error.
    json_reader_abort(&r);
    EXPECT_FALSE(json_skip_lbrace(&r));
    EXPECT_EQ(json_read_string(&r), nullptr);
    EXPECT_FALSE(json_has_more_members(&r));
    EXPECT_TRUE(json_skip_ws_at_end(&r));
}

TEST_F(JsonTest, ValidateAcceptsExactlyOneStrictValue) {
    struct Case {
        std::string text;
        b32 valid;
    };
    // Validation is stricter than the reader in places: "1.", ".5" and a leading vertical tab are
    // refused here although the reader takes them. It is still lenient on leading zeros such as
    // 007 and on unknown escapes. NUL bytes may follow the value but not come before it, and
    // nesting of 512 passes where 513 does not.
    const Case cases[] = {
        {"{}", 1},
        {"[]", 1},
        {R"( {"a" : {"b":[true,false,null,-0.5e+3, "x\"y"]}, "c":007} )", 1},
        {"\"\\q\"", 1},  // escapes are not checked
        {"-0", 1},
        {"1E5", 1},
        {std::string("{}\0\0 ", 5), 1},
        {nested("[", "]", 512), 1},
        {nested("[", "]", 513), 0},
        {nested("{\"k\":", "}", 513), 0},
        {"", 0},
        {"  ", 0},
        {"1.", 0},
        {"1e", 0},
        {"1e+", 0},
        {".5", 0},
        {"-", 0},
        {"+1", 0},
        {"[1,]", 0},
        {"{\"a\":1,}", 0},
        {"{\"a\" 1}", 0},
        {"{a:1}", 0},
        {"{\"a\":1", 0},
        {"[1}", 0},
        {"{\"a\":1]", 0},
        {"\"abc", 0},
        {"tru", 0},
        {"nulll", 0},
        {"1 2", 0},
        {"\v1", 0},
        {std::string("\0{}", 3), 0},
        {"[,1]", 0},
        {"]", 0},
    };
    for (const Case& c : cases) {
        // The length is passed explicitly because some texts hold NUL bytes, which a C string
        // would cut short.
        EXPECT_EQ(json_validate(c.text.data(), (u32)c.text.size(), &scratch), c.valid) << c.text;
    }
    EXPECT_EQ(json_validate(nullptr, 0, &scratch), 0u);
    EXPECT_EQ(json_validate("{}", 2, nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Typed parse

TEST_F(JsonTest, EmptyObjectGivesAZeroRecordAndMembersComeInAnyOrder) {
    TestJsonRecord* empty = parse(" { } ");
    ASSERT_NE(empty, nullptr);
    // Comparing raw bytes covers padding and members no key can set, so the record must be zeroed
    // as a whole before parsing and not field by field.
    const std::vector<u8> zero(sizeof(TestJsonRecord), 0);
    EXPECT_EQ(memcmp(empty, zero.data(), zero.size()), 0);
    EXPECT_EQ((uintptr_t)empty % 16, 0u);

    // Unknown members are skipped with whatever they contain, and a repeated key overwrites: a32
    // is first 5, then 9.
    TestJsonRecord* r = parse(R"({
        "unknown": {"deep": [1, {"x": "y"}, null, true]},
        "a32": 5, "other": "text", "a32": 9,
        "handle": 77,
        "b16": -12, "more": [], "last": -1.5e2
    })");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->a32, 9u);  // the last one wins
    EXPECT_EQ(r->b16, -12);
    EXPECT_EQ(r->handle, 0u);  // handles are never read
    EXPECT_EQ(r->a8, 0u);
}

TEST_F(JsonTest, NumbersAreTruncatedAndSaturatedPerKind) {
    struct Case {
        const char* json;
        size_t offset;
        u32 size;
        u64 bits;  // the field's bytes, zero-extended
    };
    // Kinds below 32 bits and b32_ are clamped to the i32 range, then cut to the field's width:
    // 300 is 256 + 44 and stores 44, while 1e10 clamps to 0x7FFFFFFF and leaves the low byte 0xFF.
    // a32 is cut from a wider integer, so 4294967296.7 gives 0. The 64-bit kinds saturate, with
    // negatives becoming 0 in a64. Numbers pass through f64, so -9007199254740993 arrives as
    // -9007199254740992.
    const Case cases[] = {
        {R"({"a8":300})", offsetof(TestJsonRecord, a8), 1, 44},
        {R"({"a8":-1})", offsetof(TestJsonRecord, a8), 1, 0xFF},
        {R"({"a8":1e10})", offsetof(TestJsonRecord, a8), 1, 0xFF},  // i32 limit, low byte
        {R"({"a16":70000})", offsetof(TestJsonRecord, a16), 2, 70000 & 0xFFFF},
        {R"({"a32":-1})", offsetof(TestJsonRecord, a32), 4, 0xFFFFFFFFull},
        {R"({"a32":4294967296.7})", offsetof(TestJsonRecord, a32), 4, 0},
        {R"({"b32_":2.9})", offsetof(TestJsonRecord, b32_), 4, 2},
        {R"({"b32_":-2.9})", offsetof(TestJsonRecord, b32_), 4, (u32)-2},
        {R"({"b32_":1e10})", offsetof(TestJsonRecord, b32_), 4, 0x7FFFFFFF},
        {R"({"b32_":-1e10})", offsetof(TestJsonRecord, b32_), 4, 0x80000000u},
        {R"({"b8":-129})", offsetof(TestJsonRecord, b8), 1, 0x7F},
        {R"({"b64":-9007199254740993})", offsetof(TestJsonRecord, b64), 8, (u64)-9007199254740992ll},
        {R"({"b64":1e19})", offsetof(TestJsonRecord, b64), 8, 0x7FFFFFFFFFFFFFFFull},
        {R"({"b64":-1e30})", offsetof(TestJsonRecord, b64), 8, 0x8000000000000000ull},
        {R"({"a64":18446744073709549568})", offsetof(TestJsonRecord, a64), 8, 18446744073709549568ull},
        {R"({"a64":1e20})", offsetof(TestJsonRecord, a64), 8, ~0ull},
        {R"({"a64":-5})", offsetof(TestJsonRecord, a64), 8, 0},
        {R"({"a64":-0.5})", offsetof(TestJsonRecord, a64), 8, 0},
    };
    for (const Case& c : cases) {
        TestJsonRecord* r = parse(c.json);
        ASSERT_NE(r, nullptr) << c.json;
        u64 bits = 0;
        // Just the field's own bytes are copied into a zeroed word, so signed and unsigned fields
        // of each size can be compared the same way. This relies on little-endian byte order.
        memcpy(&bits, (u8*)r + c.offset, c.size);
        EXPECT_EQ(bits, c.bits) << c.json;
    }

    TestJsonRecord* f = parse(R"({"f": 0.1, "d": -2.5e-3, "flag": true})");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->f, 0.1f);
    EXPECT_EQ(f->d, -2.5e-3);
    EXPECT_EQ(f->flag, 1u);
    // A number too large for its float field becomes infinity and does not fail the parse.
    f = parse(R"({"f": 1e39, "d": 1e999, "flag": false})");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(isinf(f->f) && f->f > 0);
    EXPECT_TRUE(isinf(f->d));
    EXPECT_EQ(f->flag, 0u);
    f = parse(R"({"f": -3.4028235e38})");  // past the largest f32, but rounds to it
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->f, -FLT_MAX);
}

TEST_F(JsonTest, StringsAreCopiedIntoTheAllocator) {
    TestJsonRecord* r = parse(R"({"label": "tab\there \u00e9", "name": "sl\/ice"})");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->label, "tab\there \xC3\xA9");
    EXPECT_EQ((uintptr_t)r->label % 16, 0u);
    // The text has to lie behind the record in the result arena. A pointer into the reader's
    // scratch memory would dangle once the parse releases it.
    EXPECT_TRUE((u8*)r->label > (u8*)r && (u8*)r->label < out_arena->buffer + out_arena->pos);
    ASSERT_NE(r->name.value, nullptr);
    // This form carries its length, so the text is compared by length first. The byte behind it is
    // still NUL, which lets it serve as a C string too.
    EXPECT_EQ(std::string(r->name.value, r->name.len), "sl/ice");
    EXPECT_EQ(r->name.value[r->name.len], 0);

    EXPECT_EQ(parse(R"({"label": 5})"), nullptr);
    EXPECT_EQ(parse(R"({"label": "open})"), nullptr);
}

TEST_F(JsonTest, EnumsAreReadByName) {
    TestJsonRecord* r = parse(R"({"mode": "TEST_JSON_MODE_RUN", "modes": ["TEST_JSON_MODE_WALK", "TEST_JSON_MODE_IDLE"]})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mode, TEST_JSON_MODE_RUN);
    EXPECT_EQ(r->modes.count, 2u);
    EXPECT_EQ(r->modes.items[0], TEST_JSON_MODE_WALK);
    EXPECT_EQ(r->modes.items[1], TEST_JSON_MODE_IDLE);

    TestLogCapture log;
    // An enum is accepted by name alone. A number is refused, and so is a name that is just the
    // beginning of real ones.
    EXPECT_EQ(parse(R"({"mode": 7})"), nullptr);
    EXPECT_EQ(parse(R"({"mode": "sprint"})"), nullptr);
    EXPECT_EQ(parse(R"({"mode": "TEST_JSON_MODE"})"), nullptr);  // names match in full
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: unknown enum value 'sprint' for TestJsonMode"));
    EXPECT_TRUE(log.has(LOG_ERROR, "_json_parse: failed to parse TestJsonRecord"));
}

TEST_F(JsonTest, EnumValuesFitTheFieldSize) {
    const EnumEntry entries[] = {{"small", 5}, {"wide", -2}};
    const EnumRecord e = {"TestJsonSized", 2, entries};
    struct Case {
        u64 size;
        const char* json;
        b32 ok;
        u64 bits;
    };
    // The value is cut to the field's width: -2 becomes 0xFFFE in two bytes. The slot is a zeroed
    // u64, so a write wider than the stated size would show in the upper bytes. A size of 3
    // matches no integer, and the parse fails with the slot untouched.
    const Case cases[] = {
        {1, "\"small\"", 1, 5},
        {2, "\"wide\"", 1, 0xFFFE},
        {4, "\"wide\"", 1, 0xFFFFFFFEull},
        {8, "\"wide\"", 1, ~1ull},
        {3, "\"small\"", 0, 0},
    };
    for (const Case& c : cases) {
        u64 slot = 0;
        JsonReader r = reader(c.json);
        EXPECT_EQ(json_parse_value(&r, FIELD_TYPE_ENUM, c.size, nullptr, &e, &slot, &out, nullptr), c.ok) << c.size;
        EXPECT_EQ(slot, c.bits) << c.size;
    }
    u32 slot = 0;
    JsonReader r = reader("\"small\"");
    // Without an enum record there is nothing to look the name up in, so the parse fails instead
    // of storing 0.
    EXPECT_FALSE(json_parse_value(&r, FIELD_TYPE_ENUM, 4, nullptr, nullptr, &slot, &out, nullptr));
}

TEST_F(JsonTest, VectorsTakeExactlyTheirNumbers) {
    struct Case {
        u32 kind;
        const char* json;
        b32 ok;
    };
    // Each kind needs its exact number of elements; one fewer, one more, or an empty place between
    // commas fails the whole value.
    const Case cases[] = {
        {FIELD_TYPE_VEC2, "[1, 2]", 1},
        {FIELD_TYPE_VEC3, "[1.5, -2, 3e1]", 1},
        {FIELD_TYPE_VEC4, "[1,2,3,4]", 1},
        {FIELD_TYPE_VEC3, "[1, 2]", 0},
        {FIELD_TYPE_VEC3, "[1, 2, 3, 4]", 0},
        {FIELD_TYPE_VEC3, "[1, \"2\", 3]", 0},
        {FIELD_TYPE_VEC3, "{\"x\":1}", 0},
        {FIELD_TYPE_VEC2, "[1,,2]", 0},
    };
    for (const Case& c : cases) {
        f32 v[4] = {9, 9, 9, 9};
        JsonReader r = reader(c.json);
        EXPECT_EQ(json_parse_value(&r, c.kind, 0, nullptr, nullptr, v, &out, nullptr), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(v[0], 1.0f + (c.kind == FIELD_TYPE_VEC3 ? 0.5f : 0.0f)) << c.json;
            EXPECT_EQ(r.cursor, r.length) << c.json;
        }
    }
    // The 17th word is a guard: it has to stay 0 to show that a matrix writes 16 floats and no
    // more.
    f32 m[17] = {};
    std::string sixteen = "[";
    for (int i = 0; i < 16; i++) sixteen += std::to_string(i) + (i < 15 ? "," : "]");
    JsonReader r = reader(sixteen.c_str());
    EXPECT_TRUE(json_parse_value(&r, FIELD_TYPE_MAT4, 64, nullptr, nullptr, m, &out, nullptr));
    EXPECT_EQ(m[15], 15.0f);
    EXPECT_EQ(m[16], 0.0f);
}

TEST_F(JsonTest, NestedRecordsReadAsObjectsOrAsF32Words) {
    TestJsonRecord* r = parse(R"({"at": {"y": -4, "x": 3}, "tint": [0.25, 0.5, 0.75, 1]})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->at.x, 3);
    EXPECT_EQ(r->at.y, -4);
    EXPECT_EQ(r->tint.r, 0.25f);
    EXPECT_EQ(r->tint.a, 1.0f);
    // In the object form members may be left out and stay zero. The array form has no names to go
    // by, so three numbers for four words are refused.
    r = parse(R"({"tint": {"g": 2}})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->tint.g, 2.0f);
    EXPECT_EQ(parse(R"({"tint": [1, 2, 3]})"), nullptr);
    EXPECT_EQ(parse(R"({"at": 5})"), nullptr);

    // A nested record without its type record cannot be read.
    TestJsonPoint p{};
    JsonReader jr = reader("{\"x\":1}");
    EXPECT_FALSE(json_parse_value(&jr, FIELD_TYPE_STRUCT, sizeof(p), nullptr, nullptr, &p, &out, nullptr));
}

TEST_F(JsonTest, FixedArraysCountAndRefuseOverflow) {
    // These are two shapes of fixed array. slots is a bare array of 3 that does not record how
    // many elements were given, while points keeps a count beside its 4 items.
    TestJsonRecord* r = parse(R"({"slots": [7, 8, 9], "points": [{"x": 1}, {"y": 2}]})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->slots[0], 7u);
    EXPECT_EQ(r->slots[2], 9u);
    EXPECT_EQ(r->points.count, 2u);
    EXPECT_EQ(r->points.items[0].x, 1);
    EXPECT_EQ(r->points.items[1].y, 2);
    r = parse(R"({"points": []})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->points.count, 0u);

    TestLogCapture log;
    EXPECT_EQ(parse(R"({"slots": [1, 2, 3, 4]})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: array 'slots' overflows capacity 3"));
    // Empty objects are valid elements, so it is the fifth one exceeding the capacity of 4 that
    // fails here, not the contents.
    EXPECT_EQ(parse(R"({"points": [{}, {}, {}, {}, {}]})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: array 'points' overflows capacity 4"));
    EXPECT_EQ(parse(R"({"slots": [1, 2,]})"), nullptr);
    EXPECT_EQ(parse(R"({"slots": 1})"), nullptr);
    EXPECT_EQ(parse(R"({"points": [1]})"), nullptr);

    // A hand-built field record with no array_count. The capacity would be unknown, so the parse
    // has to refuse before it writes any element.
    FieldRecord f{};
    f.name = "broken";
    f.type = FIELD_TYPE_FIXED_ARRAY;
    f.size = 4;
    f.element_kind = FIELD_TYPE_U32;
    u32 record = 0;
    JsonReader jr = reader("[1]");
    EXPECT_FALSE(json_parse_fixed_array(&jr, &f, &record, &out, nullptr));
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: 'broken' fixed array missing array_count"));
}

TEST_F(JsonTest, PointerFieldsAllocateTheirElements) {
    TestJsonRecord* r = parse(R"({"target": {"x": 5, "y": 6}, "values": [10, 20, 30]})");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->target, nullptr);
    EXPECT_EQ(r->target->x, 5);
    EXPECT_EQ(r->target->y, 6);
    ASSERT_NE(r->values, nullptr);
    EXPECT_EQ(r->values[0], 10u);
    EXPECT_EQ(r->values[2], 30u);
    EXPECT_EQ((uintptr_t)r->values % 16, 0u);

    // A null and an empty array both leave the pointer null, so a reader of the record cannot tell
    // them apart and must check the pointer before use.
    r = parse(R"({"target": null, "values": []})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->target, nullptr);
    EXPECT_EQ(r->values, nullptr);

    // An array of records behind a record pointer.
    r = parse(R"({"target": [{"x": 1}, {"x": 2}]})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->target[1].x, 2);

    TestLogCapture log;
    EXPECT_EQ(parse(R"({"target": 5})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: pointer field 'target' expects array, object, or null"));
    EXPECT_EQ(parse(R"({"target": nul})"), nullptr);
    EXPECT_EQ(parse(R"({"values": [1 2]})"), nullptr);
    EXPECT_EQ(parse(R"({"values": [1, "x"]})"), nullptr);
}

// Long arrays are read in one pass: every element lands in order whatever the scratch arena takes
// between them (escaped keys are decoded there), and members an element leaves out stay zero.
TEST_F(JsonTest, LongPointerArraysKeepEveryElementInOrder) {
    std::string text = R"({"target": [)";
    for (int i = 0; i < 100; i++) {
        if (i) text += ", ";
        const std::string n = std::to_string(i);
        // Elements 0, 3, 6 and so on name y alone, so their x must read 0 and not a value left by
        // the element before. The others carry an unknown key and a string with escapes, which
        // makes the reader use scratch memory between elements.
        text += i % 3 ? R"({"n\"ote": "a\tb", "y": )" + n + R"(, "x": -)" + n + "}" : R"({"y": )" + n + "}";
    }
    text += "], \"values\": [7]}";
    TestJsonRecord* r = parse(text);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->target, nullptr);
    EXPECT_EQ((uintptr_t)r->target % 16, 0u);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(r->target[i].y, i) << i;
        EXPECT_EQ(r->target[i].x, i % 3 ? -i : 0) << i;
    }
    ASSERT_NE(r->values, nullptr);
    EXPECT_EQ(r->values[0], 7u);

    EXPECT_EQ(parse(R"({"target": [{"x": 1}, {"x": 2},]})"), nullptr);  // a trailing comma
    EXPECT_EQ(parse(R"({"target": [{"x": 1}, {"x": 2})"), nullptr);    // never closed
}

TEST_F(JsonTest, PointerFieldsNeedAnElementSize) {
    TestLogCapture log;
    FieldRecord f{};
    f.name = "opaque";
    f.type = FIELD_TYPE_STRUCT;
    f.is_pointer = 1;
    // With a record kind, no type record and an unknown element kind, nothing gives the size of
    // one element, so no array can be allocated.
    f.element_kind = FIELD_TYPE_UNKNOWN;
    void* slot = nullptr;
    JsonReader r = reader("[1]");
    EXPECT_FALSE(json_parse_pointer_field(&r, &f, &slot, &out));
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: cannot size pointer field 'opaque'"));

    // The element kind is still unknown, yet the later array of numbers succeeds, so the size
    // comes from the field's own F32 kind. An object still fails, because its members need a type
    // record.
    f.type = FIELD_TYPE_F32;
    r = reader("{}");
    EXPECT_FALSE(json_parse_pointer_field(&r, &f, &slot, &out));
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: pointer field 'opaque' is `{...}` but has no element_type"));
    r = reader("[0.5, 2]");
    EXPECT_TRUE(json_parse_pointer_field(&r, &f, &slot, &out));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(((f32*)slot)[1], 2.0f);
}

TEST_F(JsonTest, UnionMembersAreNamedByTheirOwnKeys) {
    // Union members are written as keys of the record that holds the union, with no level of their
    // own in the JSON. A document that needs the tag has to give it as a separate member.
    TestJsonRecord* r = parse(R"({"speed": 2.5})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->payload.speed, 2.5f);
    EXPECT_EQ(r->kind, TEST_JSON_MODE_IDLE);  // the tag is not set by the member
    r = parse(R"({"where": {"x": 3, "y": 4}})");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->payload.where.x, 3);
    EXPECT_EQ(r->payload.where.y, 4);
    EXPECT_NE(parse(R"({"payload": 1})"), nullptr);  // the union's own name is no member: skipped
}

TEST_F(JsonTest, KindsOutsideJsonFailWithTheirMessage) {
    // The numbers in the first two messages are raw field kinds, so renumbering the kinds changes
    // the expected text. The last two kinds exist in reflected types but can be filled just by the
    // blob parse.
    TestLogCapture log;
    EXPECT_EQ(parse(R"({"owner": 1})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: unsupported field type 22"));
    EXPECT_EQ(parse(R"({"title": "x"})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: unsupported field type 16"));
    EXPECT_EQ(parse(R"({"ids": [{}]})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: FIELD_TYPE_ARRAY requires blob mode"));
    EXPECT_EQ(parse(R"({"ref": "a/b.qa"})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: FIELD_TYPE_ASSET_REF requires blob mode"));
}

TEST_F(JsonTest, MalformedDocumentsFail) {
    const char* cases[] = {
        "", "[]", "{", "{\"a8\":}", "{\"a8\":1,}", "{\"a8\" 1}", "{\"a8\":1", "{\"a8\":1 \"a16\":2}",
        "{\"flag\":tru}", "{\"flag\":1}", "{\"zzz\":tru}", "{\"zzz\":@}", "{\"zzz\":\"open}", "{a8:1}",
        "{\"a8\":@}", "{\"a8\":true}",
    };
    TestLogCapture log;
    // A bad value under an unknown key such as "zzz" fails as well: skipping it aborts the reader,
    // and the parse then finds no proper end of the object.
    for (const char* json : cases) EXPECT_EQ(parse(json), nullptr) << json;
    EXPECT_TRUE(log.has(LOG_ERROR, "_json_parse: failed to parse TestJsonRecord"));
    EXPECT_EQ(_json_parse(nullptr, type("TestJsonRecord"), &out), nullptr);
    EXPECT_EQ(_json_parse("{}", nullptr, &out), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "_json_parse: failed to parse (null)"));
}

TEST_F(JsonTest, DeepDocumentsAreRefusedAtTheCap) {
    // Builds records linked through next, ending in null: two links give
    // {"a8":0,"next":{"a8":1,"next":null}}. The modulus keeps a8 within one byte.
    auto chain = [](u32 links) {
        std::string s;
        for (u32 i = 0; i < links; i++) s += "{\"a8\":" + std::to_string(i % 200) + ",\"next\":";
        s += "null";
        for (u32 i = 0; i < links; i++) s += "}";
        return s;
    };
    TestJsonRecord* r = parse(chain(JSON_MAX_DEPTH));
    ASSERT_NE(r, nullptr);
    u32 links = 0;
    for (TestJsonRecord* p = r; p; p = p->next) links++;
    EXPECT_EQ(links, (u32)JSON_MAX_DEPTH);
    EXPECT_EQ(parse(chain(JSON_MAX_DEPTH + 1)), nullptr);
    // Each link is one level of nesting, so without the cap a chain this long could exhaust the
    // stack. It has to come back as an ordinary failed parse.
    EXPECT_EQ(parse(chain(100000)), nullptr);
}

TEST_F(JsonTest, ScratchIsReleasedAndResultsSurviveOnTheLaneArenas) {
    // The escape in the label and the two allocated members make the parse use temporary memory as
    // well as result memory. The results go to the fixture's own arena, so both lane arenas must
    // end exactly where they began.
    const char* text = R"({"label": "kept \u00e9", "values": [1, 2], "target": {"x": 3}})";
    const u64 before0 = ctx->temp[0]->pos;
    const u64 before1 = ctx->temp[1]->pos;
    ASSERT_NE(parse(text), nullptr);
    EXPECT_EQ(ctx->temp[0]->pos, before0);
    EXPECT_EQ(ctx->temp[1]->pos, before1);

    // Results allocated from either temporary arena are not rewound by the parse's scratch.
    for (u32 i = 0; i < 2; i++) {
        // The scope marks the arena before the result is placed there, so ending it releases the
        // record along with the filler bytes and leaves the arena as it was for the next round.
        TempScope held;
        arena_temp_begin(&held, ctx->temp[i]);
        Allocator lane;
        arena_allocator(&lane, ctx->temp[i]);
        TestJsonRecord* r = (TestJsonRecord*)_json_parse(text, type("TestJsonRecord"), &lane);
        ASSERT_NE(r, nullptr);
        // Fresh allocations would land on top of anything the parse released.
        memset(arena_push(ctx->temp[i], 4096, 16, 0), 0xAB, 4096);
        EXPECT_STREQ(r->label, "kept \xC3\xA9") << i;
        EXPECT_EQ(r->values[1], 2u) << i;
        EXPECT_EQ(r->target->x, 3) << i;
        arena_temp_end(&held);
    }
}

TEST_F(JsonTest, ThreadsWithoutAContextParseOnTheFallbackArena) {
    tctx_set(nullptr);
    Arena* fallback = tctx_fallback_arena();
    // With no context on the thread the scratch memory comes from the fallback arena. Its position
    // must return to where it was, or each parse on such a thread would use up a little more of
    // it.
    const u64 before = fallback->pos;
    TestJsonRecord* r = parse(R"({"label": "x\ty", "a32": 3})");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->label, "x\ty");
    EXPECT_EQ(fallback->pos, before);

    // With the result on the fallback arena itself, the scratch is not rewound under it.
    Allocator fa;
    arena_allocator(&fa, fallback);
    r = (TestJsonRecord*)_json_parse(R"({"label": "a\nb"})", type("TestJsonRecord"), &fa);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->label, "a\nb");
    // The reset releases the record just checked, so r must not be used afterwards. The context is
    // then put back for the arena reset in TearDown.
    arena_reset(fallback);
    tctx_set(ctx);
}

// ---------------------------------------------------------------------------
// Blob parse

TEST_F(JsonTest, BlobParseBuildsAValidBlob) {
    TestJsonBlob* b = parse_blob(R"({
        "count": 3, "title": "arena \u00e9",
        "leaves": [{"id": 1, "name": "one"}, {"id": 2}, {"name": "three", "id": 3}],
        "target": "maps/target.qa", "any": "misc/any.qa",
        "tags": ["a", "bb"],
        "mode": "TEST_JSON_MODE_WALK",
        "nodes": [{"value": 1, "children": [{"value": 2, "children": []}]}]
    })");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->header.magic, BLOB_ASSET_MAGIC);
    EXPECT_EQ(b->header.version, BLOB_ASSET_VERSION);
    EXPECT_EQ(b->header.asset_type_hash, (u64)reflect_type_hash("TestJsonBlob"));
    EXPECT_EQ((uintptr_t)b % 16, 0u);
    EXPECT_EQ(b->count, 3u);
    EXPECT_STREQ(blob_string_get(&b->title), "arena \xC3\xA9");
    // The length counts UTF-8 bytes without the terminator: "arena " is 6 and the accented letter
    // takes 2.
    EXPECT_EQ(b->title.len, 8u);

    ASSERT_EQ(blob_ptr_count(&b->leaves), 3u);
    const TestJsonLeaf* leaves =
        (const TestJsonLeaf*)blob_ptr_get(&b->leaves, "TestJsonLeaf", reflect_type_hash("TestJsonLeaf"),
                                          sizeof(TestJsonLeaf));
    EXPECT_EQ(leaves[0].id, 1u);
    EXPECT_STREQ(blob_string_get(&leaves[0].name), "one");
    EXPECT_EQ(leaves[1].name.len, 0u);
    EXPECT_STREQ(blob_string_get(&leaves[2].name), "three");
    EXPECT_EQ((uintptr_t)leaves % alignof(TestJsonLeaf), 0u);

    EXPECT_STREQ(blob_string_get(&b->target.path), "maps/target.qa");
    // A reference to a declared type stores that type's hash and size even though just a path was
    // given. The reference called any names no type, so both are 0. The handle stays 0, since
    // parsing does not resolve the path.
    EXPECT_EQ(b->target.typehash, reflect_type_hash("TestJsonTarget"));
    EXPECT_EQ(b->target.type_size, sizeof(TestJsonTarget));
    const u64 handle = b->target.handle;  // a packed member: read it by value
    EXPECT_EQ(handle, 0u);
    EXPECT_STREQ(blob_string_get(&b->any.path), "misc/any.qa");
    EXPECT_EQ(b->any.typehash, 0u);
    EXPECT_EQ(b->any.type_size, 0u);

    EXPECT_EQ(b->tags.count, 2u);
    EXPECT_STREQ(blob_string_get(&b->tags.items[1]), "bb");
    EXPECT_EQ(b->mode, TEST_JSON_MODE_WALK);

    ASSERT_EQ(blob_ptr_count(&b->nodes), 1u);
    const u32 node_hash = reflect_type_hash("TestJsonNode");
    const TestJsonNode* n = (const TestJsonNode*)blob_ptr_get(&b->nodes, "TestJsonNode", node_hash, sizeof(*n));
    ASSERT_EQ(blob_ptr_count(&n->children), 1u);
    const TestJsonNode* child =
        (const TestJsonNode*)blob_ptr_get(&n->children, "TestJsonNode", node_hash, sizeof(*n));
    EXPECT_EQ(child->value, 2u);
    // An empty list has no data, so its size and offset are 0, but the element type and size are
    // still filled in. Code that checks the type on access therefore treats it like any other
    // list.
    EXPECT_EQ(child->children.size, 0u);
    EXPECT_EQ(child->children.offset, 0);
    EXPECT_EQ(child->children.type_size, sizeof(TestJsonNode));
    EXPECT_EQ(child->children.typehash, node_hash);

    // The blob is position independent: a copy reads the same.
    std::vector<u8> copy((u8*)b, (u8*)b + b->header.asset_size);
    const TestJsonBlob* c = (const TestJsonBlob*)copy.data();
    EXPECT_STREQ(blob_string_get(&c->tags.items[0]), "a");
}

TEST_F(JsonTest, BlobParseRefusesWhatABlobCannotHold) {
    TestLogCapture log;
    // The same kind of member is fine in a plain parse. A blob cannot hold it, because an address
    // would be meaningless once the block is copied or stored.
    EXPECT_EQ(parse_blob(R"({"raw": {"x": 1}})"), nullptr);
    EXPECT_TRUE(log.has(LOG_ERROR, "json_parse: blob mode does not support raw pointer field 'raw'"));
    EXPECT_TRUE(log.has(LOG_ERROR, "_json_parse_blob: failed to parse TestJsonBlob"));
    const char* cases[] = {
        R"({"leaves": [1, 2]})",  R"({"leaves": [{}, ]})", R"({"leaves": {}})", R"({"tags": ["a","b","c","d"]})",
        R"({"target": 5})",       R"({"title": [1]})",     R"({"nodes": [{"children": [1]}]})",
    };
    for (const char* json : cases) EXPECT_EQ(parse_blob(json), nullptr) << json;
    EXPECT_EQ(_json_parse_blob(nullptr, type("TestJsonBlob"), &out), nullptr);
}

TEST_F(JsonTest, BlobParseSurvivesAnAllocatorOnEitherLaneArena) {
    const char* text = R"({"title": "on the lane", "leaves": [{"id": 4, "name": "four"}]})";
    for (u32 i = 0; i < 2; i++) {
        TempScope held;
        arena_temp_begin(&held, ctx->temp[i]);
        Allocator lane;
        arena_allocator(&lane, ctx->temp[i]);
        TestJsonBlob* b = parse_blob(text, &lane);
        ASSERT_NE(b, nullptr) << i;
        // Both lane arenas are overwritten with 64 KiB of filler above their current positions. If
        // the blob still pointed into released building memory, or lay in it, the second
        // validation and the title check would see the filler.
        for (Arena* a : ctx->temp) memset(arena_push(a, 1 << 16, 16, 0), 0xCD, 1 << 16);
        EXPECT_TRUE(blob_validate(b, b->header.asset_size, type("TestJsonBlob"))) << i;
        EXPECT_STREQ(blob_string_get(&b->title), "on the lane") << i;
        arena_temp_end(&held);
        // The held scope covers just one of the two arenas, but filler was pushed on both. The
        // reset clears the other one before the next round.
        tctx_reset_arenas();
    }
}

TEST_F(JsonTest, BlobParseRequiresAHeaderFirst) {
    // The text is valid; it is the type that is wrong. That counts as a programming error, so the
    // call traps with a message instead of returning null as it does for bad input. The trap
    // happens in a child process, and the test itself goes on.
    EXPECT_EXIT(_json_parse_blob("{}", type("TestJsonPoint"), &out), testing::KilledBySignal(SIGTRAP),
                "_json_parse_blob: 'TestJsonPoint' must begin with a BlobAssetHeader");
}

}  // namespace
