// The renderer's geometry draws: draw-data records, the pool vertex layout, packed transforms,
// bone palettes and blendshape deltas, as the depth pre-pass and shadow pipelines read them.
//
// Draw-data record (_DrawData, 64 bytes, one per draw-data slot; u32 words; the engine names
// them in qv/src/engine/rendering/draw_data.h):
//   0   first word of the submesh's vertices in _VertexData
//   1   vertex layout: bits 0..7 words per vertex, 8..15 joint index bits (0, 8, 16),
//       bit 16 second uv set, 17 colours, 18 half-float colours, 19 aux word, 20 outline normal
//   2   first word of the material's data in _MaterialDataFS
//   3-5 position box minimum (f32), 6-8 position box extent (f32)
//   9   uv rectangle minimum, 10 uv rectangle extent (two halves each: u low, v high)
//   11  first bone of the bone palette (-1: not skinned)
//   12  blendshape header word in _BSData (-1: no deltas), 13 blendshape weights offset
//   14  flags: bit 0 alpha tested with the standard material words (cutoff at word 9, albedo
//       texture index at word 10), bit 23 projection override, bits 24..31 the instance's
//       draw byte (unread here)
//   15  first word of the transform record in _Transforms
// A draw's instances are draw-data slots: instance i of a draw is slot
// _InstanceIndices[base instance + i] (shadow draws: _ShadowIndices, slot << 4 | view). The base
// instance is the push constant, and draws keep their first instance at 0: the instance index
// these shaders read counts from it, so giving both would count the base twice.
#ifndef GEOMETRY_DRAW_HLSLI
#define GEOMETRY_DRAW_HLSLI
#include "pool_vertex.hlsli"
#include "scene_params.hlsli"

#define DRAW_FLAG_ALPHA_TEST 1u
#define DRAW_NONE 0xffffffffu

struct DrawData {
    uint4 w0;  // vertex first, layout, material, position min x
    uint4 w1;  // position min yz, extent xy
    uint4 w2;  // extent z, uv min, uv extent, palette
    uint4 w3;  // blendshape header, weights offset, flags, transform
};
StructuredBuffer<DrawData> _DrawData : register(t0, space1);
StructuredBuffer<uint> _InstanceIndices : register(t1, space1);
StructuredBuffer<uint> _VertexData : register(t2, space1);
StructuredBuffer<uint> _Transforms : register(t4, space1);

// One bone of a palette: the rows of an affine 3x4 matrix in the mesh's object space.
struct Bone {
    float4 row0;
    float4 row1;
    float4 row2;
};
StructuredBuffer<Bone> _BonePalette : register(t5, space1);

#ifdef GEOMETRY_BLENDSHAPES
StructuredBuffer<uint> _BSData : register(t6, space1);
StructuredBuffer<float> _BSWeights : register(t7, space1);
#endif

