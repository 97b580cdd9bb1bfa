// Text documents: writing, number texts, and documents that read back as written.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "tests/qv/lib/test_qvtext_types.h"

// The builder is set up on this object's own buffer, so a Writer is used where it is declared and
// its output leaves through text() as a separate std::string.
struct Writer {
    char buffer[8192];
    StringBuilder sb;
    Writer() { sb_init(&sb, buffer, sizeof(buffer)); }
    // Takes the length from the builder instead of stopping at a terminator, so a stray zero byte
    // in the output survives into the string and a comparison can catch it.
    std::string text() const { return std::string(sb.data, sb.length); }
};

// The header call produces the complete document, field lines included: for a QvtOne holding 7 at
// version 3 it ends with "count 7" after the separator.
static std::string write_doc(const TypeRecord* type, const void* record, u32 version) {
    Writer w;
    qvtext_write_header(&w.sb, type, record, version);
    return w.text();
}

struct QvtOne {
    u32 count;
};
static const FieldRecord k_one_fields[] = {QVT_F(QvtOne, count, FIELD_TYPE_U32)};
static const TypeRecord k_one = {"QvtOne", sizeof(QvtOne), alignof(QvtOne), 1, k_one_fields, 0};

// Pins the whole layout with one field: type line, version line, separator, then the field's name
// and value, each line closed by a newline.
TEST(QvtextWrite, SmallestDocument) {
    const QvtOne one = {7};
    EXPECT_EQ(write_doc(&k_one, &one, 3), "type QvtOne\nversion 3\n---\ncount 7\n");
}

TEST(QvtextWrite, FixedNotation) {
    struct Case {
        f64 x;
        u32 decimals;
        const char* text;
    };
    // The value is scaled by a power of ten and has to fit an unsigned 64-bit integer, whose
    // maximum is about 1.84e19. So 1e19 with 0 decimals passes, and so does 1e13 with 6, while
    // 2e19 gives an empty text, as NaN and infinity do. Ties round away from zero: -2.25 with 1
    // decimal scales to 22.5 and gives -2.3. The sign is kept even when all digits round to zero,
    // and with 0 decimals the point still appears.
    const Case cases[] = {
        {1.5, 2, "1.50"},
        {-2.25, 1, "-2.3"},
        {0.0, 0, "0."},
        {0.001, 2, "0.00"},
        {-0.0, 3, "-0.000"},
        {-0.0001, 2, "-0.00"},
        {123456.0000004, 6, "123456.000000"},
        {10000000000000000000.0, 0, "10000000000000000000."},
        {2e19, 0, ""},
        {1e13, 6, "10000000000000.000000"},
        // Scaled values past 2^53: the digits come from the exact product, not a rounded one.
        {4503599627370497.0, 1, "4503599627370497.0"},
        {0.0684262433333323333333, 17, "0.06842624333333233"},
        {5e-324, 19, "0.0000000000000000000"},
        {NAN, 6, ""},
        {INFINITY, 6, ""},
    };
    for (const Case& c : cases) {
        char buf[48];
        const u32 n = format_fixed_f64(c.x, c.decimals, buf);
        EXPECT_EQ(std::string(buf, n), c.text) << c.x;
        // The terminator sits right behind the returned length, and is required for the empty
        // result as well.
        EXPECT_EQ(buf[n], 0);
    }
}

// The f32 writer needs only the digits that single out an f32: 0.1f gives 0.100000, although the
// same value widened to f64 is about 0.10000000149.
static std::string f32_text(f32 x) {
    Writer w;
    qvtext_write_f32(&w.sb, x);
    return w.text();
}

static std::string f64_text(f64 x) {
    Writer w;
    qvtext_write_f64(&w.sb, x);
    return w.text();
}

// What the reader makes of a number text.
static f64 read_back(const std::string& text) {
    // The text travels through a real one-field document, so the reader's own number parsing is
    // under test. It lands in an f64, and callers checking an f32 narrow the result themselves.
    QvtPlain p = {};
    const std::string doc = "type QvtPlain\nversion 1\n---\nprecise " + text + "\n";
    EXPECT_TRUE(qvtext_parse(doc.data(), (u32)doc.size(), &k_qvt_plain, &p, nullptr, nullptr));
    return p.precise;
}

