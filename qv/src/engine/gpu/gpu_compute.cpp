// Compute pipelines (layouts from the binding tables, creation through the
// pipeline-state routine), compute binding and dispatch.
#include "qv/src/engine/gpu/vulkan/vulkan_compute.h"

#include <float.h>
#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/engine/gpu/gpu_shader.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_vmem.h"

// Turns compute pipeline descriptions into records of the device's compute table, and records
// binding and dispatch on the frame's command list. The steps meet in the binding state in
// g_gpu->compute: applying a pipeline makes it current, applying bindings and uniforms fills
// descriptor values and marks the sets dirty, and a dispatch flushes dirty sets, adds barriers and
// records the call. The pipeline has to be applied first, because the later steps look up their
// binding slots in its layout. A step that fails leaves dispatch_allowed at 0, so the next
// dispatch is dropped instead of running with wrong resources.
#define GPU_MSG_MAKE_COMPUTE_PIPELINE_LAYOUT_FAILED "gpu_make_compute_pipeline: vkCreatePipelineLayout failed"
#define GPU_MSG_MAKE_COMPUTE_PIPELINE_CREATE_FAILED "gpu_make_compute_pipeline: vkCreateComputePipelines failed"
#define GPU_MSG_APPLY_COMPUTE_BINDINGS_INVALID_NON_STORAGE \
    "gpu_apply_compute_bindings: invalid or non-storage texture at slot %"
#define GPU_MSG_DESTROY_COMPUTE_PIPELINE_GRAPHICS \
    "gpu_destroy_compute_pipeline called with graphics pipeline - use gpu_destroy_pipeline instead"
#define GPU_MSG_COMPUTE_IMAGE_BINDS_THIS_FRAME_PER "vulkan: % compute image binds this frame, the per-frame window is %"
#define GPU_MSG_APPLY_COMPUTE_UNIFORMS_GRAPHICS \
    "gpu_apply_compute_uniforms called with graphics pipeline active - use gpu_apply_uniforms instead"
#define GPU_MSG_VKCREATESAMPLER_STATIC_SAMPLER_FAILED "vkCreateSampler (static sampler) failed"
#define GPU_MSG_INDIRECT_DISPATCH_DROPPED "vulkan: indirect dispatch dropped (see prior errors)"


static HandleArray* compute_table() { return &g_gpu->tables[GPU_TABLE_COMPUTE_PIPELINES]; }

static VulkanComputePipeline* resolve_pipeline(u64 id) { return vulkan_resolve_compute_pipeline(id); }

static VulkanBuffer* resolve_buffer(GpuBuffer b) { return vulkan_resolve_buffer(b.id); }

static VulkanTexture* resolve_texture(GpuTexture t) { return vulkan_resolve_texture(gpu_texture_id(t)); }

b32 gpu_bindless_supported() { return g_gpu && g_gpu->bindless_supported; }

// ---------------------------------------------------------------------------
// Static samplers

VkSampler vulkan_static_sampler(u32 type) {
    // Samplers are made on first request and kept in static_samplers, so later calls with the same
    // type return the same handle. An out-of-range type is served as the linear sampler.
    GpuDeviceState* dev = g_gpu;
    if (type >= GPU_SAMPLER_TYPE_COUNT) type = GPU_SAMPLER_LINEAR;
    if (dev->static_samplers[type]) return dev->static_samplers[type];
    VkSamplerCreateInfo si = {};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    si.magFilter = si.minFilter = VK_FILTER_LINEAR;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    si.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    si.minLod = 0.0f;
    si.maxLod = FLT_MAX;
    switch (type) {
        case GPU_SAMPLER_NEAREST:
            si.magFilter = si.minFilter = VK_FILTER_NEAREST;
            si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            break;
        case GPU_SAMPLER_DEPTH:
            // Min and mag filters stay linear here, so a lookup blends comparison results instead
            // of depths. GREATER passes where the reference value is greater than the stored
            // depth.
            si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            si.compareEnable = VK_TRUE;
            si.compareOp = VK_COMPARE_OP_GREATER;
            break;
        case GPU_SAMPLER_LINEAR_CLAMP:
            si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            break;
        case GPU_SAMPLER_ANISO: {
            // maxAnisotropy may not pass the device limit, and anisotropy may be enabled only
            // where the feature exists; without it this type behaves like the linear sampler. A
            // setting of 16 on a device with a limit of 8 gives 8.
            VkPhysicalDeviceFeatures f;
            vkGetPhysicalDeviceFeatures(dev->physical, &f);
            if (f.samplerAnisotropy) {
                si.anisotropyEnable = VK_TRUE;
                f32 limit = dev->properties.limits.maxSamplerAnisotropy;
                si.maxAnisotropy = (f32)dev->anisotropy < limit ? (f32)dev->anisotropy : limit;
            }
            break;
        }
        default: break;
    }
    VkResult r = vkCreateSampler(dev->device, &si, nullptr, &dev->static_samplers[type]);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKCREATESAMPLER_STATIC_SAMPLER_FAILED, r);
        // The slot goes back to null, so the caller gets a null sampler and the next request tries
        // the creation again.
        dev->static_samplers[type] = VK_NULL_HANDLE;
    }
    return dev->static_samplers[type];
}

