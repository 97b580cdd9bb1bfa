// Skybox image-based lighting (lighting_skybox.h).
#include "qv/src/engine/rendering/lighting_skybox.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"

namespace {

// Turns an environment cube into a roughness-filtered cube in two stages: a box-filtered mip chain
// of the source, then a prefilter pass per mip that samples that chain. The LightingSkybox record
// carries the textures, pipelines and the id of the last source between calls, so an update with
// the same source costs nothing. Init must come first; updates are retried frame after frame until
// the pipelines and textures are ready, and the preview can be drawn once its own pipeline is
// ready. The last function is a standalone sphere-against-planes test that shares no state with
// the rest.
b32 live(GpuTexture t) { return t.generation != 0; }

// Rounds up to whole groups of 8 x 8 threads, so small mips still get one: 256 gives 32, 4 gives
// 1.
u32 groups(u32 face) { return (face + 7) / 8; }

GpuTexture make_cube(u32 size, u32 mips, const char* name) {
    return render_storage_texture(name, GPU_TEXTURE_KIND_CUBE, GPU_TEXTURE_FORMAT_RGBA16F, size, size, mips);
}

// One env_mip_downsample dispatch writing `target` at `mip`; u1 is read at `prev_mip` in box mode.
// Outside box mode u1 is unread but must be bound: another mip of the target, since one
// subresource bound twice would be moved to the storage state twice.
void downsample(LightingSkybox* sky, GpuTexture target, u32 mip, u32 mip_count, GpuTexture source,
                const LightingSkyboxDownsampleParams* p, u32 prev_mip) {
    env_mip_downsample_Bindings a = {};
    a.storage_u0 = target;
    a.storage_u1 = target;
    a.src_cubemap = source;
    GpuComputeBindings b;
    env_mip_downsample_bindings(&b, a);
    b.storage_textures[0].mip = mip;
    // In direction mode the neighbour is the next mip, or the previous one for the last mip: mip 0
    // of 9 binds mip 1, mip 8 would bind mip 7.
    b.storage_textures[1].mip = p->box ? prev_mip : (mip + 1 < mip_count ? mip + 1 : (mip ? mip - 1 : mip));
    gpu_apply_compute_bindings(&b);
    gpu_apply_compute_uniforms(0, p, sizeof *p);
    gpu_dispatch(groups(p->face_size), groups(p->face_size), 6);
    sky->dispatch_count++;
}

// Both are required before an update records anything, so a cube is not left with mip 0 written
// and its rougher mips unfiltered.
b32 pipelines_ready(const LightingSkybox* sky) {
    return gpu_compute_pipeline_status(sky->downsample) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(sky->prefilter) == GPU_PIPELINE_READY;
}

}  // namespace

// Works on a copy, so the caller's desc is untouched. A null desc leaves no_preview at 0, which
// means init also makes the preview pipeline, with colour format 0 and no depth.
LightingSkyboxDesc lighting_skybox_desc_defaults(const LightingSkyboxDesc* desc) {
    LightingSkyboxDesc d = desc ? *desc : LightingSkyboxDesc{};
    if (!d.size) d.size = 256;
    if (!d.mips) d.mips = 5;
    if (!d.samples) d.samples = 64;
    return d;
}

void lighting_skybox_init(LightingSkybox* sky, const LightingSkyboxDesc* desc) {
    // Overwrites handles without releasing them, so a record in use must go through
    // lighting_skybox_destroy first.
    memset(sky, 0, sizeof *sky);
    const LightingSkyboxDesc d = lighting_skybox_desc_defaults(desc);
    sky->size = d.size;
    sky->mips = d.mips;
    sky->samples = d.samples;
    sky->cube = make_cube(d.size, d.mips, "lighting_skybox: ibl_cubemap");
    sky->downsample = gpu_make_compute_pipeline(env_mip_downsample_desc());
    sky->prefilter = gpu_make_compute_pipeline(env_prefilter_uav_desc());
    if (!d.no_preview) {
        // A copy, so the overrides below do not reach the shared built-in description.
        GpuPipelineDesc p = *cubemap_texture_test_desc();
        p.cull_mode = GPU_CULL_NONE;
        p.depth_test = 0;
        p.depth_write = 0;
        p.color_attachment_count = 1;
        p.color_formats[0] = d.preview_color_format;
        p.no_depth = !d.preview_has_depth;
        sky->preview = gpu_make_pipeline(&p);
    }
}

