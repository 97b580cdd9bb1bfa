// Graphics binding and draws: the current pipeline, its buffers, textures,
// uniform blocks and push constants, and direct, indirect and multi-draws.
#include <string.h>

#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"

// Each caller here tests g_gpu and in_frame before it asks for the pass state.
static VulkanPassState* pass_state() { return &vulkan_graphics()->pass; }

// The stored id is resolved again on each call, so null is a normal result (no device, or an id
// that no longer resolves) and callers must test for it.
static VulkanPipeline* current_pipeline() {
    return g_gpu ? vulkan_resolve_pipeline(g_gpu->compute.current_graphics) : nullptr;
}

// Where a buffer's data is read from this frame: a CPU-written buffer's latest copy, else its own.
static VulkanDescriptorValue buffer_value(const VulkanBuffer* b) {
    GpuDeviceState* dev = g_gpu;
    // A CPU-written buffer's data lies in the shared dynamic arena at cpu_write_offset, so the
    // returned offset changes whenever that field does, and the value has to be fetched again at
    // bind time. An empty buffer is given a range of 16 because Vulkan does not accept a
    // descriptor range of zero.
    if (b->usage == GPU_BUFFER_CPU_WRITE)
        return VulkanDescriptorValue{dev->dynamic_arena.memory.buffer, b->cpu_write_offset, b->size ? b->size : 16,
                                     VK_NULL_HANDLE};
    return VulkanDescriptorValue{b->buffer, 0, b->size, VK_NULL_HANDLE};
}

// Stores a descriptor value; the pipeline's sets are written again only when one changed.
static void set_value(u32 set, u32 binding, VulkanDescriptorValue v) {
    GpuComputeBindingState* st = &g_gpu->compute;
    VulkanDescriptorValue* cur = &st->values[set][binding];
    // All four fields take part in the comparison. Binding the same resources for draw after draw
    // therefore leaves sets_dirty alone, and prepare_draw skips the set write.
    if (cur->buffer == v.buffer && cur->offset == v.offset && cur->range == v.range && cur->view == v.view) return;
    *cur = v;
    st->sets_dirty = 1;
}

