// Device start-up, the adapter description, device loss and shutdown.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// A zero field asks for the default and a non-zero field is kept, apart from max_anisotropy,
// capped at 16, and frame_latency, capped at 3. The fixture's start-up test expects the same
// defaults on a live device.
TEST(GpuInitDesc, ZeroFieldsTakeDefaultsAndLimitsAreClamped) {
    GpuInitDesc zero = {};
    GpuInitDesc d = gpu_init_desc_defaults(&zero);
    EXPECT_EQ(d.max_buffers, 2048u);
    EXPECT_EQ(d.max_textures, 512u);
    EXPECT_EQ(d.max_pipelines, 256u);
    EXPECT_EQ(d.max_render_targets, 256u);
    EXPECT_EQ(d.max_compute_pipelines, 256u);
    EXPECT_EQ(d.max_pending_uploads, 512u);
    EXPECT_EQ(d.frame_release_reserve, 512u);
    EXPECT_EQ(d.upload_ring_size, 67108864ull);
    EXPECT_EQ(d.max_anisotropy, 8u);
    EXPECT_EQ(d.frame_latency, 3u);

    struct Case {
        u32 anisotropy, latency, want_anisotropy, want_latency;
    } cases[] = {
        {32, 0, 16, 3}, {16, 4, 16, 3}, {1, 2, 1, 2}, {8, 1, 8, 1}, {0, 3, 8, 3}, {17, 99, 16, 3},
    };
    // Two fields share each row to show that they are resolved independently. In {0, 3, 8, 3} the
    // zero anisotropy becomes 8 while latency 3 is kept; in {17, 99, 16, 3} both are over the
    // limit and cut. max_buffers stays at 10, so a small request is not raised to the 2048
    // default.
    for (const Case& c : cases) {
        GpuInitDesc in = {};
        in.max_anisotropy = c.anisotropy;
        in.frame_latency = c.latency;
        in.max_buffers = 10;
        GpuInitDesc out = gpu_init_desc_defaults(&in);
        EXPECT_EQ(out.max_anisotropy, c.want_anisotropy) << c.anisotropy;
        EXPECT_EQ(out.frame_latency, c.want_latency) << c.latency;
        EXPECT_EQ(out.max_buffers, 10u);
    }
}

TEST(GpuAdapterInfo, VendorNames) {
    const std::pair<u32, const char*> cases[] = {
        {0x1002, "AMD"},  {0x1022, "AMD"},     {0x1010, "Imagination"}, {0x106B, "Apple"},
        {0x10DE, "NVIDIA"}, {0x13B5, "ARM"},   {0x1414, "Microsoft"},   {0x14E4, "Broadcom"},
        {0x5143, "Qualcomm"}, {0x8086, "Intel"}, {0x10005, "Mesa"},      {0x1234, ""},
        {0, ""},
    };
    // An unknown id and id 0 both give an empty string and not a null pointer, so callers can
    // print the result without checking it. 0x10005 needs more than 16 bits, so the id must not be
    // narrowed to a 16-bit PCI vendor id before the lookup.
    for (const auto& c : cases) EXPECT_STREQ(gpu_vendor_name(c.first), c.second) << std::hex << c.first;
}

TEST(GpuAdapterInfo, TextFieldsAreTrimmedAndCut) {
    char out[64];
    const char padded[] = "  llvmpipe (LLVM)   \0\0\0  ";
    // The length leaves out only the literal's own terminator, so the embedded zero bytes and the
    // spaces after them belong to the source range. The copied string must still end right after
    // the closing parenthesis.
    vulkan_info_copy_text(out, sizeof(out), padded, sizeof(padded) - 1);
    EXPECT_STREQ(out, "llvmpipe (LLVM)");

    // A 64-byte buffer holds 63 characters and the terminator, so 100 characters lose their last
    // 37. The leading 'a' shows that the cut is made at the end and not at the front.
    std::string hundred(100, 'x');
    hundred[0] = 'a';
    vulkan_info_copy_text(out, sizeof(out), hundred.c_str(), 100);
    EXPECT_EQ(strlen(out), 63u);
    EXPECT_EQ(out[0], 'a');

    // Text made only of padding trims to nothing; the output must still be terminated, or the 63
    // characters of the previous copy would show through.
    vulkan_info_copy_text(out, sizeof(out), "    ", 4);
    EXPECT_STREQ(out, "");
}

