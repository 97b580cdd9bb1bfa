// The physically based sky's record, passes and CPU evaluation (sky_atmosphere.h).
#include "qv/src/engine/rendering/sky_atmosphere.h"
#include "qv/src/engine/rendering/render_helpers.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_barrier.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer_settings.h"

namespace {

// Renders the sky's lookup textures with compute passes and evaluates the same atmosphere on the
// CPU. Parameters, sun and viewer are first turned into one constants block. The transmittance
// texture feeds multi-scattering, and both feed the sky view and the aerial slices; the SH
// projection and cube capture then read the sky view. A dirty flag guards the two base textures,
// and the sky view is redrawn when they, its mapping, the viewer's radius or the sun's height
// change. Passes leave their output in the read state, which the next pass depends on.
constexpr f32 kPi = 3.14159265f;

b32 live(GpuTexture t) { return t.generation != 0; }

void destroy_texture(GpuTexture* t) {
    if (live(*t)) gpu_destroy_texture(*t);
    *t = {};
}

b32 ready(GpuComputePipeline p) { return gpu_compute_pipeline_status(p) == GPU_PIPELINE_READY; }

// The aerial pass's 288-byte block.
struct AerialBlock {
    SkyAtmosphereConstants constants;
    f32 inv_view_proj_rot[16];  // as the shaders read matrices
    f32 forward[3];
    f32 pad;
    f32 km_per_slice, slice_count;
    f32 zero[2];
};
// The members after the constants take 64 + 16 + 16 = 96 bytes, so this also pins
// SkyAtmosphereConstants to 192.
static_assert(sizeof(AerialBlock) == 288, "the aerial block is 288 bytes");

// The index follows the descs array in sky_atmosphere_init: 0 transmittance, 1 multi-scattering, 2
// sky view, 3 SH projection, 4 cube capture, 5 aerial. Reordering that array means changing the
// callers. Transitions and the dispatch are left to the caller.
void apply(SkyAtmosphere* sky, u32 index, GpuComputeBindings* b, const void* uniforms, u32 size) {
    gpu_apply_compute_pipeline(sky->pipelines[index]);
    gpu_apply_compute_bindings(b);
    gpu_apply_compute_uniforms(0, uniforms, size);
}

f32 length3(const f32 v[3]) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// Coefficients are per kilometre, since they get multiplied by lengths in kilometres, and the
// sun's diameter is in radians. The ground albedo keeps its zero from the initialiser, so the
// default ground reflects nothing.
SkyAtmosphereParams sky_atmosphere_default_params() {
    SkyAtmosphereParams p = {};
    p.bottom_radius_km = 6360.0f;
    p.top_radius_km = 6460.0f;
    const f32 rayleigh[3] = {0.005802f, 0.013558f, 0.0331f};
    const f32 ozone[3] = {0.00065f, 0.001881f, 0.000085f};
    for (u32 c = 0; c < 3; ++c) {
        p.rayleigh_scattering[c] = rayleigh[c];
        p.mie_scattering[c] = 0.003996f;
        p.mie_absorption[c] = 0.000444f;
        p.ozone_absorption[c] = ozone[c];
    }
    p.rayleigh_scale_height_km = 8.0f;
    p.mie_scale_height_km = 1.2f;
    p.mie_phase_g = 0.8f;
    p.ozone_center_km = 25.0f;
    p.ozone_width_km = 30.0f;
    p.multi_scattering_factor = 1.0f;
    p.sun_angular_diameter = 0.00930842f;
    return p;
}

GpuTexture sky_atmosphere_make_lut_texture(u32 width, u32 height) {
    return render_storage_texture("sky_atmosphere: sky_lut_texture", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA16F,
                                  width, height, 1);
}

// The old sky view handle and size are read before the record is cleared, so sky must hold zeros
// or an earlier state, not uninitialised memory. A live 192 x 108 texture is carried over; null
// params select the defaults.
void sky_atmosphere_init(SkyAtmosphere* sky, const SkyAtmosphereParams* params) {
    const GpuTexture keep = sky->sky_view;
    const u32 kw = sky->sky_view_width, kh = sky->sky_view_height;
    memset(sky, 0, sizeof *sky);
    sky->params = params ? *params : sky_atmosphere_default_params();
    sky->dirty = 1;
    sky->transmittance = sky_atmosphere_make_lut_texture(SKY_TRANSMITTANCE_WIDTH, SKY_TRANSMITTANCE_HEIGHT);
    sky->multi_scattering = sky_atmosphere_make_lut_texture(SKY_MULTI_SCATTERING_SIZE, SKY_MULTI_SCATTERING_SIZE);
    GpuComputePipelineDesc* descs[SKY_PIPELINE_COUNT] = {sky_transmittance_lut_desc(), sky_multi_scattering_lut_desc(),
                                                         sky_view_lut_desc(),          sky_sh_project_desc(),
                                                         sky_cube_capture_desc(),      sky_aerial_lut_desc()};
    for (u32 i = 0; i < SKY_PIPELINE_COUNT; ++i) sky->pipelines[i] = gpu_make_compute_pipeline(descs[i]);
    GpuBufferDesc b = {};
    b.kind = 2;
    b.usage = GPU_BUFFER_GPU_WRITE;
    b.size = 144;
    b.stride = 16;
    // Readers that come before the first projection get zero coefficients: 144 bytes are nine
    // elements of 16.
    const u8 zeros[144] = {};
    b.data = zeros;
    b.allow_readback = 1;
    b.label = "sky SH";
    sky->sh = gpu_make_buffer(&b);
    sky->sky_view_p0 = 4.0f;
    sky->sky_view_p1 = 14.0f;
    sky->sky_view_width = 192;
    sky->sky_view_height = 108;
    sky->sky_view = (live(keep) && kw == 192 && kh == 108) ? keep : sky_atmosphere_make_lut_texture(192, 108);
}

void sky_atmosphere_destroy(SkyAtmosphere* sky) {
    destroy_texture(&sky->transmittance);
    destroy_texture(&sky->multi_scattering);
    destroy_texture(&sky->sky_view);
    destroy_texture(&sky->aerial);
    destroy_texture(&sky->capture);
    for (GpuComputePipeline& p : sky->pipelines)
        if (gpu_handle_generation(p.id)) gpu_destroy_compute_pipeline(p);
    if (sky->sh.id) gpu_destroy_buffer(sky->sh);
    memset(sky, 0, sizeof *sky);
}

void sky_atmosphere_set_params(SkyAtmosphere* sky, const SkyAtmosphereParams* params) {
    sky->params = *params;
    sky->dirty = 1;
}

void sky_atmosphere_set_sky_lut_size(SkyAtmosphere* sky, u32 width, u32 height, f32 p0, f32 p1) {
    sky->sky_view_p0 = p0;
    sky->sky_view_p1 = p1;
    // A new p0 or p1 changes what the texels mean, so the contents are stale even when the texture
    // itself can stay.
    sky->sky_view_valid = 0;
    if (width == sky->sky_view_width && height == sky->sky_view_height && live(sky->sky_view)) return;
    destroy_texture(&sky->sky_view);
    sky->sky_view_width = width;
    sky->sky_view_height = height;
    sky->sky_view = sky_atmosphere_make_lut_texture(width, height);
}

// Switches the aerial texture, not the sky view. Its slices lie side by side as 32 x 32 tiles in
// one 2D texture, and a call that changes nothing returns early, so the texture is not made twice.
void sky_atmosphere_enable_sky_lut(SkyAtmosphere* sky, b32 on) {
    if (!!on == !!sky->aerial_enabled) return;
    sky->aerial_enabled = on ? 1u : 0u;
    if (on) sky->aerial = sky_atmosphere_make_lut_texture(SKY_AERIAL_SLICES * 32, 32);
    else destroy_texture(&sky->aerial);
}

void sky_atmosphere_enable_capture(SkyAtmosphere* sky, b32 on) {
    if (!!on == live(sky->capture)) return;
    if (!on) {
        destroy_texture(&sky->capture);
        return;
    }
    sky->capture = render_storage_texture("sky_atmosphere: capture", GPU_TEXTURE_KIND_CUBE, GPU_TEXTURE_FORMAT_RGBA16F,
                                          SKY_CAPTURE_SIZE, SKY_CAPTURE_SIZE, 1);
}

void sky_atmosphere_constants(SkyAtmosphereConstants* out, const SkyAtmosphere* sky, const f32 sun_direction[3],
                              const f32 viewer[3], f32 altitude_m) {
    const SkyAtmosphereParams* p = &sky->params;
    SkyAtmosphereConstants c = {};
    for (u32 k = 0; k < 3; ++k) {
        c.rayleigh_scattering[k] = p->rayleigh_scattering[k];
        c.mie_scattering[k] = p->mie_scattering[k];
        c.mie_extinction[k] = p->mie_scattering[k] + p->mie_absorption[k];
        c.mie_absorption[k] = p->mie_absorption[k];
        c.absorption_extinction[k] = p->ozone_absorption[k];
        c.ground_albedo[k] = p->ground_albedo[k];
        c.sun_direction[k] = sun_direction[k];
        c.camera_position[k] = viewer[k];
    }
    c.bottom_radius = p->bottom_radius_km;
    c.top_radius = p->top_radius_km;
    c.mie_phase_g = p->mie_phase_g;
    c.rayleigh_density_exp_scale = -1.0f / p->rayleigh_scale_height_km;
    c.mie_density_exp_scale = -1.0f / p->mie_scale_height_km;
    c.absorption_center = p->ozone_center_km;
    // The ozone density is a tent written as two lines in the height h. With centre 25 and width
    // 30, w is 15: h / 15 - 10 / 15 climbs from 0 at 10 km to 1 at 25 km, and 40 / 15 - h / 15
    // falls back to 0 at 40 km. The minimum on w prevents a division by zero.
    const f32 w = fmaxf(0.5f * p->ozone_width_km, 0.001f), ctr = p->ozone_center_km;
    c.absorption_linear0 = 1.0f / w;
    c.absorption_constant0 = (w - ctr) / w;
    c.absorption_linear1 = -1.0f / w;
    c.absorption_constant1 = (ctr + w) / w;
    // A zero sun direction is left as it is instead of being divided by its length.
    const f32 sl = length3(sun_direction);
    if (sl > 0.0f)
        for (f32& s : c.sun_direction) s /= sl;
    c.multi_scattering_factor = p->multi_scattering_factor;
    const f32 half = 0.5f * p->sun_angular_diameter;
    c.sun_angular_radius = half;
    // The viewer is placed on the y axis above the planet's centre, so the length of
    // planet_position is the radius that sky_atmosphere_update_luts compares.
    c.planet_position[1] = sky_atmosphere_altitude_to_radius(sky, altitude_m);
    // Solid angle of the cone the sun fills. The default diameter gives about 0.000068 steradians,
    // so an inverse near 14,700; a diameter so small that the cosine rounds to 1 gives 0.
    const f32 den = 2.0f * kPi * (1.0f - cosf(half));
    c.sun_inv_solid_angle = den > 0.0f ? 1.0f / den : 0.0f;
    c.lut_sizes[0] = (f32)SKY_TRANSMITTANCE_WIDTH;
    c.lut_sizes[1] = (f32)SKY_TRANSMITTANCE_HEIGHT;
    c.lut_sizes[2] = c.lut_sizes[3] = (f32)SKY_MULTI_SCATTERING_SIZE;
    c.sky_view_width = sky->sky_view_width;
    c.sky_view_height = sky->sky_view_height;
    c.sky_view_p0 = sky->sky_view_p0;
    c.sky_view_p1 = sky->sky_view_p1;
    *out = c;
}

b32 sky_atmosphere_pipelines_ready(const SkyAtmosphere* sky) {
    for (GpuComputePipeline p : sky->pipelines)
        if (!ready(p)) return 0;
    return 1;
}

// Returns 1 when the sky view was redrawn, not when the work merely could not start. While a
// texture is not ready the dirty flag stays set, so a later call still does the base passes.
b32 sky_atmosphere_update_luts(SkyAtmosphere* sky, const SkyAtmosphereConstants* c) {
    if (!gpu_texture_is_ready(sky->transmittance) || !gpu_texture_is_ready(sky->multi_scattering) ||
        !gpu_texture_is_ready(sky->sky_view))
        return 0;
    GpuComputeBindings b;
    if (sky->dirty) {
        gpu_texture_transition(sky->transmittance, GPU_RESOURCE_USAGE_WRITE);
        apply(sky, 0, sky_transmittance_lut_bindings(&b, {sky->transmittance}), c, sizeof *c);
        // This division does not round up, so the constant sizes need to be multiples of 8; the
        // sky view, whose size the caller picks, rounds up below.
        gpu_dispatch(SKY_TRANSMITTANCE_WIDTH / 8, SKY_TRANSMITTANCE_HEIGHT / 8, 1);
        gpu_texture_transition(sky->transmittance, GPU_RESOURCE_USAGE_READ);
        gpu_texture_transition(sky->multi_scattering, GPU_RESOURCE_USAGE_WRITE);
        apply(sky, 1, sky_multi_scattering_lut_bindings(&b, {sky->multi_scattering, sky->transmittance}), c, sizeof *c);
        gpu_dispatch(SKY_MULTI_SCATTERING_SIZE, SKY_MULTI_SCATTERING_SIZE, 1);
        gpu_texture_transition(sky->multi_scattering, GPU_RESOURCE_USAGE_READ);
        sky->dirty = 0;
        // The sky view was computed from the old base textures, so it must be redrawn even if
        // viewer and sun stand still.
        sky->sky_view_valid = 0;
        sky->base_passes++;
    }
    // The sky view is keyed by the viewer's radius and the cosine between up and the sun. Turning
    // the sun around the vertical leaves both unchanged and costs no pass. Exact comparison works
    // because unchanged inputs repeat the same arithmetic.
    const f32 m = length3(c->planet_position);
    const f32 g = m > 0.0f ? (c->planet_position[0] * c->sun_direction[0] + c->planet_position[1] * c->sun_direction[1] +
                              c->planet_position[2] * c->sun_direction[2]) / m
                           : 0.0f;
    if (sky->sky_view_valid && m == sky->sky_view_radius && g == sky->sky_view_sun_cos) return 0;
    gpu_texture_transition(sky->sky_view, GPU_RESOURCE_USAGE_WRITE);
    apply(sky, 2, sky_view_lut_bindings(&b, {sky->sky_view, sky->transmittance, sky->multi_scattering}), c, sizeof *c);
    gpu_dispatch((sky->sky_view_width + 7) / 8, (sky->sky_view_height + 7) / 8, 1);
    gpu_texture_transition(sky->sky_view, GPU_RESOURCE_USAGE_READ);
    sky->sky_view_valid = 1;
    sky->sky_view_radius = m;
    sky->sky_view_sun_cos = g;
    sky->sky_view_passes++;
    return 1;
}

// Nothing is cached here, since the result depends on the camera. It takes its constants from the
// record, so sky_atmosphere_constants must have filled them first.
void sky_atmosphere_render_aerial(SkyAtmosphere* sky, const RendererView* view) {
    if (!view || !sky->aerial_enabled || !gpu_texture_is_ready(sky->aerial)) return;
    AerialBlock block = {};
    block.constants = sky->constants;
    renderer_scene_write_matrix((u32*)block.inv_view_proj_rot, 0, &view->inv_view_proj_rotation);
    block.forward[0] = view->forward.x;
    block.forward[1] = view->forward.y;
    block.forward[2] = view->forward.z;
    block.km_per_slice = SKY_AERIAL_KM_PER_SLICE;
    block.slice_count = (f32)SKY_AERIAL_SLICES;
    gpu_texture_transition(sky->aerial, GPU_RESOURCE_USAGE_WRITE);
    GpuComputeBindings b;
    apply(sky, 5, sky_aerial_lut_bindings(&b, {sky->aerial, sky->transmittance, sky->multi_scattering}), &block,
          sizeof block);
    gpu_dispatch(4, 4, SKY_AERIAL_SLICES);
    gpu_texture_transition(sky->aerial, GPU_RESOURCE_USAGE_READ);
}

void sky_atmosphere_project_sh(SkyAtmosphere* sky, const SkyAtmosphereConstants* c) {
    gpu_buffer_transition(sky->sh, GPU_RESOURCE_USAGE_WRITE);
    GpuComputeBindings b;
    apply(sky, 3, sky_sh_project_bindings(&b, {sky->sh, sky->sky_view}), c, sizeof *c);
    gpu_dispatch(1, 1, 1);
    gpu_buffer_transition(sky->sh, GPU_RESOURCE_USAGE_READ);
}

// Constants are refreshed even while pipelines still load. The aerial pass comes after the base
// textures it samples, and the SH projection follows a redrawn sky view, its source.
b32 sky_atmosphere_update(SkyAtmosphere* sky, const SkyAtmosphereInputs* in) {
    sky_atmosphere_constants(&sky->constants, sky, in->sun_direction, in->viewer_position, in->altitude_m);
    if (!sky_atmosphere_pipelines_ready(sky)) return 0;
    const b32 changed = sky_atmosphere_update_luts(sky, &sky->constants);
    if (in->view && sky->aerial_enabled) sky_atmosphere_render_aerial(sky, in->view);
    if (changed && in->want_sh) sky_atmosphere_project_sh(sky, &sky->constants);
    return changed;
}

// Needs sky_atmosphere_enable_capture and a valid sky view beforehand, otherwise it returns 0 and
// leaves the cube untouched. The dispatch depth of 6 covers the cube's faces.
b32 sky_atmosphere_capture_with(SkyAtmosphere* sky, const SkyAtmosphereConstants* c) {
    if (!live(sky->capture) || !gpu_texture_is_ready(sky->capture) || !sky->sky_view_valid ||
        !ready(sky->pipelines[4]))
        return 0;
    gpu_texture_transition(sky->capture, GPU_RESOURCE_USAGE_WRITE);
    GpuComputeBindings b;
    apply(sky, 4, sky_cube_capture_bindings(&b, {sky->capture, sky->sky_view}), c, sizeof *c);
    gpu_dispatch(SKY_CAPTURE_SIZE / 8, SKY_CAPTURE_SIZE / 8, 6);
    gpu_texture_transition(sky->capture, GPU_RESOURCE_USAGE_READ);
    return 1;
}

// Works on a copy, so the record keeps its own camera position. Only that field changes: the
// planet position stays the one from the last update.
b32 sky_atmosphere_capture(SkyAtmosphere* sky, const f32 position[3]) {
    SkyAtmosphereConstants c = sky->constants;
    memcpy(c.camera_position, position, 12);
    return sky_atmosphere_capture_with(sky, &c);
}

void sky_atmosphere_aerial_params(SkyAerialParams* out, const SkyAtmosphere* sky, f32 exposure, const f32 scale[3]) {
    memset(out, 0, sizeof *out);
    if (!sky->aerial_enabled || !live(sky->aerial)) return;
    for (u32 c = 0; c < 3; ++c) out->sun_illuminance[c] = scale[c] * exposure;
    out->enabled = 1;
    out->lut_idx = gpu_get_texture_srv_index(sky->aerial);
    out->km_per_slice = SKY_AERIAL_KM_PER_SLICE;
    out->slice_count = (f32)SKY_AERIAL_SLICES;
}

// ---------------------------------------------------------------------------
// CPU evaluation

f32 sky_atmosphere_altitude_to_radius(const SkyAtmosphere* sky, f32 metres) {
    // Metres become kilometres: 1500 m gives 6361.5 with the default radius. The 1 m floor keeps
    // the viewer off the ground sphere, where sky_ray_sphere_distance reports a hit at 0 even for
    // a ray going up.
    return fmaxf(metres * 0.001f, 0.001f) + sky->params.bottom_radius_km;
}

void sky_atmosphere_extinction_at(f32 out[3], const SkyAtmosphereParams* p, const f32 position[3]) {
    const f32 h = length3(position) - p->bottom_radius_km;
    const f32 rayleigh = expf(-h / p->rayleigh_scale_height_km);
    const f32 mie = expf(-h / p->mie_scale_height_km);
    const f32 half = fmaxf(0.5f * p->ozone_width_km, 0.001f);
    // The same tent as the two lines in sky_atmosphere_constants, folded into one expression and
    // clamped; the two must change together.
    const f32 ozone = fminf(fmaxf(1.0f - fabsf(h - p->ozone_center_km) / half, 0.0f), 1.0f);
    for (u32 c = 0; c < 3; ++c)
        out[c] = (p->mie_scattering[c] + p->mie_absorption[c]) * mie + p->rayleigh_scattering[c] * rayleigh +
                 p->ozone_absorption[c] * ozone;
}

// Gives the nearest hit at or ahead of the origin, or -1 for none, in multiples of d's length.
// From z = -5 along +z, a sphere of radius 2 at the origin has roots 3 and 7, so 3 is returned;
// from inside, the first root is negative and the second is the exit.
f32 sky_ray_sphere_distance(const f32 o[3], const f32 d[3], const f32 centre[3], f32 radius) {
    const f32 a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (a == 0.0f) return -1.0f;
    const f32 oc[3] = {o[0] - centre[0], o[1] - centre[1], o[2] - centre[2]};
    const f32 b = 2.0f * (oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2]);
    const f32 c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - radius * radius;
    const f32 disc = b * b - 4.0f * a * c;
    if (disc < 0.0f) return -1.0f;
    const f32 s = sqrtf(disc);
    const f32 t0 = (-b - s) / (2.0f * a), t1 = (-b + s) / (2.0f * a);
    if (t0 >= 0.0f) return t0;
    if (t1 >= 0.0f) return t1;
    return -1.0f;
}

