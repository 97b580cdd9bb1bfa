// The effects world's table material: its material data (floats from the pool's first word) and
// the particle record of its pools (36 words).
//
// Material data: 0 albedo (texture index), 1-3 camera_pos, 4-6 sun_dir, 7-9 sun_color, 10-12
// ambient, 13-15 fog_color, 16-18 fog_sun_color, 19-22 fog, then from 23 the "table" of 128 rows
// of 20 vec4. Row entries: 0-7 stop colours, 8-9 stop times, 10 gravity and drag, 11 start and end
// size with their ranges, 12 size linked, size ease, additive, stop count, 13 plane right and
// velocity align, 14 plane up and velocity stretch, 15 spin and rotation (mean, half range), 16
// z offset, soft fade, collide, restitution, 17 friction, damping, render mode, ring width, 18 lit,
// emissive, no stop tint.
//
// Particle record: 0-15 as the emit pass writes them (position, size now, velocity, age, life,
// spawn colour RGBA8, emitter slot, size at birth (negative until the first step), size at death,
// angle, spin, random seed); 16 the first float of the particle's table row, 17 the material's
// first float (both set by the first step); 18-35 reserved.
#ifndef VFX_TABLE_HLSLI
#define VFX_TABLE_HLSLI

#define VFX_WORDS 36
#define VFX_TABLE 23
#define VFX_ROW_FLOATS 80

struct VfxParticle {
    uint w[VFX_WORDS];
};

// Entry k of the row whose first float is rb, or the vec3 at float offset o of the material at m;
// `material` is the including shader's material buffer.
#define VFX_ENTRY(rb, k) float4(material[(rb) + 4 * (k)], material[(rb) + 4 * (k) + 1], material[(rb) + 4 * (k) + 2], material[(rb) + 4 * (k) + 3])
#define VFX_VEC3(m, o) float3(material[(m) + (o)], material[(m) + (o) + 1], material[(m) + (o) + 2])

#include "vfx_render_modes.hlsli"

#endif
