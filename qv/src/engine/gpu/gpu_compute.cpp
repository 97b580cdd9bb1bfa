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

#define GPU_MSG_MAKE_COMPUTE_PIPELINE_LAYOUT_FAILED "gpu_make_compute_pipeline: vkCreatePipelineLayout failed"
#define GPU_MSG_MAKE_COMPUTE_PIPELINE_CREATE_FAILED "gpu_make_compute_pipeline: vkCreateComputePipelines failed"
#define GPU_MSG_APPLY_COMPUTE_BINDINGS_INVALID_NON_STORAGE \
    "gpu_apply_compute_bindings: invalid or non-storage texture at slot %"
#define GPU_MSG_DESTROY_COMPUTE_PIPELINE_GRAPHICS \
    "gpu_destroy_compute_pipeline called with graphics pipeline - use gpu_destroy_pipeline instead"
#define GPU_MSG_DESCRIPTOR_POOLS_FRAME_SLOT_EXHAUSTED_POOLS \
    "vulkan: descriptor pools of frame slot % exhausted (% pools of % sets)"
#define GPU_MSG_COMPUTE_IMAGE_BINDS_THIS_FRAME_PER "vulkan: % compute image binds this frame, the per-frame window is %"
#define GPU_MSG_APPLY_COMPUTE_UNIFORMS_GRAPHICS \
    "gpu_apply_compute_uniforms called with graphics pipeline active - use gpu_apply_uniforms instead"
#define GPU_MSG_VKCREATESAMPLER_STATIC_SAMPLER_FAILED "vkCreateSampler (static sampler) failed"
#define GPU_MSG_VKCREATEDESCRIPTORPOOL_BINDINGS_FAILED "vkCreateDescriptorPool (bindings) failed"
#define GPU_MSG_VKALLOCATEDESCRIPTORSETS_FAILED "vkAllocateDescriptorSets failed"
#define GPU_MSG_INDIRECT_DISPATCH_DROPPED "vulkan: indirect dispatch dropped (see prior errors)"

// Per-bind descriptor pools: sets per pool and descriptors of each type per pool.
static const u32 POOL_SETS = 1024;

static HandleArray* compute_table() { return &g_gpu->tables[GPU_TABLE_COMPUTE_PIPELINES]; }

static VulkanComputePipeline* resolve_pipeline(u64 id) { return vulkan_resolve_compute_pipeline(id); }

static VulkanBuffer* resolve_buffer(GpuBuffer b) { return vulkan_resolve_buffer(b.id); }

static VulkanTexture* resolve_texture(GpuTexture t) { return vulkan_resolve_texture(gpu_texture_id(t)); }

b32 gpu_bindless_supported() { return g_gpu && g_gpu->bindless_supported; }

// ---------------------------------------------------------------------------
// Static samplers

VkSampler vulkan_static_sampler(u32 type) {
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
            si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            si.compareEnable = VK_TRUE;
            si.compareOp = VK_COMPARE_OP_GREATER;
            break;
        case GPU_SAMPLER_LINEAR_CLAMP:
            si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            break;
        case GPU_SAMPLER_ANISO: {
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
        dev->static_samplers[type] = VK_NULL_HANDLE;
    }
    return dev->static_samplers[type];
}

// ---------------------------------------------------------------------------
// The pipeline-state creation routine

VkResult vulkan_create_pipeline_state(b32 compute, const VkGraphicsPipelineCreateInfo* graphics,
                                      const VkComputePipelineCreateInfo* compute_info, u64 key, VkPipeline* out) {
    GpuDeviceState* dev = g_gpu;
    const GpuBackendHooks* h = &gpu_vulkan_hooks;
    *out = VK_NULL_HANDLE;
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
                vkDestroyPipelineCache(dev->device, cache, nullptr);
                if (r == VK_SUCCESS) return r;
                *out = VK_NULL_HANDLE;
            }
            ci.initialDataSize = 0;
            ci.pInitialData = nullptr;
        }
    }
    VkPipelineCache cache = VK_NULL_HANDLE;
    if (cache_on && vkCreatePipelineCache(dev->device, &ci, nullptr, &cache) != VK_SUCCESS) cache = VK_NULL_HANDLE;
    VkResult r = create(cache);
    if (r == VK_SUCCESS && cache) {
        size_t size = 0;
        if (vkGetPipelineCacheData(dev->device, cache, &size, nullptr) == VK_SUCCESS && size > 0) {
            ScratchScope s;
            tctx_scratch_begin(&s, nullptr);
            void* blob = s.allocator.alloc(s.allocator.user, size, 16, 0);
            if (blob && vkGetPipelineCacheData(dev->device, cache, &size, blob) == VK_SUCCESS)
                h->pipeline_cache_insert(h->user, key, blob, size);
            tctx_temp_end(&s.temp);
        }
    }
    if (cache) vkDestroyPipelineCache(dev->device, cache, nullptr);
    return r;
}

