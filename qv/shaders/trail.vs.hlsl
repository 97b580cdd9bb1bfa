// Trail ribbons, vertex stage: six vertices per segment between samples s and s + 1 of the
// trail's slice of _TrailSamples (from the material's sample_base), each sample's centre
// -/+ its side vector (already scaled by half the width).
#include "scene_params.hlsli"

struct TrailSample {
    float3 position;
    float u;
    float3 side;
    float zero;
    float4 color;
};
struct DrawParams {
    uint material_offset;
    uint pad0, pad1, pad2;
};
ConstantBuffer<DrawParams> _DrawParams : register(b1, space0);
StructuredBuffer<TrailSample> _TrailSamples : register(t1, space1);
StructuredBuffer<float> _MaterialData : register(t3, space1);
struct DrawConstants {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> _DrawConstants;

struct VsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : TEXCOORD1;
    nointerpolation uint material_offset : TEXCOORD2;
};

static const float2 CORNERS[6] = {float2(0, -1), float2(0, 1), float2(1, -1), float2(1, -1), float2(0, 1), float2(1, 1)};

VsOut main(uint vertex : SV_VertexID) {
    uint m = _DrawParams.material_offset;
    float2 c = CORNERS[vertex % 6];
    // The trail's draws start at instance 0: the base instance adds nothing here.
    TrailSample s = _TrailSamples[asuint(_MaterialData[m + 4]) + _DrawConstants.base_instance + vertex / 6 + (uint)c.x];
    float3 p = s.position + s.side * c.y;
    VsOut o;
    o.position = mul(float4(p, 1.0), _SceneParams.view_proj);
    o.uv = float2(s.u, c.y * 0.5 + 0.5);
    o.color = s.color;
    o.material_offset = m;
    return o;
}