// Makes a pipeline current for the draws that follow. Statistics count the call before any test,
// so dropped calls are counted too.
void gpu_apply_pipeline(GpuPipeline pipeline) {
    u64 id = gpu_pipeline_id(pipeline);
    gpu_frame_stats_apply_pipeline(id);
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    VulkanPassState* ps = pass_state();
    // Applying the current pipeline again does nothing at all. In particular it does not set
    // draws_enabled, so after a failed gpu_apply_bindings only a successful one, or a switch to
    // another pipeline, lets draws through.
    if (ps->skipped || id == dev->compute.current_graphics) return;
    VulkanPipeline* p = vulkan_resolve_pipeline(id);
    if (!p) return;
    // A pipeline may still be compiling in the background. The hook gets the addresses of the job,
    // the pipeline and the failure flag, so a finished compile can show up in p before the test
    // below.
    if (p->compile_job && gpu_vulkan_hooks.compile_job_poll)
        gpu_vulkan_hooks.compile_job_poll(gpu_vulkan_hooks.user, &p->compile_job, &p->pipeline, &p->compile_failed);
    if (!p->pipeline) {
        // With no Vulkan pipeline yet, the current id is cleared as well as the gate. If the id
        // were kept, the next apply of the same pipeline would take the early return above and
        // never poll the compile job again.
        dev->compute.current_graphics = 0;
        ps->draws_enabled = 0;
        return;
    }
    VkCommandBuffer list = dev->frame_list;
    vkCmdBindPipeline(list, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
    vulkan_layout_bind_tables(list, VK_PIPELINE_BIND_POINT_GRAPHICS, &p->bl);
    // Push constants start from zero for the new layout, and first_push_word, the CPU-side copy of
    // word 0, is reset with them. The two must change together, as vulkan_graphics_push_constants
    // also does.
    p->first_push_word = 0;
    vulkan_layout_zero_push_constants(list, &p->bl);
    // Graphics and compute share the binding state in dev->compute. Clearing the compute pipeline
    // and closing the dispatch gate means a later dispatch has to apply its own pipeline first;
    // gpu_apply_uniforms also asserts that no compute pipeline is current.
    dev->compute.current_compute = 0;
    dev->compute.uav_buffer_count = 0;
    dev->compute.storage_texture_count = 0;
    dev->compute.dispatch_allowed = 0;
    dev->compute.current_graphics = id;
    // The stored values may be unchanged, but they now have to be written for this pipeline's
    // layout, which set_value's comparison cannot detect.
    dev->compute.sets_dirty = 1;
    // Draws are enabled before any bindings are applied, so a pipeline that needs none can draw
    // straight away.
    ps->draws_enabled = 1;
}

// Checks and records one gpu_apply_bindings; 0 after an error (logged).
static b32 apply_bindings(const GpuBindings* b, VulkanPipeline* p) {
    GpuDeviceState* dev = g_gpu;
    u32 tex_declared = p->texture_bindings.count;
    u32 tex_n = b->texture_count;
    // Textures are checked before the first barrier or bind is recorded, so a failure here leaves
    // the command list untouched. More textures than the pipeline declares is an error; fewer is
    // accepted. A pipeline without textures ignores the ones passed in.
    if (p->has_textures && tex_n) {
        if (tex_n > tex_declared) {
            QV_ERROR("gpu", GPU_MSG_APPLY_BINDINGS_TEXTURE_COUNT, tex_n, tex_declared);
            return 0;
        }
        for (u32 j = 0; j < tex_n; ++j) {
            VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(b->textures[j]));
            if (!t) {
                vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_bindings", "texture");
                return 0;
            }
            // A nonzero upload_fence marks a texture whose upload is still pending. The bindings
            // are refused with a warning rather than an error, and draws stay off until a later
            // apply succeeds.
            if (t->upload_fence != 0) {
                QV_WARN("gpu", GPU_MSG_APPLY_BINDINGS_TEXTURE_NOT_READY);
                return 0;
            }
        }
    }
    u32 srv_n = b->srv_buffer_count < 32 ? b->srv_buffer_count : 32;
    // The buffer and texture transitions are gathered between begin and end. Buffers that do not
    // resolve are passed over here; the loop over the pipeline's declared buffers below reports
    // those it needs.
    gpu_barrier_batch_begin();
    for (u32 i = 0; i < srv_n; ++i) {
        VulkanBuffer* buf = vulkan_resolve_buffer(b->srv_buffers[i].id);
        if (buf) vulkan_buffer_bind_read(buf);
    }
    for (u32 j = 0; p->has_textures && j < tex_n; ++j) {
        VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(b->textures[j]));
        if (!t || !t->states) continue;
        // A texture last used for writing gets a UAV barrier ahead of its transition, so that the
        // shader reads see the finished writes.
        if (t->whole_last_use == GPU_RESOURCE_USAGE_WRITE) {
            VulkanBarrier u = vulkan_texture_uav_barrier(t);
            gpu_submit_barrier(&u);
        }
        vulkan_texture_transition(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
    }
    gpu_barrier_batch_end();

    VkCommandBuffer list = dev->frame_list;
    // Vertex and index buffers are optional: id 0 leaves the earlier binding in place, while a
    // nonzero id that does not resolve fails the whole call.
    if (b->vertex_buffer.id) {
        VulkanBuffer* vb = vulkan_resolve_buffer(b->vertex_buffer.id, "gpu_apply_bindings", LOG_ERROR);
        if (!vb) return 0;
        VulkanDescriptorValue v = buffer_value(vb);
        if (v.buffer) vkCmdBindVertexBuffers(list, 0, 1, &v.buffer, &v.offset);
    }
    if (b->index_buffer.id) {
        VulkanBuffer* ib = vulkan_resolve_buffer(b->index_buffer.id, "gpu_apply_bindings", LOG_ERROR);
        if (!ib) return 0;
        VulkanDescriptorValue v = buffer_value(ib);
        // Any index format other than U32 is bound as 16-bit.
        VkIndexType type = b->index_format == GPU_INDEX_FORMAT_U32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
        if (v.buffer) vkCmdBindIndexBuffer(list, v.buffer, v.offset, type);
    }
    const GpuStructuredBufferDesc* sd = gpu_list_items<GpuStructuredBufferDesc>(&p->srv_buffers);
    // This loop runs over what the pipeline declares, not over what the caller passed. Extra
    // buffers are ignored, but a missing one is an error: with three declared and two passed, i =
    // 2 fails.
    for (u32 i = 0; i < p->srv_buffers.count; ++i) {
        if (i >= b->srv_buffer_count) {
            QV_ERROR("gpu", GPU_MSG_APPLY_BINDINGS_SRV_EXCEEDS, i, b->srv_buffer_count);
            return 0;
        }
        VulkanBuffer* buf = vulkan_resolve_buffer(b->srv_buffers[i].id);
        // A CPU-written buffer may have no VkBuffer of its own, since buffer_value takes its data
        // from the arena. Every other usage needs one.
        if (!buf || (!buf->buffer && buf->usage != GPU_BUFFER_CPU_WRITE)) {
            QV_ERROR("gpu", GPU_MSG_APPLY_BINDINGS_SRV_INVALID, i);
            return 0;
        }
        // Read-only and writable buffers have separate binding ranges within set 1, so the same
        // declared number can appear in both without a clash.
        u32 binding = (sd[i].readonly ? GPU_BINDING_BASE_T : GPU_BINDING_BASE_U) + sd[i].binding;
        set_value(1, binding, buffer_value(buf));
    }
    for (u32 j = 0; p->has_textures && j < tex_n; ++j) {
        i32 root = p->bl.texture_root[j];
        if (root < 0) continue;  // a table binding of a bindless pipeline: nothing per draw
        VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(b->textures[j]));
        if (!t || !t->view) {
            // A pipeline with the bindless heap tolerates a texture that has no view and leaves
            // that binding as it was; other pipelines fail.
            if (p->has_srv_heap) continue;
            vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_bindings", "texture");
            return 0;
        }
        // texture_root packs the set into the high 16 bits and the binding into the low 16:
        // 0x00010005 means set 1, binding 5. Negative values were skipped above, so the cast is
        // lossless.
        set_value((u32)root >> 16, (u32)root & 0xFFFF, VulkanDescriptorValue{VK_NULL_HANDLE, 0, 0, t->view});
    }
    return 1;
}