// ---------------------------------------------------------------------------
// The pipeline-state creation routine

VkResult vulkan_create_pipeline_state(b32 compute, const VkGraphicsPipelineCreateInfo* graphics,
                                      const VkComputePipelineCreateInfo* compute_info, u64 key, VkPipeline* out) {
    // Tries at most twice. A blob found under key seeds a driver cache for the first attempt; if
    // there is no blob, or that attempt fails, the pipeline is compiled with an empty cache whose
    // contents are then handed to the insert hook. A success from a stored blob returns early and
    // is not inserted again.
    GpuDeviceState* dev = g_gpu;
    const GpuBackendHooks* h = &gpu_vulkan_hooks;
    *out = VK_NULL_HANDLE;
    // Both hooks are needed: with only one of them nothing could be both stored and found again,
    // so the pipeline is created with no cache at all.
    b32 cache_on = h->pipeline_cache_lookup && h->pipeline_cache_insert;
    auto create = [&](VkPipelineCache cache) -> VkResult {
        if (compute) return vkCreateComputePipelines(dev->device, cache, 1, compute_info, nullptr, out);
        return vkCreateGraphicsPipelines(dev->device, cache, 1, graphics, nullptr, out);
    };
    VkPipelineCacheCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    if (cache_on) {
        const void* data = nullptr;
        u64 size = 0;
        if (h->pipeline_cache_lookup(h->user, key, &data, &size) && data && size) {
            ci.initialDataSize = size;
            ci.pInitialData = data;
            VkPipelineCache cache = VK_NULL_HANDLE;
            // A blob of another driver is ignored by it; creation then compiles as usual.
            if (vkCreatePipelineCache(dev->device, &ci, nullptr, &cache) == VK_SUCCESS) {
                VkResult r = create(cache);
                // The cache object is only needed while the pipeline is created; a finished
                // pipeline does not depend on it.
                vkDestroyPipelineCache(dev->device, cache, nullptr);
                if (r == VK_SUCCESS) return r;
                *out = VK_NULL_HANDLE;
            }
            // ci is used again below. Clearing the blob makes the second cache start empty, so a
            // bad blob cannot spoil the second attempt too.
            ci.initialDataSize = 0;
            ci.pInitialData = nullptr;
        }
    }
    VkPipelineCache cache = VK_NULL_HANDLE;
    // Failing to make a cache is not fatal: creation goes on with a null cache, and the insert
    // step below is skipped.
    if (cache_on && vkCreatePipelineCache(dev->device, &ci, nullptr, &cache) != VK_SUCCESS) cache = VK_NULL_HANDLE;
    VkResult r = create(cache);
    if (r == VK_SUCCESS && cache) {
        size_t size = 0;
        // Vulkan's two-call pattern: the first call returns the size, the second fills the buffer.
        // The cache was used for this one pipeline, so the blob stored under key holds no other
        // pipeline's data.
        if (vkGetPipelineCacheData(dev->device, cache, &size, nullptr) == VK_SUCCESS && size > 0) {
            // Compile workers have no lane arenas: the blob's bytes come from the pages.
            void* blob = os_mem_alloc(size);
            if (blob && vkGetPipelineCacheData(dev->device, cache, &size, blob) == VK_SUCCESS)
                h->pipeline_cache_insert(h->user, key, blob, size);
            // The memory goes away right after the insert hook returns, so the hook has to copy
            // what it wants to keep.
            if (blob) os_mem_release(blob, size);
        }
    }
    if (cache) vkDestroyPipelineCache(dev->device, cache, nullptr);
    return r;
}

// ---------------------------------------------------------------------------
// Making and destroying compute pipelines

static void copy_list(GpuList* list, const char* name, u32 item_size, u32 capacity, const void* items, u32 count) {
    // Copies the caller's array item by item into device-state memory, so the pipeline does not
    // depend on the description's arrays after creation. A count of 0 leaves an empty list and
    // never reads items.
    gpu_list_init(list, name, item_size, capacity, 0, &g_gpu->state_allocator);
    for (u32 i = 0; i < count; ++i) memcpy(gpu_list_push(list), (const u8*)items + (u64)i * item_size, item_size);
}

static void free_list(GpuList* list) {
    // The null check lets this run on lists that were never filled, as happens when creation fails
    // early. The list is zeroed afterwards, so freeing it twice does nothing the second time.
    if (list->items) list->allocator.free(list->allocator.user, list->items);
    *list = {};
}

