// Luminance per unit sun illuminance of the sky in a world direction, read from the sky-view LUT
// (SKY_VIEW_TEXTURE) for the viewer at planet_position with the sun at sun_direction.
#ifndef SKY_LOOKUP_HLSLI
#define SKY_LOOKUP_HLSLI
#include "sky_common.hlsli"

float3 sky_lookup(float3 d) {
    float r = length(planet_position);
    float3 up = planet_position / r;
    float view_zenith_cos = dot(d, up);
    float3 sun_h = sun_direction - up * dot(sun_direction, up);
    float3 view_h = d - up * view_zenith_cos;
    float sl = length(sun_h), vl = length(view_h);
    float light_view_cos = (sl > 1e-5 && vl > 1e-5) ? dot(sun_h, view_h) / (sl * vl) : 1.0;
    float2 uv = sky_view_uv(r, view_zenith_cos, light_view_cos);
    return SKY_VIEW_TEXTURE.SampleLevel(SKY_SAMPLER, uv, 0.0).rgb;
}

#endif
