// ETC1, ETC2 and EAC block encoders. Integer searches throughout, except the
// planar fit, whose single-precision steps are fixed so that every build
// produces the same blocks.
#include "qv/src/lib/formats/texenc.h"

#include <math.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Tables

const i32 etc_modifier_table[8][2] = {
    {2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183},
};

const i32 eac_modifier_table[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14},  {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12},  {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10},  {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},   {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},   {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

const i32 eac_range_scale[16] = {
    2193, 2530, 2530, 2530, 2741, 2990, 2990, 2990, 3289, 3289, 3289, 3289, 3289, 3289, 3655, 3655,
};

const u32 etc2_split_penalty[15] = {8, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 8};

const i32 etc2_distance_table[8] = {3, 6, 11, 16, 23, 32, 41, 64};

const f32 etc2_class_thresholds[3] = {0.03f, 0.09f, 0.38f};

// ---------------------------------------------------------------------------
// Helpers

u64 etc_block_to_storage(u64 block) { return __builtin_bswap64(block); }

static inline i32 px_r(u32 p) { return (i32)(p & 0xFF); }
static inline i32 px_g(u32 p) { return (i32)((p >> 8) & 0xFF); }
static inline i32 px_b(u32 p) { return (i32)((p >> 16) & 0xFF); }
static inline i32 px_ch(u32 p, u32 c) { return (i32)((p >> (8 * c)) & 0xFF); }

static inline i32 clamp_i32(i32 v, i32 lo, i32 hi) { return v < lo ? lo : (v > hi ? hi : v); }
static inline i32 abs_i32(i32 v) { return v < 0 ? -v : v; }

// Gathers block i of a padded image in column order (pixel k = 4x + y).
static void gather_block(const u32* src, u32 block, u32 padded_width, u32 out[16]) {
    const u32 blocks_per_row = padded_width / 4;
    const u64 bx = block % blocks_per_row;
    const u64 by = block / blocks_per_row;
    const u32* origin = src + by * 4 * padded_width + bx * 4;
    for (u32 x = 0; x < 4; x++) {
        for (u32 y = 0; y < 4; y++) {
            out[4 * x + y] = origin[(u64)y * padded_width + x];
        }
    }
}

static inline void store_block(u64* dst, u64 storage) { memcpy(dst, &storage, 8); }

static bool block_is_solid(const u32 pixels[16]) {
    for (u32 k = 1; k < 16; k++) {
        if (pixels[k] != pixels[0]) {
            return false;
        }
    }
    return true;
}

// Differential block with the first pixel's colour, zero deltas, all selectors 0.
static u64 etc_solid_block(u32 pixel) {
    const u64 r = (u64)(px_r(pixel) & 0xF8);
    const u64 g = (u64)(px_g(pixel) & 0xF8);
    const u64 b = (u64)(px_b(pixel) & 0xF8);
    return (r << 56) | (g << 48) | (b << 40) | (1ull << 33);
}

// ---------------------------------------------------------------------------
// ETC1 individual and differential modes

static inline i32 quant4(i32 v) { return (15 * v + ((15 * v + 128) >> 8) + 128) >> 8; }
static inline i32 quant5(i32 v) { return (((31 * v + 128) >> 8) + 31 * v + 128) >> 8; }
static inline i32 expand4(i32 q) { return q * 17; }
static inline i32 expand5(i32 q) { return (q << 3) | (q >> 2); }

// Which half (0 first, 1 second) pixel k belongs to under a flip.
static inline u32 etc1_half_of(u32 k, u32 flip) { return flip ? ((k & 3) >= 2 ? 1u : 0u) : (k >= 8 ? 1u : 0u); }

// An individual or differential block: the first half's codes, the second's (its delta in a
// differential block), the halves' tables and each pixel's selector.
static u64 etc1_pack(const i32 first[3], const i32 second[3], bool differential, u32 flip, const u32 table[2],
                     const u8 selectors[16]) {
    u64 block = 0;
    for (u32 c = 0; c < 3; c++) {
        const u32 byte = differential ? ((u32)first[c] << 3) | ((u32)second[c] & 7) : ((u32)first[c] << 4) | (u32)second[c];
        block |= (u64)byte << (56 - 8 * c);
    }
    block |= (u64)table[0] << 37;
    block |= (u64)table[1] << 34;
    block |= (u64)(differential ? 1 : 0) << 33;
    block |= (u64)flip << 32;
    for (u32 k = 0; k < 16; k++) {
        block |= (u64)(selectors[k] >> 1) << (16 + k);
        block |= (u64)(selectors[k] & 1) << k;
    }
    return block;
}

EtcBlockResult etc1_search(const u32 pixels[16]) {
    // Channel sums per flip and half.
    i32 sums[2][2][3] = {};
    for (u32 flip = 0; flip < 2; flip++) {
        for (u32 k = 0; k < 16; k++) {
            const u32 h = etc1_half_of(k, flip);
            for (u32 c = 0; c < 3; c++) {
                sums[flip][h][c] += px_ch(pixels[k], c);
            }
        }
    }

    // Candidates 0 individual/flip 0, 1 individual/flip 1, 2 differential/flip 0,
    // 3 differential/flip 1: codes as packed, colours as expanded.
    i32 codes[4][2][3];
    i32 colours[4][2][3];
    i64 best_score = 0;
    u32 best = 0;
    for (u32 cand = 0; cand < 4; cand++) {
        const u32 flip = cand & 1;
        const bool differential = cand >= 2;
        for (u32 c = 0; c < 3; c++) {
            const i32 avg1 = (sums[flip][0][c] + 4) >> 3;
            const i32 avg2 = (sums[flip][1][c] + 4) >> 3;
            if (!differential) {
                codes[cand][0][c] = quant4(avg1);
                codes[cand][1][c] = quant4(avg2);
                colours[cand][0][c] = expand4(codes[cand][0][c]);
                colours[cand][1][c] = expand4(codes[cand][1][c]);
            } else {
                const i32 base = quant5(avg1);
                const i32 delta = clamp_i32(quant5(avg2) - base, -4, 3);
                codes[cand][0][c] = base;
                codes[cand][1][c] = delta;
                colours[cand][0][c] = expand5(base);
                colours[cand][1][c] = expand5(base + delta);
            }
        }
        // Squared error less the constant sum of squares: 8c^2 - 2c*sum per half and channel.
        i64 score = 0;
        for (u32 h = 0; h < 2; h++) {
            for (u32 c = 0; c < 3; c++) {
                const i64 col = colours[cand][h][c];
                score += 8 * col * col - 2 * col * sums[flip][h][c];
            }
        }
        if (cand == 0 || score < best_score) {
            best_score = score;
            best = cand;
        }
    }

    const u32 flip = best & 1;
    const bool differential = best >= 2;

    // Luma-weighted difference of each pixel from its half's base colour.
    i32 diff[16];
    for (u32 k = 0; k < 16; k++) {
        const i32* col = colours[best][etc1_half_of(k, flip)];
        diff[k] = 77 * (col[0] - px_r(pixels[k])) + 151 * (col[1] - px_g(pixels[k])) + 28 * (col[2] - px_b(pixels[k]));
    }

    u64 half_totals[2][8] = {};
    u8 selectors[8][16];
    for (u32 t = 0; t < 8; t++) {
        const i64 a = 256 * etc_modifier_table[t][0];
        const i64 b = 256 * etc_modifier_table[t][1];
        for (u32 k = 0; k < 16; k++) {
            const i64 e = diff[k];
            const i64 costs[4] = {(e + a) * (e + a), (e + b) * (e + b), (e - a) * (e - a), (e - b) * (e - b)};
            u32 s = 0;
            for (u32 j = 1; j < 4; j++) {
                if (costs[j] < costs[s]) {
                    s = j;
                }
            }
            selectors[t][k] = (u8)s;
            half_totals[etc1_half_of(k, flip)][t] += (u64)costs[s];
        }
    }
    u32 table[2] = {0, 0};
    for (u32 h = 0; h < 2; h++) {
        for (u32 t = 1; t < 8; t++) {
            if (half_totals[h][t] < half_totals[h][table[h]]) {
                table[h] = t;
            }
        }
    }

    u8 chosen[16];
    for (u32 k = 0; k < 16; k++) chosen[k] = selectors[table[etc1_half_of(k, flip)]][k];
    const u64 block = etc1_pack(codes[best][0], codes[best][1], differential, flip, table, chosen);

    EtcBlockResult result;
    result.block = block;
    result.error = half_totals[0][table[0]] + half_totals[1][table[1]];
    return result;
}

u64 etc1_encode_block(const u32 pixels[16]) {
    if (block_is_solid(pixels)) {
        return etc_block_to_storage(etc_solid_block(pixels[0]));
    }
    return etc_block_to_storage(etc1_search(pixels).block);
}

void etc1_encode_image(const u32* src, u64* dst, u32 block_count, u32 padded_width) {
    u32 pixels[16];
    for (u32 i = 0; i < block_count; i++) {
        gather_block(src, i, padded_width, pixels);
        store_block(dst + i, etc1_encode_block(pixels));
    }
}

// ---------------------------------------------------------------------------
// ETC2 planar mode

static inline i32 planar_quant6(i32 t) { return (t - ((t + 11) >> 7) - ((t + 4) >> 7) + 11) >> 3; }
static inline i32 planar_quant7(i32 t) { return (t - ((t + 9) >> 8) - ((t + 6) >> 8) + 9) >> 2; }

// Truncates toward zero and clamps to 0..1023 on the four-times scale.
static inline i32 planar_clamp(f32 v) {
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 1023.0f) {
        return 1023;
    }
    return (i32)v;
}

