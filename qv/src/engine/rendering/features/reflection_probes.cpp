// "qv_reflection_probes": local reflection captures (reflection_probes.h).
#include "qv/src/engine/rendering/features/reflection_probes.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/lighting_skybox.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/thread_context.h"

namespace {

// Blocks of the five passes (their shaders' cbuffers).
struct ProbeBackgroundParams {
    // Written by renderer_scene_write_matrix from the face view in capture_face, so it holds that
    // view's inverse rotation and projection without the camera position.
    f32 inv_view_proj_rotation[16];
    // Sky specular intensity times the renderer's exposure at the time the face is drawn.
    f32 scale;
    f32 pad[3];
};

// Filled once per face in capture_face. The fields pack into 16-byte rows: 64 bytes of matrix,
// then position with face, then size, scale and padding, 96 in total.
struct ProbeFaceCopyParams {
    f32 view_proj[16];
    f32 capture_position[3];
    u32 face;
    u32 face_size;
    // Ratio of face 0's exposure to the current one, so that faces taken on different frames end
    // up at a single exposure in the cube.
    f32 scale;
    u32 pad[2];
};

struct ProbeMipParams {
    // Halves with each mip from the capture face size and stops at 1.
    u32 face_size;   // destination face size
    u32 source_mip;
    u32 zero[2];
};

// One block per atlas mip, filled in finish_probe. With face size 256 and 8 mips the border is 128
// and the tile 768, so border holds 128 / 768 = 0.1667 and 0.6667.
struct ProbeOctParams {
    u32 origin[2];   // the tile's first texel at this mip
    u32 size;        // tile >> mip
    u32 samples;
    f32 border[2];   // border / tile, 1 - 2 x border / tile
    f32 roughness;
    u32 face_size;
    u32 direct;      // 1: mip 0 copies the cube
    u32 pad[3];
};

struct ProbeShParams {
    u32 face_size;
    u32 mip;
    // Index of the probe's entry in the harmonics buffer, the same number that picks its atlas
    // tile and goes into its block record.
    u32 slot;
    u32 zero;
};

// The structs are uploaded as raw bytes, so a changed field or padding that shifts the size has to
// fail here rather than feed wrong values to a shader.
static_assert(sizeof(ProbeBackgroundParams) == 80, "_ProbeBackgroundParams");
static_assert(sizeof(ProbeFaceCopyParams) == 96, "_ProbeFaceCopyParams");
static_assert(sizeof(ProbeOctParams) == 48, "_ProbeOctParams");
static_assert(sizeof(ProbeShParams) == 16, "_ProbeShParams");

// Cube faces +X, -X, +Y, -Y, +Z, -Z: axis and up vector of each capture view.
const f32 kFaceAxis[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Up vectors of the captured images. For +Z, up is -Y and the derived right vector is +X. Changing
// one entry turns that face against its neighbours in the cube.
const f32 kFaceUp[6][3] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};

// reflection_probe_capture_radius never returns less than 0.02, which keeps the far plane beyond
// this distance.
const f32 kNearPlane = 0.01f;

// The public functions below test the result for null and then do nothing or return an empty
// value.
ReflectionProbesState* probes_of(Renderer* r) {
    return feature_state<ReflectionProbesState>(r, REFLECTION_PROBES_FEATURE_NAME);
}

b32 live_texture(GpuTexture t) { return t.generation != 0; }

// Rounds up so that a partial group still runs: 256 texels take 32 groups, 9 take 2 and 4 take 1.
u32 groups8(u32 n) { return (n + 7) / 8; }

// The sRGB transfer curve: linear near black, a power above it. An input of 0.5 gives about 0.214.
f32 srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

// The absolute value keeps a box with a negative size in the right place in the volume order.
f32 volume_of(const RendererReflectionProbeDesc* d) { return fabsf(d->size.x * d->size.y * d->size.z); }

// The handle holds the slot index in its low 32 bits and the slot's generation in its high 32. A
// handle kept after its probe was destroyed fails on in_use, and after the slot is reused it fails
// on the generation.
ReflectionProbeSlot* slot_of(ReflectionProbesState* s, u64 probe) {
    const u32 index = (u32)probe, generation = (u32)(probe >> 32);
    if (!probe || index >= s->layout.probe_count) return nullptr;
    ReflectionProbeSlot* p = &s->slots[index];
    return p->in_use && p->generation == generation ? p : nullptr;
}

// Repeated requests collapse into one: a probe that already has a capture pending, begun or not,
// gets no second one. renderer_reflection_probes_add_captures is the path that stacks them.
void request(ReflectionProbeSlot* p) {
    if (!p->pending) p->pending = 1;
}

// Compares what changes the captured image or its schedule; intensity, blending, ambient and
// projection values reach the shaders through the block alone. Position and radius are compared as
// derived values, so with max_distance 50, growing the box from 20 to 30 leaves the radius at 50
// and needs no new capture.
b32 capture_settings_differ(const RendererReflectionProbeDesc* a, const RendererReflectionProbeDesc* b) {
    const vec3 pa = reflection_probe_capture_position(a), pb = reflection_probe_capture_position(b);
    return pa.x != pb.x || pa.y != pb.y || pa.z != pb.z ||
           reflection_probe_capture_radius(a) != reflection_probe_capture_radius(b) || a->interior != b->interior ||
           a->enable_shadows != b->enable_shadows || a->cull_mask != b->cull_mask || a->update_mode != b->update_mode;
}

// Rebuilds the whole uniform block from the slots and clears list_dirty. Until the textures exist
// the atlas index is sent as 0, and make_resources marks the list dirty again so the real index
// follows.
void set_block(Renderer* r, ReflectionProbesState* s) {
    u8 block[REFLECTION_PROBES_BLOCK_BYTES];
    const u32 index = s->resources ? gpu_get_texture_srv_index(s->atlas) : 0;
    reflection_probes_build_block(s, index, block);
    renderer_set_uniforms(r, s->handle, "_QvProbes", block, sizeof block);
    s->list_dirty = 0;
    s->block_builds++;
}

// Each handle is tested first because this also runs when the feature could not be registered,
// before the textures, buffer and face target were made. Clearing the handles afterwards makes a
// second call harmless.
void destroy_gpu(ReflectionProbesState* s) {
    if (live_texture(s->atlas)) gpu_destroy_texture(s->atlas);
    if (live_texture(s->scratch)) gpu_destroy_texture(s->scratch);
    if (s->sh.id) gpu_destroy_buffer(s->sh);
    if (s->face.id) gpu_destroy_render_target(s->face);
    if (s->background.generation) gpu_destroy_pipeline_counted(s->background);
    for (GpuComputePipeline& p : s->compute)
        if (p.id) gpu_destroy_compute_pipeline_counted(p);
    s->atlas = s->scratch = GpuTexture{};
    s->sh = GpuBuffer{};
    s->face = GpuRenderTarget{};
    s->background = GpuPipeline{};
    memset(s->compute, 0, sizeof s->compute);
    s->resources = 0;
}

// Called from probes_prepare once a probe is in use, so a feature without probes holds pipelines
// but no textures. It runs once, since it sets resources at the end.
void make_resources(Renderer* r, ReflectionProbesState* s) {
    const ReflectionProbesLayout& L = s->layout;
    s->atlas = render_storage_texture("reflection_probes: atlas", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA16F, L.atlas,
                                      L.atlas, L.mips);
    // One scratch cube serves all probes. It carries the full mip chain down to 1 x 1, while the
    // atlas has just the requested mips.
    s->scratch = render_storage_texture("reflection_probes: scratch_cube", GPU_TEXTURE_KIND_CUBE,
                                        GPU_TEXTURE_FORMAT_RGBA16F, L.face_size, L.face_size, L.full_mips);
    // Sized by slots and not by live probes, since a probe's slot number is its index here.
    const u32 sh_bytes = L.probe_count * REFLECTION_PROBES_SH_BYTES;
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    void* zeros = arena_push(scope.arena, sh_bytes, 16, 1);
    s->sh = render_storage_buffer(sh_bytes, 16, zeros, 1, "reflection probe SH");
    arena_temp_end(&scope);
    // The face takes the HDR pass layout, so the probe's background pipeline is the main pass's.
    RendererTargetLayout layout;
    renderer_get_phase_target_layout(&layout, r, RENDERER_PHASE_HDR_OPAQUE);
    GpuRenderTargetDesc td = {};
    td.name = "reflection probe face";
    td.width = td.height = L.face_size;
    td.color_count = layout.color_count;
    for (u32 i = 0; i < layout.color_count; ++i) td.color_formats[i] = layout.color_formats[i];
    // A sample count of 0 in the phase layout means no multisampling; the background pipeline
    // applies the same rule and has to agree with this target.
    td.sample_count = layout.sample_count ? layout.sample_count : 1;
    td.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    s->face = gpu_make_render_target(&td);
    s->resources = 1;
    renderer_feature_set_output(&r->features, s->handle, "qv_probes", gpu_texture_id(s->atlas));
    renderer_feature_publish_buffer(&r->features, s->handle, "_QvProbeSh", s->sh.id);
    // The block built so far carried atlas index 0. probes_prepare tests this flag right after the
    // call, so the real index goes out in the same frame.
    s->list_dirty = 1;
}

// Gate for recording: until both textures and all five pipelines are ready nothing is captured,
// and pending counts stay as they are for a later frame.
b32 resources_ready(const ReflectionProbesState* s) {
    if (!s->resources || !gpu_texture_is_ready(s->atlas) || !gpu_texture_is_ready(s->scratch)) return 0;
    if (gpu_pipeline_status(s->background) != GPU_PIPELINE_READY) return 0;
    for (const GpuComputePipeline& p : s->compute)
        if (gpu_compute_pipeline_status(p) != GPU_PIPELINE_READY) return 0;
    return 1;
}

// Draws face p->face into the shared face target, then copies it by compute into mip 0 of the
// scratch cube. The caller advances p->face and calls finish_probe after the sixth.
void capture_face(Renderer* r, ReflectionProbesState* s, ReflectionProbeSlot* p) {
    const u32 f = p->face, size = s->layout.face_size;
    const f32 exposure = r->exposure_multiplier;
    // Face 0 fixes the exposure for the whole cube; later faces are rescaled to it by the copy
    // below.
    if (f == 0) p->face0_exposure = exposure;
    RendererView view;
    reflection_probe_face_view(r, &p->desc, f, size, &view);

    reflection_probe_begin_face(r, s->face);
    const RendererEnvironment env = renderer_get_environment(r);
    // An interior probe, or a scene without an environment cubemap, keeps the black clear colour
    // behind its geometry.
    if (!p->desc.interior && env.cubemap) {
        ProbeBackgroundParams bp = {};
        renderer_scene_write_matrix((u32*)bp.inv_view_proj_rotation, 0, &view.inv_view_proj_rotation);
        bp.scale = env.specular_intensity * exposure;
        const GpuTexture cube = gpu_texture_from_id(env.cubemap);
        gpu_apply_pipeline(s->background);
        b32 bound = 1;
        // With a shader resource heap the cubemap goes in as an index push constant; otherwise it
        // is bound as a texture, and if that fails the sky draw is skipped while the rest of the
        // face goes on.
        if (probe_background_desc()->has_srv_heap) {
            const u32 index = gpu_get_texture_srv_index(cube);
            gpu_set_push_constants(&index, 4);
        } else {
            GpuBindings b = {};
            b.texture_count = 1;
            b.textures[0] = cube;
            bound = gpu_apply_bindings(&b);
        }
        if (bound) {
            gpu_apply_uniform_data(0, &bp, sizeof bp);
            gpu_draw(3, 1);
        }
    }
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    const u64* instances = nullptr;
    // The instance list lives in the scratch arena, so the scope has to stay open until the draw
    // call below has used it.
    const u32 count = reflection_probes_capture_instances(s, p->desc.cull_mask, scope.arena, &instances);
    reflection_probe_draw_instances(r, &view, instances, count, p->desc.enable_shadows);
    arena_temp_end(&scope);
    // The pass must end before the compute copy reads the face's colour texture.
    renderer_end_view_pass(&r->view_pass);

    ProbeFaceCopyParams cp = {};
    renderer_scene_write_matrix((u32*)cp.view_proj, 0, &view.view_proj);
    memcpy(cp.capture_position, &view.position, 12);
    cp.face = f;
    cp.face_size = size;
    // If face 0 was taken at exposure 2 and this face at 4, the scale is 0.5 and brings the face
    // back to 2. The lower bound avoids a division by zero.
    cp.scale = p->face0_exposure / fmaxf(exposure, 1e-30f);
    gpu_texture_transition(s->scratch, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->compute[REFLECTION_PROBES_FACE_COPY]);
    GpuComputeBindings b = {};
    b.storage_texture_count = 1;
    b.storage_textures[0] = GpuStorageTextureBinding{s->scratch, 0};
    b.texture_count = 1;
    b.textures[0] = gpu_get_render_target_color_texture(s->face, 0);
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &cp, sizeof cp);
    gpu_dispatch(groups8(size), groups8(size), 1);
    s->faces_captured++;
}