TEST(QvtextWrite, FloatTexts) {
    EXPECT_EQ(f32_text(0.1f), "0.100000");
    EXPECT_EQ(f32_text(-2.5f), "-2.500000");
    // Negative zero keeps its sign and reads back as itself.
    EXPECT_EQ(f32_text(-0.0f), "-0.000000");
    EXPECT_EQ(f64_text(-0.0), "-0.000000");
    // The sign bit is tested directly because -0.0 == 0.0 holds, so a plain comparison would not
    // notice a lost sign.
    EXPECT_TRUE(signbit(read_back(f64_text(-0.0))));
    EXPECT_FALSE(signbit(read_back(f64_text(0.0))));
    EXPECT_EQ(f64_text(0.1), "0.100000");
    // "0.000000" is 8 characters long, so a longer text shows that 1e-7f was not cut down to six
    // zero decimals.
    EXPECT_GT(f32_text(1e-7f).size(), 8u);
    // Infinity is spelled as a number beyond the f64 range, which overflows back to infinity when
    // read and carries its sign like other numbers.
    EXPECT_EQ(f32_text(INFINITY), "1e999");
    EXPECT_EQ(f64_text(-INFINITY), "-1e999");
    EXPECT_EQ(f64_text(NAN), "nan");

    // Past the last decimal tried, small values take an exponent rather than coming back as zero.
    EXPECT_EQ(f32_text(1e-30f), "1e-30");
    EXPECT_EQ(f64_text(-1e-300), "-1e-300");
    EXPECT_EQ(f64_text(1.25e-20), "1.25e-20");
    // Too large for six decimals yet not whole: the fraction is kept.
    EXPECT_EQ(f64_text(3306842624233333.5), "3306842624233333.5");
    EXPECT_EQ(f64_text(0.0684262433333323333333), "0.06842624333333233");

    // Mixes values that six decimals would flatten to zero, values too large for a scaled 64-bit
    // integer, both infinities and subnormals. NaN is left out since it does not equal itself.
    const f32 floats[] = {1e-7f, 3.14159265f, -123456.789f, 1.0f / 3.0f, 16777216.0f, 3.4e38f, 2e13f,
                          -7.5e19f, INFINITY, -INFINITY, 1e-9f, 1e-30f, 1.2611686e-44f, 1.0e-45f, 0.0012345678f};
    for (const f32 x : floats) {
        const std::string t = f32_text(x);
        EXPECT_EQ((f32)read_back(t), x) << t;
    }
    // Includes the smallest subnormal, 5e-324, the smallest normal f64, and 1.0000000000000002e-5,
    // which needs 17 significant digits to be told from its neighbour.
    const f64 doubles[] = {0.1,   1.0 / 3.0, -2.718281828459045, 12345678.123456789, 1e-5, 4.9e13, 1.5e17, -3e200,
                           5e-324, 2.2250738585072014e-308, 0.0684262433333323333333, 1.0000000000000002e-5};
    for (const f64 x : doubles) {
        const std::string t = f64_text(x);
        EXPECT_EQ(read_back(t), x) << t;
    }
    // Every double reads back, and its text is written again unchanged.
    u64 state = 12345;
    for (int i = 0; i < 5000; i++) {
        // A fixed starting state makes the sequence the same on each run. The multiplication wraps
        // modulo 2^64, and using the 64 bits directly as an f64 spreads the values over the whole
        // exponent range.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        f64 x;
        memcpy(&x, &state, 8);
        if (!isfinite(x)) continue;
        const std::string t = f64_text(x);
        const f64 back = read_back(t);
        // Compares bits, not values, so a zero that changed sign would fail too.
        ASSERT_EQ(memcmp(&back, &x, 8), 0) << t;
        ASSERT_EQ(t.find('\0'), std::string::npos) << t;
        // The same bits scaled into the range where six decimals no longer fit a 64-bit integer.
        const f64 wide = ldexp(1.0 + (f64)(state >> 12) / 4503599627370496.0, 44 + (int)(state % 9));
        // 52 random fraction bits with an exponent from 44 to 52 put wide in [2^44, 2^53), where
        // neighbouring doubles are 2^-8 to 1 apart. Many of these values therefore have a fraction
        // that must not be dropped.
        const std::string wt = f64_text(wide);
        const f64 wide_back = read_back(wt);
        ASSERT_EQ(memcmp(&wide_back, &wide, 8), 0) << wt;
        const f32 narrow = (f32)x;
        // A finite f64 can exceed the f32 range and narrow to infinity; those are skipped. Tiny
        // ones narrow to subnormals or zero and stay in the test.
        if (!isfinite(narrow)) continue;
        const std::string nt = f32_text(narrow);
        ASSERT_EQ((f32)read_back(nt), narrow) << nt;
    }
}