// A planar code widened to 8 bits (green has 7, the others 6).
static inline i32 etc2_planar_expand(u32 channel, i32 code) {
    return channel == 1 ? (code << 1) | (code >> 6) : (code << 2) | (code >> 4);
}

// The value a planar block gives pixel (x, y) of one channel from its widened points.
static inline i32 etc2_planar_at(i32 o, i32 h, i32 v, i32 x, i32 y) {
    return clamp_i32((x * (h - o) + y * (v - o) + 4 * o + 2) >> 2, 0, 255);
}

static u64 etc2_planar_pack(const i32 q[3][3]);

EtcBlockResult etc2_encode_planar(const u32 pixels[16], Etc2BlockClass block_class) {
    static const i32 weights[4] = {-255, -85, 85, 255};
    const u32 k_bits = 0xB4E835EAu;
    f32 k;
    memcpy(&k, &k_bits, 4);

    i32 q[3][3];  // channel, point (O, H, V)
    for (u32 c = 0; c < 3; c++) {
        i32 s = 0;
        for (u32 p = 0; p < 16; p++) {
            s += px_ch(pixels[p], c);
        }
        i32 sx = 0;
        i32 sy = 0;
        for (u32 p = 0; p < 16; p++) {
            const i32 dev = 16 * px_ch(pixels[p], c) - s;
            sx += weights[p >> 2] * dev;
            sy += weights[p & 3] * dev;
        }
        const f32 m = (f32)s * 0.25f;
        const f32 px = (f32)sx * k;
        const f32 py = (f32)sy * k;
        const f32 values[3] = {
            fmaf(px, 255.0f, fmaf(py, 255.0f, m)),
            fmaf(px, -425.0f, fmaf(py, 255.0f, m)),
            fmaf(px, 255.0f, fmaf(py, -425.0f, m)),
        };
        for (u32 i = 0; i < 3; i++) {
            const i32 t = (planar_clamp(values[i]) - 15) >> 1;
            q[c][i] = c == 1 ? planar_quant7(t) : planar_quant6(t);
        }
    }

    const u64 block = etc2_planar_pack(q);

    EtcBlockResult result;
    result.block = block;
    result.error = 0;
    if (block_class == ETC2_CLASS_PLANAR) {
        return result;
    }

    i32 o[3], h[3], v[3];
    for (u32 c = 0; c < 3; c++) {
        o[c] = etc2_planar_expand(c, q[c][0]);
        h[c] = etc2_planar_expand(c, q[c][1]);
        v[c] = etc2_planar_expand(c, q[c][2]);
    }
    u64 error = 0;
    for (u32 p = 0; p < 16; p++) {
        const i32 x = (i32)(p >> 2);
        const i32 y = (i32)(p & 3);
        i32 d[3];
        for (u32 c = 0; c < 3; c++) d[c] = px_ch(pixels[p], c) - etc2_planar_at(o[c], h[c], v[c], x, y);
        const i64 e = 38 * d[0] + 76 * d[1] + 14 * d[2];
        error += (u64)(e * e);
    }
    result.error = error;
    return result;
}

