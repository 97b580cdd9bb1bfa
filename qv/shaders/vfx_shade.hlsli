// The effects world's table material, fragment stage: colour over life from the row's stops (the
// spawn colour re-tints them: a burst tint replaces the first stop's colour in proportion, and with
// "no stop tint" the spawn colour multiplies them), the albedo, the render mode's mask (soft disc,
// plain quad or ring), the lit rows' sun, ambient and fog, emission, and premultiplied alpha whose
// coverage the row's additive share removes.
#ifndef VFX_SHADE_HLSLI
#define VFX_SHADE_HLSLI

#include "particle_material.hlsli"
#include "vfx_table.hlsli"

float4 vfx_stops(uint rb, uint keys, float t) {
    float times[8];
    float4 a = VFX_ENTRY(rb, 8), b = VFX_ENTRY(rb, 9);
    times[0] = a.x; times[1] = a.y; times[2] = a.z; times[3] = a.w;
    times[4] = b.x; times[5] = b.y; times[6] = b.z; times[7] = b.w;
    uint k = 0;
    while (k + 1 < keys && times[k + 1] <= t) ++k;
    float4 color = VFX_ENTRY(rb, k);
    if (k + 1 < keys && t > times[k]) {
        float4 next = VFX_ENTRY(rb, k + 1);
        color = lerp(color, next, saturate((t - times[k]) / max(times[k + 1] - times[k], 1e-6)));
    }
    return color;
}

float4 vfx_shade(uint rb, float2 uv, float4 spawn, float t, float3 world, float fade, float4 albedo) {
    uint m = _Material.first;
    float4 shape = VFX_ENTRY(rb, 12);
    float4 flags = VFX_ENTRY(rb, 18);
    float4 mode = VFX_ENTRY(rb, 17);
    uint keys = min((uint)max(shape.w, 0.0), 8u);
    float4 color = spawn;
    if (keys > 0) {
        float4 first = VFX_ENTRY(rb, 0);
        float4 ratio = spawn;
        if (flags.z < 0.5) {
            ratio.r = first.r > 0.004 ? spawn.r / first.r : 1.0;
            ratio.g = first.g > 0.004 ? spawn.g / first.g : 1.0;
            ratio.b = first.b > 0.004 ? spawn.b / first.b : 1.0;
            ratio.a = first.a > 0.004 ? spawn.a / first.a : 1.0;
        }
        color = vfx_stops(rb, keys, t) * ratio;
    }
    color.rgb = float3(particle_srgb(saturate(color.r)), particle_srgb(saturate(color.g)), particle_srgb(saturate(color.b)));
    color = color * albedo;
    float2 d = uv * 2.0 - 1.0;
    float r2 = dot(d, d);
    uint render = (uint)max(mode.z, 0.0);
    if (render == VFX_RENDER_RING) {
        float width = clamp(mode.w, 0.01, 1.0);
        float radius = sqrt(r2);
        color.a *= saturate(1.0 - abs(radius - (1.0 - 0.5 * width)) / (0.5 * width));
    } else if (render != VFX_RENDER_QUAD) {
        color.a *= saturate(1.0 - r2);
    }
    color.a *= fade;
    if (flags.x > 0.0) {
        float3 camera = VFX_VEC3(m, 1);
        float3 sun_dir = VFX_VEC3(m, 4);
        float3 to_camera = camera - world;
        float dist = length(to_camera);
        float3 n = dist > 1e-5 ? to_camera / dist : float3(0, 0, 1);
        float wrap = saturate(dot(n, sun_dir) * 0.5 + 0.5);
        float3 light = VFX_VEC3(m, 10) + VFX_VEC3(m, 7) * wrap;
        color.rgb *= lerp(float3(1, 1, 1), light, saturate(flags.x));
        float2 fog = float2(material[m + 19], material[m + 20]);
        if (fog.x > 0.0) {
            float amount = 1.0 - exp(-fog.x * max(dist - fog.y, 0.0));
            float towards_sun = saturate(dot(-n, sun_dir));
            float3 fog_color = VFX_VEC3(m, 13) + VFX_VEC3(m, 16) * pow(towards_sun, 8.0);
            color.rgb = lerp(color.rgb, fog_color, amount);
        }
    }
    color.rgb *= 1.0 + max(flags.y, 0.0);
    return float4(color.rgb * color.a, color.a * (1.0 - saturate(shape.z)));
}

#endif