// ---------------------------------------------------------------------------
// Making and destroying compute pipelines

static void copy_list(GpuList* list, const char* name, u32 item_size, u32 capacity, const void* items, u32 count) {
    gpu_list_init(list, name, item_size, capacity, 0, &g_gpu->state_allocator);
    for (u32 i = 0; i < count; ++i) memcpy(gpu_list_push(list), (const u8*)items + (u64)i * item_size, item_size);
}

static void free_list(GpuList* list) {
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

// Adds a binding; 0 when the slot is already taken (two resources on one register).
static b32 add_binding(VulkanComputePipeline* p, u32 set, u32 binding, VkDescriptorType type, u32 count, u32 size) {
    for (u32 i = 0; i < p->binding_count; ++i) {
        if (p->bindings[i].set == set && p->bindings[i].binding == binding) return 0;
    }
    if (p->binding_count == GPU_PIPELINE_MAX_BINDINGS) return 0;
    VulkanLayoutBinding* b = &p->bindings[p->binding_count++];
    b->set = (u8)set;
    b->type = (u8)type;
    b->binding = (u16)binding;
    b->count = count;
    b->uniform_size = size;
    return 1;
}

// Reads the tables into the record's bindings and root indices; 0 (logged) when they break the
// convention (registers of 32 or more, too many entries, two resources on one register).
static b32 build_bindings(VulkanComputePipeline* p, const GpuComputePipelineDesc* d, u32* sampled_images) {
    const char* fail = nullptr;
    for (u32 i = 0; i < 32; ++i) {
        p->uniform_root[i] = -1;
        p->texture_root[i] = -1;
    }
    p->storage_texture_root = p->push_constant_root = -1;
    p->bindless_array_root = p->bindless_3d_root = -1;
    if (d->uniform_block_count > GPU_MAX_UNIFORM_BLOCKS || d->srv_buffer_count > GPU_MAX_BUFFER_BINDINGS ||
        d->uav_buffer_count > GPU_MAX_BUFFER_BINDINGS || d->storage_texture_count > GPU_MAX_STORAGE_TEXTURES ||
        d->texture_binding_count > GPU_MAX_TEXTURE_BINDINGS || d->sampler_binding_count > GPU_MAX_SAMPLER_BINDINGS)
        fail = "a table count exceeds its capacity";
    for (u32 i = 0; !fail && i < d->uniform_block_count; ++i) {
        u32 reg = d->uniform_blocks[i].binding;
        if (reg >= GPU_REGISTERS_PER_CLASS ||
            !add_binding(p, 0, GPU_BINDING_BASE_B + reg, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, d->uniform_blocks[i].size))
            fail = "uniform block register";
        else
            p->uniform_root[reg] = (i32)(GPU_BINDING_BASE_B + reg);
    }
    for (u32 i = 0; !fail && i < d->srv_buffer_count; ++i) {
        u32 reg = d->srv_buffers[i].binding;
        if (reg >= GPU_REGISTERS_PER_CLASS || !add_binding(p, 1, GPU_BINDING_BASE_T + reg, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0))
            fail = "srv buffer register";
        else
            p->srv_root[reg] = (i32)(GPU_BINDING_BASE_T + reg);
    }
    for (u32 i = 0; !fail && i < d->uav_buffer_count; ++i) {
        u32 reg = d->uav_buffers[i].binding;
        b32 ro = d->uav_buffers[i].readonly;
        u32 binding = (ro ? GPU_BINDING_BASE_T : GPU_BINDING_BASE_U) + reg;
        if (reg >= GPU_REGISTERS_PER_CLASS || !add_binding(p, 1, binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0)) {
            fail = "uav buffer register";
        } else if (ro) {
            p->srv_root[reg] = (i32)binding;
        } else {
            p->uav_root[reg] = (i32)binding;
        }
    }
    for (u32 i = 0; !fail && i < d->storage_texture_count; ++i) {
        u32 reg = d->storage_textures[i].binding;
        if (reg >= GPU_REGISTERS_PER_CLASS || !add_binding(p, 0, GPU_BINDING_BASE_U + reg, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, 0))
            fail = "storage texture register";
    }
    if (!fail && d->storage_texture_count) p->storage_texture_root = 0;
    *sampled_images = 0;
    if (!fail && d->has_srv_heap) {
        u32 first = d->texture_binding_count ? d->texture_bindings[0].texture_binding : 0;
        u32 count = d->texture_binding_count && d->texture_bindings[0].array_size ? d->texture_bindings[0].array_size
                                                                                  : GPU_BINDLESS_TABLE_SIZE;
        if (first >= GPU_REGISTERS_PER_CLASS || !add_binding(p, 2, GPU_BINDING_BASE_T + first, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, count, 0))
            fail = "bindless table register";
        p->bindless_root = (i32)(GPU_BINDING_BASE_T + first);
        *sampled_images += count;
        b32 space3 = 0, array = 0, d3 = 0;
        for (u32 i = 0; i < d->texture_binding_count; ++i) {
            const GpuTextureBindingDesc* t = &d->texture_bindings[i];
            space3 |= t->register_space == 3;
            array |= t->bind_mode == GPU_TEX_BIND_BINDLESS_ARRAY;
            d3 |= t->bind_mode == GPU_TEX_BIND_BINDLESS_3D;
        }
        if (!fail && space3) {
            add_binding(p, 3, GPU_BINDING_BASE_T, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_BINDLESS_TABLE_SIZE, 0);
            p->space3_root = (i32)GPU_BINDING_BASE_T;
            p->has_space3_table = 1;
            *sampled_images += GPU_BINDLESS_TABLE_SIZE;
        }
        if (!fail && array) {
            add_binding(p, 4, GPU_BINDING_BASE_T, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_BINDLESS_TABLE_SIZE, 0);
            p->bindless_array_root = (i32)GPU_BINDING_BASE_T;
            *sampled_images += GPU_BINDLESS_TABLE_SIZE;
        }
        if (!fail && d3) {
            add_binding(p, 5, GPU_BINDING_BASE_T, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_BINDLESS_TABLE_SIZE, 0);
            p->bindless_3d_root = (i32)GPU_BINDING_BASE_T;
            *sampled_images += GPU_BINDLESS_TABLE_SIZE;
        }
    } else {
        for (u32 i = 0; !fail && i < d->texture_binding_count; ++i) {
            const GpuTextureBindingDesc* t = &d->texture_bindings[i];
            u32 count = t->array_size ? t->array_size : 1;
            if (t->texture_binding >= GPU_REGISTERS_PER_CLASS || t->register_space >= GPU_PIPELINE_SETS ||
                !add_binding(p, t->register_space, GPU_BINDING_BASE_T + t->texture_binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                             count, 0)) {
                fail = "texture register";
            } else {
                p->texture_root[i] = (i32)((t->register_space << 16) | (GPU_BINDING_BASE_T + t->texture_binding));
                *sampled_images += count;
            }
        }
    }
    // Static samplers, one per register and space.
    for (u32 i = 0; !fail && i < d->sampler_binding_count; ++i) {
        const GpuSamplerBindingDesc* s = &d->sampler_bindings[i];
        u32 space = d->has_srv_heap ? 2 : s->register_space;
        if (s->binding >= GPU_REGISTERS_PER_CLASS || space >= GPU_PIPELINE_SETS) {
            fail = "sampler register";
            break;
        }
        b32 seen = 0;
        for (u32 j = 0; j < i; ++j) {
            const GpuSamplerBindingDesc* e = &d->sampler_bindings[j];
            seen |= e->binding == s->binding && (d->has_srv_heap ? 2 : e->register_space) == space;
        }
        if (!seen && !add_binding(p, space, GPU_BINDING_BASE_S + s->binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1, s->sampler_type))
            fail = "sampler register";
    }
    if (!fail && d->push_constants_size) {
        if (d->push_constants_size > g_gpu->properties.limits.maxPushConstantsSize) fail = "push constants size";
        p->push_constant_root = 0;
    }
    if (fail) {
        QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_CONVENTION, d->name ? d->name : "unnamed", fail);
        return 0;
    }
    return 1;
}