// The planar block of codes q (channel; origin, horizontal, vertical point), 6 bits but green's 7.
static u64 etc2_planar_pack(const i32 q[3][3]) {
    const u64 ro = (u64)q[0][0], go = (u64)q[1][0], bo = (u64)q[2][0];
    const u64 rh = (u64)q[0][1], gh = (u64)q[1][1], bh = (u64)q[2][1];
    const u64 rv = (u64)q[0][2], gv = (u64)q[1][2], bv = (u64)q[2][2];

    u64 block = 0;
    block |= ro << 57;
    block |= ((go >> 6) & 1) << 56;
    block |= (go & 0x3F) << 49;
    block |= ((bo >> 5) & 1) << 48;
    block |= ((bo >> 3) & 3) << 43;
    block |= (bo & 7) << 39;
    block |= ((rh >> 1) & 0x1F) << 34;
    block |= (rh & 1) << 32;
    block |= gh << 25;
    block |= bh << 19;
    block |= rv << 13;
    block |= gv << 6;
    block |= bv;
    // Free bits: red and green sums of the differential reading stay in range,
    // blue overflows, which is what selects planar mode.
    block |= (u64)(((ro >> 5) & 1) ^ 1) << 63;
    block |= (u64)(((go >> 5) & 1) ^ 1) << 55;
    if (((bo >> 3) & 3) + ((bo >> 1) & 3) >= 4) {
        block |= 7ull << 45;
    } else {
        block |= 1ull << 42;
    }
    block |= 1ull << 33;
    return block;
}

// ---------------------------------------------------------------------------
// ETC2 T and H modes

Etc2ThDistance etc2_th_search_distance(Etc2ThMode mode, const u32 pixels[16], const u8 colour1[3],
                                       const u8 colour2[3], u32 start_index) {
    i32 c1[3], c2[3];
    for (u32 c = 0; c < 3; c++) {
        c1[c] = 17 * colour1[c];
        c2[c] = 17 * colour2[c];
    }

    Etc2ThDistance best = {};
    for (u32 i = start_index; i < 8; i++) {
        const i32 d = etc2_distance_table[i];
        i32 paint[4][3];
        for (u32 c = 0; c < 3; c++) {
            if (mode == ETC2_TH_MODE_T) {
                paint[0][c] = c1[c];
                paint[1][c] = clamp_i32(c2[c] + d, 0, 255);
                paint[2][c] = c2[c];
                paint[3][c] = clamp_i32(c2[c] - d, 0, 255);
            } else {
                paint[0][c] = clamp_i32(c1[c] + d, 0, 255);
                paint[1][c] = clamp_i32(c1[c] - d, 0, 255);
                paint[2][c] = clamp_i32(c2[c] + d, 0, 255);
                paint[3][c] = clamp_i32(c2[c] - d, 0, 255);
            }
        }
        u64 error = 0;
        u32 bits = 0;
        for (u32 k = 0; k < 16; k++) {
            const i32 r = px_r(pixels[k]);
            const i32 g = px_g(pixels[k]);
            const i32 b = px_b(pixels[k]);
            u64 best_cost = 0;
            u32 best_j = 0;
            for (u32 j = 0; j < 4; j++) {
                const u64 w = (u64)(38 * abs_i32(r - paint[j][0]) + 76 * abs_i32(g - paint[j][1]) +
                                    14 * abs_i32(b - paint[j][2]));
                const u64 cost = w * w;
                if (j == 0 || cost < best_cost) {
                    best_cost = cost;
                    best_j = j;
                }
            }
            error += best_cost;
            bits |= (best_j >> 1) << (16 + k);
            bits |= (best_j & 1) << k;
        }
        if (i == start_index || error < best.error) {
            best.error = error;
            best.distance_index = i;
            best.index_bits = bits;
        } else {
            break;
        }
    }
    return best;
}

static inline i32 rgb_sum(u32 p) { return px_r(p) + px_g(p) + px_b(p); }

static u64 etc2_pack_t(const u8 c1[3], const u8 c2[3], const Etc2ThDistance& dist) {
    const u64 r1 = c1[0];
    u64 block = 0;
    block |= ((r1 >> 2) & 3) << 59;
    block |= (r1 & 3) << 56;
    block |= (u64)c1[1] << 52;
    block |= (u64)c1[2] << 48;
    block |= (u64)c2[0] << 44;
    block |= (u64)c2[1] << 40;
    block |= (u64)c2[2] << 36;
    block |= (u64)((dist.distance_index >> 1) & 3) << 34;
    block |= 1ull << 33;
    block |= (u64)(dist.distance_index & 1) << 32;
    block |= dist.index_bits;
    // Free bits: the red sum of the differential reading overflows.
    if (((r1 >> 2) & 3) + (r1 & 3) >= 4) {
        block |= 7ull << 61;
    } else {
        block |= 1ull << 58;
    }
    return block;
}

static u64 etc2_pack_h(const u8 c1[3], const u8 c2[3], const Etc2ThDistance& dist) {
    const u32 v1 = (u32)c1[0] * 256 + (u32)c1[1] * 16 + c1[2];
    const u32 v2 = (u32)c2[0] * 256 + (u32)c2[1] * 16 + c2[2];
    // The decoder derives the distance's low bit from the colour order: 1 when
    // the first colour is at least the second.
    bool swap;
    if (dist.distance_index & 1) {
        swap = v1 < v2;
    } else {
        swap = v1 > v2;
    }
    const u8* first = swap ? c2 : c1;
    const u8* second = swap ? c1 : c2;
    u32 bits = dist.index_bits;
    if (swap) {
        bits ^= 0xFFFF0000u;  // keep each pixel on its paint colour
    }

    const u64 fr = first[0], fg = first[1], fb = first[2];
    u64 block = 0;
    block |= fr << 59;
    block |= ((fg >> 1) & 7) << 56;
    block |= (fg & 1) << 52;
    block |= ((fb >> 3) & 1) << 51;
    block |= (fb & 7) << 47;
    block |= (u64)second[0] << 43;
    block |= (u64)second[1] << 39;
    block |= (u64)second[2] << 35;
    block |= (u64)((dist.distance_index >> 2) & 1) << 34;
    block |= 1ull << 33;
    block |= (u64)((dist.distance_index >> 1) & 1) << 32;
    block |= bits;
    // Free bits: red stays in range, the green sum overflows.
    block |= (u64)(((fr >> 3) & 1) ^ 1) << 63;
    if ((2 * (fg & 1) + ((fb >> 3) & 1)) + (2 * ((fb >> 2) & 1) + ((fb >> 1) & 1)) >= 4) {
        block |= 7ull << 53;
    } else {
        block |= 1ull << 50;
    }
    return block;
}