// Turns a complete scratch cube into the probe's atlas tile and harmonics. The order matters: the
// mips are built first, because the prefilter and the harmonics projection both read the finished
// cube.
void finish_probe(ReflectionProbesState* s, ReflectionProbeSlot* p) {
    const ReflectionProbesLayout& L = s->layout;
    const u32 slot = (u32)(p - s->slots);
    // Mips of the scratch cube, each from the one above it.
    gpu_texture_transition(s->scratch, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->compute[REFLECTION_PROBES_MIP_DOWNSAMPLE]);
    for (u32 i = 1; i < L.full_mips; ++i) {
        // A 256 face has 9 levels, so level 8 is 256 >> 8 = 1 texel wide.
        const u32 size = L.face_size >> i ? L.face_size >> i : 1;
        const ProbeMipParams mp = {size, i - 1, {0, 0}};
        GpuComputeBindings b = {};
        b.storage_texture_count = 1;
        b.storage_textures[0] = GpuStorageTextureBinding{s->scratch, i};
        b.texture_count = 1;
        // The source is the texture being written, so the binding is narrowed to the level above;
        // binding the whole chain would include the level this dispatch writes.
        b.textures[0] = s->scratch;
        b.texture_mips[0] = i;  // level i - 1 alone
        gpu_apply_compute_bindings(&b);
        gpu_apply_compute_uniforms(0, &mp, sizeof mp);
        // The third count covers the six faces in one dispatch.
        gpu_dispatch(groups8(size), groups8(size), 6);
    }
    // The writes to the cube must be finished and visible before the two passes below sample it.
    gpu_texture_transition(s->scratch, GPU_RESOURCE_USAGE_READ);

    // Prefilter into the probe's tile, one dispatch a mip.
    const u32 column = slot % L.tiles_per_row, row = slot / L.tiles_per_row;
    gpu_texture_transition(s->atlas, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->compute[REFLECTION_PROBES_OCT_PREFILTER]);
    for (u32 i = 0; i < L.mips; ++i) {
        const f32 roughness = reflection_probes_mip_roughness(i, L.mips);
        ProbeOctParams op = {};
        // Slot 5 with 4 tiles per row sits in column 1, row 1; with a tile of 768 its origin at
        // mip 2 is (192, 192). The shift loses nothing, since the tile is a multiple of 2^(mips -
        // 1).
        op.origin[0] = (column * L.tile) >> i;
        op.origin[1] = (row * L.tile) >> i;
        op.size = L.tile >> i;
        // Rougher mips blur over a wider lobe and take more samples, between 64 and 256.
        op.samples = reflection_probes_mip_samples(s->desc.sample_count, roughness);
        op.border[0] = (f32)L.border / (f32)L.tile;
        op.border[1] = 1.0f - 2.0f * (f32)L.border / (f32)L.tile;
        op.roughness = roughness;
        op.face_size = L.face_size;
        op.direct = i == 0;
        GpuComputeBindings b = {};
        b.storage_texture_count = 1;
        b.storage_textures[0] = GpuStorageTextureBinding{s->atlas, i};
        b.texture_count = 1;
        b.textures[0] = s->scratch;
        gpu_apply_compute_bindings(&b);
        gpu_apply_compute_uniforms(0, &op, sizeof op);
        // Border texels are written by the map texels they fold onto: the groups cover the map.
        const u32 map = op.size - 2 * (L.border >> i);
        // With a 768 tile and a 128 border, mip 0 covers 768 - 256 = 512 texels in 64 groups per
        // axis, and mip 7 covers 6 - 2 = 4 texels in one group.
        gpu_dispatch(groups8(map), groups8(map), 1);
    }
    gpu_texture_transition(s->atlas, GPU_RESOURCE_USAGE_READ);

    // Harmonics from the first mip at or below 16 texels.
    u32 mip = 0;
    while ((L.face_size >> mip) > REFLECTION_PROBES_SH_MAX_FACE) ++mip;
    // For a 256 face and the limit of 16 this selects mip 4, where the face is 256 >> 4 = 16
    // texels.
    const ProbeShParams sp = {L.face_size >> mip, mip, slot, 0};
    gpu_buffer_transition(s->sh, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(s->compute[REFLECTION_PROBES_SH_PROJECT]);
    GpuComputeBindings b = {};
    b.uav_buffer_count = 1;
    b.uav_buffers[0] = s->sh;
    b.texture_count = 1;
    b.textures[0] = s->scratch;
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, &sp, sizeof sp);
    // A single group projects the whole mip, so the face size limit above also bounds the work of
    // this dispatch.
    gpu_dispatch(1, 1, 1);
    gpu_buffer_transition(s->sh, GPU_RESOURCE_USAGE_READ);

    // From here the block marks the probe as captured. Its exposure is that of face 0, to which
    // all six faces were scaled.
    p->captured = 1;
    p->capture_exposure = p->face0_exposure;
    // Leaves the probe ready for a new capture; next_once reads a face above 0 as a capture in
    // progress.
    p->face = 0;
    s->list_dirty = 1;
    s->captures_finished++;
}