static void destroy_layouts(VulkanComputePipeline* p) {
    VkDevice device = g_gpu->device;
    if (p->layout) vkDestroyPipelineLayout(device, p->layout, nullptr);
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (p->set_layouts[s]) vkDestroyDescriptorSetLayout(device, p->set_layouts[s], nullptr);
        p->set_layouts[s] = VK_NULL_HANDLE;
    }
    if (p->bindless_pool) vkDestroyDescriptorPool(device, p->bindless_pool, nullptr);
    p->bindless_pool = VK_NULL_HANDLE;
    p->layout = VK_NULL_HANDLE;
}

// The pipeline layout: one set per register space in use (empty layouts fill the gaps) and the
// push-constant range. Also hashes the layout's description into *hash.
static VkResult create_layout(VulkanComputePipeline* p, u64* hash) {
    GpuDeviceState* dev = g_gpu;
    u32 top = 0;
    for (u32 i = 0; i < p->binding_count; ++i) {
        if ((u32)p->bindings[i].set + 1 > top) top = p->bindings[i].set + 1;
    }
    u64 h = fnv1a64_bytes(&top, sizeof(top));
    for (u32 s = 0; s < top; ++s) {
        VkDescriptorSetLayoutBinding lb[GPU_PIPELINE_MAX_BINDINGS];
        VkDescriptorBindingFlags flags[GPU_PIPELINE_MAX_BINDINGS];
        VkSampler samplers[GPU_PIPELINE_MAX_BINDINGS];
        u32 n = 0;
        b32 bindless = 0;
        for (u32 i = 0; i < p->binding_count; ++i) {
            const VulkanLayoutBinding* b = &p->bindings[i];
            if (b->set != s) continue;
            lb[n] = {};
            lb[n].binding = b->binding;
            lb[n].descriptorType = (VkDescriptorType)b->type;
            lb[n].descriptorCount = b->count;
            lb[n].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
            flags[n] = 0;
            if (b->type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                samplers[n] = vulkan_static_sampler(b->uniform_size);
                lb[n].pImmutableSamplers = &samplers[n];
            }
            b32 table = p->has_srv_heap && b->type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE && s >= 2;
            if (table) {
                flags[n] = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
                bindless = 1;
            }
            u32 words[5] = {s, b->binding, b->type, b->count, b->type == VK_DESCRIPTOR_TYPE_SAMPLER ? b->uniform_size : 0};
            h = fnv1a64_continue(h, words, sizeof(words));
            n++;
        }
        VkDescriptorSetLayoutBindingFlagsCreateInfo fi = {};
        fi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
        fi.bindingCount = n;
        fi.pBindingFlags = flags;
        VkDescriptorSetLayoutCreateInfo li = {};
        li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        li.pNext = bindless ? &fi : nullptr;
        li.bindingCount = n;
        li.pBindings = lb;
        VkResult r = vkCreateDescriptorSetLayout(dev->device, &li, nullptr, &p->set_layouts[s]);
        if (r != VK_SUCCESS) return r;
        p->set_kind[s] = n == 0 ? VULKAN_SET_UNUSED : (bindless ? VULKAN_SET_BINDLESS : VULKAN_SET_PER_BIND);
    }
    VkPushConstantRange pc = {VK_SHADER_STAGE_COMPUTE_BIT, 0, (p->push_constants_size + 3) / 4 * 4};
    u32 pc_size = pc.size;
    h = fnv1a64_continue(h, &pc_size, sizeof(pc_size));
    VkPipelineLayoutCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pi.setLayoutCount = top;
    pi.pSetLayouts = p->set_layouts;
    pi.pushConstantRangeCount = pc.size ? 1 : 0;
    pi.pPushConstantRanges = &pc;
    *hash = h;
    return vkCreatePipelineLayout(dev->device, &pi, nullptr, &p->layout);
}

