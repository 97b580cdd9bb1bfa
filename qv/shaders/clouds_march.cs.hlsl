// The cloud march at a quarter of the size: thread (x, y) marches the full-size pixel
// (4x + sub_pixel.x, 4y + sub_pixel.y). Its view ray (inv_view_proj_rot) from the eye at
// (0, camera.y, 0) crosses the layer shell [bottom_radius + min_height, bottom_radius + max_height]
// over [t0, t1], cut at the scene depth when has_depth and the pixel holds geometry, and at
// max_ray_distance. Fixed steps: dt = clamp((t1 - t0) / 64, min_step, max_step), growing by
// perspective_step_scale each step, at most max_iterations, the first offset by the pixel's
// place in its 4 x 4 block (an ordered dither of the step);
// the march stops below min_transmittance. Per sample of density above min_density (extinction
// e = density x (scattering + absorption), scattering s = density x scattering):
//   light tau = the bsm's optical depth (cascade by view distance) + iterations_to_sun samples
//     toward the sun at min_secondary_step x secondary_step_scale^k (these and the ground
//     samples reuse the sample's weather texel and turbulence shift);
//   sun = sun_illuminance x multiple-scattering phase(cos(view, sun), tau) x powder, powder =
//     lerp(1, 1 - exp(-density x powder_exponent), powder_scale);
//   sky = (flat_ambient + (SH band 0 + half the up band) x sh_scale) x sky_light_scale x (0.5 +
//     0.5 f), f the height in the shell (the sky's mean radiance: the phase integrates to 1);
//   ground bounce = sun_illuminance x sun.y x 0.3 / pi (a ground of albedo 0.3) x 0.5 (the lower
//     half of the sphere) x ground_bounce_scale x exp(-ground tau) (iterations_to_ground samples
//     downward); ambient_overcast adds rgb x a;
//   Beer-Lambert, energy-conserving: L += T x s x (sun + sky) x (1 - exp(-e dt)) / e; T *= exp(-e dt).
// Aerial perspective (when aerial_sun is not zero): at the clouds' mean distance the aerial slice
// gives (in-scatter, transmittance): L = L x a + rgb x aerial_sun x (1 - T).
// Out: quarter A = (L, T); quarter B = (mean cloud distance, screen motion of that point from
// prev_view_proj (uv now - uv then), 1).
StructuredBuffer<float4> sky_sh : register(t12, space1);
Texture2D<float4> weather_tex : register(t2, space2);
Texture3D<float4> shape_tex : register(t3, space2);
Texture3D<float4> detail_tex : register(t4, space2);
Texture2D<float4> turbulence_tex : register(t5, space2);
Texture2D<float4> bsm_tex : register(t6, space2);
Texture2D<float4> aerial_tex : register(t7, space2);
Texture2D<float> depth_tex : register(t8, space2);
SamplerState linear_sampler : register(s9, space2);
SamplerState clamp_sampler : register(s10, space2);
SamplerState point_sampler : register(s11, space2);

#include "clouds_image.hlsli"
cbuffer _CloudsMarchParams : register(b0, space0) {
    CLOUDS_IMAGE_FIELDS
    float4x4 inv_view_proj_rot;
    float4x4 prev_view_proj;
    float4x4 light_view_proj[4];
    float4 cascade_splits;
    float3 camera_forward;
    float depth_a;
    float3 flat_ambient;
    float depth_b;
    float3 sh_scale;
    uint cascade_count;
    float3 aerial_sun;
    float aerial_km_per_slice;
    uint2 full_size;
    uint2 sub_pixel;
    uint max_iterations;
    float min_step;
    float max_step;
    float max_ray_distance;
    float perspective_step_scale;
    float min_density;
    float min_extinction;
    float min_transmittance;
    uint iterations_to_sun;
    uint iterations_to_ground;
    float min_secondary_step;
    float secondary_step_scale;
    float powder_scale;
    float powder_exponent;
    float shadow_top;
    float max_shadow_filter;
    uint has_depth;
    uint frame;
    float aerial_slices;
    uint march_pad0;
    float4 ambient_overcast;
};
#include "clouds_common.hlsli"

RWTexture2D<float4> quarter_a : register(u0, space0);
RWTexture2D<float4> quarter_b : register(u1, space0);

