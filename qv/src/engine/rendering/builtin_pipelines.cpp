// The built-in pipeline records written so far, and their glue.
#include "qv/src/engine/rendering/builtin_pipelines.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv_shaders.h"

namespace {

// Holds the built-in pipeline records and the glue that fills bindings, applies uniforms and
// dispatches for them. Each accessor returns a pointer to a function-local static, which the
// language initialises once on the first call, even when first calls overlap. The small helpers
// append to a record's sections in order, and the bindings functions list their resources in that
// same order, since a binding has no register of its own. A record and its bindings function must
// therefore change together, and so must a workgroup size and its dispatch function.
const u32 VF = GPU_STAGE_VERTEX_FRAGMENT;
const u32 CS = GPU_STAGE_COMPUTE;
const u32 CUBE_TABLE_REGISTER = 8192;

// Works on graphics and compute records alike, as both name their sections the same. The block's
// name is kept only as a hash, so renaming it here changes the hash in the record.
template <typename D>
void uniform(D* d, u32 stage, u32 binding, u32 size, const char* name) {
    d->uniform_blocks[d->uniform_block_count++] = {stage, size, binding, 0, reflect_type_hash(name)};
}

template <typename D>
void srv(D* d, u32 stage, u32 binding, u32 stride, const char* name) {
    // The 1 marks the buffer as read-only. The position in srv_buffers comes from the call order
    // and not from `binding`.
    d->srv_buffers[d->srv_buffer_count++] = {stage, binding, 1, stride, reflect_type_hash(name)};
}

void uav(GpuComputePipelineDesc* d, u32 binding, u32 stride, const char* name) {
    d->uav_buffers[d->uav_buffer_count++] = {CS, binding, 0, stride, reflect_type_hash(name)};
}

void storage(GpuComputePipelineDesc* d, u32 binding, u32 format) {
    d->storage_textures[d->storage_texture_count++] = {binding, format, 1, 0, 0};
}

template <typename D>
void texture(D* d, u32 stage, u32 reg, u32 space, u32 mode, b32 depth, const char* name) {
    // `depth` also chooses the value after it, 2 for a depth texture and 0 otherwise.
    d->texture_bindings[d->texture_binding_count++] = {stage, reg, space, 0, mode, depth, depth ? 2u : 0u,
                                                      reflect_type_hash(name)};
}

template <typename D>
void sampler(D* d, u32 stage, u32 reg, u32 type) {
    d->sampler_bindings[d->sampler_binding_count++] = {stage, type, reg, 2};
}

// The render state every graphics record starts with: triangles, back faces culled,
// counter-clockwise front faces, depth compare greater, depth test and write on,
// D32 float depth, no blending, no colour attachments, colour output 0.
GpuPipelineDesc graphics(const char* name, const void* vs, const void* fs, u32 output_mask) {
    // The empty initialiser also zeroes the section counts, which the helpers use as their first
    // index.
    GpuPipelineDesc d = {};
    d.name = name;
    d.vs_code = vs;
    d.fs_code = fs;
    d.primitive = GPU_PRIMITIVE_TRIANGLES;
    d.cull_mode = GPU_CULL_BACK;
    d.face_winding = GPU_FACE_CCW;
    d.depth_compare = GPU_COMPARE_GREATER;
    d.depth_test = 1;
    d.depth_write = 1;
    d.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    d.fs_output_mask = output_mask;
    // The GPU layer reads a mask of 0 as "every target"; a shader without colour output
    // draws into no target at all.
    d.color_write_disabled = output_mask == 0;
    return d;
}

// The workgroup size given here is the divisor the matching dispatch function has to use: 8 by 8
// for cas, 64 for gpu_cull_clear.
GpuComputePipelineDesc compute(const char* name, const void* cs, u32 x, u32 y, u32 z) {
    GpuComputePipelineDesc d = {};
    d.name = name;
    d.cs_code = cs;
    d.workgroup_size[0] = x;
    d.workgroup_size[1] = y;
    d.workgroup_size[2] = z;
    return d;
}

// The base-instance root constant of the mesh draws (word 0 of the multi-draw records).
void base_instance(GpuPipelineDesc* d, u32 reg) {
    // `reg` is the first constant register after the uniform blocks: 1 where only b0 is taken, 2
    // where b0 and b1 are.
    d->push_constants_size = 4;
    d->push_constants_stage = GPU_STAGE_VERTEX;
    d->push_constants_binding = reg;
    d->push_constants_base_instance = 1;
}

// The bindless tables of the mesh draws: 2D textures at t0 in space 2, cubes in space 3.
void texture_heap(GpuPipelineDesc* d) {
    // Pipelines with these tables list no single textures, so the glue for the standard and
    // default draws passes a texture count of 0.
    d->has_srv_heap = 1;
    texture(d, VF, 0, 2, GPU_TEX_BIND_BINDLESS, 0, "_Textures");
    texture(d, VF, CUBE_TABLE_REGISTER, 3, GPU_TEX_BIND_CUBE, 0, "_CubemapTextures");
    sampler(d, VF, 0, GPU_SAMPLER_LINEAR);
}

// The storage buffers shared by the standard mesh draws, t0 to t5.
void standard_buffers(GpuPipelineDesc* d) {
    // standard_static_depth_bindings and standard_shadow_bindings start with these six buffers in
    // this order. A buffer added in the middle would shift every later one there.
    srv(d, VF, 0, 64, "_DrawData");
    srv(d, VF, 1, 0, "_InstanceIndices");
    srv(d, VF, 2, 0, "_VertexData");
    srv(d, VF, 3, 0, "_MaterialDataFS");
    srv(d, VF, 4, 0, "_Transforms");
    srv(d, VF, 5, 48, "_BonePalette");
}

// Shared by the depth and the depth-normal record, which differ only in name and output mask: 0
// turns colour writes off, 1 keeps them on.
GpuPipelineDesc standard_depth(const char* name, u32 output_mask) {
    GpuPipelineDesc d = graphics(name, nullptr, nullptr, output_mask);
    base_instance(&d, 1);
    uniform(&d, VF, 0, 720, "_SceneParams");
    standard_buffers(&d);
    srv(&d, VF, 6, 0, "_BSData");
    srv(&d, VF, 7, 0, "_BSWeights");
    texture_heap(&d);
    return d;
}

// trail, grass_blade and grass_terrain: drawn through the material system. The buffers given
// take the registers just below t4 (t1 to t3 for three of them).
GpuPipelineDesc material_drawn(const char* name, const char* const* buffers, u32 buffer_count) {
    GpuPipelineDesc d = graphics(name, nullptr, nullptr, 1);
    base_instance(&d, 2);
    uniform(&d, VF, 0, 720, "_SceneParams");
    uniform(&d, VF, 1, 16, "_DrawParams");
    // Adding before subtracting keeps the unsigned value from wrapping for up to four buffers:
    // with three, i = 0 gives 0 + 4 - 3 = 1. With a count of 0 the loop does not run, so `buffers`
    // may be null.
    for (u32 i = 0; i < buffer_count; ++i) srv(&d, VF, i + 4 - buffer_count, 0, buffers[i]);
    texture_heap(&d);
    return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

GpuPipelineDesc* shadow_clear_desc() {
    static GpuPipelineDesc d =
        graphics("shadow_clear", qv_shaders_fullscreen_position_vs, qv_shaders_shadow_clear_ps, 0);
    return &d;
}

GpuPipelineDesc* shadow_restore_desc() {
    // The lambda is called on the spot, which makes several building steps one initialiser and so
    // part of the one-time setup of the static.
    static GpuPipelineDesc d = [] {
        GpuPipelineDesc r = graphics("shadow_restore", qv_shaders_fullscreen_vs, qv_shaders_shadow_restore_ps, 0);
        uniform(&r, VF, 0, 64, "_ShadowRestoreParams");
        // The source is a depth texture, hence the depth flag of 1; it is read with a nearest
        // sampler in the next line.
        texture(&r, VF, 0, 2, GPU_TEX_BIND_SINGLE, 1, "cache");
        sampler(&r, VF, 1, GPU_SAMPLER_NEAREST);
        return r;
    }();
    return &d;
}

GpuPipelineDesc* blit_simple_desc() {
    static GpuPipelineDesc d = [] {
        GpuPipelineDesc r = graphics("blit_simple", qv_shaders_fullscreen_vs, qv_shaders_blit_simple_ps, 1);
        texture(&r, VF, 0, 2, GPU_TEX_BIND_SINGLE, 0, "sourceTexture");
        sampler(&r, VF, 1, GPU_SAMPLER_LINEAR);
        return r;
    }();
    return &d;
}

GpuPipelineDesc* standard_static_depth_desc() {
    static GpuPipelineDesc d = standard_depth("standard_static_depth", 0);
    return &d;
}

GpuPipelineDesc* standard_static_depth_normal_desc() {
    static GpuPipelineDesc d = standard_depth("standard_static_depth_normal", 1);
    return &d;
}

GpuPipelineDesc* standard_shadow_desc() {
    static GpuPipelineDesc d = [] {
        GpuPipelineDesc r = graphics("standard_shadow", nullptr, nullptr, 1);
        // The constant goes to b2 because this record has a second uniform block at b1, unlike the
        // depth records.
        base_instance(&r, 2);
        uniform(&r, VF, 0, 720, "_SceneParams");
        uniform(&r, VF, 1, 336, "_ShadowPassParams");
        standard_buffers(&r);
        // Register 9 leaves a gap after t5, yet this is the seventh entry of srv_buffers. The
        // bindings go by that position, so shadow_indices is simply last there, at index 6.
        srv(&r, VF, 9, 0, "_ShadowIndices");
        texture_heap(&r);
        return r;
    }();
    return &d;
}

GpuPipelineDesc* msaa_depth_resolve_desc() {
    static GpuPipelineDesc d = [] {
        GpuPipelineDesc r =
            graphics("msaa_depth_resolve", qv_shaders_fullscreen_position_vs, qv_shaders_msaa_depth_resolve_ps, 0);
        texture(&r, VF, 0, 2, GPU_TEX_BIND_SINGLE, 1, "msaa_depth");
        return r;
    }();
    return &d;
}

GpuPipelineDesc* trail_desc() {
    static GpuPipelineDesc d = [] {
        // Passes no buffers because material_drawn hands out consecutive registers, and this
        // record skips t2. The two buffers are added by hand at t1 and t3 instead.
        GpuPipelineDesc r = material_drawn("trail", nullptr, 0);
        srv(&r, VF, 1, 0, "_TrailSamples");
        srv(&r, VF, 3, 0, "_MaterialData");
        return r;
    }();
    return &d;
}

GpuPipelineDesc* grass_blade_desc() {
    static GpuPipelineDesc d = [] {
        GpuPipelineDesc r = material_drawn("grass_blade", nullptr, 0);
        srv(&r, VF, 1, 0, "_GrassBladeInstances");
        srv(&r, VF, 3, 0, "_MaterialData");
        return r;
    }();
    return &d;
}

GpuPipelineDesc* grass_terrain_desc() {
    static const char* const buffers[] = {"_GrassVertices", "_GrassInstances", "_MaterialData"};
    // Three buffers fill t1 to t3 without a gap, so the shared numbering fits here.
    static GpuPipelineDesc d = material_drawn("grass_terrain", buffers, 3);
    return &d;
}

GpuPipelineDesc* default_desc() {
    static GpuPipelineDesc d = [] {
        GpuPipelineDesc r = graphics("default", nullptr, nullptr, 1);
        // Set by hand, as base_instance would choose the vertex stage and raise the base-instance
        // flag. Here the constant belongs to the fragment stage and the flag stays 0.
        r.push_constants_size = 4;
        r.push_constants_stage = GPU_STAGE_FRAGMENT;
        r.push_constants_binding = 1;
        uniform(&r, VF, 0, 112, "_RenderParams");
        srv(&r, VF, 0, 0, "_Particles");
        srv(&r, VF, 1, 96, "_ParticleParams");
        srv(&r, VF, 2, 0, "_AliveList");
        r.has_srv_heap = 1;
        texture(&r, VF, 0, 2, GPU_TEX_BIND_BINDLESS, 0, "_Textures");
        sampler(&r, VF, 0, GPU_SAMPLER_LINEAR);
        return r;
    }();
    return &d;
}

GpuComputePipelineDesc* default_cs_desc() {
    static GpuComputePipelineDesc d = [] {
        GpuComputePipelineDesc r = compute("default_cs", nullptr, 64, 1, 1);
        uniform(&r, CS, 0, 224, "_SimParams");
        // Read buffers and written buffers are numbered separately, so both start at 0.
        // default_cs_bindings keeps them in two arrays for the same reason.
        srv(&r, CS, 0, 176, "_Emitters");
        srv(&r, CS, 1, 0, "_Curves");
        srv(&r, CS, 2, 0, "_Colliders");
        srv(&r, CS, 3, 0, "_SpawnList");
        srv(&r, CS, 4, 80, "_EmitRecords");
        uav(&r, 0, 96, "_ParticlesOut");
        uav(&r, 1, 0, "_AliveListOut");
        uav(&r, 2, 0, "_DeadList");
        uav(&r, 3, 0, "_Counters");
        texture(&r, CS, 0, 2, GPU_TEX_BIND_SINGLE, 0, "floor_height");
        sampler(&r, CS, 1, GPU_SAMPLER_NEAREST);
        return r;
    }();
    return &d;
}

GpuComputePipelineDesc* cas_desc() {
    static GpuComputePipelineDesc d = [] {
        // One group covers 8 by 8 items, the figure cas_dispatch_size divides by.
        GpuComputePipelineDesc r = compute("cas", nullptr, 8, 8, 1);
        uniform(&r, CS, 0, 16, "_Params");
        storage(&r, 0, GPU_TEXTURE_FORMAT_RGBA16F);
        texture(&r, CS, 0, 2, GPU_TEX_BIND_SINGLE, 0, "source");
        sampler(&r, CS, 1, GPU_SAMPLER_LINEAR);
        return r;
    }();
    return &d;
}

GpuComputePipelineDesc* gpu_cull_clear_desc() {
    static GpuComputePipelineDesc d = [] {
        GpuComputePipelineDesc r = compute("gpu_cull_clear", nullptr, 64, 1, 1);
        uniform(&r, CS, 0, 16, "_ClearParams");
        uav(&r, 0, 0, "_VisibleCounts");
        uav(&r, 1, 0, "_DrawArgs");
        return r;
    }();
    return &d;
}

GpuComputePipelineDesc* taau_exposure_desc() {
    static GpuComputePipelineDesc d = [] {
        // One item per group, so taau_exposure_dispatch_size can use its count as the number of
        // groups.
        GpuComputePipelineDesc r = compute("taau_exposure", nullptr, 1, 1, 1);
        uniform(&r, CS, 0, 16, "_Params");
        uav(&r, 0, 0, "_Exposure");
        texture(&r, CS, 0, 2, GPU_TEX_BIND_SINGLE, 0, "luma_mip");
        sampler(&r, CS, 1, GPU_SAMPLER_LINEAR);
        return r;
    }();
    return &d;
}

// ---------------------------------------------------------------------------
// Glue

namespace {

GpuBindings* fill_graphics(GpuBindings* out, GpuBuffer vb, GpuBuffer ib, u32 index_format, const GpuBuffer* buffers,
                           u32 buffer_count, const GpuTexture* textures, u32 texture_count) {
    // Callers pass uninitialised stack records, so everything is cleared first, and the entries
    // past each count stay zero.
    memset(out, 0, sizeof *out);
    out->vertex_buffer = vb;
    out->index_buffer = ib;
    out->index_format = index_format;
    out->srv_buffer_count = buffer_count;
    // Copies the handles, so the source array need not outlive the call. With a count of 0 the
    // pointer is not read and may be null.
    for (u32 i = 0; i < buffer_count; ++i) out->srv_buffers[i] = buffers[i];
    out->texture_count = texture_count;
    for (u32 i = 0; i < texture_count; ++i) out->textures[i] = textures[i];
    return out;
}

GpuComputeBindings* fill_compute(GpuComputeBindings* out, const GpuBuffer* srvs, u32 srv_count, const GpuBuffer* uavs,
                                 u32 uav_count, const GpuTexture* storage, u32 storage_count,
                                 const GpuTexture* textures, u32 texture_count) {
    memset(out, 0, sizeof *out);
    out->srv_buffer_count = srv_count;
    for (u32 i = 0; i < srv_count; ++i) out->srv_buffers[i] = srvs[i];
    out->uav_buffer_count = uav_count;
    for (u32 i = 0; i < uav_count; ++i) out->uav_buffers[i] = uavs[i];
    out->storage_texture_count = storage_count;
    // The second member is the mip level, so storage textures are bound at mip 0.
    for (u32 i = 0; i < storage_count; ++i) out->storage_textures[i] = {storage[i], 0};
    out->texture_count = texture_count;
    for (u32 i = 0; i < texture_count; ++i) out->textures[i] = textures[i];
    return out;
}

// Groups of `group` (a power of two) covering `n` items; a size near 2^32 does not wrap to 0 groups.
u32 groups_of(u32 n, u32 group) { return (n >> __builtin_ctz(group)) + ((n & (group - 1)) != 0); }

}  // namespace

GpuBindings* blit_simple_bindings(GpuBindings* out, BlitSimpleBindings a) {
    // The address of the by-value parameter is enough here, because fill_graphics copies the
    // texture before it returns. A single resource is passed as an array of one.
    return fill_graphics(out, a.vertex_buffer, a.index_buffer, a.index_format, nullptr, 0, &a.source_texture, 1);
}
void blit_simple_apply_bindings(BlitSimpleBindings a) {
    GpuBindings b;
    gpu_apply_bindings(blit_simple_bindings(&b, a));
}

GpuBindings* shadow_restore_bindings(GpuBindings* out, ShadowRestoreBindings a) {
    return fill_graphics(out, a.vertex_buffer, a.index_buffer, a.index_format, nullptr, 0, &a.cache, 1);
}
void shadow_restore_apply_bindings(ShadowRestoreBindings a) {
    GpuBindings b;
    gpu_apply_bindings(shadow_restore_bindings(&b, a));
}

GpuBindings* standard_static_depth_bindings(GpuBindings* out, StandardStaticDepthBindings a) {
    // Same order as standard_depth: the six shared buffers, then the two at t6 and t7. The 8
    // passed below has to follow the length of this list.
    const GpuBuffer buffers[] = {a.draw_data,  a.instance_indices, a.vertex_data, a.material_data_fs,
                                 a.transforms, a.bone_palette,     a.bs_data,     a.bs_weights};
    return fill_graphics(out, a.vertex_buffer, a.index_buffer, a.index_format, buffers, 8, nullptr, 0);
}
GpuBindings* standard_static_depth_normal_bindings(GpuBindings* out, StandardStaticDepthNormalBindings a) {
    // Both records come from standard_depth and list the same buffers, so one filler serves both.
    return standard_static_depth_bindings(out, a);
}

GpuBindings* standard_shadow_bindings(GpuBindings* out, StandardShadowBindings a) {
    // The first six match standard_buffers. The seventh is the buffer at register 9, placed by its
    // position in the record.
    const GpuBuffer buffers[] = {a.draw_data,  a.instance_indices, a.vertex_data,   a.material_data_fs,
                                 a.transforms, a.bone_palette,     a.shadow_indices};
    return fill_graphics(out, a.vertex_buffer, a.index_buffer, a.index_format, buffers, 7, nullptr, 0);
}

GpuBindings* default_bindings(GpuBindings* out, DefaultBindings a) {
    const GpuBuffer buffers[] = {a.particles, a.particle_params, a.alive_list};
    return fill_graphics(out, a.vertex_buffer, a.index_buffer, a.index_format, buffers, 3, nullptr, 0);
}

GpuComputeBindings* default_cs_bindings(GpuComputeBindings* out, DefaultCsBindings a) {
    const GpuBuffer srvs[] = {a.emitters, a.curves, a.colliders, a.spawn_list, a.emit_records};
    // These fill _ParticlesOut, _AliveListOut, _DeadList and _Counters, in the order
    // default_cs_desc adds them.
    const GpuBuffer uavs[] = {a.particles, a.alive_list, a.dead_list, a.counters};
    return fill_compute(out, srvs, 5, uavs, 4, nullptr, 0, &a.floor_height, 1);
}

GpuComputeBindings* cas_bindings(GpuComputeBindings* out, CasBindings a) {
    // The output is passed as a storage texture and the source as a sampled one, which puts them
    // in separate sections of the record.
    return fill_compute(out, nullptr, 0, nullptr, 0, &a.output, 1, &a.source, 1);
}
void cas_apply_bindings(CasBindings a) {
    GpuComputeBindings b;
    gpu_apply_compute_bindings(cas_bindings(&b, a));
}
void cas_apply_uniforms(const void* data) {
    // Binding and size are read from the record, so they follow a change made in cas_desc. `data`
    // has to supply the whole block, 16 bytes as declared there.
    gpu_apply_compute_uniforms(cas_desc()->uniform_blocks[0].binding, data, cas_desc()->uniform_blocks[0].size);
}
u32* cas_dispatch_size(u32* groups, u32 width, u32 height) {
    // Rounds up so that a partly filled group still covers the edge: a width of 1921 gives 240
    // full groups plus 1, so 241, while a height of 1080 gives exactly 135. A size of 0 gives 0
    // groups.
    groups[0] = groups_of(width, 8);
    groups[1] = groups_of(height, 8);
    groups[2] = 1;
    return groups;
}
void cas_dispatch(u32 width, u32 height) {
    u32 g[3];
    // Only works out the group counts and dispatches; bindings and uniforms have their own apply
    // functions.
    cas_dispatch_size(g, width, height);
    gpu_dispatch(g[0], g[1], g[2]);
}

GpuComputeBindings* gpu_cull_clear_bindings(GpuComputeBindings* out, GpuCullClearBindings a) {
    const GpuBuffer uavs[] = {a.visible_counts, a.draw_args};
    return fill_compute(out, nullptr, 0, uavs, 2, nullptr, 0, nullptr, 0);
}
void gpu_cull_clear_apply_bindings(GpuCullClearBindings a) {
    GpuComputeBindings b;
    gpu_apply_compute_bindings(gpu_cull_clear_bindings(&b, a));
}
void gpu_cull_clear_apply_uniforms(const void* data) {
    const GpuUniformBlockDesc& u = gpu_cull_clear_desc()->uniform_blocks[0];
    gpu_apply_compute_uniforms(u.binding, data, u.size);
}
u32* gpu_cull_clear_dispatch_size(u32* groups, u32 count) {
    // 64 items fit one group and 65 need two, matching the workgroup size in gpu_cull_clear_desc.
    // If that size changes, this divisor must change too.
    groups[0] = groups_of(count, 64);
    groups[1] = 1;
    groups[2] = 1;
    return groups;
}
void gpu_cull_clear_dispatch(u32 count) {
    u32 g[3];
    gpu_cull_clear_dispatch_size(g, count);
    gpu_dispatch(g[0], g[1], g[2]);
}

GpuComputeBindings* taau_exposure_bindings(GpuComputeBindings* out, TaauExposureBindings a) {
    // One written buffer and one sampled texture, each passed by address as an array of one and
    // copied before the call returns.
    return fill_compute(out, nullptr, 0, &a.exposure, 1, nullptr, 0, &a.luma_mip, 1);
}
void taau_exposure_apply_bindings(TaauExposureBindings a) {
    GpuComputeBindings b;
    gpu_apply_compute_bindings(taau_exposure_bindings(&b, a));
}
void taau_exposure_apply_uniforms(const void* data) {
    const GpuUniformBlockDesc& u = taau_exposure_desc()->uniform_blocks[0];
    gpu_apply_compute_uniforms(u.binding, data, u.size);
}
u32* taau_exposure_dispatch_size(u32* groups, u32 count) {
    // No rounding is needed with a workgroup of one item: a count of 5 means 5 groups.
    groups[0] = count;
    groups[1] = 1;
    groups[2] = 1;
    return groups;
}
void taau_exposure_dispatch(u32 count) {
    u32 g[3];
    taau_exposure_dispatch_size(g, count);
    gpu_dispatch(g[0], g[1], g[2]);
}