b32 gpu_apply_bindings(const GpuBindings* b) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame || !b) return 0;
    VulkanPassState* ps = pass_state();
    if (ps->skipped) return 0;
    VulkanPipeline* p = current_pipeline();
    // The gate closes before any work and opens only on full success. A failure halfway may
    // already have changed some stored values or recorded some binds, and the closed gate keeps
    // draws from using that mixture.
    ps->draws_enabled = 0;
    if (!p) return 0;
    if (!apply_bindings(b, p)) return 0;
    ps->draws_enabled = 1;
    return 1;
}

// Binds a uniform range to a slot of the current pipeline.
static void bind_uniform(VulkanPipeline* p, u32 slot, VkBuffer buffer, u64 offset, u32 size) {
    i32 binding = p->bl.uniform_root[slot];
    // A negative root means this pipeline does not use the slot, which is not an error. The array
    // is indexed unchecked, so slot must be below 32, as gpu_apply_uniforms ensures.
    if (binding < 0 || !buffer) return;
    u32 declared = vulkan_layout_uniform_size(&p->bl, binding);
    // The range covers at least the size the shader declares, even when the caller supplies less,
    // but never runs past the uniform block. With 64 bytes given and 256 declared the range is
    // 256; if only 128 bytes remain after offset, it is cut to 128.
    u64 range = size > declared ? size : declared;
    if (offset + range > GPU_UNIFORM_BLOCK_SIZE) range = GPU_UNIFORM_BLOCK_SIZE - offset;
    set_value(0, (u32)binding, VulkanDescriptorValue{buffer, offset, range, VK_NULL_HANDLE});
}

