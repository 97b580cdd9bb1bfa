// The default particle material, vertex stage: six vertices per visible particle, a quad facing
// the camera (its right and up), turned by the particle's angle, size the particle's size.
#include "particle_draw.hlsli"

struct Particle {
    uint w[24];
};
StructuredBuffer<Particle> particles : register(t1, space1);

struct VsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : TEXCOORD1;  // the spawn colour (sRGB bytes)
    float life_t : TEXCOORD2;
};

VsOut main(uint vertex : SV_VertexID) {
    Particle p = particles[visible[vertex / 6]];
    float2 c = CORNERS[vertex % 6];
    float angle = asfloat(p.w[13]);
    float2 r = float2(c.x * cos(angle) - c.y * sin(angle), c.x * sin(angle) + c.y * cos(angle));
    float half_size = 0.5 * asfloat(p.w[3]);
    float3 pos = float3(asfloat(p.w[0]), asfloat(p.w[1]), asfloat(p.w[2])) + (cam_right * r.x + cam_up * r.y) * half_size;
    VsOut o;
    o.position = particle_clip(pos);
    o.uv = c * 0.5 + 0.5;
    uint col = p.w[9];
    o.color = float4(col & 255u, (col >> 8) & 255u, (col >> 16) & 255u, col >> 24) / 255.0;
    o.life_t = saturate(asfloat(p.w[7]) / max(asfloat(p.w[8]), 1e-6));
    return o;
}
