// standard_final_plain with the bloom glow added before the exposure (qv_bloom_read.hlsli).
#include "final_common.hlsli"

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 c = scene_color.Load(int3(final_scene_pixel(position.xy), 0));
    return float4(saturate(final_expose(c.rgb + qv_bloom_term(position.xy))), c.a);
}