// Values with no finite number read back as written: a NaN stays a NaN, infinities keep their sign.
TEST(QvtextWrite, NonFiniteValuesReadBack) {
    const f64 values[] = {NAN, -NAN, INFINITY, -INFINITY};
    for (const f64 x : values) {
        QvtPlain p = {};
        // The value goes into four kinds of place: a plain f32, an f64, an array element and a
        // member of a nested record.
        p.ratio = (f32)x;
        p.precise = x;
        p.pos[1] = (f32)x;
        p.inner.y = (f32)x;
        // An ordinary value next to the special ones; reading it back as 3 shows that their texts
        // did not upset the parsing of another field.
        p.tail = 3;
        const std::string text = write_doc(&k_qvt_plain, &p, 1);
        QvtPlain back = {};
        ASSERT_TRUE(qvtext_parse(text.data(), (u32)text.size(), &k_qvt_plain, &back, nullptr, nullptr)) << text;
        const f32 got[] = {back.ratio, back.pos[1], back.inner.y, (f32)back.precise};
        for (const f32 g : got) {
            // NaN compares unequal to itself, so it needs its own check.
            if (isnan(x)) {
                EXPECT_TRUE(isnan(g)) << text;
            } else {
                EXPECT_EQ(g, (f32)x) << text;
            }
        }
        EXPECT_EQ(back.tail, 3u);
        // Written again, the document is the same.
        EXPECT_EQ(write_doc(&k_qvt_plain, &back, 1), text);
    }
}

TEST(QvtextWrite, QuotedStrings) {
    struct Case {
        // A std::string, because one case holds a zero byte that a C string would end at.
        std::string text;
        const char* written;
    };
    // The content picks the quote: double quotes by default, backticks once the text contains a
    // double quote. If it contains both, the inner backtick becomes an apostrophe, so x"y`z does
    // not read back exactly. Newline, carriage return and zero byte each become one space, which
    // is why "\r\n" leaves two; a tab stays.
    const Case cases[] = {
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"say \"hi\"", "`say \"hi\"`"},
        {"tab\there", "\"tab\there\""},
        {"a\nversion 9\r\n---", "\"a version 9  ---\""},
        {std::string("nul\0x", 5), "\"nul x\""},
        {"x\"y`z", "`x\"y'z`"},
    };
    for (const Case& c : cases) {
        Writer w;
        qvtext_write_string(&w.sb, c.text.data(), (u32)c.text.size());
        EXPECT_EQ(w.text(), c.written);
    }
}

