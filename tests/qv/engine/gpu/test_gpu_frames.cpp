// Frames, submission batches, command-allocator recycling, deferred release
// and pending uploads on a headless lavapipe device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

namespace {

// Makes a real buffer with its own memory, so that release paths have something to destroy. The
// caller must pass the object on to a release or upload list, as nothing here frees it. The result
// is checked with EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
VulkanObject make_buffer_object(u64 size = 256) {
    VulkanMappedBuffer b;
    b32 map_failed = 0;
    VkResult r = vulkan_mapped_buffer_create(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0, 0, &b, &map_failed);
    EXPECT_EQ(r, VK_SUCCESS);
    return VulkanObject{(u64)b.buffer, b.memory, VK_OBJECT_TYPE_BUFFER};
}

TEST_F(GpuDeviceTest, FrameSlotsAndSerialsAdvanceTogether) {
    gpu_wait_idle();
    for (u32 i = 0; i < 5; ++i) {
        u64 serial = gpu_get_frame_index();
        u32 slot = gpu_get_frame_slot();
        u64 last = dev->last_signalled;
        gpu_begin_frame();
        EXPECT_TRUE(dev->in_frame);
        // The slot moves on when a frame ends and not when one begins, so code running between
        // frames already sees the slot of the next frame.
        EXPECT_EQ(gpu_get_frame_slot(), slot);
        gpu_end_frame();
        EXPECT_FALSE(dev->in_frame);
        EXPECT_EQ(gpu_get_frame_index(), serial + 1);
        EXPECT_EQ(gpu_get_frame_slot(), (slot + 1) % 3);
        EXPECT_EQ(dev->last_signalled, last + 1);
        // The slot remembers the fence value of the last frame that used it. That is the value to
        // wait for before the slot's memory and release list can be used again.
        EXPECT_EQ(dev->slot_fence_values[slot], last + 1);
    }
    // An open buffer batch is submitted at frame begin and advances the frame fence too.
    ASSERT_NE(vulkan_buffer_batch_begin(), nullptr);
    u64 last = dev->last_signalled;
    run_frames(1);
    // Two steps: one for the buffer batch that frame begin submits and one for the frame itself.
    EXPECT_EQ(dev->last_signalled, last + 2);
    EXPECT_FALSE(dev->buffer_batch.open);

    gpu_wait_idle();
    EXPECT_GE(vulkan_fence_completed(dev->frame_fence), dev->last_signalled);
}

TEST_F(GpuDeviceTest, BeginFrameRollsTheStatisticsOver) {
    // Clears draws counted by earlier work, so the first begin publishes exactly the two below.
    gpu_frame_stats_rollover();
    gpu_frame_stats_draw(6, 1);
    gpu_frame_stats_draw(6, 1);
    gpu_begin_frame();
    EXPECT_EQ(gpu_get_frame_stats().draws, 2u);
    gpu_end_frame();
    gpu_begin_frame();
    // No draw was made since the previous begin, so the published count falls back to zero and
    // does not accumulate.
    EXPECT_EQ(gpu_get_frame_stats().draws, 0u);
    gpu_end_frame();
}

TEST_F(GpuDeviceTest, ReleaseInsideAFrameWaitsForThatSlotToComeRound) {
    VulkanObject buffer = make_buffer_object();
    u64 tracked_before = gpu_get_memory_tracker_total();
    // Only the tracker entry is added here. It lets the test see the moment of destruction as a
    // drop of 256 bytes in the tracked total.
    gpu_memory_tracker_add((void*)buffer.handle, "test released buffer", GPU_MEMORY_BUFFER, 256, nullptr, 0);

    gpu_begin_frame();
    u32 slot = gpu_get_frame_slot();
    u32 before = dev->frame_releases[slot].count;
    gpu_defer_release_object(buffer);
    gpu_defer_release_object(VulkanObject{});  // nothing to release: ignored
    ASSERT_EQ(dev->frame_releases[slot].count, before + 1);
    const GpuReleaseEntry* e = &gpu_list_items<GpuReleaseEntry>(&dev->frame_releases[slot])[before];
    // The entry waits for the next value to be signalled, which is the signal of the frame now
    // open, because commands in that frame may still use the buffer.
    EXPECT_EQ(e->fence_value, dev->last_signalled + 1);
    gpu_end_frame();

    run_frames(2);  // the other two slots
    // Both frames ran in other slots, so neither looked at this list, even if the GPU has long
    // finished with the buffer.
    EXPECT_EQ(dev->frame_releases[slot].count, before + 1);
    EXPECT_EQ(gpu_get_memory_tracker_total(), tracked_before + 256);
    gpu_begin_frame();  // the same slot again: its fence has passed
    EXPECT_EQ(gpu_get_frame_slot(), slot);
    // The list empties completely, including the entries that were there before the test added its
    // own.
    EXPECT_EQ(dev->frame_releases[slot].count, 0u);
    EXPECT_EQ(gpu_get_memory_tracker_total(), tracked_before);
    gpu_end_frame();
}

TEST_F(GpuDeviceTest, ReleaseOutsideAFrameSubmitsTheOpenBufferBatchFirst) {
    u32 slot = vulkan_take_descriptor_slot(&dev->texture_pool);
    ASSERT_NE(vulkan_buffer_batch_begin(), nullptr);
    // Read after the batch is opened and before the release, so the single step checked below can
    // only come from submitting that batch.
    u64 last = dev->last_signalled;
    GpuReleaseEntry e = gpu_release_slot(GPU_RELEASE_TEXTURE_SLOT, slot);
    gpu_defer_release(&e);
    EXPECT_FALSE(dev->buffer_batch.open);
    EXPECT_EQ(dev->last_signalled, last + 1);
    const GpuList* list = &dev->frame_releases[dev->frame_slot];
    // Outside a frame there is no coming frame signal to rely on, so the entry takes the value of
    // the batch just submitted, which may hold commands that use the resource.
    EXPECT_EQ(gpu_list_items<GpuReleaseEntry>(list)[list->count - 1].fence_value, last + 1);
    vulkan_retire_all_releases();
    EXPECT_EQ(gpu_slot_pool_take(&dev->texture_pool), slot);  // given back, newest first
    // The direct take was only a probe, so the slot goes back to leave the pool as it was.
    gpu_slot_pool_give(&dev->texture_pool, slot);
}

// A static buffer's first upload made between frames steps the frame fence past its list, so a
// release deferred right after it waits for the copy; inside a frame the frame's signal does.
TEST_F(GpuDeviceTest, OneShotUploadBetweenFramesStepsTheFrameFence) {
    const u32 words[64] = {7};
    GpuBufferDesc d = {};
    d.kind = 2;
    d.size = sizeof words;
    d.data = words;
    d.label = "test: one-shot";
    // With the GPU idle and no batch open, the fence steps seen below come from the upload alone.
    gpu_wait_idle();
    const u64 last = dev->last_signalled;
    const u64 upload = dev->upload_context.last_fence_value;
    const GpuBuffer b = gpu_make_buffer(&d);
    ASSERT_NE(b.id, 0u);
    // The upload has its own fence, separate from the frame fence, and both move by one. Releases
    // compare against the frame fence only, which is why it has to move as well.
    EXPECT_EQ(dev->upload_context.last_fence_value, upload + 1);
    EXPECT_EQ(dev->last_signalled, last + 1);
    gpu_destroy_buffer(b);
    const GpuList* list = &dev->frame_releases[dev->frame_slot];
    EXPECT_EQ(gpu_list_items<GpuReleaseEntry>(list)[list->count - 1].fence_value, last + 1);

    gpu_begin_frame();
    const GpuBuffer in_frame = gpu_make_buffer(&d);
    EXPECT_EQ(dev->last_signalled, last + 1) << "the frame's own signal follows the list";
    gpu_destroy_buffer(in_frame);
    gpu_end_frame();
    // The upload made inside the frame added no step of its own; this one is the frame's signal,
    // so a release deferred in the frame still waits for both the copy and the draws.
    EXPECT_EQ(dev->last_signalled, last + 2);
    gpu_wait_idle();
    // upload + 2 covers both uploads, the one between frames and the one in the frame, although
    // only the frame fence was waited on.
    EXPECT_GE(vulkan_fence_completed(dev->upload_context.fence), upload + 2) << "waiting for the frames waits for both";
}

// A frame counts as completed once the GPU has finished it: never while it is open, always after
// gpu_wait_frame, and for frames long gone.
TEST_F(GpuDeviceTest, FramesCompleteAfterTheyEnded) {
    run_frames(1);
    gpu_begin_frame();
    const u64 frame = gpu_get_frame_index();
    EXPECT_TRUE(gpu_frame_open());
    EXPECT_FALSE(gpu_frame_completed(frame));
    // An open frame has no signal on its way yet, so blocking here would hang the thread that has
    // to end it.
    gpu_wait_frame(frame);  // not submitted yet: returns at once
    EXPECT_FALSE(gpu_frame_completed(frame + 1));
    gpu_end_frame();
    EXPECT_FALSE(gpu_frame_open());
    gpu_wait_frame(frame);
    EXPECT_TRUE(gpu_frame_completed(frame));
    EXPECT_FALSE(gpu_frame_completed(frame + 1)) << "the next frame has not begun";
    // One frame more than the history holds pushes this frame out of it. A frame that is no longer
    // recorded must count as completed, or a late query would wait on it for good.
    run_frames(GPU_ENDED_FRAMES + 1);
    EXPECT_TRUE(gpu_frame_completed(frame)) << "older than the frames kept";
    EXPECT_TRUE(gpu_frame_completed(0));
}

TEST_F(GpuDeviceTest, ExhaustedDescriptorPoolReclaimsCompletedReleases) {
    std::vector<u32> taken;
    // The plain take reports an empty pool with GPU_SLOT_NONE and does not try to reclaim
    // anything, so it can be used to drain the pool.
    for (u32 s; (s = gpu_slot_pool_take(&dev->texture_pool)) != GPU_SLOT_NONE;) taken.push_back(s);
    ASSERT_FALSE(taken.empty());
    gpu_begin_frame();
    u32 freed = taken.back();
    // The slot leaves the list because the release entry now owns it. Keeping it would give the
    // slot back twice.
    taken.pop_back();
    GpuReleaseEntry e = gpu_release_slot(GPU_RELEASE_TEXTURE_SLOT, freed);
    gpu_defer_release(&e);
    gpu_end_frame();
    // Nothing free: the take waits for the GPU, retires the release lists and finds the slot.
    EXPECT_EQ(vulkan_take_descriptor_slot(&dev->texture_pool), freed);
    // The slot is held by the test again, so it joins the others and each goes back to the pool
    // once.
    taken.push_back(freed);
    for (u32 s : taken) gpu_slot_pool_give(&dev->texture_pool, s);
}

TEST_F(GpuDeviceTest, ExhaustedDescriptorPoolWithNothingToReclaimIsFatal) {
    // The pool is drained inside the death-test child, so the parent's pool stays intact. The
    // slots are taken without being released, so the reclaim attempt finds nothing and the take
    // has to fail. The parentheses are escaped because the message is a regular expression.
    EXPECT_DEATH(
        {
            while (gpu_slot_pool_take(&dev->storage_pool) != GPU_SLOT_NONE) {
            }
            vulkan_take_descriptor_slot(&dev->storage_pool);
        },
        "assert triggered: gpu descriptor pool exhausted \\(slot leak\\)");
}

TEST_F(GpuDeviceTest, ReleaseKindsGoToTheirPoolsAndModules) {
    // The hooks are plain function pointers, so their lambdas cannot capture. Static storage makes
    // the logs reachable, and they are cleared because statics outlive the test body.
    static std::vector<void*> reserves;
    static std::vector<std::vector<u64>> heap_frees;
    reserves.clear();
    heap_frees.clear();
    gpu_vulkan_hooks.buffer_reserve_free = [](void*, void* reserve) { reserves.push_back(reserve); };
    gpu_vulkan_hooks.heap_free = [](void*, u32 group, u32 heap, u64 allocation) {
        heap_frees.push_back({group, heap, allocation});
    };
    u32 rtv = vulkan_take_descriptor_slot(&dev->rtv_pool);
    u32 dsv = vulkan_take_descriptor_slot(&dev->dsv_pool);
    u32 storage = vulkan_take_descriptor_slot(&dev->storage_pool);
    // Only the address matters: it stands for a reserve and must come back from the hook
    // unchanged.
    int reserve_record = 0;

    gpu_begin_frame();
    // The last three entries start zeroed, so entry 4 keeps heap_group 0 once its kind is set.
    GpuReleaseEntry entries[6] = {
        gpu_release_slot(GPU_RELEASE_RTV_SLOT, rtv), gpu_release_slot(GPU_RELEASE_DSV_SLOT, dsv),
        gpu_release_slot(GPU_RELEASE_STORAGE_SLOT, storage),
    };
    entries[3].kind = GPU_RELEASE_BUFFER_RESERVE;
    entries[3].memory = &reserve_record;
    entries[4].kind = GPU_RELEASE_HEAP_ALLOCATION;  // group 0: committed memory, nothing to free
    entries[5].kind = GPU_RELEASE_HEAP_ALLOCATION;
    entries[5].heap_group = 2;
    entries[5].heap_index = 7;
    entries[5].allocation = 0x1234;
    for (GpuReleaseEntry& e : entries) gpu_defer_release(&e);
    gpu_end_frame();
    // The frame above and these two use the three slots once each, so the entries' own slot has
    // not come round yet.
    run_frames(2);
    EXPECT_TRUE(reserves.empty());  // not before the slot comes round
    run_frames(1);

    ASSERT_EQ(reserves.size(), 1u);
    EXPECT_EQ(reserves[0], &reserve_record);
    // Two heap entries went in and one call came out: the one with group 0 was dropped without
    // calling the hook.
    ASSERT_EQ(heap_frees.size(), 1u);
    EXPECT_EQ(heap_frees[0], (std::vector<u64>{2, 7, 0x1234}));
    // Each pool returns its most recently freed slot first, so getting the same number back shows
    // that the entry reached the right pool. The numbers alone would not tell the pools apart, so
    // all three are checked.
    EXPECT_EQ(gpu_slot_pool_take(&dev->rtv_pool), rtv);
    EXPECT_EQ(gpu_slot_pool_take(&dev->dsv_pool), dsv);
    EXPECT_EQ(gpu_slot_pool_take(&dev->storage_pool), storage);
    gpu_slot_pool_give(&dev->rtv_pool, rtv);
    gpu_slot_pool_give(&dev->dsv_pool, dsv);
    gpu_slot_pool_give(&dev->storage_pool, storage);
}

TEST_F(GpuDeviceTest, AllocatorPoolKeepsAtMostSixtyFour) {
    gpu_wait_idle();
    // Moves finished allocators out of the in-flight list first, so that no later retirement
    // changes the pool count while the test is counting.
    vulkan_retire_allocators();
    // One more than the pool may keep. The pool holds at most 64, so taking 65 empties it and
    // makes at least one new allocator.
    std::vector<VulkanCommandAllocator> held(65);
    for (auto& a : held) ASSERT_TRUE(vulkan_acquire_allocator(GPU_LIST_DIRECT, &a));
    EXPECT_EQ(dev->direct_allocator_pool.count, 0u);
    for (auto& a : held) vulkan_release_allocator(GPU_LIST_DIRECT, a);
    EXPECT_EQ(dev->direct_allocator_pool.count, 64u);
    // The most recently pooled comes back first, reset and ready.
    VulkanCommandAllocator again;
    ASSERT_TRUE(vulkan_acquire_allocator(GPU_LIST_DIRECT, &again));
    // held[0] to held[63] filled the pool and held[64] found it full, so the newest pooled entry
    // is held[63].
    EXPECT_EQ(again.pool, held[63].pool);
    vulkan_release_allocator(GPU_LIST_DIRECT, again);
    vulkan_release_allocator(GPU_LIST_DIRECT, VulkanCommandAllocator{});  // ignored
    // One allocator was taken and one returned, and the empty one added nothing, so the count is
    // 64 again.
    EXPECT_EQ(dev->direct_allocator_pool.count, 64u);
}

TEST_F(GpuDeviceTest, SixtyFifthSubmissionWaitsForTheOldest) {
    gpu_wait_idle();
    vulkan_retire_allocators();
    ASSERT_EQ(dev->inflight_count, 0u);
    // A timeline semaphore of the test's own, starting at 0, lets the test decide when each
    // submission counts as completed. No GPU work is involved.
    VkSemaphoreTypeCreateInfo ti = {VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr, VK_SEMAPHORE_TYPE_TIMELINE, 0};
    VkSemaphoreCreateInfo si = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &ti, 0};
    VkSemaphore fence;
    ASSERT_EQ(vkCreateSemaphore(dev->device, &si, nullptr, &fence), VK_SUCCESS);
    for (u64 v = 1; v <= 65; ++v) {
        GpuInflightEntry e = {};
        e.fence = fence;
        e.value = v;
        e.type = GPU_LIST_DIRECT;
        ASSERT_TRUE(vulkan_acquire_allocator(GPU_LIST_DIRECT, &e.allocator));
        if (v == 65) {
            EXPECT_EQ(dev->inflight_count, 64u);
            // The signal has to come from another thread, since this one is blocked in
            // vulkan_track_allocator. It signals value 1 only, so a wait for anything newer than
            // the oldest entry would not be satisfied.
            std::thread signaller([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                VkSemaphoreSignalInfo sig = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, fence, 1};
                vkSignalSemaphore(dev->device, &sig);
            });
            vulkan_track_allocator(&e);  // blocks until the oldest completes
            signaller.join();
            EXPECT_GE(vulkan_fence_completed(fence), 1u);
        } else {
            vulkan_track_allocator(&e);
        }
    }
    EXPECT_EQ(dev->inflight_count, 64u);
    // Entry 1 was retired and entry 65 took the free place, so the ring is full again and its head
    // is now value 2.
    EXPECT_EQ(dev->inflight[dev->inflight_head].value, 2u);
    // On a timeline semaphore the value 65 also completes every smaller one, so a single signal
    // finishes entries 2 to 65.
    VkSemaphoreSignalInfo all = {VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, fence, 65};
    vkSignalSemaphore(dev->device, &all);
    // This must come before the semaphore is destroyed, because the in-flight entries refer to it
    // until they are retired.
    vulkan_retire_allocators();
    EXPECT_EQ(dev->inflight_count, 0u);
    vkDestroySemaphore(dev->device, fence, nullptr);
}

