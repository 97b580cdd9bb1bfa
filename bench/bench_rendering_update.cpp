// The renderer's frame against the same draws recorded with plain Vulkan calls, on lavapipe.
//
// (a) Wall time of one frame of a lit scene (standard-material spheres and boxes, one directional
//     light, no environment or sky) with 1,000 instances at 320x180: renderer_update into its
//     output target, submitted and waited for, against a plain Vulkan program on a device of its
//     own drawing the same
//     instances with the same meshes into a target of the same size: it culls the instances
//     against the same frustum, writes the visible ones into a mapped list, records one
//     instanced draw per mesh (the renderer's standard lit model as its frame here shades it: the
//     same light, the scene's uniform ambient, each instance's colour, metallic and smoothness read
//     per pixel) into an HDR target of the renderer's format (R11G11B10F with depth), then the
//     plain final pass the renderer draws from it (the scene colour exposed and clamped) into the
//     8-bit output, submits and waits. Goal: renderer <= 1.5x plain.
// (b) CPU time of the renderer's frame (geometry drain, visibility build, draw recording) for
//     8,192 instances, run as the engine frame runs it (lane 0 of a one-lane scope, with 0, 3 or
//     15 idle job lanes; 15 or as many as the processors the process may use allow), against the
//     plain program's CPU work for the same frame (culling, the visible list, recording the
//     command buffer); submission and the wait for the device are outside both figures. Goals:
//     renderer <= 1.5x plain (the same culling and the same draws, plus the renderer's buckets and
//     uploads); the wide runs >= 0.95x the speed of 1 (this frame is below the visibility build's
//     least share of a lane, so every width culls on one lane and waking no lanes must cost
//     nothing).
// (c) The same for 16 x 16,384 instances (16 lanes' least shares), most of them outside the view,
//     so the wide run's build splits over every lane. Goals as in (b), and the visibility build
//     on the widest run at least as fast as on one lane: past its minimum the split is there
//     because it saves more than waking the lanes and merging their lists costs.
//
// The variants alternate rep by rep, the starting one rotating; figures are medians, ratios are
// medians of per-rep ratios with their quartiles. A side that draws other instances than the
// other, or a frame that leaves its target untouched, fails the run.
#include <stdlib.h>
#include <string.h>
#include <vulkan/vulkan.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_lanes.h"
#include "bench/bench_vulkan.h"
#include "bench_rendering_update_shaders.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "tests/qv/engine/rendering/standard_scene.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