Etc2ThResult etc2_encode_th(const u32 pixels[16], u8 lumas[16]) {
    // Stable insertion sort of the lumas, carrying pixel numbers.
    u8 order[16];
    for (u32 k = 0; k < 16; k++) {
        order[k] = (u8)k;
    }
    for (u32 i = 1; i < 16; i++) {
        const u8 l = lumas[i];
        const u8 n = order[i];
        u32 j = i;
        while (j > 0 && lumas[j - 1] > l) {
            lumas[j] = lumas[j - 1];
            order[j] = order[j - 1];
            j--;
        }
        lumas[j] = l;
        order[j] = n;
    }
    const u8* s = lumas;

    u32 split = 0;
    u32 best_cost = 0;
    for (u32 p = 0; p < 15; p++) {
        const u32 cost = (u32)(s[p] - s[0]) + (u32)(s[15] - s[p + 1]) + etc2_split_penalty[p];
        if (p == 0 || cost < best_cost) {
            best_cost = cost;
            split = p;
        }
    }
    const u32 a = (u32)(s[split] - s[0]);
    const u32 b = (u32)(s[15] - s[split + 1]);
    bool t_mode;
    bool lower_wide;  // T mode only: the lower group is painted at +- distance
    if (a < b) {
        t_mode = b >= 2 * a;
        lower_wide = false;
    } else {
        t_mode = a >= 2 * b;
        lower_wide = true;
    }

    const u32 p0 = pixels[order[0]];
    const u32 p1 = pixels[order[split]];
    const u32 p2 = pixels[order[split + 1]];
    const u32 p3 = pixels[order[15]];

    i32 upper_mean[3];
    for (u32 c = 0; c < 3; c++) {
        i32 sum = 0;
        for (u32 i = split + 1; i < 16; i++) {
            sum += px_ch(pixels[order[i]], c);
        }
        upper_mean[c] = sum / (i32)(15 - split);
    }
    i32 lower_mid[3], upper_mid[3];
    for (u32 c = 0; c < 3; c++) {
        lower_mid[c] = (px_ch(p0, c) + px_ch(p1, c)) >> 1;
        upper_mid[c] = (px_ch(p2, c) + px_ch(p3, c)) >> 1;
    }

    i32 colour1[3], colour2[3];
    i32 estimate;
    if (t_mode && lower_wide) {
        memcpy(colour1, upper_mean, sizeof(colour1));
        memcpy(colour2, lower_mid, sizeof(colour2));
        estimate = (rgb_sum(p1) - rgb_sum(p0)) / 6;
    } else if (t_mode) {
        memcpy(colour1, lower_mid, sizeof(colour1));
        memcpy(colour2, upper_mean, sizeof(colour2));
        estimate = (rgb_sum(p3) - rgb_sum(p2)) / 6;
    } else {
        memcpy(colour1, lower_mid, sizeof(colour1));
        memcpy(colour2, upper_mid, sizeof(colour2));
        estimate = (rgb_sum(p1) - rgb_sum(p0) + rgb_sum(p3) - rgb_sum(p2)) / 12;
    }

    // A negative estimate compares as large and starts high.
    const u32 e = (u32)estimate;
    u32 start;
    if (e <= 16) {
        start = 0;
    } else if (e <= 23) {
        start = 1;
    } else if (e <= 32) {
        start = 2;
    } else if (e <= 41) {
        start = 3;
    } else {
        start = 4;
    }

    u8 q1[3], q2[3];
    for (u32 c = 0; c < 3; c++) {
        i32 v1 = ((colour1[c] + 8) * 15) / 255;
        i32 v2 = ((colour2[c] + 8) * 15) / 255;
        v2 = clamp_i32(v2, 1, 14);
        if (!t_mode) {
            v1 = clamp_i32(v1, 1, 14);
        }
        q1[c] = (u8)v1;
        q2[c] = (u8)v2;
    }

    const Etc2ThMode mode = t_mode ? ETC2_TH_MODE_T : ETC2_TH_MODE_H;
    const Etc2ThDistance dist = etc2_th_search_distance(mode, pixels, q1, q2, start);

    Etc2ThResult result;
    result.block = t_mode ? etc2_pack_t(q1, q2, dist) : etc2_pack_h(q1, q2, dist);
    result.error = dist.error;
    result.mode = mode;
    return result;
}

// ---------------------------------------------------------------------------
// ETC2 colour blocks

// The codes of a planar block, as etc2_planar_pack takes them.
static void etc2_planar_codes(u64 block, i32 q[3][3]) {
    const auto field = [block](u32 hi, u32 lo) { return (i32)((block >> lo) & ((1ull << (hi - lo + 1)) - 1)); };
    q[0][0] = field(62, 57), q[0][1] = field(38, 34) << 1 | field(32, 32), q[0][2] = field(18, 13);
    q[1][0] = field(56, 56) << 6 | field(54, 49), q[1][1] = field(31, 25), q[1][2] = field(12, 6);
    q[2][0] = field(48, 48) << 5 | field(44, 43) << 3 | field(41, 39), q[2][1] = field(24, 19), q[2][2] = field(5, 0);
}

// One channel's squared error under planar codes o, h, v.
static u64 etc2_planar_channel_error(const u32 pixels[16], u32 c, const i32 code[3]) {
    const i32 o = etc2_planar_expand(c, code[0]), h = etc2_planar_expand(c, code[1]), v = etc2_planar_expand(c, code[2]);
    u64 error = 0;
    for (u32 k = 0; k < 16; k++) {
        const i32 d = px_ch(pixels[k], c) - etc2_planar_at(o, h, v, (i32)(k >> 2), (i32)(k & 3));
        error += (u64)(d * d);
    }
    return error;
}

// The planar block with each channel's three codes nudged while that channel's squared error
// falls (the fit above minimises a luma-weighted error, so the colours can still drift).
static u64 etc2_planar_refined(const u32 pixels[16], u64 block) {
    i32 q[3][3];
    etc2_planar_codes(block, q);
    for (u32 c = 0; c < 3; c++) {
        const i32 top = c == 1 ? 127 : 63;
        u64 error = etc2_planar_channel_error(pixels, c, q[c]);
        for (u32 pass = 0; pass < 4 && error > 0; pass++) {
            bool moved = false;
            for (u32 i = 0; i < 3; i++) {
                for (i32 step = -1; step <= 1; step += 2) {
                    const i32 was = q[c][i];
                    if (was + step < 0 || was + step > top) continue;
                    q[c][i] = was + step;
                    const u64 e = etc2_planar_channel_error(pixels, c, q[c]);
                    if (e < error) {
                        error = e;
                        moved = true;
                    } else {
                        q[c][i] = was;
                    }
                }
            }
            if (!moved) break;
        }
    }
    return etc2_planar_pack(q);
}

