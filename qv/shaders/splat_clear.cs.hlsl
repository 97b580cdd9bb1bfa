// Splat clear: `count` pairs of words set to (0, first value): the depth/transmittance buffer
// starts each frame at (no depth, transmittance `clear_transmittance` as 1.0), the counters at zero.
cbuffer _SplatClearParams : register(b0, space0) {
    uint count;                // pairs of words
    uint first;                // the even word's value
    uint clear_transmittance;  // 1: the odd word is the float 1.0, else 0
    uint _pad;
};
RWStructuredBuffer<uint> target : register(u0, space1);

[numthreads(256, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= count) return;
    target[2 * id.x] = first;
    target[2 * id.x + 1] = clear_transmittance != 0 ? asuint(1.0) : 0u;
}
