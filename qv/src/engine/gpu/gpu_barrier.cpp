// Resource-state tracking and barrier recording of the Vulkan back end.
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"

#include <string.h>

#define GPU_MSG_TEXTURE_STATES_INIT_STATE_ALLOCATOR_OUT "vulkan_texture_states_init: state allocator out of memory"

// ---------------------------------------------------------------------------
// Usage table and translation

u32 gpu_buffer_state_of_usage(u32 usage) {
    switch (usage) {
        case GPU_RESOURCE_USAGE_READ: return GPU_STATE_GENERIC_READ;
        case GPU_RESOURCE_USAGE_WRITE: return GPU_STATE_UNORDERED_ACCESS;
        case GPU_RESOURCE_USAGE_INDIRECT: return GPU_STATE_INDIRECT_ARGUMENT;
        case GPU_RESOURCE_USAGE_COPY_SRC: return GPU_STATE_COPY_SOURCE;
        case GPU_RESOURCE_USAGE_COPY_DST: return GPU_STATE_COPY_DEST;
        // All ones means that a buffer has no such state, as with render target or depth use;
        // gpu_buffer_transition then leaves the buffer alone.
        default: return 0xFFFFFFFFu;
    }
}

u32 gpu_texture_state_of_usage(u32 usage) {
    switch (usage) {
        case GPU_RESOURCE_USAGE_READ: return GPU_STATE_SHADER_RESOURCE;
        case GPU_RESOURCE_USAGE_WRITE: return GPU_STATE_UNORDERED_ACCESS;
        case GPU_RESOURCE_USAGE_RENDER_TARGET: return GPU_STATE_RENDER_TARGET;
        case GPU_RESOURCE_USAGE_DEPTH_WRITE: return GPU_STATE_DEPTH_WRITE;
        case GPU_RESOURCE_USAGE_COPY_SRC: return GPU_STATE_COPY_SOURCE;
        case GPU_RESOURCE_USAGE_COPY_DST: return GPU_STATE_COPY_DEST;
        // Indirect use has no texture state and ends here, so callers must check for this value
        // before using it as a state.
        default: return 0xFFFFFFFFu;
    }
}

// Barriers for shader access wait on these three stages only. A pipeline using another shader
// stage needs it added here, or its accesses will not be synchronised.
static const VkPipelineStageFlags2 SHADER_STAGES =
    VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
static const VkAccessFlags2 SHADER_READS =
    VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_UNIFORM_READ_BIT;