// Runs the lazy setup and then the block upload. make_resources sets list_dirty, so it has to come
// first for the block to carry the atlas index in the same call.
void probes_prepare(Renderer* r, void*, void* user) {
    ReflectionProbesState* s = (ReflectionProbesState*)user;
    if (!s->resources) {
        b32 any = 0;
        for (u32 i = 0; i < s->layout.probe_count && !any; ++i) any = s->slots[i].in_use;
        if (any) make_resources(r, s);
    }
    if (s->list_dirty) set_block(r, s);
}

// Ignores probes that update every frame: their pending count is set on creation but never counted
// down, and would otherwise keep this true for good.
b32 any_once_pending(const ReflectionProbesState* s) {
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        const ReflectionProbeSlot* p = &s->slots[i];
        if (p->in_use && p->desc.update_mode == REFLECTION_PROBE_UPDATE_ONCE && p->pending) return 1;
    }
    return 0;
}

// The capture-once probe to work on: the one in progress, else the one with most captures pending.
ReflectionProbeSlot* next_once(ReflectionProbesState* s) {
    ReflectionProbeSlot* best = nullptr;
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        ReflectionProbeSlot* p = &s->slots[i];
        if (!p->in_use || p->desc.update_mode != REFLECTION_PROBE_UPDATE_ONCE || !p->pending) continue;
        // A started probe goes first because the scratch cube is shared: beginning another one
        // would overwrite the faces it already has.
        if (p->face > 0) return p;
        // The strict comparison lets the lowest slot win a tie. Taking the largest count first
        // makes probes with stacked captures advance in rounds instead of one probe running
        // through all of its own.
        if (!best || p->pending > best->pending) best = p;
    }
    return best;
}