void sky_atmosphere_transmittance(f32 out[3], const SkyAtmosphere* sky, f32 r, f32 mu, u32 n) {
    out[0] = out[1] = out[2] = 1.0f;
    if (n == 0) return;
    const SkyAtmosphereParams* p = &sky->params;
    const f32 o[3] = {0.0f, r, 0.0f}, d[3] = {sqrtf(fmaxf(1.0f - mu * mu, 0.0f)), mu, 0.0f}, zero[3] = {0, 0, 0};
    const f32 f = sky_ray_sphere_distance(o, d, zero, p->bottom_radius_km);
    const f32 t = sky_ray_sphere_distance(o, d, zero, p->top_radius_km);
    // The path ends at the ground if the ray hits it, otherwise at the top of the atmosphere; a
    // ray that misses both spheres has length 0 and transmittance 1.
    const f32 len = f < 0.0f ? fmaxf(t, 0.0f) : (t > 0.0f ? fminf(t, f) : 0.0f);
    f32 depth[3] = {0, 0, 0};
    for (u32 i = 0; i < n; ++i) {
        const f32 a = (f32)i / (f32)n, b = (f32)(i + 1) / (f32)n;
        // Squared spacing puts short steps near the start: with n = 4 and a length of 100 the
        // borders are 0, 6.25, 25, 56.25 and 100. Each step is sampled at its middle.
        const f32 s0 = a * a * len, s1 = b * b * len, s = 0.5f * (s0 + s1);
        const f32 y = r + mu * s;
        // Extinction depends on the distance from the centre alone, so the sample is moved onto
        // the y axis at its true radius.
        const f32 pos[3] = {0.0f, sqrtf(s * s * (1.0f - mu * mu) + y * y), 0.0f};
        f32 e[3];
        sky_atmosphere_extinction_at(e, p, pos);
        for (u32 c = 0; c < 3; ++c) depth[c] += e[c] * (s1 - s0);
    }
    for (u32 c = 0; c < 3; ++c) out[c] = expf(-depth[c]);
}

f32 sky_atmosphere_sun_visibility(const SkyAtmosphere* sky, f32 r, f32 mu) {
    const f32 k = sky->params.bottom_radius_km / r;
    // Angle from straight up to the horizon: 90 degrees on the ground and more above it, as the
    // ground drops away. The clamp covers an r below the ground radius.
    const f32 h = acosf(-sqrtf(fmaxf(1.0f - k * k, 0.0f)));
    const f32 s = acosf(fminf(fmaxf(mu, -1.0f), 1.0f));
    const f32 g = 0.5f * sky->params.sun_angular_diameter;
    if (g <= 0.0f) return s < h ? 1.0f : 0.0f;
    if (s + g <= h) return 1.0f;
    if (s - g >= h) return 0.0f;
    // The share falls linearly with the angle, not with the covered disc area: 1 when the lower
    // edge touches the horizon, 0.5 with the sun's centre on it, and 0 once the upper edge has
    // sunk.
    return fminf(fmaxf((h - s) / sky->params.sun_angular_diameter + 0.5f, 0.0f), 1.0f);
}
