// Splat raster without depth output: colour only.
#include "splat_common.hlsli"
#include "splat_raster.hlsli"

float4 main(SplatRasterVertex i) : SV_Target0 {
    const float alpha = splat_alpha(i);
    if (alpha < alpha_cutoff) discard;
    return float4(i.colour.rgb * alpha, alpha);
}