static void free_lists(VulkanComputePipeline* p) {
    free_list(&p->uniform_blocks);
    free_list(&p->srv_buffers);
    free_list(&p->uav_buffers);
    free_list(&p->storage_textures);
    free_list(&p->texture_bindings);
    free_list(&p->sampler_bindings);
}

// Builds the record in scratch memory, and adds it to the table only once layout and shader module
// exist. Each stage runs only while ok holds, so a failure falls through to one cleanup branch.
// The pipeline itself is then compiled by the async hook or right here. The result is 0 on
// failure.
GpuComputePipeline gpu_make_compute_pipeline(const GpuComputePipelineDesc* d) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return GpuComputePipeline{0};
    const char* name = d->name ? d->name : "unnamed";
    GpuShaderCode code;
    if (!gpu_shader_code_resolve(d->cs_code, d->cs_code_len, &code)) {
        QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_NOT_CONTAINER, name);
        return GpuComputePipeline{0};
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    // The cleanup branch reads the module, the layout and the lists even if no stage has set them,
    // so the record must start out zeroed.
    auto* p = (VulkanComputePipeline*)s.allocator.alloc(s.allocator.user, sizeof(VulkanComputePipeline), 16, 1);
    // Only the pointer is stored here; the shader bytes are not copied into the record.
    p->cs_code = d->cs_code;
    p->cs_code_len = gpu_shader_code_length(d->cs_code, d->cs_code_len);
    p->has_srv_heap = d->has_srv_heap;
    p->has_textures = d->texture_binding_count > 0;
    p->push_constants_size = d->push_constants_size;
    p->push_constants_stage = d->push_constants_stage;
    p->push_constants_binding = d->push_constants_binding;
    GpuComputePipeline result = {0};
    u64 key = 0;
    VulkanBindingTables t = {};
    t.name = name;
    t.has_srv_heap = d->has_srv_heap;
    t.uniform_blocks = d->uniform_blocks;
    t.uniform_block_count = d->uniform_block_count;
    t.srv_buffers = d->srv_buffers;
    t.srv_buffer_count = d->srv_buffer_count;
    t.rw_buffers = d->uav_buffers;
    t.rw_buffer_count = d->uav_buffer_count;
    t.storage_textures = d->storage_textures;
    t.storage_texture_count = d->storage_texture_count;
    t.texture_bindings = d->texture_bindings;
    t.texture_binding_count = d->texture_binding_count;
    t.sampler_bindings = d->sampler_bindings;
    t.sampler_binding_count = d->sampler_binding_count;
    t.push_constants_size = d->push_constants_size;
    t.push_constants_stage = d->push_constants_stage;
    const char* fail = vulkan_layout_build(&p->bl, &t);
    // vulkan_layout_build returns null on success and otherwise the text of the broken convention,
    // which goes into the log.
    b32 ok = fail == nullptr;
    if (!ok) QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_CONVENTION, name, fail);
    if (ok && d->has_srv_heap) {
        const VkPhysicalDeviceLimits* l = &dev->properties.limits;
        // The layout's sampled image count has to fit both the per-stage and the per-set limit;
        // passing one of them does not imply passing the other.
        if (!dev->bindless_supported || p->bl.sampled_images > l->maxPerStageDescriptorSampledImages ||
            p->bl.sampled_images > l->maxDescriptorSetSampledImages) {
            QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_NO_BINDLESS, name);
            ok = 0;
        }
    }
    if (ok) {
        copy_list(&p->uniform_blocks, "compute uniform blocks", sizeof(GpuUniformBlockDesc), 32, d->uniform_blocks,
                  d->uniform_block_count);
        copy_list(&p->srv_buffers, "compute srv buffers", sizeof(GpuStructuredBufferDesc), 32, d->srv_buffers,
                  d->srv_buffer_count);
        copy_list(&p->uav_buffers, "compute uav buffers", sizeof(GpuStructuredBufferDesc), 32, d->uav_buffers,
                  d->uav_buffer_count);
        copy_list(&p->storage_textures, "compute storage textures", sizeof(GpuStorageTextureBindingDesc), 32,
                  d->storage_textures, d->storage_texture_count);
        copy_list(&p->texture_bindings, "compute texture bindings", sizeof(GpuTextureBindingDesc), 32,
                  d->texture_bindings, d->texture_binding_count);
        copy_list(&p->sampler_bindings, "compute sampler bindings", sizeof(GpuSamplerBindingDesc), 16,
                  d->sampler_bindings, d->sampler_binding_count);
        VkResult r = vulkan_layout_create(&p->bl, &key);
        if (r != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_LAYOUT_FAILED);
            ok = 0;
        }
    }
    if (ok) {
        // The hash goes on from the value that layout creation left in key, so the cache key
        // depends on that value as well as on the SPIR-V bytes.
        key = fnv1a64_continue(key, code.spirv, code.size);
        p->key = key;
        VkShaderModuleCreateInfo mi = {};
        mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mi.codeSize = code.size;
        mi.pCode = code.spirv;
        VkResult r = vkCreateShaderModule(dev->device, &mi, nullptr, &p->module);
        if (r != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_CREATE_FAILED);
            ok = 0;
        }
    }
    if (ok) {
        u64 id = handle_array_add_as(compute_table(), p);
        // p lives in scratch memory that ends with this function. From here on the work is done on
        // the table's record, which is also what a compile job receives.
        VulkanComputePipeline* rec = resolve_pipeline(id);
        // Without a request, without a hook, or when the hook returns 0, the pipeline is compiled
        // synchronously below. If the job is queued, the module stays alive for it and the handle
        // is returned before the pipeline exists.
        b32 queued = d->compile_async && gpu_vulkan_hooks.compile_compute_async &&
                     gpu_vulkan_hooks.compile_compute_async(gpu_vulkan_hooks.user, id, rec);
        if (!queued) {
            VkComputePipelineCreateInfo ci = {};
            ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            ci.stage.module = rec->module;
            ci.stage.pName = "main";
            ci.layout = rec->bl.layout;
            VkResult r = vulkan_create_pipeline_state(1, nullptr, &ci, key, &rec->pipeline);
            // Vulkan allows a shader module to be destroyed once pipeline creation has returned.
            // Nulling the field keeps a later destroy from releasing it again.
            vkDestroyShaderModule(dev->device, rec->module, nullptr);
            rec->module = VK_NULL_HANDLE;
            if (r != VK_SUCCESS) {
                vulkan_note_result(r);
                QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_CREATE_FAILED);
                vulkan_drain_debug_messages();
                // No command list has used this layout yet, so it can go at once, without
                // deferral. It is freed before the table entry is removed, because rec is not
                // valid after that.
                vulkan_layout_destroy(&rec->bl);
                free_lists(rec);
                handle_array_remove_as<VulkanComputePipeline>(compute_table(), id);
                id = 0;
            }
        }
        result.id = id;
    } else {
        if (p->module) vkDestroyShaderModule(dev->device, p->module, nullptr);
        vulkan_layout_destroy(&p->bl);
        free_lists(p);
    }
    tctx_temp_end(&s.temp);
    return result;
}

