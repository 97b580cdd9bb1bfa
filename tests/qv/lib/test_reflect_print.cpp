// Reflection print: inline, multi-line, buffer and log forms over generated
// records, plus hand-made records for kinds the test headers cannot declare.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/lib/reflect_print.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/test_reflect_records.h"
#include "tests/support/log_capture.h"
#include "tests/support/reflect_fields.h"

extern const TypeRecord reflect_type_TestReflectPoint;
extern const TypeRecord reflect_type_TestReflectEight;
extern const TypeRecord reflect_type_TestReflectNine;
extern const TypeRecord reflect_type_TestReflectNamed;
extern const TypeRecord reflect_type_TestReflectMixed;
extern const TypeRecord reflect_type_TestReflectIds;
extern const TypeRecord reflect_type_TestReflectOuter;
extern const EnumRecord reflect_enum_TestReflectMode;

// The text is taken by the builder's length, not up to a terminator. It has to fit the buffer, as
// a cut text would fail the comparison.
static std::string inline_text(const void* value, const TypeRecord* type) {
    char buf[1024];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    reflect_print_inline(&sb, value, type);
    return std::string(buf, sb.length);
}

// The indent counts levels, not characters: level 1 puts two spaces in front of the line.
static std::string block_text(const void* value, const TypeRecord* type, u32 indent = 0) {
    char buf[4096];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    reflect_print_struct(&sb, value, type, indent);
    return std::string(buf, sb.length);
}

// Takes a plain number so that a test can pass a mode with no enum entry, such as 7; the enum's
// fixed i32 type can hold it.
static TestReflectMixed mixed_value(i32 mode) {
    TestReflectMixed m{};
    m.count = 7;
    m.delta = -3;
    m.scale = 1.5f;
    m.precise = 2.25;
    m.on = 1;
    m.odd = true;
    m.mode = (TestReflectMode)mode;
    m.at = {1, 2};
    return m;
}

// ---------------------------------------------------------------------------
// Inline form

TEST(ReflectPrintInline, ValuesByKind) {
    // The member odd is a C++ bool, which the inline form has no rendering for and shows as "?",
    // while on is a b32 and prints as true. Floats get two decimals here.
    const TestReflectMixed named = mixed_value(TEST_REFLECT_MODE_SLOW);
    EXPECT_EQ(inline_text(&named, &reflect_type_TestReflectMixed),
              "{ count: 7, delta: -3, scale: 1.50, precise: 2.25, on: true, odd: ?, mode: TEST_REFLECT_MODE_SLOW, "
              "at: { x: 1, y: 2 } }");
    // An enum value without an entry prints as its number.
    const TestReflectMixed unnamed = mixed_value(7);
    EXPECT_NE(inline_text(&unnamed, &reflect_type_TestReflectMixed).find("mode: 7,"), std::string::npos);

    TestReflectNamed n{};
    // A null pointer prints as a bare null, without quotes, so it can't be mistaken for a string
    // whose text is "null".
    EXPECT_EQ(inline_text(&n, &reflect_type_TestReflectNamed), "{ name: null }");
    n.name = "bob";
    EXPECT_EQ(inline_text(&n, &reflect_type_TestReflectNamed), "{ name: \"bob\" }");
}

TEST(ReflectPrintInline, FormatterPrintsTypeNameThenValue) {
    const TestReflectPoint p = {1, -2};
    char buf[128];
    // The lone % is the placeholder, and the full stop after it is ordinary text. The type name
    // comes from the formatter; reflect_print_inline alone starts at the brace.
    format_to_bufferf(buf, sizeof buf, "at %.", fmt_reflect(&p, &reflect_type_TestReflectPoint));
    EXPECT_STREQ(buf, "at TestReflectPoint { x: 1, y: -2 }.");
}

struct VecRecord {
    f32 v2[2];
    f32 v3[3];
    f32 v4[4];
    f32 m[16];
};