// The pipeline's own sets over the texture heap.
static b32 create_bindless_sets(VulkanComputePipeline* p) {
    GpuDeviceState* dev = g_gpu;
    u32 tables = 0, samplers = 0;
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) tables += p->set_kind[s] == VULKAN_SET_BINDLESS;
    for (u32 i = 0; i < p->binding_count; ++i) samplers += p->bindings[i].type == VK_DESCRIPTOR_TYPE_SAMPLER;
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, tables * GPU_BINDLESS_TABLE_SIZE + 32},
                                     {VK_DESCRIPTOR_TYPE_SAMPLER, samplers + 1}};
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = tables;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(dev->device, &pi, nullptr, &p->bindless_pool) != VK_SUCCESS) return 0;
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (p->set_kind[s] != VULKAN_SET_BINDLESS) continue;
        VkDescriptorSetAllocateInfo ai = {};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = p->bindless_pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &p->set_layouts[s];
        if (vkAllocateDescriptorSets(dev->device, &ai, &p->bindless_sets[s]) != VK_SUCCESS) return 0;
    }
    p->bindless_generation = ~0ull;
    return 1;
}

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
    auto* p = (VulkanComputePipeline*)s.allocator.alloc(s.allocator.user, sizeof(VulkanComputePipeline), 16, 1);
    p->cs_code = d->cs_code;
    p->cs_code_len = gpu_shader_code_length(d->cs_code, d->cs_code_len);
    p->has_srv_heap = d->has_srv_heap;
    p->has_textures = d->texture_binding_count > 0;
    p->push_constants_size = d->push_constants_size;
    p->push_constants_stage = d->push_constants_stage;
    p->push_constants_binding = d->push_constants_binding;
    u32 sampled_images = 0;
    GpuComputePipeline result = {0};
    u64 key = 0;
    b32 ok = build_bindings(p, d, &sampled_images);
    if (ok && d->has_srv_heap) {
        const VkPhysicalDeviceLimits* l = &dev->properties.limits;
        if (!dev->bindless_supported || sampled_images > l->maxPerStageDescriptorSampledImages ||
            sampled_images > l->maxDescriptorSetSampledImages) {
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
        VkResult r = create_layout(p, &key);
        if (r != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_LAYOUT_FAILED);
            ok = 0;
        } else if (p->has_srv_heap && !create_bindless_sets(p)) {
            QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_LAYOUT_FAILED);
            ok = 0;
        }
    }
    if (ok) {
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
        VulkanComputePipeline* rec = resolve_pipeline(id);
        b32 queued = d->compile_async && gpu_vulkan_hooks.compile_compute_async &&
                     gpu_vulkan_hooks.compile_compute_async(gpu_vulkan_hooks.user, id, rec);
        if (!queued) {
            VkComputePipelineCreateInfo ci = {};
            ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
            ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            ci.stage.module = rec->module;
            ci.stage.pName = "main";
            ci.layout = rec->layout;
            VkResult r = vulkan_create_pipeline_state(1, nullptr, &ci, key, &rec->pipeline);
            vkDestroyShaderModule(dev->device, rec->module, nullptr);
            rec->module = VK_NULL_HANDLE;
            if (r != VK_SUCCESS) {
                vulkan_note_result(r);
                QV_ERROR("gpu", GPU_MSG_MAKE_COMPUTE_PIPELINE_CREATE_FAILED);
                vulkan_drain_debug_messages();
                destroy_layouts(rec);
                free_lists(rec);
                handle_array_remove_as<VulkanComputePipeline>(compute_table(), id);
                id = 0;
            }
        }
        result.id = id;
    } else {
        if (p->module) vkDestroyShaderModule(dev->device, p->module, nullptr);
        destroy_layouts(p);
        free_lists(p);
    }
    tctx_temp_end(&s.temp);
    return result;
}