GpuComputePipeline gpu_make_compute_pipeline_counted(const GpuComputePipelineDesc* desc) {
    GpuComputePipeline p = gpu_make_compute_pipeline(desc);
    // A failed creation has id 0 and is not counted.
    if (p.id) gpu_frame_stats_compute_pipeline_created(p.id);
    return p;
}

void gpu_destroy_compute_pipeline(GpuComputePipeline handle) {
    GpuDeviceState* dev = g_gpu;
    VulkanComputePipeline* p = resolve_pipeline(handle.id);
    if (!p) {
        // The handle did not resolve as a compute pipeline. If it resolves as a graphics pipeline,
        // the caller picked the wrong destroy function, which is asserted instead of passing as a
        // stale handle.
        if (dev && handle.id && vulkan_resolve_pipeline(handle.id)) {
            QV_ASSERT_MSG(0, GPU_MSG_DESTROY_COMPUTE_PIPELINE_GRAPHICS);
        }
        vulkan_log_invalid_handle(LOG_WARN, "gpu_destroy_compute_pipeline", "pipeline");
        return;
    }
    if (p->compile_job && gpu_vulkan_hooks.compile_job_abandon)
        gpu_vulkan_hooks.compile_job_abandon(gpu_vulkan_hooks.user, p->compile_job);
    // Command lists already recorded may still use the pipeline, so its Vulkan objects go through
    // the deferred release queue, while the CPU-side lists can be freed at once.
    gpu_defer_release_object(VulkanObject{(u64)p->pipeline, VK_NULL_HANDLE, VK_OBJECT_TYPE_PIPELINE});
    vulkan_layout_defer_release(&p->bl, p->compile_job != 0);
    // A running job may still read the module; without one it is gone already.
    if (!p->compile_job) gpu_defer_release_object(VulkanObject{(u64)p->module, VK_NULL_HANDLE, VK_OBJECT_TYPE_SHADER_MODULE});
    free_lists(p);
    // Destroying the current pipeline also unbinds it, so a following dispatch is reported as
    // dropped until another pipeline is applied.
    if (dev->compute.current_compute == handle.id) {
        dev->compute.current_compute = 0;
        dev->compute.dispatch_allowed = 0;
    }
    handle_array_remove_as<VulkanComputePipeline>(compute_table(), handle.id);
}

