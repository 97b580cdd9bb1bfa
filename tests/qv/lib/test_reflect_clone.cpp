/*
 * Round-trips values through byte snapshots driven by type records: a test builds a value, takes a
 * snapshot, changes the live value, restores from the bytes and checks what came back. Taking a
 * snapshot is a two-step job, first asking for the size and then writing into a buffer of that
 * size. A restore writes into the live value, so the capacities, element pointers and blob sizes
 * found there decide the outcome along with the bytes. The fixture owns the arena that backs
 * strings, arrays and blobs, and the allocator handed to restores draws on it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect_clone.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/test_reflops_types.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// Each test gets its own arena, and nothing pushed on it is freed singly: strings, arrays and
// blobs stay valid until TearDown. Snapshots live in std::vector, outside the arena.
class ReflectCloneTest : public ::testing::Test {
protected:
    Arena* arena = nullptr;
    Allocator al{};
    void SetUp() override {
        arena = QV_ARENA_CREATE(QV_MB(8), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    // Copies the terminator but leaves it out of the length: "hero" takes 5 bytes and gets a
    // length of 4.
    String str(const char* s) {
        const u32 n = (u32)strlen(s);
        char* p = (char*)arena_push(arena, n + 1, 1, 0);
        memcpy(p, s, n + 1);
        return String{p, n};
    }
    template <typename T>
    T* push(u32 n) {
        return (T*)arena_push(arena, sizeof(T) * n, 16, 1);
    }
    // The buffer is sized by the first call and filled by the second, so both must count the same
    // bytes for the same unchanged value.
    std::vector<u8> snapshot(const TypeRecord* t, const void* v) {
        std::vector<u8> out(reflect_clone_snapshot_size(t, v));
        EXPECT_EQ(reflect_clone_snapshot(t, v, out.data()), out.size());
        return out;
    }
};

// Building a std::string from a null pointer is undefined, so null becomes "". A null and an empty
// String look alike here; a test that must tell them apart checks value itself.
std::string s_of(const String& s) { return s.value ? std::string(s.value, s.len) : std::string(); }

TEST_F(ReflectCloneTest, PlainRecordsAreTheirRawBytes) {
    EXPECT_FALSE(reflect_type_needs_deep_copy(&reflect_type_TestClonePlain));
    EXPECT_FALSE(reflect_type_needs_deep_copy(nullptr));
    EXPECT_TRUE(reflect_type_needs_deep_copy(&reflect_type_TestCloneDeep));
    EXPECT_TRUE(reflect_type_needs_deep_copy(&reflect_type_TestCloneNamed));

    TestClonePlain v = {7, 1.5f, {-3, 4}, {1, 2, 3}};
    const std::vector<u8> snap = snapshot(&reflect_type_TestClonePlain, &v);
    ASSERT_EQ(snap.size(), sizeof(TestClonePlain));
    EXPECT_EQ(memcmp(snap.data(), &v, sizeof(v)), 0);
    TestClonePlain w;
    // The 0xCD fill makes any byte the restore leaves out show up in the memcmp, padding included.
    // A null allocator will do here because a plain record has nothing to allocate.
    memset(&w, 0xCD, sizeof(w));
    EXPECT_EQ(reflect_clone_restore(&reflect_type_TestClonePlain, &w, snap.data(), nullptr), sizeof(w));
    EXPECT_EQ(memcmp(&w, &v, sizeof(v)), 0);
}

TEST_F(ReflectCloneTest, DeepValueRoundTripsEverythingItOwns) {
    TestCloneChild* child = push<TestCloneChild>(1);
    // The header's asset_size tells how many bytes the owned blob spans, so it has to be set
    // before the snapshot is taken.
    child->header.asset_size = sizeof(TestCloneChild);
    child->value = 11;

    TestCloneDeep v = {};
    v.name = str("hero");
    v.label = "static label";
    // Capacity 4 with length 3: the array keeps enough room for the restore to bring back three
    // elements without growing.
    v.values = DynArray<u32>{4, 3, 0, push<u32>(4), &al};
    for (u32 i = 0; i < 3; i++) v.values.items[i] = 100 + i;
    v.named = DynArray<TestCloneNamed>{2, 2, 0, push<TestCloneNamed>(2), &al};
    v.named.items[0] = TestCloneNamed{str("first"), 1};
    v.named.items[1] = TestCloneNamed{String{nullptr, 0}, 2};
    v.ids = Array<u16>{2, push<u16>(2)};
    v.ids.items[0] = 5;
    v.ids.items[1] = 6;
    String* names = push<String>(2);
    names[0] = str("kept");
    // The length is 1 although two Strings were pushed, so raising it to 2 further down still
    // stays inside the allocation.
    v.names = Array<String>{1, names};
    v.points.count = 2;
    v.points.items[0] = {1, 2};
    v.points.items[1] = {3, 4};
    // The count is 1 but both slots are filled. The second must come back as "unused", which shows
    // that the whole fixed storage is covered and not just the counted part.
    v.pair.count = 1;
    v.pair.items[0] = TestCloneNamed{str("p0"), 9};
    v.pair.items[1] = TestCloneNamed{str("unused"), 8};
    v.owned = child;
    // The union is written through point under mode B and later overwritten through number under
    // mode A, so the restore has to bring back the tag and the payload together.
    v.mode = TEST_CLONE_MODE_B;
    v.payload.point = {21, 22};
    v.tail = 0xABCD;

    const std::vector<u8> snap = snapshot(&reflect_type_TestCloneDeep, &v);

    // Change everything the snapshot covers.
    v.name = str("villain");
    v.label = "other";
    v.values.length = 1;
    v.values.items[0] = 0;
    v.named.items[0].name = str("changed");
    v.named.items[1].v = 77;
    // Just the length drops to 0; items still points at the two elements, which gives the restore
    // a place to write them.
    v.ids.length = 0;
    v.names.length = 2;
    v.points.count = 4;
    v.points.items[1] = {0, 0};
    v.pair.items[0].name = String{nullptr, 0};
    v.pair.items[1].name = str("changed too");
    // Changed in place while v.owned keeps pointing at it with the same asset_size, so the restore
    // can copy the saved blob back over it.
    child->value = 99;
    v.mode = TEST_CLONE_MODE_A;
    v.payload.number = 1;
    v.tail = 0;

    EXPECT_EQ(reflect_clone_restore(&reflect_type_TestCloneDeep, &v, snap.data(), &al), snap.size());
    EXPECT_EQ(s_of(v.name), "hero");
    EXPECT_STREQ(v.label, "static label");
    ASSERT_EQ(v.values.length, 3u);
    EXPECT_EQ(v.values.items[2], 102u);
    EXPECT_EQ(s_of(v.named.items[0].name), "first");
    EXPECT_EQ(v.named.items[1].name.value, nullptr);
    EXPECT_EQ(v.named.items[1].v, 2u);
    ASSERT_EQ(v.ids.length, 2u);
    EXPECT_EQ(v.ids.items[1], 6);
    EXPECT_EQ(v.names.length, 2u) << "arrays of strings keep only their count and are left alone";
    EXPECT_EQ(v.points.count, 2u);
    EXPECT_EQ(v.points.items[1].y, 4);
    EXPECT_EQ(s_of(v.pair.items[0].name), "p0");
    EXPECT_EQ(s_of(v.pair.items[1].name), "unused");
    EXPECT_EQ(child->value, 11u);
    EXPECT_EQ(v.mode, TEST_CLONE_MODE_B);
    EXPECT_EQ(v.payload.point.y, 22);
    EXPECT_EQ(v.tail, 0xABCDu);
}

TEST_F(ReflectCloneTest, ArrayOfStringsKeepsOnlyItsCount) {
    const FieldRecord* f = nullptr;
    for (u64 i = 0; i < reflect_type_TestCloneDeep.field_count; i++)
        if (strcmp(reflect_type_TestCloneDeep.fields[i].name, "names") == 0) f = &reflect_type_TestCloneDeep.fields[i];
    ASSERT_NE(f, nullptr);
    TestCloneDeep v = {};
    String* names = push<String>(3);
    names[0] = str("a");
    v.names = Array<String>{3, names};
    // Four bytes is the u32 count alone; neither the String structs nor their text is added.
    EXPECT_EQ(reflect_clone_field_size(f, &v), 4u);
    u8 out[4];
    EXPECT_EQ(reflect_clone_snapshot_field(f, &v, out), 4u);
    // The saved count is 3 and the live one is now 1. The restore consumes its 4 bytes yet leaves
    // the live 1 in place.
    v.names.length = 1;
    EXPECT_EQ(reflect_clone_restore_field(f, &v, out, &al), 4u);
    EXPECT_EQ(v.names.length, 1u);
}

TEST_F(ReflectCloneTest, ArrayOfHandlesKeepsItsIds) {
    // The "ids" field with handle elements: a handle is its 64-bit id, copied like any scalar.
    FieldRecord f = {};
    // Copies the record instead of pointing at it, so the element kind can be changed without
    // touching the generated table.
    for (u64 i = 0; i < reflect_type_TestCloneDeep.field_count; i++)
        if (strcmp(reflect_type_TestCloneDeep.fields[i].name, "ids") == 0) f = reflect_type_TestCloneDeep.fields[i];
    ASSERT_NE(f.name, nullptr);
    f.element_kind = FIELD_TYPE_HANDLE;
    f.element_type = nullptr;
    TestCloneDeep v = {};
    u64* handles = push<u64>(2);
    handles[0] = 0x0000000100000007ull;
    handles[1] = 0x0000000200000009ull;
    // The member is declared Array<u16>. Copying an Array<u64> over its bytes works because the
    // element type changes neither the length nor the pointer in the layout.
    const Array<u64> view = {2, handles};
    memcpy((u8*)&v + f.offset, &view, sizeof(view));
    // A 4-byte count followed by two 8-byte ids gives 20 bytes.
    ASSERT_EQ(reflect_clone_field_size(&f, &v), 4u + 2 * 8);
    u8 out[4 + 2 * 8];
    EXPECT_EQ(reflect_clone_snapshot_field(&f, &v, out), sizeof(out));
    handles[0] = handles[1] = 0;
    EXPECT_EQ(reflect_clone_restore_field(&f, &v, out, &al), sizeof(out));
    EXPECT_EQ(handles[0], 0x0000000100000007ull);
    EXPECT_EQ(handles[1], 0x0000000200000009ull);
}

TEST_F(ReflectCloneTest, DynArrayRestoreGrowsByDoubling) {
    struct Case {
        u32 capacity;
        // The snapshot holds three elements. Capacity 0 starts at 8, capacity 2 doubles once to 4,
        // and capacity 3 already fits and stays.
        u32 expected;
    } cases[] = {{0, 8}, {2, 4}, {3, 3}};
    for (const Case& c : cases) {
        TestCloneDeep v = {};
        v.values = DynArray<u32>{3, 3, 0, push<u32>(3), &al};
        v.values.items[2] = 42;
        const std::vector<u8> snap = snapshot(&reflect_type_TestCloneDeep, &v);
        v.values = DynArray<u32>{c.capacity, 0, 0, c.capacity ? push<u32>(c.capacity) : nullptr, &al};
        reflect_clone_restore(&reflect_type_TestCloneDeep, &v, snap.data(), &al);
        EXPECT_EQ(v.values.capacity, c.expected) << c.capacity;
        ASSERT_EQ(v.values.length, 3u);
        EXPECT_EQ(v.values.items[2], 42u);
    }
}

TEST_F(ReflectCloneTest, BlobsOfAnotherSizeAreReportedAndKept) {
    TestCloneChild* child = push<TestCloneChild>(1);
    child->header.asset_size = sizeof(TestCloneChild);
    child->value = 1;
    TestCloneDeep v = {};
    v.owned = child;
    v.tail = 5;
    const std::vector<u8> snap = snapshot(&reflect_type_TestCloneDeep, &v);

    // The owned blob was replaced by a larger one: it stays, the rest is restored.
    u8* bigger = (u8*)arena_push(arena, sizeof(TestCloneChild) + 16, 16, 1);
    ((TestCloneChild*)(void*)bigger)->header.asset_size = sizeof(TestCloneChild) + 16;
    ((TestCloneChild*)(void*)bigger)->value = 2;
    // The snapshot holds 64 bytes for the blob while the live header says 80. The restore leaves
    // the blob alone but still accounts for its bytes, so the returned size is the full one and
    // tail goes back to 5.
    v.owned = (TestCloneChild*)(void*)bigger;
    v.tail = 6;
    {
        TestLogCapture log;
        EXPECT_EQ(reflect_clone_restore(&reflect_type_TestCloneDeep, &v, snap.data(), &al), snap.size());
        EXPECT_NE(log.text().find(qv_test_msg(REFLECT_CLONE_MSG_CANNOT_RESTORE_OWNED_BLOB, "owned", "64", "80")),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(v.owned->value, 2u);
    EXPECT_EQ(v.tail, 5u);

    // A blob-headed value is one byte range: a snapshot of another size is not copied over it.
    const std::vector<u8> small = snapshot(&reflect_type_TestCloneChild, child);
    EXPECT_EQ(small.size(), sizeof(TestCloneChild));
    {
        TestLogCapture log;
        // The return value is the 64 bytes of the snapshot even though nothing was copied, so a
        // caller can't tell a skip from the count.
        EXPECT_EQ(reflect_clone_restore(&reflect_type_TestCloneChild, bigger, small.data(), &al), small.size());
        EXPECT_NE(log.text().find("size changed (64 snapshot, 80 live)"), std::string::npos) << log.text();
    }
    EXPECT_EQ(((TestCloneChild*)(void*)bigger)->header.asset_size, sizeof(TestCloneChild) + 16);
    child->value = 3;
    const std::vector<u8> same = snapshot(&reflect_type_TestCloneChild, child);
    child->value = 4;
    reflect_clone_restore(&reflect_type_TestCloneChild, child, same.data(), &al);
    EXPECT_EQ(child->value, 3u);
}

TEST_F(ReflectCloneTest, MissingAllocatorsAssert) {
    TestCloneDeep v = {};
    v.name = str("x");
    const std::vector<u8> with_name = snapshot(&reflect_type_TestCloneDeep, &v);
    // Bringing back a non-empty string takes memory from the allocator argument, so null is fatal
    // here, unlike for the plain record above.
    EXPECT_DEATH(reflect_clone_restore(&reflect_type_TestCloneDeep, &v, with_name.data(), nullptr),
                 REFLECT_CLONE_MSG_STRING_RESTORE_NEEDS_FALLBACK);

    TestCloneDeep g = {};
    g.values = DynArray<u32>{2, 2, 0, push<u32>(2), nullptr};
    const std::vector<u8> two = snapshot(&reflect_type_TestCloneDeep, &g);
    // Capacity 1 can't hold the two saved elements. Growth uses the allocator stored in the array,
    // which is null, and the valid one passed to the restore doesn't stand in for it.
    g.values = DynArray<u32>{1, 0, 0, push<u32>(1), nullptr};
    EXPECT_DEATH(reflect_clone_restore(&reflect_type_TestCloneDeep, &g, two.data(), &al),
                 REFLECT_CLONE_MSG_DYNARRAY_RESTORE_NEEDS_GROW);

    TestCloneDeep a = {};
    a.ids = Array<u16>{1, push<u16>(1)};
    const std::vector<u8> ids = snapshot(&reflect_type_TestCloneDeep, &a);
    // An Array carries no allocator, so its restore needs existing element storage. A saved length
    // of 1 with items null has nowhere to go, even with an allocator passed.
    a.ids = Array<u16>{0, nullptr};
    EXPECT_DEATH(reflect_clone_restore(&reflect_type_TestCloneDeep, &a, ids.data(), &al),
                 "reflect_clone: Array restore with non-zero len but items=NULL");
}

}  // namespace