// Stages and accesses of a state; `writes_only` keeps the write accesses (the source half of a
// barrier: reads need an execution dependency only).
static void state_masks(u32 state, b32 writes_only, VkPipelineStageFlags2* stages, VkAccessFlags2* access) {
    VkPipelineStageFlags2 s = 0;
    VkAccessFlags2 r = 0, w = 0;
    // COMMON says nothing about the use, so it waits for all commands and all memory access. It is
    // compared as a whole value before the single bits are tested.
    if (state == GPU_STATE_COMMON) {
        *stages = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        *access = writes_only ? VK_ACCESS_2_MEMORY_WRITE_BIT : VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        return;
    }
    // A state may combine several bits; each one adds its stages and accesses, with reads and
    // writes kept apart so that the source half can drop the reads.
    if (state & GPU_STATE_VERTEX_AND_CONSTANT_BUFFER) {
        s |= VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT | SHADER_STAGES;
        r |= VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_2_UNIFORM_READ_BIT;
    }
    if (state & GPU_STATE_INDEX_BUFFER) {
        s |= VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT;
        r |= VK_ACCESS_2_INDEX_READ_BIT;
    }
    if (state & GPU_STATE_RENDER_TARGET) {
        s |= VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        r |= VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT;
        w |= VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
    }
    if (state & GPU_STATE_UNORDERED_ACCESS) {
        s |= SHADER_STAGES;
        r |= VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
        w |= VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
    }
    // Depth is tested and written both before and after the fragment shader, so both stages are
    // named. A read-only depth state adds no write access.
    if (state & (GPU_STATE_DEPTH_WRITE | GPU_STATE_DEPTH_READ)) {
        s |= VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
        r |= VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
        if (state & GPU_STATE_DEPTH_WRITE) w |= VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    }
    if (state & GPU_STATE_NON_PIXEL_SHADER_RESOURCE) {
        s |= VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
        r |= SHADER_READS;
    }
    if (state & GPU_STATE_PIXEL_SHADER_RESOURCE) {
        s |= VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
        r |= SHADER_READS;
    }
    if (state & GPU_STATE_INDIRECT_ARGUMENT) {
        s |= VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT;
        r |= VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT;
    }
    // This is the copy stage alone; resolves have a stage of their own below, although both use
    // the transfer access flags.
    if (state & GPU_STATE_COPY_DEST) {
        s |= VK_PIPELINE_STAGE_2_COPY_BIT;
        w |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
    }
    if (state & GPU_STATE_COPY_SOURCE) {
        s |= VK_PIPELINE_STAGE_2_COPY_BIT;
        r |= VK_ACCESS_2_TRANSFER_READ_BIT;
    }
    if (state & GPU_STATE_RESOLVE_DEST) {
        s |= VK_PIPELINE_STAGE_2_RESOLVE_BIT;
        w |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
    }
    if (state & GPU_STATE_RESOLVE_SOURCE) {
        s |= VK_PIPELINE_STAGE_2_RESOLVE_BIT;
        r |= VK_ACCESS_2_TRANSFER_READ_BIT;
    }
    // A state with none of the known bits would give an empty stage mask and order nothing, so it
    // waits for all commands instead.
    if (s == 0) s = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    *stages = s;
    *access = writes_only ? w : (r | w);
}

// Gives the image layout that belongs to a state. Tracking stores only states, so both sides of a
// barrier must derive their layouts here for the old layout to match the one the image was left
// in.
VkImageLayout vulkan_state_layout(u32 state) {
    if (state == GPU_STATE_COMMON || (state & GPU_STATE_UNORDERED_ACCESS)) return VK_IMAGE_LAYOUT_GENERAL;
    // The copy and resolve states are compared whole, because the transfer layouts allow no other
    // use; a copy bit combined with others is handled further down.
    if (state == GPU_STATE_COPY_DEST) return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    if (state == GPU_STATE_COPY_SOURCE) return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    if (state == GPU_STATE_RESOLVE_DEST) return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    if (state == GPU_STATE_RESOLVE_SOURCE) return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    // The generic attachment and read-only layouts take their colour or depth meaning from the
    // image's aspect, so one case serves both.
    if (state & (GPU_STATE_RENDER_TARGET | GPU_STATE_DEPTH_WRITE)) return VK_IMAGE_LAYOUT_ATTACHMENT_OPTIMAL;
    // Copy reads mixed with shader reads need a layout that serves both.
    if (state & (GPU_STATE_COPY_SOURCE | GPU_STATE_COPY_DEST)) return VK_IMAGE_LAYOUT_GENERAL;
    return VK_IMAGE_LAYOUT_READ_ONLY_OPTIMAL;
}

// ---------------------------------------------------------------------------
// Building and recording

VulkanBarrier vulkan_buffer_transition_barrier(VkBuffer buffer, u32 before, u32 after) {
    VulkanBarrier b = {};
    b.type = VULKAN_BARRIER_TRANSITION;
    b.before = before;
    b.after = after;
    b.subresource = GPU_ALL_SUBRESOURCES;
    b.buffer = buffer;
    return b;
}

