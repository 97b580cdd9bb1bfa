// The entity text form: reading documents into chunk text blobs and writing them back.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/wyhash.h"
#include "tests/qv/engine/scene/scene_test_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"
#include "tests/support/test_arena.h"

namespace {

using SceneText = SceneFixture;

// A document read into a blob, held in its own buffer so it outlives the reader's memory. Check ok
// before the accessors: after a failed read bytes is empty and chunk() points at nothing usable.
struct ReadChunk {
    std::vector<u8> bytes;
    u32 version = 0;
    bool ok = false;
    const EntityChunkText* chunk() const { return (const EntityChunkText*)bytes.data(); }
    u32 count() const { return blob_ptr_count(&chunk()->entities); }
    // Does not check i, which must be below count(). The type name, hash and size are passed along
    // so the blob lookup can verify what it points at.
    const EntityBlobAsset& entity(u32 i) const {
        return ((const EntityBlobAsset*)blob_ptr_get(&chunk()->entities, "EntityBlobAsset",
                                                     reflect_type_hash("EntityBlobAsset"), sizeof(EntityBlobAsset)))[i];
    }
};

// Reads a document through the public entry point. On failure the result has ok false and no
// bytes, but version keeps whatever the reader had set by then.
ReadChunk read_doc(const std::string& text) {
    ReadChunk r;
    TestArena heap(QV_MB(4));
    u32 size = 0;
    void* blob = scene_text_read_chunk(text.data(), (u32)text.size(), &heap.allocator, &size, &r.version);
    if (!blob) return r;
    r.ok = true;
    // The blob lives in the local arena, which is gone once this function returns, so the bytes
    // are copied out.
    r.bytes.assign((u8*)blob, (u8*)blob + size);
    return r;
}

// Writes with the current text version, not the one the document was read with. The text is copied
// into a std::string before the arena behind the builder goes away.
std::string write_doc(const ReadChunk& r, EcsWorld* w) {
    TestArena heap(QV_MB(4));
    StringBuilder sb;
    sb_create(&sb, 1024, &heap.allocator);
    scene_text_write_chunk(&sb, r.chunk(), w, SCENE_TEXT_VERSION, "EntityChunkBlobAsset");
    return std::string(sb_data(&sb), sb_len(&sb));
}

// A stored row as a value of T (the row's bytes in *n).
template <typename T>
const T* row_as(const BlobPtr& p, u32* n) {
    *n = blob_ptr_count(&p);
    // Rows are stored as untyped u8 arrays, so the count is in bytes and T is just the caller's
    // claim. Compare *n with sizeof(T) where the size is in question.
    return (const T*)blob_ptr_get(&p, "u8", reflect_type_hash("u8"), 1);
}

// Typed counterpart of row_as: here *n is a number of elements, and sizeof(T) has to be the stored
// element size.
template <typename T>
const T* arr(const BlobPtr& p, const char* type, u32* n) {
    *n = blob_ptr_count(&p);
    return (const T*)blob_ptr_get(&p, type, reflect_type_hash(type), sizeof(T));
}

// Packs the reader's tolerances into one text: a CRLF line ending, zero-padded and letter-mixed
// ids, an indented component line, an unknown type with fields, blank lines inside sections, and
// override and remove lines that lack a token.
const char* k_doc =
    "type EntityChunkBlobAsset\r\n"
    "version 23\n"
    "---\n"
    "entity 00042\n"
    "\n"
    "  component SceneTestHealth\n"
    "  hp 5\n"
    "  armor 1.5\n"
    "component NoSuchType\n"
    "  whatever 3\n"
    "\n"
    "override 12 SceneTestHealth\n"
    "  armor 2\n"
    "  override 1 SceneTestHealth\n"
    "\n"
    "override 13\n"
    "remove 13\n"
    "remove\n"
    "remove_component 12 SceneTestLink\n"
    "remove_component 12\n"
    "\n"
    "entity id42\n"
    "component SceneTestLink\n"
    "  target 42\n";

// Lines that cannot be used are left out without refusing the document. What remains must then
// survive a write and a second read.
TEST_F(SceneText, ReadsSectionsSkipsUnknownsAndRoundTrips) {
    const ReadChunk r = read_doc(k_doc);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.version, 23u);
    ASSERT_EQ(r.count(), 2u);
    // Leading zeros do not change the base: 00042 is decimal 42. In id42 the letters are passed
    // over, so both entities carry the same id, and the reader neither merges nor rejects them.
    EXPECT_EQ(r.entity(0).stable_id, 42u);
    EXPECT_EQ(r.entity(1).stable_id, 42u);
    u32 n = 0;
    const SceneComponentBlob* comps = arr<SceneComponentBlob>(r.entity(0).components, "SceneComponentBlob", &n);
    ASSERT_EQ(n, 1u) << "the unknown type's section is skipped";
    EXPECT_EQ(comps[0].stable_type_hash, reflect_type_hash("SceneTestHealth"));
    u32 bytes = 0;
    const SceneTestHealth* h = row_as<SceneTestHealth>(comps[0].data, &bytes);
    ASSERT_EQ(bytes, sizeof(SceneTestHealth));
    EXPECT_EQ(h->hp, 5);
    EXPECT_EQ(h->armor, 1.5f);
    const PrefabOverrideBlob* o = arr<PrefabOverrideBlob>(r.entity(0).overrides, "PrefabOverrideBlob", &n);
    // The document has "override 12 SceneTestHealth" and a bare "override 13". Just the first has
    // a type to lay its fields out with.
    ASSERT_EQ(n, 1u) << "an override without its type name is ignored";
    EXPECT_EQ(o[0].target_sid, 12u);
    EXPECT_EQ(o[0].flags, 0u);
    u32 s = 0;
    const PrefabFieldSpan* spans = arr<PrefabFieldSpan>(o[0].spans, "PrefabFieldSpan", &s);
    ASSERT_EQ(s, 1u) << "the indented override line is a field line the type lacks";
    // The span records which bytes the override sets. armor was given and hp was not, so an
    // instance keeps its own hp.
    EXPECT_EQ(spans[0].offset, offsetof(SceneTestHealth, armor));
    EXPECT_EQ(row_as<SceneTestHealth>(o[0].row, &bytes)->armor, 2.0f);
    const u64* removed = arr<u64>(r.entity(0).removed, "u64", &n);
    // Of "remove 13" and a bare "remove", the one with an id is kept.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(removed[0], 13u);
    const PrefabRemovedComponent* gone =
        arr<PrefabRemovedComponent>(r.entity(0).removed_components, "PrefabRemovedComponent", &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(gone[0].component_hash, reflect_type_hash("SceneTestLink"));

    const u64 health = ecs_component_register(w, sizeof(SceneTestHealth), alignof(SceneTestHealth), "SceneTestHealth");
    const u64 link = ecs_component_register(w, sizeof(SceneTestLink), alignof(SceneTestLink), "SceneTestLink");
    ASSERT_NE(health, 0u);
    ASSERT_NE(link, 0u);
    // The first text is compared with the second, not with the document above. The skipped lines
    // are already gone from the first, so writing, reading and writing again must change nothing.
    const std::string written = write_doc(r, w);
    const ReadChunk again = read_doc(written);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(write_doc(again, w), written);
    // Floats come out with six decimals, 1.5 as 1.500000, and the id without its leading zeros.
    EXPECT_NE(written.find("entity 42\n\ncomponent SceneTestHealth\n  hp 5\n  armor 1.500000\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("\nremove 13\n\nremove_component 12 SceneTestLink\n\nentity 42\n"), std::string::npos) << written;
}

// A stored fingerprint of the text reader's whole blob for the document above: any byte that
// moves fails here.
TEST_F(SceneText, ReadBlobBytesAreUnchanged) {
    // The added lines fall into the second entity, the last one open in the document. The
    // fingerprint thus covers an override there as well, this one setting two fields.
    const ReadChunk r = read_doc(std::string(k_doc) + "override 12 SceneTestHealth\n  hp 4\n  armor 3\n");
    ASSERT_TRUE(r.ok);
    // The size is checked on its own, so a grown or shrunk blob can be told from one with changed
    // bytes.
    EXPECT_EQ(r.bytes.size(), 720u);
    EXPECT_EQ(wyhash(r.bytes.data(), r.bytes.size(), 0), 0x0e7c5816000ee9c5ull) << std::hex << wyhash(r.bytes.data(), r.bytes.size(), 0);
}

// An override holds a full row plus the byte ranges that were set in it. Ranges that touch are
// joined, so fewer and longer copies are needed when the override is applied.
TEST_F(SceneText, OverrideFieldsBecomeMergedSpans) {
    const ReadChunk r = read_doc(
        "type PrefabBlobAsset\nversion 23\n---\nentity 7\noverride 12 SceneTestHealth\n  hp 7\n  armor 2\n"
        "override 13 SceneTestRefs\n  value 1\n  tail 2\n");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.count(), 1u);
    u32 n = 0;
    const PrefabOverrideBlob* o = arr<PrefabOverrideBlob>(r.entity(0).overrides, "PrefabOverrideBlob", &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(o[0].target_sid, 12u);
    u32 s = 0;
    const PrefabFieldSpan* spans = arr<PrefabFieldSpan>(o[0].spans, "PrefabFieldSpan", &s);
    ASSERT_EQ(s, 1u) << "adjacent fields merge";
    // hp covers bytes 0 to 4 and armor 4 to 8, which gives one span of offset 0 and size 8.
    EXPECT_EQ(spans[0].offset, 0u);
    EXPECT_EQ(spans[0].size, 8u);
    spans = arr<PrefabFieldSpan>(o[1].spans, "PrefabFieldSpan", &s);
    ASSERT_EQ(s, 2u) << "fields with a gap stay apart";
    EXPECT_EQ(spans[0].offset, offsetof(SceneTestRefs, value));
    EXPECT_EQ(spans[1].offset, offsetof(SceneTestRefs, tail));

    // Unsorted on purpose. In order the ranges are 0-4, 4-8, 8-12, 9-10 and 20-24: the first three
    // touch, 9-10 lies inside the third, and 20-24 stands apart. That leaves 0-12 and 20-24.
    PrefabFieldSpan list[5] = {{8, 4}, {0, 4}, {4, 4}, {20, 4}, {9, 1}};
    // Merges in place and returns the new count. Entries from that index on are leftovers and are
    // not read.
    ASSERT_EQ(scene_spans_merge(list, 5), 2u) << "touching and contained ranges merge";
    EXPECT_EQ(list[0].offset, 0u);
    EXPECT_EQ(list[0].size, 12u);
    EXPECT_EQ(list[1].offset, 20u);
}

// An empty body is a valid document with no entities. A missing separator line and a field that
// steps back in declaration order each refuse the document as a whole.
TEST_F(SceneText, EmptyBodiesMissingSeparatorsAndBadFields) {
    const ReadChunk empty = read_doc("type EntityChunkBlobAsset\nversion 23\n---\n\n");
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_FALSE(read_doc("type EntityChunkBlobAsset\nversion 23\nentity 1\n").ok);
    EXPECT_FALSE(read_doc("---\nentity 1\ncomponent SceneTestHealth\n  armor 1\n  hp 2\n").ok)
        << "a field out of declaration order refuses the document";
}

// Lines that the reader takes apart: tokens, digits in ids, indentation, unknown types and
// repeated fields, each as the stable id of the first entity, the entity count and whether the
// document is read at all.
TEST_F(SceneText, EntityLinesTable) {
    // One body per row; the loop puts the same header before it. For a refused document the
    // remaining columns are not compared.
    struct Case {
        const char* name;
        const char* body;
        bool ok;
        u32 entities;
        u64 first_sid;
        u32 components;  // of the first entity
    };
    // Three rules explain most rows. An id is the digits of its token, so 4a2 is 42 and no digits
    // give 0. A keyword counts at the start of a line, so an indented one is a field line, ignored
    // if the type has no such field. A field given twice breaks declaration order just as a
    // swapped pair does.
    const Case cases[] = {
        {"digits among letters", "entity 4a2\n", true, 1, 42, 0},
        {"no id", "entity\n", true, 1, 0, 0},
        {"tab separated", "entity\t7\ncomponent\tSceneTestHealth\n\thp 1\n", true, 1, 7, 1},
        {"indented entity is a field line", "entity 1\ncomponent SceneTestHealth\n  hp 1\n  entity 2\n", true, 1, 1, 1},
        {"keyword after leading tab is plain", "entity 1\n\tremove 3\n", true, 1, 1, 0},
        {"only blank lines", "\n \n\t\n", true, 0, 0, 0},
        {"lines before the first entity are ignored", "remove 3\ncomponent SceneTestHealth\nentity 5\n", true, 1, 5, 0},
        {"unknown type between known ones",
         "entity 1\ncomponent SceneTestHealth\ncomponent Missing\n  x 1\ncomponent SceneTestPair\n  a 2\n", true, 1, 1,
         2},
        {"component without a type", "entity 1\ncomponent\n", true, 1, 1, 0},
        {"repeated field", "entity 1\ncomponent SceneTestHealth\n  hp 1\n  hp 2\n", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The header has no version line, so the version reads as 0 throughout the table.
        const ReadChunk r = read_doc(std::string("type EntityChunkBlobAsset\n---\n") + c.body);
        ASSERT_EQ(r.ok, c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(r.version, 0u) << "no version line: " << c.name;
        ASSERT_EQ(r.count(), c.entities) << c.name;
        // Without entities there is no entity(0) to look at.
        if (!c.entities) continue;
        EXPECT_EQ(r.entity(0).stable_id, c.first_sid) << c.name;
        u32 n = 0;
        arr<SceneComponentBlob>(r.entity(0).components, "SceneComponentBlob", &n);
        EXPECT_EQ(n, c.components) << c.name;
    }
}

// The chunk form straight into a builder: the root comes first with its header left zero, and
// each entity's reader stops at the next entity line.
TEST_F(SceneText, ParseIntoBuilderAndOneEntityAtATime) {
    struct Case {
        const char* text;
        bool ok;
        u32 version, entities;
    };
    // The last text lacks the separator and must fail. Its version and entity count are not
    // compared, since those checks run for documents that parse.
    const Case cases[] = {
        {"type X\nversion 3\n---\nentity 1\nentity 2\n", true, 3, 2},
        {"type X\n---\n\n\n", true, 0, 0},
        {"type X\nversion 3\nentity 1\n", false, 3, 0},
    };
    for (const Case& c : cases) {
        BlobBuilder bb;
        blob_builder_begin_with(&bb, 0, nullptr);
        EntityChunkText* root = nullptr;
        // Starts at a value no case expects. The text without a version line can then show that
        // the parser writes 0 and does not just leave the variable alone.
        u32 version = 99;
        const b32 ok = entity_text_parse(c.text, (u32)strlen(c.text), &root, &version, &bb);
        EXPECT_EQ(ok != 0, c.ok) << c.text;
        // The root is allocated even when parsing fails, so this holds for all three texts.
        ASSERT_NE(root, nullptr);
        if (ok) {
            EXPECT_EQ(version, c.version) << c.text;
            // The content is checked in the finished copy rather than through root, because blob
            // pointers are meant to be followed in the final layout.
            std::vector<u8> bytes(bb.size);
            blob_builder_finish_into(&bb, bytes.data());
            const EntityChunkText* chunk = (const EntityChunkText*)bytes.data();
            EXPECT_EQ(chunk->header.magic, 0u) << "the header is the caller's";
            EXPECT_EQ(blob_ptr_count(&chunk->entities), c.entities) << c.text;
        }
        // Runs after a failed parse too, as the builder was begun either way.
        blob_builder_end(&bb);
    }

    // One entity: counted sections, "remove" without an id dropped and trimmed, and the cursor
    // left on the next entity line.
    const std::string body = "override 5 SceneTestHealth\n  hp 1\nremove\nremove 6\nremove_component 5\n"
                             "remove_component 5 Anything\n  entity 9\nentity 2\n";
    QvtextLines lines;
    qvtext_lines_init(&lines, body.data(), (u32)body.size());
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, nullptr);
    // Allocated first, so the entity sits at the very start of the finished bytes. That is what
    // makes the cast of bytes.data() further down valid.
    EntityBlobAsset* e = (EntityBlobAsset*)blob_builder_alloc(&bb, sizeof(EntityBlobAsset), 8);
    ASSERT_TRUE(entity_text_parse_entity(&lines, e, &bb));
    // The body has eight lines and "entity 2" is the eighth. The seventh, an indented "entity 9",
    // did not end the entity because it is a field line.
    EXPECT_EQ(lines.line_number, 8u);
    String next;
    // The line that ended the entity is still there to be read. A caller looping over entities
    // needs it for the next id.
    ASSERT_TRUE(qvtext_next_line(&lines, &next));
    EXPECT_EQ(std::string(next.value, next.len), "entity 2");
    std::vector<u8> bytes(bb.size);
    blob_builder_finish_into(&bb, bytes.data());
    blob_builder_end(&bb);
    const EntityBlobAsset* got = (const EntityBlobAsset*)bytes.data();
    u32 n = 0;
    EXPECT_EQ(arr<u64>(got->removed, "u64", &n)[0], 6u);
    EXPECT_EQ(n, 1u);
    arr<PrefabOverrideBlob>(got->overrides, "PrefabOverrideBlob", &n);
    EXPECT_EQ(n, 1u);
    const PrefabRemovedComponent* gone =
        arr<PrefabRemovedComponent>(got->removed_components, "PrefabRemovedComponent", &n);
    ASSERT_EQ(n, 1u) << "a remove_component line needs both tokens";
    EXPECT_EQ(gone[0].component_hash, reflect_type_hash("Anything")) << "the name is not looked up";
}

// The single-entity form: "stable_id", components and the types read.
struct ReadSingle {
    std::vector<u8> bytes;
    u32 version = 0, count = 0;
    bool ok = false;
    // Holds at most ENTITY_TEXT_MAX_TYPES entries, while count may be larger. An index into it has
    // to stay below both.
    const TypeRecord* types[ENTITY_TEXT_MAX_TYPES] = {};
    const EntityBlobAsset* root() const { return (const EntityBlobAsset*)bytes.data(); }
};

// Unlike read_doc this finishes the builder even after a failed parse, so bytes is filled in both
// cases and ok alone tells them apart. A root is expected either way.
ReadSingle read_single(const std::string& text) {
    ReadSingle r;
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, nullptr);
    EntityBlobAsset* root = nullptr;
    r.ok = entity_text_parse_single(text.data(), (u32)text.size(), &root, &r.version, &bb, r.types, &r.count);
    EXPECT_NE(root, nullptr);
    r.bytes.resize(bb.size);
    blob_builder_finish_into(&bb, r.bytes.data());
    blob_builder_end(&bb);
    return r;
}

// This form holds one entity, its id on a stable_id line in place of an entity line. It also
// reports the types it met, in document order.
TEST_F(SceneText, SingleEntityReadsItsIdComponentsAndTypes) {
    const ReadSingle r = read_single(
        "type EntityBlobAsset\nversion 3\n---\nstable_id 0x0019\n\ncomponent SceneTestHealth\n  hp 4\n"
        "component NoSuchType\n  hp 9\ncomponent SceneTestPair\n  a 1\n  b 2\n"
        "override 1 SceneTestHealth\n  hp 3\nremove 2\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.version, 3u);
    // Not read as hexadecimal: the x is passed over and the digits 00019 give 19, where
    // hexadecimal would give 25.
    EXPECT_EQ(r.root()->stable_id, 19u);
    // The unknown type between the two known ones is neither listed nor counted.
    ASSERT_EQ(r.count, 2u);
    EXPECT_STREQ(r.types[0]->name, "SceneTestHealth");
    EXPECT_STREQ(r.types[1]->name, "SceneTestPair");
    u32 n = 0;
    const SceneComponentBlob* comps = arr<SceneComponentBlob>(r.root()->components, "SceneComponentBlob", &n);
    ASSERT_EQ(n, 2u);
    u32 bytes = 0;
    EXPECT_EQ(row_as<SceneTestHealth>(comps[0].data, &bytes)->hp, 4);
    EXPECT_EQ(comps[1].stable_type_hash, reflect_type_hash("SceneTestPair"));
    EXPECT_EQ(row_as<SceneTestPair>(comps[1].data, &bytes)->b, 2u);
    // The text has an override and a remove line. Both are passed over here without making the
    // document fail.
    EXPECT_EQ(r.root()->overrides.size, 0u) << "not part of the single form";
    EXPECT_EQ(r.root()->removed.size, 0u);

    const ReadSingle bare = read_single("---\nstable_id 5\n");
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.version, 0u);
    EXPECT_EQ(bare.count, 0u);
    EXPECT_EQ(bare.root()->stable_id, 5u);
    EXPECT_EQ(bare.root()->components.size, 0u);
    EXPECT_FALSE(read_single("stable_id 5\ncomponent SceneTestHealth\n").ok) << "no separator";
    EXPECT_FALSE(read_single("---\ncomponent SceneTestHealth\n  armor 1\n  hp 2\n").ok) << "field out of order";

    // Only the first ENTITY_TEXT_MAX_TYPES types are listed; every component is read.
    std::string many = "---\n";
    // Repeats a single type. Components are not merged by type, so each section adds one to both
    // numbers.
    for (u32 i = 0; i < ENTITY_TEXT_MAX_TYPES + 3; ++i) many += "component SceneTestHealth\n  hp " + std::to_string(i) + "\n";
    const ReadSingle big = read_single(many);
    ASSERT_TRUE(big.ok);
    // The count goes on past the end of the types array, by three here, while the entries beyond
    // its size are not stored.
    EXPECT_EQ(big.count, ENTITY_TEXT_MAX_TYPES + 3);
    EXPECT_EQ(blob_ptr_count(&big.root()->components), ENTITY_TEXT_MAX_TYPES + 3);
}

}  // namespace

namespace {

using SceneBlobs = SceneFixture;

TEST_F(SceneBlobs, SceneBlobListsChunksWithBoundsAndLoadsBack) {
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, nullptr);
    const char* paths[2] = {"levels/a/chunk_0.qvt", "levels/a/chunk_1.qvt"};
    // Two corners per chunk, minimum then maximum: chunk i uses entries 2 * i and 2 * i + 1. So
    // the maximum of chunk 1 is entry 3, whose z is 4.
    const vec3 bounds[4] = {{0, 0, 0}, {1, 1, 1}, {-2, 0, 0}, {2, 3, 4}};
    scene_write_scene_blob(&bb, "levels/a", paths, bounds, 2);
    std::vector<u8> bytes(bb.size);
    blob_builder_finish_into(&bb, bytes.data());
    blob_builder_end(&bb);
    const SceneBlobAsset* s = (const SceneBlobAsset*)bytes.data();
    // The scene writer fills in the header itself, size and type hash included, whereas the text
    // parser above leaves its root's header zero.
    EXPECT_EQ(s->header.asset_size, bytes.size());
    EXPECT_EQ(s->header.asset_type_hash, reflect_type_hash("SceneBlobAsset"));
    EXPECT_STREQ(blob_string_get(&s->scene_dir), "levels/a");
    u32 n = 0;
    const SceneChunkRef* refs = scene_blob_chunks(s, &n);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(blob_string_get(&refs[1].chunk.path), "levels/a/chunk_1.qvt");
    // The path names the text source, but the reference is typed as the chunk blob.
    EXPECT_EQ(refs[1].chunk.typehash, reflect_type_hash("EntityChunkBlobAsset"));
    EXPECT_EQ(refs[1].bounds_max.z, 4.0f);
    EXPECT_EQ(refs[0].bounds_min.x, 0.0f);
}

// The result is the number of matching rows over all blocks, even when the array is too short.
// Comparing it with the capacity tells a caller whether rows were left out.
TEST_F(SceneBlobs, ComponentRowsCountEveryMatchAndKeepWhatFits) {
    TestChunk c;
    TestBlock a, b;
    a.sids = {1, 2};
    a.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{1, 0}, {2, 0}})};
    b.sids = {3};
    b.columns = {test_column<SceneTestHealth>("SceneTestHealth", {{3, 0}}),
                 test_column<SceneTestLink>("SceneTestLink", {{0}})};
    c.blocks = {a, b};
    const std::vector<u8> bytes = test_chunk_bytes(c);
    const EntityChunkBlobAsset* chunk = (const EntityChunkBlobAsset*)bytes.data();
    const void* rows[2] = {};
    // Three rows match, two in the first block and one in the second, and two pointers are stored.
    // The entity with hp 3 is counted but has no pointer.
    EXPECT_EQ(scene_chunk_component_rows(chunk, reflect_type_hash("SceneTestHealth"), 8, rows, 2), 3u);
    EXPECT_EQ(((const SceneTestHealth*)rows[1])->hp, 2);
    EXPECT_EQ(scene_chunk_component_rows(chunk, reflect_type_hash("SceneTestHealth"), 4, rows, 2), 0u)
        << "a stored size that differs does not match";
    // A type counts as plain when its rows need no conversion. SceneTestLink holds an entity
    // reference, and SceneTestRefs adds an asset handle, so neither qualifies.
    EXPECT_TRUE(scene_type_is_plain(type_table_get("SceneTestHealth")));
    EXPECT_FALSE(scene_type_is_plain(type_table_get("SceneTestLink")));
    EXPECT_FALSE(scene_type_is_plain(type_table_get("SceneTestRefs")));
}

}  // namespace

