// The effects world's ambient volumes: material data (floats from the pool's first word) and the
// particle record of their pools (20 words).
//
// Material data: 0 time, 1 night, 2 density, 3 unit, 4-6 camera_pos, 7-9 camera_fwd, 10-12
// sun_dir, 13-15 sun_color, 16-19 wind, 20-23 volume, 24-27 motion, 28-31 size_px, 32-34
// day_color, 35-37 night_color, 38-41 glint, 42-45 blink, 46-49 fade.
//   volume: horizontal extent of the box that wraps around the camera, its height, how far its
//     floor lies below the camera, and the share of the particles shown at density 1;
//   motion: wander rate (radians per second), horizontal wander, vertical bob, rise speed;
//   size_px: the distance at which a particle shrinks to its smallest size, the smallest and the
//     largest size in pixels, and the size factor of a glinting particle;
//   glint: the share of particles that glint, their brightness gain, and the sharpness of the
//     glint toward the sun;
//   blink: blink rate (per second), its random spread, the lit share of a blink, unused;
//   fade: near distance (no particle nearer), the width of the fade at the box's sides, the
//     opacity by day and by night.
// Lengths are in metres times "unit". Particle record: 0-15 as the emit pass writes them (15 the
// random seed), 16 opacity, 17 brightness, 18 1 while glinting, 19 reserved.
#ifndef VFX_AMBIENT_HLSLI
#define VFX_AMBIENT_HLSLI

#define AMBIENT_WORDS 20

struct AmbientParticle {
    uint w[AMBIENT_WORDS];
};

#define AMBIENT_VEC3(m, o) float3(material[(m) + (o)], material[(m) + (o) + 1], material[(m) + (o) + 2])
#define AMBIENT_VEC4(m, o) float4(material[(m) + (o)], material[(m) + (o) + 1], material[(m) + (o) + 2], material[(m) + (o) + 3])

#endif
