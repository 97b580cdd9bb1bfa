// Splat composite into the temporal upscaler's HDR pass: colour (targets 0 and 5, blended),
// motion (target 1) and linear depth (target 3: the
// distance from the camera, as the scene's own draws write it).
#include "splat_composite_common.hlsli"

struct Out {
    float4 colour : SV_Target0;
    float4 velocity : SV_Target1;
    float4 depth : SV_Target3;
    float4 colour_copy : SV_Target5;
};

Out main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const SplatComposite c = splat_composite(position, uv);
    Out o;
    o.colour = c.colour;
    o.velocity = float4(c.velocity, 0.0, 0.0);
    o.depth = float4(c.distance, 0.0, 0.0, 0.0);
    o.colour_copy = c.colour;
    return o;
}
