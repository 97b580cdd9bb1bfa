// Bakes the stylized sky into an environment cube (z = face): each texel's direction shaded by
// stylized_sky_color (stylized_sky_common.hlsli), alpha 1.
#include "stylized_sky_fields.hlsli"
#include "env_cube.hlsli"

cbuffer _Params : register(b0, space0) {
    STYLIZED_SKY_FIELDS
    uint face_size;
    uint3 bake_pad;
};
RWTexture2DArray<float4> cube : register(u0, space0);
#include "stylized_sky_common.hlsli"

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= face_size || id.y >= face_size || id.z >= 6) return;
    float3 d = normalize(env_cube_direction(id.z, float2(id.xy), (float)face_size));
    cube[id] = float4(stylized_sky_color(d), 1.0);
}
