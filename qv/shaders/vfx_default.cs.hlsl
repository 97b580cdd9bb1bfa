// The effects world's table material, simulation: one thread per merged alive particle. The first
// step reads the particle's table row (the emitter's row word) and sets its sizes, spin and angle
// and the launch terms the emit pass leaves to the material (vertical speed, scatter, height, back
// offset); every step then applies the row's gravity, slows the velocity at the stronger of the
// row's drag (1 when the element leaves it unset) and its damping (explicit Euler, as the particle
// system's default), slows the spin by the damping, bounces colliding rows off the floor and sizes
// the particle over its life with its ease. Survivors join the next alive list, the dead return to
// their emitter's dead list.
#include "particle_sim.hlsli"
#include "vfx_table.hlsli"

RWStructuredBuffer<VfxParticle> particles : register(u0, space1);

float signed_unit(uint seed, uint k) { return 2.0 * hash_unit(seed, k) - 1.0; }

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= dispatch_args[3]) return;
    uint idx = merged[id.x];
    VfxParticle p = particles[idx];
    uint slot = p.w[10];
    EmitterParams e = params[slot];
    uint first = e.w[0], co = e.w[2];
    float age = asfloat(p.w[7]) + dt;
    float life = asfloat(p.w[8]);
    if (age >= life) {
        p.w[7] = asuint(age);
        p.w[8] = asuint(0.0);
        particles[idx] = p;
        particle_retire(idx, first, co);
        return;
    }
    float3 vel = float3(asfloat(p.w[4]), asfloat(p.w[5]), asfloat(p.w[6]));
    float3 pos = float3(asfloat(p.w[0]), asfloat(p.w[1]), asfloat(p.w[2]));
    float birth = asfloat(p.w[11]);
    if (birth < 0.0) {  // the emit pass writes minus the burst's size factor (> 0)
        uint m = e.w[29];
        uint rb = m + VFX_TABLE + min(e.w[34], 127u) * VFX_ROW_FLOATS;
        uint seed = p.w[15];
        float factor = -birth;
        float4 size = VFX_ENTRY(rb, 11);
        float r0 = hash_unit(seed, 10);
        float r1 = VFX_ENTRY(rb, 12).x > 0.5 ? r0 : hash_unit(seed, 11);
        p.w[11] = asuint(max((size.x + size.z * r0) * factor, 0.0));
        p.w[12] = asuint(max((size.y + size.w * r1) * factor, 0.0));
        float4 turn = VFX_ENTRY(rb, 15);
        float angle = turn.z + turn.w * signed_unit(seed, 12);
        if (e.w[27] != 0) angle += 6.2831853 * hash_unit(seed, 13);  // uniform angle
        p.w[13] = asuint(angle);
        p.w[14] = asuint(turn.x + turn.y * signed_unit(seed, 14));
        // Launch terms of the emitter record: vertical speed (mean, spread), scatter in x and z,
        // height range, and the back offset against the launch direction.
        vel.y += asfloat(e.w[8]) + 0.5 * asfloat(e.w[10]) * signed_unit(seed, 15);
        pos.x += 0.5 * asfloat(e.w[12]) * signed_unit(seed, 16);
        pos.z += 0.5 * asfloat(e.w[14]) * signed_unit(seed, 17);
        pos.y += asfloat(e.w[43]) + asfloat(e.w[35]) * hash_unit(seed, 18);
        float speed = length(vel);
        if (speed > 1e-6) pos += vel * (asfloat(e.w[42]) / speed);
        p.w[16] = rb;
        p.w[17] = m;
    }
    uint rb = p.w[16];
    float4 force = VFX_ENTRY(rb, 10);
    float4 surface = VFX_ENTRY(rb, 17);
    float damping = max(surface.y, 0.0);
    vel = (vel + force.xyz * dt) * exp(-max(force.w, damping) * dt);
    pos = pos + vel * dt;
    float4 contact = VFX_ENTRY(rb, 16);
    if (contact.z > 0.5) particle_bounce(pos, vel, contact.w, surface.x);
    float spin = asfloat(p.w[14]) * exp(-damping * dt);
    float t = saturate(age / life);
    float ease = VFX_ENTRY(rb, 12).y;
    float ts = ease > 0.0 ? pow(t, ease) : t;
    float size_now = lerp(asfloat(p.w[11]), asfloat(p.w[12]), ts);
    PARTICLE_STORE_MOTION(p, pos, size_now, vel, age);
    p.w[13] = asuint(asfloat(p.w[13]) + spin * dt);
    p.w[14] = asuint(spin);
    particles[idx] = p;
    particle_keep(idx, first, co);
}