// The colours a decoder rebuilds from an individual, differential, T, H or planar block, pixel k
// at out[k].
static void etc2_rebuild(u64 block, i32 out[16][3]) {
    const auto field = [block](u32 hi, u32 lo) { return (i32)((block >> lo) & ((1ull << (hi - lo + 1)) - 1)); };
    const auto sext3 = [](i32 v) { return v >= 4 ? v - 8 : v; };
    const bool differential = (block >> 33) & 1;
    const bool t_mode = differential && (u32)(field(63, 59) + sext3(field(58, 56))) > 31;
    const bool h_mode = differential && !t_mode && (u32)(field(55, 51) + sext3(field(50, 48))) > 31;
    const bool planar = differential && !t_mode && !h_mode && (u32)(field(47, 43) + sext3(field(42, 40))) > 31;
    if (planar) {
        i32 q[3][3];
        etc2_planar_codes(block, q);
        for (u32 c = 0; c < 3; c++) {
            const i32 o = etc2_planar_expand(c, q[c][0]), h = etc2_planar_expand(c, q[c][1]);
            const i32 v = etc2_planar_expand(c, q[c][2]);
            for (u32 k = 0; k < 16; k++) out[k][c] = etc2_planar_at(o, h, v, (i32)(k >> 2), (i32)(k & 3));
        }
        return;
    }
    if (t_mode || h_mode) {
        i32 c1[3], c2[3];
        u32 d;
        if (t_mode) {
            c1[0] = field(60, 59) << 2 | field(57, 56), c1[1] = field(55, 52), c1[2] = field(51, 48);
            c2[0] = field(47, 44), c2[1] = field(43, 40), c2[2] = field(39, 36);
            d = (u32)(field(35, 34) << 1 | field(32, 32));
        } else {
            c1[0] = field(62, 59), c1[1] = field(58, 56) << 1 | field(52, 52), c1[2] = field(51, 51) << 3 | field(49, 47);
            c2[0] = field(46, 43), c2[1] = field(42, 39), c2[2] = field(38, 35);
            const i32 v1 = c1[0] * 256 + c1[1] * 16 + c1[2], v2 = c2[0] * 256 + c2[1] * 16 + c2[2];
            d = (u32)(field(34, 34) << 2 | field(32, 32) << 1 | (v1 >= v2 ? 1 : 0));
        }
        const i32 dist = etc2_distance_table[d];
        i32 paint[4][3];
        for (u32 c = 0; c < 3; c++) {
            const i32 a = 17 * c1[c], b = 17 * c2[c];
            if (t_mode) {
                paint[0][c] = a, paint[1][c] = clamp_i32(b + dist, 0, 255), paint[2][c] = b;
                paint[3][c] = clamp_i32(b - dist, 0, 255);
            } else {
                paint[0][c] = clamp_i32(a + dist, 0, 255), paint[1][c] = clamp_i32(a - dist, 0, 255);
                paint[2][c] = clamp_i32(b + dist, 0, 255), paint[3][c] = clamp_i32(b - dist, 0, 255);
            }
        }
        for (u32 k = 0; k < 16; k++) {
            const u32 s = (u32)(field(16 + k, 16 + k) << 1 | field(k, k));
            for (u32 c = 0; c < 3; c++) out[k][c] = paint[s][c];
        }
        return;
    }
    i32 colours[2][3];
    for (u32 c = 0; c < 3; c++) {
        const i32 byte = field(63 - 8 * c, 56 - 8 * c);
        if (differential) {
            colours[0][c] = expand5(byte >> 3);
            colours[1][c] = expand5((byte >> 3) + sext3(byte & 7));
        } else {
            colours[0][c] = expand4(byte >> 4);
            colours[1][c] = expand4(byte & 15);
        }
    }
    const u32 tables[2] = {(u32)field(39, 37), (u32)field(36, 34)};
    const u32 flip = (u32)field(32, 32);
    for (u32 k = 0; k < 16; k++) {
        const u32 h = etc1_half_of(k, flip);
        const u32 s = (u32)(field(16 + k, 16 + k) << 1 | field(k, k));
        const i32 a = etc_modifier_table[tables[h]][s & 1];
        for (u32 c = 0; c < 3; c++) out[k][c] = clamp_i32(colours[h][c] + (s >= 2 ? -a : a), 0, 255);
    }
}

// Squared red, green and blue error of what a decoder rebuilds from the block.
static u64 etc2_rebuilt_error(const u32 pixels[16], u64 block) {
    i32 rebuilt[16][3];
    etc2_rebuild(block, rebuilt);
    u64 error = 0;
    for (u32 k = 0; k < 16; k++) {
        for (u32 c = 0; c < 3; c++) {
            const i32 d = px_ch(pixels[k], c) - rebuilt[k][c];
            error += (u64)(d * d);
        }
    }
    return error;
}

// ---------------------------------------------------------------------------
// ETC2 T and H refinement by colour error

// The colour error of T or H colours at one distance, each pixel on its nearest paint colour by
// squared red, green and blue difference (what the image's PSNR measures); the selector bits
// in out->index_bits.
static u64 etc2_th_colour_error(Etc2ThMode mode, const u32 pixels[16], const u8 q1[3], const u8 q2[3], u32 index,
                                u64 bound, Etc2ThDistance* out) {
    const i32 d = etc2_distance_table[index];
    i32 paint[4][3];
    for (u32 c = 0; c < 3; c++) {
        const i32 c1 = 17 * q1[c], c2 = 17 * q2[c];
        if (mode == ETC2_TH_MODE_T) {
            paint[0][c] = c1;
            paint[1][c] = clamp_i32(c2 + d, 0, 255);
            paint[2][c] = c2;
            paint[3][c] = clamp_i32(c2 - d, 0, 255);
        } else {
            paint[0][c] = clamp_i32(c1 + d, 0, 255);
            paint[1][c] = clamp_i32(c1 - d, 0, 255);
            paint[2][c] = clamp_i32(c2 + d, 0, 255);
            paint[3][c] = clamp_i32(c2 - d, 0, 255);
        }
    }
    u64 error = 0;
    u32 bits = 0;
    for (u32 k = 0; k < 16 && error < bound; k++) {
        const i32 r = px_r(pixels[k]), g = px_g(pixels[k]), b = px_b(pixels[k]);
        u32 best_j = 0;
        i32 best = 0;
        for (u32 j = 0; j < 4; j++) {
            const i32 dr = r - paint[j][0], dg = g - paint[j][1], db = b - paint[j][2];
            const i32 e = dr * dr + dg * dg + db * db;
            if (j == 0 || e < best) {
                best = e;
                best_j = j;
            }
        }
        error += (u64)best;
        bits |= (best_j >> 1) << (16 + k);
        bits |= (best_j & 1) << k;
    }
    out->error = error;
    out->distance_index = index;
    out->index_bits = bits;
    return error;
}

