// BC7 blocks of one level, one thread per 4 x 4 block, in KTX order. Every block is mode 6: one
// subset, RGBA endpoints of 7 bits plus a shared bit each, 4-bit indices; the endpoints follow the
// principal axis of the block's RGBA values.
#include "tex_bc_common.hlsli"

static const uint k_weights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Endpoint of 7 bits per channel and its shared bit, chosen for the smaller error.
void quantize(float4 e, out uint4 q, out uint p) {
    float best = 1e30;
    q = 0;
    p = 0;
    [unroll] for (uint bit = 0; bit < 2; ++bit) {
        uint4 c = (uint4)clamp(floor((e - bit) * 0.5 + 0.5), 0.0, 127.0);
        float4 d = float4((c << 1) | bit) - e;
        float err = dot(d, d);
        if (err < best) {
            best = err;
            q = c;
            p = bit;
        }
    }
}

void put_bits(inout uint4 w, inout uint at, uint value, uint count) {
    uint word = at >> 5, shift = at & 31;
    w[word] |= value << shift;
    if (shift + count > 32) w[word + 1] |= value >> (32 - shift);
    at += count;
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= blocks_x || id.y >= blocks_y) return;
    float4 px[16];
    load_block(id.xy, px);
    float4 mean = 0;
    [unroll] for (uint i = 0; i < 16; ++i) mean += px[i];
    mean /= 16.0;
    float4 axis = float4(1, 1, 1, 1);
    [unroll] for (uint k = 0; k < 6; ++k) {
        float4 next = 0;
        [unroll] for (uint j = 0; j < 16; ++j) {
            float4 d = px[j] - mean;
            next += d * dot(d, axis);
        }
        float m = max(max(abs(next.x), abs(next.y)), max(abs(next.z), abs(next.w)));
        axis = m > 0 ? next / m : float4(1, 1, 1, 1);
    }
    float lo = 1e30, hi = -1e30;
    [unroll] for (uint n = 0; n < 16; ++n) {
        float t = dot(px[n] - mean, axis);
        lo = min(lo, t);
        hi = max(hi, t);
    }
    float len2 = max(dot(axis, axis), 1e-8);
    uint4 q0, q1;
    uint p0, p1;
    quantize(clamp(mean + axis * (lo / len2), 0.0, 255.0), q0, p0);
    quantize(clamp(mean + axis * (hi / len2), 0.0, 255.0), q1, p1);
    float4 e0 = float4((q0 << 1) | p0), e1 = float4((q1 << 1) | p1);
    uint idx[16];
    [unroll] for (uint p = 0; p < 16; ++p) {
        uint best = 0;
        float best_d = 1e30;
        [unroll] for (uint s = 0; s < 16; ++s) {
            float4 c = floor(((64.0 - k_weights[s]) * e0 + k_weights[s] * e1 + 32.0) / 64.0);
            float4 d = px[p] - c;
            float e = dot(d, d);
            if (e < best_d) {
                best_d = e;
                best = s;
            }
        }
        idx[p] = best;
    }
    // The first index keeps its top bit clear: swap the endpoints and mirror the indices.
    if (idx[0] >= 8) {
        uint4 tq = q0;
        q0 = q1;
        q1 = tq;
        uint tp = p0;
        p0 = p1;
        p1 = tp;
        [unroll] for (uint r = 0; r < 16; ++r) idx[r] = 15 - idx[r];
    }
    uint4 w = 0;
    uint at = 0;
    put_bits(w, at, 1u << 6, 7);  // mode 6
    [unroll] for (uint c = 0; c < 4; ++c) {
        put_bits(w, at, q0[c], 7);
        put_bits(w, at, q1[c], 7);
    }
    put_bits(w, at, p0, 1);
    put_bits(w, at, p1, 1);
    put_bits(w, at, idx[0], 3);
    [unroll] for (uint t = 1; t < 16; ++t) put_bits(w, at, idx[t], 4);
    uint o = word_offset + (id.y * blocks_x + id.x) * 4;
    blocks[o] = w.x;
    blocks[o + 1] = w.y;
    blocks[o + 2] = w.z;
    blocks[o + 3] = w.w;
}