TEST(GpuAdapterInfo, DriverVersionParts) {
    // NVIDIA packs 10.8.8.6 bits; others use the major.minor.patch encoding.
    u32 nvidia = (535u << 22) | (54u << 14) | (3u << 6) | 1u;
    EXPECT_EQ(vulkan_driver_version(0x10DE, nvidia), (535ull << 48) | (54ull << 32) | (3ull << 16) | 1ull);
    u32 mesa = VK_MAKE_VERSION(22, 3, 6);
    // The three-part encoding has no fourth number, so the low 16 bits stay zero.
    EXPECT_EQ(vulkan_driver_version(0x10005, mesa), (22ull << 48) | (3ull << 32) | (6ull << 16));
}

// Without gpu_init (a fresh child process) every query answers "no device".
TEST(GpuWithoutDevice, QueriesAnswerNoDevice) {
    // The checks are folded into one bool because the parent sees only the child's exit code. The
    // three void calls have no result to compare: reaching _exit(0) after them is the proof that
    // they return normally with no device. _exit also keeps the child from running the parent's
    // exit handlers.
    EXPECT_EXIT(
        {
            GpuDeviceInfo info = gpu_get_device_info();
            GpuDeviceInfo zero = {};
            bool ok = !gpu_is_initialized() && memcmp(&info, &zero, sizeof(info)) == 0 &&
                      gpu_get_clip_conventions() == 0x100000000ull && gpu_get_frame_index() == 0 &&
                      !gpu_is_device_lost() && gpu_set_sync_interval(2) == 0 && gpu_timer_count() == 0 &&
                      gpu_timer_create("none").id == 0;
            gpu_shutdown();
            gpu_wait_idle();
            gpu_end_frame();
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(GpuWithoutDevice, LimitNegotiationIsFatal) {
    // The message macro is used as a regular expression and is matched against what the dying
    // child writes to stderr.
    EXPECT_DEATH(wgpu_get_limit(), GPU_MSG_WGPU_GET_LIMIT);
}

static const GpuMemoryEntry* find_entry(const char* label, u32 nth = 0) {
    GpuMemoryReport* r = gpu_get_memory_report();
    for (u32 i = 0; i < r->count; ++i) {
        // The && chain makes nth count down on label matches only, so nth = 2 finds the third
        // entry with that label. Entries without a label are skipped before strcmp can read a null
        // pointer. The result points into the report itself and is not a copy.
        if (r->entries[i].label && strcmp(r->entries[i].label, label) == 0 && nth-- == 0) return &r->entries[i];
    }
    return nullptr;
}

TEST_F(GpuDeviceTest, StartsFromAnAllZeroDescription) {
    EXPECT_EQ(init_messages(), 0u) << "the validation layer reported messages during start-up";
    EXPECT_TRUE(gpu_is_initialized());

    const std::pair<GpuTableKind, u32> tables[] = {
        {GPU_TABLE_BUFFERS, 2048}, {GPU_TABLE_PIPELINES, 256}, {GPU_TABLE_COMPUTE_PIPELINES, 256},
        {GPU_TABLE_TEXTURES, 512}, {GPU_TABLE_RENDER_TARGETS, 256},
    };
    // max_capacity is the hard limit taken from the description, while capacity is what the table
    // holds at present and may start far smaller.
    for (const auto& t : tables) {
        EXPECT_EQ(dev->tables[t.first].max_capacity, t.second) << t.first;
        EXPECT_GE(dev->tables[t.first].capacity, 8u);
        // Each table's arena covers exactly its maximum.
        EXPECT_EQ(arena_reserved(dev->table_arenas[t.first]),
                  gpu_arena_reserve_bytes(handle_array_layout(t.second, vulkan_table_record_size(t.first)).total));
    }
    EXPECT_EQ(dev->timers.max_capacity, 0u);
    EXPECT_EQ(dev->pending_uploads.max_capacity, 512u);
    // The landed list is sized as 16 full pending lists, 8192 entries, because uploads move there
    // from the pending list and stay until a frame begins.
    EXPECT_EQ(dev->landed_uploads.max_capacity, 16u * 512u);
    EXPECT_EQ(dev->anisotropy, 8u);
    EXPECT_EQ(dev->frame_latency, 3u);
    EXPECT_EQ(dev->upload_ring.size, 67108864ull);
    // These are sizes for one frame slot. With three slots they give the 48 MiB and 12 MiB totals
    // that the memory tracker is expected to report further down.
    EXPECT_EQ(dev->dynamic_arena.per_frame_size, 16ull << 20);
    EXPECT_EQ(dev->staging_arena.per_frame_size, 4ull << 20);
    EXPECT_EQ(dev->texture_pool.capacity, 512u);
    EXPECT_EQ(dev->storage_pool.capacity, 256u);
    EXPECT_EQ(dev->rtv_pool.capacity, 256u);
    EXPECT_EQ(dev->dsv_pool.capacity, 256u);
    EXPECT_EQ(dev->timer_indices.capacity, 64u);
    EXPECT_GT(dev->timestamp_frequency, 0u);
    EXPECT_NE(dev->timestamp_pool, nullptr);
    EXPECT_NE(dev->frame_timer_pool, nullptr);
    for (u32 i = 0; i < GPU_FRAME_SLOTS; ++i) EXPECT_EQ(dev->uniform_chains[i].block_count, 1u);

    // No window: no swap chain, no back-buffer depth, and swap-chain calls do nothing.
    EXPECT_TRUE(dev->no_window);
    EXPECT_EQ(dev->swapchain, nullptr);
    EXPECT_EQ(dev->backbuffer_depth.handle, 0u);
    EXPECT_EQ(gpu_set_sync_interval(2), 0u);
    // The size is ignored and not stored for later: width is still 0 afterwards.
    gpu_resize_swapchain(640, 480);
    EXPECT_EQ(dev->swapchain, nullptr);
    EXPECT_EQ(dev->width, 0u);

    GpuDeviceInfo info = gpu_get_device_info();
    EXPECT_STREQ(info.backend, "vulkan");
    EXPECT_STREQ(info.vendor, "Mesa");
    EXPECT_EQ(info.vendor_id, 0x10005u);
    EXPECT_EQ(info.adapter_kind, (u32)GPU_ADAPTER_SOFTWARE);
    EXPECT_NE(strstr(info.adapter, "llvmpipe"), nullptr) << info.adapter;
    EXPECT_GT(strlen(info.driver), 6u);
    EXPECT_GT(info.video_memory, 0u);
    EXPECT_EQ(gpu_get_clip_conventions(), 0x100000000ull);

    // The layer's own memory is in the tracker, in the internal category.
    const std::pair<const char*, u64> internal[] = {
        {"dynamic_arena", 48ull << 20}, {"staging_arena", 12ull << 20}, {"upload_ring", 64ull << 20},
        {"uniform_block", 8ull << 20},
    };
    for (const auto& e : internal) {
        const GpuMemoryEntry* entry = find_entry(e.first);
        // An assert is needed here, since the next two checks dereference the entry.
        ASSERT_NE(entry, nullptr) << e.first;
        EXPECT_EQ(entry->size, e.second) << e.first;
        EXPECT_EQ(entry->category, (u32)GPU_MEMORY_INTERNAL);
    }
    // Mapped ranges above 4096 pages are not measured; the 12 MiB staging arena is.
    EXPECT_EQ(find_entry("dynamic_arena")->resident, 0u);
    // With 4 KiB pages the ring's 64 MiB is 16384 pages and the dynamic arena's 48 MiB is 12288,
    // both over the limit. The staging arena's 12 MiB is 3072 pages, so that one gets a real
    // figure.
    EXPECT_EQ(find_entry("upload_ring")->resident, 0u);
    EXPECT_GT(find_entry("staging_arena")->resident, 0u);  // its three arena headers are written
    // Index 2 is the third entry: each of the three frame slots has started with one uniform block
    // of its own.
    EXPECT_NE(find_entry("uniform_block", 2), nullptr);
    EXPECT_EQ(find_entry("backbuffer_depth"), nullptr);
}

TEST_F(GpuDeviceTest, MissedWaitDeadlineLatchesDeviceLoss) {
    run_frames(1);
    LogCapture log;
    gpu_set_wait_timeout(20);
    // Nothing submitted so far signals a value this far ahead, so the wait can end only through
    // the 20 ms deadline.
    u64 never = dev->last_signalled + 5;
    vulkan_wait_fence(never);
    // The last completed value is not known here: match the text before it.
    std::string deadline = gpu_msg(GPU_MSG_WAIT_DEADLINE, 20, never, "");
    // Formatting with an empty last argument leaves one closing character after the gap. Dropping
    // it turns the string into a prefix that matches whatever value was really logged.
    deadline.pop_back();
    EXPECT_EQ(log.count(LOG_ERROR, deadline), 1);
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_DEVICE_LOST, GPU_MSG_FRAME_FENCE_WAIT_DEADLINE_EXCEEDED)), 1);
    EXPECT_TRUE(gpu_is_device_lost());

    // Every later wait returns at once; frames neither open nor end.
    vulkan_wait_fence(never);
    // The count is still 1 after a second wait on the same value, so that wait left before it
    // reached the deadline path.
    EXPECT_EQ(log.count(LOG_ERROR, "vulkan: gpu wait deadline"), 1);
    // The frame index must stand still while the device is lost, or code that waits on frame
    // numbers would wait for frames that were not submitted.
    u64 serial = gpu_get_frame_index();
    gpu_begin_frame();
    EXPECT_FALSE(dev->in_frame);
    gpu_end_frame();
    EXPECT_EQ(gpu_get_frame_index(), serial);

    // The device itself is fine, so shutdown clears the latch and frames run again.
    gpu_shutdown();
    EXPECT_FALSE(gpu_is_device_lost());
    // Shutdown also drops the 20 ms override, so the short deadline does not leak into the frames
    // that follow. The frame index is not reset: the next frame counts on from serial.
    EXPECT_EQ(dev->wait_deadline_ms, 0u);
    run_frames(1);
    EXPECT_EQ(gpu_get_frame_index(), serial + 1);
}

