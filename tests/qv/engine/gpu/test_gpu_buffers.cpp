// Buffers, growth, updates, copies and read-back; upload staging, the uniform
// chain and the frame uniform registry; staged and stream buffers; barriers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Returns whatever handle gpu_make_buffer gives, so callers check the id where it matters. The
// label is also the name that the reserve test expects inside a log message. A reserve of 0 makes
// a buffer that cannot grow.
GpuBuffer make(u32 usage, u32 size, const void* data = nullptr, u32 reserve = 0, b32 readback = 0) {
    GpuBufferDesc d = {};
    d.kind = 2;
    d.usage = usage;
    d.size = size;
    d.data = data;
    d.reserve_size = reserve;
    d.allow_readback = readback;
    d.label = "test buffer";
    return gpu_make_buffer(&d);
}

// Consecutive values make every word differ from its neighbours, so a copy that lands at a shifted
// offset fails the comparison.
std::vector<u32> iota_words(u32 n, u32 start) {
    std::vector<u32> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

class GpuBufferTest : public GpuDeviceTest {
protected:
    // Copies `src` into a read-back buffer inside a frame and returns its first `bytes` bytes.
    std::vector<u8> read_back(GpuBuffer src, u32 bytes) {
        // Only this target needs GPU_WRITE and the read-back flag. The source needs neither, which
        // is how STATIC and PERSISTENT buffers are checked too.
        GpuBuffer rb = make(GPU_BUFFER_GPU_WRITE, bytes, nullptr, 0, 1);
        EXPECT_NE(rb.id, 0u);
        // Opens and closes its own frame, so tests must call it between frames.
        gpu_begin_frame();
        gpu_copy_buffer_region(rb, 0, src, 0, bytes);
        // The read is queued after the copy in the same frame, and the result is fetched only
        // after the wait. Fetched earlier, the GPU might not have finished writing it.
        gpu_queue_buffer_read(rb);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> out(bytes);
        EXPECT_TRUE(gpu_get_buffer_read(rb, 0, out.data(), bytes));
        gpu_destroy_buffer(rb);
        return out;
    }
};

TEST_F(GpuBufferTest, InitialDataCopiesAndReadBack) {
    std::vector<u32> words = iota_words(300, 5);
    // 300 words give 1200 bytes, holding the values 5 to 304.
    u32 bytes = (u32)(words.size() * 4);
    GpuBuffer stat = make(GPU_BUFFER_STATIC, bytes, words.data());
    GpuBuffer pers = make(GPU_BUFFER_PERSISTENT, bytes, words.data());
    GpuBuffer rw = make(GPU_BUFFER_GPU_WRITE, bytes, words.data(), 0, 1);
    ASSERT_TRUE(stat.id && pers.id && rw.id);

    // Before any queued read-back nothing comes back, silently.
    LogCapture log;
    u32 probe = 0;
    EXPECT_FALSE(gpu_get_buffer_read(rw, 0, &probe, 4));
    EXPECT_EQ(log.count(3, "gpu_get_buffer_read"), 0);

    for (GpuBuffer b : {stat, pers, rw}) {
        std::vector<u8> got = read_back(b, bytes);
        EXPECT_EQ(memcmp(got.data(), words.data(), bytes), 0);
    }
    // The read-back of the GPU_WRITE buffer itself, with offset + size equal to its size.
    gpu_begin_frame();
    gpu_queue_buffer_read(rw);
    gpu_end_frame();
    gpu_wait_idle();
    u32 last = 0;
    // Offset 1196 plus 4 is exactly 1200, the last range that fits; it holds 304.
    EXPECT_TRUE(gpu_get_buffer_read(rw, bytes - 4, &last, 4));
    EXPECT_EQ(last, words.back());
    // One byte further, 1197 + 4 = 1201 passes the end, and the read is refused with a message
    // instead of being shortened.
    EXPECT_FALSE(gpu_get_buffer_read(rw, bytes - 3, &last, 4));
    EXPECT_EQ(log.count(3, GPU_MSG_GET_BUFFER_READ_OVERFLOW), 1);
    for (GpuBuffer b : {stat, pers, rw}) gpu_destroy_buffer(b);

    // A destroyed handle is stale: a WARN and nothing else.
    gpu_destroy_buffer(stat);
    EXPECT_EQ(log.count(2, gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_destroy_buffer", "buffer")), 1);
    EXPECT_EQ(gpu_get_buffer_size(stat), 0u);
}

TEST_F(GpuBufferTest, UpdatesByUsage) {
    LogCapture log;
    std::vector<u32> a = iota_words(64, 100), b = iota_words(64, 900);
    GpuBuffer rw = make(GPU_BUFFER_GPU_WRITE, 256);
    GpuBuffer stat = make(GPU_BUFFER_STATIC, 256, a.data());
    GpuBuffer pers = make(GPU_BUFFER_PERSISTENT, 256);

    // The usage decides what an update does: GPU_WRITE takes it in or out of a frame, STATIC
    // refuses it, PERSISTENT shows it at once through the mapping.
    gpu_update_buffer(rw, a.data(), 256);  // outside a frame: through the buffer batch
    EXPECT_EQ(read_back(rw, 256), std::vector<u8>((u8*)a.data(), (u8*)a.data() + 256));
    gpu_begin_frame();
    gpu_update_buffer(rw, b.data(), 256);  // inside: through the staging arena
    gpu_end_frame();
    EXPECT_EQ(read_back(rw, 256), std::vector<u8>((u8*)b.data(), (u8*)b.data() + 256));

    // The source holds exactly 256 bytes, so this also relies on the size check coming before any
    // byte is read. The read-back below still finds b: a refused update writes nothing, not even
    // the part that would fit.
    gpu_update_buffer(rw, a.data(), 257);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_SIZE_EXCEEDS_BUFFER, "gpu_update_buffer", 257, 256)), 1);
    EXPECT_EQ(read_back(rw, 256), std::vector<u8>((u8*)b.data(), (u8*)b.data() + 256));

    gpu_update_buffer(stat, b.data(), 16);
    EXPECT_EQ(log.count(3, GPU_MSG_UPDATE_STATIC_BUFFER), 1);

    // No frame or wait stands between the update and the comparison, because the bytes go straight
    // to mapped memory.
    gpu_update_buffer(pers, b.data(), 256);
    EXPECT_EQ(memcmp(gpu_buffer_mapped_ptr(pers), b.data(), 256), 0);
    for (GpuBuffer x : {rw, stat, pers}) gpu_destroy_buffer(x);
}

