// One thread: merges every used emitter slot's current alive list into one list, empties the
// slots' alive counts for the simulation to refill into the next list, clears the visible count
// and writes the simulation's indirect dispatch (x, 1, 1, alive total).
#include "particle_common.hlsli"

cbuffer _KickoffParams : register(b0, space0) {
    uint slots_used;
    uint pad0, pad1, pad2;
};
StructuredBuffer<EmitterParams> params : register(t0, space1);
StructuredBuffer<uint> alive : register(t1, space1);
RWStructuredBuffer<uint> counters : register(u0, space1);
RWStructuredBuffer<uint> merged : register(u1, space1);
RWStructuredBuffer<uint> dispatch_args : register(u2, space1);

[numthreads(1, 1, 1)]
void main() {
    uint total = 0;
    for (uint slot = 0; slot < slots_used; ++slot) {
        uint first = params[slot].w[0], co = 1 + 4 * slot;
        uint n = counters[co];
        // Whole blocks of 64 entries a turn: lavapipe ends a shader's loops after 65,535 turns in
        // all, so an entry a turn would leave a full pool's last entries out of the merged list.
        uint k = 0;
        for (; k + 64 <= n; k += 64) {
            [unroll] for (uint j = 0; j < 64; ++j) merged[total + k + j] = alive[first + k + j];
        }
        for (; k < n; ++k) merged[total + k] = alive[first + k];
        total += n;
        counters[co] = 0;
    }
    counters[0] = 0;
    dispatch_args[0] = (total + 63) / 64;
    dispatch_args[1] = 1;
    dispatch_args[2] = 1;
    dispatch_args[3] = total;
}
