// The effects world's ambient volumes, vertex stage: six vertices per visible particle, a square
// of the particle's size in pixels around its place, with its brightness and opacity.
#include "particle_draw.hlsli"
#include "vfx_ambient.hlsli"

StructuredBuffer<AmbientParticle> particles : register(t1, space1);

struct VsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float2 light : TEXCOORD1;  // brightness, opacity
};

VsOut main(uint vertex : SV_VertexID) {
    AmbientParticle p = particles[visible[vertex / 6]];
    float2 c = CORNERS[vertex % 6];
    float3 pos = float3(asfloat(p.w[0]), asfloat(p.w[1]), asfloat(p.w[2]));
    float4 clip = particle_clip(pos);
    // Half the size in pixels, as clip-space offsets (two clip units span the target).
    float px = asfloat(p.w[3]);
    float2 texel = float2(inv_width > 0.0 ? inv_width : 1.0 / 1280.0, inv_height > 0.0 ? inv_height : 1.0 / 720.0);
    clip.xy += c * px * texel * clip.w;
    VsOut o;
    o.position = clip;
    o.uv = c;
    o.light = float2(asfloat(p.w[17]), asfloat(p.w[16]));
    return o;
}