void gpu_apply_uniforms(u32 slot, const GpuUniformRef* ref) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame || pass_state()->skipped) return;
    QV_ASSERT_MSG(!dev->compute.current_compute, GPU_MSG_APPLY_UNIFORMS_COMPUTE);
    VulkanPipeline* p = current_pipeline();
    if (!p) return;
    if (slot >= 32) {
        QV_ERROR("gpu", GPU_MSG_APPLY_UNIFORMS_SLOT_RANGE, slot, 32u);
        return;
    }
    // A reference is good only in the frame that allocated it. Null, empty and older references
    // are ignored without a message, and the slot keeps its previous value.
    if (!ref || ref->size == 0 || ref->frame != gpu_get_frame_index()) return;
    u64 offset = 0;
    VkBuffer buffer = vulkan_uniform_ref_buffer(ref, &offset);
    bind_uniform(p, slot, buffer, offset, ref->size);
}

void gpu_apply_uniform_data(u32 slot, const void* data, u32 size) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame || pass_state()->skipped) return;
    VulkanPipeline* p = current_pipeline();
    GpuFrameUniformEntry* e = nullptr;
    if (p && slot < 32) {
        u8 index = vulkan_frame_uniform_slot_map(p->frame_uniform_map, &p->frame_uniform_map_count, p->uniform_name_hash, slot);
        // Index 255 means the slot has no shared entry. The entry must also be large enough for
        // size, which keeps the memcmp and memcpy on its shadow copy within bounds.
        if (index != 255 && dev->frame_uniforms.entries[index].size >= size) e = &dev->frame_uniforms.entries[index];
    }
    u64 frame = gpu_get_frame_index();
    GpuUniformRef ref = {};
    // Identical data sent again in the same frame reuses the earlier allocation. The reference
    // then matches the stored one, so set_value sees no change and the sets need no rewrite. The
    // frame test is essential: equal bytes from an earlier frame refer to an allocation that is no
    // longer valid.
    if (e && e->ref_frame == frame && e->ref_size == size &&
        memcmp(dev->frame_uniforms.shadow + e->shadow_offset, data, size) == 0) {
        ref.offset = e->ref_offset;
        ref.size = e->ref_size;
        ref.frame = e->ref_frame;
        ref.block = e->ref_block;
    } else {
        void* cpu = nullptr;
        ref = gpu_alloc_uniforms(size, &cpu);
        if (cpu) {
            memcpy(cpu, data, size);
            // The shadow copy and the reference are updated together, and only after the
            // allocation succeeded, so an entry always describes data that was really written.
            if (e) {
                memcpy(dev->frame_uniforms.shadow + e->shadow_offset, data, size);
                e->ref_offset = ref.offset;
                e->ref_size = ref.size;
                e->ref_frame = ref.frame;
                e->ref_block = ref.block;
            }
        }
    }
    gpu_apply_uniforms(slot, &ref);
}

// The graphics half of gpu_set_push_constants (its hook).
void vulkan_graphics_push_constants(const u32* words, u32 n) {
    GpuDeviceState* dev = g_gpu;
    VulkanPipeline* p = current_pipeline();
    if (!p || !p->push_constants_size || n == 0 || !dev->in_frame) return;
    // The byte size is rounded up to whole words, so 6 bytes give 2 words. n counts words, not
    // bytes.
    u32 declared = (p->push_constants_size + 3) / 4;
    if (n > declared) n = declared;  // more words than the pipeline declares are clipped
    p->first_push_word = words[0];
    vkCmdPushConstants(dev->frame_list, p->bl.layout, p->bl.push_stages, 0, n * 4, words);
}

// The list to draw on, with the pass open and the pipeline's sets in place; null when the draw
// cannot go.
static VkCommandBuffer prepare_draw(VulkanPipeline* p) {
    GpuDeviceState* dev = g_gpu;
    // The flag is cleared only after a successful flush, so a failed one drops this draw and is
    // tried again by the next.
    if (dev->compute.sets_dirty) {
        if (!vulkan_layout_flush_sets(dev->frame_list, VK_PIPELINE_BIND_POINT_GRAPHICS, &p->bl)) return VK_NULL_HANDLE;
        dev->compute.sets_dirty = 0;
    }
    if (!vulkan_pass_ready_to_draw()) return VK_NULL_HANDLE;
    return dev->frame_list;
}

