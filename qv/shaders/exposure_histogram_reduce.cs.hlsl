// One group, one thread per bin: the weighted mean EV100 of the bins between the percentiles, adapted into
// the state (exposure_common.hlsli); the histogram is left zeroed for the next frame.
#include "exposure_common.hlsli"

RWByteAddressBuffer histogram : register(u0, space1);
RWByteAddressBuffer state : register(u1, space1);

groupshared float counts[EXPOSURE_BINS];

[numthreads(128, 1, 1)]
void main(uint index : SV_GroupIndex) {
    counts[index] = float(histogram.Load(index * 4u));
    histogram.Store(index * 4u, 0u);
    GroupMemoryBarrierWithGroupSync();
    if (index != 0u) return;
    float total = 0.0;
    for (uint i = 0u; i < EXPOSURE_BINS; ++i) total += counts[i];
    float lo = total * saturate(pct_min), hi = total * saturate(max(pct_max, pct_min));
    uint first = 0u, last = 0u;
    float below = 0.0;
    for (uint b = 0u; b < EXPOSURE_BINS; ++b) {
        if (below + counts[b] <= lo) first = b + 1u;
        if (below < hi || b == 0u) last = b;
        below += counts[b];
    }
    first = first > 0u ? min(first, EXPOSURE_BINS - 1u) - 1u : 0u;
    last = min(last + 1u, EXPOSURE_BINS - 1u);
    float sum = 0.0, kept = 0.0;
    for (uint k = first; k <= last; ++k) {
        sum += counts[k] * exposure_bin_ev(k);
        kept += counts[k];
    }
    float current = asfloat(state.Load(4u));
    float measured = kept > 0.0 ? sum / kept : current;
    float adapted = kept > 0.0 || reset != 0u ? exposure_adapt(current, measured) : current;
    state.Store4(0u, asuint(float4(clamp(measured, limit_min, limit_max) + compensation, adapted, measured, total)));
}
