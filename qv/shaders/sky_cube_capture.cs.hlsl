// The sky captured into a cube (256 px faces, z = face): each texel's direction looked up in the
// sky-view LUT (sky_lookup.hlsli); luminance per unit sun illuminance.
#define SKY_VIEW_TEXTURE sky_view_lut
#define SKY_SAMPLER clamp_sampler
Texture2D<float4> sky_view_lut : register(t1, space2);
SamplerState clamp_sampler : register(s2, space2);
#include "sky_lookup.hlsli"
#include "env_cube.hlsli"

RWTexture2DArray<float4> cube : register(u0, space0);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h, layers;
    cube.GetDimensions(w, h, layers);
    if (id.x >= w || id.y >= h || id.z >= 6) return;
    float3 d = normalize(env_cube_direction(id.z, float2(id.xy), (float)w));
    cube[id] = float4(sky_lookup(d), 1.0);
}