// Optical depth toward the sun from the bsm at cloud-space q and view distance t.
float bsm_tau(float3 q, float t) {
    if (cascade_count == 0) return 0.0;
    uint c = 0;
    while (c + 1 < cascade_count && t > cascade_splits[c]) ++c;
    float4 clip = mul(float4(q, 1.0), light_view_proj[c]);
    float2 uv = clip.xy * float2(0.5, -0.5) + 0.5;
    if (any(uv < 0.0) || any(uv > 1.0)) return 0.0;
    uint w, h;
    bsm_tex.GetDimensions(w, h);
    float2 tuv = float2((c + uv.x) / max(cascade_count, 1u), uv.y);
    float4 s = bsm_tex.SampleLevel(clamp_sampler, tuv, 0.0);
    if (clip.z <= s.r) return 0.0;
    return min(s.b * (clip.z - s.r), s.g);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint2 qsize = (full_size + 3) / 4;
    if (any(id.xy >= qsize)) return;
    uint2 pixel = min(id.xy * 4 + sub_pixel, full_size - 1);
    float2 uv = (pixel + 0.5) / float2(full_size);
    float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    float4 pv = mul(float4(ndc, 1.0, 1.0), inv_view_proj_rot);
    float3 d = normalize(pv.xyz / pv.w);
    float3 o = float3(0.0, camera.y, 0.0);
    float2 range = clouds_shell(o, d, bottom_radius + min_height, bottom_radius + max_height);
    float limit = max_ray_distance;
    float z = depth_tex.SampleLevel(point_sampler, uv, 0.0);
    if (has_depth != 0 && z > 0.0 && z < 1.0) {
        float4 ps = mul(float4(ndc, z, 1.0), inv_view_proj_rot);
        limit = min(limit, length(ps.xyz / ps.w));
    }
    range.y = min(range.y, limit);
    float3 L = float3(0.0, 0.0, 0.0);
    float T = 1.0, weighted = 0.0, weight = 0.0;
    float3 sun = normalize(sun_direction);
    float cos_theta = dot(d, sun);
    float3 sky = flat_ambient + (sky_sh[0].rgb * 0.282095 + sky_sh[1].rgb * 0.244301) * sh_scale;
    if (range.y > range.x && max_height > min_height) {
        float dt = clamp((range.y - range.x) / 64.0, min_step, max_step);
        // Ordered start offsets: the sixteen pixels of a block start at the sixteen sixteenths of
        // a step, and the resolve's reconstruction weighs them alike (a fixed pattern, the same every frame).
        const uint bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
        float jitter = (bayer[(pixel.y & 3u) * 4u + (pixel.x & 3u)] + 0.5) / 16.0;
        float t = range.x + dt * jitter;
        for (uint k = 0; k < max_iterations && t < range.y && T > min_transmittance; ++k) {
            float3 p = o + d * t;
            float3 q = clouds_space(p);
            float density = 0.0;
            float3 qd = q;
            float4 w = float4(0.0, 0.0, 0.0, 0.0);
            if (!clouds_outside_layers(q.y)) {
                w = clouds_weather(qd, 0.0);
                density = clouds_density_near(q, qd - q, w, true);
            }
            float e = clouds_extinction(density);
            if (density > min_density && e > min_extinction) {
                float tau = bsm_tau(q, t);
                float ls = min_secondary_step;
                float lt = 0.0;
                for (uint j = 0; j < iterations_to_sun; ++j) {
                    lt += ls * 0.5;
                    tau += clouds_extinction(clouds_density_near(clouds_space(p + sun * lt), qd - q, w, false)) * ls;
                    lt += ls * 0.5;
                    ls *= secondary_step_scale;
                }
                float gtau = 0.0;
                ls = min_secondary_step;
                lt = 0.0;
                for (uint g = 0; g < iterations_to_ground; ++g) {
                    lt += ls * 0.5;
                    gtau += clouds_extinction(clouds_density_near(clouds_space(p - normalize(p) * lt), qd - q, w, false)) * ls;
                    lt += ls * 0.5;
                    ls *= secondary_step_scale;
                }
                float powder = lerp(1.0, 1.0 - exp(-density * powder_exponent), powder_scale);
                float f = saturate((q.y - min_height) / max(max_height - min_height, 1.0));
                float3 light = sun_illuminance * clouds_multi_scattering(scatter_anisotropy, multi_scattering_octaves,
                                                                         cos_theta, tau) * powder;
                light += sky * sky_light_scale * (0.5 + 0.5 * f);
                light += sun_illuminance * saturate(sun.y) * (0.3 * 0.5 / CLOUDS_PI) * ground_bounce_scale * exp(-gtau);
                light += ambient_overcast.rgb * ambient_overcast.a;
                float step_t = exp(-e * dt);
                float scatter = density * scattering_coefficient;
                L += T * scatter * light * (1.0 - step_t) / e;
                weighted += t * T * (1.0 - step_t);
                weight += T * (1.0 - step_t);
                T *= step_t;
            }
            t += dt;
            dt *= perspective_step_scale;
        }
    }
    float distance = weight > 0.0 ? weighted / weight : range.x;
    if (any(aerial_sun > 0.0) && weight > 0.0) {
        float slice = clamp(distance * 0.001 / aerial_km_per_slice - 1.0, 0.0, aerial_slices - 1.0);
        float2 auv = float2((floor(slice) * 32.0 + clamp(uv.x * 32.0, 0.5, 31.5)) / (aerial_slices * 32.0), uv.y);
        float4 a = aerial_tex.SampleLevel(clamp_sampler, auv, 0.0);
        L = L * a.a + a.rgb * aerial_sun * (1.0 - T);
    }
    float3 rel = d * max(distance, 1.0);
    float4 prev = mul(float4(rel, 1.0), prev_view_proj);
    float2 prev_uv = prev.w > 1e-6 ? prev.xy / prev.w * float2(0.5, -0.5) + 0.5 : uv;
    quarter_a[id.xy] = float4(L, T);
    quarter_b[id.xy] = float4(distance, uv - prev_uv, 1.0);
}