// With UNORDERED_ACCESS on both sides, the masks become shader storage writes before and storage
// reads or writes after, so it orders accesses without a change of state.
VulkanBarrier vulkan_buffer_uav_barrier(VkBuffer buffer) {
    VulkanBarrier b = vulkan_buffer_transition_barrier(buffer, GPU_STATE_UNORDERED_ACCESS, GPU_STATE_UNORDERED_ACCESS);
    b.type = VULKAN_BARRIER_UAV;
    return b;
}

VulkanBarrier vulkan_texture_transition_barrier(const VulkanTexture* t, u32 subresource, u32 before, u32 after) {
    VulkanBarrier b = {};
    b.type = VULKAN_BARRIER_TRANSITION;
    b.before = before;
    b.after = after;
    b.subresource = subresource;
    b.image = t->image;
    // Zero fields fall back to a plain colour image with one mip and one layer. The mip count must
    // not stay 0, since the recorder divides the subresource index by it.
    b.aspect = t->aspect ? t->aspect : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT;
    b.mip_count = t->mip_count ? t->mip_count : 1;
    b.layer_count = t->layer_count ? t->layer_count : 1;
    return b;
}

// Names all subresources, but the recorder turns it into a global memory barrier, so the image's
// layouts are left as they are.
VulkanBarrier vulkan_texture_uav_barrier(const VulkanTexture* t) {
    VulkanBarrier b =
        vulkan_texture_transition_barrier(t, GPU_ALL_SUBRESOURCES, GPU_STATE_UNORDERED_ACCESS, GPU_STATE_UNORDERED_ACCESS);
    b.type = VULKAN_BARRIER_UAV;
    return b;
}

// Compares subresource indices only, not images, so the barriers passed in must all belong to the
// texture being asked about. A whole-texture barrier matches any index.
b32 vulkan_barriers_name_subresource(const VulkanBarrier* barriers, u32 n, u32 subresource) {
    for (u32 i = 0; i < n; ++i) {
        if (barriers[i].subresource == subresource || barriers[i].subresource == GPU_ALL_SUBRESOURCES) return 1;
    }
    return 0;
}