TEST_F(GpuBufferTest, AppendCursorAndOverflow) {
    GpuBuffer cw = make(GPU_BUFFER_CPU_WRITE, 256);
    gpu_begin_frame();
    // With the cursor at 0, 253 of 256 bytes fit and 257 do not.
    EXPECT_FALSE(gpu_buffer_would_overflow(cw, 253));
    EXPECT_TRUE(gpu_buffer_would_overflow(cw, 257));
    u8 byte = 1;
    EXPECT_EQ(gpu_append_buffer(cw, &byte, 1), 0u);
    // One byte was appended, yet 253 more no longer fit, although 1 + 253 = 254 would. The append
    // therefore moves the cursor by more than its size; rounded up to 4 it gives 4 + 253 = 257.
    EXPECT_TRUE(gpu_buffer_would_overflow(cw, 253));
    gpu_end_frame();
    gpu_begin_frame();  // the cursor restarts every frame
    EXPECT_FALSE(gpu_buffer_would_overflow(cw, 253));
    gpu_end_frame();
    LogCapture log;
    // The offset 0 returned for a bad handle is also the valid first offset of a frame, so only
    // the log tells the two apart.
    EXPECT_EQ(gpu_append_buffer(GpuBuffer{0}, &byte, 1), 0u);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_INVALID_HANDLE, "gpu_append_buffer", "buffer")), 1);
    // A bad handle reports no overflow, so this query cannot stand in for a handle check.
    EXPECT_FALSE(gpu_buffer_would_overflow(GpuBuffer{0}, 1));
    gpu_destroy_buffer(cw);
}