// The best distance for the colours among indexes first..last.
static Etc2ThDistance etc2_th_best_distance(Etc2ThMode mode, const u32 pixels[16], const u8 q1[3], const u8 q2[3],
                                            u32 first = 0, u32 last = 7) {
    Etc2ThDistance best = {};
    best.error = ~0ull;
    for (u32 i = first; i <= last; i++) {
        Etc2ThDistance d;
        if (etc2_th_colour_error(mode, pixels, q1, q2, i, best.error, &d) < best.error) best = d;
    }
    return best;
}

static u8 etc2_quant4(i32 v) { return (u8)clamp_i32((v * 15 + 127) / 255, 0, 15); }

// A T or H block fitted to the pixels' colours: the block split into two groups by two-means in
// RGB, each group's mean quantised, then each of the six colour codes nudged while the colour
// error falls. Three candidates (T with either group as the single colour, H); the best block.
static u64 etc2_th_refined(const u32 pixels[16], u64 bound, u64* error_out) {
    // Two-means from the darkest and the brightest pixel.
    u32 lo = 0, hi = 0;
    for (u32 k = 1; k < 16; k++) {
        if (rgb_sum(pixels[k]) < rgb_sum(pixels[lo])) lo = k;
        if (rgb_sum(pixels[k]) > rgb_sum(pixels[hi])) hi = k;
    }
    i32 centre[2][3];
    for (u32 c = 0; c < 3; c++) {
        centre[0][c] = px_ch(pixels[lo], c);
        centre[1][c] = px_ch(pixels[hi], c);
    }
    u32 group = 0;  // bit k: pixel k in group 1
    for (u32 round = 0; round < 4; round++) {
        u32 next = 0;
        i32 sum[2][3] = {};
        i32 count[2] = {};
        for (u32 k = 0; k < 16; k++) {
            i32 e[2];
            for (u32 g = 0; g < 2; g++) {
                const i32 dr = px_r(pixels[k]) - centre[g][0], dg = px_g(pixels[k]) - centre[g][1],
                          db = px_b(pixels[k]) - centre[g][2];
                e[g] = dr * dr + dg * dg + db * db;
            }
            const u32 g = e[1] < e[0] ? 1u : 0u;
            next |= g << k;
            count[g]++;
            for (u32 c = 0; c < 3; c++) sum[g][c] += px_ch(pixels[k], c);
        }
        for (u32 g = 0; g < 2; g++) {
            for (u32 c = 0; c < 3; c++) {
                if (count[g]) centre[g][c] = (sum[g][c] + count[g] / 2) / count[g];
            }
        }
        if (next == group && round > 0) break;
        group = next;
    }

    u64 best_block = 0, best_error = ~0ull;
    for (u32 cand = 0; cand < 3; cand++) {
        const Etc2ThMode mode = cand < 2 ? ETC2_TH_MODE_T : ETC2_TH_MODE_H;
        const i32* first = centre[cand == 1 ? 1 : 0];
        const i32* second = centre[cand == 1 ? 0 : 1];
        u8 q[2][3];
        for (u32 c = 0; c < 3; c++) {
            q[0][c] = etc2_quant4(first[c]);
            q[1][c] = etc2_quant4(second[c]);
        }
        Etc2ThDistance dist = etc2_th_best_distance(mode, pixels, q[0], q[1]);
        // Re-fits: each colour becomes the mean of its pixels less their paint offsets, kept while
        // the error falls.
        for (u32 fit = 0; fit < 2; fit++) {
            const i32 d = etc2_distance_table[dist.distance_index];
            i32 sum[2][3] = {};
            i32 count[2] = {};
            for (u32 k = 0; k < 16; k++) {
                const u32 j = (((dist.index_bits >> (16 + k)) & 1u) << 1) | ((dist.index_bits >> k) & 1u);
                u32 colour;
                i32 offset;
                if (mode == ETC2_TH_MODE_T) {
                    colour = j == 0 ? 0u : 1u;
                    offset = j == 1 ? d : (j == 3 ? -d : 0);
                } else {
                    colour = j >> 1;
                    offset = (j & 1) ? -d : d;
                }
                count[colour]++;
                for (u32 c = 0; c < 3; c++) sum[colour][c] += px_ch(pixels[k], c) - offset;
            }
            u8 refit[2][3];
            memcpy(refit, q, sizeof refit);
            for (u32 g = 0; g < 2; g++) {
                if (!count[g]) continue;
                for (u32 c = 0; c < 3; c++) refit[g][c] = etc2_quant4((sum[g][c] + count[g] / 2) / count[g]);
            }
            if (memcmp(refit, q, sizeof refit) == 0) break;
            const Etc2ThDistance tried = etc2_th_best_distance(mode, pixels, refit[0], refit[1]);
            if (tried.error >= dist.error) break;
            dist = tried;
            memcpy(q, refit, sizeof refit);
        }
        // Moves: one code of one colour, or all three codes of a colour (its brightness); only
        // for a start closer than the best block so far.
        const u32 passes = dist.error < (best_error < bound ? best_error : bound) ? 3 : 0;
        for (u32 pass = 0; pass < passes; pass++) {
            bool moved = false;
            for (u32 v = 0; v < 8; v++) {
                for (i32 step = -1; step <= 1; step += 2) {
                    u8 was[2][3];
                    memcpy(was, q, sizeof was);
                    const u32 colour = v < 6 ? v / 3 : v - 6;
                    bool fits = true;
                    for (u32 c = 0; c < 3; c++) {
                        if (v < 6 && c != v % 3) continue;
                        const i32 now = q[colour][c] + step;
                        fits = fits && now >= 0 && now <= 15;
                        q[colour][c] = (u8)clamp_i32(now, 0, 15);
                    }
                    // A small move of a colour moves the best distance by a step at most.
                    const u32 at = dist.distance_index;
                    const Etc2ThDistance tried =
                        fits ? etc2_th_best_distance(mode, pixels, q[0], q[1], at > 0 ? at - 1 : 0, at < 7 ? at + 1 : 7)
                             : dist;
                    if (fits && tried.error < dist.error) {
                        dist = tried;
                        moved = true;
                    } else {
                        memcpy(q, was, sizeof was);
                    }
                }
            }
            if (!moved) break;
        }
        const u64 block = mode == ETC2_TH_MODE_T ? etc2_pack_t(q[0], q[1], dist) : etc2_pack_h(q[0], q[1], dist);
        const u64 error = etc2_rebuilt_error(pixels, block);
        if (error < best_error) {
            best_error = error;
            best_block = block;
        }
    }
    *error_out = best_error;
    return best_block;
}

// ---------------------------------------------------------------------------
// ETC2 individual and differential refinement by colour error