namespace {

const u32 WIDTH = 320, HEIGHT = 180;
const f32 CLEAR = 0.25f;  // sRGB grey of both sides' clear
const f32 LIGHT_DIRECTION[3] = {0.3f, 0.8f, 0.52f};
// Both sides' surfaces: a dielectric of middling smoothness.
const f32 METALLIC = 0.0f, SMOOTHNESS = 0.5f;

// ---------------------------------------------------------------------------
// The scene

struct Mesh {
    std::vector<StandardVertex> vertices;
    std::vector<u16> indices;
    aabb bounds;
};

Mesh sphere_mesh() {
    const StandardTestMesh s = standard_test_sphere(12, 24);
    return Mesh{s.vertices, s.indices, aabb{vec3{-1, -1, -1}, vec3{1, 1, 1}}};
}

Mesh box_mesh() {
    Mesh m;
    m.bounds = aabb{vec3{-1, -1, -1}, vec3{1, 1, 1}};
    for (u32 axis = 0; axis < 3; ++axis)
        for (f32 side : {-1.0f, 1.0f}) {
            const u32 u = (axis + 1) % 3, v = (axis + 2) % 3;
            const u16 base = (u16)m.vertices.size();
            for (u32 k = 0; k < 4; ++k) {
                StandardVertex x = {};
                x.position[axis] = side;
                x.position[u] = (k & 1) ? 1.0f : -1.0f;
                x.position[v] = (k & 2) ? 1.0f : -1.0f;
                x.normal[axis] = side;
                m.vertices.push_back(x);
            }
            const u16 front[6] = {0, 3, 1, 0, 2, 3}, back[6] = {0, 1, 3, 0, 3, 2};
            for (u16 i : side > 0 ? front : back) m.indices.push_back((u16)(base + i));
        }
    return m;
}

// Instance i: a sphere (even) or a box (odd) on a grid of `columns`, `spacing` apart, centred
// on the origin; with `outside` the grid is twice as wide as the view and half of it is culled.
struct Placed {
    vec3 position;
    f32 scale;
    u32 mesh;
    f32 color[4];
};

std::vector<Placed> place_grid(u32 count, u32 columns, f32 spacing, f32 scale) {
    std::vector<Placed> out(count);
    const u32 rows = (count + columns - 1) / columns;
    for (u32 i = 0; i < count; ++i) {
        Placed& p = out[i];
        p.position = vec3{((f32)(i % columns) - 0.5f * (f32)(columns - 1)) * spacing,
                          ((f32)(i / columns) - 0.5f * (f32)(rows - 1)) * spacing, 0.0f};
        p.scale = scale;
        p.mesh = i & 1;
        p.color[0] = 0.3f + 0.6f * (f32)(i % 7) / 6.0f;
        p.color[1] = 0.5f;
        p.color[2] = 0.3f + 0.6f * (f32)(i % 5) / 4.0f;
        p.color[3] = 1.0f;
    }
    return out;
}

aabb placed_bounds(const Placed& p) {
    return aabb{vec3{p.position.x - p.scale, p.position.y - p.scale, p.position.z - p.scale},
                vec3{p.position.x + p.scale, p.position.y + p.scale, p.position.z + p.scale}};
}

// ---------------------------------------------------------------------------
// The renderer's side

struct Ours {
    GpuRenderTarget output{};
    Renderer* r = nullptr;
    Camera camera;
    RendererFrameDesc frame = {};
};

// Whether the pipeline the renderer's draws of material m bind is ready: the row's own when the
// frame's lighting block leaves every term on, else the variant that compiles the others out.
b32 lit_variant_ready(Renderer* r, u64 m) {
    const RendererMaterial* material = renderer_material_shared(&r->materials, m);
    const RendererPipelineRecord* row = material ? renderer_pipeline_row(&r->pipelines, material->pipeline_index) : nullptr;
    if (!row || gpu_pipeline_status(row->pipeline) != 1) return 0;
    renderer_lighting_uniforms(r);
    const u32 terms = renderer_lit_terms(r);
    if (!row->made || terms == RENDERER_LIT_ALL) return 1;
    const RendererPipelineTargetVariant* lit =
        renderer_target_variant_find(row->variants, row->variant_count, RENDERER_LIT_VARIANT_KEY | terms);
    return lit && gpu_pipeline_status(lit->pipeline) == 1;
}

void ours_start(Ours* o, const Mesh meshes[2], const std::vector<Placed>& placed, const Camera& camera) {
    GpuRenderTargetDesc td = {};
    td.name = "bench: output";
    td.width = WIDTH;
    td.height = HEIGHT;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    o->output = gpu_make_render_target(&td);
    BENCH_CHECK(o->output.id, "the output target could not be made");
    RendererInitDesc rd = bench_gpu_renderer_desc(o->output, WIDTH, HEIGHT);
    rd.max_submesh_instances = (u32)placed.size() < 8192 ? 8192 : (u32)placed.size();
    // The shared arena holds per-instance tables: a quarter million instances need more than its
    // default reserve.
    if (placed.size() > 65536) rd.arena_reserve = QV_MB(512);
    o->r = renderer_init(&rd);
    Renderer* r = o->r;
    u64 submeshes[2];
    for (u32 k = 0; k < 2; ++k) {
        submeshes[k] = standard_test_submesh(r, meshes[k].vertices, meshes[k].indices, meshes[k].bounds);
        BENCH_CHECK(submeshes[k], "the renderer refused a mesh");
    }
    // One standard material per colour, as a scene of a few painted materials would have.
    std::vector<u64> materials;
    for (u32 c = 0; c < 35; ++c) {
        const u64 m = renderer_create_builtin_material(&r->materials, "standard_static", standard_static_variant_blob(),
                                                       material_shader_blob_standard());
        BENCH_CHECK(m, "the standard material could not be made");
        materials.push_back(m);
    }
    for (u32 i = 0; i < (u32)placed.size(); ++i) {
        const Placed& p = placed[i];
        const u64 m = materials[i % 35];
        const ColorF32 color = {p.color[0], p.color[1], p.color[2], 1.0f};
        if (i < 35) {
            material_set_color4(&r->materials, m, "color", &color);
            material_set_float(&r->materials, m, "metallic", METALLIC);
            material_set_float(&r->materials, m, "smoothness", SMOOTHNESS);
        }
        RendererInstanceDesc d = {};
        d.submesh = submeshes[p.mesh];
        d.material = m;
        d.position = p.position;
        d.rotation = quat{0, 0, 0, 1};
        d.scale = vec3{p.scale, p.scale, p.scale};
        BENCH_CHECK(renderer_instantiate(r, &d), "the renderer refused instance %u", i);
    }
    RendererDirectionalLight sun = {};
    memcpy(sun.direction, LIGHT_DIRECTION, sizeof sun.direction);
    sun.color[0] = sun.color[1] = sun.color[2] = 1.0f;
    sun.intensity = 3.0f;
    renderer_set_directional_lights(r, &sun, 1);
    // No environment: the peer draws no sky behind the instances and lights them with the light
    // and the uniform ambient alone, so the renderer's frame draws no skybox and samples no cube.
    BENCH_CHECK(renderer_set_environment(r, nullptr, nullptr), "the renderer's environment could not be cleared");
    o->camera = camera;
    o->frame.camera = &o->camera;
    o->frame.clear_color[0] = o->frame.clear_color[1] = o->frame.clear_color[2] = CLEAR;
    o->frame.clear_alpha = 1.0f;
    o->frame.frame_time = 1.0f / 60;
    // The standard pipelines compile in the background, and the variant the frame's draws bind (the
    // one that compiles out the lighting terms its block switches off) after the first frame that
    // asks for it: frames until that one is ready, so that no timed frame draws another.
    const double until = bench_seconds() + 300.0;
    while (!lit_variant_ready(r, materials[0]) && bench_seconds() < until) {
        gpu_begin_frame();
        renderer_update(r, &o->frame);
        gpu_end_frame();
    }
    BENCH_CHECK(lit_variant_ready(r, materials[0]), "the standard pipeline's lit variant never compiled");
    // The peer shades with the light and the uniform ambient alone: the renderer's frame must keep
    // no other lighting term (its sky-light tests fall back to that ambient without a sky).
    const u32 terms = RENDERER_LIT_NO_SKY_SH * 2 - 1;  // the terms there are
    renderer_lighting_uniforms(r);  // the block as this frame's draws read it
    const u32 kept = renderer_lit_terms(r) & terms & ~(u32)(RENDERER_LIT_SKY_SH | RENDERER_LIT_NO_SKY_SH);
    BENCH_CHECK(kept == 0, "the renderer's frame keeps lighting terms 0x%x that the peer does not shade", kept);
}

void ours_stop(Ours* o) {
    gpu_wait_idle();
    renderer_destroy(o->r);
    gpu_destroy_render_target(o->output);
}

// The output's pixel at (x, y) after one whole frame.
void ours_pixel(Ours* o, u32 x, u32 y, u8 out[4]) {
    gpu_begin_frame();
    renderer_update(o->r, &o->frame);
    gpu_queue_render_target_read(o->output, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> px(WIDTH * HEIGHT * 4);
    u32 w = 0, h = 0;
    BENCH_CHECK(gpu_get_render_target_read(o->output, px.data(), &w, &h) && w == WIDTH && h == HEIGHT,
                "the renderer's output could not be read back");
    memcpy(out, &px[(y * WIDTH + x) * 4], 4);
}

// ---------------------------------------------------------------------------
// The plain Vulkan side

struct Plain {
    BenchVulkan vk;
    VkDevice device;  // vk.device
    VkImage color, depth, hdr;
    VkDeviceMemory color_memory, depth_memory, hdr_memory;
    VkImageView color_view, depth_view, hdr_view;
    VkRenderPass pass, final_pass;  // the scene into the HDR target; the final pass into the output
    VkFramebuffer framebuffer, final_framebuffer;
    VkDescriptorSetLayout final_set_layout;
    VkDescriptorPool final_pool;
    VkDescriptorSet final_set;
    VkPipelineLayout final_layout;
    VkShaderModule final_vs, final_ps;
    VkPipeline final_pipeline;
    VkBuffer vertices, indices, scene, instances, visible, readback;
    VkDeviceMemory vertices_memory, indices_memory, scene_memory, instances_memory, visible_memory, readback_memory;
    u8* readback_mapped;
    u32* visible_mapped;
    VkDescriptorSetLayout set_layout;
    VkDescriptorPool pool;
    VkDescriptorSet set;
    VkPipelineLayout layout;
    VkShaderModule vs, ps;
    VkPipeline pipeline;
    VkCommandBuffer cmd;  // vk.cmd
    // The scene
    u32 first_index[2], index_count[2], first_vertex[2];
    std::vector<aabb> bounds;
    std::vector<u32> mesh_of;
    Frustum frustum;
    u32 drawn[2];  // visible instances per mesh in the last frame
};

void make_image(Plain* p, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage* image,
                VkDeviceMemory* memory, VkImageView* view) {
    VkImageCreateInfo ii = {};
    ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {WIDTH, HEIGHT, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    BENCH_VK_CHECK(vkCreateImage(p->device, &ii, nullptr, image));
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(p->device, *image, &req);
    bench_vulkan_allocate(&p->vk, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, memory);
    BENCH_VK_CHECK(vkBindImageMemory(p->device, *image, *memory, 0));
    VkImageViewCreateInfo vi = {};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    BENCH_VK_CHECK(vkCreateImageView(p->device, &vi, nullptr, view));
}

// The renderer's HDR format: what the scene draws into before the final pass.
const VkFormat HDR_FORMAT = VK_FORMAT_B10G11R11_UFLOAT_PACK32;

VkRenderPass make_pass(Plain* p, const VkAttachmentDescription* at, u32 count, const VkSubpassDependency* after) {
    VkAttachmentReference color_ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth_ref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &color_ref;
    sub.pDepthStencilAttachment = count > 1 ? &depth_ref : nullptr;
    VkRenderPassCreateInfo rp = {};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = count;
    rp.pAttachments = at;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    rp.dependencyCount = after ? 1 : 0;
    rp.pDependencies = after;
    VkRenderPass pass = VK_NULL_HANDLE;
    BENCH_VK_CHECK(vkCreateRenderPass(p->device, &rp, nullptr, &pass));
    return pass;
}

VkFramebuffer make_framebuffer(Plain* p, VkRenderPass pass, const VkImageView* views, u32 count) {
    VkFramebufferCreateInfo fb = {};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass;
    fb.attachmentCount = count;
    fb.pAttachments = views;
    fb.width = WIDTH;
    fb.height = HEIGHT;
    fb.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    BENCH_VK_CHECK(vkCreateFramebuffer(p->device, &fb, nullptr, &framebuffer));
    return framebuffer;
}

void plain_target(Plain* p) {
    make_image(p, HDR_FORMAT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
               VK_IMAGE_ASPECT_COLOR_BIT, &p->hdr, &p->hdr_memory, &p->hdr_view);
    make_image(p, VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_IMAGE_ASPECT_DEPTH_BIT,
               &p->depth, &p->depth_memory, &p->depth_view);
    make_image(p, VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
               VK_IMAGE_ASPECT_COLOR_BIT, &p->color, &p->color_memory, &p->color_view);
    // The scene: the HDR colour and depth, the colour left for the final pass to read.
    VkAttachmentDescription at[2] = {};
    at[0].format = HDR_FORMAT;
    at[0].samples = VK_SAMPLE_COUNT_1_BIT;
    at[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    at[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    at[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    at[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    at[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    at[0].finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    at[1] = at[0];
    at[1].format = VK_FORMAT_D32_SFLOAT;
    at[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    at[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkSubpassDependency read = {};
    read.srcSubpass = 0;
    read.dstSubpass = VK_SUBPASS_EXTERNAL;
    read.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    read.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    read.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    p->pass = make_pass(p, at, 2, &read);
    const VkImageView views[2] = {p->hdr_view, p->depth_view};
    p->framebuffer = make_framebuffer(p, p->pass, views, 2);
    // The final pass: every output pixel written, left for the copy to the read-back buffer.
    VkAttachmentDescription out = at[0];
    out.format = VK_FORMAT_R8G8B8A8_SRGB;
    out.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    out.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    p->final_pass = make_pass(p, &out, 1, nullptr);
    p->final_framebuffer = make_framebuffer(p, p->final_pass, &p->color_view, 1);
}

// The embedded shaders are compiled with their constant buffers bound from 0 and their read-only
// buffers and textures (registers t) from 32, so the peer's layouts name those bindings.
constexpr u32 TEXTURE_BINDING_BASE = 32;

// One descriptor set of its own layout and pool, and a pipeline layout over it with a 4-byte push
// constant for the given stages.
void plain_set(Plain* p, const VkDescriptorSetLayoutBinding* bindings, u32 binding_count, const VkDescriptorPoolSize* sizes,
               u32 size_count, VkShaderStageFlags push_stages, VkDescriptorSetLayout* set_layout, VkDescriptorPool* pool,
               VkDescriptorSet* set, VkPipelineLayout* layout) {
    VkDescriptorSetLayoutCreateInfo li = {};
    li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    li.bindingCount = binding_count;
    li.pBindings = bindings;
    BENCH_VK_CHECK(vkCreateDescriptorSetLayout(p->device, &li, nullptr, set_layout));
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 1;
    pi.poolSizeCount = size_count;
    pi.pPoolSizes = sizes;
    BENCH_VK_CHECK(vkCreateDescriptorPool(p->device, &pi, nullptr, pool));
    VkDescriptorSetAllocateInfo sa = {};
    sa.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    sa.descriptorPool = *pool;
    sa.descriptorSetCount = 1;
    sa.pSetLayouts = set_layout;
    BENCH_VK_CHECK(vkAllocateDescriptorSets(p->device, &sa, set));
    const VkPushConstantRange push = {push_stages, 0, 4};
    VkPipelineLayoutCreateInfo pl = {};
    pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pl.setLayoutCount = 1;
    pl.pSetLayouts = set_layout;
    pl.pushConstantRangeCount = 1;
    pl.pPushConstantRanges = &push;
    BENCH_VK_CHECK(vkCreatePipelineLayout(p->device, &pl, nullptr, layout));
}

// A triangle-list pipeline over the whole target, unblended, with the given vertex input, viewport
// and depth test (none where `ds` is null).
VkPipeline plain_graphics_pipeline(Plain* p, VkShaderModule vs, VkShaderModule ps, const VkPipelineVertexInputStateCreateInfo& vi,
                                   const VkViewport& viewport, const VkPipelineDepthStencilStateCreateInfo* ds,
                                   VkPipelineLayout layout, VkRenderPass pass) {
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (u32 i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
        stages[i].module = i ? ps : vs;
        stages[i].pName = "main";
    }
    VkPipelineInputAssemblyStateCreateInfo ia = {};
    ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkRect2D scissor = {{0, 0}, {WIDTH, HEIGHT}};
    VkPipelineViewportStateCreateInfo vp = {};
    vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vp.viewportCount = 1;
    vp.pViewports = &viewport;
    vp.scissorCount = 1;
    vp.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo rs = {};
    rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms = {};
    ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend = {};
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb = {};
    cb.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    VkGraphicsPipelineCreateInfo gi = {};
    gi.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    gi.stageCount = 2;
    gi.pStages = stages;
    gi.pVertexInputState = &vi;
    gi.pInputAssemblyState = &ia;
    gi.pViewportState = &vp;
    gi.pRasterizationState = &rs;
    gi.pMultisampleState = &ms;
    gi.pDepthStencilState = ds;
    gi.pColorBlendState = &cb;
    gi.layout = layout;
    gi.renderPass = pass;
    VkPipeline pipeline = VK_NULL_HANDLE;
    BENCH_VK_CHECK(vkCreateGraphicsPipelines(p->device, VK_NULL_HANDLE, 1, &gi, nullptr, &pipeline));
    return pipeline;
}

// The final pass's pipeline: a triangle over the output reading the HDR colour at each pixel.
void plain_final_pipeline(Plain* p) {
    const VkDescriptorSetLayoutBinding b = {TEXTURE_BINDING_BASE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1,
                                            VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    const VkDescriptorPoolSize ps = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1};
    plain_set(p, &b, 1, &ps, 1, VK_SHADER_STAGE_FRAGMENT_BIT, &p->final_set_layout, &p->final_pool, &p->final_set,
              &p->final_layout);
    const VkDescriptorImageInfo image = {VK_NULL_HANDLE, p->hdr_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w = {};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = p->final_set;
    w.dstBinding = TEXTURE_BINDING_BASE;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w.pImageInfo = &image;
    vkUpdateDescriptorSets(p->device, 1, &w, 0, nullptr);
    p->final_vs = bench_vulkan_shader_module(&p->vk, bench_rendering_update_shaders_final_vs);
    p->final_ps = bench_vulkan_shader_module(&p->vk, bench_rendering_update_shaders_final_ps);
    VkPipelineVertexInputStateCreateInfo vi = {};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    const VkViewport viewport = {0, 0, (f32)WIDTH, (f32)HEIGHT, 0, 1};
    p->final_pipeline =
        plain_graphics_pipeline(p, p->final_vs, p->final_ps, vi, viewport, nullptr, p->final_layout, p->final_pass);
}

void plain_pipeline(Plain* p) {
    VkDescriptorSetLayoutBinding b[3] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {TEXTURE_BINDING_BASE + 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
         nullptr},
        {TEXTURE_BINDING_BASE + 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
    };
    const VkDescriptorPoolSize ps[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2}};
    plain_set(p, b, 3, ps, 2, VK_SHADER_STAGE_VERTEX_BIT, &p->set_layout, &p->pool, &p->set, &p->layout);
    const VkDescriptorBufferInfo infos[3] = {
        {p->scene, 0, VK_WHOLE_SIZE}, {p->instances, 0, VK_WHOLE_SIZE}, {p->visible, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet w[3] = {};
    for (u32 i = 0; i < 3; ++i) {
        w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[i].dstSet = p->set;
        w[i].dstBinding = b[i].binding;
        w[i].descriptorCount = 1;
        w[i].descriptorType = i ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(p->device, 3, w, 0, nullptr);
    p->vs = bench_vulkan_shader_module(&p->vk, bench_rendering_update_shaders_lit_vs);
    p->ps = bench_vulkan_shader_module(&p->vk, bench_rendering_update_shaders_lit_ps);
    const VkVertexInputBindingDescription vb = {0, sizeof(StandardVertex), VK_VERTEX_INPUT_RATE_VERTEX};
    const VkVertexInputAttributeDescription va[2] = {
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(StandardVertex, position)},
        {1, 0, VK_FORMAT_R32G32B32_SFLOAT, offsetof(StandardVertex, normal)},
    };
    VkPipelineVertexInputStateCreateInfo vi = {};
    vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vi.vertexBindingDescriptionCount = 1;
    vi.pVertexBindingDescriptions = &vb;
    vi.vertexAttributeDescriptionCount = 2;
    vi.pVertexAttributeDescriptions = va;
    const VkViewport viewport = {0, (f32)HEIGHT, (f32)WIDTH, -(f32)HEIGHT, 0, 1};  // y up, as the engine draws
    VkPipelineDepthStencilStateCreateInfo ds = {};
    ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    ds.depthTestEnable = VK_TRUE;
    ds.depthWriteEnable = VK_TRUE;
    ds.depthCompareOp = VK_COMPARE_OP_GREATER;  // reversed depth, as the engine's cameras project
    p->pipeline = plain_graphics_pipeline(p, p->vs, p->ps, vi, viewport, &ds, p->layout, p->pass);
}

struct PlainScene {
    f32 view_proj[16];
    f32 light_direction[4];
    f32 light_color[4];
    f32 ambient[4];
    f32 camera_position[4];
};

void plain_start(Plain* p, const Mesh meshes[2], const std::vector<Placed>& placed, const Camera& camera) {
    memset((void*)p, 0, offsetof(Plain, bounds));  // the plain handles before the vectors
    bench_vulkan_start(&p->vk, VK_QUEUE_GRAPHICS_BIT);
    p->device = p->vk.device;
    p->cmd = p->vk.cmd;
    plain_target(p);
    std::vector<StandardVertex> vertices;
    std::vector<u16> indices;
    for (u32 k = 0; k < 2; ++k) {
        p->first_vertex[k] = (u32)vertices.size();
        p->first_index[k] = (u32)indices.size();
        p->index_count[k] = (u32)meshes[k].indices.size();
        vertices.insert(vertices.end(), meshes[k].vertices.begin(), meshes[k].vertices.end());
        indices.insert(indices.end(), meshes[k].indices.begin(), meshes[k].indices.end());
    }
    memcpy(bench_vulkan_host_buffer(&p->vk, vertices.size() * sizeof(StandardVertex), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &p->vertices,
                       &p->vertices_memory),
           vertices.data(), vertices.size() * sizeof(StandardVertex));
    memcpy(bench_vulkan_host_buffer(&p->vk, indices.size() * 2, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &p->indices, &p->indices_memory),
           indices.data(), indices.size() * 2);
    PlainScene scene = {};
    memcpy(scene.view_proj, camera.view_proj.m, sizeof scene.view_proj);
    memcpy(scene.camera_position, &camera.pos, 12);
    const f32 l = sqrtf(LIGHT_DIRECTION[0] * LIGHT_DIRECTION[0] + LIGHT_DIRECTION[1] * LIGHT_DIRECTION[1] +
                        LIGHT_DIRECTION[2] * LIGHT_DIRECTION[2]);
    for (u32 c = 0; c < 3; ++c) {
        scene.light_direction[c] = LIGHT_DIRECTION[c] / l;
        scene.light_color[c] = 0.9f;
        scene.ambient[c] = 0.1f;
    }
    memcpy(bench_vulkan_host_buffer(&p->vk, sizeof scene, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &p->scene, &p->scene_memory), &scene,
           sizeof scene);
    const u32 RECORD_WORDS = 12;
    f32* records = (f32*)bench_vulkan_host_buffer(&p->vk, placed.size() * RECORD_WORDS * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &p->instances,
                                     &p->instances_memory);
    for (u32 i = 0; i < (u32)placed.size(); ++i) {
        const Placed& x = placed[i];
        const f32 record[RECORD_WORDS] = {x.position.x, x.position.y, x.position.z, x.scale, x.color[0], x.color[1],
                                          x.color[2], 1.0f, METALLIC, SMOOTHNESS, 0.0f, 0.0f};
        memcpy(records + i * RECORD_WORDS, record, sizeof record);
        p->bounds.push_back(placed_bounds(x));
        p->mesh_of.push_back(x.mesh);
    }
    p->visible_mapped = (u32*)bench_vulkan_host_buffer(&p->vk, placed.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &p->visible,
                                          &p->visible_memory);
    p->readback_mapped = (u8*)bench_vulkan_host_buffer(&p->vk, WIDTH * HEIGHT * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &p->readback,
                                          &p->readback_memory);
    p->frustum = camera.frustum;
    plain_pipeline(p);
    plain_final_pipeline(p);
}

// The frame's CPU work: cull, the visible list by mesh, the command buffer.
void plain_record(Plain* p, b32 read_back) {
    CpuCullFrusta frusta = {};
    frusta.views[0] = p->frustum;
    frusta.view_count = 1;
    u32 firsts[2];
    {
        u32 n[2] = {0, 0};
        const u32 count = (u32)p->bounds.size();
        // Spheres from the front of the list, boxes from the back: one pass, two runs.
        for (u32 i = 0; i < count; ++i) {
            if (!cpu_cull_test_aabb(&frusta, &p->bounds[i])) continue;
            const u32 m = p->mesh_of[i];
            if (m == 0) p->visible_mapped[n[0]++] = i;
            else p->visible_mapped[count - 1 - n[1]++] = i;
        }
        firsts[0] = 0;
        firsts[1] = count - n[1];
        p->drawn[0] = n[0];
        p->drawn[1] = n[1];
    }
    BENCH_VK_CHECK(vkResetCommandBuffer(p->cmd, 0));
    VkCommandBufferBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    BENCH_VK_CHECK(vkBeginCommandBuffer(p->cmd, &bi));
    const f32 linear = 0.0512694f;  // sRGB 0.25
    VkClearValue clears[2] = {};
    clears[0].color = {{linear, linear, linear, 1.0f}};
    clears[1].depthStencil = {0.0f, 0};
    VkRenderPassBeginInfo rb = {};
    rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rb.renderPass = p->pass;
    rb.framebuffer = p->framebuffer;
    rb.renderArea = {{0, 0}, {WIDTH, HEIGHT}};
    rb.clearValueCount = 2;
    rb.pClearValues = clears;
    vkCmdBeginRenderPass(p->cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(p->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
    vkCmdBindDescriptorSets(p->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, 0, 1, &p->set, 0, nullptr);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(p->cmd, 0, 1, &p->vertices, &offset);
    vkCmdBindIndexBuffer(p->cmd, p->indices, 0, VK_INDEX_TYPE_UINT16);
    for (u32 k = 0; k < 2; ++k) {
        if (!p->drawn[k]) continue;
        vkCmdPushConstants(p->cmd, p->layout, VK_SHADER_STAGE_VERTEX_BIT, 0, 4, &firsts[k]);
        vkCmdDrawIndexed(p->cmd, p->index_count[k], p->drawn[k], p->first_index[k], (i32)p->first_vertex[k], 0);
    }
    vkCmdEndRenderPass(p->cmd);
    // The final pass: the scene colour exposed (neutrally, as the renderer's frame here) and clamped.
    rb.renderPass = p->final_pass;
    rb.framebuffer = p->final_framebuffer;
    rb.clearValueCount = 0;
    rb.pClearValues = nullptr;
    vkCmdBeginRenderPass(p->cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(p->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->final_pipeline);
    vkCmdBindDescriptorSets(p->cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->final_layout, 0, 1, &p->final_set, 0, nullptr);
    const f32 exposure = 1.0f;
    vkCmdPushConstants(p->cmd, p->final_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &exposure);
    vkCmdDraw(p->cmd, 3, 1, 0, 0);
    vkCmdEndRenderPass(p->cmd);
    if (read_back) {
        VkBufferImageCopy copy = {};
        copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        copy.imageExtent = {WIDTH, HEIGHT, 1};
        vkCmdCopyImageToBuffer(p->cmd, p->color, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, p->readback, 1, &copy);
    }
    BENCH_VK_CHECK(vkEndCommandBuffer(p->cmd));
}

void plain_pixel(Plain* p, u32 x, u32 y, u8 out[4]) {
    plain_record(p, 1);
    bench_vulkan_submit_wait(&p->vk);
    memcpy(out, p->readback_mapped + (y * WIDTH + x) * 4, 4);
}

void plain_stop(Plain* p) {
    vkDeviceWaitIdle(p->device);
    const VkPipeline pipelines[2] = {p->pipeline, p->final_pipeline};
    const VkShaderModule modules[4] = {p->vs, p->ps, p->final_vs, p->final_ps};
    const VkPipelineLayout layouts[2] = {p->layout, p->final_layout};
    const VkDescriptorPool pools[2] = {p->pool, p->final_pool};
    const VkDescriptorSetLayout set_layouts[2] = {p->set_layout, p->final_set_layout};
    for (u32 i = 0; i < 2; ++i) {
        vkDestroyPipeline(p->device, pipelines[i], nullptr);
        vkDestroyPipelineLayout(p->device, layouts[i], nullptr);
        vkDestroyDescriptorPool(p->device, pools[i], nullptr);
        vkDestroyDescriptorSetLayout(p->device, set_layouts[i], nullptr);
    }
    for (u32 i = 0; i < 4; ++i) vkDestroyShaderModule(p->device, modules[i], nullptr);
    const VkBuffer buffers[6] = {p->vertices, p->indices, p->scene, p->instances, p->visible, p->readback};
    const VkDeviceMemory memories[6] = {p->vertices_memory, p->indices_memory, p->scene_memory,
                                        p->instances_memory, p->visible_memory, p->readback_memory};
    for (u32 i = 0; i < 6; ++i) {
        vkDestroyBuffer(p->device, buffers[i], nullptr);
        vkFreeMemory(p->device, memories[i], nullptr);
    }
    vkDestroyFramebuffer(p->device, p->framebuffer, nullptr);
    vkDestroyFramebuffer(p->device, p->final_framebuffer, nullptr);
    vkDestroyRenderPass(p->device, p->pass, nullptr);
    vkDestroyRenderPass(p->device, p->final_pass, nullptr);
    const VkImageView views[3] = {p->color_view, p->depth_view, p->hdr_view};
    const VkImage images[3] = {p->color, p->depth, p->hdr};
    const VkDeviceMemory image_memories[3] = {p->color_memory, p->depth_memory, p->hdr_memory};
    for (u32 i = 0; i < 3; ++i) {
        vkDestroyImageView(p->device, views[i], nullptr);
        vkDestroyImage(p->device, images[i], nullptr);
        vkFreeMemory(p->device, image_memories[i], nullptr);
    }
    bench_vulkan_stop(&p->vk);
}

// ---------------------------------------------------------------------------
// One scene on both sides

struct Pair {
    Mesh meshes[2];
    std::vector<Placed> placed;
    Ours ours;
    Plain plain;
};

// Both sides draw the same instances, and both cover the pixel at the centre of an instance.
void pair_start(Pair* s, u32 count, u32 columns, f32 spacing, f32 scale, f32 camera_z) {
    s->meshes[0] = sphere_mesh();
    s->meshes[1] = box_mesh();
    s->placed = place_grid(count, columns, spacing, scale);
    Camera camera;
    CameraDesc cd = {};
    cd.position = vec3{0, 0, camera_z};
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, WIDTH, HEIGHT);
    ours_start(&s->ours, s->meshes, s->placed, camera);
    plain_start(&s->plain, s->meshes, s->placed, camera);
    u8 mine[4], theirs[4];
    const u32 cx = WIDTH / 2, cy = HEIGHT / 2;
    ours_pixel(&s->ours, cx, cy, mine);
    plain_pixel(&s->plain, cx, cy, theirs);
    const u32 visible = s->plain.drawn[0] + s->plain.drawn[1];
    BENCH_CHECK(visible > 0 && visible < count + 1, "the peer drew nothing");
    BENCH_CHECK(s->ours.r->visibility->visible_count == visible, "the renderer drew %u instances, the peer %u",
                s->ours.r->visibility->visible_count, visible);
    const u8 clear = 137;  // sRGB 0.25 in 8 bits
    BENCH_CHECK(abs((int)mine[0] - clear) > 3 || abs((int)mine[1] - clear) > 3 || abs((int)mine[2] - clear) > 3,
                "the renderer's frame left the centre at the clear colour");
    BENCH_CHECK(abs((int)theirs[0] - clear) > 3 || abs((int)theirs[1] - clear) > 3 || abs((int)theirs[2] - clear) > 3,
                "the peer's frame left the centre at the clear colour");
    bench_print(bench_name("instances_%u_visible", count), visible, "instances", 0);
}

void pair_stop(Pair* s) {
    plain_stop(&s->plain);
    ours_stop(&s->ours);
}

// (b) One rep of the renderer's CPU frame, run the way the engine frame runs it: renderer_update on
// lane 0 of a scope of one lane, with threads - 1 idle job lanes it may wake. FRAMES_PER_REP frames
// after WARM_FRAMES untimed ones (the run's threads start and go idle); the rep's figure is their
// median. prepare[0..3] receive the last
// frame's visibility build total, kernel and merge times and its kernel's lanes.
const u32 FRAMES_PER_REP = 5, WARM_FRAMES = 4;

// The visibility build's least share of a lane (the renderer's RENDERER_VISIBILITY_MIN_INSTANCES_PER_LANE):
// a frame needs this many instances a lane before the build runs on more than one.
const u32 VISIBILITY_LANE_MIN = 16384;

double ours_cpu_rep(Pair* s, u32 threads, std::vector<double> prepare[4]) {
    return bench_lanes_run(threads, [s, prepare]() -> double {
        std::vector<double> frames;
        for (u32 f = 0; f < WARM_FRAMES + FRAMES_PER_REP; ++f) {
            gpu_begin_frame();
            const double t0 = bench_seconds();
            renderer_update(s->ours.r, &s->ours.frame);
            if (f >= WARM_FRAMES) frames.push_back(bench_seconds() - t0);
            gpu_end_frame();
        }
        const RendererPrepareStats* st = renderer_prepare_stats(s->ours.r);
        prepare[0].push_back((double)st->total_ns * 1e-9);
        prepare[1].push_back((double)st->kernel_ns * 1e-9);
        prepare[2].push_back((double)st->merge_ns * 1e-9);
        prepare[3].push_back((double)st->lanes);
        return bench_median(frames);
    });
}

// The peer's CPU work for the same frame (culling, the visible list, recording), on one thread;
// the submission and the wait are outside the figure.
double plain_cpu_rep(Pair* s) {
    std::vector<double> frames;
    for (u32 f = 0; f <= FRAMES_PER_REP; ++f) {
        const double t0 = bench_seconds();
        plain_record(&s->plain, 0);
        if (f) frames.push_back(bench_seconds() - t0);
        bench_vulkan_submit_wait(&s->plain.vk);
    }
    return bench_median(frames);
}

// (b), (c): the renderer's CPU frame of `count` instances on the widest run, 4 lanes and 1 lane,
// against the plain program's, alternated rep by rep. With split_goal, the visibility build's
// time on one lane over its time on the widest run is judged against it.
void cpu_frame(u32 count, u32 columns, u32 reps, const BenchGoal* split_goal) {
    Pair s;
    pair_start(&s, count, columns, 2.0f, 0.8f, 60.0f);
    const u32 threads[3] = {WIDE_LANES, 4, 1};
    std::vector<double> prepare[3][4];
    const BenchRuns runs = bench_alternate(
        reps, [&] { return ours_cpu_rep(&s, threads[0], prepare[0]); },
        [&] { return ours_cpu_rep(&s, threads[1], prepare[1]); },
        [&] { return ours_cpu_rep(&s, threads[2], prepare[2]); }, [&] { return plain_cpu_rep(&s); });
    for (u32 v = 0; v < 4; ++v) BENCH_CHECK(runs.figures[v].size() == reps, "a rep did not run");
    BENCH_CHECK(s.ours.r->visibility->visible_count == s.plain.drawn[0] + s.plain.drawn[1],
                "the renderer drew %u instances, the peer %u", s.ours.r->visibility->visible_count,
                s.plain.drawn[0] + s.plain.drawn[1]);
    bench_print(bench_name("cpu_frame_%u_plain_vulkan_us", count), runs.median(3) * 1e6, "us");
    for (u32 v = 0; v < 3; ++v) {
        const u32 n = threads[v];
        bench_print(bench_name("cpu_frame_%u_%u_lanes_us", count, n), runs.median(v) * 1e6, "us");
        // Beside the frame: its visibility build, that build's culling kernel and merge, and the
        // lanes the kernel ran on.
        const char* parts[3] = {"visibility_build", "visibility_kernel", "visibility_merge"};
        for (u32 k = 0; k < 3; ++k)
            bench_print(bench_name("cpu_frame_%u_%u_lanes_%s_us", count, n, parts[k]),
                        bench_median(prepare[v][k]) * 1e6, "us");
        bench_print(bench_name("cpu_frame_%u_%u_lanes_visibility_lanes", count, n), bench_median(prepare[v][3]),
                    "lanes", 0);
        bench_print_ratio(bench_name("cpu_frame_%u_%u_lanes_time_vs_plain_vulkan", count, n), runs, v, 3,
                          "renderer CPU frame over plain Vulkan culling and recording", bench_at_most(1.5));
    }
    bench_print_ratio(bench_name("cpu_frame_%u_%u_lanes_speed_vs_1_lane", count, WIDE_LANES), runs, 2, 0,
                      bench_name("1 lane's time over %u lanes'", WIDE_LANES).c_str(), bench_at_least(0.95));
    bench_print_ratio(bench_name("cpu_frame_%u_4_lanes_speed_vs_1_lane", count), runs, 2, 1,
                      "1 lane's time over 4 lanes'", bench_at_least(0.95));
    if (split_goal) {
        bench_print_spread(bench_name("cpu_frame_%u_%u_lanes_visibility_build_speed_vs_1_lane", count, WIDE_LANES),
                           bench_ratio_spread(prepare[2][0], prepare[0][0]), "x", 3,
                           "1 lane's visibility build over the widest run's", *split_goal);
    }
    pair_stop(&s);
}

}  // namespace

int main() {
    bench_gpu_start();

    // (a) The lit scene: 1,000 instances, all in view.
    {
        Pair s;
        pair_start(&s, 1000, 40, 2.0f, 0.8f, 60.0f);
        // Beside the wall times: each side's CPU share (recording), and the device's time of the
        // renderer's frame, to say where a difference comes from.
        std::vector<double> ours_cpu, plain_cpu, ours_gpu;
        BenchRuns runs = bench_alternate(
            15,
            [&] {
                const double t0 = bench_seconds();
                gpu_begin_frame();
                renderer_update(s.ours.r, &s.ours.frame);
                ours_cpu.push_back(bench_seconds() - t0);
                gpu_end_frame();
                gpu_wait_idle();
                ours_gpu.push_back(gpu_get_gpu_frame_ms());
            },
            [&] {
                const double t0 = bench_seconds();
                plain_record(&s.plain, 0);
                plain_cpu.push_back(bench_seconds() - t0);
                bench_vulkan_submit_wait(&s.plain.vk);
            });
        bench_print("lit_1000_frame_ms", runs.median(0) * 1e3, "ms");
        bench_print("lit_1000_plain_vulkan_frame_ms", runs.median(1) * 1e3, "ms");
        bench_print("lit_1000_renderer_update_cpu_ms", bench_median(ours_cpu) * 1e3, "ms");
        bench_print("lit_1000_plain_vulkan_record_cpu_ms", bench_median(plain_cpu) * 1e3, "ms");
        bench_print("lit_1000_renderer_gpu_frame_ms", bench_median(ours_gpu), "ms");
        bench_print("lit_1000_renderer_draw_buckets", s.ours.r->buckets.count, "draws", 0);
        bench_print_ratio("lit_1000_frame_time_vs_plain_vulkan", runs, 0, 1,
                          "renderer_update over plain Vulkan recording of the same draws into an HDR target and the plain final pass", bench_at_most(1.5));
        pair_stop(&s);
    }

    // (b) The CPU frame: 8,192 instances, about half of them outside the view, below the visibility
    // build's least share of a lane, so every width culls on one lane.
    cpu_frame(8192, 128, 31, nullptr);
    // (c) 16 lanes' least shares (16 x 16,384 instances), most of them outside the view: past the
    // minimum the build splits over every lane the frame has, and the split must pay for itself.
    const BenchGoal split_goal = bench_at_least(1);
    cpu_frame(16 * VISIBILITY_LANE_MIN, 1024, 11, &split_goal);
    gpu_shutdown();
    return 0;
}
