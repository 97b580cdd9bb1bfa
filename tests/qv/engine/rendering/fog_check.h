// The height fog's model on the CPU for the frame tests: the light it scatters toward the eye along a
// ray, its transmittance over a stretch of that ray, and the comparison of a fogged output byte with
// the model's linear colour.
#pragma once

#include <math.h>

#include "qv/src/engine/rendering/features/fog.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"

// The light the height fog scatters toward the eye along the unit ray `dir` (linear, as the lit
// colour): its albedo lit by the scene's sun through the phase function and by its ambient light.
inline void height_fog_light(const HeightFogParams& p, const StandardSceneParams& sp, vec3 dir, f32 out[3]) {
    const f32* d = sp.lights[0].direction;
    const f32 dl = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const f32 cos_to_sun = -(dir.x * d[0] + dir.y * d[1] + dir.z * d[2]) / dl;
    const f32 phase = height_fog_phase(p.anisotropy, cos_to_sun);
    const f32 albedo[3] = {lit_srgb_to_linear(p.albedo.r), lit_srgb_to_linear(p.albedo.g), lit_srgb_to_linear(p.albedo.b)};
    for (u32 c = 0; c < 3; ++c)
        out[c] = albedo[c] * (sp.lights[0].color[c] * sp.lights[0].intensity * 3.14159265f * phase +
                              sp.ambient_color[c] * sp.ambient_intensity);
}

// The share of the light from distance d along the unit ray `dir` that reaches an eye at height
// eye_y; the sky (a distance past every end, as the sky shaders give it) is seen over the whole
// stretch up to `max_distance`.
inline f32 height_fog_ray_transmittance(const HeightFogParams& p, f32 eye_y, vec3 dir, f32 d) {
    const f32 s0 = fmaxf(p.start_distance, 0.0f);
    const f32 s = fmaxf(fminf(d, p.max_distance) - s0, 0.0f);
    return fmaxf(1.0f - p.max_opacity, expf(-height_fog_optical_depth(&p, eye_y + dir.y * s0, dir.y, s)));
}

// Whether the output byte `got` of channel c shows the linear colour `want`: within `bytes` sRGB
// steps, or (bytes 0) within `rel` of it plus the rounding of two frames through the HDR target
// (6 mantissa bits in red and green, 5 in blue), or within the output's one-step rounding.
inline b32 fog_byte_matches(u8 got, f32 want, f32 bytes, f32 rel, u32 c, f32* diff_bytes = nullptr) {
    const f32 hdr_step = c == 2 ? 1.0f / 32.0f : 1.0f / 64.0f;
    want = want > 1.0f ? 1.0f : want;
    const f32 db = fabsf((f32)got - lit_linear_to_srgb(want) * 255.0f);
    const f32 dl = fabsf(lit_srgb_to_linear((f32)got / 255.0f) - want);
    if (diff_bytes) *diff_bytes = db;
    return bytes > 0.0f ? db <= bytes : (dl <= (rel + hdr_step) * want || db <= 1.0f);
}