TEST_F(GpuBufferTest, ReserveRulesAndGrowth) {
    LogCapture log;
    // CPU_WRITE buffers take no reserve. The request is logged and the buffer is still made at its
    // plain size, so the later growth fails for want of a reserve.
    GpuBuffer cw = make(GPU_BUFFER_CPU_WRITE, 100, nullptr, 1 << 20);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_MAKE_BUFFER_RESERVE_CPU_WRITE, "test buffer")), 1);
    EXPECT_EQ(gpu_get_buffer_size(cw), 100u);
    EXPECT_FALSE(gpu_buffer_grow(cw, 200));
    EXPECT_EQ(log.count(3, GPU_MSG_BUFFER_GROW_NO_RESERVE), 1);
    gpu_destroy_buffer(cw);

    // A size of 0 is accepted when there is a reserve: the buffer starts with one 64 KiB step.
    GpuBuffer zero = make(GPU_BUFFER_GPU_WRITE, 0, nullptr, 1 << 20);
    EXPECT_EQ(gpu_get_buffer_size(zero), 65536u);
    EXPECT_TRUE(gpu_buffer_grow(zero, 1000));  // not larger: nothing changes
    EXPECT_EQ(gpu_get_buffer_size(zero), 65536u);
    // Sizes are rounded up to 64 KiB before the check against the reserve, and the message shows
    // the rounded one: 1048577 becomes 17 * 65536 = 1114112, against 16 * 65536 = 1048576.
    EXPECT_FALSE(gpu_buffer_grow(zero, (1 << 20) + 1));
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_BUFFER_GROW_EXCEEDS_RESERVE, 1114112, 1048576)), 1);
    gpu_destroy_buffer(zero);

    // Device-local growth keeps the contents (a copy here: lavapipe has no sparse binding).
    std::vector<u32> words = iota_words(16384, 1);
    GpuBuffer rw = make(GPU_BUFFER_GPU_WRITE, 65536, words.data(), 1 << 20, 1);
    // One byte over the first step takes a whole second one: 65537 rounds up to 131072.
    EXPECT_TRUE(gpu_buffer_grow(rw, 65537));
    EXPECT_EQ(gpu_get_buffer_size(rw), 131072u);
    std::vector<u8> got = read_back(rw, 65536);
    EXPECT_EQ(memcmp(got.data(), words.data(), 65536), 0);
    gpu_destroy_buffer(rw);

    // Persistent growth, through the address reservation and through copies: contents stay.
    for (b32 disable_placeholders : {0, 1}) {
        vulkan_set_buffer_growth_modes(1, disable_placeholders);
        GpuBuffer pers = make(GPU_BUFFER_PERSISTENT, 65536, words.data(), 1 << 20);
        void* before = gpu_buffer_mapped_ptr(pers);
        // 300000 bytes need five steps of 65536, hence 327680. This is an assertion because the
        // memset below writes up to the new end.
        ASSERT_TRUE(gpu_buffer_grow(pers, 300000));
        EXPECT_EQ(gpu_get_buffer_size(pers), 327680u);
        // The pointer is fetched again after growth: when growth goes through a copy, the old
        // mapping need not stay valid. Only the address reservation promises the same address.
        u8* after = (u8*)gpu_buffer_mapped_ptr(pers);
        if (!disable_placeholders && dev->placeholders_in_use) {
            EXPECT_EQ(after, before) << "the mapping must not move";
        }
        EXPECT_EQ(memcmp(after, words.data(), 65536), 0);
        // Fills just the added part, so the read-back can tell the kept contents from the new
        // bytes and reach the very last one, 327679.
        memset(after + 65536, 0xAB, 327680 - 65536);
        // Copies from the grown buffer walk its regions.
        std::vector<u8> tail = read_back(pers, 327680);
        EXPECT_EQ(memcmp(tail.data(), words.data(), 65536), 0);
        EXPECT_EQ(tail[327679], 0xAB);
        gpu_destroy_buffer(pers);
    }
    // The modes are not tied to one buffer, so they go back to their defaults for whatever runs
    // later.
    vulkan_set_buffer_growth_modes(0, 0);
    EXPECT_EQ(log.count(3, "failed"), 0);
}

TEST_F(GpuBufferTest, UploadStagingRing) {
    GpuUploadRing* ring = &dev->upload_ring;
    // The test edits the ring's positions by hand, so uploads in flight must be finished and their
    // space retired first.
    gpu_wait_idle();
    vulkan_retire_allocators();
    VulkanUploadStaging s;
    // Exactly the ring's size fits when nothing is outstanding.
    ring->reclaimed_position = ring->write_position = align_up(ring->write_position, ring->size);
    ASSERT_TRUE(vulkan_upload_staging_alloc(ring->size, &s, 0));
    EXPECT_EQ(s.buffer, ring->memory.buffer);
    EXPECT_EQ(s.offset, 0u);
    // Now it is outstanding: the next request takes a dedicated buffer.
    VulkanUploadStaging d;
    ASSERT_TRUE(vulkan_upload_staging_alloc(512, &d, 0));
    EXPECT_NE(d.buffer, ring->memory.buffer);
    vulkan_upload_staging_release(&d);
    // One byte more than the ring is always dedicated.
    ASSERT_TRUE(vulkan_upload_staging_alloc(ring->size + 1, &d, 0));
    EXPECT_NE(d.buffer, ring->memory.buffer);
    vulkan_upload_staging_release(&d);
    // 100 bytes before the end, 512 bytes start at offset 0 of the next turn.
    dev->copy_batch.has_ring_position = 0;
    // The base starts a later turn of the ring. Writing stands 100 bytes before it with 1024 bytes
    // still outstanding. A request of 512 cannot be split across the end, so the 100 bytes are
    // skipped and it begins at the base, which is offset 0.
    u64 base = align_up(ring->write_position, ring->size) + ring->size;
    ring->reclaimed_position = base - 100 - 1024;
    ring->write_position = base - 100;
    ASSERT_TRUE(vulkan_upload_staging_alloc(512, &s, 0));
    EXPECT_EQ(s.offset, 0u);
    EXPECT_EQ(s.ring_position, base);
    // Nothing was recorded for these allocations, so no finished copy would ever give their space
    // back. The ring is marked empty and the batch's bookkeeping cleared by hand.
    ring->reclaimed_position = ring->write_position;
    dev->copy_batch.has_ring_position = 0;
    dev->copy_batch.bytes_used = 0;
}