// Probes that update every frame are captured whole and outside the budget; the capture-once queue
// then spends faces_per_frame and may leave a probe half done for the next frame.
void probes_record(Renderer* r, void*, void* user) {
    ReflectionProbesState* s = (ReflectionProbesState*)user;
    if (!resources_ready(s) || !renderer_pipelines_ready(r)) return;
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        ReflectionProbeSlot* p = &s->slots[i];
        if (!p->in_use || p->desc.update_mode != REFLECTION_PROBE_UPDATE_ALWAYS) continue;
        // capture_face reads the face number from the slot, so the slot's own field is the loop
        // counter; finish_probe sets it back to 0.
        for (p->face = 0; p->face < 6; ++p->face) capture_face(r, s, p);
        finish_probe(s, p);
    }
    // Counted in faces, not probes: 6 finishes one probe a frame, while 2 spreads a probe over
    // three frames.
    u32 budget = s->desc.faces_per_frame;
    while ((s->unlimited || budget) && renderer_pipelines_ready(r)) {
        ReflectionProbeSlot* p = next_once(s);
        if (!p) break;
        capture_face(r, s, p);
        // Under unlimited the loop goes on at 0, and the test keeps the unsigned count from
        // wrapping.
        if (budget) --budget;
        if (++p->face < 6) continue;
        finish_probe(s, p);
        --p->pending;
        // Sent at once rather than at the next prepare, so that the block already lists this probe
        // as captured before the next capture begins.
        set_block(r, s);
    }
    if (!any_once_pending(s)) {
        // The lifted budget ends when the capture-once queue is empty. If the loop stopped because
        // pipelines were not ready, the flag stays set and the work resumes later.
        s->unlimited = 0;
        if (s->list_dirty) set_block(r, s);
    }
}

void probes_destroy(Renderer*, void* user) {
    ReflectionProbesState* s = (ReflectionProbesState*)user;
    destroy_gpu(s);
    // Read before the state is cleared, since the state holds the allocator that frees it.
    Allocator* a = s->allocator;
    memset(s, 0, sizeof *s);
    if (a->free) a->free(a->user, s);
}

}  // namespace

// Sizes the tiles and the square atlas grid, lowering the probe count until the grid fits. Returns
// 0 when not even one tile fits or no probe was asked for; tile is already set by then if it was
// the cause, and the caller logs it.
b32 reflection_probes_layout(ReflectionProbesLayout* out, u32 face_size, u32 probe_count, u32 mip_count) {
    memset(out, 0, sizeof *out);
    out->face_size = face_size;
    u32 full = 1;
    // Together with the 1 added below this counts the levels down to one texel: 256 takes seven
    // steps and gives 9, and 4 takes one step and gives 3.
    for (u32 f = face_size; f > 3; f >>= 1) ++full;
    out->full_mips = full + 1;
    out->mips = mip_count < out->full_mips ? mip_count : out->full_mips;
    if (!out->mips) out->mips = 1;
    // The border halves with every mip, so it starts at a power of two that leaves one texel at
    // the last: with 8 mips, 128 >> 7 = 1.
    out->border = 1u << (out->mips - 1);
    // The octahedral map is twice the face size across, with a border on both sides: 2 x (256 +
    // 128) = 768.
    out->tile = 2 * (face_size + out->border);
    if (out->tile > REFLECTION_PROBES_ATLAS_LIMIT) return 0;
    for (u32 n = probe_count; n > 0; --n) {
        u32 per_row = 1;
        while (per_row * per_row < n) ++per_row;
        // Tries again with one probe fewer. Five probes need a grid of 3 x 3, four fit in 2 x 2,
        // so a small cut in the count can shrink the atlas by a whole row and column.
        if (per_row * out->tile > REFLECTION_PROBES_ATLAS_LIMIT) continue;
        out->probe_count = n;
        out->tiles_per_row = per_row;
        out->atlas = per_row * out->tile;
        return 1;
    }
    return 0;
}

// Merges the capture lists selected by the mask, where 0 selects all of them, and returns the
// number of distinct instances. With nothing to draw it returns 0 and leaves *out untouched, so
// callers should set it beforehand.
u32 reflection_probes_capture_instances(const ReflectionProbesState* s, u32 cull_mask, Arena* arena, const u64** out) {
    u32 total = 0;
    for (u32 i = 0; i < REFLECTION_PROBES_LIST_COUNT; ++i)
        if ((!cull_mask || (cull_mask >> i & 1u)) && s->lists[i].items) total += s->lists[i].count;
    if (!total) return 0;
    // Two buffers of the summed size: the sort needs the second one as work space. Both belong to
    // the caller's arena.
    u64* keys = (u64*)arena_push(arena, (u64)total * 8, 16, 0);
    u64* tmp = (u64*)arena_push(arena, (u64)total * 8, 16, 0);
    u32 n = 0;
    for (u32 i = 0; i < REFLECTION_PROBES_LIST_COUNT; ++i)
        if ((!cull_mask || (cull_mask >> i & 1u)) && s->lists[i].items) {
            memcpy(keys + n, s->lists[i].items, (u64)s->lists[i].count * 8);
            n += s->lists[i].count;
        }
    const RadixSortDesc all = {};
    const u64* sorted = (const u64*)radix_sort_u64(keys, nullptr, tmp, nullptr, n, &all).keys;
    // The sort may leave its result in either buffer; the other one is free to take the unique
    // keys.
    u64* unique = sorted == keys ? tmp : keys;
    // Sorting puts equal instances side by side, so comparing with the last key kept is enough:
    // {3, 7, 3} sorts to {3, 3, 7} and gives {3, 7}. An instance that is in two lists is drawn
    // once.
    u32 m = 0;
    for (u32 i = 0; i < n; ++i)
        if (!m || sorted[i] != unique[m - 1]) unique[m++] = sorted[i];
    *out = unique;
    return m;
}