void gpu_destroy_compute_pipeline_counted(GpuComputePipeline handle) {
    if (handle.id) gpu_frame_stats_pipeline_destroyed(handle.id);
    gpu_destroy_compute_pipeline(handle);
}

static void poll_job(VulkanComputePipeline* p) {
    // The hook receives the addresses of the job, pipeline and failure fields, so it can publish a
    // finished compile straight into the record. Only a status query or gpu_apply_compute_pipeline
    // polls; a dispatch does not.
    if (p->compile_job && gpu_vulkan_hooks.compile_job_poll)
        gpu_vulkan_hooks.compile_job_poll(gpu_vulkan_hooks.user, &p->compile_job, &p->pipeline, &p->compile_failed);
}

u32 gpu_compute_pipeline_status(GpuComputePipeline handle) {
    VulkanComputePipeline* p = resolve_pipeline(handle.id);
    if (!p) return GPU_PIPELINE_FAILED;
    poll_job(p);
    if (p->pipeline) return GPU_PIPELINE_READY;
    // No pipeline and no job means that nothing is left to wait for, so that counts as failed. An
    // async hook that accepts a pipeline therefore has to set compile_job.
    if (p->compile_failed || !p->compile_job) return GPU_PIPELINE_FAILED;
    return GPU_PIPELINE_COMPILING;
}

// ---------------------------------------------------------------------------
// Binding and dispatch

void vulkan_compute_frame_reset() {
    GpuDeviceState* dev = g_gpu;
    // Allows one new dropped-dispatch error for the coming frame and restarts the count that is
    // checked against the per-frame window of image binds.
    dev->compute.dispatch_dropped_reported = 0;
    dev->compute.image_binds_this_frame = 0;
}

void vulkan_compute_frame_begin() {
    GpuDeviceState* dev = g_gpu;
    GpuDescriptorArena* a = &dev->descriptor_arenas[dev->frame_slot];
    // Resetting a pool frees all sets allocated from it, so the GPU must have finished the earlier
    // frame that used this slot. Pools are kept and filled again from the first one.
    for (u32 i = 0; i < a->pool_count; ++i) vkResetDescriptorPool(dev->device, a->pools[i], 0);
    a->current = 0;
    // A new command list has nothing bound.
    dev->compute.current_compute = 0;
    dev->compute.dispatch_allowed = 0;
    dev->compute.sets_dirty = 1;
}

// A stale handle, a pipeline still compiling or a missing command list leaves no pipeline current.
// Nothing is logged here; the dispatch that follows reports the drop.
void gpu_apply_compute_pipeline(GpuComputePipeline handle) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuComputeBindingState* st = &dev->compute;
    VulkanComputePipeline* p = resolve_pipeline(handle.id);
    if (p) poll_job(p);
    VkCommandBuffer list = p && p->pipeline ? vulkan_frame_list_for_transfer() : VK_NULL_HANDLE;
    if (!list) {
        st->current_compute = 0;
        st->dispatch_allowed = 0;
        return;
    }
    vkCmdBindPipeline(list, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
    vulkan_layout_bind_tables(list, VK_PIPELINE_BIND_POINT_COMPUTE, &p->bl);
    vulkan_layout_zero_push_constants(list, &p->bl);
    st->current_compute = handle.id;
    // Clearing the graphics pipeline and setting the compute one routes later uniform and push
    // constant calls to compute.
    st->current_graphics = 0;
    // Dispatch is allowed already at this point, so a pipeline without resources needs no
    // gpu_apply_compute_bindings call.
    st->dispatch_allowed = 1;
    st->sets_dirty = 1;
}

