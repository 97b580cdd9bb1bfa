// Shared by the particle passes: the emitter record (44 words), burst origins, the hash that is
// every spawn's random source, and the default material's particle record (24 words):
//   0-2 position, 3 size now, 4-6 velocity, 7 age, 8 life (0 = dead), 9 colour RGBA8, 10 emitter
//   slot, 11 size at birth (negative until the first step sets it), 12 size at death, 13 angle,
//   14 spin, 15 random seed, 16-23 reserved.
// Counters: word 0 counts the visible particles of the frame; each emitter slot owns four words
// from 1 + 4 slot: alive in the current list, free entries of its dead list, two spare.
#ifndef PARTICLE_COMMON_HLSLI
#define PARTICLE_COMMON_HLSLI

struct EmitterParams {
    uint w[44];
};

struct BurstOrigin {
    float3 position;
    float factor_b;
    float4 orientation;
    uint count;
    uint color;
    float factor_a;
    float factor_d;
    float4 extra;
    float factor_c;
    uint zero0, zero1, zero2;
};

uint particle_hash(uint a, uint b, uint c) {
    uint h = (a * 0x9E3779B1u) ^ ((b + 0x7F4A7C15u) * 0x85EBCA77u) ^ ((c + 0x165667B1u) * 0xC2B2AE3Du);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float hash_unit(uint seed, uint k) { return (float)(particle_hash(seed, k, 0x68E31DA4u) >> 8) * (1.0 / 16777216.0); }

float3 quat_rotate(float4 q, float3 v) {
    float3 u = q.xyz;
    float s = q.w;
    return 2.0 * dot(u, v) * u + (s * s - dot(u, u)) * v + 2.0 * s * cross(u, v);
}

float4 unpack_rgba8(uint c) { return float4(c & 255u, (c >> 8) & 255u, (c >> 16) & 255u, c >> 24) / 255.0; }

#endif
