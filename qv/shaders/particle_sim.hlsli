// Shared by the particle materials' simulations (one thread per merged alive particle): the
// simulation block, the buffers every simulation binds but its particle records (u0, whose record
// type is the material's), the particle floor, and the steps that end a particle's frame.
#ifndef PARTICLE_SIM_HLSLI
#define PARTICLE_SIM_HLSLI

#include "particle_common.hlsli"

cbuffer _SimParams : register(b0, space0) {
    float4 view_proj[4];
    float3 cam_right;
    float dt;
    float3 cam_up;
    float pad0;
    float4 planes[6];
    float4 floor_rect;
    float plane_y;
    float height_min;
    float height_range;
    uint floor_mode;
};
StructuredBuffer<EmitterParams> params : register(t0, space1);
StructuredBuffer<uint> merged : register(t1, space1);
StructuredBuffer<uint> dispatch_args : register(t2, space1);
StructuredBuffer<float> material : register(t3, space1);
RWStructuredBuffer<uint> next_alive : register(u1, space1);
RWStructuredBuffer<uint> dead : register(u2, space1);
RWStructuredBuffer<uint> counters : register(u3, space1);
Texture2D<float> floor_height : register(t0, space2);
SamplerState floor_sampler : register(s1, space2);

// The floor's height under p: the plane, or the height texture inside its rectangle (floor_mode
// 2); callers test floor_mode != 0 first.
float particle_ground(float3 p) {
    float ground = plane_y;
    if (floor_mode == 2) {
        float2 uv = (p.xz - floor_rect.xy) / (floor_rect.zw - floor_rect.xy);
        if (all(uv >= 0.0) && all(uv <= 1.0))
            ground = height_min + height_range * floor_height.SampleLevel(floor_sampler, uv, 0.0);
    }
    return ground;
}

// A colliding particle below the floor stands on it, its vertical speed reflected times the
// restitution and its horizontal speed cut by the friction.
void particle_bounce(inout float3 pos, inout float3 vel, float restitution, float friction) {
    if (floor_mode == 0) return;
    float ground = particle_ground(pos);
    if (pos.y < ground) {
        pos.y = ground;
        vel.y = -vel.y * restitution;
        vel.xz *= saturate(1.0 - friction);
    }
}

// The motion words every particle record starts with: position, size now, velocity and age.
#define PARTICLE_STORE_MOTION(p, pos, size, vel, age) \
    p.w[0] = asuint(pos.x);                          \
    p.w[1] = asuint(pos.y);                          \
    p.w[2] = asuint(pos.z);                          \
    p.w[3] = asuint(size);                           \
    p.w[4] = asuint(vel.x);                          \
    p.w[5] = asuint(vel.y);                          \
    p.w[6] = asuint(vel.z);                          \
    p.w[7] = asuint(age)

// A dead particle returns to its emitter's dead list; a live one joins the next alive list
// (first: the emitter's first particle, co: its counters).
void particle_retire(uint idx, uint first, uint co) {
    uint at;
    InterlockedAdd(counters[co + 1], 1u, at);
    dead[first + at] = idx;
}
void particle_keep(uint idx, uint first, uint co) {
    uint at;
    InterlockedAdd(counters[co], 1u, at);
    next_alive[first + at] = idx;
}

#endif
