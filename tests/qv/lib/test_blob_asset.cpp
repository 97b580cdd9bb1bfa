/*
 * Builds one blob that uses strings, arrays, a counted array, a union, an asset reference and a
 * nested blob, then checks what blob_validate and the readers make of it. build_root makes the
 * good bytes; the tests copy them, patch the copy with poke at offsets taken from the struct
 * layout, and validate again, looking for the refusal in the captured log. read_root flattens a
 * blob into one text, so equal contents are one string comparison. Validation has to come before
 * reading, because the readers assert on a mismatch. Cases that end the process or fill the type
 * registry run in a child process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/reflect_field_named.h"
#include "tests/qv/lib/test_blob_types.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Copies with memcpy because pos may not be aligned for T. Callers name T when the value's own
// type has another width: poke<u64>(b, 8, len + 1) must write eight bytes although len is a u32.
// There is no bounds check, so pos + sizeof(T) has to stay within the vector.
template <typename T>
void poke(std::vector<u8>& bytes, u64 pos, T value) {
    memcpy(bytes.data() + pos, &value, sizeof(T));
}
template <typename T>
T peek(const std::vector<u8>& bytes, u64 pos) {
    T v;
    memcpy(&v, bytes.data() + pos, sizeof(T));
    return v;
}

// The vector takes its size from b->size before the bytes are written, so whatever belongs in the
// blob must be pushed before this call. The builder is ended here and must not be used by the
// caller afterwards.
std::vector<u8> finish_to_vector(BlobBuilder* b) {
    std::vector<u8> out(b->size);
    blob_builder_finish_into(b, out.data());
    blob_builder_end(b);
    return out;
}

// A TestBlobRoot with every field form filled.
std::vector<u8> build_root() {
    // The root, deps and items pointers are still written through after later allocations, so this
    // function relies on the builder's memory staying in place while it grows.
    BlobBuilder b = blob_builder_begin(0);
    TestBlobRoot* root = (TestBlobRoot*)blob_builder_alloc(&b, sizeof(TestBlobRoot), alignof(TestBlobRoot));
    StringBlob* deps = (StringBlob*)blob_builder_alloc_array(&b, &root->header.dependencies, sizeof(StringBlob), 4,
                                                             reflect_type_hash("StringBlob"), 1);
    blob_builder_push_string(&b, &deps[0], "meshes/cube.qva", 15);
    root->count = 2;
    blob_builder_push_string(&b, &root->title, "arena", 5);
    TestBlobItem* items = (TestBlobItem*)blob_builder_alloc_array(
        &b, &root->items, sizeof(TestBlobItem), alignof(TestBlobItem), reflect_type_hash("TestBlobItem"), 2);
    for (u32 i = 0; i < 2; i++) {
        // The two elements differ in each field, ids 10 and 11 and values 0,1,2 and 100,101,102,
        // so a reader that picks the wrong element shows up in the text.
        items[i].id = 10 + i;
        blob_builder_push_string(&b, &items[i].label, i ? "second" : "first", i ? 6 : 5);
        // Three u16 make an array of 6 bytes, the size that the overlap messages in the tests
        // below expect.
        u16* v = (u16*)blob_builder_alloc_array(&b, &items[i].values, 2, 2, reflect_type_hash("u16"), 3);
        for (u16 k = 0; k < 3; k++) v[k] = (u16)(i * 100 + k);
    }
    blob_builder_push_string(&b, &root->mesh.path, "meshes/cube.qva", 15);
    root->mesh.type_size = sizeof(TestBlobChild);
    // The hash must be that of the type the mesh field declares, or validation refuses the
    // reference. The handle stays unset, since a blob that carries one is refused too.
    root->mesh.typehash = reflect_type_hash("TestBlobChild");
    string32_set(&root->tag, "blue", 4);
    // The array has room for four strings, of which the first two are in use; validation and
    // read_root go by this count.
    root->names.count = 2;
    blob_builder_push_string(&b, &root->names.items[0], "a", 1);
    blob_builder_push_string(&b, &root->names.items[1], "bc", 2);
    // The value of shape decides which union member is followed. With this one, both validation
    // and read_root take the payload as a TestBlobItem, so its label and values must be filled in.
    root->shape = TEST_BLOB_SHAPE_ITEM;
    root->payload.item.id = 9;
    blob_builder_push_string(&b, &root->payload.item.label, "inner", 5);
    u16* pv = (u16*)blob_builder_alloc_array(&b, &root->payload.item.values, 2, 2, reflect_type_hash("u16"), 1);
    pv[0] = 77;
    String32Bytes* colors = (String32Bytes*)blob_builder_alloc_array(&b, &root->colors, sizeof(String32Bytes), 4,
                                                                     reflect_type_hash("String32Bytes"), 1);
    string32_set(&colors[0], "red", 3);

    // The child field holds a 32-bit offset counted from the field itself, which the builder fills
    // in; the casts give it that field as a plain i32.
    TestBlobChild* child = (TestBlobChild*)blob_builder_alloc_rel(&b, (i32*)(void*)&root->child, sizeof(TestBlobChild),
                                                                  alignof(TestBlobChild));
    const u32 child_pos = blob_builder_position_of(&b, child);
    blob_builder_push_string(&b, &child->name, "nested", 6);
    child->header.magic = BLOB_ASSET_MAGIC;
    child->header.version = BLOB_ASSET_VERSION;
    child->header.asset_type_hash = reflect_type_hash("TestBlobChild");
    // The nested size runs from the child's start to the end of what has been built so far. It has
    // to be taken after the name is pushed, or the name's characters would lie outside the nested
    // blob and be refused, and before anything else is pushed, or that would count as the child's.
    child->header.asset_size = b.size - child_pos;

    // Comes after the last push, since asset_size must equal the length of the finished blob. The
    // dependency list set at the top survives this call and is read back by read_root.
    blob_header_init(&b, &root->header, &reflect_type_TestBlobRoot);
    return finish_to_vector(&b);
}

// Gives id, label and values with a comma after each value, as in "10:first:0,1,2,". For an empty
// array the count is 0, so the null that blob_ptr_get returns is not read through.
std::string read_item(const TestBlobItem* item) {
    std::string s = std::to_string(item->id) + ":" + blob_string_get(&item->label) + ":";
    const u16* v = (const u16*)blob_ptr_get(&item->values, "u16", reflect_type_hash("u16"), 2);
    for (u32 k = 0; k < blob_ptr_count(&item->values); k++) s += std::to_string(v[k]) + ",";
    return s;
}

// Everything in a TestBlobRoot read through the blob readers, as one text.
std::string read_root(const u8* blob) {
    // Expects bytes that blob_validate has accepted, at an address aligned for TestBlobRoot. The
    // readers below assert on a wrong type and do not know where the blob ends.
    const TestBlobRoot* root = (const TestBlobRoot*)blob;
    std::string s = std::to_string(root->count) + "|" + blob_string_get(&root->title) + "|";
    const StringBlob* deps =
        (const StringBlob*)blob_ptr_get(&root->header.dependencies, "StringBlob", reflect_type_hash("StringBlob"), 8);
    for (u32 i = 0; i < blob_ptr_count(&root->header.dependencies); i++) s += std::string(blob_string_get(&deps[i])) + ";";
    s += "|";
    const TestBlobItem* items = (const TestBlobItem*)blob_ptr_get(
        &root->items, "TestBlobItem", reflect_type_hash("TestBlobItem"), sizeof(TestBlobItem));
    for (u32 i = 0; i < blob_ptr_count(&root->items); i++) s += read_item(&items[i]) + ";";
    // Adds nothing to the text; it is here because it asserts when the stored hash belongs to
    // another type, so a bad reference that validation let through would end the test.
    blob_asset_ref_check(&root->mesh, "TestBlobChild");
    s += std::string("|") + blob_string_get(&root->mesh.path) + "|" + std::string(root->tag.value, root->tag.len) + "|";
    for (u32 i = 0; i < root->names.count; i++) s += std::string(blob_string_get(&root->names.items[i])) + ";";
    // Turns the stored shape into the index of a payload member. Index 0 is item; any other result
    // is read as number, which holds no offsets to follow.
    const u32 member = reflect_union_variant(field_named(&reflect_type_TestBlobRoot, "payload"), root->shape);
    s += "|" + (member == 0 ? read_item(&root->payload.item) : std::to_string(root->payload.number)) + "|";
    const String32Bytes* colors = (const String32Bytes*)blob_ptr_get(
        &root->colors, "String32Bytes", reflect_type_hash("String32Bytes"), sizeof(String32Bytes));
    for (u32 i = 0; i < blob_ptr_count(&root->colors); i++) s += std::string(colors[i].value, colors[i].len) + "|";
    // An offset of 0 means there is no nested blob, and the text then ends after the last bar.
    i32 child_offset;
    memcpy(&child_offset, &root->child, 4);
    // The offset is added to the address of the child field, not to the start of the blob. Because
    // offsets are relative in this way, a blob can be copied elsewhere without changing a byte.
    if (child_offset) s += blob_string_get(&((const TestBlobChild*)((const u8*)&root->child + child_offset))->name);
    return s;
}

// The parts in order are count, title, dependencies, items, mesh path, tag, names, union member,
// colors and the nested name. A change to the values in build_root or to the format in read_root
// has to be made here as well.
const char* const kRootText =
    "2|arena|meshes/cube.qva;|10:first:0,1,2,;11:second:100,101,102,;|meshes/cube.qva|blue|a;bc;|9:inner:77,|red|nested";

// Gives each test a thread context for the library's scratch memory and takes it away again
// afterwards.
class BlobAssetTest : public ::testing::Test {
protected:
    void SetUp() override { tctx_set(blob_test_context()); }
    void TearDown() override {
        // Works on the current thread's context, so it has to run before that context is cleared.
        tctx_reset_arenas();
        tctx_set(nullptr);
    }
};

// Positions inside the blob build_root makes.
u64 items_pos(const std::vector<u8>& b) {
    // Offsets count from the field that holds them, so the field's own position is added. The i32
    // is widened with its sign, which keeps an offset that points backwards correct.
    return offsetof(TestBlobRoot, items) + (i64)peek<i32>(b, offsetof(TestBlobRoot, items));
}
u64 child_pos(const std::vector<u8>& b) {
    return offsetof(TestBlobRoot, child) + (i64)peek<i32>(b, offsetof(TestBlobRoot, child));
}

// Validates and reads the blob where it was built and again after a plain copy to another address;
// both reads must give the same text.
TEST_F(BlobAssetTest, BuiltBlobValidatesAndReadsTheSameAtAnyAlignedAddress) {
    std::vector<u8> blob = build_root();
    ASSERT_TRUE(blob_validate(blob.data(), blob.size(), &reflect_type_TestBlobRoot));
    EXPECT_EQ(read_root(blob.data()), kRootText);
    EXPECT_TRUE(blob_header_valid(blob.data(), (u32)blob.size(), "TestBlobRoot", sizeof(TestBlobRoot)));

    std::vector<u8> storage(blob.size() + 64);
    // Adding 32 and rounding down to a multiple of 16 gives an aligned address 17 to 32 bytes into
    // the storage. The 64 spare bytes therefore leave room for the whole copy.
    u8* moved = (u8*)(((uintptr_t)storage.data() + 32) & ~(uintptr_t)15);
    memcpy(moved, blob.data(), blob.size());
    EXPECT_TRUE(blob_validate(moved, blob.size(), &reflect_type_TestBlobRoot));
    EXPECT_EQ(read_root(moved), kRootText);
}

TEST_F(BlobAssetTest, HeaderValidationRejectsEachBadField) {
    const std::vector<u8> good = build_root();
    const u32 len = (u32)good.size();
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
        // Passed to the check separately from the vector's real size, so a case can claim a
        // shorter blob without cutting the bytes.
        u32 length;
        const char* root;
        b32 valid;
    };
    // Each bad case is built to fail in one place. For the blob shorter than its root, asset_size
    // and the length are lowered together, so they still agree and the root's size is what does
    // not fit. The type case leaves the bytes alone and asks for another root.
    const Case cases[] = {
        {"valid", [](std::vector<u8>&) {}, len, "TestBlobRoot", 1},
        {"shorter than the header", [](std::vector<u8>&) {}, 55, "TestBlobRoot", 0},
        {"shorter than the root", [&](std::vector<u8>& b) { poke<u64>(b, 8, sizeof(TestBlobRoot) - 8); },
         (u32)sizeof(TestBlobRoot) - 8, "TestBlobRoot", 0},
        {"magic", [](std::vector<u8>& b) { b[1] = 'q'; }, len, "TestBlobRoot", 0},
        {"version", [](std::vector<u8>& b) { poke<u32>(b, 24, 22); }, len, "TestBlobRoot", 0},
        {"type", [](std::vector<u8>&) {}, len, "TestBlobChild", 0},
        {"size one over", [&](std::vector<u8>& b) { poke<u64>(b, 8, len + 1); }, len, "TestBlobRoot", 0},
        {"size one under", [&](std::vector<u8>& b) { poke<u64>(b, 8, len - 1); }, len, "TestBlobRoot", 0},
    };
    for (const Case& c : cases) {
        std::vector<u8> b = good;
        c.change(b);
        EXPECT_EQ(blob_header_valid(b.data(), c.length, c.root, sizeof(TestBlobRoot)), c.valid) << c.name;
        // The root type can be given by name or by hash, and both forms must give the same answer.
        EXPECT_EQ(blob_header_valid(b.data(), c.length, reflect_type_hash(c.root), sizeof(TestBlobRoot)), c.valid)
            << c.name;
    }
}

// A change to a good root blob and the words of the refusal it must get.
struct RefusalCase {
    const char* name;
    std::function<void(std::vector<u8>&)> change;
    // Searched for as part of the log text, so a case needs just enough words to tell its refusal
    // from the others.
    const char* message;
};

// N is taken from the array passed in, so a caller hands over its table without a count.
template <size_t N>
void expect_refused(const std::vector<u8>& good, const RefusalCase (&cases)[N]) {
    for (const RefusalCase& c : cases) {
        // Each case starts again from the good bytes; otherwise an earlier change could cause the
        // refusal a later case is meant to test.
        std::vector<u8> b = good;
        c.change(b);
        // A new capture for each case keeps the message of an earlier one from satisfying the
        // search below.
        TestLogCapture log;
        EXPECT_FALSE(blob_validate(b.data(), b.size(), &reflect_type_TestBlobRoot)) << c.name;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << "\n" << log.text();
    }
}

TEST_F(BlobAssetTest, ValidationRefusesEveryOffsetOrLengthThatLeavesItsRange) {
    const std::vector<u8> good = build_root();
    const u64 size = good.size();
    const u64 items = items_pos(good);
    const u64 item1 = items + sizeof(TestBlobItem);
    const u64 child = child_pos(good);
    const u64 title = offsetof(TestBlobRoot, title);
    const u64 names = offsetof(TestBlobRoot, names);
    const u64 payload = offsetof(TestBlobRoot, payload);
    // The added numbers step through the stored fields. An array has its offset at 0, size at 4,
    // element size at 8 and type hash at 12; a string has its offset at 0 and length at 4. So
    // names + 4 + 8 + 4 skips the count, the first string and the second's offset to reach the
    // second's length, and payload + 8 skips the id and the label's offset. For a title without
    // NUL, "arena" is cut to 4 characters, so the byte after them is 'a'.
    const RefusalCase cases[] = {
        {"asset_size", [&](std::vector<u8>& b) { poke<u64>(b, 8, size + 8); }, "differs from the length"},
        {"title past the end", [&](std::vector<u8>& b) { poke<u32>(b, title + 4, (u32)size); }, "TestBlobRoot.title: string"},
        {"title before the start", [&](std::vector<u8>& b) { poke<i32>(b, title, -(i32)title - 1); }, "lies outside"},
        {"title without NUL", [&](std::vector<u8>& b) { poke<u32>(b, title + 4, 4); }, "does not end in a NUL"},
        {"items partial element",
         [&](std::vector<u8>& b) { poke<u32>(b, offsetof(TestBlobRoot, items) + 4, 2 * sizeof(TestBlobItem) - 4); },
         "is not a whole number"},
        {"items element size", [&](std::vector<u8>& b) { poke<u32>(b, offsetof(TestBlobRoot, items) + 8, 8); },
         "elements of 8 bytes, declared"},
        {"items element type",
         [&](std::vector<u8>& b) { poke<u32>(b, offsetof(TestBlobRoot, items) + 12, reflect_type_hash("TestBlobChild")); },
         "element type hash"},
        {"items past the end", [&](std::vector<u8>& b) { poke<i32>(b, offsetof(TestBlobRoot, items), (i32)size); },
         "TestBlobRoot.items: array"},
        {"label of an element", [&](std::vector<u8>& b) { poke<u32>(b, item1 + 8, 100000); }, "TestBlobItem.label"},
        {"values of an element", [&](std::vector<u8>& b) { poke<u32>(b, items + offsetof(TestBlobItem, values) + 8, 4); },
         "TestBlobItem.values: elements of 4 bytes, declared 2"},
        {"values misaligned",
         [&](std::vector<u8>& b) {
             const u64 values = items + offsetof(TestBlobItem, values);
             // One byte further on, the array starts at an odd position, which a u16 cannot have.
             poke<i32>(b, values, peek<i32>(b, values) + 1);
         },
         "TestBlobItem.values: array at"},
        {"mesh handle", [&](std::vector<u8>& b) { poke<u64>(b, offsetof(TestBlobRoot, mesh) + 16, 0x100000001ull); },
         "carries a handle"},
        {"mesh type",
         [&](std::vector<u8>& b) { poke<u32>(b, offsetof(TestBlobRoot, mesh) + 12, reflect_type_hash("TestBlobItem")); },
         "asset reference of type hash"},
        {"mesh path", [&](std::vector<u8>& b) { poke<i32>(b, offsetof(TestBlobRoot, mesh), (i32)size); },
         "TestBlobRoot.mesh: string"},
        {"tag length", [&](std::vector<u8>& b) { poke<u32>(b, offsetof(TestBlobRoot, tag), 32); },
         "fixed string of length 32"},
        {"tag NUL", [&](std::vector<u8>& b) { poke<u32>(b, offsetof(TestBlobRoot, tag), 3); }, "fixed string of length 3"},
        {"color length",
         [&](std::vector<u8>& b) {
             // Finds the first String32Bytes, which begins with its length; 40 is more than its 32
             // bytes can hold.
             const u64 colors = offsetof(TestBlobRoot, colors) + peek<i32>(b, offsetof(TestBlobRoot, colors));
             poke<u32>(b, colors, 40);
         },
         "TestBlobRoot.colors: fixed string of length 40 does not fit 32"},
        {"names count", [&](std::vector<u8>& b) { poke<u32>(b, names, 5); }, "5 elements in use of a capacity of 4"},
        {"second name", [&](std::vector<u8>& b) { poke<u32>(b, names + 4 + 8 + 4, 500); }, "TestBlobRoot.names"},
        {"union member", [&](std::vector<u8>& b) { poke<u32>(b, payload + 8, 999); }, "TestBlobItem.label: string of 999"},
        {"dependency type",
         [&](std::vector<u8>& b) { poke<u32>(b, offsetof(BlobAssetHeader, dependencies) + 12, 0); }, "dependencies"},
        {"dependency path",
         [&](std::vector<u8>& b) {
             const u64 dep = offsetof(BlobAssetHeader, dependencies) + peek<i32>(b, offsetof(BlobAssetHeader, dependencies));
             poke<i32>(b, dep, (i32)size);
         },
         "dependencies: string"},
        {"nested string outside the nested blob",
         [&](std::vector<u8>& b) {
             // Points at the root's title: inside the file, outside what the nested blob owns.
             const u64 name = child + offsetof(TestBlobChild, name);
             const u64 chars = title + peek<i32>(b, title);
             // The target is turned into an offset from the name field, which may be negative as
             // the title's characters were written earlier. The length of 5 matches "arena" with
             // its NUL, so the place is all that is wrong with the string.
             poke<i32>(b, name, (i32)((i64)chars - (i64)name));
             poke<u32>(b, name + 4, 5);
         },
         "TestBlobChild.name: string of 5 bytes"},
        {"nested magic", [&](std::vector<u8>& b) { b[child + 1] = 'X'; }, "bad header"},
        {"nested size", [&](std::vector<u8>& b) { poke<u64>(b, child + 8, size); }, "bad header"},
        {"nested type", [&](std::vector<u8>& b) { poke<u64>(b, child + 16, 1); }, "bad header"},
        {"nested past the end", [&](std::vector<u8>& b) { poke<i32>(b, offsetof(TestBlobRoot, child), (i32)size); },
         "does not fit"},
        {"nested misaligned", [&](std::vector<u8>& b) { poke<i32>(b, offsetof(TestBlobRoot, child), 4); },
         "does not fit"},
    };
    expect_refused(good, cases);
}

// Every array has bytes of its own: one whose bytes overlap another array's, the record's or an
// owned nested blob's is refused, named with both, whatever types the two hold (the asset loads
// write handles into arrays, so an overlap would let one write change another's contents).
TEST_F(BlobAssetTest, ArraysThatOverlapOneAnotherOrTheRecordAreRefused) {
    const std::vector<u8> good = build_root();
    const u64 items = items_pos(good);
    const u64 values0 = items + offsetof(TestBlobItem, values);
    const u64 values1 = values0 + sizeof(TestBlobItem);
    const u64 colors = offsetof(TestBlobRoot, colors);
    const u64 deps = offsetof(BlobAssetHeader, dependencies);
    const u64 child = child_pos(good);
    const u64 values0_at = values0 + peek<i32>(good, values0);
    // Aims the array at `field` at `target`, keeping its size.
    auto aim = [](std::vector<u8>& b, u64 field, u64 target) { poke<i32>(b, field, (i32)((i64)target - (i64)field)); };
    // Targets keep the alignment of the elements, so a misaligned array is not what gets refused.
    // In the second case the moved values cover bytes 2 to 7 and the others bytes 0 to 5 of the
    // same stretch, so they share four bytes; a partial overlap must be found just like an exact
    // one.
    const RefusalCase cases[] = {
        {"two elements share their values",
         [&](std::vector<u8>& b) { aim(b, values1, values0_at); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobItem", "values", 6,
                     values0_at, "TestBlobItem", "values", 6, values0_at)},
        {"values two bytes into the other's",
         [&](std::vector<u8>& b) { aim(b, values1, values0_at + 2); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobItem", "values", 6,
                     values0_at + 2, "TestBlobItem", "values", 6, values0_at)},
        {"an array inside the elements that hold it",
         [&](std::vector<u8>& b) { aim(b, values0, items + 4); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobItem", "values", 6, items + 4,
                     "TestBlobRoot", "items", 2 * sizeof(TestBlobItem), items)},
        {"an array inside the record",
         [&](std::vector<u8>& b) { aim(b, colors, offsetof(TestBlobRoot, tag)); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS_RECORD, "TestBlobRoot", "TestBlobRoot", "colors",
                     sizeof(String32Bytes), offsetof(TestBlobRoot, tag), "TestBlobRoot", sizeof(TestBlobRoot))},
        {"the dependency list over the elements",
         [&](std::vector<u8>& b) { aim(b, deps, items); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobRoot", "items",
                     2 * sizeof(TestBlobItem), items, "TestBlobRoot", "dependencies", sizeof(StringBlob), items)},
        {"an array inside the nested blob",
         [&](std::vector<u8>& b) { aim(b, values0, child + 8); },
         "overlap TestBlobRoot.child"},
    };
    expect_refused(good, cases);

    // Many disjoint arrays (more than the check keeps in place) pass; one pair that overlaps among
    // them is still found.
    BlobBuilder bb = blob_builder_begin(0);
    TestBlobTree* tree = (TestBlobTree*)blob_builder_alloc(&bb, sizeof(TestBlobTree), alignof(TestBlobTree));
    const u32 hash = reflect_type_hash("TestBlobNode");
    // Gives 301 arrays in all: the 300 nodes and one array with a single child for each of them.
    const u32 wide = 300;
    TestBlobNode* nodes = (TestBlobNode*)blob_builder_alloc_array(&bb, &tree->nodes, sizeof(TestBlobNode), 4, hash, wide);
    for (u32 i = 0; i < wide; i++) {
        TestBlobNode* kid = (TestBlobNode*)blob_builder_alloc_array(&bb, &nodes[i].children, sizeof(TestBlobNode), 4, hash, 1);
        kid->value = i;
    }
    blob_header_init(&bb, &tree->header, &reflect_type_TestBlobTree);
    std::vector<u8> forest = finish_to_vector(&bb);
    EXPECT_TRUE(blob_validate(forest.data(), forest.size(), &reflect_type_TestBlobTree));
    const u64 first = offsetof(TestBlobTree, nodes) + peek<i32>(forest, offsetof(TestBlobTree, nodes));
    const u64 a = first + 17 * sizeof(TestBlobNode) + offsetof(TestBlobNode, children);
    const u64 z = first + 250 * sizeof(TestBlobNode) + offsetof(TestBlobNode, children);
    // Points the children of node 250 at the child of node 17. Both arrays hold one node, so they
    // cover exactly the same bytes, while the two fields lie far apart in the list.
    aim(forest, z, a + peek<i32>(forest, a));
    TestLogCapture log;
    EXPECT_FALSE(blob_validate(forest.data(), forest.size(), &reflect_type_TestBlobTree));
    const std::string kid = std::to_string(sizeof(TestBlobNode)) + " bytes at";
    EXPECT_NE(log.text().find("TestBlobNode.children: " + kid), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("overlap TestBlobNode.children (" + kid), std::string::npos) << log.text();
}

// Every string has bytes of its own too, its NUL included: one that lies in a reference's handle
// field would lose its end when a load writes the handle, and one inside an array, the record, a
// nested blob or another string is refused the same way, named with both.
TEST_F(BlobAssetTest, StringsThatShareBytesWithAnythingElseAreRefused) {
    const std::vector<u8> good = build_root();
    const u64 items = items_pos(good);
    const u64 title = offsetof(TestBlobRoot, title);
    const u64 handle = offsetof(TestBlobRoot, mesh) + offsetof(BlobAssetRef, handle);
    // Skips the count, so this is the position of the first name's StringBlob.
    const u64 names = offsetof(TestBlobRoot, names) + 4;
    const u64 label1 = items + sizeof(TestBlobItem) + offsetof(TestBlobItem, label);
    const u64 values0 = items + offsetof(TestBlobItem, values);
    const u64 values0_at = values0 + peek<i32>(good, values0);
    const u64 first_name = names + peek<i32>(good, names);
    const u64 child = child_pos(good);
    const u64 child_name = child + offsetof(TestBlobChild, name);
    const u64 child_name_at = child_name + peek<i32>(good, child_name);
    // Aims the string at `field` at `target` with `len` characters.
    auto aim = [](std::vector<u8>& b, u64 field, u64 target, u32 len) {
        // Writes offset and length together, as T is deduced to be StringBlob.
        poke(b, field, StringBlob{(i32)((i64)target - (i64)field), len});
    };
    // The sizes in the messages are the length plus one for the NUL. In the first case four
    // characters start at handle - 4, so their NUL is the first byte of the handle: 5 bytes, valid
    // until a handle is written there. Other targets are also chosen so that a zero follows the
    // characters, such as the one over the values 0, 1, 2, whose first two bytes are zero.
    const RefusalCase cases[] = {
        {"a string ending in a handle field",
         [&](std::vector<u8>& b) { aim(b, title, handle - 4, 4); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS_RECORD, "TestBlobRoot", "TestBlobRoot", "title", 5,
                     handle - 4, "TestBlobRoot", sizeof(TestBlobRoot))},
        {"a string wholly inside a handle field",
         [&](std::vector<u8>& b) { aim(b, title, handle, 3); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS_RECORD, "TestBlobRoot", "TestBlobRoot", "title", 4, handle,
                     "TestBlobRoot", sizeof(TestBlobRoot))},
        {"an element's string inside the elements",
         [&](std::vector<u8>& b) { aim(b, label1, items + offsetof(TestBlobItem, label) + 4, 3); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobItem", "label", 4,
                     items + offsetof(TestBlobItem, label) + 4, "TestBlobRoot", "items", 2 * sizeof(TestBlobItem),
                     items)},
        {"a string over an array's values",
         [&](std::vector<u8>& b) { aim(b, title, values0_at, 1); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobItem", "values", 6, values0_at,
                     "TestBlobRoot", "title", 2, values0_at)},
        {"two strings sharing their characters",
         [&](std::vector<u8>& b) { aim(b, names + sizeof(StringBlob), first_name, 2); },
         qv_test_msg(BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, "TestBlobRoot", "TestBlobRoot", "names", 3, first_name,
                     "TestBlobRoot", "names", 2, first_name)},
        {"a string inside the nested blob",
         [&](std::vector<u8>& b) { aim(b, title, child_name_at, 6); },
         "overlap TestBlobRoot.child"},
    };
    expect_refused(good, cases);

    // A string of its own anywhere else still passes, and so do more strings than the check keeps
    // in place, each of one character in the least room a blob gives them.
    std::vector<u8> moved = good;
    const u64 spare = good.size();
    // The eight added bytes are zero, so the five characters copied in below get their NUL from
    // here.
    moved.resize(spare + 8, 0);
    // The stored size has to follow the new length, or the blob would be refused for that instead.
    poke<u64>(moved, offsetof(BlobAssetHeader, asset_size), moved.size());
    memcpy(moved.data() + spare, "arena", 5);
    aim(moved, title, spare, 5);
    EXPECT_TRUE(blob_validate(moved.data(), moved.size(), &reflect_type_TestBlobRoot));
    // The text is unchanged because the title has the same characters in a new place. The bytes of
    // the old title now belong to nothing, which validation accepts.
    EXPECT_EQ(read_root(moved.data()), kRootText);

    BlobBuilder bb = blob_builder_begin(0);
    TestBlobChild* many = (TestBlobChild*)blob_builder_alloc(&bb, sizeof(TestBlobChild), alignof(TestBlobChild));
    const u32 count = 400;
    StringBlob* deps = (StringBlob*)blob_builder_alloc_array(&bb, &many->header.dependencies, sizeof(StringBlob), 4,
                                                             reflect_type_hash("StringBlob"), count);
    const char* const letters = "abcdefghijklmnopqrstuvwxyz";
    // Each push takes one character from the middle of a longer literal, so the length given
    // decides what is stored, not a NUL in the source.
    for (u32 i = 0; i < count; i++) blob_builder_push_string(&bb, &deps[i], &letters[i % 26], 1);
    blob_builder_push_string(&bb, &many->name, "many", 4);
    blob_header_init(&bb, &many->header, &reflect_type_TestBlobChild);
    std::vector<u8> crowd = finish_to_vector(&bb);
    // Makes sure the strings really are packed closely. The limit is 6400 bytes, of which the 400
    // StringBlobs take 3200, so less than 8 bytes are left for the characters of each string.
    ASSERT_LT(crowd.size(), (u64)count * 16);
    EXPECT_TRUE(blob_validate(crowd.data(), crowd.size(), &reflect_type_TestBlobChild));
    const u64 list = offsetof(BlobAssetHeader, dependencies) + peek<i32>(crowd, offsetof(BlobAssetHeader, dependencies));
    const u64 a = list + 17 * sizeof(StringBlob);
    const u64 z = list + 350 * sizeof(StringBlob);
    // Entry 350 now points at the character of entry 17, which with its NUL makes the 2 bytes
    // named on both sides of the message.
    aim(crowd, z, a + peek<i32>(crowd, a), 1);
    TestLogCapture log;
    EXPECT_FALSE(blob_validate(crowd.data(), crowd.size(), &reflect_type_TestBlobChild));
    EXPECT_NE(log.text().find("TestBlobChild.dependencies: 2 bytes at"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("overlap TestBlobChild.dependencies (2 bytes at"), std::string::npos) << log.text();
}

// The counterpart of the refusals above: wrong values in places that no reader looks at must not
// make a blob invalid.
TEST_F(BlobAssetTest, ValidationAcceptsWhatReadersNeverFollow) {
    const std::vector<u8> good = build_root();
    const u64 payload = offsetof(TestBlobRoot, payload);
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
    };
    const Case cases[] = {
        {"empty array with any offset and type",
         [](std::vector<u8>& b) {
             // With a size of 0 there are no elements, so the wild offset, the element size and
             // the type hash are not checked.
             const BlobPtr p = {-123456, 0, 99, 7};
             poke(b, offsetof(TestBlobRoot, items), p);
         }},
        {"empty string with any offset", [](std::vector<u8>& b) { poke(b, offsetof(TestBlobRoot, title), StringBlob{-99999, 0}); }},
        {"no nested blob", [](std::vector<u8>& b) { poke<i32>(b, offsetof(TestBlobRoot, child), 0); }},
        {"other union member",
         [&](std::vector<u8>& b) {
             // With shape set to number, the 999 written below is no longer the length of a label.
             // The same write is refused in the union member case above, where shape still selects
             // the item.
             poke<i32>(b, offsetof(TestBlobRoot, shape), TEST_BLOB_SHAPE_NUMBER);
             poke<u32>(b, payload + 8, 999);
         }},
        {"unused counted element", [](std::vector<u8>& b) {
             // Lowering the count to 1 puts the second name out of use, so its length of 500 is
             // not looked at.
             poke<u32>(b, offsetof(TestBlobRoot, names), 1);
             poke<u32>(b, offsetof(TestBlobRoot, names) + 4 + 8 + 4, 500);
         }},
    };
    for (const Case& c : cases) {
        std::vector<u8> b = good;
        c.change(b);
        EXPECT_TRUE(blob_validate(b.data(), b.size(), &reflect_type_TestBlobRoot)) << c.name;
        // The text is not compared, since some cases change it; the point is that the readers get
        // through the blob without an assertion.
        read_root(b.data());
    }
}

TEST_F(BlobAssetTest, UnsetAssetReferenceIsNotTypeChecked) {
    // Writers leave an optional reference without a path and without its type.
    for (u32 typehash : {0u, reflect_type_hash("TestBlobItem")}) {
        std::vector<u8> b = build_root();
        // A length of 0 makes the reference unset. The field declares TestBlobChild, so neither
        // hash in the loop would pass if the type were checked.
        poke(b, offsetof(TestBlobRoot, mesh), StringBlob{0, 0});
        poke<u32>(b, offsetof(TestBlobRoot, mesh) + 8, 0);
        poke<u32>(b, offsetof(TestBlobRoot, mesh) + 12, typehash);
        EXPECT_TRUE(blob_validate(b.data(), b.size(), &reflect_type_TestBlobRoot)) << typehash;
        // With a path the type is checked again.
        poke<u32>(b, offsetof(TestBlobRoot, mesh) + 4, 1);
        TestLogCapture log;
        EXPECT_FALSE(blob_validate(b.data(), b.size(), &reflect_type_TestBlobRoot)) << typehash;
    }
}

// A tree whose every node's children array is the node array itself.
std::vector<u8> build_looping_tree(u32 fan_out) {
    BlobBuilder b = blob_builder_begin(0);
    TestBlobTree* tree = (TestBlobTree*)blob_builder_alloc(&b, sizeof(TestBlobTree), alignof(TestBlobTree));
    TestBlobNode* nodes = (TestBlobNode*)blob_builder_alloc_array(
        &b, &tree->nodes, sizeof(TestBlobNode), alignof(TestBlobNode), reflect_type_hash("TestBlobNode"), fan_out);
    for (u32 i = 0; i < fan_out; i++) {
        nodes[i].value = i;
        // Links each node back to the array it is in. The builder sets just the offset here, so
        // size, element size and hash are filled in by hand to make the array look right in
        // itself.
        blob_builder_link(&b, &nodes[i].children.offset, nodes);
        nodes[i].children.size = fan_out * (u32)sizeof(TestBlobNode);
        nodes[i].children.type_size = sizeof(TestBlobNode);
        nodes[i].children.typehash = reflect_type_hash("TestBlobNode");
    }
    blob_header_init(&b, &tree->header, &reflect_type_TestBlobTree);
    return finish_to_vector(&b);
}

TEST_F(BlobAssetTest, ArraysThatReferToThemselvesAreRefusedInBoundedWork) {
    // A fan-out of 1 is an endless chain, and larger ones multiply: with 64 nodes, following the
    // children naively visits 4096 at the next step and 262144 after that. The check has to refuse
    // the loop without walking it.
    for (u32 fan_out : {1u, 2u, 64u}) {
        std::vector<u8> blob = build_looping_tree(fan_out);
        TestLogCapture log;
        EXPECT_FALSE(blob_validate(blob.data(), blob.size(), &reflect_type_TestBlobTree)) << fan_out;
        EXPECT_NE(log.text().find("TestBlobNode.children"), std::string::npos) << log.text();
    }

    // A real tree three levels deep passes.
    BlobBuilder b = blob_builder_begin(0);
    TestBlobTree* tree = (TestBlobTree*)blob_builder_alloc(&b, sizeof(TestBlobTree), alignof(TestBlobTree));
    const u32 hash = reflect_type_hash("TestBlobNode");
    TestBlobNode* level = (TestBlobNode*)blob_builder_alloc_array(&b, &tree->nodes, sizeof(TestBlobNode), 4, hash, 2);
    for (u32 depth = 0; depth < 3; depth++) {
        TestBlobNode* next = nullptr;
        for (u32 i = 0; i < 2; i++) {
            TestBlobNode* kids = (TestBlobNode*)blob_builder_alloc_array(&b, &level[i].children, sizeof(TestBlobNode), 4, hash, 2);
            // Just the first node's children carry the tree deeper; the second node's children
            // stay leaves. Three rounds of two arrays plus the top one make seven arrays, none of
            // them shared.
            if (i == 0) next = kids;
        }
        level = next;
    }
    blob_header_init(&b, &tree->header, &reflect_type_TestBlobTree);
    std::vector<u8> blob = finish_to_vector(&b);
    EXPECT_TRUE(blob_validate(blob.data(), blob.size(), &reflect_type_TestBlobTree));
}

TEST_F(BlobAssetTest, RandomDamageIsRefusedOrReadsSafely) {
    // Any bytes: validation must never read outside them, and whatever it lets
    // through must read without leaving the blob or tripping a reader assertion
    // (the sanitizer build checks the first, a reader assertion would end the run).
    const std::vector<u8> good = build_root();
    const i32 saved_level = log_get_min_level();
    // Most of the refusals would otherwise be logged, over thousands of rounds. The level is saved
    // above and put back after the loop, because it applies beyond this test.
    log_set_min_level(LOG_ERROR + 1);
    // A fixed seed gives the same damage on each run, so a failure can be repeated. It must not be
    // 0, since the shifts and xors below would then yield 0 for ever.
    u32 state = 0x9E3779B9u;
    auto next = [&]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    u32 accepted = 0, refused = 0;
    for (u32 round = 0; round < 5000; round++) {
        std::vector<u8> b = good;
        const u32 edits = 1 + next() % 3;
        for (u32 e = 0; e < edits; e++) {
            // Rounded down to a multiple of 4 to hit whole fields. The remainder is below size -
            // 4, so four bytes written at pos stay inside the vector.
            const u64 pos = (next() % (b.size() - 4)) & ~(u64)3;
            switch (next() % 3) {
                case 0: b[pos + next() % 4] = (u8)next(); break;
                // Writes a plausible offset, from -size up to size - 1, which often lands inside
                // the blob and gets past the simple range checks. The default case writes any 32
                // bits, which mostly fall far outside.
                case 1: poke<i32>(b, pos, (i32)(next() % (2 * b.size())) - (i32)b.size()); break;
                default: poke<u32>(b, pos, next()); break;
            }
        }
        if (blob_validate(b.data(), b.size(), &reflect_type_TestBlobRoot)) {
            accepted++;
            read_root(b.data());
        } else {
            refused++;
        }
    }
    log_set_min_level(saved_level);
    // Both outcomes have to be common for the test to mean anything: if nearly all rounds were
    // refused, the readers would hardly be tried on damaged bytes.
    EXPECT_GT(accepted, 100u);
    EXPECT_GT(refused, 100u);
}

TEST_F(BlobAssetTest, ReadersOfEmptyValuesFollowNoOffset) {
    const BlobPtr empty = {0x7FFFFFFF, 0, 123, 456};
    EXPECT_EQ(blob_ptr_get(&empty, "u32", reflect_type_hash("u32"), 4), nullptr);
    EXPECT_EQ(blob_ptr_count(&empty), 0u);
    // An element size of 0 with bytes present must count as no elements, not lead to a division by
    // zero.
    const BlobPtr sizeless = {16, 64, 0, 0};
    EXPECT_EQ(blob_ptr_count(&sizeless), 0u);
    const StringBlob none = {-0x7FFFFFFF, 0};
    // The result is an empty string and not null, which is why read_root can append it directly.
    EXPECT_STREQ(blob_string_get(&none), "");
}

TEST_F(BlobAssetTest, ReaderMismatchesAssert) {
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string message;
    };
    const u32 u32_hash = reflect_type_hash("u32");
    // The expected messages are regular expressions, so the literal brackets are escaped. The
    // stored hash 12345 belongs to no type and is reported as unknown. In the count case 12 bytes
    // of 8-byte elements leave a remainder of 4, the last number in the message.
    const Case cases[] = {
        {"type",
         [=] {
             const BlobPtr p = {16, 16, 4, 12345};
             blob_ptr_get(&p, "u32", u32_hash, 4);
         },
         "assert triggered: BlobPtr type mismatch. Expected 'u32' \\(hash=[0-9]+, size=4\\), Got '<unknown>' "
         "\\(hash=12345, size=4\\)"},
        {"size",
         [=] {
             const BlobPtr p = {16, 16, 8, u32_hash};
             blob_ptr_get(&p, "u32", u32_hash, 4);
         },
         "assert triggered: BlobPtr type_size mismatch for 'u32'. Expected 4, Got 8"},
        {"count",
         [] {
             const BlobPtr p = {16, 12, 8, 0};
             blob_ptr_count(&p);
         },
         qv_test_msg(BLOB_ASSET_MSG_BLOBPTR_SIZE_NOT_ALIGNED, "12", "8", "4")},
        {"asset reference",
         [] {
             BlobAssetRef r{};
             r.typehash = 777;
             blob_asset_ref_check(&r, "TestBlobChild");
         },
         qv_test_msg(BLOB_ASSET_MSG_BLOBASSETREF_TYPE_MISMATCH_EXPECTED, "TestBlobChild", "unknown type")},
    };
    // Each read runs in a child process, so its assertion does not end the test run.
    for (const Case& c : cases) EXPECT_DEATH(c.read(), c.message) << c.name;
}

// The registry is process-wide and can be finalized only once: these run in a child process.
void register_blob_test_types() {
    // Both sets of types are registered before the table is finalized, after which the lookups
    // below can give names to hashes.
    engine_register_types();
    type_table_register(reflect_test_types.types, reflect_test_types.count);
    type_table_finalize();
}

// With the root type registered, blob_header_valid looks past the header: a title length of 100000
// is refused although the header fields are all intact. Mismatch messages can then name the stored
// type instead of calling it unknown.
TEST_F(BlobAssetTest, RegisteredRootsAreCheckedInFullAndMismatchesNameTheStoredType) {
    EXPECT_EXIT(
        {
            register_blob_test_types();
            std::vector<u8> blob = build_root();
            const b32 whole = blob_header_valid(blob.data(), (u32)blob.size(), "TestBlobRoot", sizeof(TestBlobRoot));
            poke<u32>(blob, offsetof(TestBlobRoot, title) + 4, 100000);
            const b32 damaged = blob_header_valid(blob.data(), (u32)blob.size(), "TestBlobRoot", sizeof(TestBlobRoot));
            exit(whole && !damaged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "TestBlobRoot.title: string of 100000 bytes");
    // Kept in a lambda because the commas in the braces of p would split the macro's argument.
    const auto mismatched_read = [] {
        register_blob_test_types();
        const BlobPtr p = {16, 16, 4, reflect_type_hash("TestBlobItem")};
        blob_ptr_get(&p, "u32", reflect_type_hash("u32"), 4);
    };
    EXPECT_DEATH(mismatched_read(), "Got 'TestBlobItem' \\(hash=[0-9]+, size=4\\)");
    EXPECT_DEATH(
        {
            register_blob_test_types();
            BlobAssetRef r{};
            r.typehash = reflect_type_hash("TestBlobItem");
            blob_asset_ref_check(&r, "TestBlobChild");
        },
        qv_test_msg(BLOB_ASSET_MSG_BLOBASSETREF_TYPE_MISMATCH_EXPECTED, "TestBlobChild", "TestBlobItem"));
}

}  // namespace