TEST_F(GpuBufferTest, UniformChainPlacementGrowthAndFull) {
    LogCapture log;
    gpu_begin_frame();
    GpuUniformChain* chain = &dev->uniform_chains[dev->frame_slot];
    // Neither 9 is a result the test expects, so a call that fails to write its outputs shows up.
    u32 block = 9, offset = 9;
    ASSERT_NE(gpu_upload_uniforms(1, &block, &offset), nullptr);
    u32 first = offset;
    ASSERT_NE(gpu_upload_uniforms(1, &block, &offset), nullptr);
    // A one-byte upload still takes 256 bytes, which keeps each block's offset on a 256-byte step
    // from the last.
    EXPECT_EQ(offset, first + 256);
    EXPECT_EQ(block, 0u);

    void* cpu = nullptr;
    GpuUniformRef ref = gpu_alloc_uniforms(64, &cpu);
    EXPECT_NE(cpu, nullptr);
    EXPECT_EQ(ref.frame, gpu_get_frame_index());
    EXPECT_EQ(ref.size, 64u);

    // A full chain drops the request with the message (blocks are faked: 16 views of block 0).
    u32 saved_count = chain->block_count, saved_current = chain->current_block, saved_offset = chain->current_offset;
    for (u32 i = saved_count; i < GPU_UNIFORM_CHAIN_BLOCKS; ++i) chain->blocks[i] = chain->blocks[0];
    chain->block_count = GPU_UNIFORM_CHAIN_BLOCKS;
    chain->current_block = GPU_UNIFORM_CHAIN_BLOCKS - 1;
    // Leaves 16 bytes in the last block. 1024 bytes do not fit there and no further block may be
    // added, so the chain is full.
    chain->current_offset = chain->blocks[0].size - 16;
    EXPECT_EQ(gpu_upload_uniforms(1024, &block, &offset), nullptr);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_UNIFORM_CHAIN_FULL, 16, 1024)), 1);
    // The failed allocation also has to clear the pointer, which still holds the address from the
    // successful one above.
    EXPECT_EQ(gpu_alloc_uniforms(1024, &cpu).size, 0u);
    EXPECT_EQ(cpu, nullptr);
    // The faked entries all name the memory of block 0. They are emptied so that the chain does
    // not hold one block many times over.
    for (u32 i = saved_count; i < GPU_UNIFORM_CHAIN_BLOCKS; ++i) chain->blocks[i] = {};
    chain->block_count = saved_count;
    chain->current_block = saved_current;
    chain->current_offset = saved_offset;
    gpu_end_frame();
}

TEST_F(GpuBufferTest, FrameUniformRegistry) {
    LogCapture log;
    GpuFrameUniformRegistry* reg = &dev->frame_uniforms;
    // Other code may have registered blocks already, so entries are counted from here rather than
    // from 0.
    u32 base = reg->count;
    gpu_register_frame_uniform_block(0xA0000001u, 64);
    gpu_register_frame_uniform_block(0xA0000001u, 64);
    EXPECT_EQ(reg->count, base + 1);
    EXPECT_EQ(log.count(2, "gpu_register_frame_uniform_block"), 0);
    // A larger size for a known hash only warns: the entry keeps its first size of 64, and no
    // second entry is added.
    gpu_register_frame_uniform_block(0xA0000001u, 128);
    EXPECT_EQ(log.count(2, gpu_msg(GPU_MSG_FRAME_UNIFORM_BLOCK_GREW, "a0000001", 64, 128)), 1);
    EXPECT_EQ(reg->entries[base].size, 64u);
    // The index is part of the hash, so each call adds a new entry until the table is full. The
    // next new hash is then dropped with a warning.
    for (u32 i = reg->count; i < GPU_FRAME_UNIFORM_ENTRIES; ++i) gpu_register_frame_uniform_block(0xB0000000u + i, 16);
    EXPECT_EQ(reg->count, GPU_FRAME_UNIFORM_ENTRIES);
    gpu_register_frame_uniform_block(0xC0000000u, 16);
    EXPECT_EQ(log.count(2, gpu_msg(GPU_MSG_FRAME_UNIFORM_TABLE_FULL, "c0000000")), 1);

    u8 map[32];
    // The map is uninitialised and this value marks it as not built yet, so the first call has to
    // fill it in. Slot 3 then leads to the table index of its hash, while slot 4, whose hash is 0,
    // gives 255 for no entry.
    u32 built = 0xFFFFFFFFu;
    u32 hashes[32] = {};
    hashes[3] = 0xA0000001u;
    EXPECT_EQ(vulkan_frame_uniform_slot_map(map, &built, hashes, 3), base);
    EXPECT_EQ(vulkan_frame_uniform_slot_map(map, &built, hashes, 4), 255);
}