TEST(QvtextWrite, HostileStringsKeepTheDocumentShape) {
    QvtHarness h;
    const std::string doc = "type QvtDoc\nversion 1\n---\ntitle \"t\"\nlast 5\n";
    u32 size = 0;
    QvtDoc* d = (QvtDoc*)cook(h, &k_qvt_doc, doc, &size);
    ASSERT_NE(d, nullptr);
    // A name from outside that tries to end the string and add lines of its own.
    char* title = (char*)d + offsetof(QvtDoc, title) + d->title.offset;
    // The title is overwritten in place below, so it must own exactly the one character that gets
    // replaced.
    ASSERT_EQ(d->title.len, 1u);
    QvtPlain plain = {};
    // Holds both quote characters and a newline, followed by what would be a field line if the
    // string could be ended early.
    const char hostile[] = "x\"`\nlast 1";
    string32_set(&plain.name, hostile, sizeof(hostile) - 1);
    plain.tail = 4;
    title[0] = '\n';

    const std::string text = write_doc(&k_qvt_plain, &plain, 1);
    QvtPlain back;
    ASSERT_TRUE(qvtext_parse(text.data(), (u32)text.size(), &k_qvt_plain, &back, nullptr, nullptr)) << text;
    // The backtick came back as an apostrophe and the newline as a space, so "last 1" stayed part
    // of the name.
    EXPECT_STREQ(back.name.value, "x\"' last 1");
    EXPECT_EQ(back.tail, 4u);

    const std::string text2 = write_doc(&k_qvt_doc, d, 1);
    const QvtDoc* d2 = (const QvtDoc*)cook(h, &k_qvt_doc, text2, &size);
    ASSERT_NE(d2, nullptr);
    EXPECT_STREQ(blob_string_get(&d2->title), " ");
    EXPECT_EQ(d2->last, 5u);
}

TEST(QvtextWrite, EnumsUnionsAndOmissions) {
    QvtPlain p = {};
    // No enumerator name is written for -3, so the number itself must appear, and must be accepted
    // when read.
    p.color = (QvtColor)-3;
    // handle and runtime are given nonzero values so that their absence from the text cannot be
    // put down to a skipped zero.
    p.handle = 77;
    p.runtime = 5;
    // 2 instead of 1 shows that a nonzero flag is written as true.
    p.flag = 2;
    const std::string text = write_doc(&k_qvt_plain, &p, 1);
    EXPECT_NE(text.find("\ncolor -3\n"), std::string::npos);
    EXPECT_NE(text.find("\nflag true\n"), std::string::npos);
    EXPECT_EQ(text.find("handle"), std::string::npos);
    EXPECT_EQ(text.find("runtime"), std::string::npos);
    EXPECT_NE(text.find("\nnote \"\"\n"), std::string::npos);
    EXPECT_NE(text.find("\ninner\n  x 0\n  y 0.000000\n"), std::string::npos);
    QvtPlain back;
    ASSERT_TRUE(qvtext_parse(text.data(), (u32)text.size(), &k_qvt_plain, &back, nullptr, nullptr));
    EXPECT_EQ(back.color, (QvtColor)-3);

    // A tag out of range picks the first member of the field's recorded size.
    QvtShape shape = {};
    shape.width = 2.5f;
    // A copy of the field record that follows the shape's kind. With size 4 and tag 7, which names
    // no member, the writer falls back to width.
    FieldRecord f = k_qvt_doc_fields[QVT_DOC_SHAPE_KIND_INDEX + 1];
    f.size = 4;
    Writer w;
    qvtext_write_field(&w.sb, &f, &shape, 1, 7);
    EXPECT_EQ(w.text(), "  width 2.500000\n");
    Writer w2;
    shape.circle = {1.0f, 6};
    // A valid tag wins over the size: f still records 4, yet circle is written. The argument
    // before the tag is the depth, 0 here and 1 above, where it gave two spaces.
    qvtext_write_field(&w2.sb, &f, &shape, 0, QVT_SHAPE_CIRCLE);
    EXPECT_EQ(w2.text(), "circle\n  radius 1.000000\n  segments 6\n");
}

