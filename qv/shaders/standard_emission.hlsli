// The standard lit materials' emission map: its texel scales the emissive colour (material words
// 6..8), read on the uv set that material word 21 names (0 the first, 1 the second). Per-binding
// forms bind "emission_map" at t10; bindless forms (QV_BINDLESS) read entry `emission index`
// (material word 20) of the texture table. A material without a map has a white one.
#ifndef STANDARD_EMISSION_HLSLI
#define STANDARD_EMISSION_HLSLI
#include "standard_lighting.hlsli"

#ifndef QV_BINDLESS
Texture2D emission_map : register(t10, space2);
#endif

float3 standard_emission(uint m, float2 uv, float2 uv1, SamplerState s) {
    // The slopes of both sets are taken before the choice: the helper lanes of a quad on a
    // triangle's edge need not read the material words as the drawn lanes do, and a set chosen
    // lane by lane would slope from one set to the other there (a far mip level on every edge).
    const float2 dx0 = ddx(uv), dy0 = ddy(uv), dx1 = ddx(uv1), dy1 = ddy(uv1);
    const bool second = _MaterialDataFS[m + 21] >= 0.5;
    const float2 at = second ? uv1 : uv, dx = second ? dx1 : dx0, dy = second ? dy1 : dy0;
#ifdef QV_BINDLESS
    // The index is constant per instance; this compiler cannot mark it non-uniform.
    return _Textures[asuint(_MaterialDataFS[m + 20])].SampleGrad(s, at, dx, dy).rgb;
#else
    return emission_map.SampleGrad(s, at, dx, dy).rgb;
#endif
}

#endif