GpuComputePipeline gpu_make_compute_pipeline_counted(const GpuComputePipelineDesc* desc) {
    GpuComputePipeline p = gpu_make_compute_pipeline(desc);
    if (p.id) gpu_frame_stats_compute_pipeline_created(p.id);
    return p;
}

void gpu_destroy_compute_pipeline(GpuComputePipeline handle) {
    GpuDeviceState* dev = g_gpu;
    VulkanComputePipeline* p = resolve_pipeline(handle.id);
    if (!p) {
        if (dev && handle.id && vulkan_resolve_pipeline(handle.id)) {
            QV_ASSERT_MSG(0, GPU_MSG_DESTROY_COMPUTE_PIPELINE_GRAPHICS);
        }
        vulkan_log_invalid_handle(LOG_WARN, "gpu_destroy_compute_pipeline", "pipeline");
        return;
    }
    if (p->compile_job && gpu_vulkan_hooks.compile_job_abandon)
        gpu_vulkan_hooks.compile_job_abandon(gpu_vulkan_hooks.user, p->compile_job);
    gpu_defer_release_object(VulkanObject{(u64)p->pipeline, VK_NULL_HANDLE, VK_OBJECT_TYPE_PIPELINE});
    gpu_defer_release_object(VulkanObject{(u64)p->layout, VK_NULL_HANDLE, VK_OBJECT_TYPE_PIPELINE_LAYOUT});
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        gpu_defer_release_object(VulkanObject{(u64)p->set_layouts[s], VK_NULL_HANDLE, VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT});
    }
    gpu_defer_release_object(VulkanObject{(u64)p->bindless_pool, VK_NULL_HANDLE, VK_OBJECT_TYPE_DESCRIPTOR_POOL});
    // A running job may still read the module; without one it is gone already.
    if (!p->compile_job) gpu_defer_release_object(VulkanObject{(u64)p->module, VK_NULL_HANDLE, VK_OBJECT_TYPE_SHADER_MODULE});
    free_lists(p);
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
    if (p->compile_job && gpu_vulkan_hooks.compile_job_poll)
        gpu_vulkan_hooks.compile_job_poll(gpu_vulkan_hooks.user, &p->compile_job, &p->pipeline, &p->compile_failed);
}

