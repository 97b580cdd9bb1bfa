// Final pass without effects: sharpening, exposure, brightness, grade, gamma and dither
// (final_common.hlsli).
#include "final_common.hlsli"

float4 main(float4 position : SV_Position) : SV_Target0 {
    int2 pixel = final_scene_pixel(position.xy);
    float alpha = scene_color.Load(int3(pixel, 0)).a;
    return final_output(final_expose(final_scene(pixel) + qv_bloom_term(position.xy) + qv_god_rays_term(position.xy) + qv_lens_flare_term(position.xy)), alpha, position.xy);
}