// ---------------------------------------------------------------------------
// Staged and stream buffers

GpuStagedBuffer ranges_only(u32 stride) {
    // There is no GPU buffer or memory behind this one. Marking ranges needs just the stride and
    // the range list, so these tests run without a device.
    GpuStagedBuffer sb = {};
    sb.stride = stride;
    return sb;
}

TEST(GpuStagedRanges, MergeRules) {
    // Whether two ranges merge depends on the gap in bytes, not in elements. At stride 16 a gap of
    // 60 elements (960 bytes) merges and one of 65 (1040 bytes) does not; at stride 2048 a single
    // element is already too far. The last case marks the later range first, and the order must
    // not matter.
    struct Case {
        u32 stride;
        u32 a_first, a_end, b_first, b_end;
        u32 ranges;
    } cases[] = {
        {16, 0, 10, 10, 20, 1}, {16, 0, 10, 70, 80, 1}, {16, 0, 10, 75, 80, 2},
        {2048, 0, 10, 10, 20, 1}, {2048, 0, 10, 11, 20, 2}, {16, 70, 80, 0, 10, 1},
    };
    for (const Case& c : cases) {
        GpuStagedBuffer sb = ranges_only(c.stride);
        gpu_staged_buffer_mark_range(&sb, c.a_first, c.a_end);
        gpu_staged_buffer_mark_range(&sb, c.b_first, c.b_end);
        EXPECT_EQ(sb.dirty_count, c.ranges) << c.stride << " " << c.b_first;
        if (c.ranges == 1) {
            // A merged range spans both ranges and the gap between them, so clean elements in the
            // gap are uploaded as well.
            EXPECT_EQ(sb.dirty[0].first, std::min(c.a_first, c.b_first));
            EXPECT_EQ(sb.dirty[0].end, std::max(c.a_end, c.b_end));
        }
    }
    GpuStagedBuffer sb = ranges_only(4096);
    gpu_staged_buffer_mark_dirty(&sb, 5, 0);
    // 0xFFFFFFF0 + 0x20 passes 32 bits and wraps to 0x10, an end before the start.
    gpu_staged_buffer_mark_dirty(&sb, 0xFFFFFFF0u, 0x20);  // wraps: ignored
    EXPECT_EQ(sb.dirty_count, 0u);
    // 17 far-apart ranges: the closest neighbours merge (the first pair on a tie).
    for (u32 i = 0; i < 17; ++i) gpu_staged_buffer_mark_dirty(&sb, i * 100 + (i == 9 ? 95 : 0), 1);
    ASSERT_EQ(sb.dirty_count, 16u);
    EXPECT_EQ(sb.dirty[8].first, 800u);
    EXPECT_EQ(sb.dirty[9].first, 995u);
    EXPECT_EQ(sb.dirty[9].end, 1001u);
    GpuStagedBuffer tie = ranges_only(4096);
    // Here every gap is 99 elements, so the first pair, [0, 1) and [100, 101), gives way.
    for (u32 i = 0; i < 17; ++i) gpu_staged_buffer_mark_dirty(&tie, i * 100, 1);
    EXPECT_EQ(tie.dirty[0].end, 101u);
}

// Zero fields take their defaults; set fields are kept as given.
TEST(GpuStagedBufferDesc, DefaultsFillOnlyZeroFields) {
    GpuStagedBufferDesc staged = {};
    EXPECT_EQ(gpu_staged_buffer_desc_defaults(&staged).max_allocs, GPU_STAGED_DEFAULT_MAX_ALLOCS);
    staged.max_allocs = 7;
    staged.stride = 64;
    GpuStagedBufferDesc kept = gpu_staged_buffer_desc_defaults(&staged);
    EXPECT_EQ(kept.max_allocs, 7u);
    EXPECT_EQ(kept.stride, 64u);

    GpuStreamBufferDesc stream = {};
    EXPECT_EQ(gpu_stream_buffer_desc_defaults(&stream).dirty_frames, GPU_STREAM_DEFAULT_DIRTY_FRAMES);
    // 1 is the smallest value that counts as set; only 0 asks for the default.
    stream.dirty_frames = 1;
    EXPECT_EQ(gpu_stream_buffer_desc_defaults(&stream).dirty_frames, 1u);
}

