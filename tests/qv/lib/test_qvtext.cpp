// Text documents: reading, spans and cooking.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/test_qvtext_types.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

// Parses small text documents into hand-described records and cooks them into blobs, then compares
// fields, spans, log lines and arena positions with expected values. The read tests call the
// parser directly with no builder, so strings and arrays that need blob storage stay empty there.
// The cook tests go through the harness, which supplies a thread context, captures log output and
// hands out the arena that receives the blob. Cooked data is reached through offsets stored in the
// blob and stays readable until the arenas are reset. Later tests push the limits: huge counts,
// deep nesting, failed cooks and a refused allocation.
static const char* const k_header = "type QvtPlain\nversion 1\n---\n";

// Puts the standard header in front of the body so that a case only states its field lines. The
// caller may pass an uninitialised record, because the parse zeroes it before reading.
static bool parse_plain(const std::string& body, QvtPlain* out) {
    const std::string doc = k_header + body;
    return qvtext_parse(doc.data(), (u32)doc.size(), &k_qvt_plain, out, nullptr, nullptr) != 0;
}

TEST(QvtextRead, HeaderVersionAndSeparator) {
    struct Case {
        const char* doc;
        b32 ok;
        u32 version;
    };
    // The header accepts blank lines, CRLF endings, a tab before the number and trailing text
    // after either the number or the dashes, so "7x" reads as 7. A foreign type name is accepted
    // here, and a version that is not a number reads as 0. The separator must start its line with
    // three dashes: the indented one and the two-dash one both fail, though the version read
    // before them is still reported.
    const Case cases[] = {
        {"type QvtPlain\nversion 2\n---\n", 1, 2},
        {"\r\n  \ntype QvtPlain\r\nversion\t 7x\r\n---anything\r\ncount 3\r\n", 1, 7},
        {"type Other\nversion abc\n---\n", 1, 0},
        {"type QvtPlain\nversion 2\n  ---\ncount 3\n", 0, 2},
        {"version 2\n--\ncount 3\n", 0, 2},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        QvtPlain p;
        // The garbage fill shows that the parser clears the record itself, also when it returns
        // failure.
        memset(&p, 0xAB, sizeof(p));
        u32 version = 99;
        const b32 ok = qvtext_parse(c.doc, (u32)strlen(c.doc), &k_qvt_plain, &p, &version, nullptr);
        EXPECT_EQ(ok, c.ok) << c.doc;
        EXPECT_EQ(version, c.version) << c.doc;
        // Of the successful cases just the CRLF one has a count line, so every other case must
        // leave the record all zero.
        if (!c.ok || strstr(c.doc, "count") == nullptr) {
            QvtPlain zero = {};
            EXPECT_EQ(memcmp(&p, &zero, sizeof(p)), 0) << c.doc;
        } else {
            EXPECT_EQ(p.count, 3u) << c.doc;
        }
    }
}

TEST(QvtextRead, ValuesByKind) {
    QvtHarness h;
    struct Case {
        const char* line;
        // Each getter widens its field to 64 bits so that one table can cover all kinds. Signed
        // fields narrower than 64 bits go through i64 first, which extends the sign: delta -42
        // then compares equal to (u64)-42.
        u64 (*get)(const QvtPlain&);
        u64 expected;
    };
    // Narrow integers keep their low bits: 300 becomes 300 - 256 = 44, and -129 becomes -129 + 256
    // = 127. The 32-bit fields stop at the first character that is no digit, while the 64-bit ones
    // skip it, so "1,000" is 1000 and "-1x2" is -12. Booleans and enum names are case sensitive,
    // and an enum also takes a plain number. Handle text is ignored, a hidden field is still read,
    // and a blob string without a builder is dropped without disturbing the next line.
    const Case cases[] = {
        {"count 12abc", [](const QvtPlain& p) { return (u64)p.count; }, 12},
        {"count -3", [](const QvtPlain& p) { return (u64)p.count; }, 0},
        {"count 4294967297", [](const QvtPlain& p) { return (u64)p.count; }, 1},
        {"small 300", [](const QvtPlain& p) { return (u64)p.small; }, 44},
        {"medium 70000", [](const QvtPlain& p) { return (u64)p.medium; }, 70000 - 65536},
        {"delta -42", [](const QvtPlain& p) { return (u64)(i64)p.delta; }, (u64)-42},
        {"delta +17z", [](const QvtPlain& p) { return (u64)(i64)p.delta; }, 17},
        {"delta x5", [](const QvtPlain& p) { return (u64)(i64)p.delta; }, 0},
        {"tiny -129", [](const QvtPlain& p) { return (u64)(i64)p.tiny; }, 127},
        {"big 1,000", [](const QvtPlain& p) { return p.big; }, 1000},
        {"big 18446744073709551615", [](const QvtPlain& p) { return p.big; }, ~0ull},
        {"signed_big -1x2", [](const QvtPlain& p) { return (u64)p.signed_big; }, (u64)-12},
        {"flag true", [](const QvtPlain& p) { return (u64)p.flag; }, 1},
        {"flag True", [](const QvtPlain& p) { return (u64)p.flag; }, 0},
        {"flag 1", [](const QvtPlain& p) { return (u64)p.flag; }, 0},
        {"color blue", [](const QvtPlain& p) { return (u64)(i64)p.color; }, 5},
        {"color 7", [](const QvtPlain& p) { return (u64)(i64)p.color; }, 7},
        {"color Blue", [](const QvtPlain& p) { return (u64)(i64)p.color; }, 0},
        {"entity 12-34", [](const QvtPlain& p) { return p.entity; }, 1234},
        {"handle 5", [](const QvtPlain& p) { return p.handle; }, 0},
        {"runtime 9", [](const QvtPlain& p) { return (u64)p.runtime; }, 9},
        {"note \"dropped\"\ntail 3", [](const QvtPlain& p) { return (u64)p.tail + p.note.len; }, 3},
    };
    for (const Case& c : cases) {
        QvtPlain p;
        ASSERT_TRUE(parse_plain(std::string(c.line) + "\n", &p)) << c.line;
        EXPECT_EQ(c.get(p), c.expected) << c.line;
    }
}

