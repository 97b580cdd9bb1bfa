/*
 * Drives the JSON serializer through its write calls and compares the finished text byte for byte
 * with what is expected. Every test starts with a fixture that builds an arena and an allocator
 * over it, then calls make for a serializer of a chosen capacity, writes tokens in document order
 * and mostly ends with json_serializer_finish before reading the text. One test feeds the output
 * back through the JSON validator and reader. The last test runs out of capacity on purpose, in
 * child processes, because an overflow traps instead of returning an error.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>

#include <string>

#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/json_serializer.h"
#include "qv/src/lib/memory.h"

namespace {

class JsonSerializerTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = arena_create_raw(QV_MB(4), 0);
        arena_allocator(&allocator, arena);
    }
    void TearDown() override { arena_destroy(arena); }
    // No test frees its serializer: the storage comes through the fixture's allocator, so a
    // finished text may be read only until TearDown destroys the arena.
    JsonSerializer make(u32 capacity) {
        JsonSerializer js;
        json_serializer_init(&js, &allocator, capacity);
        return js;
    }
    Arena* arena = nullptr;
    Allocator allocator{};
};

TEST_F(JsonSerializerTest, TokensAreWrittenWithoutSpacing) {
    JsonSerializer js = make(256);
    EXPECT_EQ((uintptr_t)js.buffer % 16, 0u);
    json_write_begin_object(&js);
    json_write_key(&js, "a");
    json_write_number(&js, 1.5);
    json_write_comma(&js);
    json_write_key(&js, "b");
    json_write_bool(&js, 1);
    // Separators are the caller's job. json_write_key adds its own colon, while a name written
    // with json_write_string needs the explicit json_write_colon.
    json_write_comma(&js);
    json_write_string(&js, "list");
    json_write_colon(&js);
    json_write_begin_array(&js);
    json_write_bool(&js, 0);
    json_write_comma(&js);
    json_write_null(&js);
    json_write_comma(&js);
    json_write_raw(&js, "{\"pre\":[1]}");
    // A null raw text adds nothing, not even the word null, whereas the null string two lines
    // further on becomes an empty pair of quotes.
    json_write_raw(&js, nullptr);
    json_write_char(&js, ',');
    json_write_string(&js, nullptr);
    json_write_end_array(&js);
    json_write_end_object(&js);
    const std::string expected = R"({"a":1.5,"b":true,"list":[false,null,{"pre":[1]},""]})";
    EXPECT_EQ(js.length, expected.size());
    EXPECT_EQ(std::string(json_serializer_finish(&js)), expected);
    EXPECT_EQ(js.length, expected.size());  // the NUL is not counted
}

TEST_F(JsonSerializerTest, NumbersUseTwelveTrimmedDecimals) {
    struct Case {
        f64 value;
        const char* text;
    };
    // Output never uses an exponent: 1e-13 rounds to zero at twelve decimals and is trimmed to
    // "0". The value 18446744073709551616 is 2^64, one past the largest u64, so large whole
    // numbers can't go through a 64-bit integer. JSON has no NaN or infinity, hence null.
    const Case cases[] = {
        {3.0, "3"},
        {0.1, "0.1"},
        {1e-13, "0"},
        {-2.25, "-2.25"},
        {1.0 / 3.0, "0.333333333333"},
        {1234.0625, "1234.0625"},
        {-7, "-7"},
        {1e20, "100000000000000000000"},
        {18446744073709551616.0, "18446744073709551616"},
        {0x1p100, "1267650600228229401496703205376"},
        {NAN, "null"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
    };
    for (const Case& c : cases) {
        JsonSerializer js = make(512);
        json_write_number(&js, c.value);
        EXPECT_EQ(std::string(json_serializer_finish(&js)), c.text) << c.value;
    }
}

TEST_F(JsonSerializerTest, StringsAreEscapedByteByByte) {
    struct Case {
        std::string in;
        const char* out;
    };
    // Control bytes without a short escape are dropped, as is 0x7f, while the slash and UTF-8
    // bytes pass unchanged. The explicit size 6 keeps the embedded NUL in the input.
    const Case cases[] = {
        {"\t\"\x01", R"("\t\"")"},
        {"a\\b/c", R"("a\\b/c")"},
        {"\n\r\b\f", R"("\n\r\b\f")"},
        {std::string("x\0y\x1f\x7fz", 6), R"("xyz")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"", R"("")"},
    };
    for (const Case& c : cases) {
        JsonSerializer js = make(64);
        json_write_string_n(&js, c.in.data(), (u32)c.in.size());
        EXPECT_EQ(std::string(json_serializer_finish(&js)), c.out) << c.in;
    }
    JsonSerializer js = make(16);
    // A null pointer wins over the length: 5 is ignored and only the two quotes are written.
    json_write_string_n(&js, nullptr, 5);
    json_write_key(&js, "k\"");
    EXPECT_EQ(std::string(json_serializer_finish(&js)), R"("""k\"":)");
}

TEST_F(JsonSerializerTest, WrittenStringsReadBackUnchanged) {
    const std::string texts[] = {"plain", "tab\tquote\"back\\slash/", "\b\f\n\r", "caf\xC3\xA9 \xE2\x82\xAC"};
    for (const std::string& t : texts) {
        JsonSerializer js = make(128);
        json_write_begin_array(&js);
        json_write_string(&js, t.c_str());
        json_write_comma(&js);
        // -0.125 is a power of two with three decimals, so it survives the trip exactly and can be
        // compared with EXPECT_EQ.
        json_write_number(&js, -0.125);
        json_write_end_array(&js);
        const char* text = json_serializer_finish(&js);
        EXPECT_TRUE(json_validate(text, js.length, &allocator)) << text;
        JsonReader r;
        json_reader_init(&r, text, &allocator);
        json_skip_lbracket(&r);
        EXPECT_EQ(std::string(json_read_string(&r)), t);
        EXPECT_TRUE(json_skip_comma(&r));
        EXPECT_EQ(json_read_number(&r), -0.125);
    }
}

TEST_F(JsonSerializerTest, OneByteAlwaysStaysFree) {
    JsonSerializer js = make(5);
    json_write_null(&js);  // 0 + 4 < 5
    EXPECT_EQ(js.length, 4u);
    // EXPECT_EXIT runs its statement in a child process, so js still has length 4 here for the
    // next check, where 4 + 1 < 5 fails.
    EXPECT_EXIT(json_serializer_finish(&js), testing::KilledBySignal(SIGTRAP), "needed < serializer->capacity");
    EXPECT_EXIT(json_write_char(&js, ','), testing::KilledBySignal(SIGTRAP), "needed < serializer->capacity");

    // A string that does not fit fails part way, after what fit was written.
    JsonSerializer small = make(8);
    EXPECT_EXIT(
        {
            json_write_string(&small, "abcdefgh");
            exit(0);
        },
        testing::KilledBySignal(SIGTRAP), "needed < serializer->capacity");
    JsonSerializer none = make(0);
    EXPECT_EQ(none.capacity, 0u);
    EXPECT_EXIT(json_write_null(&none), testing::KilledBySignal(SIGTRAP), "needed < serializer->capacity");
}

}  // namespace
