// A blade stage for the grass tests: every candidate (a mesh instance) becomes a payload record of
// its position lifted by the application's Sway block; the stage's draw counts the records.
cbuffer _GrassBladeParams : register(b0, space0) {
    float3 camera_position;
    float zero;
    float4 planes[6];
    uint count;
    uint pad0, pad1, pad2;
};
cbuffer Sway : register(b1, space0) {
    float4 lift;
};

struct Candidate {
    float3 position;
    uint facing_scale;
};
struct Payload {
    float x, y, z;
};

StructuredBuffer<Candidate> _GrassCandidates : register(t0, space1);
StructuredBuffer<uint> _GrassCandidateArgs : register(t1, space1);
RWStructuredBuffer<Payload> _GrassPayload : register(u2, space1);
RWStructuredBuffer<uint> _GrassDrawArgs : register(u3, space1);

[numthreads(32, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= count || id.x >= _GrassCandidateArgs[1]) return;
    uint at;
    InterlockedAdd(_GrassDrawArgs[1], 1u, at);
    float3 p = _GrassCandidates[id.x].position + lift.xyz;
    Payload o;
    o.x = p.x;
    o.y = p.y;
    o.z = p.z;
    _GrassPayload[at] = o;
}