// Opens the view pass that capture_face fills and then closes with renderer_end_view_pass.
void reflection_probe_begin_face(Renderer* r, GpuRenderTarget target) {
    GpuPassDesc pass = {};
    pass.render_target = target;
    pass.per_target_clear = 1;
    pass.clear_colors[0][3] = 1.0f;  // (0, 0, 0, 1); depth 0 is the far plane
    RendererTargetLayout layout;  // the face target's: the HDR pass layout
    renderer_get_phase_target_layout(&layout, r, RENDERER_PHASE_HDR_OPAQUE);
    layout.depth_enabled = 1;
    renderer_begin_view_pass(&r->view_pass, &pass, &layout);
}

// Culls against the six planes of the face's own frustum, derived from the view's matrix, not
// against the main camera.
void reflection_probe_draw_instances(Renderer* r, const RendererView* view, const u64* instances, u32 count,
                                     b32 shadows) {
    if (!count) return;
    Camera c = {};
    c.view_proj = view->view_proj;
    Frustum fr;
    camera_update_frustum(&c, &fr);
    RendererDrawInstancesDesc d = {};
    d.view = view;
    d.instances = instances;
    d.instance_count = count;
    d.no_shadow_input = !shadows;
    d.planes = fr.planes;
    d.plane_count = 6;
    renderer_draw_instances(r, &d);
}

// Builds the camera of one cube face at the probe's capture position. The rows right, up and z
// form the view rotation, with z pointing backwards because the view looks down its negative z
// axis.
void reflection_probe_face_view(Renderer* r, const RendererReflectionProbeDesc* d, u32 f, u32 size, RendererView* out) {
    const vec3 p = reflection_probe_capture_position(d);
    const vec3 fwd = {kFaceAxis[f][0], kFaceAxis[f][1], kFaceAxis[f][2]};
    const vec3 up = {kFaceUp[f][0], kFaceUp[f][1], kFaceUp[f][2]};
    const vec3 z = {-fwd.x, -fwd.y, -fwd.z};
    // Cross product of up and z. For +Z: up (0, -1, 0) and z (0, 0, -1) give (1, 0, 0).
    const vec3 right = {up.y * z.z - up.z * z.y, up.z * z.x - up.x * z.z, up.x * z.y - up.y * z.x};
    const vec3 rows[3] = {right, up, z};
    RendererViewSource src = {};
    const RendererView* main = renderer_get_main_view(r);
    // The capture shares the main view's origin; without a main view it stays zero.
    if (main) memcpy(src.origin, main->origin, sizeof src.origin);
    src.position = p;
    for (u32 i = 0; i < 3; ++i) {
        // Column-major storage: entry [column * 4 + row], so each basis vector fills a row of the
        // rotation.
        src.view.m[0 * 4 + i] = rows[i].x;
        src.view.m[1 * 4 + i] = rows[i].y;
        src.view.m[2 * 4 + i] = rows[i].z;
        // The translation is minus the position projected on each axis, which moves the capture
        // position to the view's origin.
        src.view.m[3 * 4 + i] = -(rows[i].x * p.x + rows[i].y * p.y + rows[i].z * p.z);
    }
    src.view.m[15] = 1.0f;
    src.near_plane = kNearPlane;
    src.far_plane = reflection_probe_capture_radius(d);
    camera_perspective_from_extents(&src.proj, -1.0f, 1.0f, -1.0f, 1.0f, src.near_plane, src.far_plane);
    src.width = src.height = size;
    // The view jumps between faces and probes, so nothing kept from an earlier view applies to it.
    src.reset_history = 1;
    renderer_view_from_matrices(out, &src, nullptr);
}

f32 reflection_probes_mip_roughness(u32 mip, u32 mips) { return lighting_skybox_mip_roughness(mip, mips); }

// Gives 64, 128, 192 or 256. A base of 64 at roughness 0.8 gives 204.8, which is rounded down to
// 192; a base of 32 at roughness 1 gives 128.
u32 reflection_probes_mip_samples(u32 base_samples, f32 roughness) {
    const f32 n = (f32)base_samples * 4.0f * roughness;
    if (n < 128.0f) return 64;
    if (n >= 256.0f) return 256;
    return (u32)(n / 64.0f) * 64;
}

vec3 reflection_probe_capture_position(const RendererReflectionProbeDesc* d) {
    return vec3{d->position.x + d->origin_offset.x, d->position.y + d->origin_offset.y,
                d->position.z + d->origin_offset.z};
}

// Distance from the capture position to the farthest side of the box along an axis, or
// max_distance if that is larger. A box of 20 with an offset of 4 on one axis needs 10 + 4 = 14.
// It serves as the far plane, which is a depth along the axis, so the box's diagonal is not
// needed.
f32 reflection_probe_capture_radius(const RendererReflectionProbeDesc* d) {
    const f32 half[3] = {d->size.x * 0.5f, d->size.y * 0.5f, d->size.z * 0.5f};
    const f32 off[3] = {d->origin_offset.x, d->origin_offset.y, d->origin_offset.z};
    f32 r = d->max_distance > 0.02f ? d->max_distance : 0.02f;
    for (u32 i = 0; i < 3; ++i) r = fmaxf(r, fabsf(half[i]) + fabsf(off[i]));
    return r;
}