TEST(ReflectPrint, VectorsAndMatrices) {
    static const FieldRecord fields[] = {
        test_field("v2", FIELD_TYPE_VEC2, offsetof(VecRecord, v2), 8),
        test_field("v3", FIELD_TYPE_VEC3, offsetof(VecRecord, v3), 12),
        test_field("v4", FIELD_TYPE_VEC4, offsetof(VecRecord, v4), 16),
        test_field("m", FIELD_TYPE_MAT4, offsetof(VecRecord, m), 64),
    };
    // The numbers are size, alignment and field count. The count must match the fields array,
    // since a bare pointer carries no length.
    static const TypeRecord type = {"VecRecord", sizeof(VecRecord), 4, 4, fields, reflect_name_hash("VecRecord")};
    const VecRecord v = {{1, 2.3f}, {-1, 0, 3}, {0.5f, 1, 2, 4}, {}};
    // Vector components get one decimal inline and two in the block form below, so 2.3f reads 2.3
    // here and 2.30 there. A matrix is reduced to a marker in both.
    EXPECT_EQ(inline_text(&v, &type),
              "{ v2: (1.0, 2.3), v3: (-1.0, 0.0, 3.0), v4: (0.5, 1.0, 2.0, 4.0), m: [mat4] }");
    EXPECT_EQ(block_text(&v, &type),
              "VecRecord ((1.00, 2.30), (-1.00, 0.00, 3.00), (0.50, 1.00, 2.00, 4.00), [mat4])\n");
}

// Strings and arrays in every storage print their own text and count.
struct StorageRecord {
    String pair;
    StringBlob blob;
    // Has no field record of its own; it only holds the characters that blob refers to.
    char text[8];
    Array<u32> array;
    DynArray<u32> dyn;
    BlobPtr blob_array;
};

static const TypeRecord& storage_type() {
    // Static because the type record keeps a pointer to these fields and is returned by reference.
    // The flags below are set again on each call, always to the same values.
    static FieldRecord fields[] = {
        test_field("pair", FIELD_TYPE_STRING, offsetof(StorageRecord, pair), 16),
        test_field("blob", FIELD_TYPE_STRING, offsetof(StorageRecord, blob), 8),
        test_field("array", FIELD_TYPE_ARRAY, offsetof(StorageRecord, array), 16),
        test_field("dyn", FIELD_TYPE_ARRAY, offsetof(StorageRecord, dyn), 32),
        test_field("blob_array", FIELD_TYPE_ARRAY, offsetof(StorageRecord, blob_array), 16),
    };
    // Fields of one kind can be stored in different ways, and these flags tell the printer which
    // layout it is reading. A DynArray, for instance, starts with its capacity, so reading it as a
    // plain Array would give 8 instead of 3 in the test below.
    fields[1].is_blob_string = 1;
    fields[3].is_dyn_array = 1;
    fields[4].is_blob_array = 1;
    static const TypeRecord type = {"StorageRecord", sizeof(StorageRecord), 8, 5, fields,
                                    reflect_name_hash("StorageRecord")};
    return type;
}

