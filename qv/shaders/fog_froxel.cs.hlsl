// The height fog's froxel pass (the model in fog_model.hlsli and qv/src/engine/rendering/features/fog.h):
// one thread per froxel column walks its slices front to back. Each froxel's medium (the sun's
// light that reaches it x extinction, extinction) is taken at the jittered froxel centre. Two
// factors are left to the lit shaders, which read the volume per pixel: the phase, which is one
// value along a ray and changes fast across a froxel column where the scattering is strongly
// directional, so each pixel applies its own ray's; and the ambient part, the same everywhere,
// added over the whole ray. The medium is blended with the history where
// the froxel lay last frame, kept as this frame's history, and integrated along the column into
// the volume: (in-scatter rgb over 1 - e^-optical depth, optical depth) from the eye to each
// froxel centre, the optical depth in closed form along the column's centre ray.
#include "fog_model.hlsli"

cbuffer _FogFroxelParams : register(b0, space0) {
    float4x4 inv_view_proj_rot;
    float4x4 prev_view_proj;
    float4x4 shadow_view_proj[4];
    float4 shadow_rect[4];    // x, y, width, height of each cascade in atlas uv
    float4 shadow_texel;      // world size of a shadow texel per cascade
    float4 decode;            // d = x 2^(t y) + z; slice count
    float4 prev_encode;       // t = log2(d - z) y + x of the last frame; the history's weight
    float3 camera_pos;
    float near_plane;
    float3 prev_camera_pos;
    float start_distance;
    float3 camera_forward;
    float depth_a;
    float3 sun_toward;
    float depth_b;
    float3 sun_illuminance;
    float sigma;
    float3 jitter;
    float base_height;
    float falloff;
    float anisotropy;
    uint shadow_count;
    uint has_depth;
    uint4 dims;               // width, height, slices, history blending
};

RWTexture3D<float4> volume_out : register(u0, space0);
RWTexture3D<float4> history_out : register(u1, space0);
Texture3D<float4> history : register(t2, space2);
Texture2D<float> depth_tex : register(t4, space2);
Texture2D<float> shadow_atlas : register(t5, space2);
SamplerState linear_clamp : register(s3, space2);
SamplerState point_sampler : register(s6, space2);
SamplerComparisonState shadow_sampler : register(s7, space2);

// The unit view ray through screen uv (camera-relative).
float3 ray_at(float2 uv) {
    float4 h = mul(float4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0), inv_view_proj_rot);
    return normalize(h.xyz / h.w);
}

// View depth of slice coordinate t.
float slice_depth(float t) { return decode.x * exp2(t * decode.y) + decode.z; }

// View depth of a depth-buffer value; a very large one where the value is not in front of the eye.
float view_depth_of(float z) {
    float d = depth_b / (z + depth_a);
    return (d > 0.0 && d < 1e30) ? d : 1e30;
}

// The farthest scene surface over the froxel's footprint and its neighbours' (which the lit
// shaders blend with): past it no surface reads the column, and the shadow lookups are left out.
float column_reach(float2 uv_centre) {
    if (has_depth == 0u) return 1e30;
    float2 step = 0.75 / float2(dims.xy);
    float reach = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x) {
            float2 uv = saturate(uv_centre + float2(x, y) * step);
            reach = max(reach, view_depth_of(depth_tex.SampleLevel(point_sampler, uv, 0.0)));
        }
    return reach;
}

// 1 where the sun reaches world point p, through the first cascade holding it; 1 outside every
// cascade.
float sun_visibility(float3 p) {
    for (uint j = 0; j < min(shadow_count, 4u); ++j) {
        // A texel toward the sun keeps points on lit surfaces out of their own shadow.
        float3 q = p + sun_toward * shadow_texel[j];
        float3 c = mul(float4(q, 1.0), shadow_view_proj[j]).xyz;
        if (any(abs(c.xy) > 1.0) || c.z < 0.0 || c.z > 1.0) continue;
        float2 uv = float2(c.x * 0.5 + 0.5, 0.5 - c.y * 0.5) * shadow_rect[j].zw + shadow_rect[j].xy;
        return shadow_atlas.SampleCmpLevelZero(shadow_sampler, uv, c.z);
    }
    return 1.0;
}

