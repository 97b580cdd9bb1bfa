/*
 * Exercises an undo history that keeps before and after bytes in a ring and describes them in a
 * table of entries, with a position separating applied from redoable ones. Changes are recorded by
 * a begin call, the change itself and an end call, or in one call for selections and custom data.
 * Undoing and redoing write the stored bytes back, either straight into memory or through
 * callbacks into a small map-based store. Tests check the resulting values together with the entry
 * count, the ring marks and the position.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qv/src/lib/undo.h"
#include "tests/qv/lib/test_blob_types.h"
#include "tests/qv/lib/test_reflops_types.h"

namespace {

// Values by (key1, key2), as an entity store would hold components.
struct Store {
    // A missing key means the value does not exist, which is different from a value of zeros: get
    // returns null for it.
    std::map<std::pair<u64, u64>, std::vector<u8>> values;
    // Logs what the history did through the callbacks. put_u32 stays out of it, so changes made by
    // a test are not mixed in.
    std::vector<std::string> calls;
    static void* get(void* user, u64 k1, u64 k2) {
        Store* s = (Store*)user;
        auto it = s->values.find({k1, k2});
        // The pointer refers to the vector's own bytes, so it holds only until that value is
        // resized, reassigned or erased.
        return it == s->values.end() ? nullptr : it->second.data();
    }
    static void set(void* user, u64 k1, u64 k2, const void* bytes, u32 size) {
        Store* s = (Store*)user;
        // Creates the key when it is missing, which is how a redo brings back a value that an undo
        // removed.
        s->values[{k1, k2}].assign((const u8*)bytes, (const u8*)bytes + size);
        s->calls.push_back("set " + std::to_string(k1) + " " + std::to_string(size));
    }
    static void remove(void* user, u64 k1, u64 k2) {
        Store* s = (Store*)user;
        s->values.erase({k1, k2});
        s->calls.push_back("remove " + std::to_string(k1));
    }
    u32 read_u32(u64 k1, u64 k2) {
        u32 v;
        // at() throws for a missing key, so reading a value that was wrongly removed fails the
        // test instead of creating an empty one.
        memcpy(&v, values.at({k1, k2}).data(), 4);
        return v;
    }
    void put_u32(u64 k1, u64 k2, u32 v) {
        std::vector<u8>& b = values[{k1, k2}];
        b.resize(4);
        memcpy(b.data(), &v, 4);
    }
};

const UndoTargetOps kStoreOps = {&Store::get, &Store::set, &Store::remove};

// Gives each test a fresh store and selection, and a thread context for as long as it runs. The
// history is handed pointers to the selection members, so undoing a selection change writes into
// them directly.
class UndoTest : public ::testing::Test {
protected:
    u64 selection[4] = {};
    u64 selection_count = 0;
    Store store;
    void SetUp() override { tctx_set(blob_test_context()); }
    void TearDown() override {
        // The reset has to come before the context is cleared, because it finds the context's
        // arenas through the installed context.
        tctx_reset_arenas();
        tctx_set(nullptr);
    }
    UndoHistory* make(u64 ring_bytes = 0, u32 max_entries = 0) {
        // Sizes left at 0 ask for the defaults.
        UndoHistoryDesc d = {};
        d.ring_bytes = ring_bytes;
        d.max_entries = max_entries;
        d.selection_ids = selection;
        d.selection_count = &selection_count;
        d.selection_capacity = 4;
        return undo_create(&d);
    }
    // One plain value edit recorded outside any group.
    static b32 edit(UndoHistory* h, TestClonePlain* v, u32 a) {
        UndoTarget t = {};
        t.direct = v;
        // The before state is taken here, so the assignment must sit between begin and end. The
        // result is false when the value did not change or the entry could not be stored.
        undo_begin_value(h, &t, &reflect_type_TestClonePlain, v);
        v->a = a;
        return undo_end_value(h);
    }
    UndoTarget store_target(u64 k1) {
        UndoTarget t = {};
        // Makes the history go through kStoreOps instead of writing to a direct pointer. key2
        // stays 0 unless the test sets it.
        t.use_ops = 1;
        t.ops = &kStoreOps;
        t.user = &store;
        t.key1 = k1;
        return t;
    }
};

TEST_F(UndoTest, HistoryTakesTheSizesItsDescriptionResolvesTo) {
    struct Case {
        u64 ring_bytes;
        u32 max_entries;
    };
    // Covers the defaults, a ring size that is not a multiple of 4 (257) with a small table, and
    // the smallest values.
    const Case cases[] = {{0, 0}, {257, 3}, {4, 1}};
    for (const Case& c : cases) {
        UndoHistoryDesc d = {};
        d.ring_bytes = c.ring_bytes;
        d.max_entries = c.max_entries;
        // Comparing against the resolved description, not fixed numbers, keeps the rounding rule
        // out of the test.
        const UndoHistoryDesc eff = undo_history_desc_defaults(&d);
        UndoHistory* h = make(c.ring_bytes, c.max_entries);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->ring.capacity, eff.ring_bytes) << c.ring_bytes;
        EXPECT_EQ(h->ring.capacity % 4, 0u);
        EXPECT_EQ(h->entry_capacity, eff.max_entries);
        if (c.max_entries) {
            EXPECT_EQ(eff.max_entries, c.max_entries);
        }
        EXPECT_NE(eff.arena_reserve, 0u);
        EXPECT_NE(eff.arena_commit, 0u);
        undo_destroy(h);
    }
    EXPECT_EQ(undo_history_desc_defaults(nullptr).max_entries, UNDO_DEFAULT_MAX_ENTRIES);
    EXPECT_EQ(undo_history_desc_defaults(nullptr).ring_bytes, UNDO_DEFAULT_RING_BYTES);
}

TEST_F(UndoTest, ValuesUndoAndRedoWithTheirStrings) {
    UndoHistory* h = make();
    // The two names differ in length (6 and 7), so undo has to restore the length as well as the
    // characters.
    TestCloneNamed v = {String{(char*)"before", 6}, 1};
    UndoTarget t = {};
    t.direct = &v;
    const u8 tag[16] = {'r', 'e', 'n', 'a', 'm', 'e'};
    // Set before the edit is recorded; the tag attaches to the next entry and comes back in
    // last_tag when that entry is applied in either direction.
    undo_set_tag(h, tag);
    undo_begin_value(h, &t, &reflect_type_TestCloneNamed, &v);
    v.name = String{(char*)"after!!", 7};
    v.v = 2;
    EXPECT_TRUE(undo_end_value(h));
    EXPECT_TRUE(undo_can_undo(h));
    EXPECT_FALSE(undo_can_redo(h));

    undo_undo(h);
    EXPECT_EQ(std::string(v.name.value, v.name.len), "before");
    EXPECT_EQ(v.v, 1u);
    EXPECT_EQ(h->last_direction, UNDO_DIRECTION_UNDO);
    EXPECT_EQ(memcmp(h->last_tag, tag, 16), 0);
    undo_redo(h);
    EXPECT_EQ(std::string(v.name.value, v.name.len), "after!!");
    EXPECT_EQ(v.v, 2u);
    EXPECT_EQ(h->last_direction, UNDO_DIRECTION_REDO);
    EXPECT_EQ(h->applied_count, 2u);

    // The tag went with that entry only.
    TestClonePlain p = {};
    ASSERT_TRUE(edit(h, &p, 3));
    undo_step_back(h);
    EXPECT_EQ(p.a, 0u);
    const u8 zeros[16] = {};
    EXPECT_EQ(memcmp(h->last_tag, zeros, 16), 0);
    undo_destroy(h);
}

TEST_F(UndoTest, UnchangedValueRecordsNothingAndDroppedRedoStaysDropped) {
    UndoHistory* h = make();
    TestClonePlain v = {};
    ASSERT_TRUE(edit(h, &v, 1));
    ASSERT_TRUE(edit(h, &v, 2));
    ASSERT_TRUE(edit(h, &v, 3));
    undo_undo(h);
    undo_undo(h);
    EXPECT_EQ(v.a, 1u);
    EXPECT_EQ(h->position, 1u);
    // Index of the newest applied entry: counted from the oldest one and wrapped at the table
    // size. Its mark is the state of the ring just after that entry was written.
    const RingMark first = h->entries[(h->first + h->position - 1) % h->entry_capacity].mark;
    EXPECT_FALSE(edit(h, &v, 1));  // no change
    // Although nothing was recorded, the two redoable entries are gone and the ring is back at the
    // end of the first entry.
    EXPECT_EQ(h->entry_count, 1u);
    EXPECT_EQ(h->ring.used, first.used);
    EXPECT_EQ(h->ring.tail, first.tail);
    EXPECT_FALSE(undo_can_redo(h));

    // Recording after two steps back drops both redoable entries.
    ASSERT_TRUE(edit(h, &v, 7));
    ASSERT_TRUE(edit(h, &v, 8));
    undo_step_back(h);
    undo_step_back(h);
    ASSERT_TRUE(edit(h, &v, 9));
    // The entries were 1, 7 and 8; stepping back twice leaves only the first applied, and 9 takes
    // the place of the other two.
    EXPECT_EQ(h->entry_count, 2u);
    undo_undo(h);
    EXPECT_EQ(v.a, 1u);
    undo_destroy(h);
}

TEST_F(UndoTest, GroupsUndoTogetherAndEndsDoNothing) {
    UndoHistory* h = make();
    TestClonePlain v = {};
    // The depth goes 1, 2, back to 1 after the first end, then 0, and the extra end leaves it at
    // 0. Edits 1 and 2 therefore share a group while edit 3 stands alone.
    undo_group_begin(h);
    undo_group_begin(h);  // nested: same group
    ASSERT_TRUE(edit(h, &v, 1));
    undo_group_end(h);
    ASSERT_TRUE(edit(h, &v, 2));
    undo_group_end(h);
    undo_group_end(h);  // not below 0
    ASSERT_TRUE(edit(h, &v, 3));
    EXPECT_NE(undo_current_group(h), 0u);

    // Takes back edit 3 only; the next undo takes back edits 2 and 1 in one go.
    undo_undo(h);
    EXPECT_EQ(v.a, 2u);
    undo_undo(h);
    EXPECT_EQ(v.a, 0u);
    EXPECT_EQ(undo_current_group(h), 0u);
    const u32 applied = h->applied_count;
    undo_undo(h);
    // With nothing left to undo the call does not count as an application, so applied_count can be
    // used to detect real changes.
    EXPECT_EQ(h->applied_count, applied);
    undo_redo(h);
    EXPECT_EQ(v.a, 2u);
    undo_redo(h);
    EXPECT_EQ(v.a, 3u);
    const u32 after = h->applied_count;
    undo_redo(h);
    EXPECT_EQ(h->applied_count, after);
    undo_destroy(h);
}

TEST_F(UndoTest, FullRingForgetsOldestGroupButNeverTheOpenOne) {
    // Each plain entry takes two records of 4 + 28 bytes: four entries fill 256 bytes.
    UndoHistory* h = make(256);
    TestClonePlain v = {};
    // Six entries of 64 bytes need 384, so the first two are dropped. The oldest one left is the
    // change from 2 to 3, which is why undoing all four ends at 2.
    for (u32 i = 1; i <= 6; i++) ASSERT_TRUE(edit(h, &v, i));
    EXPECT_EQ(h->entry_count, 4u);
    EXPECT_EQ(h->position, 4u);
    for (int i = 0; i < 4; i++) undo_undo(h);
    EXPECT_EQ(v.a, 2u) << "the two oldest entries were forgotten";
    EXPECT_FALSE(undo_can_undo(h));
    for (int i = 0; i < 4; i++) undo_redo(h);
    EXPECT_EQ(v.a, 6u);

    // One open group that fills the ring: the next change cannot be stored.
    undo_group_begin(h);
    // These four push out all the older entries and fill the 256 bytes. Storing 14 would mean
    // dropping part of the group still being recorded, so it is refused.
    for (u32 i = 10; i < 14; i++) ASSERT_TRUE(edit(h, &v, i));
    EXPECT_FALSE(edit(h, &v, 14));
    undo_group_end(h);
    EXPECT_EQ(h->entry_count, 4u);
    undo_undo(h);
    // The value is 14 by now, but undoing the group writes back the before state of its first
    // edit.
    EXPECT_EQ(v.a, 6u);
    undo_destroy(h);

    // A full entry table forgets the oldest group likewise.
    UndoHistory* small = make(0, 2);
    TestClonePlain w = {};
    for (u32 i = 1; i <= 3; i++) ASSERT_TRUE(edit(small, &w, i));
    EXPECT_EQ(small->entry_count, 2u);
    undo_undo(small);
    undo_undo(small);
    EXPECT_EQ(w.a, 1u);
    undo_destroy(small);
}

TEST_F(UndoTest, WatchedValuesAppearAndDisappear) {
    UndoHistory* h = make();
    store.put_u32(1, 0, 10);
    undo_watch_begin(h);
    UndoTarget existing = store_target(1);
    UndoTarget created = store_target(2);
    undo_watch_add(h, &existing, 4);
    // Key 2 is not in the store yet. That absence is noted as its before state, which makes the
    // later undo remove it rather than write zeros.
    undo_watch_add(h, &created, 4);
    EXPECT_FALSE(undo_watch_changed(h));
    store.put_u32(2, 0, 20);
    store.put_u32(1, 0, 11);
    EXPECT_TRUE(undo_watch_changed(h));
    undo_watch_commit(h);
    // Both watched values go into one entry, so a single undo reverts them together.
    ASSERT_EQ(h->entry_count, 1u);

    undo_undo(h);
    EXPECT_EQ(store.read_u32(1, 0), 10u);
    EXPECT_EQ(store.values.count({2, 0}), 0u);
    undo_redo(h);
    EXPECT_EQ(store.read_u32(2, 0), 20u);
    EXPECT_EQ(store.read_u32(1, 0), 11u);

    // Nothing changed: nothing recorded.
    undo_watch_begin(h);
    undo_watch_add(h, &existing, 4);
    undo_watch_commit(h);
    EXPECT_EQ(h->entry_count, 1u);
    undo_destroy(h);
}

TEST_F(UndoTest, BatchesSelectionsAndCustomEntries) {
    UndoHistory* h = make();
    store.put_u32(5, 1, 50);
    store.put_u32(6, 1, 60);
    // The items must follow the source directly in memory, because undo_begin_batch gets only the
    // address of the source and a count.
    struct {
        UndoBatchSource source;
        UndoBatchItem items[2];
    } batch = {{1, nullptr, &kStoreOps, &store}, {{5, 1, 0}, {6, 1, 0}}};
    // Before values lie packed in item order, 4 bytes each.
    const u32 before[2] = {50, 60};
    undo_begin_batch(h, &batch.source, 2, before, 4);
    undo_end_batch(h);  // unchanged
    EXPECT_EQ(h->entry_count, 0u);
    undo_begin_batch(h, &batch.source, 2, before, 4);
    store.put_u32(6, 1, 61);
    undo_end_batch(h);
    ASSERT_EQ(h->entry_count, 1u);
    undo_undo(h);
    EXPECT_EQ(store.read_u32(6, 1), 60u);
    undo_redo(h);
    EXPECT_EQ(store.read_u32(6, 1), 61u);

    const u64 old_ids[1] = {3};
    const u64 new_ids[6] = {1, 2, 3, 4, 5, 6};
    undo_record_selection(h, old_ids, 1, old_ids, 1);
    EXPECT_EQ(h->entry_count, 1u);
    // All six ids are recorded against one old id; the cut to four shows when redo writes them
    // into the fixture's array.
    undo_record_selection(h, old_ids, 1, new_ids, 6);
    ASSERT_EQ(h->entry_count, 2u);
    undo_undo(h);
    EXPECT_EQ(selection_count, 1u);
    EXPECT_EQ(selection[0], 3u);
    undo_redo(h);
    EXPECT_EQ(selection_count, 4u) << "cut to the selection capacity";
    EXPECT_EQ(selection[3], 4u);

    UndoTarget custom = store_target(9);
    const u8 tag[16] = {'c'};
    const char a[] = "ab";
    const char b[] = "abcdef";
    // An empty before state is refused, while before and after may differ in size, as the 2 and 6
    // bytes of the next call do.
    EXPECT_FALSE(undo_record_custom(h, &custom, tag, a, 0, b, 6));
    EXPECT_TRUE(undo_record_custom(h, &custom, tag, a, 2, b, 6));
    // Drops the calls logged by the batch above, so the undo that follows must account for exactly
    // one.
    store.calls.clear();
    undo_undo(h);
    ASSERT_EQ(store.calls.size(), 1u);
    EXPECT_EQ(store.calls[0], "set 9 2");
    EXPECT_EQ(h->last_tag[0], 'c');
    EXPECT_EQ(h->last_target.key1, 9u);
    undo_redo(h);
    EXPECT_EQ(store.values.at({9, 0}).size(), 6u);
    undo_destroy(h);
    undo_destroy(nullptr);
}

TEST_F(UndoTest, CancelledEditsRecordNothingAndGiveTheirRingSpaceBack) {
    UndoHistory* h = make();
    TestClonePlain v = {};
    ASSERT_TRUE(edit(h, &v, 1));
    const u64 used = h->ring.used;
    const u64 tail = h->ring.tail;

    UndoTarget t = {};
    t.direct = &v;
    undo_begin_value(h, &t, &reflect_type_TestClonePlain, &v);
    // The before state goes into the ring at begin, not at end, so a cancel has to rewind the
    // ring.
    EXPECT_GT(h->ring.used, used);
    v.a = 2;
    undo_cancel_value(h);
    EXPECT_EQ(h->ring.used, used);
    EXPECT_EQ(h->ring.tail, tail);
    EXPECT_FALSE(undo_end_value(h)) << "nothing is pending after a cancel";
    undo_cancel_value(h);  // nothing pending: nothing happens
    EXPECT_EQ(h->entry_count, 1u);
    EXPECT_EQ(v.a, 2u) << "a cancel leaves the value as it is";
    // The next edit records from the value as it is now.
    ASSERT_TRUE(edit(h, &v, 3));
    // The entries are now 0 to 1 and 2 to 3. Stepping back gives 2 and then 0, while stepping
    // forward jumps from 1 to 3, since the move to 2 belonged to the cancelled edit.
    undo_step_back(h);
    EXPECT_EQ(v.a, 2u);
    undo_step_back(h);
    EXPECT_EQ(v.a, 0u);
    undo_step_forward(h);
    EXPECT_EQ(v.a, 1u);
    undo_step_forward(h);
    EXPECT_EQ(v.a, 3u);

    // A cancelled batch likewise.
    store.put_u32(5, 1, 50);
    struct {
        UndoBatchSource source;
        UndoBatchItem items[1];
    } batch = {{1, nullptr, &kStoreOps, &store}, {{5, 1, 0}}};
    const u32 before[1] = {50};
    const u64 batch_used = h->ring.used;
    undo_begin_batch(h, &batch.source, 1, before, 4);
    EXPECT_GT(h->ring.used, batch_used);
    store.put_u32(5, 1, 51);
    undo_cancel_batch(h);
    EXPECT_EQ(h->ring.used, batch_used);
    undo_end_batch(h);  // nothing pending
    undo_cancel_batch(h);
    EXPECT_EQ(h->entry_count, 2u);
    EXPECT_EQ(store.read_u32(5, 1), 51u);
    // The batch that follows records normally.
    undo_begin_batch(h, &batch.source, 1, before, 4);
    store.put_u32(5, 1, 52);
    undo_end_batch(h);
    ASSERT_EQ(h->entry_count, 3u);
    undo_step_back(h);
    EXPECT_EQ(store.read_u32(5, 1), 50u);
    undo_step_forward(h);

    // A cancelled watch records nothing, even when its values changed.
    undo_watch_begin(h);
    UndoTarget watched = store_target(5);
    watched.key2 = 1;
    undo_watch_add(h, &watched, 4);
    store.put_u32(5, 1, 53);
    undo_watch_cancel(h);
    // After the cancel there is no watch left to commit, so the changed value 53 goes unrecorded.
    undo_watch_commit(h);
    EXPECT_EQ(h->entry_count, 3u);
    EXPECT_FALSE(h->watching);
    undo_destroy(h);
}

TEST_F(UndoTest, TruncateDropsRedoableEntriesAndTheirRingSpace) {
    // 64 bytes an entry: four entries fill the ring, so the oldest are forgotten and it wraps.
    UndoHistory* h = make(256);
    TestClonePlain v = {};
    for (u32 i = 1; i <= 6; i++) ASSERT_TRUE(edit(h, &v, i));
    undo_truncate(h);  // nothing to redo: nothing changes
    EXPECT_EQ(h->entry_count, 4u);
    EXPECT_EQ(h->ring.used, 256u);

    undo_step_back(h);
    undo_step_back(h);
    EXPECT_EQ(v.a, 4u);
    // Taken before truncating, to compare the ring's tail with the end of the newest entry that
    // stays.
    const RingMark kept = h->entries[(h->first + h->position - 1) % h->entry_capacity].mark;
    undo_truncate(h);
    EXPECT_EQ(h->entry_count, 2u);
    EXPECT_FALSE(undo_can_redo(h));
    // Two entries of 64 bytes remain.
    EXPECT_EQ(h->ring.used, 128u);
    EXPECT_EQ(h->ring.tail, kept.tail);

    // Recording goes on from there: the ring fills again and forgets the oldest.
    ASSERT_TRUE(edit(h, &v, 20));
    ASSERT_TRUE(edit(h, &v, 21));
    ASSERT_TRUE(edit(h, &v, 22));
    EXPECT_EQ(h->entry_count, 4u);
    // The two kept entries plus three new ones make five, so the change from 2 to 3 is forgotten.
    // Left are 3 to 4, 4 to 20, 20 to 21 and 21 to 22, whose before values, newest first, are
    // these.
    const u32 want[] = {21, 20, 4, 3};
    for (const u32 a : want) {
        undo_step_back(h);
        EXPECT_EQ(v.a, a);
    }
    EXPECT_FALSE(undo_can_undo(h));

    // At position 0 the ring is emptied whole.
    undo_truncate(h);
    EXPECT_EQ(h->entry_count, 0u);
    EXPECT_EQ(h->ring.used, 0u);
    EXPECT_EQ(h->ring.released, 0u);
    // The emptied history must still record: the edit goes from 3 to 30, so its undo returns to 3.
    ASSERT_TRUE(edit(h, &v, 30));
    undo_undo(h);
    EXPECT_EQ(v.a, 3u);
    undo_destroy(h);
}

}  // namespace
