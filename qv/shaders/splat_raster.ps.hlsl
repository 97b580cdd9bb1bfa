// Splat raster with depth output: besides the colour, the depth of the nearest splat whose alpha
// reaches depth_alpha goes into the depth/transmittance buffer (for motion and the temporal
// passes), and the transmittance the splats leave is multiplied down.
#include "splat_common.hlsli"
#include "splat_raster.hlsli"

RWStructuredBuffer<uint> depth_transmittance : register(u0, space1);

float4 main(SplatRasterVertex i) : SV_Target0 {
    const float alpha = splat_alpha(i);
    if (alpha < alpha_cutoff) discard;
    const uint2 p = (uint2)i.position.xy;
    if (all(p < size)) {
        const uint at = 2u * (p.y * size.x + p.x);
        if (alpha >= depth_alpha) InterlockedMax(depth_transmittance[at], asuint(max(i.position.z, 0.0)));
        // Transmittance as a float multiplied in place: a compare-exchange loop.
        uint seen = depth_transmittance[at + 1];
        for (uint k = 0; k < 16; ++k) {
            uint prior;
            InterlockedCompareExchange(depth_transmittance[at + 1], seen, asuint(asfloat(seen) * (1.0 - alpha)), prior);
            if (prior == seen) break;
            seen = prior;
        }
    }
    return float4(i.colour.rgb * alpha, alpha);
}