// The colour error of one half painted from base colour col (expanded), with its best table.
// Unclamped, the squared error of a pixel at modifier m is its distance at 0 less 2m e plus 3m^2,
// e the sum of its channels' differences from col: the nearest modifier to e / 3 is the best, so
// only that one's (clamped) error is taken.
static u64 etc1_half_colour_error(const u32 pixels[16], u32 flip, u32 h, const i32 col[3], u32* table_out,
                                  u8 selectors[16]) {
    i32 e3[16];
    for (u32 k = 0; k < 16; k++) {
        e3[k] = px_r(pixels[k]) - col[0] + px_g(pixels[k]) - col[1] + px_b(pixels[k]) - col[2];
    }
    u64 best = ~0ull;
    for (u32 t = 0; t < 8; t++) {
        const i32 a = etc_modifier_table[t][0], b = etc_modifier_table[t][1];
        const i32 mods[4] = {a, b, -a, -b};
        u64 error = 0;
        u8 sel[16];
        for (u32 k = 0; k < 16 && error < best; k++) {
            if (etc1_half_of(k, flip) != h) continue;
            // Compare 3m against e: |e - 3m| smallest.
            const i32 e = e3[k];
            u32 j = e >= 0 ? (abs_i32(e - 3 * a) <= abs_i32(e - 3 * b) ? 0u : 1u)
                           : (abs_i32(e + 3 * a) <= abs_i32(e + 3 * b) ? 2u : 3u);
            const i32 dr = px_r(pixels[k]) - clamp_i32(col[0] + mods[j], 0, 255);
            const i32 dg = px_g(pixels[k]) - clamp_i32(col[1] + mods[j], 0, 255);
            const i32 db = px_b(pixels[k]) - clamp_i32(col[2] + mods[j], 0, 255);
            error += (u64)(dr * dr + dg * dg + db * db);
            sel[k] = (u8)j;
        }
        if (error < best) {
            best = error;
            *table_out = t;
            for (u32 k = 0; k < 16; k++) {
                if (etc1_half_of(k, flip) == h) selectors[k] = sel[k];
            }
        }
    }
    return best;
}

// An individual or differential block fitted to the colours: from the halves' quantised means,
// each colour code nudged while the colour error of its half falls (differential codes keep
// their deltas in range). Four candidates (both modes, both flips); the best block.
static u64 etc2_etc1_refined(const u32 pixels[16], u64 bound, u64* error_out) {
    u64 best_block = 0, best_error = ~0ull;
    for (u32 cand = 0; cand < 4; cand++) {
        const u32 flip = cand & 1;
        const bool differential = cand >= 2;
        i32 code[2][3];
        for (u32 c = 0; c < 3; c++) {
            i32 sum[2] = {};
            for (u32 k = 0; k < 16; k++) sum[etc1_half_of(k, flip)] += px_ch(pixels[k], c);
            for (u32 h = 0; h < 2; h++) {
                const i32 avg = (sum[h] + 4) >> 3;
                code[h][c] = differential ? quant5(avg) : quant4(avg);
            }
            if (differential) code[1][c] = code[0][c] + clamp_i32(code[1][c] - code[0][c], -4, 3);
        }
        auto expand = [&](u32 h, i32 out[3]) {
            for (u32 c = 0; c < 3; c++) out[c] = differential ? expand5(code[h][c]) : expand4(code[h][c]);
        };
        u32 table[2];
        u8 selectors[16];
        u64 half_error[2];
        for (u32 h = 0; h < 2; h++) {
            i32 col[3];
            expand(h, col);
            half_error[h] = etc1_half_colour_error(pixels, flip, h, col, &table[h], selectors);
        }
        const i32 top = differential ? 31 : 15;
        const u64 start = half_error[0] + half_error[1];
        const u32 passes = start < (best_error < bound ? best_error : bound) ? 3 : 0;  // as for T/H
        for (u32 pass = 0; pass < passes; pass++) {
            bool moved = false;
            for (u32 v = 0; v < 6; v++) {
                const u32 h = v / 3, c = v % 3;
                for (i32 step = -1; step <= 1; step += 2) {
                    const i32 was = code[h][c];
                    const i32 now = was + step;
                    if (now < 0 || now > top) continue;
                    if (differential) {
                        const i32 delta = h == 0 ? code[1][c] - now : now - code[0][c];
                        if (delta < -4 || delta > 3) continue;
                    }
                    code[h][c] = now;
                    i32 col[3];
                    expand(h, col);
                    u32 t = 0;
                    u8 sel[16];
                    const u64 e = etc1_half_colour_error(pixels, flip, h, col, &t, sel);
                    if (e < half_error[h]) {
                        half_error[h] = e;
                        table[h] = t;
                        for (u32 k = 0; k < 16; k++) {
                            if (etc1_half_of(k, flip) == h) selectors[k] = sel[k];
                        }
                        moved = true;
                    } else {
                        code[h][c] = was;
                    }
                }
            }
            if (!moved) break;
        }
        i32 second[3];
        for (u32 c = 0; c < 3; c++) second[c] = differential ? code[1][c] - code[0][c] : code[1][c];
        const u64 block = etc1_pack(code[0], second, differential, flip, table, selectors);
        const u64 error = etc2_rebuilt_error(pixels, block);
        if (error < best_error) {
            best_error = error;
            best_block = block;
        }
    }
    *error_out = best_error;
    return best_block;
}

Etc2BlockClass etc2_classify_block(u32 luma_range, u32 k_min, u32 k_max) {
    const f32 contrast = (f32)luma_range * (1.0f / 255.0f);
    if (!(contrast > etc2_class_thresholds[0])) {
        return ETC2_CLASS_PLANAR;
    }
    if (!(contrast > etc2_class_thresholds[1])) {
        // Darkest and brightest pixels in opposite corners: a gentle gradient.
        if ((k_min == 0 && k_max == 15) || (k_min == 15 && k_max == 0) || (k_min == 3 && k_max == 12) ||
            (k_min == 12 && k_max == 3)) {
            return ETC2_CLASS_PLANAR;
        }
        return ETC2_CLASS_UNDECIDED;
    }
    if (contrast >= etc2_class_thresholds[2]) {
        return ETC2_CLASS_TH;
    }
    return ETC2_CLASS_UNDECIDED;
}

