// Lens flare occlusion: per source slot, the share of depth taps on a disc around the source that
// see past the scene (the far plane for the sun, nothing nearer than the source for a point
// source; reversed depth), blended with the kept share unless the slot is reset.
#include "lens_flare_common.hlsli"

struct LensFlareOcclusionConstants {
    uint4 counts;  // slot count, samples, frame index & 7, flags (1 gbuffer, 2 off screen allowed)
    uint4 reset;   // slots to reset, visible slots, 0, 0
    float4 screen; // view aspect, occlusion radius, 0, 0
};

cbuffer _Params : register(b0, space0) {
    float4 params_sources[8];  // NDC x, y, depth, 0
    LensFlareOcclusionConstants params_c;
};
RWStructuredBuffer<LensFlareSlotState> state : register(u0, space1);
Texture2D<float> depth_tex : register(t1, space2);
SamplerState point_sampler : register(s2, space2);

[numthreads(8, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint slot = id.x;
    if (slot >= min(params_c.counts.x, 8u)) return;
    uint bit = 1u << slot;
    if ((params_c.reset.y & bit) == 0u) return;  // not drawn this frame: the state waits
    float4 source = params_sources[slot];
    float2 centre = float2(source.x * 0.5 + 0.5, 0.5 - source.y * 0.5);
    uint samples = max(params_c.counts.y, 1u);
    float turn = (float)params_c.counts.z * 0.78539816;
    float on = 0.0, seen = 0.0;
    for (uint k = 0; k < samples; ++k) {
        // A golden-angle spiral over the disc, turned a little each frame.
        float radius = params_c.screen.y * sqrt(((float)k + 0.5) / (float)samples);
        float angle = (float)k * 2.3999631 + turn;
        float2 uv = centre + float2(cos(angle) * radius / max(params_c.screen.x, 1e-6), sin(angle) * radius);
        if (any(uv < 0.0) || any(uv > 1.0)) continue;
        on += 1.0;
        seen += depth_tex.SampleLevel(point_sampler, uv, 0.0) <= max(source.z, 0.0) ? 1.0 : 0.0;
    }
    float share = on > 0.0 ? seen / on : 1.0;
    LensFlareSlotState s = state[slot];
    s.occlusion.x = (params_c.reset.x & bit) != 0u ? share : 0.5 * (s.occlusion.x + share);
    s.occlusion.y = share;
    s.source = float4(source.xyz, 0.0);
    s.reserved = float4(0.0, 0.0, 0.0, 0.0);
    state[slot] = s;
}
