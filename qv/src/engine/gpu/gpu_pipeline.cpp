// Graphics pipelines: description normalisation, layouts from the binding
// tables, the pipeline-state record and its key, creation through the
// pipeline-state routine (at once or on a compile job), status and destruction.
#include <string.h>

#include "qv/src/engine/gpu/gpu_frame_stats.h"
#include "qv/src/engine/gpu/gpu_shader.h"
#include "qv/src/engine/gpu/vulkan/vulkan_graphics.h"
#include "qv/src/engine/gpu/vulkan/vulkan_texture.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/thread_context.h"

// Turns a pipeline description into a Vulkan graphics pipeline held in a handle table of g_gpu,
// and serves that handle until it is destroyed. gpu_make_pipeline rewrites the write masks, checks
// shaders and device limits, builds the layout and fills a creation record, while a 64-bit key
// grows over layout, shader code and fixed state in that order. The pipeline is then created
// within the call, or a hook takes the work and gpu_pipeline_status polls for the outcome. The
// record's compile_job field links these paths: while it is set, destruction leaves the shader
// modules to the job. A handle with id 0 stands for failure throughout.
static HandleArray* pipeline_table() { return &g_gpu->tables[GPU_TABLE_PIPELINES]; }

// ---------------------------------------------------------------------------
// Mapping of the description's values

static VkBlendFactor blend_factor(u32 f) {
    // GPU_BLEND_ONE has no case of its own: it reaches the default, as does any value not listed.
    switch (f) {
        case GPU_BLEND_ZERO: return VK_BLEND_FACTOR_ZERO;
        case GPU_BLEND_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
        case GPU_BLEND_ONE_MINUS_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case GPU_BLEND_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
        case GPU_BLEND_ONE_MINUS_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case GPU_BLEND_DST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
        case GPU_BLEND_ONE_MINUS_DST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case GPU_BLEND_DST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
        case GPU_BLEND_ONE_MINUS_DST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        default: return VK_BLEND_FACTOR_ONE;
    }
}

static VkBlendOp blend_op(u32 op) {
    // Anything but the two subtractions blends by adding, unknown values included.
    if (op == GPU_BLEND_OP_SUBTRACT) return VK_BLEND_OP_SUBTRACT;
    if (op == GPU_BLEND_OP_REVERSE_SUBTRACT) return VK_BLEND_OP_REVERSE_SUBTRACT;
    return VK_BLEND_OP_ADD;
}

static VkCompareOp compare_op(u32 c) {
    switch (c) {
        case GPU_COMPARE_NEVER: return VK_COMPARE_OP_NEVER;
        case GPU_COMPARE_EQUAL: return VK_COMPARE_OP_EQUAL;
        case GPU_COMPARE_GREATER_EQUAL: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case GPU_COMPARE_LESS: return VK_COMPARE_OP_LESS;
        case GPU_COMPARE_NOT_EQUAL: return VK_COMPARE_OP_NOT_EQUAL;
        case GPU_COMPARE_LESS_EQUAL: return VK_COMPARE_OP_LESS_OR_EQUAL;
        case GPU_COMPARE_ALWAYS: return VK_COMPARE_OP_ALWAYS;
        // An unlisted value keeps fragments whose depth is larger than the stored one, so it
        // behaves as a reversed depth test, not as "always pass".
        default: return VK_COMPARE_OP_GREATER;
    }
}

