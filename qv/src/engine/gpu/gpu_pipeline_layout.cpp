// Pipeline layouts shared by graphics and compute pipelines: binding tables to
// descriptor-set layouts, per-bind sets and the bindless table sets.
#include "qv/src/engine/gpu/vulkan/vulkan_pipeline_layout.h"

#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_compute.h"
#include "qv/src/lib/json_parser.h"

#define GPU_MSG_DESCRIPTOR_POOLS_FRAME_SLOT_EXHAUSTED_POOLS \
    "vulkan: descriptor pools of frame slot % exhausted (% pools of % sets)"
#define GPU_MSG_VKCREATEDESCRIPTORPOOL_BINDINGS_FAILED "vkCreateDescriptorPool (bindings) failed"
#define GPU_MSG_VKALLOCATEDESCRIPTORSETS_FAILED "vkAllocateDescriptorSets failed"

// Per-bind descriptor pools: sets per pool.
static const u32 POOL_SETS = 1024;

// A stage value other than plain vertex or plain fragment, GPU_STAGE_NONE and GPU_STAGE_COMPUTE
// included, yields both graphics stages, so the result is never zero.
VkShaderStageFlags vulkan_graphics_stages(u32 stage) {
    if (stage == GPU_STAGE_VERTEX) return VK_SHADER_STAGE_VERTEX_BIT;
    if (stage == GPU_STAGE_FRAGMENT) return VK_SHADER_STAGE_FRAGMENT_BIT;
    return VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
}

// Adds a binding; 0 when the slot is already taken (two resources on one register).
static b32 add_binding(VulkanBindingLayout* l, u32 set, u32 binding, VkDescriptorType type, u32 count, u32 size,
                       VkShaderStageFlags stages) {
    // The key is the set and binding pair: the base offsets keep b, t, s and u registers apart
    // within a set, so a match means two resources of one register class share a register and
    // space.
    for (u32 i = 0; i < l->binding_count; ++i) {
        if (l->bindings[i].set == set && l->bindings[i].binding == binding) return 0;
    }
    // A full table gives the same 0 as a taken slot, so callers report both cases with one
    // message.
    if (l->binding_count == GPU_PIPELINE_MAX_BINDINGS) return 0;
    VulkanLayoutBinding* b = &l->bindings[l->binding_count++];
    b->set = (u8)set;
    b->type = (u8)type;
    b->binding = (u16)binding;
    b->count = count;
    // This field serves two kinds of binding: the block's byte size for uniform buffers, and the
    // GpuSamplerType for samplers, which vulkan_layout_create passes to vulkan_static_sampler.
    // Other types store 0.
    b->uniform_size = size;
    b->stages = stages;
    // The total is in descriptors, not bindings, so a 512-entry table adds 512.
    if (type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) l->sampled_images += count;
    return 1;
}