u64 etc2_encode_block(const u32 pixels[16]) {
    if (block_is_solid(pixels)) {
        return etc_block_to_storage(etc_solid_block(pixels[0]));
    }

    u8 lumas[16];
    u32 k_min = 0;
    u32 k_max = 0;
    for (u32 k = 0; k < 16; k++) {
        const u32 p = pixels[k];
        lumas[k] = (u8)((76 * px_r(p) + 150 * px_g(p) + 28 * px_b(p)) / 254);
        if (lumas[k] < lumas[k_min]) {
            k_min = k;
        }
        if (lumas[k] > lumas[k_max]) {
            k_max = k;
        }
    }
    const Etc2BlockClass block_class = etc2_classify_block((u32)(lumas[k_max] - lumas[k_min]), k_min, k_max);

    const EtcBlockResult planar = etc2_encode_planar(pixels, block_class);
    const u64 plane = etc2_planar_refined(pixels, planar.block);
    if (block_class == ETC2_CLASS_PLANAR || planar.error == 0) {
        return etc_block_to_storage(plane);
    }

    // The individual/differential search judges luma only, so a block that mixes a saturated
    // colour with a dark one (a red tile crossed by a black line: mid-range luma contrast) gets
    // the right brightness in the wrong colours, and the two searches' own errors are on
    // different scales (an H block whose colours quantise alike even decodes with another
    // distance than its search reported). Every block past the planar test therefore also gets
    // the T/H search, and the two blocks are judged by the same measure: the squared colour
    // error of what a decoder rebuilds from them.
    const EtcBlockResult etc1 = etc1_search(pixels);
    const Etc2ThResult th = etc2_encode_th(pixels, lumas);
    const u64 etc1_error = etc2_rebuilt_error(pixels, etc1.block);
    const u64 th_error = etc2_rebuilt_error(pixels, th.block);
    u64 block = etc1_error <= th_error ? etc1.block : th.block;
    u64 error = etc1_error <= th_error ? etc1_error : th_error;

    // The T/H search above splits by luma and paints from group ends; a fit of the colours
    // themselves often does better where two colours meet (edges, lines over a gradient).
    u64 refined_error = 0;
    const u64 refined = etc2_th_refined(pixels, error, &refined_error);
    if (refined_error < error) {
        block = refined;
        error = refined_error;
    }
    // Likewise the individual/differential search fits luma to the halves' plain means.
    const u64 etc1_refined = etc2_etc1_refined(pixels, error, &refined_error);
    if (refined_error < error) {
        block = etc1_refined;
        error = refined_error;
    }
    // A gradient that turns across the channels (which no luma modulation follows) under some
    // noise can be closest as a plane.
    if (etc2_rebuilt_error(pixels, plane) < error) block = plane;
    return etc_block_to_storage(block);
}

void texenc_etc2_rgb(const u32* src, u64* dst, u32 block_count, u32 padded_width) {
    u32 pixels[16];
    for (u32 i = 0; i < block_count; i++) {
        gather_block(src, i, padded_width, pixels);
        store_block(dst + i, etc2_encode_block(pixels));
    }
}

void texenc_etc2_rgba(const u32* src, u64* dst, u32 block_count, u32 padded_width) {
    u32 pixels[16];
    u8 alpha[16];
    for (u32 i = 0; i < block_count; i++) {
        gather_block(src, i, padded_width, pixels);
        for (u32 k = 0; k < 16; k++) {
            alpha[k] = (u8)(pixels[k] >> 24);
        }
        store_block(dst + 2 * (u64)i, eac_encode_alpha_block(alpha));
        store_block(dst + 2 * (u64)i + 1, etc2_encode_block(pixels));
    }
}

// ---------------------------------------------------------------------------
// EAC

u64 eac_encode_channel_block(const u8 values[16]) {
    i32 lo = values[0];
    i32 hi = values[0];
    for (u32 k = 1; k < 16; k++) {
        lo = values[k] < lo ? values[k] : lo;
        hi = values[k] > hi ? values[k] : hi;
    }
    const i32 range = hi - lo;
    const i32 base = lo + range / 2;

    u64 best_error = 0;
    u32 best_row = 0;
    i32 best_mult = 0;
    u8 best_idx[16] = {};
    for (u32 t = 0; t < 16; t++) {
        const i32 mult = ((range * eac_range_scale[t]) >> 16) + 1;
        i32 candidates[8];
        for (u32 j = 0; j < 8; j++) {
            candidates[j] = clamp_i32(base + mult * eac_modifier_table[t][j], 0, 255);
        }
        // Candidates outer, pixels inner, so the compiler can work on all 16
        // pixels at once; a strict comparison keeps the lowest index on ties.
        i32 best[16];
        u8 idx[16];
        for (u32 k = 0; k < 16; k++) {
            const i32 d = (i32)values[k] - candidates[0];
            best[k] = d * d;
            idx[k] = 0;
        }
        for (u32 j = 1; j < 8; j++) {
            const i32 c = candidates[j];
            for (u32 k = 0; k < 16; k++) {
                const i32 d = (i32)values[k] - c;
                const i32 e = d * d;
                const bool better = e < best[k];
                best[k] = better ? e : best[k];
                idx[k] = better ? (u8)j : idx[k];
            }
        }
        u64 error = 0;
        for (u32 k = 0; k < 16; k++) {
            error += (u64)best[k];
        }
        if (t == 0 || error < best_error) {
            best_error = error;
            best_row = t;
            best_mult = mult;
            memcpy(best_idx, idx, 16);
        }
        if (error == 0) {
            break;
        }
    }

    u64 block = ((u64)base << 56) | ((u64)best_mult << 52) | ((u64)best_row << 48);
    for (u32 k = 0; k < 16; k++) {
        block |= (u64)best_idx[k] << (45 - 3 * k);
    }
    return etc_block_to_storage(block);
}

u64 eac_encode_alpha_block(const u8 values[16]) {
    bool flat = true;
    for (u32 k = 1; k < 16; k++) {
        if (values[k] != values[0]) {
            flat = false;
            break;
        }
    }
    if (flat) {
        return etc_block_to_storage((u64)values[0] << 56);
    }
    return eac_encode_channel_block(values);
}

static void gather_channel(const u32 pixels[16], u32 channel, u8 out[16]) {
    for (u32 k = 0; k < 16; k++) {
        out[k] = (u8)px_ch(pixels[k], channel);
    }
}

void texenc_eac_rg(const u32* src, u64* dst, u32 block_count, u32 padded_width) {
    u32 pixels[16];
    u8 values[16];
    for (u32 i = 0; i < block_count; i++) {
        gather_block(src, i, padded_width, pixels);
        gather_channel(pixels, 0, values);
        store_block(dst + 2 * (u64)i, eac_encode_channel_block(values));
        gather_channel(pixels, 1, values);
        store_block(dst + 2 * (u64)i + 1, eac_encode_channel_block(values));
    }
}

void eac_encode_r_image(const u32* src, u64* dst, u32 block_count, u32 padded_width) {
    u32 pixels[16];
    u8 values[16];
    for (u32 i = 0; i < block_count; i++) {
        gather_block(src, i, padded_width, pixels);
        gather_channel(pixels, 0, values);
        store_block(dst + i, eac_encode_channel_block(values));
    }
}