TEST_F(GpuDeviceTest, BatchWatermarksKeepTheOtherBatchsFirstRingPosition) {
    gpu_wait_idle();
    vulkan_retire_allocators();
    GpuUploadRing saved = dev->upload_ring;
    // Invented positions: the ring has handed out up to 5000 and reclaimed nothing, so the marks
    // at 1000, 3000 and 4000 all lie in the part still in use.
    dev->upload_ring.write_position = 5000;
    dev->upload_ring.reclaimed_position = 0;

    ASSERT_NE(vulkan_copy_batch_begin(), nullptr);
    dev->copy_batch.has_ring_position = 1;
    dev->copy_batch.first_ring_position = 1000;
    ASSERT_NE(vulkan_buffer_batch_begin(), nullptr);
    dev->buffer_batch.has_ring_position = 1;
    dev->buffer_batch.first_ring_position = 3000;
    *(u64*)gpu_list_push(&dev->pending_ring_positions) = 4000;

    // A batch's own first position does not hold its watermark back, since its data is finished
    // with when it completes. What counts is the other open batch and the open uploads: the
    // smaller of 1000 and 4000 here, and then 4000 alone for the copy batch.
    vulkan_buffer_batch_submit(nullptr);
    vulkan_copy_batch_submit();
    ASSERT_EQ(dev->inflight_count, 2u);
    // The buffer batch keeps the copy batch's 1000; the copy batch then keeps only the open upload.
    EXPECT_EQ(dev->inflight[dev->inflight_head].ring_watermark, 1000u);
    EXPECT_EQ(dev->inflight[(dev->inflight_head + 1) % GPU_INFLIGHT_CAPACITY].ring_watermark, 4000u);
    EXPECT_FALSE(dev->buffer_batch.has_ring_position);
    EXPECT_FALSE(dev->copy_batch.has_ring_position);

    gpu_wait_idle();
    // The two batches signal different fences. Waiting for the frames covers the buffer batch, and
    // the copy batch needs a wait of its own.
    vulkan_wait_fence_unbounded(dev->copy_fence, dev->copy_fence_last);
    vulkan_retire_allocators();
    EXPECT_EQ(dev->inflight_count, 0u);
    // Reclaiming stops at the open upload's 4000 and does not go on to the write position at 5000,
    // because that upload has not been submitted.
    EXPECT_EQ(dev->upload_ring.reclaimed_position, 4000u);

    // The invented upload is dropped and the real ring positions are put back, so that later ring
    // use does not start from the test's numbers.
    dev->pending_ring_positions.count = 0;
    dev->upload_ring.write_position = saved.write_position;
    dev->upload_ring.reclaimed_position = saved.reclaimed_position;
}

