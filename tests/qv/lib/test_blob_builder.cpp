/*
 * Exercises a builder that hands out zeroed memory from a chain of blocks and later joins them
 * into one contiguous blob. Positions are logical: an address maps to its block's base plus its
 * place in that block, so references can be recorded while the data is still scattered. The tests
 * allocate and link first, then finish, linearize or copy out, and compare the joined bytes with
 * the positions seen before. Blocks come from the scratch arenas of the current thread context,
 * which must therefore be set before a builder begins.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/lib/test_blob_types.h"
#include "tests/support/message_text.h"

namespace {

// Finished blobs get an arena of their own, because finishing a builder rewinds its scratch arena
// and a result placed there would be lost.
class BlobBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = blob_test_context();
        tctx_set(ctx);
        out_arena = arena_create_raw(QV_MB(64), 0);
        arena_allocator(&out, out_arena);
    }
    void TearDown() override {
        arena_destroy(out_arena);
        // This call takes no context and works on the current one, so it has to come before
        // tctx_set(nullptr).
        tctx_reset_arenas();
        tctx_set(nullptr);
    }
    const BlobBuilderBlock* blocks(const BlobBuilder& b) { return b.blocks ? b.blocks : b.inline_blocks; }
    // Also closes the builder: blob_builder_finish gives the scratch memory back, so tests that
    // use this helper do not call blob_builder_end. The bytes are copied into a vector for
    // indexing and comparison.
    std::vector<u8> finish(BlobBuilder* b) {
        void* data = nullptr;
        u32 size = 0;
        blob_builder_finish(b, &out, &data, &size);
        EXPECT_EQ((uintptr_t)data % 16, 0u);
        return std::vector<u8>((u8*)data, (u8*)data + size);
    }

    ThreadContext* ctx = nullptr;
    Arena* out_arena = nullptr;
    Allocator out{};
};

TEST_F(BlobBuilderTest, FirstBlockIsSizedFromTheRequestAndTheFirstBlockSize) {
    struct Case {
        u32 first_block_size, request, capacity;
    };
    // The capacity is the larger of the request and the first block size, with 4096 as the floor
    // when that size is 0, rounded up to a multiple of 64. So 10000 gives 157 * 64 = 10048, 5000
    // gives 79 * 64 = 5056, and a request of 9000 overrides the size 100 and gives 141 * 64 =
    // 9024.
    const Case cases[] = {{10000, 16, 10048}, {0, 100, 4096}, {0, 5000, 5056}, {8192, 0, 8192}, {100, 9000, 9024}};
    for (const Case& c : cases) {
        BlobBuilder b = blob_builder_begin(c.first_block_size);
        void* p = blob_builder_alloc(&b, c.request, 16);
        EXPECT_EQ(b.block_count, 1u) << c.first_block_size;
        EXPECT_EQ(b.inline_blocks[0].capacity, c.capacity) << c.first_block_size << " " << c.request;
        EXPECT_EQ(p, (void*)b.inline_blocks[0].data);
        // Block data sits on a 64-byte boundary although only 16 was requested. Later bases are
        // multiples of 64 too, so a position and its address agree on every alignment up to 64.
        EXPECT_EQ((uintptr_t)p % 64, 0u);
        EXPECT_EQ(b.size, c.request);
        blob_builder_end(&b);
    }
}

TEST_F(BlobBuilderTest, ZeroByteAllocationNeedsOneFreeByte) {
    BlobBuilder b = blob_builder_begin(0);
    // Leaves exactly one byte of the 4096-byte block free, which is where the empty allocation
    // below may start.
    u8* p = (u8*)blob_builder_alloc(&b, 4095, 1);
    u32 pos = 0;
    u8* q = (u8*)blob_builder_alloc_pos(&b, 0, 1, &pos);
    EXPECT_EQ(q, p + 4095);
    EXPECT_EQ(pos, 4095u);
    EXPECT_EQ(b.block_count, 1u);
    // Aligned to 16 the start is the block's end: no free byte, so a block opens.
    q = (u8*)blob_builder_alloc_pos(&b, 0, 16, &pos);
    EXPECT_EQ(b.block_count, 2u);
    EXPECT_EQ(q, b.inline_blocks[1].data);
    // 4095 rounded up to 16 is 4096, already a multiple of 64, so it becomes the new block's base.
    // The size grows by that one padding byte although no bytes were requested.
    EXPECT_EQ(pos, 4096u);
    EXPECT_EQ(b.size, 4096u);
    blob_builder_end(&b);
}

TEST_F(BlobBuilderTest, NextBlockStartsAtTheSizeRoundedTo64AndTheGapIsZero) {
    BlobBuilder b = blob_builder_begin(0);
    u8* first = (u8*)blob_builder_alloc(&b, 4000, 1);
    memset(first, 0xAB, 4000);
    u32 pos = 0;
    // Only 96 of 4096 bytes are left, so 200 do not fit. The new base is 4000 rounded up to 64,
    // which is 4032, and the size becomes 4032 + 200 = 4232.
    u8* second = (u8*)blob_builder_alloc_pos(&b, 200, 8, &pos);
    memset(second, 0xCD, 200);
    ASSERT_EQ(b.block_count, 2u);
    EXPECT_EQ(b.inline_blocks[1].base, 4032u);
    EXPECT_EQ(pos, 4032u);
    EXPECT_EQ(b.size, 4232u);
    // Looked up in the second block, where the base matters: 4032 + 10 = 4042. The two lookups
    // must be inverses of each other.
    EXPECT_EQ(blob_builder_position_of(&b, second + 10), 4042u);
    EXPECT_EQ(blob_builder_address_of(&b, 4042), second + 10);

    std::vector<u8> blob = finish(&b);
    ASSERT_EQ(blob.size(), 4232u);
    for (u32 i = 0; i < blob.size(); i++) {
        // Bytes 4000 to 4031 belong to no allocation, so the join itself has to write them as
        // zero.
        const u8 expected = i < 4000 ? 0xAB : i < 4032 ? 0 : 0xCD;
        ASSERT_EQ(blob[i], expected) << i;
    }
}

TEST_F(BlobBuilderTest, AllocationsAreZeroedIncludingAlignmentGaps) {
    // Arena memory is reused dirty: fill it first, then build over it.
    Arena* scratch = tctx_scratch(nullptr);
    TempScope t;
    arena_temp_begin(&t, scratch);
    // 8192 bytes are more than the 4096-byte first block, so the builder's whole block lands on
    // 0xEE bytes.
    memset(arena_push(scratch, 8192, 64, 0), 0xEE, 8192);
    arena_temp_end(&t);

    BlobBuilder b = blob_builder_begin(0);
    blob_builder_alloc(&b, 3, 1);
    // The start is 3 rounded up to 32, so bytes 3 to 31 are padding that no caller ever writes,
    // and the blob ends at 32 + 40 = 72.
    u8* p = (u8*)blob_builder_alloc(&b, 40, 32);
    EXPECT_EQ(blob_builder_position_of(&b, p), 32u);
    std::vector<u8> blob = finish(&b);
    ASSERT_EQ(blob.size(), 72u);
    for (u8 byte : blob) EXPECT_EQ(byte, 0);
}

TEST_F(BlobBuilderTest, StringsReserveTheirLengthAndNulRoundedTo4) {
    struct Case {
        const char* text;
        u32 reserved;
    };
    // The reservation is len + 1 rounded up to 4: "abc" needs 4 bytes and stays at 4, "abcd" needs
    // 5 and takes 8, "abcdefgh" needs 9 and takes 12.
    const Case cases[] = {{"", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {"abcdefgh", 12}};
    for (const Case& c : cases) {
        BlobBuilder b = blob_builder_begin(0);
        StringBlob* s = (StringBlob*)blob_builder_alloc(&b, sizeof(StringBlob), 4);
        const u32 len = (u32)strlen(c.text);
        const u32 pos = blob_builder_push_string(&b, s, c.text, len);
        EXPECT_EQ(pos, 8u);
        EXPECT_EQ(b.size, 8u + c.reserved) << c.text;
        EXPECT_EQ(s->len, len);
        EXPECT_STREQ(blob_string_get(s), c.text);
        std::vector<u8> blob = finish(&b);
        EXPECT_EQ(blob[8 + len], 0);
        // The string is found through an offset stored in the StringBlob, so it still resolves
        // after the bytes were copied elsewhere.
        EXPECT_STREQ(blob_string_get((const StringBlob*)blob.data()), c.text);
    }
}

// Fills a builder across many blocks: block 0 holds a BlobPtr and an i32 link
// that point into the last block. Returns the logical position of the array.
u32 build_spread(BlobBuilder* b, u32 blocks_wanted) {
    // blocks_wanted must be at least 3. With 2 the loop below is skipped, the size is 20, and the
    // array of 20 / 4 + 1 = 6 values would fit in block 0.
    BlobPtr* ptr = (BlobPtr*)blob_builder_alloc(b, sizeof(BlobPtr), 4);
    i32* link = (i32*)blob_builder_alloc(b, sizeof(i32), 4);
    u8 fill = 1;
    while (b->block_count < blocks_wanted - 1) {
        u8* chunk = (u8*)blob_builder_alloc(b, 3000, 4);
        memset(chunk, fill++, 3000);
    }
    // Larger than what is left in any block: opens the last block.
    u32* values = (u32*)blob_builder_alloc_array(b, ptr, 4, 4, reflect_type_hash("u32"), b->size / 4 + 1);
    // The count is readable from ptr before the blob is finished. Opening further blocks did not
    // move block 0, so ptr and link are still valid here.
    for (u32 i = 0; i < blob_ptr_count(ptr); i++) values[i] = i * 7;
    blob_builder_link(b, link, &values[3]);
    return blob_builder_position_of(b, values);
}

TEST_F(BlobBuilderTest, OffsetsAcrossBlocksHoldTheLogicalDistanceAfterFinishing) {
    BlobBuilder b = blob_builder_begin(0);
    const u32 array_pos = build_spread(&b, 4);
    ASSERT_EQ(b.block_count, 4u);
    EXPECT_GE(array_pos, b.inline_blocks[3].base);

    std::vector<u8> blob = finish(&b);
    const BlobPtr* ptr = (const BlobPtr*)blob.data();
    // The BlobPtr is at position 0, so its self-relative offset equals the array's logical
    // position.
    EXPECT_EQ(ptr->offset, (i32)array_pos);
    i32 link;
    memcpy(&link, blob.data() + sizeof(BlobPtr), 4);
    // The target is element 3, 12 bytes into the array. The link field itself sits right behind
    // the BlobPtr, so that distance is subtracted.
    EXPECT_EQ(link, (i32)(array_pos + 12 - sizeof(BlobPtr)));

    // Every reference is relative: another 16-aligned copy reads the same.
    std::vector<u8> moved_storage(blob.size() + 64);
    // Rounding down after adding 48 lands 33 to 48 bytes into the storage, which its 64 spare
    // bytes cover.
    u8* moved = (u8*)(((uintptr_t)moved_storage.data() + 48) & ~(uintptr_t)15);
    memcpy(moved, blob.data(), blob.size());
    for (const u8* base : {(const u8*)blob.data(), (const u8*)moved}) {
        const BlobPtr* p = (const BlobPtr*)base;
        const u32* values = (const u32*)blob_ptr_get(p, "u32", reflect_type_hash("u32"), 4);
        ASSERT_NE(values, nullptr);
        for (u32 i = 0; i < blob_ptr_count(p); i++) ASSERT_EQ(values[i], i * 7);
    }
}

TEST_F(BlobBuilderTest, ManyBlocksOutgrowTheInlineArrayAndLinearizeMatchesFinish) {
    BlobBuilder a = blob_builder_begin(0);
    build_spread(&a, 11);
    EXPECT_EQ(a.block_count, 11u);
    EXPECT_NE(a.blocks, nullptr);
    EXPECT_EQ(a.block_capacity, 16u);
    for (u32 i = 1; i < a.block_count; i++) {
        EXPECT_EQ(a.blocks[i].base % 64, 0u);
        EXPECT_GT(a.blocks[i].base, a.blocks[i - 1].base);
    }
    // Finishing one builder and linearizing an identical one must give the same bytes, gaps and
    // offsets included.
    std::vector<u8> finished = finish(&a);

    BlobBuilder b = blob_builder_begin(0);
    build_spread(&b, 11);
    const u32 size = b.size;
    const u8* merged = (const u8*)blob_builder_linearize(&b);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(b.block_count, 1u);
    EXPECT_EQ(b.linearized, 1u);
    ASSERT_EQ(size, finished.size());
    EXPECT_EQ(memcmp(merged, finished.data(), size), 0);
    // Once merged there is a single block, and a repeated call must return it rather than build
    // another.
    EXPECT_EQ(blob_builder_linearize(&b), merged);
    blob_builder_end(&b);

    BlobBuilder empty = blob_builder_begin(0);
    EXPECT_EQ(blob_builder_linearize(&empty), nullptr);
    blob_builder_end(&empty);
}

TEST_F(BlobBuilderTest, RelocatingTwiceChangesNothing) {
    BlobBuilder b = blob_builder_begin(0);
    build_spread(&b, 3);
    std::vector<u8> once(b.size), twice(b.size);
    blob_builder_relocate(&b);
    blob_builder_finish_into(&b, once.data());
    // A fix-up has to store its offset, not add to the field; otherwise this second pass would
    // change the links.
    blob_builder_relocate(&b);
    blob_builder_finish_into(&b, twice.data());
    EXPECT_EQ(once, twice);
    EXPECT_EQ(b.finished, 1u);
    blob_builder_end(&b);
}

TEST_F(BlobBuilderTest, ScopesAreTakenFromTheScratchArenaAndEndOnce) {
    Arena* first = ctx->temp[0];
    Arena* second = ctx->temp[1];
    const u64 before = first->pos;

    BlobBuilder b = blob_builder_begin(0);
    EXPECT_EQ(b.scope.arena, first);
    BlobBuilder c;
    // Passing first as the arena to avoid makes this builder take the other one, so it can be
    // ended while b still has blocks in first.
    blob_builder_begin_with(&c, 0, first);
    EXPECT_EQ(c.scope.arena, second);
    blob_builder_alloc(&c, 10, 4);
    blob_builder_end(&c);
    EXPECT_EQ(second->pos, 0u);

    blob_builder_alloc(&b, 5000, 16);
    void* data = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &out, &data, &size);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(first->pos, before);

    // Work opened after the finish must survive a stray end of the finished builder.
    TempScope later;
    arena_temp_begin(&later, first);
    arena_push(first, 256, 16, 1);
    const u64 in_use = first->pos;
    blob_builder_end(&b);
    // A second rewind to the position saved by b would drop below in_use and release the 256 bytes
    // just pushed.
    EXPECT_EQ(first->pos, in_use);
    arena_temp_end(&later);
}

TEST_F(BlobBuilderTest, HeaderInitFillsTheFourFields) {
    BlobBuilder b = blob_builder_begin(0);
    TestBlobChild* root = (TestBlobChild*)blob_builder_alloc(&b, sizeof(TestBlobChild), alignof(TestBlobChild));
    blob_builder_push_string(&b, &root->name, "child", 5);
    // Comes after the last allocation because it records the size at that moment: a 64-byte root
    // plus 8 bytes for "child" and its NUL make 72.
    blob_header_init(&b, &root->header, &reflect_type_TestBlobChild);
    EXPECT_EQ(root->header.asset_size, (u64)b.size);
    EXPECT_EQ(root->header.version, 23u);
    EXPECT_EQ(root->header.asset_type_hash, (u64)reflect_type_hash("TestBlobChild"));
    EXPECT_EQ(root->header.flags, 0u);
    EXPECT_EQ(root->header.dependencies.size, 0u);
    std::vector<u8> blob = finish(&b);
    const u8 magic[8] = {0, 'Q', 'A', 'S', 'S', 'E', 'T', 0};
    EXPECT_EQ(memcmp(blob.data(), magic, 8), 0);
    EXPECT_TRUE(blob_validate(blob.data(), blob.size(), &reflect_type_TestBlobChild));
}

TEST_F(BlobBuilderTest, MisuseAsserts) {
    struct Case {
        const char* name;
        std::function<void(BlobBuilder*)> misuse;
        // Matched as a regular expression, hence the escaped parentheses in the power-of-two case.
        std::string message;
    };
    const Case cases[] = {
        {"alignment", [](BlobBuilder* b) { blob_builder_alloc(b, 4, 128); },
         qv_test_msg(BLOB_BUILDER_MSG_ALIGNMENT_EXCEEDS_BLOCK_ALIGNMENT, "128", "64")},
        {"power of two", [](BlobBuilder* b) { blob_builder_alloc(b, 4, 3); }, "is_power_of_two\\(align\\)"},
        {"after finish_into",
         [](BlobBuilder* b) {
             std::vector<u8> dst(b->size);
             blob_builder_finish_into(b, dst.data());
             blob_builder_alloc(b, 4, 4);
         },
         BLOB_BUILDER_MSG_ALLOCATING_AFTER_BLOB_FINISHED},
        {"foreign field",
         [](BlobBuilder* b) {
             i32 outside = 0;
             blob_builder_link_to(b, &outside, 0);
         },
         BLOB_BUILDER_MSG_POINTER_DOES_NOT_BELONG},
        {"position past the data", [](BlobBuilder* b) { blob_builder_address_of(b, 5000); },
         qv_test_msg(BLOB_BUILDER_MSG_LOGICAL_OFFSET_NOT_INSIDE, "5000")},
        {"fix-up past the data",
         [](BlobBuilder* b) {
             // A field in the block's unused capacity is never copied out.
             i32* field = (i32*)((u8*)blob_builder_address_of(b, 0) + 100);
             // Offset 100 is inside the block's capacity but past the 16 bytes in use. The
             // expected message names 100, the position of the field, not its target 0.
             blob_builder_link_to(b, field, 0);
             blob_builder_relocate(b);
         },
         qv_test_msg(BLOB_BUILDER_MSG_LOGICAL_OFFSET_NOT_INSIDE, "100")},
        {"array too large",
         [](BlobBuilder* b) {
             BlobPtr* p = (BlobPtr*)blob_builder_alloc(b, sizeof(BlobPtr), 4);
             // 0x10000 * 0x10000 is 2^32, one more than a u32 can hold; a 32-bit product would
             // wrap to 0 and look like an empty array.
             blob_builder_alloc_array(b, p, 0x10000, 4, 0, 0x10000);
         },
         "cannot exceed 4 GB"},
    };
    for (const Case& c : cases) {
        // The statement runs in a child process, so each misuse starts from a fresh 16-byte
        // builder and leaves this process untouched.
        EXPECT_DEATH(
            {
                BlobBuilder b = blob_builder_begin(0);
                blob_builder_alloc(&b, 16, 4);
                c.misuse(&b);
            },
            c.message)
            << c.name;
    }
}

}  // namespace