// The pipeline a draw may use: none while the pass is skipped or draws are disabled.
static VulkanPipeline* drawable() {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return nullptr;
    VulkanPassState* ps = pass_state();
    if (ps->skipped || !ps->draws_enabled || !ps->in_pass) return nullptr;
    VulkanPipeline* p = current_pipeline();
    return p && p->pipeline ? p : nullptr;
}

void gpu_draw(u32 vertex_count, u32 instance_count) {
    // Statistics count the requested draw before the gate is tested, so dropped and empty draws
    // are included.
    gpu_frame_stats_draw(vertex_count, instance_count);
    VulkanPipeline* p = drawable();
    if (!p || vertex_count == 0 || instance_count == 0) return;
    VkCommandBuffer list = prepare_draw(p);
    if (list) vkCmdDraw(list, vertex_count, instance_count, 0, 0);
}

void gpu_draw_indexed(u32 index_count, u32 instance_count, u32 first_index, u32 first_instance) {
    gpu_frame_stats_draw(index_count, instance_count);
    VulkanPipeline* p = drawable();
    if (!p || index_count == 0 || instance_count == 0) return;
    VkCommandBuffer list = prepare_draw(p);
    // The vertex offset is fixed at 0; indices are used as they stand in the buffer.
    if (list) vkCmdDrawIndexed(list, index_count, instance_count, first_index, 0, first_instance);
}

// An argument buffer with room for `bytes` at offset, brought to the indirect state; null (logged
// with message) when it does not resolve.
static VulkanBuffer* indirect_args(GpuBuffer args, u32 offset, u64 bytes, const char* message, const char* call) {
    VulkanBuffer* b = vulkan_resolve_buffer(args.id);
    // The sum is done in 64 bits so that a large offset cannot wrap around and pass the size test.
    // Vulkan requires indirect offsets to be multiples of 4.
    if (!b || !b->buffer || (u64)offset + bytes > b->size || offset % 4 != 0) {
        if (call) {
            QV_ERROR("gpu", message, call);
        } else {
            QV_ERROR("gpu", "%", message);
        }
        return nullptr;
    }
    vulkan_buffer_to_indirect(b);
    return b;
}

static void draw_indirect(GpuBuffer args, u32 offset, b32 indexed) {
    gpu_frame_stats_draw_indirect();
    // Indirect draws obey the same gate as direct ones: a failed pipeline or binding drops them.
    VulkanPipeline* p = drawable();
    if (!p) return;
    // One record is 20 bytes for an indexed draw (five 32-bit words) and 16 for a plain one
    // (four). The buffer's transition is requested before prepare_draw readies the pass.
    VulkanBuffer* b = indirect_args(args, offset, indexed ? 20 : 16,
                                    indexed ? GPU_MSG_DRAW_INDEXED_INDIRECT_INVALID_ARGS : GPU_MSG_DRAW_INDIRECT_INVALID_ARGS,
                                    nullptr);
    if (!b) return;
    VkCommandBuffer list = prepare_draw(p);
    if (!list) return;
    if (indexed) {
        vkCmdDrawIndexedIndirect(list, b->buffer, offset, 1, 20);
    } else {
        vkCmdDrawIndirect(list, b->buffer, offset, 1, 16);
    }
}

void gpu_draw_indirect(GpuBuffer args, u32 offset) { draw_indirect(args, offset, 0); }

void gpu_draw_indexed_indirect(GpuBuffer args, u32 offset) { draw_indirect(args, offset, 1); }