// Works in two passes: the first records barriers and skips invalid entries silently, the second
// fills the descriptor values and stops with an error at the first invalid one. Barriers for valid
// entries may therefore be recorded even when the bindings are refused.
void gpu_apply_compute_bindings(const GpuComputeBindings* b) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuComputeBindingState* st = &dev->compute;
    VulkanComputePipeline* p = resolve_pipeline(st->current_compute);
    // Cleared first and set again only on the last line, so any early return below leaves dispatch
    // refused.
    st->dispatch_allowed = 0;
    if (!p) return;
    // The written resources are remembered for the barriers between dispatches. The lists hold 32
    // entries, so of 40 given buffers the first 32 are tracked. Ids are kept instead of pointers,
    // so one destroyed in the meantime resolves to nothing and is skipped.
    u32 uav_count = b->uav_buffer_count < 32 ? b->uav_buffer_count : 32;
    u32 storage_count = b->storage_texture_count < 32 ? b->storage_texture_count : 32;
    st->uav_buffer_count = uav_count;
    for (u32 i = 0; i < uav_count; ++i) st->uav_buffers[i] = b->uav_buffers[i].id;
    st->storage_texture_count = storage_count;
    for (u32 i = 0; i < storage_count; ++i) st->storage_textures[i] = gpu_texture_id(b->storage_textures[i].texture);
    // The barriers recorded below cover earlier work, so the first dispatch with these bindings
    // needs none from barrier_pass.
    st->dispatches_since_bindings = 0;

    // Entries the pipeline declares are bound by position; extra entries are ignored.
    u32 srv_n = p->srv_buffers.count;
    u32 uav_n = p->uav_buffers.count;
    u32 st_n = p->storage_textures.count;
    u32 tex_n = p->texture_bindings.count;
    gpu_barrier_batch_begin();
    for (u32 j = 0; j < uav_n; ++j) {
        VulkanBuffer* buf = resolve_buffer(b->uav_buffers[j]);
        if (buf) vulkan_buffer_bind_write(buf);
    }
    for (u32 i = 0; i < srv_n; ++i) {
        VulkanBuffer* buf = resolve_buffer(b->srv_buffers[i]);
        if (buf) vulkan_buffer_bind_read(buf);
    }
    for (u32 k = 0; k < tex_n && k < 32; ++k) {
        VulkanTexture* t = resolve_texture(b->textures[k]);
        if (!t || !t->states) continue;
        // The last use was a shader write, so a UAV barrier goes ahead of the transition to make
        // that write finish before the read.
        if (t->whole_last_use == GPU_RESOURCE_USAGE_WRITE) {
            VulkanBarrier u = vulkan_texture_uav_barrier(t);
            gpu_submit_barrier(&u);
        }
        // 0 means the whole texture and n means mip n - 1 alone. With 3, only mip 2 becomes
        // readable, so the same dispatch can write mip 3 as a storage texture, as when building a
        // mip chain. A level beyond the storage views falls back to the whole texture.
        u32 level = b->texture_mips[k];
        if (level && t->is_storage && level <= t->storage_view_count) {
            vulkan_texture_transition_range(t, level - 1, 1, 0, t->layer_count, GPU_STATE_SHADER_RESOURCE,
                                            GPU_RESOURCE_USAGE_READ);
        } else {
            vulkan_texture_transition(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
        }
    }
    for (u32 k = 0; k < st_n; ++k) {
        VulkanTexture* t = resolve_texture(b->storage_textures[k].texture);
        u32 mip = b->storage_textures[k].mip;
        if (!t || !t->is_storage || !t->states || mip >= t->mip_count) continue;
        if (t->whole_last_use == GPU_RESOURCE_USAGE_WRITE) {
            VulkanBarrier u = vulkan_texture_uav_barrier(t);
            gpu_submit_barrier(&u);
        }
        vulkan_texture_transition_range(t, mip, 1, 0, t->layer_count, GPU_STATE_UNORDERED_ACCESS, GPU_RESOURCE_USAGE_WRITE);
        // One mip is written, but the mark is kept for the whole texture, so the next bind of any
        // of its mips places a UAV barrier first.
        t->whole_last_use = GPU_RESOURCE_USAGE_WRITE;
    }
    gpu_barrier_batch_end();

    const GpuStructuredBufferDesc* srv_desc = gpu_list_items<GpuStructuredBufferDesc>(&p->srv_buffers);
    for (u32 i = 0; i < srv_n; ++i) {
        VulkanBuffer* buf = resolve_buffer(b->srv_buffers[i]);
        // A CPU_WRITE buffer may have no Vulkan buffer of its own, because its bytes lie in the
        // frame's dynamic arena.
        if (!buf || (!buf->buffer && buf->usage != GPU_BUFFER_CPU_WRITE)) {
            vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_compute_bindings", "srv buffer");
            return;
        }
        VulkanDescriptorValue* v = &st->values[1][GPU_BINDING_BASE_T + srv_desc[i].binding];
        // The arena offset is taken now. A later write to the buffer gets a fresh copy elsewhere,
        // so bindings must be applied again for the shader to see it. An empty buffer is bound as
        // 16 bytes, since Vulkan does not accept a descriptor range of 0.
        if (buf->usage == GPU_BUFFER_CPU_WRITE) {
            *v = {dev->dynamic_arena.memory.buffer, buf->cpu_write_offset, buf->size ? buf->size : 16, VK_NULL_HANDLE};
        } else {
            *v = {buf->buffer, 0, buf->size, VK_NULL_HANDLE};
        }
    }
    const GpuStructuredBufferDesc* uav_desc = gpu_list_items<GpuStructuredBufferDesc>(&p->uav_buffers);
    for (u32 j = 0; j < uav_n; ++j) {
        VulkanBuffer* buf = resolve_buffer(b->uav_buffers[j]);
        if (!buf || !buf->buffer) {
            vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_compute_bindings", "uav buffer");
            return;
        }
        // Buffers the shader only reads use the T range of binding numbers even when they are
        // listed as UAVs, so they share that range with the srv buffers above.
        u32 binding = (uav_desc[j].readonly ? GPU_BINDING_BASE_T : GPU_BINDING_BASE_U) + uav_desc[j].binding;
        st->values[1][binding] = {buf->buffer, 0, buf->size, VK_NULL_HANDLE};
    }
    if (st_n) {
        // Counts binds over the whole frame, not per call; vulkan_compute_frame_reset sets it back
        // to 0.
        st->image_binds_this_frame += st_n;
        QV_ASSERT_MSG(st->image_binds_this_frame <= GPU_COMPUTE_IMAGE_BINDS_PER_FRAME,
                      GPU_MSG_COMPUTE_IMAGE_BINDS_THIS_FRAME_PER, st->image_binds_this_frame,
                      GPU_COMPUTE_IMAGE_BINDS_PER_FRAME);
        const GpuStorageTextureBindingDesc* sd = gpu_list_items<GpuStorageTextureBindingDesc>(&p->storage_textures);
        for (u32 k = 0; k < st_n; ++k) {
            VulkanTexture* t = resolve_texture(b->storage_textures[k].texture);
            u32 mip = b->storage_textures[k].mip;
            if (!t || !t->is_storage || mip >= t->storage_view_count || !t->storage_views[mip]) {
                QV_ERROR("gpu", GPU_MSG_APPLY_COMPUTE_BINDINGS_INVALID_NON_STORAGE, k);
                return;
            }
            st->values[0][GPU_BINDING_BASE_U + sd[k].binding] = {VK_NULL_HANDLE, 0, 0, t->storage_views[mip]};
        }
    }
    // Pipelines with the texture heap get no per-texture values here, but their listed textures
    // went through the transitions above.
    if (p->has_textures && !p->has_srv_heap) {
        for (u32 k = 0; k < tex_n; ++k) {
            VulkanTexture* t = resolve_texture(b->textures[k]);
            if (!t || !t->view) {
                vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_compute_bindings", "texture");
                return;
            }
            u32 level = b->texture_mips[k];
            VkImageView view = t->view;
            if (level && t->is_storage && level <= t->storage_view_count) view = t->storage_views[level - 1];
            // The root packs the descriptor set into the high 16 bits and the binding into the low
            // 16: 0x00010005 means set 1, binding 5.
            i32 root = p->bl.texture_root[k];
            st->values[root >> 16][root & 0xFFFF] = {VK_NULL_HANDLE, 0, 0, view};
        }
    }
    st->sets_dirty = 1;
    st->dispatch_allowed = 1;
}

