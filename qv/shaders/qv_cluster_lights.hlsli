// The standard lit model's local lights: the point and spot lights of the surface point's cluster
// (its screen tile and logarithmic depth slice, from _QvLighting's clusters slot), each lit with
// the same BRDF as the directional lights, scaled by cluster_light_falloff. Needs PI and
// fresnel_schlick (standard_lighting.hlsli) and the scene block.
#ifndef QV_CLUSTER_LIGHTS_HLSLI
#define QV_CLUSTER_LIGHTS_HLSLI
#include "cluster_common.hlsli"
#include "qv_lighting.hlsli"

StructuredBuffer<ClusterLight> _ClusterLights : register(t10, space1);
StructuredBuffer<uint> _ClusterBitmask : register(t11, space1);

// n, v, nv, a2, f0 and c as standard_shade derives them.
float3 qv_cluster_lights(float3 p, float3 n, float3 v, float nv, float a2, float3 f0, float3 c) {
    QvClusters q = _QvLighting.clusters;
    float3 color = float3(0.0, 0.0, 0.0);
    if (!QV_LIT_ON(QV_LIT_CLUSTERS)) return color;
    if (q.bitmask_words == 0u || q.tiles_x == 0u || q.tiles_y == 0u || q.z_slices == 0u) return color;
    float4 clip = mul(float4(p, 1.0), _SceneParams.view_proj);
    if (!(clip.w > 0.0)) return color;
    // Screen fractions from the left and from the top (clip y points up the screen).
    float2 uv = float2(0.5, -0.5) * (clip.xy / clip.w) + 0.5;
    uint tx = min(uint(max(uv.x * float(q.tiles_x), 0.0)), q.tiles_x - 1u);
    uint ty = min(uint(max(uv.y * float(q.tiles_y), 0.0)), q.tiles_y - 1u);
    // Slice of the view depth (clip w), as cluster_z_slice_of_depth.
    float near_p = max(q.near_plane, 0.000001);
    float far_p = max(q.far_plane, 2.0 * near_p);
    float scale = float(q.z_slices) / log2(far_p / near_p);
    float bias = -log2(near_p) * scale;
    float s = log2(max(clip.w, q.near_plane)) * scale + bias;
    uint slice = min(uint(max(s, 0.0)), q.z_slices - 1u);
    uint capacity = _ClusterBitmask[0];
    uint stride = _ClusterBitmask[1];
    uint tiles = q.tiles_x * q.tiles_y;
    uint base = 2u + (ty * q.tiles_x + tx + slice * tiles) * stride;
    uint words = min(q.bitmask_words, capacity);
    uint total, element;
    _ClusterBitmask.GetDimensions(total, element);
    if (stride <= words || base + words > total) return color;  // a grid this buffer does not hold
    for (uint w = 0; w < words; ++w) {
        uint bits = _ClusterBitmask[base + w];
        while (bits != 0u) {
            uint b = firstbitlow(bits);
            bits &= bits - 1u;
            ClusterLight light = _ClusterLights[w * 32u + b];
            float3 l;
            float k = cluster_light_falloff(light, p, l);
            float nl = saturate(dot(n, l));
            if (k <= 0.0 || nl <= 0.0) continue;
            float3 h = normalize(v + l);
            float nh = saturate(dot(n, h));
            float vh = saturate(dot(v, h));
            float d_den = nh * nh * (a2 - 1.0) + 1.0;
            float d = a2 / (PI * d_den * d_den);
            float vis = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
            float3 f = fresnel_schlick(f0, vh);
            color += (c + PI * d * vis * f) * light.color * (light.intensity * k) * nl;
        }
    }
    return color;
}

#endif
