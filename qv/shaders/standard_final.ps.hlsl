// Final pass without effects: exposure, brightness, gamma and dither (final_common.hlsli).
#include "final_common.hlsli"

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 src = scene_color.Load(int3(int2(position.xy), 0));
    return final_output(final_expose(src.rgb), src.a, position.xy);
}
