// The effects world's ambient volumes, fragment stage: a soft round dot between the day and night
// colours by the night factor, times the particle's brightness, premultiplied by its opacity and
// added to the scene (it leaves the coverage of what lies behind).
#include "particle_material.hlsli"
#include "vfx_ambient.hlsli"

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0, float2 light : TEXCOORD1) : SV_Target0 {
    uint m = _Material.first;
    float night = saturate(material[m + 1]);
    float3 color = lerp(AMBIENT_VEC3(m, 32), AMBIENT_VEC3(m, 35), night) * light.x;
    float fall = saturate(1.0 - dot(uv, uv));
    float a = light.y * fall * fall;
    return float4(color * a, 0.0);
}
