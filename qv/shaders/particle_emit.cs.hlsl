// Spawns one particle per emit command: pops a free index from the emitter's dead list, fills
// its record from the emitter (or the command's burst origin) with hash(slot, index, seed word)
// as the random source, and appends it to the current alive list.
#include "particle_common.hlsli"

cbuffer _EmitParams : register(b0, space0) {
    uint command_count;
    uint pad0, pad1, pad2;
};
struct EmitCommand {
    uint slot;
    uint origin_index;
};
StructuredBuffer<EmitCommand> commands : register(t0, space1);
StructuredBuffer<EmitterParams> params : register(t1, space1);
StructuredBuffer<BurstOrigin> origins : register(t2, space1);
RWStructuredBuffer<uint> particles : register(u0, space1);
RWStructuredBuffer<uint> alive : register(u1, space1);
RWStructuredBuffer<uint> dead : register(u2, space1);
RWStructuredBuffer<uint> counters : register(u3, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= command_count) return;
    EmitCommand c = commands[id.x];
    EmitterParams e = params[c.slot];
    uint first = e.w[0], co = e.w[2], stride = e.w[30];
    uint old;
    InterlockedAdd(counters[co + 1], 0xFFFFFFFFu, old);
    if ((int)old <= 0) {
        InterlockedAdd(counters[co + 1], 1u);
        return;
    }
    uint idx = dead[first + old - 1];
    uint i = c.origin_index & 0xFFFFu;
    uint origin = c.origin_index >> 16;
    uint seed = particle_hash(c.slot, i, e.w[15]);
    float theta = asfloat(e.w[16]) * hash_unit(seed, 1), phi = 6.2831853 * hash_unit(seed, 2);
    float st = sin(theta);
    float3 local = float3(st * cos(phi), cos(theta), st * sin(phi));
    float4 q = float4(asfloat(e.w[20]), asfloat(e.w[21]), asfloat(e.w[22]), asfloat(e.w[23]));
    float speed = asfloat(e.w[9]) * (1.0 + asfloat(e.w[13]) * (2.0 * hash_unit(seed, 3) - 1.0));
    float radius = asfloat(e.w[19]);
    float3 centre = float3(asfloat(e.w[4]), asfloat(e.w[5]), asfloat(e.w[6]));
    uint color = e.w[28];
    float size_factor = 1.0;
    if (origin != 0) {
        BurstOrigin o = origins[origin - 1];
        centre = o.position;
        q = o.orientation;
        color = o.color;
        speed *= o.factor_a;
        size_factor = o.factor_b;
    }
    float ql = dot(q, q);
    q = ql > 0.0 ? q * rsqrt(ql) : float4(0.0, 0.0, 0.0, 1.0);  // as the CPU's quat_rotate
    float3 dir = quat_rotate(q, local);
    float3 pos = centre + radius * float3(2.0 * hash_unit(seed, 4) - 1.0, 2.0 * hash_unit(seed, 5) - 1.0,
                                          2.0 * hash_unit(seed, 6) - 1.0);
    float life = max(asfloat(e.w[7]) * (1.0 + asfloat(e.w[11]) * (2.0 * hash_unit(seed, 7) - 1.0)), 1e-3);
    float3 vel = dir * speed;
    uint b = idx * stride;
    particles[b + 0] = asuint(pos.x);
    particles[b + 1] = asuint(pos.y);
    particles[b + 2] = asuint(pos.z);
    particles[b + 3] = asuint(0.0);
    particles[b + 4] = asuint(vel.x);
    particles[b + 5] = asuint(vel.y);
    particles[b + 6] = asuint(vel.z);
    particles[b + 7] = asuint(0.0);
    particles[b + 8] = asuint(life);
    particles[b + 9] = color;
    particles[b + 10] = c.slot;
    particles[b + 11] = asuint(-size_factor);
    particles[b + 12] = asuint(0.0);
    particles[b + 13] = asuint(6.2831853 * hash_unit(seed, 8) * asfloat(e.w[24]));
    particles[b + 14] = asuint(asfloat(e.w[25]) + asfloat(e.w[32]) * (2.0 * hash_unit(seed, 9) - 1.0));
    particles[b + 15] = seed;
    uint at;
    InterlockedAdd(counters[co], 1u, at);
    alive[first + at] = idx;
}