TEST_F(GpuDeviceTest, FullPendingUploadListSubmitsWaitsAndRetires) {
    ASSERT_NE(vulkan_copy_batch_begin(), nullptr);
    // This is the value the open copy batch will signal when submitted. All 512 entries wait for
    // it, so they cannot complete until that submission happens.
    u64 value = vulkan_next_copy_value();
    for (u32 i = 0; i < 512; ++i) {
        GpuPendingUpload* u = (GpuPendingUpload*)gpu_list_push(&dev->pending_uploads);
        u->copy_value = value;
        u->texture = gpu_handle_make(i, 1);
        // One entry carries a real staging buffer, so retiring also has an object to release.
        if (i == 0) u->staging = make_buffer_object();
    }
    // 512 entries fill the list to its maximum, so retiring cannot simply leave the unfinished
    // ones for later. Waiting without submitting first would block on a value that nothing is
    // going to signal.
    vulkan_retire_pending_uploads();
    EXPECT_EQ(dev->copy_fence_last, value);  // the open copy batch went first
    EXPECT_FALSE(dev->copy_batch.open);
    EXPECT_EQ(dev->pending_uploads.count, 0u);
    EXPECT_EQ(dev->landed_uploads.count, 512u);

    // At frame begin the landed handles are offered for their transition.
    static std::vector<std::pair<u64, b32>> offered;
    offered.clear();
    // Returning 0 means that no barrier was written. The handle still leaves the landed list, as
    // the count of 0 after the frame shows.
    gpu_vulkan_hooks.texture_upload_landed = [](void*, u64 texture, u64, b32 from_pending, VkImageMemoryBarrier2*) {
        offered.emplace_back(texture, from_pending);
        return (b32)0;
    };
    run_frames(1);
    EXPECT_EQ(dev->landed_uploads.count, 0u);
    ASSERT_EQ(offered.size(), 512u);
    std::vector<bool> seen(512, false);
    for (const auto& o : offered) {
        EXPECT_FALSE(o.second);
        // Marking slots checks the set and not the order. A handle offered twice would leave
        // another slot unmarked, and the count would fall short of 512.
        seen[gpu_handle_slot(o.first)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 512);
}

TEST_F(GpuDeviceTest, FrameBeginRetiresCompletedUploadsAndRecordsLandedTransitions) {
    static std::vector<std::vector<u64>> heap_frees;
    static std::vector<std::pair<u64, b32>> offered;
    // Static for the same reason as the logs: the hook writes this image into its barrier and
    // cannot capture a local.
    static VkImage image;
    heap_frees.clear();
    offered.clear();

    VkImageCreateInfo ii = {};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    ii.extent = {4, 4, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // The barrier ends up on a real command list that is executed, so the image must exist and
    // have memory bound to it.
    ASSERT_EQ(vkCreateImage(dev->device, &ii, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(dev->device, image, &req);
    VkMemoryAllocateInfo ai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, req.size,
                               vulkan_find_memory_type(req.memoryTypeBits, 0, 0)};
    VkDeviceMemory memory;
    ASSERT_EQ(vkAllocateMemory(dev->device, &ai, nullptr, &memory), VK_SUCCESS);
    ASSERT_EQ(vkBindImageMemory(dev->device, image, memory, 0), VK_SUCCESS);

    gpu_vulkan_hooks.heap_free = [](void*, u32 group, u32 heap, u64 allocation) {
        heap_frees.push_back({group, heap, allocation});
    };
    // Texture 1 transitions; texture 3 (still copying) is offered from the pending list.
    gpu_vulkan_hooks.texture_upload_landed = [](void*, u64 texture, u64, b32 from_pending, VkImageMemoryBarrier2* out) {
        offered.emplace_back(texture, from_pending);
        // The other textures report no transition, so exactly one barrier is recorded. Texture 3
        // is still logged, because the push above comes first.
        if (texture != gpu_handle_make(1, 1)) return (b32)0;
        *out = {};
        out->sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
        out->dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
        out->dstAccessMask = VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
        // The undefined layout lets the transition discard the contents, which is fine here
        // because nothing was written to the image.
        out->oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        out->newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        out->srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        out->dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        out->image = image;
        out->subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        return (b32)1;
    };

    ASSERT_NE(vulkan_copy_batch_begin(), nullptr);
    // The value is read while the batch is still open, then the batch is submitted and waited for,
    // so done has certainly passed when the frame begins.
    u64 done = vulkan_next_copy_value();
    vulkan_copy_batch_submit();
    vulkan_wait_fence_unbounded(dev->copy_fence, done);
    GpuPendingUpload* u = (GpuPendingUpload*)gpu_list_push(&dev->pending_uploads);
    u->copy_value = done;
    u->texture = gpu_handle_make(1, 1);
    u = (GpuPendingUpload*)gpu_list_push(&dev->pending_uploads);
    u->copy_value = done;
    u->texture = gpu_handle_make(2, 1);
    u->placed = make_buffer_object();  // a placed resource goes back to its heap instead of landing
    u->heap_group = 1;
    u->heap_index = 3;
    u->allocation = 99;
    u = (GpuPendingUpload*)gpu_list_push(&dev->pending_uploads);
    // Far ahead of anything submitted here, so this entry stays pending through the frame.
    u->copy_value = done + 100;  // not complete
    u->texture = gpu_handle_make(3, 1);

    gpu_begin_frame();
    EXPECT_EQ(dev->barrier_staging_count, 0u);  // recorded on the frame list and emptied
    gpu_end_frame();
    EXPECT_EQ(dev->pending_uploads.count, 1u);
    // Texture 2 is missing because its upload has a placed resource. Landed textures are offered
    // before those still pending, and the flag tells the hook which list a handle came from.
    const std::vector<std::pair<u64, b32>> want = {{gpu_handle_make(1, 1), 0}, {gpu_handle_make(3, 1), 1}};
    EXPECT_EQ(offered, want);

    // The remaining entry waits for a value that this test does not signal, so it is removed by
    // hand.
    dev->pending_uploads.count = 0;
    // The placed resource's blocks go back once the frames that may have used it are done.
    run_frames(GPU_FRAME_SLOTS);
    ASSERT_EQ(heap_frees.size(), 1u);
    EXPECT_EQ(heap_frees[0], (std::vector<u64>{1, 3, 99}));
    // The frame list recorded a barrier on the image, so the GPU must be done with it before the
    // image and its memory are destroyed.
    gpu_wait_idle();
    vkDestroyImage(dev->device, image, nullptr);
    vkFreeMemory(dev->device, memory, nullptr);
}

TEST_F(GpuDeviceTest, UploadContextRecordsSubmitsAndWaits) {
    VulkanUploadContext* ctx = &dev->upload_context;
    u64 before = ctx->last_fence_value;
    VkCommandBuffer list = vulkan_upload_context_begin(ctx);
    ASSERT_NE(list, nullptr);
    // The call submits the list and returns once the GPU has finished it, so the fence can be
    // checked right away without another wait.
    ASSERT_TRUE(vulkan_upload_context_submit_wait(ctx));
    EXPECT_EQ(ctx->last_fence_value, before + 1);
    EXPECT_GE(vulkan_fence_completed(ctx->fence), before + 1);
}

}  // namespace