u32 gpu_compute_pipeline_status(GpuComputePipeline handle) {
    VulkanComputePipeline* p = resolve_pipeline(handle.id);
    if (!p) return GPU_PIPELINE_FAILED;
    poll_job(p);
    if (p->pipeline) return GPU_PIPELINE_READY;
    if (p->compile_failed || !p->compile_job) return GPU_PIPELINE_FAILED;
    return GPU_PIPELINE_COMPILING;
}

// ---------------------------------------------------------------------------
// Per-bind descriptor sets

static VkDescriptorPool create_bind_pool() {
    VkDescriptorPoolSize sizes[5] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, POOL_SETS * 4},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, POOL_SETS * 8},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, POOL_SETS * 2},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, POOL_SETS * 4},
        {VK_DESCRIPTOR_TYPE_SAMPLER, POOL_SETS * 2},
    };
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = POOL_SETS;
    pi.poolSizeCount = 5;
    pi.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkResult r = vkCreateDescriptorPool(g_gpu->device, &pi, nullptr, &pool);
    if (r != VK_SUCCESS) {
        vulkan_log_failure(GPU_MSG_VKCREATEDESCRIPTORPOOL_BINDINGS_FAILED, r);
        return VK_NULL_HANDLE;
    }
    return pool;
}

// A set of the layout from this frame slot's pools (a new pool when the current one is full).
static VkDescriptorSet allocate_bind_set(VkDescriptorSetLayout layout) {
    GpuDeviceState* dev = g_gpu;
    GpuDescriptorArena* a = &dev->descriptor_arenas[dev->frame_slot];
    for (;;) {
        if (a->current == a->pool_count) {
            QV_ASSERT_MSG(a->pool_count < GPU_DESCRIPTOR_POOLS_PER_SLOT,
                          GPU_MSG_DESCRIPTOR_POOLS_FRAME_SLOT_EXHAUSTED_POOLS, dev->frame_slot,
                          GPU_DESCRIPTOR_POOLS_PER_SLOT, POOL_SETS);
            VkDescriptorPool pool = create_bind_pool();
            if (!pool) return VK_NULL_HANDLE;
            a->pools[a->pool_count++] = pool;
        }
        VkDescriptorSetAllocateInfo ai = {};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = a->pools[a->current];
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkResult r = vkAllocateDescriptorSets(dev->device, &ai, &set);
        if (r == VK_SUCCESS) return set;
        if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) {
            vulkan_log_failure(GPU_MSG_VKALLOCATEDESCRIPTORSETS_FAILED, r);
            return VK_NULL_HANDLE;
        }
        a->current++;
    }
}

// Writes and binds the pipeline's per-bind sets from the binding state; 0 when a set could not be had.
static b32 flush_bind_sets(VkCommandBuffer list, VulkanComputePipeline* p) {
    GpuDeviceState* dev = g_gpu;
    GpuComputeBindingState* st = &dev->compute;
    const GpuUniformChain* chain = &dev->uniform_chains[dev->frame_slot];
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (p->set_kind[s] != VULKAN_SET_PER_BIND) continue;
        VkDescriptorSet set = allocate_bind_set(p->set_layouts[s]);
        if (!set) return 0;
        VkWriteDescriptorSet writes[GPU_PIPELINE_MAX_BINDINGS];
        VkDescriptorBufferInfo buffers[GPU_PIPELINE_MAX_BINDINGS];
        VkDescriptorImageInfo images[GPU_PIPELINE_MAX_BINDINGS];
        u32 n = 0;
        for (u32 i = 0; i < p->binding_count; ++i) {
            const VulkanLayoutBinding* b = &p->bindings[i];
            if (b->set != s || b->type == VK_DESCRIPTOR_TYPE_SAMPLER) continue;
            const VulkanDescriptorValue* v = &st->values[s][b->binding];
            VkWriteDescriptorSet* w = &writes[n];
            *w = {};
            w->sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w->dstSet = set;
            w->dstBinding = b->binding;
            w->descriptorCount = 1;
            w->descriptorType = (VkDescriptorType)b->type;
            if (b->type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER) {
                // A block never applied reads the start of this frame's chain (its contents are unspecified).
                u64 range = b->uniform_size ? b->uniform_size : 16;
                buffers[n] = v->buffer ? VkDescriptorBufferInfo{v->buffer, v->offset, v->range}
                                       : VkDescriptorBufferInfo{chain->blocks[0].buffer, 0, range};
                w->pBufferInfo = &buffers[n];
            } else if (b->type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                if (!v->buffer) continue;
                buffers[n] = VkDescriptorBufferInfo{v->buffer, v->offset, v->range};
                w->pBufferInfo = &buffers[n];
            } else {
                if (!v->view) continue;
                images[n] = {};
                images[n].imageView = v->view;
                images[n].imageLayout = b->type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                            ? VK_IMAGE_LAYOUT_GENERAL
                                            : vulkan_state_layout(GPU_STATE_SHADER_RESOURCE);
                w->pImageInfo = &images[n];
            }
            n++;
        }
        vkUpdateDescriptorSets(dev->device, n, writes, 0, nullptr);
        vkCmdBindDescriptorSets(list, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, s, 1, &set, 0, nullptr);
    }
    return 1;
}