TEST(GpuStagedRanges, AppendOnlyRefusesFree) {
    // The threadsafe style runs the test again in a fresh process instead of continuing from a
    // fork, which matters in a program that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Everything but the stride is zero, and a buffer in that state counts as append-only, so any
    // free ends the process with the message.
    GpuStagedBuffer sb = ranges_only(16);
    EXPECT_DEATH(gpu_staged_buffer_free(&sb, 0), GPU_MSG_STAGED_FREE_APPEND_ONLY);
}

TEST_F(GpuBufferTest, StagedBufferFlushesDirtyRanges) {
    TlsfHeap* heap = QV_TLSF_CREATE(QV_MB(16), QV_KB(64));
    Allocator al;
    tlsf_allocator(&al, heap);
    GpuStagedBufferDesc d = {};
    d.kind = 2;
    d.stride = 16;
    // 1024 elements of 16 bytes are 16 KiB, which the 64 KiB step rounds up to 4096 elements.
    // Capacity is the reserve, counted in elements.
    d.count = 1024;
    d.reserve = 65536;
    d.name = "staged test";
    d.allocator = &al;
    GpuStagedBuffer sb;
    gpu_staged_buffer_create(&sb, &d);
    EXPECT_EQ(sb.capacity, 65536u);
    EXPECT_EQ(sb.committed, 4096u);  // 64 KiB of 16-byte elements
    std::vector<u32> a = iota_words(40, 1), b = iota_words(8, 500);
    GpuStagedAlloc first = gpu_staged_buffer_append(&sb, a.data(), 10);
    u32 token = 0;
    // Picks the last two of the 5000 elements, so the 32 bytes of b end exactly where the
    // allocation does.
    u32 far = gpu_staged_buffer_alloc(&sb, 5000, &token) + 4998;  // past the committed elements: grows
    EXPECT_GE(sb.committed, far + 2);
    // The pointer is asked for after the allocation, since growth may have moved the memory.
    memcpy((u8*)gpu_staged_buffer_ptr(&sb) + (u64)far * 16, b.data(), 32);
    gpu_staged_buffer_mark_dirty(&sb, far, 2);
    // The append marked its own range, while the allocation marked nothing: memory written through
    // the pointer has to be marked by hand or it never reaches the GPU.
    EXPECT_EQ(sb.dirty_count, 2u);
    gpu_begin_frame();
    gpu_staged_buffer_flush(&sb);
    gpu_end_frame();
    EXPECT_EQ(sb.dirty_count, 0u);
    std::vector<u8> got = read_back(gpu_staged_buffer_handle(&sb), (far + 2) * 16);
    EXPECT_EQ(memcmp(got.data() + first.first * 16, a.data(), 160), 0);
    EXPECT_EQ(memcmp(got.data() + (u64)far * 16, b.data(), 32), 0);
    gpu_staged_buffer_free(&sb, token);
    // The buffer was given this allocator, so it goes before the heap.
    gpu_staged_buffer_destroy(&sb);
    tlsf_destroy(heap);
}

