// Keeps the live particles whose sphere (radius half the size) touches the frustum, in the
// visible list; word 0 of the counters counts them.
cbuffer _CullParams : register(b0, space0) {
    float4 planes[6];
    uint enabled;
    uint stride;
    uint pad0, pad1;
};
StructuredBuffer<uint> merged : register(t0, space1);
StructuredBuffer<uint> dispatch_args : register(t1, space1);
StructuredBuffer<uint> particles : register(t2, space1);
RWStructuredBuffer<uint> counters : register(u0, space1);
RWStructuredBuffer<uint> visible : register(u1, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= dispatch_args[3]) return;
    uint idx = merged[id.x];
    uint b = idx * stride;
    if (asfloat(particles[b + 8]) <= 0.0) return;
    float3 p = float3(asfloat(particles[b]), asfloat(particles[b + 1]), asfloat(particles[b + 2]));
    float r = abs(asfloat(particles[b + 3])) * 0.5;
    // The enable word joins each plane's test instead of guarding the loop: lavapipe specialises a
    // shader for the uniform words a branch tests alone and compiles it again at every dispatch.
    bool cull = enabled != 0;
    for (uint i = 0; i < 6; ++i)
        if (cull && dot(planes[i].xyz, p) + planes[i].w < -r) return;
    uint at;
    InterlockedAdd(counters[0], 1u, at);
    visible[at] = idx;
}