// Each handle is tested before its release and the record is zeroed at the end, so a partly filled
// record is accepted and a second call does nothing.
void lighting_skybox_destroy(LightingSkybox* sky) {
    if (sky->preview.generation) gpu_destroy_pipeline(sky->preview);
    if (gpu_handle_generation(sky->downsample.id)) gpu_destroy_compute_pipeline(sky->downsample);
    if (gpu_handle_generation(sky->prefilter.id)) gpu_destroy_compute_pipeline(sky->prefilter);
    if (live(sky->cube)) gpu_destroy_texture(sky->cube);
    if (live(sky->chain)) gpu_destroy_texture(sky->chain);
    if (live(sky->extra)) gpu_destroy_texture(sky->extra);
    memset(sky, 0, sizeof *sky);
}

f32 lighting_skybox_mip_roughness(u32 mip, u32 mips) {
    if (mips <= 1) return 0.0f;
    f32 x = (f32)mip / (f32)(mips - 1);
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    // The smaller root of 0.7 r^2 - 1.7 r + x = 0. With 5 mips, mip 1 has x = 0.25 and r =
    // 1.2142857 - sqrt(1.1173) = about 0.157; mip 2 gives about 0.342 and mip 4 gives 1.
    const f32 r = 1.2142857f - sqrtf(fmaxf(1.4744898f - 1.4285713f * x, 0.0f));
    return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
}

