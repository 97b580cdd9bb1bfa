// Shared declarations of the standard materials: the scene block, the per-draw tables and
// the material data. Matrices are written row-major by the engine (m[row * 4 + col], column
// vectors: clip = M * p); as this build's compiler lays them out, the shaders read them with
// mul(vector, matrix).
#ifndef STANDARD_COMMON_HLSLI
#define STANDARD_COMMON_HLSLI

struct DirectionalLight {
    float3 direction;  // the way the light travels (from the light into the scene)
    float reserved;
    float3 color;      // linear
    float intensity;   // intensity x exposure / pi
};

// The 720-byte scene block, as far as the standard materials read it.
struct SceneParams {
    float4x4 jittered_view_proj;  // 0
    float4x4 view;                // 64
    float4x4 view_proj;           // 128
    float4x4 prev_view_proj;      // 192
    float3 camera_position;                 // 256
    float time;                             // 268
    float4 words_272;                       // 272: descriptor indices, palette offsets
    float4 words_288;                       // 288: blendshape offsets, LOD bias
    float4 words_304;                       // 304: exposure, render size, near
    float4 words_320;                       // 320: far, debug view
    DirectionalLight lights[4];             // 336
    float3 ambient_color;                   // 464: linear
    float ambient_intensity;                // 476: intensity x exposure
    uint light_count;                       // 480
    uint3 words_484;
    float4 tail[14];                        // 496..719: override projections
};
ConstantBuffer<SceneParams> _SceneParams : register(b0, space0);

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
