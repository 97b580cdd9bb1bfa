// Final pass for a frame whose other final steps all leave the colour as it is (no sharpening,
// an identity grade, gamma 0 or 1, no dither, no bloom, god rays or lens flare drawn): the scene
// colour, exposed and clamped (final_common.hlsli). The driver runs both sides of every branch,
// so the steps that do nothing are compiled out rather than tested per pixel.
#include "final_common.hlsli"

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 c = scene_color.Load(int3(final_scene_pixel(position.xy), 0));
    return float4(saturate(final_expose(c.rgb)), c.a);
}