// Turns the register tables into a flat binding list plus the root lookups used to find a slot
// later. Returns null on success, otherwise a static text naming the table at fault. No Vulkan
// object is made here, so a failure leaves nothing to destroy. The layout must come in zeroed:
// binding_count and sampled_images are only added to, and push_stages and has_space3_table are
// written only when needed.
const char* vulkan_layout_build(VulkanBindingLayout* l, const VulkanBindingTables* t) {
    const VkShaderStageFlags compute = VK_SHADER_STAGE_COMPUTE_BIT;
    // Compute layouts ignore the stage written in the tables and make each binding visible to the
    // compute stage.
    auto stages_of = [&](u32 stage) -> VkShaderStageFlags { return t->graphics ? vulkan_graphics_stages(stage) : compute; };
    // -1 marks a register with no resource. Zero cannot serve for that, because b0 maps to binding
    // 0.
    for (u32 i = 0; i < 32; ++i) {
        l->uniform_root[i] = -1;
        l->texture_root[i] = -1;
        l->srv_root[i] = -1;
        l->uav_root[i] = -1;
    }
    l->storage_texture_root = l->push_constant_root = -1;
    l->bindless_root = l->space3_root = l->bindless_array_root = l->bindless_3d_root = -1;
    l->has_srv_heap = t->has_srv_heap;
    l->push_constants_size = t->push_constants_size;
    // The counts are checked before any loop below walks the fixed-size tables or indexes the
    // 32-entry root arrays.
    if (t->uniform_block_count > GPU_MAX_UNIFORM_BLOCKS || t->srv_buffer_count > GPU_MAX_BUFFER_BINDINGS ||
        t->rw_buffer_count > GPU_MAX_BUFFER_BINDINGS || t->storage_texture_count > GPU_MAX_STORAGE_TEXTURES ||
        t->texture_binding_count > GPU_MAX_TEXTURE_BINDINGS || t->sampler_binding_count > GPU_MAX_SAMPLER_BINDINGS)
        return "a table count exceeds its capacity";
    // The combined visibility of the texture tables.
    VkShaderStageFlags tex_stages = 0;
    // Bindless tables in sets 3 to 5, and textures of layouts without the heap, get this union
    // rather than their own stage, since one table can serve entries used by different stages.
    for (u32 i = 0; i < t->texture_binding_count; ++i) tex_stages |= stages_of(t->texture_bindings[i].stage);
    if (!tex_stages) tex_stages = t->graphics ? (VkShaderStageFlags)VK_SHADER_STAGE_FRAGMENT_BIT : compute;
    for (u32 i = 0; i < t->uniform_block_count; ++i) {
        const GpuUniformBlockDesc* u = &t->uniform_blocks[i];
        // The range check comes first so that register 32 is refused instead of landing on t0's
        // binding, which is also 32. The same guard opens the other register checks below.
        if (u->binding >= GPU_REGISTERS_PER_CLASS ||
            !add_binding(l, 0, GPU_BINDING_BASE_B + u->binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, u->size,
                         stages_of(u->stage)))
            return "uniform block register";
        l->uniform_root[u->binding] = (i32)(GPU_BINDING_BASE_B + u->binding);
    }
    // Read-only buffers live in set 1 at the t base: t5 becomes binding 37, and srv_root[5] holds
    // 37.
    for (u32 i = 0; i < t->srv_buffer_count; ++i) {
        const GpuStructuredBufferDesc* b = &t->srv_buffers[i];
        if (b->binding >= GPU_REGISTERS_PER_CLASS ||
            !add_binding(l, 1, GPU_BINDING_BASE_T + b->binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0, stages_of(b->stage)))
            return "srv buffer register";
        l->srv_root[b->binding] = (i32)(GPU_BINDING_BASE_T + b->binding);
    }
    for (u32 i = 0; i < t->rw_buffer_count; ++i) {
        const GpuStructuredBufferDesc* b = &t->rw_buffers[i];
        // An entry marked readonly takes a t register and shares that range with srv_buffers, so
        // the same number in both tables is a clash. A written one goes to the u range: u2 becomes
        // binding 98 and is recorded in uav_root[2].
        u32 binding = (b->readonly ? GPU_BINDING_BASE_T : GPU_BINDING_BASE_U) + b->binding;
        if (b->binding >= GPU_REGISTERS_PER_CLASS ||
            !add_binding(l, 1, binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, 0, stages_of(b->stage)))
            return "uav buffer register";
        if (b->readonly) {
            l->srv_root[b->binding] = (i32)binding;
        } else {
            l->uav_root[b->binding] = (i32)binding;
        }
    }
    // Storage textures sit in set 0 beside the uniform blocks, 96 bindings above them, and are
    // visible to compute whatever the layout's kind.
    for (u32 i = 0; i < t->storage_texture_count; ++i) {
        u32 reg = t->storage_textures[i].binding;
        if (reg >= GPU_REGISTERS_PER_CLASS ||
            !add_binding(l, 0, GPU_BINDING_BASE_U + reg, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, 0, compute))
            return "storage texture register";
    }
    // Zero here only says that storage textures are present. Unlike uniform_root, it is not a
    // binding number.
    if (t->storage_texture_count) l->storage_texture_root = 0;
    if (t->has_srv_heap) {
        // The 2D table: a compute layout always has one (at the first binding's register), a
        // graphics layout at t0 when some binding is bindless.
        const GpuTextureBindingDesc* first = nullptr;
        // A compute layout takes its first texture entry whatever its bind mode, while a graphics
        // layout looks for the first GPU_TEX_BIND_BINDLESS entry and may find none.
        for (u32 i = 0; i < t->texture_binding_count; ++i) {
            if (!t->graphics || t->texture_bindings[i].bind_mode == GPU_TEX_BIND_BINDLESS) {
                first = &t->texture_bindings[i];
                break;
            }
        }
        if (!t->graphics || first) {
            // A compute layout with no texture entries still gets a table: register 0 gives
            // binding 32 in set 2, with 512 descriptors. An entry at t3 with array_size 100 gives
            // binding 35 with 100 descriptors.
            u32 reg = t->graphics || !first ? 0 : first->texture_binding;
            u32 count = first && first->array_size ? first->array_size : GPU_BINDLESS_TABLE_SIZE;
            VkShaderStageFlags st = t->graphics ? stages_of(first->stage) : compute;
            if (reg >= GPU_REGISTERS_PER_CLASS ||
                !add_binding(l, 2, GPU_BINDING_BASE_T + reg, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, count, 0, st))
                return "bindless table register";
            l->bindless_root = (i32)(GPU_BINDING_BASE_T + reg);
        }
        // One pass gathers which extra tables are needed, so many entries of one kind still
        // produce a single table each. The register space decides for set 3, the bind mode for
        // sets 4 and 5.
        b32 space3 = 0, array = 0, d3 = 0;
        for (u32 i = 0; i < t->texture_binding_count; ++i) {
            const GpuTextureBindingDesc* b = &t->texture_bindings[i];
            space3 |= b->register_space == 3;
            array |= b->bind_mode == GPU_TEX_BIND_BINDLESS_ARRAY;
            d3 |= b->bind_mode == GPU_TEX_BIND_BINDLESS_3D;
            if (t->graphics && b->bind_mode == GPU_TEX_BIND_SINGLE) {
                if (b->texture_binding >= GPU_REGISTERS_PER_CLASS || b->register_space >= GPU_PIPELINE_SETS ||
                    !add_binding(l, b->register_space, GPU_BINDING_BASE_T + b->texture_binding,
                                 VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, 0, stages_of(b->stage)))
                    return "texture register";
                // The set goes in the high 16 bits and the binding in the low ones: space 2, t5
                // gives (2 << 16) | 37 = 131109. The index is the entry's position in the texture
                // table, not its register as in uniform_root or srv_root.
                l->texture_root[i] = (i32)((b->register_space << 16) | (GPU_BINDING_BASE_T + b->texture_binding));
            }
        }
        // Each extra table starts at t0 of its own set, binding 32. A single texture already
        // placed there makes add_binding refuse it.
        if (space3) {
            if (!add_binding(l, 3, GPU_BINDING_BASE_T, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_BINDLESS_TABLE_SIZE, 0, tex_stages))
                return "texture register";
            l->space3_root = (i32)GPU_BINDING_BASE_T;
            l->has_space3_table = 1;
        }
        if (array) {
            if (!add_binding(l, 4, GPU_BINDING_BASE_T, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_BINDLESS_TABLE_SIZE, 0, tex_stages))
                return "texture register";
            l->bindless_array_root = (i32)GPU_BINDING_BASE_T;
        }
        if (d3) {
            if (!add_binding(l, 5, GPU_BINDING_BASE_T, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, GPU_BINDLESS_TABLE_SIZE, 0, tex_stages))
                return "texture register";
            l->bindless_3d_root = (i32)GPU_BINDING_BASE_T;
        }
    } else {
        for (u32 i = 0; i < t->texture_binding_count; ++i) {
            const GpuTextureBindingDesc* b = &t->texture_bindings[i];
            // An array_size of 0 means one texture here, whereas in the heap branch it means a
            // full-size table.
            u32 count = b->array_size ? b->array_size : 1;
            if (b->texture_binding >= GPU_REGISTERS_PER_CLASS || b->register_space >= GPU_PIPELINE_SETS ||
                !add_binding(l, b->register_space, GPU_BINDING_BASE_T + b->texture_binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                             count, 0, tex_stages))
                return "texture register";
            l->texture_root[i] = (i32)((b->register_space << 16) | (GPU_BINDING_BASE_T + b->texture_binding));
        }
    }
    // Static samplers, one per register and space.
    for (u32 i = 0; i < t->sampler_binding_count; ++i) {
        const GpuSamplerBindingDesc* s = &t->sampler_bindings[i];
        // With the texture heap in use the sampler's own space is ignored and it goes to set 2,
        // next to the 2D table. The duplicate test below has to apply the same rule to earlier
        // entries.
        u32 space = t->has_srv_heap ? 2 : s->register_space;
        if (s->binding >= GPU_REGISTERS_PER_CLASS || space >= GPU_PIPELINE_SETS) return "sampler register";
        // A repeated register and space is accepted, not an error, and the first entry wins: its
        // sampler type and stage are the ones that reach the layout.
        b32 seen = 0;
        for (u32 j = 0; j < i; ++j) {
            const GpuSamplerBindingDesc* e = &t->sampler_bindings[j];
            seen |= e->binding == s->binding && (t->has_srv_heap ? 2 : e->register_space) == space;
        }
        if (!seen && !add_binding(l, space, GPU_BINDING_BASE_S + s->binding, VK_DESCRIPTOR_TYPE_SAMPLER, 1,
                                  s->sampler_type, stages_of(s->stage)))
            return "sampler register";
    }
    if (t->push_constants_size) {
        // The limit comes from the adapter, so g_gpu's properties must be filled before a layout
        // is built.
        if (t->push_constants_size > g_gpu->properties.limits.maxPushConstantsSize) return "push constants size";
        l->push_constant_root = 0;
        l->push_stages = t->graphics ? vulkan_graphics_stages(t->push_constants_stage) : compute;
    }
    return nullptr;
}