namespace {

using SceneSerialize = SceneFixture;

// Saves live entities and checks the text. Entity ids and array pointers mean nothing outside this
// world, so references turn into stable ids and arrays are stored by value.
TEST_F(SceneSerialize, EntitiesWrittenWholeStoreReferencesArraysAndSkipUnsaveables) {
    // comp() gives 0 for a component that is not registered yet, in which case it is registered
    // here.
    const u64 sid = comp("EcsStableId") ? comp("EcsStableId") : ecs_component_register(w, 8, 8, "EcsStableId");
    const u64 health = ecs_component_register(w, sizeof(SceneTestHealth), alignof(SceneTestHealth), "SceneTestHealth");
    const u64 link = ecs_component_register(w, sizeof(SceneTestLink), alignof(SceneTestLink), "SceneTestLink");
    const u64 list = ecs_component_register(w, sizeof(SceneTestList), alignof(SceneTestList), "SceneTestList");
    const u64 handles = ecs_component_register(w, sizeof(SceneTestHandles), alignof(SceneTestHandles), "SceneTestHandles");
    const u64 marker_pair = ecs_component_register(w, sizeof(SceneTestPair), alignof(SceneTestPair), "SceneTestPair");
    scene_register_not_saveable(&scenes, reflect_type_hash("SceneTestPair"));
    const EcsEntity a = ecs_new_entity(w), b = ecs_new_entity(w), c = ecs_new_entity(w);
    const EcsStableId ia = {100}, ib = {200};
    ecs_set(w, a, sid, &ia);
    ecs_set(w, b, sid, &ib);
    const SceneTestHealth h = {5, 0.5f};
    ecs_set(w, a, health, &h);
    const SceneTestLink to_b = {b}, to_c = {c};
    ecs_set(w, a, link, &to_b);
    // The reference is alive but cannot be named in a file. It is written as null instead of
    // leaking a world-local id.
    ecs_set(w, b, link, &to_c);  // c has no stable id: stored as 0
    u32 values[3] = {7, 8, 9};
    SceneTestList l = {};
    // The component points at the local array, so values has to stay in scope until the chunk is
    // written below.
    l.values.items = values;
    l.values.length = l.values.capacity = 3;
    ecs_set(w, b, list, &l);
    const SceneTestHandles hs = {1, 2};
    ecs_set(w, a, handles, &hs);
    const SceneTestPair p = {1, 2};
    ecs_set(w, a, marker_pair, &p);

    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, nullptr);
    const EcsEntity list_of[2] = {a, b};
    const u64 ids[2] = {100, 200};
    // Tells the writer which component holds the stable id of a referenced entity. The ids array
    // serves the saved entities themselves and runs parallel to list_of.
    const SceneRefMap refs = {sid, nullptr};
    scene_write_chunk_text(&scenes, &bb, w, list_of, ids, 2, &refs, assets, nullptr);
    std::vector<u8> bytes(bb.size);
    blob_builder_finish_into(&bb, bytes.data());
    blob_builder_end(&bb);