// Rewrites the pipeline's table sets when the texture heap changed.
static void refresh_bindless_sets(VulkanComputePipeline* p) {
    GpuDeviceState* dev = g_gpu;
    if (p->bindless_generation == dev->bindless_generation) return;
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (p->set_kind[s] != VULKAN_SET_BINDLESS) continue;
        for (u32 i = 0; i < p->binding_count; ++i) {
            const VulkanLayoutBinding* b = &p->bindings[i];
            if (b->set != s || b->type != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) continue;
            u32 count = b->count < GPU_TEXTURE_SLOTS ? b->count : GPU_TEXTURE_SLOTS;
            for (u32 k = 0; k < count; ++k) {
                if (!dev->bindless_views[k]) continue;
                VkDescriptorImageInfo ii = {VK_NULL_HANDLE, dev->bindless_views[k], vulkan_state_layout(GPU_STATE_SHADER_RESOURCE)};
                VkWriteDescriptorSet w = {};
                w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet = p->bindless_sets[s];
                w.dstBinding = b->binding;
                w.dstArrayElement = k;
                w.descriptorCount = 1;
                w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                w.pImageInfo = &ii;
                vkUpdateDescriptorSets(dev->device, 1, &w, 0, nullptr);
            }
        }
    }
    p->bindless_generation = dev->bindless_generation;
}

// ---------------------------------------------------------------------------
// Binding and dispatch

void vulkan_compute_frame_reset() {
    GpuDeviceState* dev = g_gpu;
    dev->compute.dispatch_dropped_reported = 0;
    dev->compute.image_binds_this_frame = 0;
}

void vulkan_compute_frame_begin() {
    GpuDeviceState* dev = g_gpu;
    GpuDescriptorArena* a = &dev->descriptor_arenas[dev->frame_slot];
    for (u32 i = 0; i < a->pool_count; ++i) vkResetDescriptorPool(dev->device, a->pools[i], 0);
    a->current = 0;
    // A new command list has nothing bound.
    dev->compute.current_compute = 0;
    dev->compute.dispatch_allowed = 0;
    dev->compute.sets_dirty = 1;
}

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
    if (p->has_srv_heap) {
        refresh_bindless_sets(p);
        for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
            if (p->set_kind[s] == VULKAN_SET_BINDLESS)
                vkCmdBindDescriptorSets(list, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, s, 1, &p->bindless_sets[s], 0, nullptr);
        }
    }
    if (p->push_constants_size) {
        u32 zeros[32] = {};
        u32 bytes = (p->push_constants_size + 3) / 4 * 4;
        for (u32 at = 0; at < bytes; at += sizeof(zeros)) {
            u32 n = bytes - at < sizeof(zeros) ? bytes - at : (u32)sizeof(zeros);
            vkCmdPushConstants(list, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, at, n, zeros);
        }
    }
    st->current_compute = handle.id;
    st->current_graphics = 0;
    st->dispatch_allowed = 1;
    st->sets_dirty = 1;
}