// The layout's own sets over the texture heap.
static b32 create_bindless_sets(VulkanBindingLayout* l) {
    GpuDeviceState* dev = g_gpu;
    u32 tables = 0, samplers = 0;
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) tables += l->set_kind[s] == VULKAN_SET_BINDLESS;
    // Static samplers are baked into the set layout but still take pool descriptors, so they are
    // counted too. The 1 added below keeps the size above zero, which Vulkan requires of a pool
    // size.
    for (u32 i = 0; i < l->binding_count; ++i) samplers += l->bindings[i].type == VK_DESCRIPTOR_TYPE_SAMPLER;
    VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, tables * GPU_BINDLESS_TABLE_SIZE + 64},
                                     {VK_DESCRIPTOR_TYPE_SAMPLER, samplers + 1}};
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = tables;
    pi.poolSizeCount = 2;
    pi.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(dev->device, &pi, nullptr, &l->bindless_pool) != VK_SUCCESS) return 0;
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (l->set_kind[s] != VULKAN_SET_BINDLESS) continue;
        VkDescriptorSetAllocateInfo ai = {};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = l->bindless_pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &l->set_layouts[s];
        if (vkAllocateDescriptorSets(dev->device, &ai, &l->bindless_sets[s]) != VK_SUCCESS) return 0;
    }
    // The sets are still empty. This value differs from the device's counter, so the first
    // vulkan_layout_bind_tables call fills them.
    l->bindless_generation = ~0ull;
    return 1;
}