    TestArena heap(QV_MB(4));
    StringBuilder sb;
    sb_create(&sb, 1024, &heap.allocator);
    scene_text_write_chunk(&sb, (const EntityChunkText*)bytes.data(), w, SCENE_TEXT_VERSION, "EntityChunkBlobAsset");
    const std::string text(sb_data(&sb), sb_len(&sb));
    EXPECT_NE(text.find("entity 100\n"), std::string::npos) << text;
    EXPECT_NE(text.find("component SceneTestHealth\n  hp 5\n"), std::string::npos) << text;
    // b was written by its stable id 200, not by its entity id.
    EXPECT_NE(text.find("component SceneTestLink\n  target 200\n"), std::string::npos) << text;
    EXPECT_NE(text.find("entity 200\n"), std::string::npos);
    EXPECT_NE(text.find("component SceneTestLink\n  target 0\n"), std::string::npos) << "no stable id: 0";
    // An array field is written as its length followed by its elements, here 3 and then 7 8 9.
    EXPECT_NE(text.find("component SceneTestList\n  values 3 7 8 9\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SceneTestHandles"), std::string::npos) << "every field a handle: not saved";
    EXPECT_EQ(text.find("SceneTestPair"), std::string::npos) << "not saveable";

    const ReadChunk back = read_doc(text);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.count(), 2u);
    u32 n = 0;
    // Entity 1 is b, since the text keeps the order of list_of. It is the one with the list.
    const SceneComponentBlob* comps = arr<SceneComponentBlob>(back.entity(1).components, "SceneComponentBlob", &n);
    bool found_list = false;
    for (u32 i = 0; i < n; ++i) {
        // The position of a component within an entity is not assumed, so the list is searched for
        // by type hash.
        if (comps[i].stable_type_hash != reflect_type_hash("SceneTestList")) continue;
        u32 row_bytes = 0;
        const u8* row = row_as<u8>(comps[i].data, &row_bytes);
        // In a stored row the array field is a blob pointer instead of the live array. It can be
        // read at the row's start because that is where SceneTestList keeps values.
        const BlobPtr* stored = (const BlobPtr*)row;
        ASSERT_EQ(blob_ptr_count(stored), 3u);
        const u32* v = (const u32*)blob_ptr_get(stored, "u32", reflect_type_hash("u32"), 4);
        EXPECT_EQ(v[2], 9u);
        found_list = true;
    }
    EXPECT_TRUE(found_list) << "the array re-reads as a blob array";
}

}  // namespace

