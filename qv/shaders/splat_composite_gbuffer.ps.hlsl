// Splat composite into the G-buffer's HDR pass: colour (blended) and motion (target 1).
#include "splat_composite_common.hlsli"

struct Out {
    float4 colour : SV_Target0;
    float4 velocity : SV_Target1;
};

Out main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    const SplatComposite c = splat_composite(position, uv);
    Out o;
    o.colour = c.colour;
    o.velocity = float4(c.velocity, 0.0, 0.0);
    return o;
}