// The draw's first position in the slot list (multi-draw records carry it; plain draws push it).
struct DrawConstants {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> _DrawConstants;

struct GeometryVertex {
    float3 position;  // world
    float3 normal;    // world, unit
    float2 uv;
    float2 uv1;  // the second uv set (unorm16 pairs as stored), the first where the vertex has none
    uint material;
    uint flags;
    float3 object_position;  // skinned and displaced, before the transform
    uint transform;          // first word of the transform record
    float4 color;            // the vertex colour (linear rgba), white without one
};

float3 quat_rotate(float4 q, float3 v) {
    float3 t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

float3 bone_point(Bone b, float3 p) {
    float4 h = float4(p, 1.0);
    return float3(dot(b.row0, h), dot(b.row1, h), dot(b.row2, h));
}

float3 bone_vector(Bone b, float3 v) {
    return float3(dot(b.row0.xyz, v), dot(b.row1.xyz, v), dot(b.row2.xyz, v));
}

// A point (and a normal) of object space placed by the packed transform at word `t` of
// _Transforms: position, rotation xyz (w >= 0 restored), half-float scale. A transform record
// is the current packed transform (words 0..5) and the previous one (words 6..11).
float3 geometry_place(uint t, float3 position, float3 normal, out float3 world_normal) {
    float3 origin = asfloat(uint3(_Transforms[t], _Transforms[t + 1], _Transforms[t + 2]));
    uint t3 = _Transforms[t + 3];
    uint t4 = _Transforms[t + 4];
    uint t5 = _Transforms[t + 5];
    float3 rxyz = float3(snorm16_low(t3), snorm16_high(t3), snorm16_high(t4));
    float4 rotation = float4(rxyz, sqrt(saturate(1.0 - dot(rxyz, rxyz))));
    float3 scale = float3(f16tof32(t4), f16tof32(t5), f16tof32(t5 >> 16));
    world_normal = normalize(quat_rotate(rotation, normal / scale));
    return origin + quat_rotate(rotation, position * scale);
}

// Vertex `vertex_id` (submesh-local) of draw-data slot `slot`, skinned, displaced and placed in
// the world by the slot's current packed transform.
GeometryVertex geometry_vertex(uint slot, uint vertex_id) {
    DrawData d = _DrawData[slot];
    uint layout = d.w0.y;
    uint stride = layout & 0xffu;
    uint joint_bits = (layout >> 8) & 0xffu;
    uint at = d.w0.x + vertex_id * stride;
    uint v0 = _VertexData[at + 0];
    uint v1 = _VertexData[at + 1];
    uint v2 = _VertexData[at + 2];
    uint v3 = _VertexData[at + 3];

    float3 box_min = asfloat(uint3(d.w0.w, d.w1.x, d.w1.y));
    float3 box_extent = asfloat(uint3(d.w1.z, d.w1.w, d.w2.x));
    float3 position = pool_vertex_position(v0, v1, box_min, box_extent);
    float3 normal = pool_vertex_normal(v1, v2);
    float2 uv_min = float2(f16tof32(d.w2.y), f16tof32(d.w2.y >> 16));
    float2 uv_extent = float2(f16tof32(d.w2.z), f16tof32(d.w2.z >> 16));
    float2 uv = uv_min + float2(v3 & 0xffffu, v3 >> 16) / 65535.0 * uv_extent;

#ifdef GEOMETRY_BLENDSHAPES
    uint header = d.w3.x;
    if (header != DRAW_NONE) {
        // The current half of the weights buffer starts at scene word 73 (byte 292).
        uint weights = asuint(_SceneParams.words_288.y) + d.w3.y;
        uint first = _BSData[header + vertex_id];
        uint end = _BSData[header + vertex_id + 1];
        for (uint r = first; r < end; r += 4) {
            float3 delta = asfloat(uint3(_BSData[r + 1], _BSData[r + 2], _BSData[r + 3]));
            position += _BSWeights[weights + _BSData[r]] * delta;
        }
    }
#endif

    // The second uv set is the word after the first four.
    float2 uv1 = uv;
    if ((layout >> 16) & 1u) {
        uint w = _VertexData[at + 4];
        uv1 = float2(w & 0xffffu, w >> 16) / 65535.0;
    }

    // The colour words follow the second uv set: four unorm8, or four halves in two words.
    float4 color = float4(1.0, 1.0, 1.0, 1.0);
    if ((layout >> 17) & 1u) {
        uint c = at + 4 + ((layout >> 16) & 1u);
        uint c0 = _VertexData[c];
        if ((layout >> 18) & 1u) {
            uint c1 = _VertexData[c + 1];
            color = float4(f16tof32(c0), f16tof32(c0 >> 16), f16tof32(c1), f16tof32(c1 >> 16));
        } else {
            color = float4(c0 & 0xffu, (c0 >> 8) & 0xffu, (c0 >> 16) & 0xffu, c0 >> 24) / 255.0;
        }
    }

    uint palette = d.w2.w;
    if (joint_bits != 0 && palette != DRAW_NONE) {
        uint skin = 4 + ((layout >> 16) & 1u) + (((layout >> 17) & 1u) << ((layout >> 18) & 1u)) +
                    ((layout >> 19) & 1u) + ((layout >> 20) & 1u);
        uint4 joints;
        if (joint_bits == 8) {
            uint j = _VertexData[at + skin];
            joints = uint4(j & 0xffu, (j >> 8) & 0xffu, (j >> 16) & 0xffu, j >> 24);
            skin += 1;
        } else {
            uint ja = _VertexData[at + skin];
            uint jb = _VertexData[at + skin + 1];
            joints = uint4(ja & 0xffffu, ja >> 16, jb & 0xffffu, jb >> 16);
            skin += 2;
        }
        uint wq = _VertexData[at + skin];
        float4 weight = float4(wq & 0xffu, (wq >> 8) & 0xffu, (wq >> 16) & 0xffu, wq >> 24) / 255.0;
        float3 p = float3(0.0, 0.0, 0.0);
        float3 n = float3(0.0, 0.0, 0.0);
        for (uint k = 0; k < 4; ++k) {
            Bone b = _BonePalette[palette + joints[k]];
            p += weight[k] * bone_point(b, position);
            n += weight[k] * bone_vector(b, normal);
        }
        position = p;
        normal = normalize(n);
    }

    GeometryVertex o;
    o.position = geometry_place(d.w3.w, position, normal, o.normal);
    o.object_position = position;
    o.uv = uv;
    o.uv1 = uv1;
    o.material = d.w0.z;
    o.flags = d.w3.z;
    o.transform = d.w3.w;
    o.color = color;
    return o;
}

#endif
