// Splat sort, indirect runs: the element count a GPU pass left in word `value` of the count
// buffer, bounded by max_count, with its block count and the block passes' dispatch arguments.
cbuffer _SplatSortSetupParams : register(b0, space0) {
    uint value;
    uint max_count;
    uint2 reserved;
};
StructuredBuffer<uint> counter : register(t0, space1);
RWStructuredBuffer<uint> info : register(u0, space1);

[numthreads(1, 1, 1)]
void main() {
    const uint n = min(counter[value], max_count);
    const uint blocks = (n + 2047) / 2048;
    info[0] = n;
    info[1] = blocks;
    info[2] = 0;
    info[3] = 0;
    info[4] = blocks;
    info[5] = 1;
    info[6] = 1;
    info[7] = 0;
}