// Translates barriers into Vulkan structures and records them in groups of at most
// GPU_BARRIER_BATCH_MAX, one dependency per group. A null list is accepted and records nothing,
// which lets callers pass on the result of vulkan_frame_list_for_transfer unchecked.
void vulkan_record_barriers(VkCommandBuffer list, const VulkanBarrier* barriers, u32 count) {
    if (!list || count == 0) return;
    // Each array has room for a whole group, since all of its barriers may be of one kind.
    VkBufferMemoryBarrier2 buffers[GPU_BARRIER_BATCH_MAX];
    VkImageMemoryBarrier2 images[GPU_BARRIER_BATCH_MAX];
    VkMemoryBarrier2 memory[GPU_BARRIER_BATCH_MAX];
    u32 done = 0;
    while (done < count) {
        u32 n = count - done < GPU_BARRIER_BATCH_MAX ? count - done : GPU_BARRIER_BATCH_MAX;
        u32 nb = 0, ni = 0, nm = 0;
        for (u32 i = 0; i < n; ++i) {
            const VulkanBarrier* b = &barriers[done + i];
            VkPipelineStageFlags2 src_stage, dst_stage;
            VkAccessFlags2 src_access, dst_access;
            // The source side makes only writes available; the destination side needs both the
            // reads and the writes that follow.
            state_masks(b->before, 1, &src_stage, &src_access);
            state_masks(b->after, 0, &dst_stage, &dst_access);
            // The buffer is tested first, and UAV barriers on buffers take this path too. An entry
            // with neither buffer nor image is skipped.
            if (b->buffer) {
                buffers[nb++] = vulkan_buffer_barrier(b->buffer, src_stage, src_access, dst_stage, dst_access);
            } else if (b->image && b->type == VULKAN_BARRIER_UAV) {
                // A write-to-access barrier changes no layout: levels of the image may sit in other
                // layouts than the one being written (a mip chain read and written level by level).
                VkMemoryBarrier2 m = {};
                m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER_2;
                m.srcStageMask = src_stage;
                m.srcAccessMask = src_access;
                m.dstStageMask = dst_stage;
                m.dstAccessMask = dst_access;
                memory[nm++] = m;
            } else if (b->image) {
                VkImageSubresourceRange range = {b->aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
                if (b->subresource != GPU_ALL_SUBRESOURCES) {
                    u32 mips = b->mip_count ? b->mip_count : 1;
                    // Undoes the index mip + layer * mips: with 5 mips, subresource 7 is mip 2 of
                    // layer 1.
                    range = {b->aspect, b->subresource % mips, 1, b->subresource / mips, 1};
                }
                images[ni++] = vulkan_image_barrier(b->image, range, vulkan_state_layout(b->before),
                                                    vulkan_state_layout(b->after), src_stage, src_access, dst_stage,
                                                    dst_access);
            }
        }
        vulkan_record_dependency(list, memory, nm, buffers, nb, images, ni);
        done += n;
    }
}

VkImageMemoryBarrier2 vulkan_image_barrier(VkImage image, VkImageSubresourceRange range, VkImageLayout old_layout,
                                           VkImageLayout new_layout, VkPipelineStageFlags2 src_stage,
                                           VkAccessFlags2 src_access, VkPipelineStageFlags2 dst_stage,
                                           VkAccessFlags2 dst_access) {
    VkImageMemoryBarrier2 o = {};
    o.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    o.srcStageMask = src_stage;
    o.srcAccessMask = src_access;
    o.dstStageMask = dst_stage;
    o.dstAccessMask = dst_access;
    o.oldLayout = old_layout;
    o.newLayout = new_layout;
    // Ignoring both families means no ownership transfer, so this barrier cannot hand an image
    // from one queue family to another.
    o.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    o.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    o.image = image;
    o.subresourceRange = range;
    return o;
}

VkBufferMemoryBarrier2 vulkan_buffer_barrier(VkBuffer buffer, VkPipelineStageFlags2 src_stage, VkAccessFlags2 src_access,
                                             VkPipelineStageFlags2 dst_stage, VkAccessFlags2 dst_access) {
    VkBufferMemoryBarrier2 o = {};
    o.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2;
    o.srcStageMask = src_stage;
    o.srcAccessMask = src_access;
    o.dstStageMask = dst_stage;
    o.dstAccessMask = dst_access;
    o.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    o.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    o.buffer = buffer;
    // Covers the whole buffer, matching the tracking, which keeps one state per buffer and not per
    // range.
    o.offset = 0;
    o.size = VK_WHOLE_SIZE;
    return o;
}

void vulkan_record_dependency(VkCommandBuffer list, const VkMemoryBarrier2* memory, u32 memory_count,
                              const VkBufferMemoryBarrier2* buffers, u32 buffer_count,
                              const VkImageMemoryBarrier2* images, u32 image_count) {
    // Avoids an empty barrier command, for instance when a group held no usable entry.
    if (memory_count + buffer_count + image_count == 0) return;
    VkDependencyInfo di = {};
    di.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    di.memoryBarrierCount = memory_count;
    di.pMemoryBarriers = memory;
    di.bufferMemoryBarrierCount = buffer_count;
    di.pBufferMemoryBarriers = buffers;
    di.imageMemoryBarrierCount = image_count;
    di.pImageMemoryBarriers = images;
    vkCmdPipelineBarrier2(list, &di);
}

void vulkan_record_image_barriers(VkCommandBuffer list, const VkImageMemoryBarrier2* barriers, u32 count) {
    vulkan_record_dependency(list, nullptr, 0, nullptr, 0, barriers, count);
}

// Records straight into the given list, past any open batch, and updates no VulkanBuffer. The
// caller must keep the tracked state in step itself.
void vulkan_record_buffer_transition(VkCommandBuffer list, VkBuffer buffer, u32 before, u32 after) {
    VulkanBarrier b = vulkan_buffer_transition_barrier(buffer, before, after);
    vulkan_record_barriers(list, &b, 1);
}

// Returns the frame's command list for work that may not run inside a render pass, such as copies
// and layout changes. The interrupt hook runs first and on each call, so fetch the list once for a
// group of commands. Outside a frame the result is null and the hook is not called.
VkCommandBuffer vulkan_frame_list_for_transfer() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return VK_NULL_HANDLE;
    if (gpu_vulkan_hooks.interrupt_pass) gpu_vulkan_hooks.interrupt_pass(gpu_vulkan_hooks.user);
    return dev->frame_list;
}