// One set per register space in use (empty layouts fill the gaps) and the push-constant range.
VkResult vulkan_layout_create(VulkanBindingLayout* l, u64* hash) {
    GpuDeviceState* dev = g_gpu;
    u32 top = 0;
    // Sets are positional in a pipeline layout, so the count is the highest set plus one. Bindings
    // in sets 0 and 2 give 3, with an empty layout for set 1.
    for (u32 i = 0; i < l->binding_count; ++i) {
        if ((u32)l->bindings[i].set + 1 > top) top = l->bindings[i].set + 1;
    }
    u64 h = fnv1a64_bytes(&top, sizeof(top));
    b32 any_table = 0;
    for (u32 s = 0; s < top; ++s) {
        VkDescriptorSetLayoutBinding lb[GPU_PIPELINE_MAX_BINDINGS];
        VkDescriptorBindingFlags flags[GPU_PIPELINE_MAX_BINDINGS];
        // The handles need an array that lasts until the set layout is created, because
        // pImmutableSamplers points into it.
        VkSampler samplers[GPU_PIPELINE_MAX_BINDINGS];
        u32 n = 0;
        b32 bindless = 0;
        for (u32 i = 0; i < l->binding_count; ++i) {
            const VulkanLayoutBinding* b = &l->bindings[i];
            if (b->set != s) continue;
            lb[n] = {};
            lb[n].binding = b->binding;
            lb[n].descriptorType = (VkDescriptorType)b->type;
            lb[n].descriptorCount = b->count;
            lb[n].stageFlags = b->stages;
            flags[n] = 0;
            if (b->type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                samplers[n] = vulkan_static_sampler(b->uniform_size);
                lb[n].pImmutableSamplers = &samplers[n];
            }
            // The heap serves bindings in sets 2 and up with more than one descriptor. A sampled
            // image with a count of 1 stays an ordinary descriptor. refresh_bindless_sets picks
            // its tables by type and count as well, so the two tests must stay in step.
            b32 table = l->has_srv_heap && b->type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE && s >= 2 && b->count > 1;
            if (table) {
                // Partial binding lets heap slots without a texture stay unwritten, as long as the
                // shader does not access them.
                flags[n] = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
                bindless = 1;
            }
            // The hash takes the sampler's type rather than its handle, which could change between
            // runs. A uniform block's size is left out since it does not affect the set layout.
            u32 words[6] = {s, b->binding, b->type, b->count, b->type == VK_DESCRIPTOR_TYPE_SAMPLER ? b->uniform_size : 0,
                            b->stages};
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
        VkResult r = vkCreateDescriptorSetLayout(dev->device, &li, nullptr, &l->set_layouts[s]);
        if (r != VK_SUCCESS) return r;
        // The kind decides who fills the set: vulkan_layout_flush_sets handles per-bind sets,
        // vulkan_layout_bind_tables bindless ones, and an unused set is skipped by both. One table
        // makes the whole set bindless.
        l->set_kind[s] = n == 0 ? VULKAN_SET_UNUSED : (bindless ? VULKAN_SET_BINDLESS : VULKAN_SET_PER_BIND);
        any_table |= bindless;
    }
    // Vulkan wants push-constant sizes in multiples of 4, so 10 bytes become 12.
    // vulkan_layout_zero_push_constants repeats this rounding and must match it.
    VkPushConstantRange pc = {l->push_stages, 0, (l->push_constants_size + 3) / 4 * 4};
    u32 pc_words[2] = {pc.size, pc.stageFlags};
    h = fnv1a64_continue(h, pc_words, sizeof(pc_words));
    VkPipelineLayoutCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pi.setLayoutCount = top;
    pi.pSetLayouts = l->set_layouts;
    pi.pushConstantRangeCount = pc.size ? 1 : 0;
    pi.pPushConstantRanges = &pc;
    *hash = h;
    VkResult r = vkCreatePipelineLayout(dev->device, &pi, nullptr, &l->layout);
    // The bindless sets need the set layouts and kinds from the loop above, so they come last. Any
    // failure there is reported as pool exhaustion, whatever Vulkan returned.
    if (r == VK_SUCCESS && any_table && !create_bindless_sets(l)) r = VK_ERROR_OUT_OF_POOL_MEMORY;
    return r;
}

// Destroys at once, so the GPU must no longer be using these objects; vulkan_layout_defer_release
// is for layouts that may still be in flight. Null handles are skipped and the rest cleared, so a
// half-built layout and a second call both work. Destroying the pool also frees the bindless sets.
void vulkan_layout_destroy(VulkanBindingLayout* l) {
    VkDevice device = g_gpu->device;
    if (l->layout) vkDestroyPipelineLayout(device, l->layout, nullptr);
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (l->set_layouts[s]) vkDestroyDescriptorSetLayout(device, l->set_layouts[s], nullptr);
        l->set_layouts[s] = VK_NULL_HANDLE;
    }
    if (l->bindless_pool) vkDestroyDescriptorPool(device, l->bindless_pool, nullptr);
    l->bindless_pool = VK_NULL_HANDLE;
    l->layout = VK_NULL_HANDLE;
}

