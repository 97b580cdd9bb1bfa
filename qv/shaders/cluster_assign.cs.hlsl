// One group of 64 threads per screen tile: thread k < z_slices finds, for the tile's depth slice k
// (a cluster), the light slots whose bounding sphere meets the cluster's view-space box; thread 63
// counts the lights that meet the box around all of the tile's live slices (the tile's statistic).
// Each thread owns what it writes, so the pass needs no barrier (which costs a CPU device dearly).
// The bitmask layout is described in qv/src/engine/rendering/features/lights_clusters.h;
// cluster_assign_reference there writes the same words on the CPU.
#include "cluster_common.hlsli"

cbuffer _ClusterAssignParams : register(b0, space0) {
    float4 view_cols[4];
    float4 corners[8];  // view space: near (lb, rb, lt, rt), then far
    uint tiles_x;
    uint tiles_y;
    uint z_slices;
    uint light_count;
    float near_plane;
    float far_plane;
    uint bitmask_words;
    float slice_scale;
    float slice_bias;
    float clamped_far;
    int depth_read;  // half of the depth range to use; -1 = none
    uint reserved;
};
StructuredBuffer<ClusterLight> _LightBuffer : register(t0, space1);
StructuredBuffer<float4> _LightBounds : register(t3, space1);
StructuredBuffer<uint> _ClusterDepthRange : register(t4, space1);
RWStructuredBuffer<uint> _ClusterBitmask : register(u1, space1);
RWStructuredBuffer<uint> _ClusterStats : register(u2, space1);

#define HEADER_WORDS 2u
#define STATS_THREAD 63u

float axis_gap(float c, float lo, float hi) {
    precise float g = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
    return g * g;
}

// 1 when the sphere (view-space centre, radius; radius <= 0 = never drawn) meets the box.
bool sphere_meets_box(float4 sphere, float3 lo, float3 hi) {
    precise float r2 = sphere.w * sphere.w;
    precise float d2 = axis_gap(sphere.x, lo.x, hi.x) + axis_gap(sphere.y, lo.y, hi.y) + axis_gap(sphere.z, lo.z, hi.z);
    return sphere.w > 0.0 && d2 <= r2;
}

// Bitmask words per cluster for a cluster stride s = W + ceil(W / 32) + 1.
uint capacity_of_stride(uint s) {
    uint m = s - 1u;
    uint q = m / 33u;
    uint w = m - q;
    for (uint k = 0; k < 3u && (w + 31u) / 32u != q; ++k) {
        ++q;
        w = m - q;
    }
    return w;
}

// The view-space box of slice k of the tile whose extents at unit depth are xa..xb and ya..yb;
// 0 when the slice lies outside the depth range of the previous frame.
bool slice_box(uint k, float xa, float xb, float ya, float yb, out float3 lo, out float3 hi) {
    precise float z0 = exp2((float(k) - slice_bias) / slice_scale);
    precise float z1 = exp2((float(k + 1u) - slice_bias) / slice_scale);
    precise float3 l = float3(min(min(xa * z0, xb * z0), min(xa * z1, xb * z1)),
                              min(min(ya * z0, yb * z0), min(ya * z1, yb * z1)), -z1);
    precise float3 h = float3(max(max(xa * z0, xb * z0), max(xa * z1, xb * z1)),
                              max(max(ya * z0, yb * z0), max(ya * z1, yb * z1)), -z0);
    lo = l;
    hi = h;
    if (depth_read < 0) return true;
    uint lo_bits = _ClusterDepthRange[uint(depth_read) * 2u];
    uint hi_bits = _ClusterDepthRange[uint(depth_read) * 2u + 1u];
    return !(lo_bits > hi_bits || z1 < asfloat(lo_bits) || z0 > asfloat(hi_bits));
}

[numthreads(64, 1, 1)]
void main(uint3 group : SV_GroupID, uint tid : SV_GroupIndex) {
    uint tiles = tiles_x * tiles_y;
    uint tile = group.x;
    uint total, stride_bytes;
    _ClusterBitmask.GetDimensions(total, stride_bytes);
    uint clusters = tiles * z_slices;
    if (tile >= tiles || clusters == 0u || total < HEADER_WORDS + clusters) return;
    if (tid >= z_slices && tid != STATS_THREAD) return;
    uint stride = (total - HEADER_WORDS) / clusters;
    uint capacity = capacity_of_stride(stride);
    uint summary_words = (capacity + 31u) / 32u;
    uint words = min(bitmask_words, capacity);
    uint bounds_count, lights_count, s;
    _LightBounds.GetDimensions(bounds_count, s);
    _LightBuffer.GetDimensions(lights_count, s);
    uint count = min(min(light_count, capacity * 32u), min(bounds_count, lights_count));
    if (tile == 0u && tid == 0u) {
        _ClusterBitmask[0] = capacity;
        _ClusterBitmask[1] = stride;
    }

    // The tile's extents at unit depth.
    precise float inv_far = 1.0 / far_plane;
    precise float ex_l = corners[4].x * inv_far;
    precise float ex_r = corners[5].x * inv_far;
    precise float ey_b = corners[4].y * inv_far;
    precise float ey_t = corners[6].y * inv_far;
    uint tx = tile % tiles_x, ty = tile / tiles_x;
    precise float fx0 = float(tx) / float(tiles_x);
    precise float fx1 = float(tx + 1u) / float(tiles_x);
    precise float fy0 = float(ty) / float(tiles_y);
    precise float fy1 = float(ty + 1u) / float(tiles_y);
    precise float xa = ex_l + (ex_r - ex_l) * fx0;
    precise float xb = ex_l + (ex_r - ex_l) * fx1;
    precise float ya = ey_t + (ey_b - ey_t) * fy0;
    precise float yb = ey_t + (ey_b - ey_t) * fy1;

    if (tid == STATS_THREAD) {
        float3 lo = float3(3.4e38, 3.4e38, 3.4e38), hi = -lo;
        bool any = false;
        for (uint k = 0; k < z_slices; ++k) {
            float3 l, h;
            if (!slice_box(k, xa, xb, ya, yb, l, h)) continue;
            lo = min(lo, l);
            hi = max(hi, h);
            any = true;
        }
        uint near_tile = 0u;
        for (uint i = 0; any && i < count; ++i)
            if (sphere_meets_box(_LightBounds[i], lo, hi)) ++near_tile;
        _ClusterStats[tile] = near_tile;
        return;
    }

    uint k = tid;
    float3 lo, hi;
    bool live = slice_box(k, xa, xb, ya, yb, lo, hi);
    uint base = HEADER_WORDS + (tile + k * tiles) * stride;
    uint summary = 0u, in_cluster = 0u;
    for (uint w = 0; w < words; ++w) {
        uint bits = 0u;
        uint end = min(count, w * 32u + 32u);
        for (uint i = w * 32u; live && i < end; ++i)
            if (sphere_meets_box(_LightBounds[i], lo, hi)) bits |= 1u << (i - w * 32u);
        _ClusterBitmask[base + w] = bits;
        in_cluster += countbits(bits);
        if (bits != 0u) summary |= 1u << (w & 31u);
        if ((w & 31u) == 31u || w + 1u == words) {
            _ClusterBitmask[base + capacity + w / 32u] = summary;
            summary = 0u;
        }
    }
    for (uint sw = (words + 31u) / 32u; sw < summary_words; ++sw) _ClusterBitmask[base + capacity + sw] = 0u;
    _ClusterBitmask[base + capacity + summary_words] = in_cluster;
}