void gpu_apply_compute_bindings(const GpuComputeBindings* b) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    GpuComputeBindingState* st = &dev->compute;
    VulkanComputePipeline* p = resolve_pipeline(st->current_compute);
    st->dispatch_allowed = 0;
    if (!p) return;
    u32 uav_count = b->uav_buffer_count < 32 ? b->uav_buffer_count : 32;
    u32 storage_count = b->storage_texture_count < 32 ? b->storage_texture_count : 32;
    st->uav_buffer_count = uav_count;
    for (u32 i = 0; i < uav_count; ++i) st->uav_buffers[i] = b->uav_buffers[i].id;
    st->storage_texture_count = storage_count;
    for (u32 i = 0; i < storage_count; ++i) st->storage_textures[i] = gpu_texture_id(b->storage_textures[i].texture);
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
        if (t->whole_last_use == GPU_RESOURCE_USAGE_WRITE) {
            VulkanBarrier u = vulkan_texture_uav_barrier(t);
            gpu_submit_barrier(&u);
        }
        vulkan_texture_transition(t, GPU_STATE_SHADER_RESOURCE, GPU_RESOURCE_USAGE_READ);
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
        t->whole_last_use = GPU_RESOURCE_USAGE_WRITE;
    }
    gpu_barrier_batch_end();

    const GpuStructuredBufferDesc* srv_desc = gpu_list_items<GpuStructuredBufferDesc>(&p->srv_buffers);
    for (u32 i = 0; i < srv_n; ++i) {
        VulkanBuffer* buf = resolve_buffer(b->srv_buffers[i]);
        if (!buf || (!buf->buffer && buf->usage != GPU_BUFFER_CPU_WRITE)) {
            vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_compute_bindings", "srv buffer");
            return;
        }
        VulkanDescriptorValue* v = &st->values[1][GPU_BINDING_BASE_T + srv_desc[i].binding];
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
        u32 binding = (uav_desc[j].readonly ? GPU_BINDING_BASE_T : GPU_BINDING_BASE_U) + uav_desc[j].binding;
        st->values[1][binding] = {buf->buffer, 0, buf->size, VK_NULL_HANDLE};
    }
    if (st_n) {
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
    if (p->has_textures && !p->has_srv_heap) {
        for (u32 k = 0; k < tex_n; ++k) {
            VulkanTexture* t = resolve_texture(b->textures[k]);
            if (!t || !t->view) {
                vulkan_log_invalid_handle(LOG_ERROR, "gpu_apply_compute_bindings", "texture");
                return;
            }
            i32 root = p->texture_root[k];
            st->values[root >> 16][root & 0xFFFF] = {VK_NULL_HANDLE, 0, 0, t->view};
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
    i32 binding = p->uniform_root[slot];
    if (binding < 0) return;
    u32 declared = 0;
    for (u32 i = 0; i < p->binding_count; ++i) {
        if (p->bindings[i].set == 0 && p->bindings[i].binding == (u32)binding) declared = p->bindings[i].uniform_size;
    }
    // The shader reads the whole declared block: short data is padded with zeros.
    u32 bytes = size > declared ? size : declared;
    if (bytes == 0) bytes = 16;
    u32 block = 0, offset = 0;
    u8* dst = (u8*)gpu_upload_uniforms(bytes, &block, &offset);
    if (!dst) {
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
    u32 n = (size + 3) / 4;
    GpuComputeBindingState* st = &dev->compute;
    if (st->current_compute) {
        VulkanComputePipeline* p = resolve_pipeline(st->current_compute);
        if (!p || !p->push_constants_size || n == 0 || !dev->in_frame) return;
        u32 declared = (p->push_constants_size + 3) / 4;
        if (n > declared) n = declared;  // more words than the pipeline declares are clipped
        vkCmdPushConstants(dev->frame_list, p->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, n * 4, words);
        return;
    }
    if (gpu_vulkan_hooks.graphics_push_constants && n)
        gpu_vulkan_hooks.graphics_push_constants(gpu_vulkan_hooks.user, words, n);
}

// UAV barriers on everything the previous dispatch may have written.
static void barrier_pass() {
    GpuDeviceState* dev = g_gpu;
    GpuComputeBindingState* st = &dev->compute;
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
        if (!flush_bind_sets(list, p)) return VK_NULL_HANDLE;
        dev->compute.sets_dirty = 0;
    }
    return list;
}

static void report_dropped(const char* message) {
    GpuComputeBindingState* st = &g_gpu->compute;
    if (st->dispatch_dropped_reported) return;
    QV_ERROR("gpu", "%", message);
    st->dispatch_dropped_reported = 1;
}

void gpu_dispatch(u32 x, u32 y, u32 z) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || x == 0 || y == 0 || z == 0) return;
    GpuComputeBindingState* st = &dev->compute;
    VulkanComputePipeline* p = st->dispatch_allowed ? resolve_pipeline(st->current_compute) : nullptr;
    if (!p || !p->pipeline) {
        report_dropped(GPU_MSG_DISPATCH_DROPPED);
        return;
    }
    VkCommandBuffer list = prepare_dispatch(p);
    if (!list) return;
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
    if (!b || !b->buffer || (u64)offset + 12 > b->size || offset % 4 != 0) {
        QV_ERROR("gpu", GPU_MSG_DISPATCH_INDIRECT_INVALID_ARGS);
        return;
    }
    VkCommandBuffer list = prepare_dispatch(p);
    if (!list) return;
    vulkan_buffer_to_indirect(b);
    barrier_pass();
    st->dispatches_since_bindings++;
    vkCmdDispatchIndirect(list, b->buffer, offset);
}
