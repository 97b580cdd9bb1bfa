// Shared declarations of the standard materials: the scene block, the per-draw tables and
// the material data. Matrices are written row-major by the engine (m[row * 4 + col], column
// vectors: clip = M * p); as this build's compiler lays them out, the shaders read them with
// mul(vector, matrix).
#ifndef STANDARD_COMMON_HLSLI
#define STANDARD_COMMON_HLSLI

#include "scene_params.hlsli"

// One instance: its world matrix (row-major, affine) and the word offset of its material data.
struct Instance {
    float4x4 world;
    uint material_offset;
    uint reserved0, reserved1, reserved2;  // scalars: a uint3 would align to 16 and make it 96 bytes
};
StructuredBuffer<Instance> _Transforms : register(t4, space1);

// A vertex of the standard materials: object-space position, normal and uv.
struct Vertex {
    float4 position;  // w unused
    float4 normal;    // w unused
    float4 uv;        // zw unused
};
StructuredBuffer<Vertex> _VertexData : register(t2, space1);

// The draw's first instance (multi-draw records carry it; plain draws push 0).
struct DrawConstants {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> _DrawConstants;

#endif