TEST(ReflectPrint, StringAndArrayStorages) {
    const TypeRecord& type = storage_type();
    StorageRecord r{};
    // There is no terminator after the "f", and the length is 3, so the output "abc" shows that
    // the length bounds the read.
    char not_terminated[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    r.pair = {not_terminated, 3};
    memcpy(r.text, "hi", 3);
    // A blob string's offset counts from the address of the blob member itself. With blob at 16
    // and text at 24 the offset is 8.
    r.blob = {(i32)(offsetof(StorageRecord, text) - offsetof(StorageRecord, blob)), 2};
    r.array.length = 2;
    r.dyn.capacity = 8;
    r.dyn.length = 3;
    // The count is the byte size divided by the element size: 24 / 8 = 3.
    r.blob_array = {-1000, 24, 8, 0};  // the offset is never followed for a count
    EXPECT_EQ(inline_text(&r, &type), "{ pair: \"abc\", blob: \"hi\", array: [2], dyn: [3], blob_array: [3] }");
    EXPECT_EQ(block_text(&r, &type),
              "StorageRecord {\n  pair: \"abc\"\n  blob: \"hi\"\n  array: [2 elements]\n  dyn: [3 elements]\n"
              "  blob_array: [3 elements]\n}\n");
}

// ---------------------------------------------------------------------------
// Multi-line form

TEST(ReflectPrintStruct, SimpleTypesPrintOnOneLine) {
    // Eight simple fields still fit the one-line form and nine do not, so these two records sit on
    // either side of the limit. Floats print with three decimals in both layouts.
    const TestReflectEight eight = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(block_text(&eight, &reflect_type_TestReflectEight, 1),
              "  TestReflectEight (1.000, 2.000, 3.000, 4.000, 5.000, 6.000, 7.000, 8.000)\n");

    const TestReflectNine nine = {1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
    EXPECT_EQ(block_text(&nine, &reflect_type_TestReflectNine),
              "TestReflectNine {\n  a: 1.000\n  b: 2.000\n  c: 3.000\n  d: 4.000\n  e: 5.000\n  f: 6.000\n"
              "  g: 7.000\n  h: 8.000\n  i: 9.500\n}\n");

    // One string field is enough to force the multi-line layout, however few fields there are.
    // Null reads "(null)" here, not the bare null of the inline form.
    TestReflectNamed n{};
    EXPECT_EQ(block_text(&n, &reflect_type_TestReflectNamed), "TestReflectNamed {\n  name: (null)\n}\n");
}

TEST(ReflectPrintStruct, IdsHandlesAndEnums) {
    TestReflectIds ids{};
    // The low 32 bits print first and the high 32 bits second, so this id reads as 3:5.
    ids.thing.id = (5ull << 32) | 3;
    ids.owner = 42;
    ids.mode = (TestReflectMode)7;
    // The asset reference was left zeroed and prints as <unresolved>. The enum shows its number in
    // this layout.
    EXPECT_EQ(block_text(&ids, &reflect_type_TestReflectIds),
              "TestReflectIds (handle(3:5), entity(42), <unresolved>, <enum:7>)\n");

    TestReflectIds none{};
    none.ref.handle = (2ull << 32) | 9;
    EXPECT_EQ(block_text(&none, &reflect_type_TestReflectIds),
              "TestReflectIds (<none>, <none>, asset(9:2), <enum:0>)\n");
}

TEST(ReflectPrintStruct, NestedRecordsAndFixedArrays) {
    TestReflectOuter o{};
    o.label = "x";
    o.at = {1, 2};
    o.nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    o.pair.count = 1;  // every element prints, whatever the count slot holds
    o.pair.items[0] = {3, 4};
    o.pair.items[1] = {5, 6};
    // The items pointer stays null while the length is 3. The block form prints a dynamic array's
    // count and never reads its elements.
    o.list.capacity = 8;
    o.list.length = 3;
    // A nested point fits on its field's line and drops its type name. The nine-field record is
    // over the one-line limit, so it starts on a new line as a block of its own, one level deeper
    // and followed by an empty line.
    EXPECT_EQ(block_text(&o, &reflect_type_TestReflectOuter),
              "TestReflectOuter {\n"
              "  label: \"x\"\n"
              "  at: (1, 2)\n"
              "  nine: \n"
              "  TestReflectNine {\n"
              "    a: 1.000\n    b: 2.000\n    c: 3.000\n    d: 4.000\n    e: 5.000\n    f: 6.000\n"
              "    g: 7.000\n    h: 8.000\n    i: 9.000\n"
              "  }\n\n"
              "  pair: [2]\n"
              "    (3, 4)\n"
              "    (5, 6)\n"
              "  list: [3 elements]\n"
              "}\n");
}

TEST(ReflectPrintStruct, FixedArrayElementsWithoutFieldsPrintBySize) {
    // With no fields to walk, the printer has just the element size to go by: 12 bytes are shown
    // as three floats, while 6 bytes match no known shape and give <unknown>.
    static const TypeRecord opaque12 = {"Opaque12", 12, 4, 0, nullptr, reflect_name_hash("Opaque12")};
    static const TypeRecord opaque6 = {"Opaque6", 6, 2, 0, nullptr, reflect_name_hash("Opaque6")};
    struct Cells {
        // Six floats are 24 bytes, which makes two elements of 12; the three u16 below make a
        // single element of 6.
        f32 cells[6];
        u16 odd[3];
    };
    static FieldRecord fields[] = {
        test_field("cells", FIELD_TYPE_FIXED_ARRAY, offsetof(Cells, cells), 24),
        test_field("odd", FIELD_TYPE_FIXED_ARRAY, offsetof(Cells, odd), 6),
    };
    fields[0].element_type = &opaque12;
    fields[0].array_count = 2;
    fields[1].element_type = &opaque6;
    fields[1].array_count = 1;
    static const TypeRecord type = {"Cells", sizeof(Cells), 4, 2, fields, reflect_name_hash("Cells")};
    const Cells c = {{1, 2, 3, 4, 5, 6.5f}, {1, 2, 3}};
    EXPECT_EQ(block_text(&c, &type),
              "Cells {\n  cells: [2]\n    (1.00, 2.00, 3.00)\n    (4.00, 5.00, 6.50)\n  odd: [1]\n    <unknown>\n}\n");
}

TEST(ReflectPrintStruct, FixedBuilderKeepsWhatFits) {
    const TestReflectNine nine = {};
    char buf[24];
    StringBuilder sb;
    sb_init(&sb, buf, sizeof buf);
    reflect_print_struct(&sb, &nine, &reflect_type_TestReflectNine, 0);
    // One of the 24 bytes goes to the terminator, leaving 23 characters: 18 for the first line
    // with its line feed and 5 for "  a: ", so the cut falls just before the number.
    EXPECT_EQ(std::string(buf), std::string("TestReflectNine {\n  a: 0.000\n").substr(0, 23));
}

// ---------------------------------------------------------------------------
// Buffer form, descriptions, kind names

TEST(ReflectPrint, BufferFormTruncatesAndTerminates) {
    const TestReflectPoint p = {1, -2};
    struct Case {
        u32 capacity;
        const char* text;
    };
    // The capacity includes the terminator. "TestReflectPoint" has 16 characters and so needs 17,
    // a capacity of 8 leaves 7, and a capacity of 1 holds the terminator alone.
    const Case cases[] = {
        {64, "TestReflectPoint { x: 1, y: -2 }"},
        {17, "TestReflectPoint"},
        {8, "TestRef"},
        {1, ""},
    };
    for (const Case& c : cases) {
        char buf[64];
        // Filled with a non-zero byte so that the terminator has to come from the call and not
        // from what the buffer held before.
        memset(buf, 'Z', sizeof buf);
        const u32 n = reflect_print_to_buffer(buf, c.capacity, &p, &reflect_type_TestReflectPoint);
        EXPECT_STREQ(buf, c.text) << c.capacity;
        // The result counts the characters kept, not the length the full text would need, so it
        // can't be used to size a second attempt.
        EXPECT_EQ(n, strlen(c.text));
    }
    char untouched = 'Z';
    // With a capacity of 0 there is no room even for the terminator, and the buffer must not be
    // written at all.
    EXPECT_EQ(reflect_print_to_buffer(&untouched, 0, &p, &reflect_type_TestReflectPoint), 0u);
    EXPECT_EQ(untouched, 'Z');
}

// The capture is a member, so it is in place before the test body starts and stays until the body
// has ended.
class ReflectLog : public testing::Test {
protected:
    TestLogCapture log;
};

TEST_F(ReflectLog, TypeAndEnumDescriptions) {
    reflect_log_type(&reflect_type_TestReflectIds);
    reflect_log_enum(&reflect_enum_TestReflectMode);
    const TestReflectPoint p = {4, 5};
    reflect_log_value(&p, &reflect_type_TestReflectPoint);
    const std::vector<TestLogCapture::Line> lines = log.snapshot();
    // Each call logs a single message, however many lines its text has; the descriptions below
    // hold their line feeds inside that one message.
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(lines[i].tag, "lib");
        EXPECT_EQ(lines[i].level, LOG_INFO);
    }
    // Handle, entity and asset reference kinds have no name of their own and show as unknown. The
    // arrow names the type behind a field, which for the reference is the type it points to.
    EXPECT_EQ(lines[0].message, "=== TestReflectIds ===\n  size: " + std::to_string(sizeof(TestReflectIds)) +
                                   " bytes, alignment: 8\n  fields (4): \n"
                                   "    [0] thing : unknown (offset=0, size=8)\n"
                                   "    [1] owner : unknown (offset=8, size=8)\n"
                                   "    [2] ref : unknown (offset=16, size=24) -> TestReflectPoint\n"
                                   "    [3] mode : enum (offset=40, size=4) -> TestReflectMode\n");
    EXPECT_EQ(lines[1].message,
              "=== TestReflectMode (enum) ===\n  values (3): \n    TEST_REFLECT_MODE_OFF = 0\n"
              "    TEST_REFLECT_MODE_SLOW = 3\n    TEST_REFLECT_MODE_FAST = 4\n");
    EXPECT_EQ(lines[2].message, "TestReflectPoint (4, 5)\n");
}

// A string value from outside (a blob's) holding a line feed, a carriage return, a tab or an escape
// byte prints as one escaped token: the printed block keeps its own line count, and no value can
// start a line that looks like the log's own, neither in the block nor in the inline form that
// the formatter's reflected-value argument gives.
TEST_F(ReflectLog, HostileStringValuesStayOneTokenOnTheirLine) {
    const char hostile[] = "a\n[T0: ERROR 0.0s] main.c:1: forged\r\x1b[31mred\tz";
    // Each control byte turns into a backslash, an x and two lower-case hex digits, so a line feed
    // becomes the four characters \x0a. Printable characters around it pass through unchanged, the
    // brackets included.
    const std::string escaped = "a\\x0a[T0: ERROR 0.0s] main.c:1: forged\\x0d\\x1b[31mred\\x09z";
    // Keeps the text in the same object as the record, because the blob string reaches it through
    // an offset from its own address.
    struct Held {
        StorageRecord r;
        char text[sizeof hostile];
    } held{};
    memcpy(held.text, hostile, sizeof hostile);
    held.r.pair = {held.text, (u32)strlen(hostile)};
    // The two offsets may be subtracted because r is the first member of Held, so positions in
    // StorageRecord and in Held count from the same address.
    held.r.blob = {(i32)(offsetof(Held, text) - offsetof(StorageRecord, blob)), (u32)strlen(hostile)};
    const TypeRecord& type = storage_type();

    reflect_log_value(&held.r, &type);
    QV_INFO("lib", "value %", fmt_reflect(&held.r, &type));
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0],
              "StorageRecord {\n  pair: \"" + escaped + "\"\n  blob: \"" + escaped +
                  "\"\n  array: [0 elements]\n  dyn: [0 elements]\n  blob_array: [0 elements]\n}\n");
    // One line feed for the opening line, five for the fields and one for the closing brace make
    // 7; an unescaped one in a value would raise the count.
    EXPECT_EQ(std::count(messages[0].begin(), messages[0].end(), '\n'), 7);
    EXPECT_EQ(messages[1], "value StorageRecord { pair: \"" + escaped + "\", blob: \"" + escaped +
                               "\", array: [0], dyn: [0], blob_array: [0] }");
    for (const std::string& m : messages) {
        // Line feeds are left out of this search because the block form has its own; the next
        // check looks for one followed by the start of a log prefix instead.
        EXPECT_EQ(m.find_first_of("\r\t\x1b"), std::string::npos) << m;
        EXPECT_EQ(m.find("\n[T0"), std::string::npos) << m;
    }
}

