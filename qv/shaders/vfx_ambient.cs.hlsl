// The effects world's ambient volumes, simulation: one thread per merged alive particle. Each
// particle's place is a function of its seed and the volume's time: a fixed spot in a box around
// the camera (pushed ahead along the camera's forward), a slow wander and bob, the wind's drift
// and a rise, wrapped back into the box. Its opacity (share shown at the density, near and side
// fades, day or night), its blink at night, its glint toward the sun and its size in pixels are
// set for the drawing. Ambient particles never die: their age wraps at their life. Above the particle floor
// when one is set.
#include "particle_sim.hlsli"
#include "vfx_ambient.hlsli"

RWStructuredBuffer<AmbientParticle> particles : register(u0, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= dispatch_args[3]) return;
    uint idx = merged[id.x];
    AmbientParticle p = particles[idx];
    EmitterParams e = params[p.w[10]];
    uint first = e.w[0], co = e.w[2], m = e.w[29];
    uint seed = p.w[15];
    float life = asfloat(p.w[8]);
    if (!(life > 0.0)) {  // none of a volume's: the emit pass gives every particle a life
        particle_retire(idx, first, co);
        return;
    }
    float age = asfloat(p.w[7]) + dt;
    age -= life * floor(age / life);

    float time = material[m + 0];
    float night = saturate(material[m + 1]);
    float density = material[m + 2];
    float unit = material[m + 3] > 0.0 ? material[m + 3] : 1.0;
    float3 camera = AMBIENT_VEC3(m, 4);
    float3 forward = AMBIENT_VEC3(m, 7);
    float3 sun_dir = AMBIENT_VEC3(m, 10);
    float3 wind = AMBIENT_VEC3(m, 16);
    float4 volume = AMBIENT_VEC4(m, 20);
    float4 motion = AMBIENT_VEC4(m, 24);
    float4 size_px = AMBIENT_VEC4(m, 28);
    float4 glint = AMBIENT_VEC4(m, 38);
    float4 blink = AMBIENT_VEC4(m, 42);
    float4 fade = AMBIENT_VEC4(m, 46);

    float3 extent = max(float3(volume.x, volume.y, volume.x) * unit, 1e-3);
    float3 centre = camera + forward * (0.25 * extent.x);
    centre.y = camera.y - volume.z * unit + 0.5 * extent.y;
    float3 corner = centre - 0.5 * extent;
    float rate = motion.x * (0.5 + hash_unit(seed, 4));
    float phase = 6.2831853 * hash_unit(seed, 5);
    float3 wander = float3(sin(time * rate + phase), 0.0, cos(time * rate * 0.83 + phase)) * (motion.y * unit);
    wander.y = sin(time * rate * 0.61 + phase * 1.7) * (motion.z * unit);
    float3 spot = float3(hash_unit(seed, 1), hash_unit(seed, 2), hash_unit(seed, 3)) * extent;
    float3 drift = wind * time + float3(0.0, motion.w * unit * time, 0.0);
    float3 local = spot + wander + drift - corner;
    local -= extent * floor(local / extent);
    float3 pos = corner + local;
    if (floor_mode != 0) {  // above the particle floor
        pos.y = max(pos.y, particle_ground(pos) + 0.05 * unit);
    }

    float dist = length(pos - camera);
    float shown = hash_unit(seed, 6) < saturate(volume.w * density) ? 1.0 : 0.0;
    float side = min(min(local.x, extent.x - local.x), min(local.z, extent.z - local.z));
    float side_fade = fade.y > 0.0 ? saturate(side / (fade.y * unit)) : 1.0;
    float near_fade = fade.x > 0.0 ? saturate(dist / (fade.x * unit) - 1.0) : 1.0;
    float opacity = shown * side_fade * near_fade * lerp(fade.z, fade.w, night);

    float blink_rate = blink.x * (1.0 + blink.y * (hash_unit(seed, 7) - 0.5));
    float cycle = frac(time * blink_rate + hash_unit(seed, 8));
    float lit = cycle < blink.z ? sin(3.14159265 * cycle / max(blink.z, 1e-3)) : 0.0;
    float brightness = lerp(1.0, lit, night);
    float3 view = dist > 1e-5 ? (pos - camera) / dist : float3(0, 0, -1);
    float glinting = hash_unit(seed, 9) < glint.x ? 1.0 : 0.0;
    float g = glinting * glint.y * pow(saturate(dot(view, sun_dir)), max(glint.z, 1.0));
    brightness *= 1.0 + g;

    float near_size = size_px.z, far_size = size_px.y;
    float reach = max(size_px.x * unit, 1e-3);
    float px = lerp(near_size, far_size, saturate(dist / reach)) * (g > 0.01 ? max(size_px.w, 1.0) : 1.0);

    PARTICLE_STORE_MOTION(p, pos, (opacity > 0.0 ? px : 0.0), float3(0, 0, 0), age);
    p.w[16] = asuint(opacity);
    p.w[17] = asuint(brightness);
    p.w[18] = asuint(glinting);
    particles[idx] = p;
    particle_keep(idx, first, co);
}