// ---------------------------------------------------------------------------
// Submission and batching

void gpu_submit_barrier(const VulkanBarrier* barrier) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    if (dev->barrier_batching) {
        if (dev->barrier_batch.count < GPU_BARRIER_BATCH_MAX) {
            *(VulkanBarrier*)gpu_list_push(&dev->barrier_batch) = *barrier;
            return;
        }
        // A full batch logs a warning and falls through, so the barrier is recorded directly and
        // not lost.
        QV_WARN("gpu", GPU_MSG_BARRIER_BATCH_OVERFLOW);
    }
    vulkan_record_barriers(vulkan_frame_list_for_transfer(), barrier, 1);
}

// Batches do not nest: a second begin resets the count and discards what the first had collected.
void gpu_barrier_batch_begin() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    dev->barrier_batching = 1;
    dev->barrier_batch.count = 0;
}

// Records the collected barriers together, so the pass is interrupted once and not once per
// barrier. Work that depends on them must come after this call. A batch closed outside a frame is
// discarded.
void gpu_barrier_batch_end() {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    if (dev->barrier_batch.count > 0 && dev->in_frame) {
        vulkan_record_barriers(vulkan_frame_list_for_transfer(), gpu_list_items<VulkanBarrier>(&dev->barrier_batch),
                               dev->barrier_batch.count);
    }
    dev->barrier_batching = 0;
    dev->barrier_batch.count = 0;
}

// ---------------------------------------------------------------------------
// Buffers

void gpu_buffer_transition(GpuBuffer handle, u32 usage) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    VulkanBuffer* b = vulkan_resolve_buffer(handle.id);
    if (!b || !b->buffer) return;
    // Shader reads of a GPU-written buffer do not move it to a read state. UNORDERED_ACCESS
    // already includes storage reads in the shader stages, so after a write a UAV barrier is
    // enough and the state stays as it is.
    if (b->usage == GPU_BUFFER_GPU_WRITE) {
        if (usage == GPU_RESOURCE_USAGE_READ) {
            if (b->state == GPU_STATE_UNORDERED_ACCESS) {
                VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
                gpu_submit_barrier(&u);
            }
            b->last_use = GPU_RESOURCE_USAGE_READ;
            return;
        }
        // An indirect read lies outside the shader stages, so the transition below is still needed
        // after this barrier.
        if (usage == GPU_RESOURCE_USAGE_INDIRECT && b->state == GPU_STATE_UNORDERED_ACCESS) {
            VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
            gpu_submit_barrier(&u);
        }
    }
    u32 target = gpu_buffer_state_of_usage(usage);
    if (target == 0xFFFFFFFFu) return;
    if (target == b->state) {
        // Equal states normally need nothing, but two writes in a row still have to be ordered.
        // For example, WRITE followed by WRITE submits one UAV barrier and leaves the state alone.
        if (target == GPU_STATE_UNORDERED_ACCESS) {
            VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
            gpu_submit_barrier(&u);
            b->last_use = usage;
        }
        return;
    }
    VulkanBarrier t = vulkan_buffer_transition_barrier(b->buffer, b->state, target);
    gpu_submit_barrier(&t);
    // The tracked state changes when the barrier is submitted, even if a batch still holds it, so
    // the next transition starts from the right "before".
    b->state = target;
    b->last_use = usage;
}