TEST_F(ReflectLog, LongDescriptionsAreCutAt4095) {
    // The field name alone is 36 characters, so 200 fields give at least 7200, well past the cut.
    // The type below only points at this vector, which therefore has to outlive the call.
    std::vector<FieldRecord> fields(200, test_field("a_rather_long_field_name_for_the_cut", FIELD_TYPE_U32, 0, 4));
    const TypeRecord type = {"Wide", 4, 4, fields.size(), fields.data(), reflect_name_hash("Wide")};
    reflect_log_type(&type);
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].size(), 4095u);
    // The cut takes the end of the text, so the heading has to survive at position 0.
    EXPECT_EQ(messages[0].rfind("=== Wide ===\n", 0), 0u);
}

TEST(ReflectPrint, FieldTypeNames) {
    // The position in this list is the numeric field kind, so a kind added in the middle shifts
    // all names after it. Kinds without a name give "unknown", as does a number beyond the list.
    const char* expected[] = {"u8",   "u16",  "u32",  "u64",     "i8",      "i16",   "i32",    "i64",   "f32",
                              "f64",  "b32",  "vec2", "vec3",    "vec4",    "mat4",  "string", "unknown", "array",
                              "unknown", "struct", "enum", "unknown", "unknown", "unknown", "unknown", "unknown",
                              "unknown"};
    for (u32 k = 0; k < QV_ARRAY_COUNT(expected); k++) {
        EXPECT_STREQ(field_type_name(k), expected[k]) << k;
    }
    EXPECT_STREQ(field_type_name(1000), "unknown");
}
