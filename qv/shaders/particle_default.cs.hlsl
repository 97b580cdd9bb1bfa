// The default material's simulation, one thread per merged alive particle: explicit Euler
// (velocity += gravity dt, velocity *= e^(-drag dt), position += velocity dt), the optional
// floor bounce, size over life; survivors join the next alive list, the dead return to their
// emitter's dead list.
#include "particle_sim.hlsli"

struct Particle {
    uint w[24];
};
StructuredBuffer<BurstOrigin> origins : register(t4, space1);
RWStructuredBuffer<Particle> particles : register(u0, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= dispatch_args[3]) return;
    uint idx = merged[id.x];
    Particle p = particles[idx];
    uint slot = p.w[10];
    EmitterParams e = params[slot];
    uint first = e.w[0], co = e.w[2], m = e.w[29];
    float age = asfloat(p.w[7]) + dt;
    float life = asfloat(p.w[8]);
    if (age >= life) {
        p.w[7] = asuint(age);
        p.w[8] = asuint(0.0);
        particles[idx] = p;
        particle_retire(idx, first, co);
        return;
    }
    float birth = asfloat(p.w[11]);
    if (birth <= 0.0) {
        // First step: sizes from the material's range and spread, times the burst's size factor.
        float factor = -birth;
        uint seed = p.w[15];
        float r0 = hash_unit(seed, 10);
        float r1 = material[m + 14] > 0.5 ? r0 : hash_unit(seed, 11);
        p.w[11] = asuint((material[m + 10] + material[m + 12] * r0) * factor);
        p.w[12] = asuint((material[m + 11] + material[m + 13] * r1) * factor);
    }
    float3 gravity = float3(material[m + 6], material[m + 7], material[m + 8]);
    float k = exp(-material[m + 9] * dt);
    float3 vel = float3(asfloat(p.w[4]), asfloat(p.w[5]), asfloat(p.w[6]));
    float3 pos = float3(asfloat(p.w[0]), asfloat(p.w[1]), asfloat(p.w[2]));
    vel = (vel + gravity * dt) * k;
    pos = pos + vel * dt;
    if (asuint(material[m + 72]) != 0) particle_bounce(pos, vel, material[m + 73], material[m + 74]);
    float t = saturate(age / life);
    float size = lerp(asfloat(p.w[11]), asfloat(p.w[12]), t);
    PARTICLE_STORE_MOTION(p, pos, size, vel, age);
    p.w[13] = asuint(asfloat(p.w[13]) + asfloat(p.w[14]) * dt);
    particles[idx] = p;
    particle_keep(idx, first, co);
}
