// Ambient light of the standard lit model inside the reflection captures: the probe list
// `_QvProbes` (records sorted by ascending box volume), the octahedral atlas "qv_probes"
// (probe_oct.hlsli) and the nine harmonics a probe of `_QvProbeSh`.
// A captured probe whose box holds the point weighs w = min(distance inside the box /
// blend_distance, 1) of what the smaller probes before it left over; the sky's ambient light
// (qv_ambient_read.hlsli) takes the rest. For a probe, with k = intensity x exposure / the
// exposure of its capture:
//   specular = atlas(reflection direction, mip (1.7 r - 0.7 r^2)(mips - 1)) x k x specular weight;
//     with box projection the direction runs from the capture position to where the reflected ray
//     leaves the projection box
//   diffuse  = diffuse weight x (c0 Y0 + 2/3 sum c1m Y1m + 1/4 sum c2m Y2m)(n) x k (the irradiance
//     of the harmonics over pi); ambient COLOR: diffuse weight x colour x exposure; ambient
//     DISABLED: the sky's diffuse light stays.
// Per-binding forms read "qv_probes" (t8); bindless forms the texture table at the block's index.
#ifndef QV_PROBE_READ_HLSLI
#define QV_PROBE_READ_HLSLI
#include "qv_ambient_read.hlsli"

#include "probe_oct.hlsli"

struct QvProbeRecord {
    float3 position;
    float blend_distance;
    float3 half_size;
    float intensity;
    float3 centre;             // box-projection centre
    float capture_exposure;
    float3 projection_half;
    uint flags;                // 1 captured, 2 box projection, 4 ambient colour, 8 ambient disabled
    float3 capture_position;
    uint slot;                 // atlas tile and harmonics entry
    float3 ambient_color;      // linear x energy
    uint zero;
};

struct QvProbesBlock {
    uint count;
    uint atlas_index;
    uint tiles_per_row;
    float top_mip;
    float2 tile_scale;         // tile / atlas
    float border;              // border / tile
    float interior;            // 1 - 2 border / tile
    QvProbeRecord probes[64];
};
ConstantBuffer<QvProbesBlock> _QvProbes : register(b3, space0);
StructuredBuffer<float4> _QvProbeSh : register(t14, space1);
#ifndef QV_BINDLESS
Texture2D<float4> qv_probes : register(t8, space2);
#endif

float3 qv_probe_irradiance(uint slot, float3 n) {
    float3 c[9];
    for (uint k = 0; k < 9; ++k) c[k] = _QvProbeSh[slot * 9 + k].rgb;
    return sh9_irradiance(c, n);
}

float3 qv_probe_sample(QvProbeRecord p, float3 dir, float mip) {
    float2 tile = float2(p.slot % _QvProbes.tiles_per_row, p.slot / _QvProbes.tiles_per_row);
    float2 uv = (tile + _QvProbes.border + probe_oct_encode(dir) * _QvProbes.interior) * _QvProbes.tile_scale;
#ifdef QV_BINDLESS
    return _Textures[_QvProbes.atlas_index].SampleLevel(qv_env_sampler, uv, mip).rgb;
#else
    return qv_probes.SampleLevel(qv_env_sampler, uv, mip).rgb;
#endif
}

float3 qv_probe_ambient(float3 world_position, float3 n, float3 v, float3 c, float3 f0, float r, uint m,
                        float3 scene_ambient) {
    QvAmbientTerms sky = qv_ambient_terms(n, v, c, f0, r, m, scene_ambient);
    float exposure = _SceneParams.words_304.x;
    float3 reflected = reflect(-v, n);
    float mip = (1.7 * r - 0.7 * r * r) * _QvProbes.top_mip;
    float left = 1.0;
    float3 light = float3(0.0, 0.0, 0.0);
    uint count = min(_QvProbes.count, 64u);
    for (uint i = 0; i < count && left > 0.0; ++i) {
        QvProbeRecord p = _QvProbes.probes[i];
        if ((p.flags & 1u) == 0u) continue;
        float3 inside = p.half_size - abs(world_position - p.position);
        float d = min(inside.x, min(inside.y, inside.z));
        if (d <= 0.0) continue;
        float w = (p.blend_distance > 0.0 ? saturate(d / p.blend_distance) : 1.0) * left;
        left -= w;
        float3 dir = reflected;
        if ((p.flags & 2u) != 0u) {
            float3 far_side = (p.centre + sign(dir) * p.projection_half - world_position) / dir;
            float t = min(far_side.x, min(far_side.y, far_side.z));
            dir = world_position + dir * max(t, 0.0) - p.capture_position;
        }
        float k = p.intensity * exposure / max(p.capture_exposure, 1e-30);
        float3 specular = qv_probe_sample(p, dir, mip) * k * sky.specular_weight;
        float3 diffuse = sky.diffuse;
        if ((p.flags & 4u) != 0u) diffuse = sky.diffuse_weight * p.ambient_color * exposure;
        else if ((p.flags & 8u) == 0u) diffuse = sky.diffuse_weight * qv_probe_irradiance(p.slot, n) * k;
        light += w * (diffuse + specular);
    }
    return light + left * (sky.diffuse + sky.specular);
}

#endif