void gpu_apply_compute_uniforms(u32 slot, const void* data, u32 size) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuComputeBindingState* st = &dev->compute;
    QV_ASSERT_MSG(!st->current_graphics,
                  GPU_MSG_APPLY_COMPUTE_UNIFORMS_GRAPHICS);
    VulkanComputePipeline* p = resolve_pipeline(st->current_compute);
    if (!p) return;
    if (slot >= 32) {
        QV_ERROR("gpu", GPU_MSG_COMPUTE_UNIFORM_SLOT_RANGE, slot);
        st->dispatch_allowed = 0;
        return;
    }
    i32 binding = p->bl.uniform_root[slot];
    // The pipeline does not declare this slot: the data is ignored and dispatch stays allowed.
    if (binding < 0) return;
    u32 declared = vulkan_layout_uniform_size(&p->bl, binding);
    // The shader reads the whole declared block: short data is padded with zeros.
    u32 bytes = size > declared ? size : declared;
    if (bytes == 0) bytes = 16;
    u32 block = 0, offset = 0;
    // Each call takes new memory from the frame, so dispatches recorded earlier keep the values
    // they were given.
    u8* dst = (u8*)gpu_upload_uniforms(bytes, &block, &offset);
    if (!dst) {
        // Without the data the shader would read old uniforms, so dispatch is refused until a
        // later apply call allows it again.
        st->dispatch_allowed = 0;
        return;
    }
    memcpy(dst, data, size);
    if (bytes > size) memset(dst + size, 0, bytes - size);
    st->values[0][binding] = {dev->uniform_chains[dev->frame_slot].blocks[block].buffer, offset, bytes, VK_NULL_HANDLE};
    st->sets_dirty = 1;
}

void gpu_set_push_constants(const u32* words, u32 size) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || dev->pass_skipped) return;
    // Sizes are rounded up to whole words: 10 bytes become 3 words, so the caller's array must be
    // readable up to that length.
    u32 n = (size + 3) / 4;
    GpuComputeBindingState* st = &dev->compute;
    // A current compute pipeline takes the constants; otherwise they go to the graphics hook.
    if (st->current_compute) {
        VulkanComputePipeline* p = resolve_pipeline(st->current_compute);
        if (!p || !p->push_constants_size || n == 0 || !dev->in_frame) return;
        u32 declared = (p->push_constants_size + 3) / 4;
        if (n > declared) n = declared;  // more words than the pipeline declares are clipped
        vkCmdPushConstants(dev->frame_list, p->bl.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, n * 4, words);
        return;
    }
    if (gpu_vulkan_hooks.graphics_push_constants && n)
        gpu_vulkan_hooks.graphics_push_constants(gpu_vulkan_hooks.user, words, n);
}