// Creates the chain on the first call and reuses it afterwards. The downsample pipeline's status
// is not tested here: lighting_skybox_update does that before calling, and any other caller has to
// as well.
GpuTexture lighting_skybox_build_chain(LightingSkybox* sky, GpuTexture source) {
    if (!live(sky->chain)) {
        u32 mips = 1;
        // Size 256 halves eight times to reach 1, giving 9 mips.
        for (u32 s = sky->size; s > 1; s >>= 1) ++mips;
        sky->chain_mips = mips;
        sky->chain = make_cube(sky->size, mips, "lighting_skybox: src_chain");
    }
    if (!gpu_texture_is_ready(sky->chain) || !gpu_texture_is_ready(source)) return GpuTexture{};
    // Every mip to the storage state first: the passes then never meet a cube whose mips are in
    // different states (a storage barrier covers the whole texture).
    gpu_texture_transition(sky->chain, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(sky->downsample);
    // Ascending order is required, since mip i averages the texels that the pass before it wrote
    // to mip i - 1.
    for (u32 i = 0; i < sky->chain_mips; ++i) {
        const u32 face = sky->size >> i ? sky->size >> i : 1;
        LightingSkyboxDownsampleParams p = {face, i ? i - 1 : 0, i ? 1u : 0u, 0};
        downsample(sky, sky->chain, i, sky->chain_mips, source, &p, i ? i - 1 : 0);
    }
    // The passes that follow sample the chain as src_cubemap, so it has to leave the storage
    // state.
    gpu_texture_transition(sky->chain, GPU_RESOURCE_USAGE_READ);
    return sky->chain;
}

// With the defaults, a first update that builds the chain records 9 + 1 + 4 = 14 dispatches. A
// return of 0 leaves last_source and built alone, so the next call tries again.
b32 lighting_skybox_update(LightingSkybox* sky, LightingSkyboxSource source) {
    // Compares the texture id alone: neither has_mips nor the texture's contents are looked at.
    // `built` keeps an id of 0 from matching the zeroed record.
    if (sky->built && source.texture == sky->last_source) return 1;
    const GpuTexture src = gpu_texture_from_id(source.texture);
    if (!live(src) || !gpu_texture_is_ready(src) || !gpu_texture_is_ready(sky->cube) || !pipelines_ready(sky)) return 0;
    GpuTexture chain = {};
    GpuTextureInfo info = {};
    // All conditions must hold: a 512-wide source with mips still goes through the chain when the
    // cube is 256, because the filter's mip choice is tied to the IBL size.
    if (source.has_mips && gpu_get_texture_info(src, &info) && info.width == sky->size && info.mip_count > 1)
        chain = src;
    else
        chain = lighting_skybox_build_chain(sky, src);
    // Leaves before the cube is touched, so an earlier result stays usable.
    if (!live(chain)) return 0;

    gpu_texture_transition(sky->cube, GPU_RESOURCE_USAGE_WRITE);
    // Needed even after a chain build, because the other branch has not applied this pipeline.
    gpu_apply_compute_pipeline(sky->downsample);
    const LightingSkyboxDownsampleParams top = {sky->size, 0, 0, 0};
    downsample(sky, sky->cube, 0, sky->mips, chain, &top, 0);

    gpu_apply_compute_pipeline(sky->prefilter);
    for (u32 i = 1; i < sky->mips; ++i) {
        // Falls back to 1 when there are more mips than halvings: size 4 at mip 3 would shift to
        // 0.
        const u32 face = sky->size >> i ? sky->size >> i : 1;
        const LightingSkyboxPrefilterParams p = {lighting_skybox_mip_roughness(i, sky->mips), face, sky->samples,
                                                 sky->size};
        env_prefilter_uav_Bindings a = {};
        a.storage_u0 = sky->cube;
        a.src_cubemap = chain;
        GpuComputeBindings b;
        env_prefilter_uav_bindings(&b, a);
        b.storage_textures[0].mip = i;
        gpu_apply_compute_bindings(&b);
        gpu_apply_compute_uniforms(0, &p, sizeof p);
        gpu_dispatch(groups(face), groups(face), 6);
        sky->dispatch_count++;
    }
    gpu_texture_transition(sky->cube, GPU_RESOURCE_USAGE_READ);
    // Recorded after the last pass, so that no early return can mark the source as done.
    sky->last_source = source.texture;
    sky->built = 1;
    return 1;
}

GpuTexture lighting_skybox_cube(const LightingSkybox* sky) { return sky->cube; }

u32 lighting_skybox_cube_descriptor(const LightingSkybox* sky) { return gpu_get_texture_srv_index(sky->cube); }

GpuTexture lighting_skybox_extra_texture(const LightingSkybox* sky, u32* out_srv_index) {
    // Index 0 goes with a null handle; test the returned handle to tell whether there is a
    // texture.
    if (out_srv_index) *out_srv_index = live(sky->extra) ? gpu_get_texture_srv_index(sky->extra) : 0;
    return sky->extra;
}

void lighting_skybox_draw_preview(LightingSkybox* sky, const f32 matrix[16]) {
    if (!sky->preview.generation || gpu_pipeline_status(sky->preview) != GPU_PIPELINE_READY) return;
    gpu_apply_pipeline(sky->preview);
    // The bindless record takes the cube's index as its push constant; its per-binding twin binds it.
    if (cubemap_texture_test_desc()->has_srv_heap) {
        const u32 index = lighting_skybox_cube_descriptor(sky);
        gpu_set_push_constants(&index, 4);
    } else {
        GpuBindings b = {};
        b.texture_count = 1;
        b.textures[0] = sky->cube;
        if (!gpu_apply_bindings(&b)) return;
    }
    gpu_apply_uniform_data(0, matrix, 64);
    gpu_draw(3, 1);
}

// Planes need unit-length normals for the sum to be a distance in the radius's units. At distance
// -2 a sphere of radius 3 is kept and one of radius 1 rejected; touching from outside counts as
// inside. Each plane is tested alone, so a sphere outside near a corner can still return 1.
b32 lighting_sphere_in_planes(const f32 planes[6][4], const f32 centre[3], f32 radius) {
    for (u32 i = 0; i < 6; ++i) {
        const f32* p = planes[i];
        if (p[0] * centre[0] + p[1] * centre[1] + p[2] * centre[2] + p[3] < -radius) return 0;
    }
    return 1;
}