TEST(QvtextWrite, ArraysOfRecordsAndEmptyContainers) {
    QvtHarness h;
    const std::string doc =
        "type QvtDoc\nversion 1\n---\nitems 2\n  id 1\n  label \"a\"\n  weight 0.5\n\n  id 2\n  label \"b\"\n"
        "  weight 1\nslots 1\n  x 3\nplain 3 1 2 3\n";
    u32 size = 0;
    QvtDoc* d = (QvtDoc*)cook(h, &k_qvt_doc, doc, &size);
    ASSERT_NE(d, nullptr);
    // Fields left out of the input come back with zero values, but the unset mesh and child get no
    // line at all. Records in items are parted by a blank line, the numbers of plain share one
    // line, and only the union member named by shape_kind is written.
    EXPECT_EQ(write_doc(&k_qvt_doc, d, 1),
              "type QvtDoc\nversion 1\n---\n"
              "level 0\n"
              "title \"\"\n"
              "scores 0\n"
              "items 2\n"
              "  id 1\n  label \"a\"\n  weight 0.500000\n"
              "\n"
              "  id 2\n  label \"b\"\n  weight 1.000000\n"
              "refs 0\n"
              "names 0\n"
              "slots 1\n  x 3\n  y 0.000000\n"
              "plain 3 1 2 3\n"
              "shape_kind circle\n"
              "circle\n  radius 0.000000\n  segments 0\n"
              "last 0\n");

    // A count slot beyond the capacity writes the capacity.
    d->slots.count = 9;
    const std::string text = write_doc(&k_qvt_doc, d, 1);
    EXPECT_NE(text.find("\nslots 4\n  x 3\n"), std::string::npos);
    d->slots.count = 0;
    EXPECT_NE(write_doc(&k_qvt_doc, d, 1).find("\nslots 0\nplain"), std::string::npos);
}

TEST(QvtextWrite, RoundTripThroughTheCook) {
    QvtHarness h;
    const std::string doc =
        "type QvtDoc\nversion 2\n---\n"
        "level 7\ntitle `say \"hi\"`\nscores 3 10 20 30\n"
        "items 2\n  id 1\n  label \"first\"\n  weight 0.1\n\n  id 2\n  weight -1e-7\n"
        "refs 2\n  \"a.qvt\" QvtChild\n  \"b.qvt\" QvtChild\n"
        "names 3 \"x y\" z \"\"\n"
        "mesh \"models/cube.glb\" QvtChild\n"
        "slots 2\n  x 1\n  y 1.5\n  x 2\n  y 3.4e38\n"
        "plain 3 4294967295 0 1\n"
        "child\n  level 11\n  name \"kid\"\n"
        "shape_kind width\nwidth 2.25\nlast 99\n";
    u32 size1 = 0, size2 = 0;
    const void* b1 = cook(h, &k_qvt_doc, doc, &size1);
    ASSERT_NE(b1, nullptr);
    EXPECT_TRUE(blob_validate(b1, size1, &k_qvt_doc));
    // The chain is document, blob, text, blob, text. The first text may differ from the input, for
    // example in number form, but the second must equal the first.
    const std::string text1 = write_doc(&k_qvt_doc, b1, 2);
    const QvtDoc* b2 = (const QvtDoc*)cook(h, &k_qvt_doc, text1, &size2);
    ASSERT_NE(b2, nullptr) << text1;
    EXPECT_TRUE(blob_validate(b2, size2, &k_qvt_doc));
    // The same values; the bytes may differ where an empty string now owns its 4 bytes.
    EXPECT_EQ(write_doc(&k_qvt_doc, b2, 2), text1);
    // Exact equality close to the top of the f32 range, where a few lost digits would give another
    // value or infinity.
    EXPECT_EQ(b2->slots.items[1].y, 3.4e38f);
    EXPECT_EQ(blob_ptr_count(&b2->names), 3u);
    // The largest u32, which would be altered if integers passed through an f32 on the way.
    EXPECT_EQ(b2->plain[0], 4294967295u);
    const QvtItem* items = (const QvtItem*)((const u8*)&b2->items + b2->items.offset);
    EXPECT_EQ(items[1].weight, -1e-7f);
    EXPECT_EQ(items[0].weight, 0.1f);
}