// Packs the header and one record per live probe, smallest box first, and returns the record
// count. The shaders read these bytes by offset, so the order and sizes of the copies below are
// part of their contract.
u32 reflection_probes_build_block(const ReflectionProbesState* s, u32 atlas_index, u8* out) {
    memset(out, 0, REFLECTION_PROBES_BLOCK_BYTES);
    const ReflectionProbesLayout& L = s->layout;
    // Large enough because renderer_reflection_probes_add limits the probe count to
    // REFLECTION_PROBES_MAX.
    u32 order[REFLECTION_PROBES_MAX];
    u32 n = 0;
    for (u32 i = 0; i < L.probe_count; ++i) {
        if (!s->slots[i].in_use) continue;
        // Insertion by ascending volume; equal volumes keep slot order.
        const f32 v = volume_of(&s->slots[i].desc);
        u32 at = n;
        while (at > 0 && volume_of(&s->slots[order[at - 1]].desc) > v) {
            order[at] = order[at - 1];
            --at;
        }
        order[at] = i;
        ++n;
    }
    // The fallback of 1 avoids dividing by zero when the layout is still empty.
    const f32 atlas = (f32)(L.atlas ? L.atlas : 1), tile = (f32)(L.tile ? L.tile : 1);
    const u32 header_u[3] = {n, atlas_index, L.tiles_per_row};
    // The highest mip index, the tile's share of the atlas on both axes, then the border and map
    // shares of a tile. A 768 tile in a 3072 atlas gives 0.25.
    const f32 header_f[5] = {(f32)L.mips - 1.0f, tile / atlas, tile / atlas, (f32)L.border / tile,
                             1.0f - 2.0f * (f32)L.border / tile};
    memcpy(out, header_u, 12);
    memcpy(out + 12, header_f, 20);
    for (u32 k = 0; k < n; ++k) {
        const ReflectionProbeSlot* p = &s->slots[order[k]];
        const RendererReflectionProbeDesc* d = &p->desc;
        u8* rec = out + REFLECTION_PROBES_HEADER_BYTES + k * REFLECTION_PROBES_RECORD_BYTES;
        const vec3 half = {d->size.x * 0.5f, d->size.y * 0.5f, d->size.z * 0.5f};
        // A projection size of zero on all three axes means the influence box is used. If one axis
        // is set, the three values are taken as they are, zeros included.
        const b32 has_projection = d->projection_size.x != 0.0f || d->projection_size.y != 0.0f ||
                                   d->projection_size.z != 0.0f;
        const vec3 projection = has_projection ? vec3{d->projection_size.x * 0.5f, d->projection_size.y * 0.5f,
                                                      d->projection_size.z * 0.5f}
                                               : half;
        // A probe is listed from its creation on; without this flag its tile holds no finished
        // capture yet.
        u32 flags = p->captured ? REFLECTION_PROBE_FLAG_CAPTURED : 0u;
        if (d->box_projection) flags |= REFLECTION_PROBE_FLAG_BOX;
        if (d->ambient_mode == REFLECTION_PROBE_AMBIENT_COLOR) flags |= REFLECTION_PROBE_FLAG_AMBIENT_COLOR;
        if (d->ambient_mode == REFLECTION_PROBE_AMBIENT_DISABLED) flags |= REFLECTION_PROBE_FLAG_AMBIENT_DISABLED;
        const vec3 capture = reflection_probe_capture_position(d);
        // Records are ordered by volume, but the tile and the harmonics stay at the slot's index,
        // so the record has to carry it.
        const u32 slot = order[k];
        const f32 ambient[3] = {srgb_to_linear(d->ambient_color.x) * d->ambient_color_energy,
                                srgb_to_linear(d->ambient_color.y) * d->ambient_color_energy,
                                srgb_to_linear(d->ambient_color.z) * d->ambient_color_energy};
        // Fields are laid out in 16-byte rows, mostly a vector of 12 bytes and one scalar. The
        // position is written twice, at 0 and 32; bytes past 92 keep the zeros from the start.
        memcpy(rec + 0, &d->position, 12);
        memcpy(rec + 12, &d->blend_distance, 4);
        memcpy(rec + 16, &half, 12);
        memcpy(rec + 28, &d->intensity, 4);
        memcpy(rec + 32, &d->position, 12);
        // The exposure baked into the captured colours, which lets a reader rescale them to the
        // current one.
        memcpy(rec + 44, &p->capture_exposure, 4);
        memcpy(rec + 48, &projection, 12);
        memcpy(rec + 60, &flags, 4);
        memcpy(rec + 64, &capture, 12);
        memcpy(rec + 76, &slot, 4);
        memcpy(rec + 80, ambient, 12);
    }
    return n;
}

// Projects a cube of n x n faces, read through the callback, onto nine harmonics per colour
// channel. The results are plain sums weighted by solid angle, with no cosine lobe applied:
// constant radiance 1 gives 0.282095 x 4 pi, about 3.545, in the first coefficient.
void reflection_probes_project_sh(u32 n, void (*texel)(void* user, u32 face, u32 x, u32 y, f32 rgb[3]), void* user,
                                  f32 out[9][3]) {
    memset(out, 0, sizeof(f32) * 27);
    // Solid angle of the rectangle from the face centre to (x, y) on a plane at distance 1.
    // Differences at the four corners give a texel's exact share, so the weights add up to 4 pi at
    // any size.
    auto area = [](f32 x, f32 y) { return atan2f(x * y, sqrtf(x * x + y * y + 1.0f)); };
    const f32 inv = 1.0f / (f32)n;
    for (u32 f = 0; f < 6; ++f)
        for (u32 y = 0; y < n; ++y)
            for (u32 x = 0; x < n; ++x) {
                // Texel centre in -1..1, with v pointing up. For n = 4 the first texel is at
                // (-0.75, 0.75), and inv = 0.25 is half a texel.
                const f32 u = (2.0f * (f32)x + 1.0f) * inv - 1.0f, v = 1.0f - (2.0f * (f32)y + 1.0f) * inv;
                const f32 x0 = u - inv, x1 = u + inv, y0 = v - inv, y1 = v + inv;
                // With n = 1 the four terms are pi / 6 each, giving 2 pi / 3 for the face and 4 pi
                // for the cube.
                const f32 w = area(x0, y0) - area(x0, y1) - area(x1, y0) + area(x1, y1);
                f32 d[3];
                switch (f) {
                    case 0: d[0] = 1, d[1] = v, d[2] = -u; break;
                    case 1: d[0] = -1, d[1] = v, d[2] = u; break;
                    case 2: d[0] = u, d[1] = 1, d[2] = -v; break;
                    case 3: d[0] = u, d[1] = -1, d[2] = v; break;
                    case 4: d[0] = u, d[1] = v, d[2] = 1; break;
                    default: d[0] = -u, d[1] = v, d[2] = -1; break;
                }
                const f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const f32 a = d[0] / len, b = d[1] / len, c = d[2] / len;
                // Real spherical harmonics of bands 0 to 2. Band 1 is ordered y, z, x, and a
                // consumer must evaluate the coefficients in this same order.
                const f32 basis[9] = {0.282095f,
                                      0.488603f * b,
                                      0.488603f * c,
                                      0.488603f * a,
                                      1.092548f * a * b,
                                      1.092548f * b * c,
                                      0.315392f * (3.0f * c * c - 1.0f),
                                      1.092548f * a * c,
                                      0.546274f * (a * a - b * b)};
                f32 rgb[3];
                texel(user, f, x, y, rgb);
                for (u32 k = 0; k < 9; ++k)
                    for (u32 ch = 0; ch < 3; ++ch) out[k][ch] += rgb[ch] * basis[k] * fabsf(w);
            }
}