TEST_F(GpuBufferTest, StreamBufferPagesAndReserve) {
    TlsfHeap* heap = QV_TLSF_CREATE(QV_MB(1), QV_KB(64));
    Allocator al;
    tlsf_allocator(&al, heap);
    GpuStreamBufferDesc d = {};
    d.kind = 2;
    d.stride = 4;
    d.count = 8192;
    d.reserve = 16384;
    d.allocator = &al;
    d.name = "stream test";
    GpuStreamBuffer s;
    gpu_stream_buffer_create(&s, &d);
    gpu_begin_frame();
    gpu_stream_buffer_flush(&s);  // the initial pages
    gpu_end_frame();
    // A written page has to be flushed in three frames before its counter reaches 0. The frame
    // above was the first for the initial pages, so by the end of this loop they are done.
    for (u32 i = 0; i < 3; ++i) {
        gpu_begin_frame();
        gpu_stream_buffer_flush(&s);
        gpu_end_frame();
    }
    EXPECT_EQ(s.page_counters[0], 0u);
    std::vector<u32> v = iota_words(10, 77);
    gpu_stream_buffer_write(&s, 4100, v.data(), 10);
    // Elements 4100 to 4109 lie in page 1. The write restarts its counter at 3 and records the
    // touched part, end exclusive.
    EXPECT_EQ(s.page_counters[1], 3u);
    EXPECT_EQ(s.page_first[1], 4100u);
    EXPECT_EQ(s.page_end[1], 4110u);
    for (u32 i = 0; i < 3; ++i) {
        gpu_begin_frame();
        gpu_stream_buffer_flush(&s);
        gpu_end_frame();
        EXPECT_EQ(s.page_counters[1], 2u - i);
    }
    // Once the counter reaches 0 the range is emptied. A first of all ones lets the next write's
    // start win as the minimum.
    EXPECT_EQ(s.page_first[1], 0xFFFFFFFFu);
    std::vector<u8> got = read_back(gpu_stream_buffer_handle(&s), 4110 * 4);
    EXPECT_EQ(memcmp(got.data() + 4100 * 4, v.data(), 40), 0);

    // Growth inside the reserve keeps the old elements; beyond it the write is dropped.
    gpu_stream_buffer_write(&s, 9000, v.data(), 10);
    EXPECT_GE(s.count, 9010u);
    EXPECT_EQ(memcmp(s.mapped[2] + 4100 * 4, v.data(), 40), 0);
    LogCapture log;
    // 16380 + 10 = 16390 exceeds the reserve by 6. The whole write is dropped, not just its tail,
    // and the high-water mark stays at the end of the last accepted write.
    gpu_stream_buffer_write(&s, 16380, v.data(), 10);
    EXPECT_EQ(log.count(3, gpu_msg(GPU_MSG_STREAM_BEYOND_RESERVE, "stream test", 16390, 16384)), 1);
    EXPECT_EQ(s.high_water, 9010u);
    gpu_stream_buffer_destroy(&s);
    tlsf_destroy(heap);
}

// ---------------------------------------------------------------------------
// Barriers

TEST_F(GpuBufferTest, BufferTransitionsAndBatching) {
    GpuBuffer stat = make(GPU_BUFFER_STATIC, 256);
    GpuBuffer rw = make(GPU_BUFFER_GPU_WRITE, 256);
    VulkanBuffer* r = vulkan_resolve_buffer(rw.id);
    gpu_begin_frame();
    // Takes a copy of the pending barriers before the batch ends, because ending it records them
    // and empties the list.
    auto batched = [&](auto fn) {
        gpu_barrier_batch_begin();
        fn();
        std::vector<VulkanBarrier> out(gpu_list_items<VulkanBarrier>(&dev->barrier_batch),
                                       gpu_list_items<VulkanBarrier>(&dev->barrier_batch) + dev->barrier_batch.count);
        gpu_barrier_batch_end();
        return out;
    };
    EXPECT_TRUE(batched([&] { gpu_buffer_transition(stat, GPU_RESOURCE_USAGE_READ); }).empty());
    EXPECT_TRUE(batched([&] {
                    gpu_buffer_transition(stat, GPU_RESOURCE_USAGE_RENDER_TARGET);
                    gpu_buffer_transition(stat, GPU_RESOURCE_USAGE_DEPTH_WRITE);
                    gpu_buffer_transition(stat, 99);
                }).empty());
    // The buffer is already writable, so no state changes, but a second write must still wait for
    // the first: that takes a UAV barrier.
    auto twice = batched([&] { gpu_buffer_transition(rw, GPU_RESOURCE_USAGE_WRITE); });
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].type, (u32)VULKAN_BARRIER_UAV);
    auto read = batched([&] { gpu_buffer_transition(rw, GPU_RESOURCE_USAGE_READ); });
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].type, (u32)VULKAN_BARRIER_UAV);
    EXPECT_EQ(r->state, GPU_STATE_UNORDERED_ACCESS);
    // Leaving the writable state takes two barriers in this order: the first finishes the shader
    // writes, the second moves the buffer to its new state.
    auto indirect = batched([&] { gpu_buffer_transition(rw, GPU_RESOURCE_USAGE_INDIRECT); });
    ASSERT_EQ(indirect.size(), 2u);
    EXPECT_EQ(indirect[0].type, (u32)VULKAN_BARRIER_UAV);
    EXPECT_EQ(indirect[1].type, (u32)VULKAN_BARRIER_TRANSITION);
    EXPECT_EQ(indirect[1].before, GPU_STATE_UNORDERED_ACCESS);
    EXPECT_EQ(indirect[1].after, GPU_STATE_INDIRECT_ARGUMENT);
    EXPECT_EQ(r->state, GPU_STATE_INDIRECT_ARGUMENT);

    // The 65th batched barrier is recorded at once with a WARN; the 64 go at the batch's end.
    LogCapture log;
    gpu_barrier_batch_begin();
    VulkanBarrier u = vulkan_buffer_uav_barrier(r->buffer);
    for (u32 i = 0; i < 65; ++i) gpu_submit_barrier(&u);
    EXPECT_EQ(dev->barrier_batch.count, 64u);
    EXPECT_EQ(log.count(2, GPU_MSG_BARRIER_BATCH_OVERFLOW), 1);
    gpu_barrier_batch_end();
    EXPECT_EQ(dev->barrier_batch.count, 0u);
    gpu_end_frame();
    gpu_destroy_buffer(stat);
    gpu_destroy_buffer(rw);
}