TEST(QvtextWrite, ElementsWhoseLastFieldIsNotWrittenReadBack) {
    QvtHarness h;
    const std::string doc =
        "type QvtList\nversion 1\n---\nentries 3\n  id 1\n  id 2\n  id 3\nfixed 2\n  id 4\n  id 5\nafter 9\n";
    u32 size1 = 0, size2 = 0;
    const QvtList* l1 = (const QvtList*)cook(h, &k_qvt_list, doc, &size1);
    ASSERT_NE(l1, nullptr);
    const QvtEntry* e = (const QvtEntry*)((const u8*)&l1->entries + l1->entries.offset);
    ASSERT_EQ(blob_ptr_count(&l1->entries), 3u);
    // Checks three ids and their order in one number: 1 + 10 * 2 + 100 * 3 = 321.
    EXPECT_EQ(e[0].id + 10 * e[1].id + 100 * e[2].id, 321u);
    EXPECT_EQ(l1->fixed.items[1].id, 5u);
    EXPECT_EQ(l1->after, 9u);

    const std::string text = write_doc(&k_qvt_list, l1, 1);
    // The input had no blank lines, where a repeated id alone began the next element. The writer
    // puts a blank line between elements, but none after the last.
    EXPECT_EQ(text,
              "type QvtList\nversion 1\n---\nentries 3\n  id 1\n\n  id 2\n\n  id 3\nfixed 2\n  id 4\n\n  id 5\n"
              "after 9\n");
    const void* l2 = cook(h, &k_qvt_list, text, &size2);
    ASSERT_NE(l2, nullptr);
    // The sizes must agree first, because memcmp reads size1 bytes from both blobs.
    ASSERT_EQ(size1, size2);
    EXPECT_EQ(memcmp(l1, l2, size1), 0);
    EXPECT_FALSE(h.logged("out of declaration order"));
}

// A fixed array of references is written as reference lines, one per 24-byte slot, and reads back.
TEST(QvtextWrite, FixedArrayOfReferences) {
    QvtHarness h;
    // The first reference names no type; the written text below shows it filled in as QvtDoc.
    const std::string doc = "type QvtRefSlots\nversion 1\n---\nrefs 2\n  \"a.qvt\"\n  \"b.qvt\" QvtDoc\nlast 9\n";
    u32 size1 = 0, size2 = 0;
    const QvtRefSlots* d1 = (const QvtRefSlots*)cook(h, &k_qvt_ref_slots, doc, &size1);
    ASSERT_NE(d1, nullptr);
    const std::string text = write_doc(&k_qvt_ref_slots, d1, 1);
    EXPECT_EQ(text, "type QvtRefSlots\nversion 1\n---\nrefs 2\n  \"a.qvt\" QvtDoc\n\n  \"b.qvt\" QvtDoc\nlast 9\n");
    const QvtRefSlots* d2 = (const QvtRefSlots*)cook(h, &k_qvt_ref_slots, text, &size2);
    ASSERT_NE(d2, nullptr) << text;
    // Looks at the second slot, which comes out right only if writer and reader step through the
    // array by the same element size.
    EXPECT_STREQ(blob_string_get(&d2->refs.items[1].path), "b.qvt");
    EXPECT_EQ(d2->last, 9u);
    EXPECT_EQ(write_doc(&k_qvt_ref_slots, d2, 1), text);
}

TEST(QvtextWrite, OverlappingFields) {
    QvtPlain p = {};
    p.count = 3;
    p.small = 4;
    p.inner = {5, 2.0f};
    p.runtime = 8;
    p.tail = 9;
    struct Case {
        std::vector<PrefabFieldSpan> spans;
        const char* text;
    };
    const u32 inner = (u32)offsetof(QvtPlain, inner);
    // A field is written whole as soon as a span touches it: 2 bytes of tail give "tail 9". For a
    // nested record only the touched members follow its name, so inner + 4 gives y without x. A
    // span over runtime adds nothing, as that field is not written at all.
    const Case cases[] = {
        {{}, ""},
        {{{(u32)offsetof(QvtPlain, count), 4}}, "count 3\n"},
        {{{(u32)offsetof(QvtPlain, count), 4}, {inner + 4, 4}}, "count 3\ninner\n  y 2.000000\n"},
        {{{inner, 8}}, "inner\n  x 5\n  y 2.000000\n"},
        {{{(u32)offsetof(QvtPlain, small), 1}, {(u32)offsetof(QvtPlain, runtime), 4}}, "small 4\n"},
        {{{(u32)offsetof(QvtPlain, tail), 2}}, "tail 9\n"},
    };
    for (const Case& c : cases) {
        Writer w;
        qvtext_write_overlapping(&w.sb, &k_qvt_plain, &p, 0, c.spans.data(), (u32)c.spans.size());
        EXPECT_EQ(w.text(), c.text);
    }
}