// Maps a point of the octahedral square to a unit direction. The centre (0.5, 0.5) is +Y and the
// four corners meet at -Y.
vec3 reflection_probes_oct_direction(f32 u, f32 v) {
    // Fold a point of the border back over the nearest edge of the square.
    if (u < 0.0f) u = -u, v = 1.0f - v;
    // Crossing an edge mirrors the other coordinate, as neighbouring points along an edge fold
    // onto its opposite half: (1.1, 0.3) becomes (0.9, 0.7). One fold is applied per edge, which
    // covers coordinates from -1 to 2.
    if (u > 1.0f) u = 2.0f - u, v = 1.0f - v;
    if (v < 0.0f) v = -v, u = 1.0f - u;
    if (v > 1.0f) v = 2.0f - v, u = 1.0f - u;
    f32 x = u * 2.0f - 1.0f, y = v * 2.0f - 1.0f;
    const f32 z = 1.0f - fabsf(x) - fabsf(y);
    // Points outside the inner diamond belong to the lower half and are folded outwards. The old x
    // is kept because y is computed from it after x has changed.
    if (z < 0.0f) {
        const f32 ox = x;
        x = (1.0f - fabsf(y)) * (ox >= 0.0f ? 1.0f : -1.0f);
        y = (1.0f - fabsf(ox)) * (y >= 0.0f ? 1.0f : -1.0f);
    }
    const f32 len = sqrtf(x * x + y * y + z * z);
    // The map's own axis is z; swapping it with y makes +Y the centre direction.
    return vec3{x / len, z / len, y / len};
}

// Checks the sizes, makes the pipelines and registers the feature; textures wait for the first
// probe. Returns 0 on a size that cannot be used or a failed registration, with nothing left
// allocated by this call.
RendererFeatureHandle renderer_reflection_probes_add(Renderer* r, Allocator* allocator,
                                                     const RendererReflectionProbesInitDesc* desc) {
    // A null description and zero fields both select the defaults below.
    RendererReflectionProbesInitDesc d = desc ? *desc : RendererReflectionProbesInitDesc{};
    if (!d.reflection_size) d.reflection_size = 256;
    if (!d.reflection_count || d.reflection_count > REFLECTION_PROBES_MAX) d.reflection_count = REFLECTION_PROBES_MAX;
    if (!d.mip_count) d.mip_count = 8;
    if (!d.sample_count) d.sample_count = 32;
    if (!d.faces_per_frame) d.faces_per_frame = 6;
    // A power of two keeps every mip an exact half of the one above, and with it the tile origins
    // and borders.
    if (d.reflection_size < 4 || (d.reflection_size & (d.reflection_size - 1))) {
        QV_ERROR("features", REFLECTION_PROBES_MSG_SIZE, d.reflection_size);
        return 0;
    }
    ReflectionProbesLayout layout;
    if (!reflection_probes_layout(&layout, d.reflection_size, d.reflection_count, d.mip_count)) {
        QV_ERROR("features", REFLECTION_PROBES_MSG_TILE, layout.tile);
        return 0;
    }
    if (layout.probe_count < d.reflection_count)
        QV_WARN("features", REFLECTION_PROBES_MSG_FIT, layout.probe_count, d.reflection_count, d.reflection_size);

    ReflectionProbesState* s = feature_alloc<ReflectionProbesState>(allocator);
    s->allocator = allocator;
    s->desc = d;
    // Keeps the number that fits, which may be lower than the request; in that case a warning was
    // logged and the feature goes on.
    s->desc.reflection_count = layout.probe_count;
    s->layout = layout;
    RendererTargetLayout target;
    renderer_get_phase_target_layout(&target, r, RENDERER_PHASE_HDR_OPAQUE);
    // The attachments must match the face target made in make_resources, so formats, sample count
    // and depth format are derived in the same way in both places.
    GpuPipelineDesc bg = *probe_background_desc();
    bg.cull_mode = GPU_CULL_NONE;
    // The sky is drawn first and leaves the cleared depth alone, so geometry drawn afterwards
    // covers it.
    bg.depth_test = 0;
    bg.depth_write = 0;
    bg.color_attachment_count = target.color_count;
    for (u32 i = 0; i < target.color_count; ++i) bg.color_formats[i] = target.color_formats[i];
    bg.sample_count = target.sample_count ? target.sample_count : 1;
    bg.depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    s->background = gpu_make_pipeline_counted(&bg);
    // Order matters: the pipelines are later picked by the REFLECTION_PROBES_* indices.
    const GpuComputePipelineDesc* records[REFLECTION_PROBES_COMPUTE_COUNT] = {
        probe_face_copy_desc(), features_env_mip_downsample_desc(), probe_oct_prefilter_desc(),
        probe_sh_project_desc()};
    for (u32 i = 0; i < REFLECTION_PROBES_COMPUTE_COUNT; ++i)
        s->compute[i] = gpu_make_compute_pipeline_counted(records[i]);

    RendererFeatureDesc f = {};
    f.name = REFLECTION_PROBES_FEATURE_NAME;
    f.user_data = s;
    f.record[RENDERER_PHASE_AFTER_SHADOWS] = probes_record;
    f.prepare = probes_prepare;
    f.destroy = probes_destroy;
    // Readers get the black default until make_resources sets the real atlas.
    f.outputs[0] = {"qv_probes", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    f.reads = 32;
    f.order = -1000000;
    s->handle = renderer_add_feature(&r->features, &f);
    // An unregistered feature never gets its destroy call, so the pipelines and the state are
    // released here.
    if (!s->handle) {
        destroy_gpu(s);
        if (allocator->free) allocator->free(allocator->user, s);
        return 0;
    }
    const u64 graphics = gpu_pipeline_id(s->background);
    u64 compute[REFLECTION_PROBES_COMPUTE_COUNT];
    for (u32 i = 0; i < REFLECTION_PROBES_COMPUTE_COUNT; ++i) compute[i] = s->compute[i].id;
    renderer_feature_require(&r->features, s->handle, &graphics, 1, compute, REFLECTION_PROBES_COMPUTE_COUNT);
    // Makes the first prepare upload a block even with no probes, so the shaders read a count of
    // 0.
    s->list_dirty = 1;
    return s->handle;
}

// Fields left at zero have meanings of their own: cull_mask 0 takes all capture lists, and
// projection_size 0 uses the box itself.
void renderer_reflection_probe_desc_defaults(RendererReflectionProbeDesc* out) {
    memset(out, 0, sizeof *out);
    out->size = vec3{20.0f, 20.0f, 20.0f};
    out->intensity = 1.0f;
    out->blend_distance = 1.0f;
    out->ambient_color_energy = 1.0f;
}

// Takes the first free slot, queues one capture and returns the handle. 0 means the feature is
// absent, the description is null or all slots are taken.
u64 renderer_create_reflection_probe(Renderer* r, const RendererReflectionProbeDesc* desc) {
    ReflectionProbesState* s = probes_of(r);
    if (!s || !desc) return 0;
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        ReflectionProbeSlot* p = &s->slots[i];
        if (p->in_use) continue;
        // Read before the slot is cleared. The second probe to use slot 3 gets generation 2 and
        // the handle 0x0000000200000003.
        const u32 generation = p->generation + 1;
        memset(p, 0, sizeof *p);
        p->generation = generation;
        p->in_use = 1;
        p->desc = *desc;
        p->pending = 1;
        s->list_dirty = 1;
        return (u64)generation << 32 | i;
    }
    QV_ERROR("features", REFLECTION_PROBES_MSG_FULL, s->layout.probe_count);
    return 0;
}