static VkPrimitiveTopology topology(u32 p) {
    if (p == GPU_PRIMITIVE_LINES) return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    if (p == GPU_PRIMITIVE_POINTS) return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    // Lists only, no strips: three vertices per triangle here, two per line above.
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

static VkFormat vertex_format(u32 f) {
    switch (f) {
        case GPU_VERTEX_FORMAT_FLOAT2: return VK_FORMAT_R32G32_SFLOAT;
        case GPU_VERTEX_FORMAT_FLOAT4: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case GPU_VERTEX_FORMAT_UINT: return VK_FORMAT_R32_UINT;
        // The bytes reach the shader as integers, not scaled to 0..1: a byte of 255 is read as
        // 255, so the shader input has to be an unsigned integer vector.
        case GPU_VERTEX_FORMAT_UBYTE4: return VK_FORMAT_R8G8B8A8_UINT;
        default: return VK_FORMAT_R32G32B32_SFLOAT;
    }
}

// Maps a depth format value to the format used on this device. The result can differ from the one
// asked for, so a depth attachment used with these pipelines has to take its format from the same
// mapping: Vulkan requires the format named in the pipeline and the one bound in the pass to
// agree. Needs g_gpu with its physical device.
VkFormat vulkan_depth_format(u32 depth_format) {
    switch (depth_format) {
        case GPU_DEPTH_FORMAT_D16_UNORM: return VK_FORMAT_D16_UNORM;
        case GPU_DEPTH_FORMAT_D24_UNORM_S8_UINT: {
            // Not every device renders to packed 24-bit depth; the 32-bit form keeps the stencil.
            VkFormatProperties fp;
            vkGetPhysicalDeviceFormatProperties(g_gpu->physical, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
            // Optimal tiling is what counts, since depth attachments are normally created with it;
            // support for linear tiling would not help.
            if (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D24_UNORM_S8_UINT;
            return VK_FORMAT_D32_SFLOAT_S8_UINT;
        }
        case GPU_DEPTH_FORMAT_D32_FLOAT_S8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
        default: return VK_FORMAT_D32_SFLOAT;
    }
}

// ---------------------------------------------------------------------------
// The description

// A blend that leaves the target unchanged.
static b32 blend_is_noop(const GpuBlendState* b) {
    // With source factor zero, destination factor one and addition, the result is src * 0 + dst *
    // 1 = dst, for colour and alpha alike. The enabled test matters: with blending off the factors
    // are ignored and the shader's output replaces the target.
    return b->enabled && b->src_factor == GPU_BLEND_ZERO && b->dst_factor == GPU_BLEND_ONE && b->op == GPU_BLEND_OP_ADD &&
           b->src_factor_alpha == GPU_BLEND_ZERO && b->dst_factor_alpha == GPU_BLEND_ONE && b->op_alpha == GPU_BLEND_OP_ADD;
}

// Targets the shader does not write, or whose blend keeps them, get the mask "none".
static void normalise_write_masks(GpuPipelineDesc* d) {
    // blend_attachment forces every mask to zero in this case, so there is nothing to normalise.
    if (d->color_write_disabled) return;
    // A count of zero still looks at one target, matching the single default target that
    // fill_graphics_desc sets up when colour writes are on.
    u32 n = d->color_attachment_count == 0 ? 1 : (d->color_attachment_count > 8 ? 8 : d->color_attachment_count);
    b32 marked[GPU_MAX_COLOR_ATTACHMENTS] = {};
    b32 any = 0;
    for (u32 i = 0; i < n; ++i) {
        const GpuBlendState* b = d->independent_blend ? &d->blend_attachments[i] : &d->blend;
        // An output mask of zero means no information about the shader's outputs, not "writes
        // nothing", so it marks no target by itself.
        marked[i] = (d->fs_output_mask != 0 && !(d->fs_output_mask & (1u << i))) || blend_is_noop(b);
        any |= marked[i];
    }
    if (!any) return;
    // Masks can only differ per target under independent blending. The shared state is therefore
    // spread over all targets before any single mask changes, or the unmarked targets would pick
    // up entries that were never filled in.
    if (!d->independent_blend) {
        for (u32 i = 0; i < n; ++i) {
            d->blend_attachments[i] = d->blend;
            d->color_write_mask[i] = d->color_write_mask[0];
        }
        d->independent_blend = 1;
    }
    for (u32 i = 0; i < n; ++i) {
        if (marked[i]) d->color_write_mask[i] = GPU_COLOR_WRITE_NONE;
    }
}

// A zeroed description has to write all channels, so 0 means "all" and writing nothing needs its
// own flag. That flag wins over any channel bits set beside it.
static VkColorComponentFlags write_mask(u8 m) {
    if (m == 0) return 0xF;
    if (m & GPU_COLOR_WRITE_NONE) return 0;
    return m & 0xF;
}

static void blend_attachment(VkPipelineColorBlendAttachmentState* out, const GpuBlendState* b, u8 mask,
                             b32 write_disabled) {
    *out = {};
    out->blendEnable = b->enabled ? VK_TRUE : VK_FALSE;
    out->srcColorBlendFactor = blend_factor(b->src_factor);
    out->dstColorBlendFactor = blend_factor(b->dst_factor);
    out->colorBlendOp = blend_op(b->op);
    out->srcAlphaBlendFactor = blend_factor(b->src_factor_alpha);
    out->dstAlphaBlendFactor = blend_factor(b->dst_factor_alpha);
    out->alphaBlendOp = blend_op(b->op_alpha);
    out->colorWriteMask = write_disabled ? 0 : write_mask(mask);
}

// Points the record's Vulkan structures at arrays and sub-structures inside the same record. A
// copy of the record still points into its source, so this has to run again on each copy before
// use. The counts must be set beforehand, because they decide which pointers stay null. Shader
// modules and the pipeline layout are not touched here.
void vulkan_graphics_desc_link(VulkanGraphicsDesc* g) {
    g->vertex_input.pVertexBindingDescriptions = g->vertex_input.vertexBindingDescriptionCount ? &g->binding : nullptr;
    g->vertex_input.pVertexAttributeDescriptions = g->attr_count ? g->attrs : nullptr;
    g->multisample.pSampleMask = &g->sample_mask;
    g->color_blend.pAttachments = g->blend;
    g->dynamic.pDynamicStates = g->dynamic_states;
    g->rendering.pColorAttachmentFormats = g->color_formats;
    g->info.pNext = &g->rendering;
    g->info.stageCount = 2;
    g->info.pStages = g->stages;
    g->info.pVertexInputState = &g->vertex_input;
    g->info.pInputAssemblyState = &g->input_assembly;
    g->info.pViewportState = &g->viewport;
    g->info.pRasterizationState = &g->raster;
    g->info.pMultisampleState = &g->multisample;
    g->info.pDepthStencilState = &g->depth;
    g->info.pColorBlendState = &g->color_blend;
    g->info.pDynamicState = &g->dynamic;
    g->fs_specialization.pMapEntries = g->fs_constant_entries;
    g->fs_specialization.pData = g->fs_constants;
    // Only the fragment stage takes specialization constants; the vertex stage at index 0 has
    // none.
    g->stages[1].pSpecializationInfo = g->fs_specialization.mapEntryCount ? &g->fs_specialization : nullptr;
}

// Fills the creation record from a normalised description; the key continues over its values.
static void fill_graphics_desc(VulkanGraphicsDesc* g, const GpuPipelineDesc* d, u64* key) {
    GpuDeviceState* dev = g_gpu;
    // Fields not assigned below depend on this zeroing, among them flags, pNext pointers, the
    // stencil state and the depth bias clamp.
    memset(g, 0, sizeof(*g));
    for (u32 i = 0; i < 2; ++i) {
        g->stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        g->stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        g->stages[i].pName = "main";
    }
    const GpuVertexLayout* vl = &d->vertex_layout;
    // gpu_make_pipeline has already refused a larger count, so this limit only protects the fixed
    // array.
    g->attr_count = vl->attr_count < GPU_MAX_VERTEX_ATTRS ? vl->attr_count : GPU_MAX_VERTEX_ATTRS;
    for (u32 i = 0; i < g->attr_count; ++i) {
        g->attrs[i].location = vl->attrs[i].shader_location;
        g->attrs[i].binding = 0;
        g->attrs[i].format = vertex_format(vl->attrs[i].format);
        g->attrs[i].offset = vl->attrs[i].offset;
    }
    // One interleaved buffer at binding 0 feeds every attribute, advancing once per vertex.
    g->binding = {0, vl->stride, VK_VERTEX_INPUT_RATE_VERTEX};
    g->vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // Without attributes no vertex buffer is declared at all, which suits shaders that fetch or
    // generate their vertices themselves.
    g->vertex_input.vertexBindingDescriptionCount = g->attr_count ? 1 : 0;
    g->vertex_input.vertexAttributeDescriptionCount = g->attr_count;
    g->input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    g->input_assembly.topology = topology(d->primitive);
    g->viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The viewport rectangles are dynamic but their number is fixed in the pipeline, so it is
    // settled here. Zero means one, and a device without the multi-viewport feature gets one
    // whatever was asked: a request for 4 becomes 1. Viewports and scissors must be equal in
    // number.
    u32 viewports = d->viewport_count ? d->viewport_count : 1;
    if (viewports > GPU_MAX_VIEWPORTS) viewports = GPU_MAX_VIEWPORTS;
    if (!dev->multi_viewport) viewports = 1;
    if (viewports > dev->properties.limits.maxViewports) viewports = dev->properties.limits.maxViewports;
    g->viewport.viewportCount = viewports;
    g->viewport.scissorCount = viewports;
    VkPipelineRasterizationStateCreateInfo* rs = &g->raster;
    rs->sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // Line mode needs an optional device feature; without it a wireframe pipeline is drawn filled
    // instead of failing.
    rs->polygonMode = d->wireframe && dev->fill_mode_non_solid ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    rs->cullMode = d->cull_mode == GPU_CULL_NONE    ? VK_CULL_MODE_NONE
                   : d->cull_mode == GPU_CULL_FRONT ? VK_CULL_MODE_FRONT_BIT
                                                    : VK_CULL_MODE_BACK_BIT;
    // The viewport is flipped, so framebuffer winding is the winding the caller sees on screen.
    rs->frontFace = d->face_winding == GPU_FACE_CCW ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    i32 bias = (i32)d->depth_bias;
    // Either part of the bias turns the feature on, so a slope bias works with a constant bias of
    // 0.
    rs->depthBiasEnable = bias != 0 || d->slope_scaled_depth_bias != 0.0f;
    rs->depthBiasConstantFactor = (f32)bias;
    rs->depthBiasSlopeFactor = d->slope_scaled_depth_bias;
    // In Vulkan, enabling depth clamp is what turns clipping against the near and far planes off.
    // It is an optional feature, so devices without it keep clipping.
    rs->depthClampEnable = d->depth_clip_disable && dev->depth_clamp;
    rs->lineWidth = 1.0f;
    u32 samples = d->sample_count ? d->sample_count : 1;
    // A count of zero has two meanings. With colour writes on it is one target in the swapchain's
    // format; with them disabled it is a depth-only pipeline with no targets. If attachments are
    // listed and writes are disabled, the targets stay, so the formats still match the pass, and
    // only their masks become zero.
    u32 targets = d->color_attachment_count ? d->color_attachment_count : (d->color_write_disabled ? 0 : 1);
    if (targets > GPU_MAX_COLOR_ATTACHMENTS) targets = GPU_MAX_COLOR_ATTACHMENTS;
    g->multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    g->multisample.rasterizationSamples = (VkSampleCountFlagBits)samples;
    // Coverage from alpha needs several samples to spread over and a target 0 to read alpha from.
    // Otherwise it is dropped, which also gives such descriptions the same value in the key.
    g->multisample.alphaToCoverageEnable = d->alpha_to_coverage && samples > 1 && targets > 0;
    g->sample_mask = 0xFFFFFFFFu;
    g->depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    g->depth.depthTestEnable = d->depth_test ? VK_TRUE : VK_FALSE;
    // Vulkan writes no depth while the test is off, so depth_write alone has no effect. Folding it
    // to false keeps two descriptions that behave alike from differing in the key here.
    g->depth.depthWriteEnable = d->depth_test && d->depth_write ? VK_TRUE : VK_FALSE;
    g->depth.depthCompareOp = compare_op(d->depth_compare);
    g->color_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    g->color_blend.attachmentCount = targets;
    for (u32 i = 0; i < targets; ++i) {
        const GpuBlendState* b = d->independent_blend ? &d->blend_attachments[i] : &d->blend;
        // Without independent blending every target shares target 0's state (Vulkan needs them equal).
        u8 mask = d->independent_blend ? d->color_write_mask[i] : d->color_write_mask[0];
        blend_attachment(&g->blend[i], b, mask, d->color_write_disabled);
        if (d->color_attachment_count == 0) {
            // The sRGB format stands in while no swapchain format is known.
            g->color_formats[i] = g_gpu->swapchain_color_format ? g_gpu->swapchain_color_format : VK_FORMAT_R8G8B8A8_SRGB;
        } else {
            g->color_formats[i] = vulkan_dxgi_format(gpu_texture_format_dxgi(d->color_formats[i]));
        }
    }
    // Viewport and scissor rectangles are set while recording commands, so a change of window size
    // needs no new pipeline.
    g->dynamic_states[0] = VK_DYNAMIC_STATE_VIEWPORT;
    g->dynamic_states[1] = VK_DYNAMIC_STATE_SCISSOR;
    g->dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    g->dynamic.dynamicStateCount = 2;
    g->rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    g->rendering.colorAttachmentCount = targets;
    // Every pass binds a depth buffer, and Vulkan wants the pipeline to name its format even when
    // the depth test is off.
    g->rendering.depthAttachmentFormat = vulkan_depth_format(d->depth_format);
    VkFormat df = g->rendering.depthAttachmentFormat;
    // For the two packed formats, dynamic rendering wants the stencil format named as well, equal
    // to the depth format. For the others it stays undefined (zero).
    if (df == VK_FORMAT_D24_UNORM_S8_UINT || df == VK_FORMAT_D32_SFLOAT_S8_UINT) g->rendering.stencilAttachmentFormat = df;
    const u32 constants = d->fs_constant_count < GPU_MAX_FS_CONSTANTS ? d->fs_constant_count : GPU_MAX_FS_CONSTANTS;
    for (u32 i = 0; i < constants; ++i) {
        // Entry i maps constant id i to four bytes at offset i * 4, so id 2 reads bytes 8 to 11.
        // The ids in the shader have to follow this numbering from 0.
        g->fs_constant_entries[i] = {i, i * 4u, 4u};
        g->fs_constants[i] = d->fs_constants[i];
    }
    g->fs_specialization.mapEntryCount = constants;
    g->fs_specialization.dataSize = constants * 4u;
    g->info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    // Comes after all the counts, since linking reads them to choose between a pointer and null.
    vulkan_graphics_desc_link(g);

    // The key: every value of the record, no pointers.
    u64 h = *key;
    // The count goes in ahead of the list, so lists of different lengths cannot run together with
    // the bytes that follow.
    h = fnv1a64_continue(h, &g->attr_count, sizeof(g->attr_count));
    h = fnv1a64_continue(h, g->attrs, sizeof(VkVertexInputAttributeDescription) * g->attr_count);
    h = fnv1a64_continue(h, &g->binding, sizeof(g->binding));
    // Single values are gathered into plain 32-bit words, so no structure padding, sType or pNext
    // pointer enters the hash and equal states hash alike from run to run.
    u32 words[] = {(u32)g->input_assembly.topology, (u32)rs->polygonMode, rs->cullMode, (u32)rs->frontFace,
                   rs->depthBiasEnable, (u32)bias, rs->depthClampEnable, samples,
                   g->multisample.alphaToCoverageEnable, g->depth.depthTestEnable, g->depth.depthWriteEnable,
                   (u32)g->depth.depthCompareOp, targets, (u32)df, (u32)g->rendering.stencilAttachmentFormat};
    h = fnv1a64_continue(h, words, sizeof(words));
    h = fnv1a64_continue(h, &rs->depthBiasSlopeFactor, sizeof(f32));
    // Only the targets in use are hashed. The structure consists of eight 32-bit fields, so it has
    // no padding to disturb the result.
    h = fnv1a64_continue(h, g->blend, sizeof(VkPipelineColorBlendAttachmentState) * targets);
    h = fnv1a64_continue(h, g->color_formats, sizeof(VkFormat) * targets);
    if (constants) {
        h = fnv1a64_continue(h, &constants, sizeof(constants));
        h = fnv1a64_continue(h, g->fs_constants, constants * 4u);
    }
    *key = h;
}

// ---------------------------------------------------------------------------
// Making and destroying

static void copy_list(GpuList* list, const char* name, u32 item_size, u32 capacity, const void* items, u32 count) {
    gpu_list_init(list, name, item_size, capacity, 0, &g_gpu->state_allocator);
    for (u32 i = 0; i < count; ++i) memcpy(gpu_list_push(list), (const u8*)items + (u64)i * item_size, item_size);
}

static void free_list(GpuList* list) {
    // An untouched, zeroed list passes through, and resetting it afterwards makes a second call
    // harmless. The failure path in gpu_make_pipeline depends on the first, as it can run before
    // the lists are filled.
    if (list->items) list->allocator.free(list->allocator.user, list->items);
    *list = {};
}

static void free_record(VulkanPipeline* p) {
    free_list(&p->uniform_blocks);
    free_list(&p->srv_buffers);
    free_list(&p->texture_bindings);
    free_list(&p->sampler_bindings);
}

// Gives back a null handle on failure and drops the Vulkan result, so the caller can only report a
// general shader error.
static VkShaderModule make_module(const GpuShaderCode* code) {
    VkShaderModuleCreateInfo mi = {};
    mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    mi.codeSize = code->size;
    mi.pCode = code->spirv;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkCreateShaderModule(g_gpu->device, &mi, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

static b32 sample_count_supported(u32 samples) {
    const VkPhysicalDeviceLimits* l = &g_gpu->properties.limits;
    // Vulkan's sample bits equal the counts they stand for, so the count can be tested directly
    // against the limits. It must work for colour and depth both, as passes bind a depth buffer.
    // The power-of-two test is needed beside it: 6 overlaps the bits for 2 and 4, but 6 & 5 = 4
    // rejects it, while 4 & 3 = 0 passes.
    return (samples & l->framebufferColorSampleCounts & l->framebufferDepthSampleCounts) != 0 &&
           (samples & (samples - 1)) == 0;
}

// Builds a pipeline and returns its handle, or the handle with id 0 after logging an error. The
// description is modified by the mask normalisation. Failures before the scratch scope opens
// return directly; after that, everything runs through the ok flag to the shared end, so that
// partly built objects and the scratch memory are released. With compile_async a valid handle may
// still fail later, which gpu_pipeline_status reports.
GpuPipeline gpu_make_pipeline(GpuPipelineDesc* d) {
    GpuDeviceState* dev = g_gpu;
    if (!dev || !d) return gpu_pipeline_from_id(0);
    const char* name = d->name ? d->name : "unnamed";
    normalise_write_masks(d);
    GpuShaderCode vs, fs;
    if (!gpu_shader_code_resolve(d->vs_code, d->vs_code_len, &vs) || !gpu_shader_code_resolve(d->fs_code, d->fs_code_len, &fs)) {
        QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_NOT_CONTAINER, name);
        return gpu_pipeline_from_id(0);
    }
    u32 samples = d->sample_count ? d->sample_count : 1;
    if (!sample_count_supported(samples)) {
        QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_SAMPLES, name, samples);
        return gpu_pipeline_from_id(0);
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    // The failure branch tests the module handles and frees the lists even if they were never
    // filled, so the record has to start out zeroed.
    auto* p = (VulkanPipeline*)s.allocator.alloc(s.allocator.user, sizeof(VulkanPipeline), 16, 1);
    auto* g = (VulkanGraphicsDesc*)s.allocator.alloc(s.allocator.user, sizeof(VulkanGraphicsDesc), 16, 1);
    p->vs_code = d->vs_code;
    p->fs_code = d->fs_code;
    p->vs_code_len = gpu_shader_code_length(d->vs_code, d->vs_code_len);
    p->fs_code_len = gpu_shader_code_length(d->fs_code, d->fs_code_len);
    p->primitive = d->primitive;
    p->vertex_stride = d->vertex_layout.stride;
    // Only the pointer is kept, so the string has to live as long as the record uses it. The
    // "unnamed" fallback serves the messages and the binding tables, and a missing name stays null
    // here.
    p->name = d->name;
    p->vertex_layout = d->vertex_layout;
    p->has_textures = d->texture_binding_count > 0;
    p->has_srv_heap = d->has_srv_heap;
    p->push_constants_size = d->push_constants_size;
    p->push_constants_base_instance = d->push_constants_base_instance;
    VulkanBindingTables t = {};
    t.name = name;
    t.graphics = 1;
    t.has_srv_heap = d->has_srv_heap;
    t.uniform_blocks = d->uniform_blocks;
    t.uniform_block_count = d->uniform_block_count;
    // The structured buffers of a graphics pipeline travel in the table's rw_buffers fields.
    t.rw_buffers = d->srv_buffers;
    t.rw_buffer_count = d->srv_buffer_count;
    t.texture_bindings = d->texture_bindings;
    t.texture_binding_count = d->texture_binding_count;
    t.sampler_bindings = d->sampler_bindings;
    t.sampler_binding_count = d->sampler_binding_count;
    t.push_constants_size = d->push_constants_size;
    t.push_constants_stage = d->push_constants_stage;
    // Yields null on success, otherwise a text naming the rule that was broken, which goes into
    // the error message.
    const char* fail = vulkan_layout_build(&p->bl, &t);
    if (!fail && d->vertex_layout.attr_count > GPU_MAX_VERTEX_ATTRS) fail = "vertex attribute count";
    b32 ok = fail == nullptr;
    if (!ok) QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_CONVENTION, name, fail);
    if (ok && d->has_srv_heap) {
        const VkPhysicalDeviceLimits* l = &dev->properties.limits;
        // The heap's image count has to fit both the limit for one shader stage and the limit for
        // a whole descriptor set; the smaller one decides.
        if (!dev->bindless_supported || p->bl.sampled_images > l->maxPerStageDescriptorSampledImages ||
            p->bl.sampled_images > l->maxDescriptorSetSampledImages) {
            QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_NO_BINDLESS, name);
            ok = 0;
        }
    }
    u64 key = 0;
    if (ok) {
        // Indexed by binding number, not by position in the list: a block listed first with
        // binding 3 puts its hash in slot 3.
        for (u32 i = 0; i < d->uniform_block_count; ++i) p->uniform_name_hash[d->uniform_blocks[i].binding] = d->uniform_blocks[i].name_hash;
        // Setting every byte to 255 leaves each entry as all ones, the same pattern as the count
        // below.
        memset(p->frame_uniform_map, 255, sizeof(p->frame_uniform_map));
        p->frame_uniform_map_count = 0xFFFFFFFFu;
        copy_list(&p->uniform_blocks, "pipeline uniform blocks", sizeof(GpuUniformBlockDesc), 32, d->uniform_blocks,
                  d->uniform_block_count);
        copy_list(&p->srv_buffers, "pipeline srv buffers", sizeof(GpuStructuredBufferDesc), 32, d->srv_buffers,
                  d->srv_buffer_count);
        copy_list(&p->texture_bindings, "pipeline texture bindings", sizeof(GpuTextureBindingDesc), 32,
                  d->texture_bindings, d->texture_binding_count);
        copy_list(&p->sampler_bindings, "pipeline sampler bindings", sizeof(GpuSamplerBindingDesc), 16,
                  d->sampler_bindings, d->sampler_binding_count);
        // Starts the key, so it has to run before the shader code and state are added; hashing in
        // another order would give other keys for the same pipeline.
        if (vulkan_layout_create(&p->bl, &key) != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_LAYOUT_FAILED);
            ok = 0;
        }
    }
    if (ok) {
        key = fnv1a64_continue(key, vs.spirv, vs.size);
        key = fnv1a64_continue(key, fs.spirv, fs.size);
        fill_graphics_desc(g, d, &key);
        // The key is complete here and holds no handles, so it does not depend on the modules
        // created next.
        p->key = key;
        p->vs_module = make_module(&vs);
        p->fs_module = make_module(&fs);
        if (!p->vs_module || !p->fs_module) {
            // make_module keeps no result code, so this one stands for any failure to create a
            // module.
            QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_CREATE_FAILED, (i32)VK_ERROR_INVALID_SHADER_NV);
            ok = 0;
        }
    }
    GpuPipeline result = gpu_pipeline_from_id(0);
    if (ok) {
        // These handles go in only now because fill_graphics_desc clears the whole record first.
        g->stages[0].module = p->vs_module;
        g->stages[1].module = p->fs_module;
        g->info.layout = p->bl.layout;
        // The hook below receives the id and the table's record, so the entry has to exist before
        // compiling starts. From here on rec is the one to update; p is scratch memory.
        u64 id = handle_array_add_as(pipeline_table(), p);
        VulkanPipeline* rec = vulkan_resolve_pipeline(id);
        // The hook may decline by returning zero, and the pipeline is then built right here. g
        // lives in scratch memory that ends with this call, so a hook that compiles later needs
        // its own copy, linked again with vulkan_graphics_desc_link.
        b32 queued = d->compile_async && gpu_vulkan_hooks.compile_graphics_async &&
                     gpu_vulkan_hooks.compile_graphics_async(gpu_vulkan_hooks.user, id, rec, g);
        if (!queued) {
            VkResult r = vulkan_create_pipeline_state(0, &g->info, nullptr, key, &rec->pipeline);
            // Vulkan allows modules to be destroyed once pipeline creation returns, whether it
            // succeeded or not. Clearing the handles keeps gpu_destroy_pipeline from releasing
            // them twice. A queued job skips this, since it may still need them.
            vkDestroyShaderModule(dev->device, rec->vs_module, nullptr);
            vkDestroyShaderModule(dev->device, rec->fs_module, nullptr);
            rec->vs_module = rec->fs_module = VK_NULL_HANDLE;
            if (r != VK_SUCCESS) {
                vulkan_note_result(r);
                QV_ERROR("gpu", GPU_MSG_MAKE_PIPELINE_CREATE_FAILED, (i32)r);
                vulkan_drain_debug_messages();
                // Destroyed at once and not deferred: no command can have used the layout of a
                // pipeline that never came to exist. The table entry goes last, because rec points
                // to it.
                vulkan_layout_destroy(&rec->bl);
                free_record(rec);
                handle_array_remove_as<VulkanPipeline>(pipeline_table(), id);
                id = 0;
            }
        }
        result = gpu_pipeline_from_id(id);
    } else {
        // Nothing has entered the table on this path, so the scratch record still owns whatever
        // was made.
        if (p->vs_module) vkDestroyShaderModule(dev->device, p->vs_module, nullptr);
        if (p->fs_module) vkDestroyShaderModule(dev->device, p->fs_module, nullptr);
        vulkan_layout_destroy(&p->bl);
        free_record(p);
    }
    tctx_temp_end(&s.temp);
    return result;
}

