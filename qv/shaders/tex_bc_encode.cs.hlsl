// BC1, BC3 or BC5 blocks of one level, one thread per 4 x 4 block, stored in KTX order (rows of
// blocks from the top, each left to right). Colour endpoints follow the principal axis of the
// block's colours; indices pick the nearest palette entry.
#include "tex_bc_common.hlsli"

uint pack565(float3 c) {
    uint3 q = uint3(floor(c.r * 31.0 / 255.0 + 0.5), floor(c.g * 63.0 / 255.0 + 0.5), floor(c.b * 31.0 / 255.0 + 0.5));
    return (q.r << 11) | (q.g << 5) | q.b;
}

float3 unpack565(uint v) {
    uint r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return float3((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
}

// The colour block: two 565 endpoints (first the larger, four-colour mode) and 2-bit indices.
uint2 encode_colour(float4 px[16]) {
    float3 mean = 0;
    [unroll] for (uint i = 0; i < 16; ++i) mean += px[i].rgb;
    mean /= 16.0;
    float3 c0 = 0, c1 = 0, c2 = 0;  // covariance rows
    [unroll] for (uint j = 0; j < 16; ++j) {
        float3 d = px[j].rgb - mean;
        c0 += d.x * d;
        c1 += d.y * d;
        c2 += d.z * d;
    }
    float3 axis = float3(1, 1, 1);
    [unroll] for (uint k = 0; k < 6; ++k) {
        axis = float3(dot(c0, axis), dot(c1, axis), dot(c2, axis));
        float m = max(max(abs(axis.x), abs(axis.y)), abs(axis.z));
        axis = m > 0 ? axis / m : float3(1, 1, 1);
    }
    float lo = 1e30, hi = -1e30;
    [unroll] for (uint n = 0; n < 16; ++n) {
        float t = dot(px[n].rgb - mean, axis);
        lo = min(lo, t);
        hi = max(hi, t);
    }
    float len2 = max(dot(axis, axis), 1e-8);
    float3 e0 = clamp(mean + axis * (hi / len2), 0.0, 255.0);
    float3 e1 = clamp(mean + axis * (lo / len2), 0.0, 255.0);
    uint a = pack565(e0), b = pack565(e1);
    if (a < b) {
        uint t = a;
        a = b;
        b = t;
    }
    if (a == b) return uint2(a | (b << 16), 0);
    float3 pal[4];
    pal[0] = unpack565(a);
    pal[1] = unpack565(b);
    pal[2] = floor((2.0 * pal[0] + pal[1]) / 3.0);
    pal[3] = floor((pal[0] + 2.0 * pal[1]) / 3.0);
    uint indices = 0;
    [unroll] for (uint p = 0; p < 16; ++p) {
        uint best = 0;
        float best_d = 1e30;
        [unroll] for (uint q = 0; q < 4; ++q) {
            float3 d = px[p].rgb - pal[q];
            float e = dot(d, d);
            if (e < best_d) {
                best_d = e;
                best = q;
            }
        }
        indices |= best << (2 * p);
    }
    return uint2(a | (b << 16), indices);
}

// A single-channel block (the alpha of BC3, each channel of BC5): eight-value mode, 3-bit indices.
uint2 encode_channel(float4 px[16], uint channel) {
    float lo = 255, hi = 0;
    [unroll] for (uint i = 0; i < 16; ++i) {
        lo = min(lo, px[i][channel]);
        hi = max(hi, px[i][channel]);
    }
    uint a0 = (uint)hi, a1 = (uint)lo;
    if (a0 == a1) return uint2(a0 | (a1 << 8), 0);
    float pal[8];
    pal[0] = a0;
    pal[1] = a1;
    [unroll] for (uint v = 2; v < 8; ++v) pal[v] = floor(((8.0 - v) * a0 + (v - 1.0) * a1) / 7.0);
    uint lo_bits = 0, hi_bits = 0;  // 48 index bits: the first 16 go with the endpoints
    [unroll] for (uint p = 0; p < 16; ++p) {
        uint best = 0;
        float best_d = 1e30;
        [unroll] for (uint q = 0; q < 8; ++q) {
            float d = abs(px[p][channel] - pal[q]);
            if (d < best_d) {
                best_d = d;
                best = q;
            }
        }
        uint bit = 3 * p;
        if (bit < 16) lo_bits |= best << bit;
        if (bit + 3 > 16 && bit < 16) hi_bits |= best >> (16 - bit);
        if (bit >= 16) hi_bits |= best << (bit - 16);
    }
    return uint2(a0 | (a1 << 8) | ((lo_bits & 0xFFFF) << 16), hi_bits);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= blocks_x || id.y >= blocks_y) return;
    float4 px[16];
    load_block(id.xy, px);
    uint block = id.y * blocks_x + id.x;
    if (encode_mode == 0) {
        uint2 c = encode_colour(px);
        blocks[word_offset + block * 2] = c.x;
        blocks[word_offset + block * 2 + 1] = c.y;
        return;
    }
    uint at = word_offset + block * 4;
    uint2 first = encode_channel(px, encode_mode == 1 ? 3 : 0);
    uint2 second = encode_mode == 1 ? encode_colour(px) : encode_channel(px, 1);
    blocks[at] = first.x;
    blocks[at + 1] = first.y;
    blocks[at + 2] = second.x;
    blocks[at + 3] = second.y;
}