// With keep_layout set, the pipeline layout is not queued for release, yet its handle is still
// cleared here. Whoever keeps it must already hold its own copy.
void vulkan_layout_defer_release(VulkanBindingLayout* l, b32 keep_layout) {
    if (!keep_layout) gpu_defer_release_object(VulkanObject{(u64)l->layout, VK_NULL_HANDLE, VK_OBJECT_TYPE_PIPELINE_LAYOUT});
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        gpu_defer_release_object(VulkanObject{(u64)l->set_layouts[s], VK_NULL_HANDLE, VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT});
    }
    gpu_defer_release_object(VulkanObject{(u64)l->bindless_pool, VK_NULL_HANDLE, VK_OBJECT_TYPE_DESCRIPTOR_POOL});
    l->layout = VK_NULL_HANDLE;
    l->bindless_pool = VK_NULL_HANDLE;
    memset(l->set_layouts, 0, sizeof(l->set_layouts));
}

// Takes a binding number as stored in uniform_root. For an absent block that is -1, which as an
// unsigned value matches no 16-bit binding, so the result is 0.
u32 vulkan_layout_uniform_size(const VulkanBindingLayout* l, i32 binding) {
    for (u32 i = 0; i < l->binding_count; ++i) {
        if (l->bindings[i].set == 0 && l->bindings[i].binding == (u32)binding &&
            l->bindings[i].type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
            return l->bindings[i].uniform_size;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Per-bind descriptor sets

static VkDescriptorPool create_bind_pool() {
    // The sizes are shared budgets, not limits per set: 1024 sets together may use 4096 uniform
    // buffers or 8192 storage buffers. A pool can therefore run out of one type before it has
    // handed out 1024 sets.
    VkDescriptorPoolSize sizes[5] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, POOL_SETS * 4},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, POOL_SETS * 8},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, POOL_SETS * 2},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, POOL_SETS * 4},
        {VK_DESCRIPTOR_TYPE_SAMPLER, POOL_SETS * 2},
    };
    // Without the free-descriptor-set flag, sets cannot be returned one by one; they go back when
    // the whole pool is reset or destroyed.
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
        // A pool is created only after the existing ones from current onwards have been tried.
        // current moves forward alone, so a pool found full is not tried again by later calls.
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
        // These two results mean that this pool has no room, and the loop goes on to the next one.
        // Any other error would not be cured by another pool, so it is logged and ends the
        // attempt.
        if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) {
            vulkan_log_failure(GPU_MSG_VKALLOCATEDESCRIPTORSETS_FAILED, r);
            return VK_NULL_HANDLE;
        }
        a->current++;
    }
}