// Makes a buffer ready as the source of indirect arguments. After a GPU write the first call
// submits a UAV barrier and a transition; last_use and state then stop a second indirect draw from
// submitting either again.
void vulkan_buffer_to_indirect(VulkanBuffer* b) {
    if (!b->buffer) return;
    if (b->usage == GPU_BUFFER_GPU_WRITE && b->last_use == GPU_RESOURCE_USAGE_WRITE) {
        VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
        gpu_submit_barrier(&u);
        b->last_use = GPU_RESOURCE_USAGE_INDIRECT;
    }
    if (b->state != GPU_STATE_INDIRECT_ARGUMENT) {
        VulkanBarrier t = vulkan_buffer_transition_barrier(b->buffer, b->state, GPU_STATE_INDIRECT_ARGUMENT);
        gpu_submit_barrier(&t);
        b->state = GPU_STATE_INDIRECT_ARGUMENT;
    }
}

// Called for a buffer about to be bound for shader writes; buffers of another usage are left
// alone.
void vulkan_buffer_bind_write(VulkanBuffer* b) {
    if (!b->buffer || b->usage != GPU_BUFFER_GPU_WRITE) return;
    if (b->state != GPU_STATE_UNORDERED_ACCESS) {
        VulkanBarrier t = vulkan_buffer_transition_barrier(b->buffer, b->state, GPU_STATE_UNORDERED_ACCESS);
        gpu_submit_barrier(&t);
        b->state = GPU_STATE_UNORDERED_ACCESS;
    } else if (b->last_use != 0) {
        VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
        gpu_submit_barrier(&u);
    }
    b->last_use = GPU_RESOURCE_USAGE_WRITE;
}

// Submits a barrier only when the last use was a write, then notes the read: write, read, read
// costs one barrier. The state is neither checked nor changed.
void vulkan_buffer_bind_read(VulkanBuffer* b) {
    if (!b->buffer || b->usage != GPU_BUFFER_GPU_WRITE) return;
    if (b->last_use == GPU_RESOURCE_USAGE_WRITE) {
        VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
        gpu_submit_barrier(&u);
    }
    b->last_use = GPU_RESOURCE_USAGE_READ;
}

// ---------------------------------------------------------------------------
// Textures

static u32 subresource_count(const VulkanTexture* t) { return t->mip_count * t->layer_count; }

// Allocates the two per-subresource arrays and fills them with a starting state. The counts must
// be set first, because the array size comes from them: 5 mips and 6 layers give 30 entries, 120
// bytes per array. Earlier arrays are not released here, so call vulkan_texture_states_free before
// initialising again.
void vulkan_texture_states_init(VulkanTexture* t, u32 mips, u32 layers, u32 state, u32 usage) {
    GpuDeviceState* dev = g_gpu;
    t->mip_count = mips ? mips : 1;
    t->layer_count = layers ? layers : 1;
    u64 bytes = (u64)subresource_count(t) * sizeof(u32);
    t->states = (u32*)dev->state_allocator.alloc(dev->state_allocator.user, bytes, 16, 1);
    t->last_uses = (u32*)dev->state_allocator.alloc(dev->state_allocator.user, bytes, 16, 1);
    QV_ASSERT_MSG(t->states && t->last_uses, GPU_MSG_TEXTURE_STATES_INIT_STATE_ALLOCATOR_OUT);
    vulkan_texture_states_assume(t, state, usage);
}

void vulkan_texture_states_free(VulkanTexture* t) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    if (t->states) dev->state_allocator.free(dev->state_allocator.user, t->states);
    if (t->last_uses) dev->state_allocator.free(dev->state_allocator.user, t->last_uses);
    // Clearing the pointers makes a second call harmless.
    t->states = nullptr;
    t->last_uses = nullptr;
}