// UAV barriers on everything the previous dispatch may have written.
static void barrier_pass() {
    GpuDeviceState* dev = g_gpu;
    GpuComputeBindingState* st = &dev->compute;
    // Dispatches that share bindings may read what the one before wrote, so each one after the
    // first waits for those writes.
    if (st->dispatches_since_bindings == 0) return;
    gpu_barrier_batch_begin();
    for (u32 i = 0; i < st->uav_buffer_count; ++i) {
        VulkanBuffer* b = resolve_buffer(GpuBuffer{st->uav_buffers[i]});
        if (b && b->buffer) {
            VulkanBarrier u = vulkan_buffer_uav_barrier(b->buffer);
            gpu_submit_barrier(&u);
        }
    }
    for (u32 i = 0; i < st->storage_texture_count; ++i) {
        VulkanTexture* t = resolve_texture(gpu_texture_from_id(st->storage_textures[i]));
        if (t && t->image) {
            VulkanBarrier u = vulkan_texture_uav_barrier(t);
            gpu_submit_barrier(&u);
        }
    }
    gpu_barrier_batch_end();
}

// The list to dispatch on with the pipeline's sets in place; null when the dispatch cannot go.
static VkCommandBuffer prepare_dispatch(VulkanComputePipeline* p) {
    GpuDeviceState* dev = g_gpu;
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    if (!list) return VK_NULL_HANDLE;
    if (dev->compute.sets_dirty) {
        // A failed flush leaves sets_dirty set, so the next dispatch tries again. After a success,
        // further dispatches reuse the bound sets until a value changes.
        if (!vulkan_layout_flush_sets(list, VK_PIPELINE_BIND_POINT_COMPUTE, &p->bl)) return VK_NULL_HANDLE;
        dev->compute.sets_dirty = 0;
    }
    return list;
}

static void report_dropped(const char* message) {
    GpuComputeBindingState* st = &g_gpu->compute;
    // One report per frame, shared by direct and indirect dispatches, so a pipeline still
    // compiling does not flood the log.
    if (st->dispatch_dropped_reported) return;
    QV_ERROR("gpu", "%", message);
    st->dispatch_dropped_reported = 1;
}

void gpu_dispatch(u32 x, u32 y, u32 z) {
    GpuDeviceState* dev = g_gpu;
    // An empty dispatch does no work, so it returns without an error and without counting as a
    // possible writer.
    if (!dev || x == 0 || y == 0 || z == 0) return;
    GpuComputeBindingState* st = &dev->compute;
    VulkanComputePipeline* p = st->dispatch_allowed ? resolve_pipeline(st->current_compute) : nullptr;
    if (!p || !p->pipeline) {
        report_dropped(GPU_MSG_DISPATCH_DROPPED);
        return;
    }
    VkCommandBuffer list = prepare_dispatch(p);
    if (!list) return;
    // Barriers come before the count goes up, so barrier_pass sees only earlier dispatches. They
    // also follow the list check, so a dispatch that cannot go records none.
    barrier_pass();
    st->dispatches_since_bindings++;
    vkCmdDispatch(list, x, y, z);
}

void gpu_dispatch_indirect(GpuBuffer args, u32 offset) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuComputeBindingState* st = &dev->compute;
    VulkanComputePipeline* p = st->dispatch_allowed ? resolve_pipeline(st->current_compute) : nullptr;
    if (!p || !p->pipeline) {
        report_dropped(GPU_MSG_INDIRECT_DISPATCH_DROPPED);
        return;
    }
    VulkanBuffer* b = resolve_buffer(args);
    // The arguments are three u32 group counts, 12 bytes, and Vulkan wants the offset to be a
    // multiple of 4. In a 256-byte buffer offset 244 is the last that fits; 248 would end at 260.
    // The 64-bit sum keeps a huge offset from wrapping past the check.
    if (!b || !b->buffer || (u64)offset + 12 > b->size || offset % 4 != 0) {
        QV_ERROR("gpu", GPU_MSG_DISPATCH_INDIRECT_INVALID_ARGS);
        return;
    }
    VkCommandBuffer list = prepare_dispatch(p);
    if (!list) return;
    // The GPU reads the group counts when it runs the command, so the buffer has to be in its
    // indirect state before the dispatch is recorded.
    vulkan_buffer_to_indirect(b);
    barrier_pass();
    st->dispatches_since_bindings++;
    vkCmdDispatchIndirect(list, b->buffer, offset);
}