TEST(QvtextRead, FloatsVectorsAndFixedStrings) {
    QvtPlain p;
    // A quoted string ends at its closing quote, so the word after it does not reach the name.
    ASSERT_TRUE(parse_plain("ratio -1.25\nprecise .5e1\nflag true\npos 1 abc\nname \"Ada Lovelace\" extra\n", &p));
    EXPECT_EQ(p.ratio, -1.25f);
    EXPECT_EQ(p.precise, 5.0);
    EXPECT_EQ(p.pos[0], 1.0f);
    EXPECT_EQ(p.pos[1], 0.0f);  // not a number: kept
    EXPECT_EQ(p.pos[2], 0.0f);  // missing: kept
    EXPECT_EQ(p.name.len, 12u);
    EXPECT_STREQ(p.name.value, "Ada Lovelace");

    // The text has 40 characters and the fixed string 32 bytes, so 31 characters are kept and the
    // last byte is left for the terminator. Backquotes delimit text just as double quotes do.
    ASSERT_TRUE(parse_plain("ratio nan\nname `0123456789012345678901234567890123456789`\n", &p));
    EXPECT_TRUE(isnan(p.ratio));  // the writer's text for a NaN
    EXPECT_EQ(p.name.len, 31u);
    EXPECT_EQ(std::string(p.name.value), std::string("0123456789012345678901234567890"));

    // Without a closing quote the value runs to the end of the line.
    ASSERT_TRUE(parse_plain("name \"unterminated words\n", &p));
    EXPECT_STREQ(p.name.value, "unterminated words");
}

TEST(QvtextRead, DeclarationOrder) {
    QvtHarness h;
    QvtPlain p;
    // Omitted fields stay zero; indentation carries no meaning.
    ASSERT_TRUE(parse_plain("count 1\n    small 2\nflag true\n\t\tinner\nx 5\ny 0.5\ntail 6\n", &p));
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.small, 2);
    EXPECT_EQ(p.flag, 1u);
    EXPECT_EQ(p.inner.x, 5u);
    EXPECT_EQ(p.inner.y, 0.5f);
    EXPECT_EQ(p.tail, 6u);
    EXPECT_FALSE(h.logged("out of declaration order"));

    // The key small is declared before flag, so meeting it after flag fails the parse. Fields read
    // up to that point keep their values and nothing after it is read, which is why tail stays 0.
    EXPECT_FALSE(parse_plain("count 1\nflag true\nsmall 2\ntail 6\n", &p));
    EXPECT_TRUE(h.logged(qv_test_msg(QVTEXT_READ_MSG_FIELD_STRUCT_OUT_DECLARATION, "small", "QvtPlain")));
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.flag, 1u);
    EXPECT_EQ(p.tail, 0u);

    // A nested record ends at a key of the enclosing record; an unknown key ends the body silently.
    h.log.clear();
    ASSERT_TRUE(parse_plain("inner\n  x 1\ntail 2\n", &p));
    EXPECT_EQ(p.inner.x, 1u);
    EXPECT_EQ(p.tail, 2u);
    // Unlike a key out of order, an unknown key still gives success, so a caller cannot tell from
    // the result that tail was never reached.
    ASSERT_TRUE(parse_plain("count 1\nbogus 5\ntail 6\n", &p));
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.tail, 0u);
    EXPECT_EQ(h.log.count(), 0u) << h.log.text();
}