GpuPipeline gpu_make_pipeline_counted(GpuPipelineDesc* desc) {
    GpuPipeline p = gpu_make_pipeline(desc);
    u64 id = gpu_pipeline_id(p);
    // A null description gives id 0, so desc is only read here when it is valid.
    if (id) gpu_frame_stats_graphics_pipeline_created(id, desc->primitive);
    return p;
}

// Releases a pipeline, including one still compiling. An invalid handle is logged as a warning and
// otherwise ignored.
void gpu_destroy_pipeline(GpuPipeline handle) {
    GpuDeviceState* dev = g_gpu;
    u64 id = gpu_pipeline_id(handle);
    VulkanPipeline* p = vulkan_resolve_pipeline(id);
    if (!p) {
        // The id may belong to a compute pipeline, which has its own table; mixing the two up is a
        // caller's mistake and gets its own assertion.
        if (dev && id && vulkan_resolve_compute_pipeline(id)) QV_ASSERT_MSG(0, GPU_MSG_DESTROY_PIPELINE_COMPUTE);
        vulkan_log_invalid_handle(LOG_WARN, "gpu_destroy_pipeline", "pipeline");
        return;
    }
    if (p->compile_job && gpu_vulkan_hooks.compile_job_abandon)
        gpu_vulkan_hooks.compile_job_abandon(gpu_vulkan_hooks.user, p->compile_job);
    // Frames already submitted may still use the pipeline, and Vulkan forbids destroying it before
    // they finish, so it is handed to the deferred release.
    gpu_defer_release_object(VulkanObject{(u64)p->pipeline, VK_NULL_HANDLE, VK_OBJECT_TYPE_PIPELINE});
    vulkan_layout_defer_release(&p->bl, p->compile_job != 0);
    // A running job may still read the modules; it releases them when it finishes.
    if (!p->compile_job) {
        gpu_defer_release_object(VulkanObject{(u64)p->vs_module, VK_NULL_HANDLE, VK_OBJECT_TYPE_SHADER_MODULE});
        gpu_defer_release_object(VulkanObject{(u64)p->fs_module, VK_NULL_HANDLE, VK_OBJECT_TYPE_SHADER_MODULE});
    }
    free_record(p);
    // If this pipeline is the bound one, the binding is cleared and draws are switched off, so
    // later draws in the pass do not use a dead id.
    if (dev->compute.current_graphics == id) {
        dev->compute.current_graphics = 0;
        vulkan_graphics()->pass.draws_enabled = 0;
    }
    // Has to come last, since p points at the table's record and is read up to here.
    handle_array_remove_as<VulkanPipeline>(pipeline_table(), id);
}