TEST_F(GpuBufferTest, TextureStateTracking) {
    // A real image, so that the recorded barriers are checked by the validation layer.
    VkImageCreateInfo ii = {};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {8, 8, 1};
    ii.mipLevels = 3;
    ii.arrayLayers = 2;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    // The usage must cover each layout the test moves the image to: copy target, shader read and
    // storage.
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image;
    ASSERT_EQ(vkCreateImage(dev->device, &ii, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev->device, image, &req);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size,
                               vulkan_find_memory_type(req.memoryTypeBits, 0, 0)};
    VkDeviceMemory memory;
    ASSERT_EQ(vkAllocateMemory(dev->device, &ai, nullptr, &memory), VK_SUCCESS);
    vkBindImageMemory(dev->device, image, memory, 0);

    VulkanTexture t = {};
    t.image = image;
    gpu_begin_frame();
    // From UNDEFINED: the first transition is recorded by hand, then tracking takes over.
    vulkan_texture_states_init(&t, 3, 2, GPU_STATE_COPY_DEST, GPU_RESOURCE_USAGE_COPY_DST);
    {
        VkImageMemoryBarrier2 b = {};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
        b.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
        b.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        // An undefined old layout lets the driver discard the contents, which is fine for an image
        // that holds nothing yet.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 3, 0, 2};
        VkDependencyInfo di = {};
        di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
        di.imageMemoryBarrierCount = 1;
        di.pImageMemoryBarriers = &b;
        vkCmdPipelineBarrier2(dev->frame_list, &di);
    }
    // Mips 1 and 2 to shader read; then the whole texture: one barrier per layer's mip 0.
    vulkan_texture_transition_range(&t, 1, 5, 0, 2, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    gpu_barrier_batch_begin();
    // Subresources are numbered layer * 3 + mip. Those already in the target state are skipped,
    // which leaves 0 * 3 + 0 = 0 and 1 * 3 + 0 = 3.
    vulkan_texture_transition(&t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    ASSERT_EQ(dev->barrier_batch.count, 2u);
    const VulkanBarrier* b = gpu_list_items<VulkanBarrier>(&dev->barrier_batch);
    EXPECT_EQ(b[0].subresource, 0u);
    EXPECT_EQ(b[1].subresource, 3u);  // mip 0 of layer 1
    EXPECT_TRUE(vulkan_barriers_name_subresource(b, 2, 3));
    EXPECT_FALSE(vulkan_barriers_name_subresource(b, 2, 1));
    gpu_barrier_batch_end();
    // Uniform now: the whole-texture transition is a single barrier; the same state none.
    gpu_barrier_batch_begin();
    vulkan_texture_transition(&t, GPU_STATE_UNORDERED_ACCESS, GPU_RESOURCE_USAGE_WRITE);
    vulkan_texture_transition(&t, GPU_STATE_UNORDERED_ACCESS, GPU_RESOURCE_USAGE_WRITE);
    ASSERT_EQ(dev->barrier_batch.count, 1u);
    EXPECT_EQ(gpu_list_items<VulkanBarrier>(&dev->barrier_batch)[0].subresource, GPU_ALL_SUBRESOURCES);
    gpu_barrier_batch_end();
    EXPECT_EQ(t.whole_state, GPU_STATE_UNORDERED_ACCESS);
    EXPECT_EQ(t.states[5], GPU_STATE_UNORDERED_ACCESS);
    gpu_end_frame();
    // A made-up fence marks an upload as pending. The call clears it, sets the tracked states to
    // shader read and returns the barrier, which is only inspected here and not recorded.
    t.upload_fence = 42;
    VkImageMemoryBarrier2 landed = vulkan_texture_upload_landed(&t);
    EXPECT_EQ(landed.newLayout, VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL);
    EXPECT_EQ(t.upload_fence, 0u);
    EXPECT_EQ(t.states[4], GPU_STATE_SHADER_RESOURCE);
    EXPECT_EQ(t.whole_last_use, (u32)GPU_RESOURCE_USAGE_READ);
    // The submitted frame still refers to the image, so the GPU must be done before it is
    // destroyed.
    gpu_wait_idle();
    vulkan_texture_states_free(&t);
    vkDestroyImage(dev->device, image, nullptr);
    vkFreeMemory(dev->device, memory, nullptr);
}

}  // namespace