// Drives the record reader without a document header, calling it twice on the same line cursor so
// that the second call continues where the first one stopped.
TEST(QvtextRead, ParseFieldsCountsLinesAndStops) {
    const std::string body = "x 1\n\ny 2\nx 3\n";
    QvtextLines lines;
    qvtext_lines_init(&lines, body.data(), (u32)body.size());
    QvtInner in;
    b32 error = 0;
    // With the stop flag the record returns right after its last field.
    EXPECT_EQ(qvtext_parse_fields(&lines, &k_qvt_inner, &in, nullptr, nullptr, 1, &error), 3u);
    EXPECT_EQ(in.x, 1u);
    EXPECT_EQ(in.y, 2.0f);
    EXPECT_EQ(lines.line_number, 4u);
    // Without it a key that is not after the current field is out of order.
    EXPECT_EQ(qvtext_parse_fields(&lines, &k_qvt_inner, &in, nullptr, nullptr, 0, &error), 1u);
    EXPECT_EQ(in.x, 3u);
    EXPECT_EQ(error, 0u);
}

TEST(QvtextRead, TypeNameAndSmallOperations) {
    struct Case {
        const char* text;
        b32 ok;
        const char* name;
    };
    // Empty lines before the type line are skipped, but a line holding only spaces ends the
    // search, and so does any other key. Indentation and extra spaces around the name are dropped.
    // A type line without a name counts as failure.
    const Case cases[] = {
        {"\n\ntype MaterialBlobAsset\nversion 1\n", 1, "MaterialBlobAsset"},
        {"  type   Foo  \n", 1, "Foo"},
        {"   \ntype Foo\n", 0, ""},
        {"version 1\ntype Foo\n", 0, ""},
        {"type\n", 0, ""},
    };
    for (const Case& c : cases) {
        String64Bytes out = {};
        EXPECT_EQ(qvtext_read_type_name(c.text, (u32)strlen(c.text), &out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_STREQ(out.value, c.name);
        }
    }
    // A name of 80 characters is cut to 63, which leaves one of the 64 bytes for the terminator.
    String64Bytes long_name = {};
    const std::string doc = "type " + std::string(80, 'N') + "\n";
    ASSERT_TRUE(qvtext_read_type_name(doc.data(), (u32)doc.size(), &long_name));
    EXPECT_EQ(long_name.len, 63u);

    EXPECT_EQ(reflect_scalar_kind(&reflect_type_i16), (u32)FIELD_TYPE_I16);
    EXPECT_EQ(reflect_scalar_kind(&reflect_type_b32), (u32)FIELD_TYPE_B32);
    // A record type and a null type both fall back to the u8 kind, so that result alone does not
    // show that the type is really a byte.
    EXPECT_EQ(reflect_scalar_kind(&k_qvt_inner), (u32)FIELD_TYPE_U8);
    EXPECT_EQ(reflect_scalar_kind(nullptr), (u32)FIELD_TYPE_U8);
}

// Each field that the text sets adds one span, in reading order. The trailing unknown key ends the
// body without adding a span or raising the error.
TEST(QvtextRead, SpansOfABody) {
    QvtHarness h;
    const std::string body = "count 3\nname \"n\"\ninner\n  y 2\ntail 1\nbogus\n";
    QvtextLines lines;
    qvtext_lines_init(&lines, body.data(), (u32)body.size());
    Allocator a = h.allocator();
    FieldSpanList spans = {};
    spans.allocator = &a;
    QvtPlain p;
    b32 error = 0;
    qvtext_parse_body(&lines, &k_qvt_plain, &p, nullptr, &spans, &error);
    EXPECT_EQ(error, 0u);
    // The base is set by the parse, and offsets count from the outermost record. That is why y
    // inside inner is expected at the sum of both offsets, and why inner has no span of its own.
    EXPECT_EQ(spans.base, (void*)&p);
    const PrefabFieldSpan expected[] = {
        {(u32)offsetof(QvtPlain, count), 4},
        {(u32)offsetof(QvtPlain, name), (u32)sizeof(String32Bytes)},
        {(u32)(offsetof(QvtPlain, inner) + offsetof(QvtInner, y)), 4},
        {(u32)offsetof(QvtPlain, tail), 4},
    };
    ASSERT_EQ(spans.count, 4u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(spans.spans[i].offset, expected[i].offset) << i;
        EXPECT_EQ(spans.spans[i].size, expected[i].size) << i;
    }

    // A list with a maximum never grows past it.
    FieldSpanList capped = {};
    capped.allocator = &a;
    capped.max_capacity = 2;
    // The first parse used up the cursor, so it has to be set back to the start of the body.
    qvtext_lines_init(&lines, body.data(), (u32)body.size());
    qvtext_parse_body(&lines, &k_qvt_plain, &p, nullptr, &capped, &error);
    // The body sets four fields, so the last two spans find the list at its maximum of 2 and are
    // dropped with a log line. Parsing itself carries on.
    EXPECT_EQ(capped.count, 2u);
    EXPECT_EQ(capped.capacity, 2u);
    EXPECT_TRUE(h.logged("span list full"));
}

// Shared by the container test and the file test. It mixes forms on purpose: items separated by an
// empty line, slots that follow each other directly because y is the last declared field and
// closes the element, and a second item with no label. Some counts disagree with the data: slots
// claims 9 for four elements, and plain claims 2 but lists three values. The shape_kind line comes
// before width because the tag selects the union member.
static const char* const k_doc_text =
    "type QvtDoc\n"
    "version 4\n"
    "---\n"
    "level 7\n"
    "title `say \"hi\"`\n"
    "scores 3 10 20 30\n"
    "items 2\n"
    "  id 1\n"
    "  label \"first\"\n"
    "  weight 0.5\n"
    "\n"
    "  id 2\n"
    "  weight 1.5\n"
    "refs 2\n"
    "  \"a.qvt\" QvtChild\n"
    "\n"
    "  \"b.qva\" 24 12345\n"
    "names 2 \"x y\" z\n"
    "mesh \"models/cube.glb\" AnyNameAtAll\n"
    "slots 9\n"
    "  x 1\n"
    "  y 1.5\n"
    "  x 2\n"
    "  y 2.5\n"
    "  x 3\n"
    "  y 3.5\n"
    "  x 4\n"
    "  y 4.5\n"
    "plain 2 5 6 7\n"
    "child\n"
    "  level 11\n"
    "  name \"kid\"\n"
    "shape_kind width\n"
    "width 2.25\n"
    "last 99\n";

TEST(QvtextCook, EveryContainerForm) {
    QvtHarness h;
    u32 size = 0;
    const QvtDoc* d = (const QvtDoc*)cook(h, &k_qvt_doc, k_doc_text, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((u64)size, d->header.asset_size);
    EXPECT_TRUE(blob_header_valid(d, size, "QvtDoc", sizeof(QvtDoc)));
    // The document says version 4, yet the blob header holds 23: the document's own version is not
    // what the header carries.
    EXPECT_EQ(d->header.version, 23u);
    EXPECT_EQ(d->level, 7u);
    // Backquotes let the title contain double quotes without escaping.
    EXPECT_STREQ(blob_string_get(&d->title), "say \"hi\"");

    // The getter is given the element's type name, hash and size together, so these have to agree
    // with what the cook recorded for the array.
    const u32* scores = (const u32*)blob_ptr_get(&d->scores, "u32", reflect_type_hash("u32"), 4);
    ASSERT_EQ(blob_ptr_count(&d->scores), 3u);
    EXPECT_EQ(scores[0] + scores[1] + scores[2], 60u);
    EXPECT_EQ(scores[2], 30u);

    ASSERT_EQ(blob_ptr_count(&d->items), 2u);
    const QvtItem* items = (const QvtItem*)blob_ptr_get(&d->items, "QvtItem", reflect_type_hash("QvtItem"),
                                                        sizeof(QvtItem));
    EXPECT_EQ(items[0].id, 1u);
    EXPECT_STREQ(blob_string_get(&items[0].label), "first");
    EXPECT_EQ(items[0].weight, 0.5f);
    EXPECT_EQ(items[1].id, 2u);
    // An omitted field of an array element stays zero, so the missing label reads as an empty
    // string.
    EXPECT_EQ(items[1].label.len, 0u);
    EXPECT_EQ(items[1].weight, 1.5f);

    ASSERT_EQ(blob_ptr_count(&d->refs), 2u);
    const BlobAssetRef* refs = (const BlobAssetRef*)blob_ptr_get(&d->refs, "BlobAssetRef",
                                                                 reflect_type_hash("BlobAssetRef"), 24);
    EXPECT_STREQ(blob_string_get(&refs[0].path), "a.qvt");
    EXPECT_EQ(refs[0].type_size, (u32)sizeof(QvtChild));
    EXPECT_EQ(refs[0].typehash, reflect_type_hash("QvtChild"));
    EXPECT_STREQ(blob_string_get(&refs[1].path), "b.qva");
    // Numbers after the path do not override the declared type in a blob.
    EXPECT_EQ(refs[1].type_size, (u32)sizeof(QvtChild));
    EXPECT_EQ(refs[1].typehash, reflect_type_hash("QvtChild"));

    ASSERT_EQ(blob_ptr_count(&d->names), 2u);
    const StringBlob* names = (const StringBlob*)blob_ptr_get(&d->names, "StringBlob", reflect_type_hash("StringBlob"),
                                                              8);
    EXPECT_STREQ(blob_string_get(&names[0]), "x y");
    EXPECT_STREQ(blob_string_get(&names[1]), "z");

    // The type name written after the path is not looked up: the declared type of the field
    // decides size and hash, even for a name that no record has.
    EXPECT_STREQ(blob_string_get(&d->mesh.path), "models/cube.glb");
    EXPECT_EQ(d->mesh.type_size, (u32)sizeof(QvtChild));
    EXPECT_EQ(d->mesh.typehash, reflect_type_hash("QvtChild"));
    EXPECT_EQ((u64)d->mesh.handle, 0u);

    // The count is limited to the four slots of the array, whatever the text asks for.
    EXPECT_EQ(d->slots.count, 4u);
    EXPECT_EQ(d->slots.items[3].x, 4u);
    EXPECT_EQ(d->slots.items[3].y, 4.5f);
    EXPECT_EQ(d->plain[0], 5u);
    EXPECT_EQ(d->plain[1], 6u);
    EXPECT_EQ(d->plain[2], 0u);  // the count said 2

    // The first number is an offset measured from the child field itself, so it must not be 0 when
    // a child is present. The second one is padding and stays 0.
    ASSERT_NE(d->child[0], 0);
    EXPECT_EQ(d->child[1], 0);
    const QvtChild* child = (const QvtChild*)((const u8*)d->child + d->child[0]);
    EXPECT_EQ((uintptr_t)child % alignof(QvtChild), 0u);
    EXPECT_EQ(child->header.magic, BLOB_ASSET_MAGIC);
    EXPECT_EQ(child->header.asset_type_hash, (u64)reflect_type_hash("QvtChild"));
    // The child is a blob root inside the parent blob, and its size reaches from its own header to
    // the end of the parent. Its strings therefore lie within its own bounds.
    EXPECT_EQ(child->header.asset_size, (u64)((const u8*)d + size - (const u8*)child));
    EXPECT_EQ(child->level, 11u);
    EXPECT_STREQ(blob_string_get(&child->name), "kid");

    EXPECT_EQ(d->shape_kind, QVT_SHAPE_WIDTH);
    EXPECT_EQ(d->shape.width, 2.25f);
    EXPECT_EQ(d->last, 99u);
}

TEST(QvtextCook, UnionStructMemberAndEmptyArrays) {
    QvtHarness h;
    // With a count of 0 the values after it are ignored. The circle member is a record, so its
    // fields follow on their own lines, and the key last then ends it and returns to the document.
    const std::string doc =
        "type QvtDoc\nversion 1\n---\nscores 0 1 2\nitems 0\nshape_kind circle\ncircle\n  radius 1.5\n  segments 12\n"
        "last 3\n";
    u32 size = 0;
    const QvtDoc* d = (const QvtDoc*)cook(h, &k_qvt_doc, doc, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->scores.size, 0u);
    EXPECT_EQ(d->scores.offset, 0);
    EXPECT_EQ(d->items.size, 0u);
    EXPECT_EQ(d->shape.circle.radius, 1.5f);
    EXPECT_EQ(d->shape.circle.segments, 12u);
    EXPECT_EQ(d->last, 3u);
    // Empty arrays take no space and have offset 0, and this document has no strings, so the blob
    // is exactly the root record.
    EXPECT_EQ(size, (u32)sizeof(QvtDoc));
}

TEST(QvtextCook, ReferenceGivenOnlyItsPathIsOfTheDeclaredType) {
    QvtHarness h;
    const std::string doc = "type QvtDoc\nversion 1\n---\nrefs 2\n  \"a.qvt\"\n  \"b.qvt\" 24 12345\nmesh \"m.qvt\"\n";
    u32 size = 0;
    const QvtDoc* d = (const QvtDoc*)cook(h, &k_qvt_doc, doc, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(blob_string_get(&d->mesh.path), "m.qvt");
    EXPECT_EQ(d->mesh.type_size, (u32)sizeof(QvtChild));
    EXPECT_EQ(d->mesh.typehash, reflect_type_hash("QvtChild"));
    ASSERT_EQ(blob_ptr_count(&d->refs), 2u);
    const BlobAssetRef* refs = (const BlobAssetRef*)blob_ptr_get(&d->refs, "BlobAssetRef",
                                                                 reflect_type_hash("BlobAssetRef"), 24);
    EXPECT_EQ(refs[0].type_size, (u32)sizeof(QvtChild));
    EXPECT_EQ(refs[0].typehash, reflect_type_hash("QvtChild"));
    // Numbers naming another type give way to the declared one as a type name does.
    EXPECT_EQ(refs[1].type_size, (u32)sizeof(QvtChild));
    EXPECT_EQ(refs[1].typehash, reflect_type_hash("QvtChild"));

    // Each form alone cooks into a blob its check accepts.
    for (const char* value : {"\"m.qvt\"", "\"m.qvt\" 24 12345", "\"m.qvt\" ? 9", "\"m.qvt\" Other"}) {
        const std::string one = std::string("type QvtDoc\nversion 1\n---\nmesh ") + value + "\n";
        // Earlier blobs remain in the arena while the loop runs, as nothing is reset between
        // cooks.
        const QvtDoc* blob = (const QvtDoc*)cook(h, &k_qvt_doc, one, &size);
        ASSERT_NE(blob, nullptr) << value;
        EXPECT_EQ(blob->mesh.typehash, reflect_type_hash("QvtChild")) << value;
        EXPECT_TRUE(blob_validate(blob, size, &k_qvt_doc)) << value;
    }
}

TEST(QvtextRead, OutsideBlobModeArraysAndOwnedRecords) {
    QvtHarness h;
    // Without a builder nothing is allocated: the array stays zero and its element lines end the record.
    const std::string doc1 = "type QvtDoc\nversion 1\n---\nlevel 1\nitems 2\n  id 1\n\n  id 2\nlast 5\n";
    QvtDoc d;
    ASSERT_TRUE(qvtext_parse(doc1.data(), (u32)doc1.size(), &k_qvt_doc, &d, nullptr, nullptr));
    EXPECT_EQ(d.level, 1u);
    EXPECT_EQ(d.items.size, 0u);
    EXPECT_EQ(d.items.offset, 0);
    // The key id is unknown to the document record, so reading ended there and the line for last
    // was never reached.
    EXPECT_EQ(d.last, 0u);

    // An owned record has no room outside a blob: its lines are skipped as a block.
    const std::string doc2 = "type QvtDoc\nversion 1\n---\nchild\n  level 3\n  name \"x\"\nlast 8\n";
    ASSERT_TRUE(qvtext_parse(doc2.data(), (u32)doc2.size(), &k_qvt_doc, &d, nullptr, nullptr));
    EXPECT_EQ(d.child[0], 0);
    // The outer record has a field called level too. The child's 3 must not land in it, and the 1
    // left by the previous parse must have been cleared.
    EXPECT_EQ(d.level, 0u);
    EXPECT_EQ(d.last, 8u);
}

TEST(QvtextCook, HugeCountsAreCapped) {
    QvtHarness h;
    // A count from the text must not wrap when multiplied by the element size, nor ask
    // for more elements than the document could ever hold.
    const char* const docs[] = {
        "type QvtDoc\nversion 1\n---\nitems 536870913\n  id 5\nlast 1\n",
        "type QvtDoc\nversion 1\n---\nscores 99999999999999999999999 1 2\nlast 1\n",
        "type QvtDoc\nversion 1\n---\nrefs 4294967297\n  \"a\" QvtChild\n",
    };
    for (const char* doc : docs) {
        u32 size = 0;
        const QvtDoc* d = (const QvtDoc*)cook(h, &k_qvt_doc, doc, &size);
        ASSERT_NE(d, nullptr) << doc;
        EXPECT_EQ(d->header.asset_size, (u64)size) << doc;
        EXPECT_LT(size, 4096u) << doc;
    }
    u32 size = 0;
    const QvtDoc* d = (const QvtDoc*)cook(h, &k_qvt_doc, docs[0], &size);
    // Offsets in a blob count from the address of the pointer field itself, not from the start of
    // the blob.
    const QvtItem* items = (const QvtItem*)((const u8*)&d->items + d->items.offset);
    EXPECT_EQ(items[0].id, 5u);
    const QvtDoc* s = (const QvtDoc*)cook(h, &k_qvt_doc, docs[1], &size);
    const u32* scores = (const u32*)((const u8*)&s->scores + s->scores.offset);
    EXPECT_EQ(scores[0], 1u);
    EXPECT_EQ(scores[1], 2u);
}

TEST(QvtextCook, FailedCookReleasesItsBuilder) {
    QvtHarness h;
    // Blobs are returned through temp[1], so the position of temp[0] shows just the scratch memory
    // used by the cook.
    const u64 before = h.ctx.temp[0]->pos;
    u32 size = 7;
    // The first document fails because it has no separator, before any field is read. The second
    // gets past its header and fails in the body, where level comes after last. Both ways out must
    // give the scratch memory back.
    EXPECT_EQ(cook(h, &k_qvt_doc, "type QvtDoc\nlevel 1\n", &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(cook(h, &k_qvt_doc, "type QvtDoc\n---\nlast 1\nlevel 2\n", &size), nullptr);
    EXPECT_EQ(h.ctx.temp[0]->pos, before);
}

TEST(QvtextCook, CookFile) {
    QvtHarness h;
    const std::string dir = qv_test_make_temp_dir("qvt");
    const std::string src = dir + "/doc.qvt";
    // Neither of the two folders exists yet, so the cook has to create them before it can write.
    const std::string dst = dir + "/cooked/deeper/doc.qva";
    ASSERT_TRUE(os_write_file(src.c_str(), k_doc_text, strlen(k_doc_text)));
    ASSERT_TRUE(qvtext_cook_file(src.c_str(), dst.c_str(), &k_qvt_doc));
    // The harness emptied the arenas at the start, so a position of 0 means that a successful cook
    // leaves no scratch memory in use either.
    EXPECT_EQ(h.ctx.temp[0]->pos, 0u);
    EXPECT_TRUE(h.logged("qvt cook: " + src + " -> " + dst));

    Allocator a = h.allocator();
    OsFileData f;
    os_read_file(&f, dst.c_str(), &a);
    ASSERT_TRUE(f.ok);
    u32 size = 0;
    // Cooking the same text in memory must give the same bytes as the file, so the file holds the
    // blob and nothing else, and the output may not depend on padding or addresses.
    const void* expected = cook(h, &k_qvt_doc, k_doc_text, &size);
    ASSERT_EQ(f.size, (u64)size);
    EXPECT_EQ(memcmp(f.data, expected, size), 0);
    // Releases both the file contents and the expected blob, so neither pointer may be used below.
    tctx_reset_arenas();

    const std::string bad = dir + "/bad.qvt";
    // 13 is the length of the text with its newline and without the terminator.
    ASSERT_TRUE(os_write_file(bad.c_str(), "no separator\n", 13));
    EXPECT_FALSE(qvtext_cook_file(bad.c_str(), (dir + "/bad.qva").c_str(), &k_qvt_doc));
    EXPECT_TRUE(h.logged(qv_test_msg(QVTEXT_READ_MSG_COOK_FAILED_PARSE, bad)));
    // A parse failure must leave no destination file behind.
    EXPECT_FALSE(os_file_exists((dir + "/bad.qva").c_str()));

    EXPECT_FALSE(qvtext_cook_file((dir + "/missing.qvt").c_str(), (dir + "/m.qva").c_str(), &k_qvt_doc));
    EXPECT_TRUE(h.logged(qv_test_msg(QVTEXT_READ_MSG_COOK_FAILED_READ, dir + "/missing.qvt")));

    // A file standing where the destination's folder should be.
    EXPECT_FALSE(qvtext_cook_file(src.c_str(), (src + "/x.qva").c_str(), &k_qvt_doc));
    EXPECT_TRUE(h.logged(qv_test_msg(QVTEXT_READ_MSG_COOK_FAILED_WRITE, src + "/x.qva")));
    EXPECT_EQ(h.ctx.temp[0]->pos, 0u);
}

// A node holds an array of nodes, so the text can nest as deep as it likes while the record types
// stay finite.
struct QvtNode {
    u32 value;
    BlobPtr children;
};
struct QvtTree {
    BlobAssetHeader header;
    BlobPtr nodes;
};
// The field table needs the address of the node record, and the record needs the table. Declaring
// it first breaks the circle, and extern is required because a const object at namespace scope
// would otherwise have internal linkage.
extern const TypeRecord k_qvt_node;
static const FieldRecord k_node_fields[] = {
    QVT_F(QvtNode, value, FIELD_TYPE_U32),
    qvt_blob_array(QVT_F(QvtNode, children, FIELD_TYPE_ARRAY), &k_qvt_node, FIELD_TYPE_STRUCT),
};
const TypeRecord k_qvt_node = {"QvtNode", sizeof(QvtNode), alignof(QvtNode), 2, k_node_fields, 0};
static const FieldRecord k_tree_fields[] = {
    qvt_with_type(QVT_F(QvtTree, header, FIELD_TYPE_BLOB_HEADER), &k_qvt_header_type),
    qvt_blob_array(QVT_F(QvtTree, nodes, FIELD_TYPE_ARRAY), &k_qvt_node, FIELD_TYPE_STRUCT),
};
static const TypeRecord k_qvt_tree = {"QvtTree", sizeof(QvtTree), alignof(QvtTree), 2, k_tree_fields, 0};

TEST(QvtextCook, NestingDepthIsBounded) {
    QvtHarness h;
    // Each level opens an array with one child. The last children line has no text after it, so it
    // still yields one more node, left at zero.
    auto tree = [](u32 levels) {
        std::string doc = "type QvtTree\nversion 1\n---\nnodes 1\n";
        for (u32 i = 0; i < levels; i++) doc += "value " + std::to_string(i) + "\nchildren 1\n";
        return doc;
    };
    u32 size = 0;
    // With the limit at 64 this asks for 62 levels. They give 62 nodes with text plus the empty
    // last one, so 63 nodes, and the root makes 64 records: the deepest tree that is accepted.
    const QvtTree* t = (const QvtTree*)cook(h, &k_qvt_tree, tree(QVTEXT_MAX_DEPTH - 2), &size);
    ASSERT_NE(t, nullptr);
    const QvtNode* n = (const QvtNode*)((const u8*)&t->nodes + t->nodes.offset);
    u32 depth = 1;
    while (n->children.size) {
        n = (const QvtNode*)((const u8*)&n->children + n->children.offset);
        depth++;
    }
    EXPECT_EQ(depth, (u32)QVTEXT_MAX_DEPTH - 1);
    // The deepest node had no lines of its own. The node above it holds 61, so a 0 here shows that
    // the walk really reached the end.
    EXPECT_EQ(n->value, 0u);
    EXPECT_FALSE(h.logged("nest deeper"));

    // Far beyond the limit the cook has to give up with a message instead of recursing until the
    // stack runs out.
    EXPECT_EQ(cook(h, &k_qvt_tree, tree(100000), &size), nullptr);
    EXPECT_TRUE(h.logged("qvtext: records nest deeper than 64 levels"));
}

// A fixed array of references whose element type (the referenced root) is larger than a
// reference: its elements are read as reference lines into 24-byte slots, never as records.
TEST(QvtextCook, FixedArrayOfReferencesStaysInItsSlots) {
    QvtHarness h;
    // The count of 5 exceeds the two slots. The second line names its type and the first does not,
    // and the empty line between them is allowed.
    const std::string doc =
        "type QvtRefSlots\nversion 1\n---\nrefs 5\n  \"a.qvt\"\n\n  \"b.qvt\" QvtDoc\nlast 9\n";
    u32 size = 0;
    const QvtRefSlots* d = (const QvtRefSlots*)cook(h, &k_qvt_ref_slots, doc, &size);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->refs.count, 2u);
    EXPECT_STREQ(blob_string_get(&d->refs.items[0].path), "a.qvt");
    EXPECT_STREQ(blob_string_get(&d->refs.items[1].path), "b.qvt");
    EXPECT_EQ(d->refs.items[1].type_size, (u32)sizeof(QvtDoc));
    EXPECT_EQ(d->refs.items[1].typehash, reflect_type_hash("QvtDoc"));
    // The reference lines were consumed; the lines after them are keys again.
    EXPECT_EQ(d->last, 9u);

    // Outside blob mode the reference lines are consumed too.
    QvtRefSlots plain;
    ASSERT_TRUE(qvtext_parse(doc.data(), (u32)doc.size(), &k_qvt_ref_slots, &plain, nullptr, nullptr));
    EXPECT_EQ(plain.refs.count, 2u);
    EXPECT_EQ(plain.last, 9u);
}

// An allocator whose growth is always refused.
static void* refuse_realloc(void*, void*, u64, b32) { return nullptr; }

TEST(QvtextRead, RefusedSpanGrowthKeepsTheSpans) {
    QvtHarness h;
    // The list starts on a table owned by the test with room for one span, so the second add is
    // the first that must ask the allocator for memory.
    PrefabFieldSpan table[1] = {};
    Allocator refusing = {};
    refusing.realloc = refuse_realloc;
    FieldSpanList spans = {};
    spans.spans = table;
    spans.capacity = 1;
    spans.allocator = &refusing;
    u8 record[64] = {};
    spans.base = record;
    qvtext_span_add(&spans, record + 8, 4);
    qvtext_span_add(&spans, record + 16, 4);  // needs growth, which is refused
    qvtext_span_add(&spans, record + 24, 4);
    // After the refusal the list still points at the old table with its old capacity and its one
    // span. Taking over the null result would lose the spans already collected.
    EXPECT_EQ(spans.spans, table);
    EXPECT_EQ(spans.capacity, 1u);
    ASSERT_EQ(spans.count, 1u);
    EXPECT_EQ(spans.spans[0].offset, 8u);
    EXPECT_TRUE(h.logged("span list full"));
}