// Overwrites the tracking without submitting a barrier. It is only right when the image already is
// in that state, or when the caller submits the matching barrier itself, as
// vulkan_texture_transition does.
void vulkan_texture_states_assume(VulkanTexture* t, u32 state, u32 usage) {
    for (u32 i = 0; i < subresource_count(t); ++i) {
        t->states[i] = state;
        t->last_uses[i] = usage;
    }
    t->whole_state = state;
    t->whole_last_use = usage;
}

// Moves the whole texture to one state. If all subresources agree, one barrier covers them;
// otherwise each one that differs gets its own, because a barrier can name only one old layout.
void vulkan_texture_transition(VulkanTexture* t, u32 state, u32 usage) {
    u32 n = subresource_count(t);
    b32 uniform = 1;
    for (u32 i = 1; i < n && uniform; ++i) uniform = t->states[i] == t->states[0];
    if (uniform) {
        // A texture already in the wanted state gets no barrier and only its last use is updated.
        // Ordering two writes in the same state takes vulkan_texture_uav_barrier.
        if (t->states[0] != state) {
            VulkanBarrier b = vulkan_texture_transition_barrier(t, GPU_ALL_SUBRESOURCES, t->states[0], state);
            gpu_submit_barrier(&b);
        }
        vulkan_texture_states_assume(t, state, usage);
        return;
    }
    vulkan_texture_transition_range(t, 0, t->mip_count, 0, t->layer_count, state, usage);
    t->whole_state = state;
    t->whole_last_use = usage;
}

// Moves a block of mips and layers, with one barrier for each subresource whose state differs.
// Outside a batch each is recorded on its own, so a batch around larger ranges keeps them
// together. whole_state is not updated here; after a partial change the states array is what holds
// true.
void vulkan_texture_transition_range(VulkanTexture* t, u32 first_mip, u32 mip_count, u32 first_layer, u32 layer_count,
                                     u32 state, u32 usage) {
    // The ends are clamped to the texture: first_mip 3 with mip_count 4 on a 5-mip texture touches
    // mips 3 and 4. A start past the end touches nothing.
    u32 mip_end = first_mip + mip_count < t->mip_count ? first_mip + mip_count : t->mip_count;
    u32 layer_end = first_layer + layer_count < t->layer_count ? first_layer + layer_count : t->layer_count;
    for (u32 layer = first_layer; layer < layer_end; ++layer) {
        for (u32 mip = first_mip; mip < mip_end; ++mip) {
            // Mips of one layer lie next to each other, the same order the recorder uses to split
            // the index again.
            u32 i = mip + layer * t->mip_count;
            if (t->states[i] != state) {
                VulkanBarrier b = vulkan_texture_transition_barrier(t, i, t->states[i], state);
                gpu_submit_barrier(&b);
                t->states[i] = state;
            }
            t->last_uses[i] = usage;
        }
    }
}

// Marks a finished upload as shader-readable and returns the barrier that makes it so. Nothing is
// recorded here: the tracking already says SHADER_RESOURCE, so the caller must record the returned
// barrier before the first read.
VkImageMemoryBarrier2 vulkan_texture_upload_landed(VulkanTexture* t) {
    vulkan_texture_states_assume(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    t->upload_fence = 0;
    // Built only for its image and its aspect with the colour fallback; the states given here are
    // not used for the result.
    VulkanBarrier b = vulkan_texture_transition_barrier(t, GPU_ALL_SUBRESOURCES, GPU_STATE_COMMON, GPU_STATE_SHADER_RESOURCE);
    // The image is expected in the layout of COMMON, which is GENERAL. The source side waits for
    // all commands and their writes, and the shader stages then see the data.
    return vulkan_image_barrier(b.image, {b.aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS},
                                vulkan_state_layout(GPU_STATE_COMMON), vulkan_state_layout(GPU_STATE_SHADER_RESOURCE),
                                VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, VK_ACCESS_2_MEMORY_WRITE_BIT, SHADER_STAGES,
                                SHADER_READS);
}