// Builds and binds a fresh descriptor set for each per-bind set from the current values in
// dev->compute, which serves both bind points. New sets are needed because one already recorded in
// a command list must not be rewritten while that list is pending. A return of 0 means an
// allocation failed, possibly after lower-numbered sets were bound.
b32 vulkan_layout_flush_sets(VkCommandBuffer list, VkPipelineBindPoint point, const VulkanBindingLayout* l) {
    GpuDeviceState* dev = g_gpu;
    GpuComputeBindingState* st = &dev->compute;
    const GpuUniformChain* chain = &dev->uniform_chains[dev->frame_slot];
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (l->set_kind[s] != VULKAN_SET_PER_BIND) continue;
        VkDescriptorSet set = allocate_bind_set(l->set_layouts[s]);
        if (!set) return 0;
        VkWriteDescriptorSet writes[GPU_PIPELINE_MAX_BINDINGS];
        // The writes point into these arrays, so they must live until vkUpdateDescriptorSets.
        VkDescriptorBufferInfo buffers[GPU_PIPELINE_MAX_BINDINGS];
        VkDescriptorImageInfo images[GPU_PIPELINE_MAX_BINDINGS];
        u32 n = 0;
        for (u32 i = 0; i < l->binding_count; ++i) {
            const VulkanLayoutBinding* b = &l->bindings[i];
            // Samplers are immutable parts of the set layout and take no write.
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
                // A block declared with size 0 gets a 16-byte range in the fallback, as Vulkan
                // does not accept an empty one.
                buffers[n] = v->buffer ? VkDescriptorBufferInfo{v->buffer, v->offset, v->range}
                                       : VkDescriptorBufferInfo{chain->blocks[0].buffer, 0, range};
                w->pBufferInfo = &buffers[n];
            } else if (b->type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
                // Skipping before n++ lets the next binding reuse this write slot. The descriptor
                // stays undefined, so a shader that uses it needs a buffer bound first; the same
                // goes for a missing view below.
                if (!v->buffer) continue;
                buffers[n] = VkDescriptorBufferInfo{v->buffer, v->offset, v->range};
                w->pBufferInfo = &buffers[n];
            } else {
                if (!v->view) continue;
                images[n] = {};
                images[n].imageView = v->view;
                // Vulkan requires the layout named here to match the image's layout when the
                // shader runs: general for storage access, the shader-resource state's layout for
                // sampling.
                images[n].imageLayout = b->type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                            ? VK_IMAGE_LAYOUT_GENERAL
                                            : vulkan_state_layout(GPU_STATE_SHADER_RESOURCE);
                w->pImageInfo = &images[n];
            }
            n++;
        }
        // With no writes, as in a set holding just samplers, the set is still bound, since the
        // shader needs its immutable samplers.
        vkUpdateDescriptorSets(dev->device, n, writes, 0, nullptr);
        vkCmdBindDescriptorSets(list, point, l->layout, s, 1, &set, 0, nullptr);
    }
    return 1;
}

