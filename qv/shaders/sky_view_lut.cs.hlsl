// Sky-view LUT: per texel the view direction of sky_view_direction (azimuth from the sun, zenith
// denser at the horizon) at the viewer's radius, marched with lerp(p0, p1, distance / 100 km)
// steps (sky_march.hlsli); rgb luminance per unit sun illuminance.
#include "sky_march_inputs.hlsli"
#include "sky_march.hlsli"

RWTexture2D<float4> lut : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= sky_view_width || id.y >= sky_view_height) return;
    float2 uv = (float2(id.xy) + 0.5) / float2(sky_view_width, sky_view_height);
    float r = length(planet_position);
    float3 up = planet_position / r;
    float view_zenith_cos, light_view_cos;
    sky_view_direction(uv, r, view_zenith_cos, light_view_cos);
    // A frame with y up and the sun in the x-y plane.
    float sun_zenith_cos = dot(up, sun_direction);
    float3 sun = normalize(float3(sqrt(max(1.0 - sun_zenith_cos * sun_zenith_cos, 0.0)), sun_zenith_cos, 0.0));
    float view_sin = sqrt(max(1.0 - view_zenith_cos * view_zenith_cos, 0.0));
    float light_view_sin = sqrt(max(1.0 - light_view_cos * light_view_cos, 0.0));
    float3 d = float3(view_sin * light_view_cos, view_zenith_cos, view_sin * light_view_sin);
    float3 o = float3(0.0, r, 0.0);
    float t = sky_march_length(o, d);
    float steps = lerp(sky_view_p0, sky_view_p1, saturate(t / 100.0));
    SkyMarch m = sky_march(o, d, sun, t, max(floor(steps), 1.0));
    lut[id.xy] = float4(m.luminance, 1.0);
}
