// Zeroes one view's visible-instance counters (one thread per draw) and its compacted count.
cbuffer _ClearParams : register(b0, space0) {
    uint draw_count;
    uint counter_base;
    uint view;
    uint _pad0;
};
RWStructuredBuffer<uint> counters : register(u0, space1);
RWStructuredBuffer<uint> counts : register(u1, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x < draw_count) counters[counter_base + id.x] = 0;
    if (id.x == 0) counts[view] = 0;
}