namespace {

using SceneSave = SceneFixture;

// The scene's name without its extension is also the name of its chunk folder. folder and
// chunk_path leave out the leading "assets/", as asset paths do, while the two file paths include
// it.
TEST_F(SceneSave, PathsFollowTheSceneName) {
    TestArena heap(QV_MB(1));
    SceneSavePaths p;
    scene_save_paths("assets/levels/a.qvt", &heap.allocator, &p);
    EXPECT_STREQ(p.folder, "levels/a");
    EXPECT_STREQ(p.chunk_path, "levels/a/chunk_0.qvt");
    EXPECT_STREQ(p.chunk_file, "assets/levels/a/chunk_0.qvt");
    EXPECT_STREQ(p.scene_file, "assets/levels/a.qvt");
    // A name without "assets/" gets it added in the file paths, so both spellings lead to the same
    // place on disk.
    scene_save_paths("b.qvt", &heap.allocator, &p);
    EXPECT_STREQ(p.chunk_file, "assets/b/chunk_0.qvt");
    EXPECT_STREQ(p.scene_file, "assets/b.qvt");
}

TEST_F(SceneSave, SavesTaggedEntitiesWithoutLiveParts) {
    const std::string dir = qv_test_make_temp_dir("scene_save");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The save writes to paths relative to the working directory, so the test moves into a
    // temporary one.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const u64 tag = ecs_component_register(w, 1, 1, "SceneEntityTag");
    const u64 health = ecs_component_register(w, sizeof(SceneTestHealth), alignof(SceneTestHealth), "SceneTestHealth");
    const EcsEntity e = ecs_new_entity(w);
    const u8 zero = 0;
    ecs_set(w, e, tag, &zero);
    const SceneTestHealth h = {3, 0};
    ecs_set(w, e, health, &h);
    TestLogCapture log;
    // Given no slot, the save picks one and returns it. The tagged entity, which has no slot yet,
    // is then assigned to it.
    const SceneIdx slot = scene_save_default(&scenes, SCENE_IDX_NONE, "assets/levels/a.qvt");
    EXPECT_NE(slot, SCENE_IDX_NONE);
    EXPECT_EQ(*test_get<u8>(w, e, "SceneIdx"), slot) << "a tagged entity without a slot joins the saved one";
    const std::string chunk = test_read_file("assets/levels/a/chunk_0.qvt");
    const std::string scene = test_read_file("assets/levels/a.qvt");
    // The files are read before moving back because their paths are relative too. No ASSERT stands
    // between the two chdir calls, so a failed check cannot leave later tests in the temporary
    // directory.
    ASSERT_EQ(chdir(old), 0);
    // The text stops before the id: this entity was given no stable id here, so its value is not
    // fixed by the test.
    EXPECT_NE(chunk.find("type EntityChunkBlobAsset\nversion 23\n---\nentity "), std::string::npos) << chunk;
    EXPECT_NE(chunk.find("component SceneTestHealth\n  hp 3\n"), std::string::npos) << chunk;
    EXPECT_NE(scene.find("type SceneBlobAsset\n"), std::string::npos) << scene;
    EXPECT_NE(scene.find("\"levels/a/chunk_0.qvt\""), std::string::npos) << scene;
    EXPECT_NE(scene.find("\"levels/a\""), std::string::npos) << scene;
    EXPECT_TRUE(log.has(LOG_INFO, "scene", qv_test_msg(SCENE_MSG_SAVED, 1u, "assets/levels/a.qvt")));
    // The saved chunk must be readable by the same reader the tests above use, and hold the one
    // tagged entity.
    const ReadChunk back = read_doc(chunk);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.count(), 1u);
}

}  // namespace