TEST_F(GpuDeviceTest, DeviceRemovedBetweenFramesIsLoggedOnce) {
    run_frames(1);
    LogCapture log;
    vulkan_note_result(VK_ERROR_DEVICE_LOST);
    gpu_begin_frame();
    EXPECT_FALSE(dev->in_frame);
    gpu_end_frame();
    gpu_begin_frame();
    // Begin, end and begin again all meet the loss, yet there is one line in the log. The -4 is
    // the numeric value of VK_ERROR_DEVICE_LOST.
    EXPECT_EQ(log.count(LOG_ERROR, gpu_msg(GPU_MSG_DEVICE_LOST_RESULT, "VK_ERROR_DEVICE_LOST", -4)), 1);
    EXPECT_TRUE(gpu_is_device_lost());
    // A later report from inside the layer does not log again.
    vulkan_mark_device_lost("video decode failed");
    // The first reason wins: once the latch is set, a new reason is not reported.
    EXPECT_EQ(log.count(LOG_ERROR, "video decode failed"), 0);
    gpu_shutdown();
    EXPECT_FALSE(gpu_is_device_lost());
}

// Shared by all instantiations of destroy_record, in call order. It outlives a single test, so a
// test clears it before use.
std::vector<std::pair<u32, u64>> g_destroyed;

