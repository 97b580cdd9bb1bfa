// One group of 64 threads per screen tile: for each depth slice of the tile (a cluster), the
// light slots whose bounding sphere meets the cluster's view-space box. The bitmask layout is
// described in qv/src/engine/rendering/features/lights_clusters.h; cluster_assign_reference there
// writes the same words on the CPU.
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

groupshared float3 gs_lo[32];
groupshared float3 gs_hi[32];
groupshared uint gs_live[32];
groupshared uint gs_bits[32];
groupshared uint gs_pairs;

float axis_gap(float c, float lo, float hi) {
    precise float g = c < lo ? lo - c : (c > hi ? c - hi : 0.0);
    return g * g;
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

[numthreads(64, 1, 1)]
void main(uint3 group : SV_GroupID, uint tid : SV_GroupIndex) {
    uint tiles = tiles_x * tiles_y;
    uint tile = group.x;
    uint total, stride_bytes;
    _ClusterBitmask.GetDimensions(total, stride_bytes);
    uint clusters = tiles * z_slices;
    if (tile >= tiles || clusters == 0u || total < HEADER_WORDS + clusters) return;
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

    // The tile's extents at unit depth, then each slice's box.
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
    if (tid < z_slices) {
        precise float z0 = exp2((float(tid) - slice_bias) / slice_scale);
        precise float z1 = exp2((float(tid + 1u) - slice_bias) / slice_scale);
        bool outside = false;
        if (depth_read >= 0) {
            uint lo_bits = _ClusterDepthRange[uint(depth_read) * 2u];
            uint hi_bits = _ClusterDepthRange[uint(depth_read) * 2u + 1u];
            outside = lo_bits > hi_bits || z1 < asfloat(lo_bits) || z0 > asfloat(hi_bits);
        }
        precise float3 lo = float3(min(min(xa * z0, xb * z0), min(xa * z1, xb * z1)),
                                   min(min(ya * z0, yb * z0), min(ya * z1, yb * z1)), -z1);
        precise float3 hi = float3(max(max(xa * z0, xb * z0), max(xa * z1, xb * z1)),
                                   max(max(ya * z0, yb * z0), max(ya * z1, yb * z1)), -z0);
        gs_lo[tid] = lo;
        gs_hi[tid] = hi;
        gs_live[tid] = outside ? 0u : 1u;
    }
    if (tid == 0u) gs_pairs = 0u;
    GroupMemoryBarrierWithGroupSync();

    // Thread t < z_slices owns slice t's words; lights go 32 to a word, the two halves of the group
    // testing the lower and the upper slices.
    uint half_slices = (z_slices + 1u) / 2u;
    uint k_begin = tid < 32u ? 0u : half_slices;
    uint k_end = tid < 32u ? half_slices : z_slices;
    uint base = HEADER_WORDS + (tile + tid * tiles) * stride;
    uint summary = 0u, in_cluster = 0u;
    for (uint w = 0; w < words; ++w) {
        if (tid < 32u) gs_bits[tid] = 0u;
        GroupMemoryBarrierWithGroupSync();
        uint bit = tid & 31u;
        uint i = w * 32u + bit;
        if (i < count && _LightBuffer[i].radius > 0.0) {
            float4 sphere = _LightBounds[i];
            precise float r2 = sphere.w * sphere.w;
            if (sphere.w > 0.0) {
                for (uint k = k_begin; k < k_end; ++k) {
                    if (gs_live[k] == 0u) continue;
                    precise float d2 = axis_gap(sphere.x, gs_lo[k].x, gs_hi[k].x) +
                                       axis_gap(sphere.y, gs_lo[k].y, gs_hi[k].y) +
                                       axis_gap(sphere.z, gs_lo[k].z, gs_hi[k].z);
                    if (d2 <= r2) InterlockedOr(gs_bits[k], 1u << bit);
                }
            }
        }
        GroupMemoryBarrierWithGroupSync();
        if (tid < z_slices) {
            uint bits = gs_bits[tid];
            _ClusterBitmask[base + w] = bits;
            if (bits != 0u) summary |= 1u << (w & 31u);
            in_cluster += countbits(bits);
            if ((w & 31u) == 31u || w + 1u == words) {
                _ClusterBitmask[base + capacity + w / 32u] = summary;
                summary = 0u;
            }
        }
        GroupMemoryBarrierWithGroupSync();
    }
    if (tid < z_slices) {
        for (uint sw = (words + 31u) / 32u; sw < summary_words; ++sw) _ClusterBitmask[base + capacity + sw] = 0u;
        _ClusterBitmask[base + capacity + summary_words] = in_cluster;
        InterlockedAdd(gs_pairs, in_cluster);
    }
    GroupMemoryBarrierWithGroupSync();
    if (tid == 0u) _ClusterStats[tile] = gs_pairs;
}