static void draw_multi(GpuBuffer args, u32 offset, u32 max_count, GpuBuffer count_buffer, u32 count_offset, b32 indexed) {
    const char* call = indexed ? "gpu_draw_indexed_indirect_multi" : "gpu_draw_indirect_multi";
    gpu_frame_stats_multi_draw(max_count);
    GpuDeviceState* dev = g_gpu;
    if (!dev || !dev->in_frame) return;
    VulkanPassState* ps = pass_state();
    // The same gate as drawable(), written out here. A closed gate or a zero count returns
    // silently, whereas a bad buffer or pipeline is logged.
    if (ps->skipped || !ps->draws_enabled || !ps->in_pass || max_count == 0) return;
    VulkanPipeline* p = current_pipeline();
    u32 stride = indexed ? GPU_MULTI_DRAW_INDEXED_STRIDE : GPU_MULTI_DRAW_STRIDE;
    VulkanBuffer* a = vulkan_resolve_buffer(args.id);
    // The buffer must hold max_count full records even when a count buffer may select fewer,
    // because the GPU reads that count later and the CPU cannot check it here.
    if (!a || !a->buffer || !p || !p->pipeline || (u64)offset + (u64)stride * max_count > a->size || offset % 4) {
        QV_ERROR("gpu", GPU_MSG_MULTI_INVALID, call);
        return;
    }
    VulkanBuffer* c = nullptr;
    if (count_buffer.id) {
        c = vulkan_resolve_buffer(count_buffer.id);
        // The count is a single 32-bit word. Asking for one on a device without
        // draw_indirect_count is an error; there is no fallback to max_count.
        if (!c || !c->buffer || (u64)count_offset + 4 > c->size || count_offset % 4 || !dev->draw_indirect_count) {
            QV_ERROR("gpu", GPU_MSG_MULTI_INVALID_COUNT, call);
            return;
        }
        vulkan_buffer_to_indirect(c);
    }
    QV_ASSERT_MSG(p->push_constants_base_instance, GPU_MSG_MULTI_NO_BASE_INSTANCE, call, p->name ? p->name : "unnamed");
    vulkan_buffer_to_indirect(a);
    VkCommandBuffer list = prepare_draw(p);
    if (!list) return;
    // Each record starts with its base-instance word; the draw arguments follow it. Shaders find
    // the word through their draw index, so push constant 0 is left as the caller set it.
    u64 at = (u64)offset + 4;
    // Without multi_draw_indirect Vulkan allows one draw per indirect call, so the loops below
    // step by one record. With it, n equals max_count and they run once. For 3 records that is
    // three calls or one.
    u32 n = dev->multi_draw_indirect ? max_count : 1;
    if (indexed) {
        if (c) {
            vkCmdDrawIndexedIndirectCount(list, a->buffer, at, c->buffer, count_offset, max_count, stride);
        } else {
            for (u32 i = 0; i < max_count; i += n) vkCmdDrawIndexedIndirect(list, a->buffer, at + (u64)i * stride, n, stride);
        }
    } else {
        if (c) {
            vkCmdDrawIndirectCount(list, a->buffer, at, c->buffer, count_offset, max_count, stride);
        } else {
            for (u32 i = 0; i < max_count; i += n) vkCmdDrawIndirect(list, a->buffer, at + (u64)i * stride, n, stride);
        }
    }
}

void gpu_draw_indirect_multi(GpuBuffer args, u32 offset, u32 max_count, GpuBuffer count_buffer, u32 count_offset) {
    draw_multi(args, offset, max_count, count_buffer, count_offset, 0);
}

void gpu_draw_indexed_indirect_multi(GpuBuffer args, u32 offset, u32 max_count, GpuBuffer count_buffer,
                                     u32 count_offset) {
    draw_multi(args, offset, max_count, count_buffer, count_offset, 1);
}

u64 gpu_get_draw_caps() {
    u32 caps = GPU_DRAW_CAP_MULTI_DRAW;
    // With no device the count capability is reported as present. Capabilities occupy the low 32
    // bits of the result, and the high 32 bits are all set.
    if (!g_gpu || g_gpu->draw_indirect_count) caps |= GPU_DRAW_CAP_MULTI_DRAW_COUNT;
    return ((u64)0xFFFFFFFFu << 32) | caps;
}

u32 gpu_get_descriptor_index(GpuTexture texture) {
    VulkanTexture* t = vulkan_resolve_texture(gpu_texture_id(texture));
    // Returns 0 when the texture does not resolve, so callers get no separate error signal.
    return t ? t->slot : 0;
}