// What an object module's destroy does to its table (the Vulkan objects are its own business).
template <u32 Kind>
void destroy_record(void*, u64 handle) {
    // The hook receives only a context and a handle, so the table kind has to come from the
    // template argument.
    g_destroyed.emplace_back(Kind, handle);
    HandleArray* t = &g_gpu->tables[Kind];
    // This must run before the removal, which changes count. It checks that shutdown takes records
    // from the end of the live range.
    EXPECT_EQ(handle_array_handle_at(t, t->count - 1), handle) << "not the last live record";
    handle_array_remove(t, vulkan_table_record_size(Kind), handle);
}

TEST_F(GpuDeviceTest, ShutdownDestroysTheLastLiveRecordOfEachTableInOrder) {
    g_destroyed.clear();
    const u32 live[GPU_TABLE_KIND_COUNT] = {3, 1, 1, 2, 2};  // buffers, pipelines, compute, textures, targets
    std::vector<u64> handles[GPU_TABLE_KIND_COUNT];
    for (u32 k = 0; k < GPU_TABLE_KIND_COUNT; ++k) {
        // Zeroed records are enough here: the hooks below only log the handle and remove the
        // record, so no Vulkan object has to exist behind it.
        std::vector<u8> record(vulkan_table_record_size(k), 0);
        for (u32 i = 0; i < live[k]; ++i)
            handles[k].push_back(handle_array_add(&dev->tables[k], vulkan_table_record_size(k), record.data()));
    }
    gpu_vulkan_hooks.destroy_object[GPU_TABLE_BUFFERS] = destroy_record<GPU_TABLE_BUFFERS>;
    gpu_vulkan_hooks.destroy_object[GPU_TABLE_PIPELINES] = destroy_record<GPU_TABLE_PIPELINES>;
    gpu_vulkan_hooks.destroy_object[GPU_TABLE_COMPUTE_PIPELINES] = destroy_record<GPU_TABLE_COMPUTE_PIPELINES>;
    gpu_vulkan_hooks.destroy_object[GPU_TABLE_TEXTURES] = destroy_record<GPU_TABLE_TEXTURES>;
    gpu_vulkan_hooks.destroy_object[GPU_TABLE_RENDER_TARGETS] = destroy_record<GPU_TABLE_RENDER_TARGETS>;
    gpu_shutdown();
    for (u32 k = 0; k < GPU_TABLE_KIND_COUNT; ++k) EXPECT_EQ(dev->tables[k].count, 0u) << k;
    const u32 order[] = {GPU_TABLE_RENDER_TARGETS, GPU_TABLE_RENDER_TARGETS, GPU_TABLE_COMPUTE_PIPELINES,
                         GPU_TABLE_PIPELINES,      GPU_TABLE_TEXTURES,       GPU_TABLE_TEXTURES,
                         GPU_TABLE_BUFFERS,        GPU_TABLE_BUFFERS,        GPU_TABLE_BUFFERS};
    // 3 + 1 + 1 + 2 + 2 records make nine calls. The assert guards the fixed indices used below.
    ASSERT_EQ(g_destroyed.size(), 9u);
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(g_destroyed[i].first, order[i]) << i;
    // Always the last live record: the buffers go newest first.
    EXPECT_EQ(g_destroyed[6].second, handles[GPU_TABLE_BUFFERS][2]);
    // Buffers take positions 6 to 8 of the log, so position 8 holds the first buffer that was
    // added.
    EXPECT_EQ(g_destroyed[8].second, handles[GPU_TABLE_BUFFERS][0]);
    // The device carries on.
    run_frames(1);
}

}  // namespace
