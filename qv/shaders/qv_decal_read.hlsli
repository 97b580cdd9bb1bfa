// The decal path of the lit materials: the decals binned into the pixel's 32-pixel tile
// (decal_tiles / decal_scatter) whose box holds the surface point tint its base colour and add
// their emission. Decals are in bind order (higher priority, then newer, first) and the first
// lies on top: colour = sum of c_i a_i prod(1 - a_j, j < i) + base prod(1 - a_i).
// Reads `_QvDecals` of the lighting block, "_DecalRecords" and "_DecalBitmask" (tile-major,
// `words` words per tile).
#ifndef QV_DECAL_READ_HLSLI
#define QV_DECAL_READ_HLSLI
#include "qv_lighting.hlsli"
#include "scene_params.hlsli"

struct DecalGpuRecord {
    float4 row_x;
    float4 row_y;
    float4 row_z;
    uint4 packed;  // ids and layers, colour RGBA8, factors, emissive half | high id bits
};
StructuredBuffer<DecalGpuRecord> _DecalRecords : register(t12, space1);
StructuredBuffer<uint> _DecalBitmask : register(t13, space1);

static const float QV_DECAL_TILE = 32.0;

void qv_decals_apply(float3 world_position, inout float4 base, inout float3 emissive) {
    if (!QV_LIT_ON(QV_LIT_DECALS)) return;
    DecalParams dp = _QvLighting.decals;
    if (dp.count == 0 || dp.words == 0) return;
    float4 clip = mul(float4(world_position, 1.0), _SceneParams.view_proj);
    if (clip.w <= 0.0) return;
    float2 ndc = clip.xy / clip.w;
    float width = (float)asuint(_SceneParams.words_304.y);
    float height = (float)asuint(_SceneParams.words_304.z);
    uint tx = (uint)clamp(floor((0.5 * ndc.x + 0.5) * width / QV_DECAL_TILE), 0.0, (float)dp.tiles_x - 1.0);
    uint ty = (uint)clamp(floor((0.5 - 0.5 * ndc.y) * height / QV_DECAL_TILE), 0.0, (float)dp.tiles_y - 1.0);
    uint tile = ty * dp.tiles_x + tx;
    float4 p = float4(world_position, 1.0);
    float3 acc = float3(0.0, 0.0, 0.0);
    float3 glow = float3(0.0, 0.0, 0.0);
    float keep = 1.0;
    for (uint w = 0; w < dp.words; ++w) {
        uint bits = _DecalBitmask[tile * dp.words + w];
        while (bits != 0u) {
            uint b = firstbitlow(bits);
            bits &= bits - 1u;
            uint i = w * 32u + b;
            if (i >= dp.count) break;
            DecalGpuRecord rec = _DecalRecords[i];
            float3 box = float3(dot(rec.row_x, p), dot(rec.row_y, p), dot(rec.row_z, p));
            if (any(abs(box) > 1.0)) continue;
            uint c = rec.packed.y;
            float4 color = float4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24) / 255.0;
            float e = f16tof32(rec.packed.w & 0xFFFFu) * 1024.0;
            acc += keep * color.a * color.rgb;
            glow += keep * color.a * color.rgb * e;
            keep *= 1.0 - color.a;
        }
    }
    base.rgb = base.rgb * keep + acc;
    emissive += glow;
}

#endif