void gpu_destroy_pipeline_counted(GpuPipeline handle) {
    u64 id = gpu_pipeline_id(handle);
    // Reported ahead of the destruction, while the id of a live pipeline still resolves.
    if (id) gpu_frame_stats_pipeline_destroyed(id);
    gpu_destroy_pipeline(handle);
}

// Tells whether a pipeline can be used, and also moves an asynchronous one forward: the poll gets
// pointers to the record's job, pipeline and failure flag and can update them. A caller waiting
// for a compile therefore has to keep asking.
u32 gpu_pipeline_status(GpuPipeline handle) {
    VulkanPipeline* p = vulkan_resolve_pipeline(gpu_pipeline_id(handle));
    if (!p) return GPU_PIPELINE_FAILED;
    if (p->compile_job && gpu_vulkan_hooks.compile_job_poll)
        gpu_vulkan_hooks.compile_job_poll(gpu_vulkan_hooks.user, &p->compile_job, &p->pipeline, &p->compile_failed);
    if (p->pipeline) return GPU_PIPELINE_READY;
    // With neither a pipeline nor a job left, nothing can ever make it ready, so that counts as
    // failed even without the flag.
    if (p->compile_failed || !p->compile_job) return GPU_PIPELINE_FAILED;
    return GPU_PIPELINE_COMPILING;
}