// Rewrites the layout's table sets when the texture heap changed.
static void refresh_bindless_sets(VulkanBindingLayout* l) {
    GpuDeviceState* dev = g_gpu;
    // Equal generations mean the tables already mirror the heap, so an unchanged heap costs one
    // comparison per bind.
    if (l->bindless_generation == dev->bindless_generation) return;
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (l->set_kind[s] != VULKAN_SET_BINDLESS) continue;
        for (u32 i = 0; i < l->binding_count; ++i) {
            const VulkanLayoutBinding* b = &l->bindings[i];
            if (b->set != s || b->type != VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || b->count <= 1) continue;
            u32 count = b->count < GPU_TEXTURE_SLOTS ? b->count : GPU_TEXTURE_SLOTS;
            // Element k of each table receives heap slot k, so a texture has the same index in
            // whichever set is read. The count is capped by the heap's size to keep bindless_views
            // in range.
            for (u32 k = 0; k < count; ++k) {
                if (!dev->bindless_views[k]) continue;
                VkDescriptorImageInfo ii = {VK_NULL_HANDLE, dev->bindless_views[k], vulkan_state_layout(GPU_STATE_SHADER_RESOURCE)};
                VkWriteDescriptorSet w = {};
                w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet = l->bindless_sets[s];
                w.dstBinding = b->binding;
                w.dstArrayElement = k;
                w.descriptorCount = 1;
                w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                w.pImageInfo = &ii;
                vkUpdateDescriptorSets(dev->device, 1, &w, 0, nullptr);
            }
        }
    }
    // Recorded after the tables of each bindless set are written, because one generation covers
    // them together.
    l->bindless_generation = dev->bindless_generation;
}

// Refreshes before binding, so the command list sees the current heap. This is why the layout is
// not const here, unlike in vulkan_layout_flush_sets. Layouts without the heap have no tables and
// return early.
void vulkan_layout_bind_tables(VkCommandBuffer list, VkPipelineBindPoint point, VulkanBindingLayout* l) {
    if (!l->has_srv_heap) return;
    refresh_bindless_sets(l);
    for (u32 s = 0; s < GPU_PIPELINE_SETS; ++s) {
        if (l->set_kind[s] == VULKAN_SET_BINDLESS)
            vkCmdBindDescriptorSets(list, point, l->layout, s, 1, &l->bindless_sets[s], 0, nullptr);
    }
}

// Clears the whole push-constant range in blocks of up to 128 bytes. A size of 130 rounds to 132
// and takes two calls, 128 bytes at offset 0 and 4 at offset 128.
void vulkan_layout_zero_push_constants(VkCommandBuffer list, const VulkanBindingLayout* l) {
    if (!l->push_constants_size) return;
    u32 zeros[32] = {};
    u32 bytes = (l->push_constants_size + 3) / 4 * 4;
    for (u32 at = 0; at < bytes; at += sizeof(zeros)) {
        u32 n = bytes - at < sizeof(zeros) ? bytes - at : (u32)sizeof(zeros);
        // The stages are those of the layout's range, as Vulkan requires for the bytes being
        // written.
        vkCmdPushConstants(list, l->layout, l->push_stages, at, n, zeros);
    }
}