// The comparison has to run before the new description replaces the old one. A stale handle or a
// null description changes nothing.
void renderer_update_reflection_probe(Renderer* r, u64 probe, const RendererReflectionProbeDesc* desc) {
    ReflectionProbesState* s = probes_of(r);
    ReflectionProbeSlot* p = s && desc ? slot_of(s, probe) : nullptr;
    if (!p) return;
    if (capture_settings_differ(&p->desc, desc)) {
        request(p);
        // Starts over at face 0, so that one cube does not mix faces from the old and the new
        // settings.
        p->face = 0;
    }
    p->desc = *desc;
    s->list_dirty = 1;
}

void renderer_destroy_reflection_probe(Renderer* r, u64 probe) {
    ReflectionProbesState* s = probes_of(r);
    ReflectionProbeSlot* p = s ? slot_of(s, probe) : nullptr;
    if (!p) return;
    const u32 generation = p->generation;
    memset(p, 0, sizeof *p);
    // The generation outlives the probe, so the next one in this slot gets a different handle.
    p->generation = generation;
    s->list_dirty = 1;
}

void renderer_reflection_probe_request_capture(Renderer* r, u64 probe) {
    ReflectionProbesState* s = probes_of(r);
    ReflectionProbeSlot* p = s ? slot_of(s, probe) : nullptr;
    if (p) request(p);
}

void renderer_reflection_probes_request_all(Renderer* r) {
    ReflectionProbesState* s = probes_of(r);
    if (!s) return;
    for (u32 i = 0; i < s->layout.probe_count; ++i)
        if (s->slots[i].in_use) request(&s->slots[i]);
}

// Stacks n captures on each capture-once probe and lifts the frame budget until the queue is
// empty. With n = 0 the budget stays in force.
void renderer_reflection_probes_add_captures(Renderer* r, u32 n) {
    ReflectionProbesState* s = probes_of(r);
    if (!s) return;
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        ReflectionProbeSlot* p = &s->slots[i];
        if (p->in_use && p->desc.update_mode == REFLECTION_PROBE_UPDATE_ONCE) p->pending += n;
    }
    if (n) s->unlimited = 1;
}

u32 renderer_reflection_probes_pending_faces(Renderer* r) {
    ReflectionProbesState* s = probes_of(r);
    if (!s) return 0;
    u32 faces = 0;
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        const ReflectionProbeSlot* p = &s->slots[i];
        // Faces of the capture in progress that are already taken are subtracted: 2 pending with 4
        // faces done gives 12 - 4 = 8.
        if (p->in_use && p->desc.update_mode == REFLECTION_PROBE_UPDATE_ONCE) faces += p->pending * 6 - p->face;
    }
    return faces;
}

void renderer_reflection_probes_set_capture_list(Renderer* r, u32 bit, const RendererReflectionProbeCaptureList* list) {
    ReflectionProbesState* s = probes_of(r);
    if (!s) return;
    if (bit >= REFLECTION_PROBES_LIST_COUNT) {
        QV_ERROR("features", REFLECTION_PROBES_MSG_BIT, bit, REFLECTION_PROBES_LIST_COUNT);
        return;
    }
    // Copies the description but not the items it points to, so the caller's array must stay valid
    // until the list is replaced or cleared. A null list clears the bit.
    s->lists[bit] = list ? *list : RendererReflectionProbeCaptureList{};
    for (u32 i = 0; i < s->layout.probe_count; ++i) {
        ReflectionProbeSlot* p = &s->slots[i];
        // The same mask test as in reflection_probes_capture_instances, so a new capture is
        // requested just for probes that draw this list.
        if (p->in_use && (!p->desc.cull_mask || (p->desc.cull_mask >> bit & 1u))) request(p);
    }
}

// An empty handle until the first probe has caused the atlas to be made.
GpuTexture renderer_get_reflection_probe_atlas(Renderer* r) {
    ReflectionProbesState* s = probes_of(r);
    return s ? s->atlas : GpuTexture{};
}

ReflectionProbesState* renderer_reflection_probes_state(Renderer* r) { return probes_of(r); }
