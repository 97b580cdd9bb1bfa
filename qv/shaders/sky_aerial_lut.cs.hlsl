// Aerial perspective: 32 slices of 32 x 32 side by side (x = slice x 32 + column). Texel (column,
// row) of slice s is the screen point ((column + 0.5) / 32, (row + 0.5) / 32) seen through the
// view's inverse view-projection without translation; the march runs from the viewer to
// (s + 1) x km_per_slice along it (sky_march.hlsli, one step per slice, at most 32): rgb the
// in-scattered luminance per unit sun illuminance, a the mean transmittance.
#include "sky_march_inputs.hlsli"

#include "sky_constants.hlsli"
cbuffer _SkyAerialParams : register(b0, space0) {
    SKY_CONSTANT_FIELDS
    float4x4 inv_view_proj_rot;
    float3 view_forward;
    float aerial_pad;
    float km_per_slice;
    float slice_count;
    float2 aerial_zero;
};
#define SKY_NO_CONSTANT_BLOCK
#include "sky_march.hlsli"

RWTexture2D<float4> lut : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint column = id.x, row = id.y, slice = id.z;
    if (column >= 32 || row >= 32 || slice >= (uint)slice_count) return;
    float2 ndc = float2((column + 0.5) / 32.0 * 2.0 - 1.0, 1.0 - (row + 0.5) / 32.0 * 2.0);
    float4 p = mul(float4(ndc, 1.0, 1.0), inv_view_proj_rot);
    float3 d = normalize(p.xyz / p.w);
    float r = length(planet_position);
    float3 o = float3(0.0, r, 0.0);
    float t = min((slice + 1.0) * km_per_slice, sky_march_length(o, d));
    SkyMarch m = sky_march(o, d, sun_direction, max(t, 0.0), (float)(slice + 1));
    lut[uint2(slice * 32 + column, row)] = float4(m.luminance, dot(m.transmittance, float3(1.0, 1.0, 1.0)) / 3.0);
}