// Optical depth along the ray from the eye (camera_pos, unit direction dir) between ray lengths
// a and b, counting only the part past the fog's start distance: the density integral in closed
// form (height_fog_optical_depth in fog.cpp).
float segment_depth(float3 dir, float a, float b) {
    a = max(a, start_distance);
    float s = b - a;
    if (s <= 0.0) return 0.0;
    QvFogMedium m = {sigma, base_height, falloff};
    return qv_fog_optical_depth(m, camera_pos.y + dir.y * a, dir.y, s);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= dims.xy)) return;
    float2 uv_c = (float2(id.xy) + 0.5) / float2(dims.xy);
    float2 uv_j = (float2(id.xy) + 0.5 + jitter.xy) / float2(dims.xy);
    float3 ray_c = ray_at(uv_c), ray_j = ray_at(uv_j);
    // Ray length per unit of view depth.
    float per_depth_c = 1.0 / max(dot(ray_c, camera_forward), 1e-4);
    float per_depth_j = 1.0 / max(dot(ray_j, camera_forward), 1e-4);
    QvFogMedium fog = {sigma, base_height, falloff};
    float reach = column_reach(uv_c);
    uint slices = dims.z;
    float inv_slices = 1.0 / (float)slices;

    float od = 0.0;             // optical depth from the eye to the current slice's front
    float transmittance = 1.0;  // e^-od
    float3 light = float3(0.0, 0.0, 0.0);  // in-scattered light from the eye to there
    // Ray length at the slice's front: the eye for the first, whose medium also fills the eye's
    // side of the near plane.
    float front = 0.0;
    // Slice depths through the decode triple, d = x 2^(t y) + z, with 2^(t y) carried from slice
    // to slice by constant factors.
    float step_factor = exp2(decode.y * inv_slices);
    float centre_factor = exp2(decode.y * 0.5 * inv_slices);
    float jitter_factor = exp2(decode.y * jitter.z * inv_slices);
    float power = 1.0;  // 2^(t y) at the slice's front
    float d_front = slice_depth(0.0);
    for (uint z = 0; z < slices; ++z) {
        float d_centre = decode.x * power * centre_factor + decode.z;
        float d_jitter = decode.x * power * jitter_factor + decode.z;
        power *= step_factor;
        float d_back = decode.x * power + decode.z;

        float3 p = camera_pos + ray_j * (d_jitter * per_depth_j);
        float s = qv_fog_density_at(fog, p.y);
        float shadow = d_front <= reach ? sun_visibility(p) : 1.0;
        float4 medium = float4(sun_illuminance * (shadow * s), s);
        if (dims.w != 0u) {
            // Where this froxel's centre lay in the last frame's volume.
            float3 pc = camera_pos + ray_c * (d_centre * per_depth_c);
            float4 clip = mul(float4(pc, 1.0), prev_view_proj);
            if (clip.w > 1e-6) {
                float2 uv = float2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
                float t = log2(max(clip.w - prev_encode.z, 1e-6)) * prev_encode.y + prev_encode.x;
                if (all(uv >= 0.0) && all(uv <= 1.0) && t >= 0.0 && t <= 1.0) {
                    // On a texel centre (a camera that kept still) the texel itself, unfiltered.
                    float3 texel = float3(uv, t) * float3(dims.xyz) - 0.5;
                    float3 nearest = round(texel);
                    float4 kept = all(abs(texel - nearest) < 1e-3) ? history.Load(int4(int3(nearest), 0))
                                                                    : history.SampleLevel(linear_clamp, float3(uv, t), 0.0);
                    medium = lerp(medium, kept, prev_encode.w);
                }
            }
        }
        history_out[int3(id.xy, z)] = medium;

        // The in-scattered radiance of the froxel's medium; the extinction along the column in
        // closed form. Exact over a segment of constant radiance: L e^-od (1 - e^-segment).
        float3 radiance = medium.a > 0.0 ? medium.rgb / medium.a : float3(0.0, 0.0, 0.0);
        float centre = d_centre * per_depth_c, back = d_back * per_depth_c;
        float half_depth = segment_depth(ray_c, front, centre);
        float rest_depth = segment_depth(ray_c, centre, back);
        float half_share = exp(-half_depth);
        // Kept as the mean over the extinction from the eye (the light over 1 - e^-od), which the
        // lit shaders scale by their own ray's optical depth; where the air has none yet, this
        // froxel's own radiance.
        const float3 seen = light + radiance * transmittance * (1.0 - half_share);
        const float cover = 1.0 - transmittance * half_share;
        volume_out[int3(id.xy, z)] = float4(cover > 1e-6 ? seen / cover : radiance, od + half_depth);
        float full_share = half_share * exp(-rest_depth);
        light += radiance * transmittance * (1.0 - full_share);
        transmittance *= full_share;
        od += half_depth + rest_depth;
        front = back;
        d_front = d_back;
    }
}
