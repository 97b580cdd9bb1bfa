// Small reference decoders for the block formats the cooker writes (ETC1/ETC2
// RGB, EAC, BC1/BC3/BC5), written from the published block layouts, plus
// error measures. Used by the encoder tests and the format benchmarks to check
// that what the encoders pack decodes to what they meant.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

namespace refdec {

// T, H and planar have no flag of their own. They are recognised by a differential colour sum that
// leaves its range, see etc_mode.
enum EtcMode { ETC_INDIVIDUAL, ETC_DIFFERENTIAL, ETC_T, ETC_H, ETC_PLANAR };

// Components are int, as they also hold 4-bit values before expansion to 8 bits.
struct Rgb {
    int r, g, b;
};

inline int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Extracts bits hi down to lo, both included, so bits(v, 63, 59) is a 5-bit value from 0 to 31.
// The range must be narrower than 64 bits, because a shift by 64 is undefined.
inline uint64_t bits(uint64_t v, int hi, int lo) { return (v >> lo) & ((1ull << (hi - lo + 1)) - 1); }

// Block value (bit 63 first) from the eight stored bytes.
inline uint64_t load_be(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Takes a block kept in a uint64_t whose memory holds the stored bytes. Going through memcpy keeps
// the result the same on either host byte order.
inline uint64_t load_be64(uint64_t storage) {
    uint8_t b[8];
    memcpy(b, &storage, 8);
    return load_be(b);
}

// Reads a 3-bit two's complement number: 0 to 3 stay as they are, 4 to 7 become -4 to -1.
inline int sext3(int v) { return v >= 4 ? v - 8 : v; }

// Bit 33 clear means individual mode. Otherwise each 5-bit base plus its signed delta is tested,
// and the first channel to leave 0..31 selects the mode. Red 30 with delta 3 gives 33, hence T.
// The order red, green, blue matters, since a later channel may overflow as well.
inline EtcMode etc_mode(uint64_t v) {
    if (!bits(v, 33, 33)) {
        return ETC_INDIVIDUAL;
    }
    const int r = (int)bits(v, 63, 59) + sext3((int)bits(v, 58, 56));
    const int g = (int)bits(v, 55, 51) + sext3((int)bits(v, 50, 48));
    const int b = (int)bits(v, 47, 43) + sext3((int)bits(v, 42, 40));
    if (r < 0 || r > 31) {
        return ETC_T;
    }
    if (g < 0 || g > 31) {
        return ETC_H;
    }
    if (b < 0 || b > 31) {
        return ETC_PLANAR;
    }
    return ETC_DIFFERENTIAL;
}

// Only meaningful for T and H blocks, as every mode other than T takes the H path. T stores all
// three index bits, skipping bit 33, which is the mode flag.
inline int th_distance_index(uint64_t v) {
    if (etc_mode(v) == ETC_T) {
        return (int)((bits(v, 35, 34) << 1) | bits(v, 32, 32));
    }
    const int r1 = (int)bits(v, 62, 59);
    const int g1 = (int)((bits(v, 58, 56) << 1) | bits(v, 52, 52));
    const int b1 = (int)((bits(v, 51, 51) << 3) | bits(v, 49, 47));
    const int r2 = (int)bits(v, 46, 43), g2 = (int)bits(v, 42, 39), b2 = (int)bits(v, 38, 35);
    // H stores only two index bits. The lowest one is implied by the order of the two base
    // colours, compared as packed 12-bit numbers: first not smaller than second means 1. Swapping
    // the colours therefore changes the distance.
    const int low = (r1 * 256 + g1 * 16 + b1) >= (r2 * 256 + g2 * 16 + b2) ? 1 : 0;
    return (int)((bits(v, 34, 34) << 2) | (bits(v, 32, 32) << 1)) | low;
}

// Decodes an ETC2 RGB block into out[k], k = 4x + y (column order).
inline void decode_etc2_rgb(uint64_t v, Rgb out[16]) {
    static const int mods[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
    static const int dist[8] = {3, 6, 11, 16, 23, 32, 41, 64};
    const EtcMode mode = etc_mode(v);
    if (mode == ETC_INDIVIDUAL || mode == ETC_DIFFERENTIAL) {
        Rgb c[2];
        if (mode == ETC_INDIVIDUAL) {
            // Multiplying by 17 repeats the 4 bits, so 10 becomes 170 and 15 becomes 255.
            c[0] = {(int)bits(v, 63, 60) * 17, (int)bits(v, 55, 52) * 17, (int)bits(v, 47, 44) * 17};
            c[1] = {(int)bits(v, 59, 56) * 17, (int)bits(v, 51, 48) * 17, (int)bits(v, 43, 40) * 17};
        } else {
            const int r = (int)bits(v, 63, 59), g = (int)bits(v, 55, 51), b = (int)bits(v, 47, 43);
            // These sums stay within 0..31, because etc_mode would have reported another mode
            // otherwise.
            const int r2 = r + sext3((int)bits(v, 58, 56)), g2 = g + sext3((int)bits(v, 50, 48)),
                      b2 = b + sext3((int)bits(v, 42, 40));
            // Copies the top bits into the low ones so that the full range is reached: 31 becomes
            // 255 and 16 becomes 132.
            auto x5 = [](int q) { return (q << 3) | (q >> 2); };
            c[0] = {x5(r), x5(g), x5(b)};
            c[1] = {x5(r2), x5(g2), x5(b2)};
        }
        const int table[2] = {(int)bits(v, 39, 37), (int)bits(v, 36, 34)};
        const bool flip = bits(v, 32, 32) != 0;
        for (int k = 0; k < 16; k++) {
            const int x = k >> 2, y = k & 3;
            // With flip set the halves are top and bottom, otherwise left and right. Each half has
            // its own base colour and modifier table.
            const int half = flip ? (y >= 2) : (x >= 2);
            // The selector is split over two planes: its high bit lies in bits 16 to 31, its low
            // bit in bits 0 to 15. In table 0 the selectors 0, 1, 2, 3 add 2, 8, -2, -8.
            const int sel = (int)((bits(v, 16 + k, 16 + k) << 1) | bits(v, k, k));
            const int a = mods[table[half]][0], b = mods[table[half]][1];
            const int m = sel == 0 ? a : sel == 1 ? b : sel == 2 ? -a : -b;
            out[k] = {clamp255(c[half].r + m), clamp255(c[half].g + m), clamp255(c[half].b + m)};
        }
        return;
    }
    if (mode == ETC_PLANAR) {
        // Planar blocks store three colours: o at the origin, h four texels to the right and w
        // four texels down. The skipped positions, such as bits 63 and 55, hold no colour data.
        // Red and blue have 6 bits, green has 7.
        const int ro = (int)bits(v, 62, 57);
        const int go = (int)((bits(v, 56, 56) << 6) | bits(v, 54, 49));
        const int bo = (int)((bits(v, 48, 48) << 5) | (bits(v, 44, 43) << 3) | bits(v, 41, 39));
        const int rh = (int)((bits(v, 38, 34) << 1) | bits(v, 32, 32));
        const int gh = (int)bits(v, 31, 25), bh = (int)bits(v, 24, 19);
        const int rv = (int)bits(v, 18, 13), gv = (int)bits(v, 12, 6), bv = (int)bits(v, 5, 0);
        auto x6 = [](int q) { return (q << 2) | (q >> 4); };
        auto x7 = [](int q) { return (q << 1) | (q >> 6); };
        const int o[3] = {x6(ro), x7(go), x6(bo)}, h[3] = {x6(rh), x7(gh), x6(bh)}, w[3] = {x6(rv), x7(gv), x6(bv)};
        for (int k = 0; k < 16; k++) {
            const int x = k >> 2, y = k & 3;
            int c[3];
            for (int i = 0; i < 3; i++) {
                // Interpolates in quarters, with 2 added for rounding: o = 0, h = 255, w = 0 at x
                // = 3, y = 0 gives 767 >> 2 = 191. The clamp is needed because the far corner can
                // go past the stored colours; with h and w both 255, x = y = 3 reaches 383.
                c[i] = clamp255((x * (h[i] - o[i]) + y * (w[i] - o[i]) + 4 * o[i] + 2) >> 2);
            }
            out[k] = {c[0], c[1], c[2]};
        }
        return;
    }
    Rgb c1, c2;
    if (mode == ETC_T) {
        // Red of the first colour is split around bit 58, which is not part of its value.
        c1 = {(int)((bits(v, 60, 59) << 2) | bits(v, 57, 56)), (int)bits(v, 55, 52), (int)bits(v, 51, 48)};
        c2 = {(int)bits(v, 47, 44), (int)bits(v, 43, 40), (int)bits(v, 39, 36)};
    } else {
        // These fields must match the ones th_distance_index compares, or the implied distance bit
        // would belong to other colours.
        c1 = {(int)bits(v, 62, 59), (int)((bits(v, 58, 56) << 1) | bits(v, 52, 52)),
              (int)((bits(v, 51, 51) << 3) | bits(v, 49, 47))};
        c2 = {(int)bits(v, 46, 43), (int)bits(v, 42, 39), (int)bits(v, 38, 35)};
    }
    c1 = {c1.r * 17, c1.g * 17, c1.b * 17};
    c2 = {c2.r * 17, c2.g * 17, c2.b * 17};
    const int d = dist[th_distance_index(v)];
    auto add = [](Rgb c, int m) { return Rgb{clamp255(c.r + m), clamp255(c.g + m), clamp255(c.b + m)}; };
    Rgb paint[4];
    // T keeps the first colour unchanged and spreads three paints along the second; H gives each
    // colour a pair at plus and minus the distance.
    if (mode == ETC_T) {
        paint[0] = c1;
        paint[1] = add(c2, d);
        paint[2] = c2;
        paint[3] = add(c2, -d);
    } else {
        paint[0] = add(c1, d);
        paint[1] = add(c1, -d);
        paint[2] = add(c2, d);
        paint[3] = add(c2, -d);
    }
    for (int k = 0; k < 16; k++) {
        const int sel = (int)((bits(v, 16 + k, 16 + k) << 1) | bits(v, k, k));
        out[k] = paint[sel];
    }
}

// EAC with the alpha format's 8-bit rule; out[k] in column order.
inline void decode_eac8(uint64_t v, uint8_t out[16]) {
    static const int mods[16][8] = {
        {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
        {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
        {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
        {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
        {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
        {-3, -5, -7, -9, 2, 4, 6, 8}};
    // The top 16 bits hold base, multiplier and table number. With multiplier 0 every texel equals
    // the base.
    const int base = (int)bits(v, 63, 56), mult = (int)bits(v, 55, 52), table = (int)bits(v, 51, 48);
    for (int k = 0; k < 16; k++) {
        // Indices run from the top down: texel 0 uses bits 47 to 45, texel 15 bits 2 to 0. With
        // base 100, multiplier 2 and table 0, index 3 gives 100 - 30 = 70 and index 7 gives 128.
        const int idx = (int)bits(v, 47 - 3 * k, 45 - 3 * k);
        out[k] = (uint8_t)clamp255(base + mult * mods[table][idx]);
    }
}

// BC1 colour block (row-major texels, RGBA); four-colour mode forced for BC3.
inline void decode_bc1(const uint8_t* blk, uint8_t out[16][4], bool force_four) {
    // The endpoints are little-endian words with 5 bits of red, 6 of green and 5 of blue, red on
    // top.
    const int c0 = blk[0] | (blk[1] << 8), c1 = blk[2] | (blk[3] << 8);
    auto x = [](int c, int s, int bitsn) {
        const int v = (c >> s) & ((1 << bitsn) - 1);
        return bitsn == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4);
    };
    int pal[4][4];
    pal[0][0] = x(c0, 11, 5), pal[0][1] = x(c0, 5, 6), pal[0][2] = x(c0, 0, 5), pal[0][3] = 255;
    pal[1][0] = x(c1, 11, 5), pal[1][1] = x(c1, 5, 6), pal[1][2] = x(c1, 0, 5), pal[1][3] = 255;
    for (int i = 0; i < 3; i++) {
        // The raw 16-bit words are compared, not the expanded colours, so the endpoint order
        // itself selects the palette. If c0 is not greater, entry 2 is the midpoint and entry 3 is
        // transparent black. Division truncates: 255 and 0 give 170 and 85 in four-colour mode.
        if (c0 > c1 || force_four) {
            pal[2][i] = (2 * pal[0][i] + pal[1][i]) / 3;
            pal[3][i] = (pal[0][i] + 2 * pal[1][i]) / 3;
        } else {
            pal[2][i] = (pal[0][i] + pal[1][i]) / 2;
            pal[3][i] = 0;
        }
    }
    pal[2][3] = 255;
    pal[3][3] = (c0 > c1 || force_four) ? 255 : 0;
    // The last byte is widened before the shift, as moving a set top bit into the sign of an int
    // must be avoided. Texel 0 has the lowest two bits.
    const uint32_t idx = blk[4] | (blk[5] << 8) | (blk[6] << 16) | ((uint32_t)blk[7] << 24);
    for (int i = 0; i < 16; i++) {
        const int s = (idx >> (2 * i)) & 3;
        for (int c = 0; c < 4; c++) {
            out[i][c] = (uint8_t)pal[s][c];
        }
    }
}

// BC4 single-channel block (row-major texels).
inline void decode_bc4(const uint8_t* blk, uint8_t out[16]) {
    const int a0 = blk[0], a1 = blk[1];
    int pal[8];
    pal[0] = a0;
    pal[1] = a1;
    // With a0 greater than a1, six values lie between the endpoints: 70 and 0 give 60, 50, 40, 30,
    // 20, 10. Otherwise, equal endpoints included, there are four steps, and entries 6 and 7 are
    // fixed at 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i < 7; i++) {
            pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i < 5; i++) {
            pal[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        }
        pal[6] = 0;
        pal[7] = 255;
    }
    // The sixteen 3-bit indices fill 48 bits and cross byte borders, so the six bytes are joined
    // first.
    uint64_t idx = 0;
    for (int i = 0; i < 6; i++) {
        idx |= (uint64_t)blk[2 + i] << (8 * i);
    }
    for (int i = 0; i < 16; i++) {
        out[i] = (uint8_t)pal[(idx >> (3 * i)) & 7];
    }
}

// ---------------------------------------------------------------------------
// Images: RGBA8 bytes, rows tightly packed.

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // No bounds check: x and y must lie inside the image and rgba must already have its full size.
    // The cast makes the offset a size_t before it can overflow an int.
    uint8_t* at(int x, int y) { return &rgba[((size_t)y * w + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

// Padded little-endian words, edge pixels repeated (the encoders' input).
inline std::vector<uint32_t> padded_words(const Image& img, int* pw, int* ph) {
    *pw = (img.w + 3) & ~3;
    *ph = (img.h + 3) & ~3;
    std::vector<uint32_t> out((size_t)*pw * *ph);
    for (int y = 0; y < *ph; y++) {
        for (int x = 0; x < *pw; x++) {
            // Clamps to the last real column and row. An image 5 wide is padded to 8, and columns
            // 5 to 7 repeat column 4.
            const uint8_t* p = img.at(x < img.w ? x : img.w - 1, y < img.h ? y : img.h - 1);
            out[(size_t)y * *pw + x] = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
        }
    }
    return out;
}

// Decodes 8-byte ETC2 RGB (stride 8) or RGBA (stride 16, alpha first) blocks.
inline Image decode_etc2_image(const uint8_t* data, int w, int h, bool rgba) {
    Image img;
    img.w = w;
    img.h = h;
    img.rgba.assign((size_t)w * h * 4, 0);
    // Partial blocks count as whole ones, so data must hold bw * bh * stride bytes: a 5x5 RGBA
    // image takes 4 blocks, 64 bytes.
    const int bw = (w + 3) / 4, bh = (h + 3) / 4, stride = rgba ? 16 : 8;
    for (int by = 0; by < bh; by++) {
        for (int bx = 0; bx < bw; bx++) {
            const uint8_t* blk = data + (size_t)(by * bw + bx) * stride;
            uint8_t alpha[16];
            if (rgba) {
                decode_eac8(load_be(blk), alpha);
                blk += 8;
            }
            Rgb px[16];
            decode_etc2_rgb(load_be(blk), px);
            for (int k = 0; k < 16; k++) {
                const int x = bx * 4 + (k >> 2), y = by * 4 + (k & 3);
                // Texels of an edge block that fall outside the image are dropped.
                if (x < w && y < h) {
                    uint8_t* o = img.at(x, y);
                    o[0] = (uint8_t)px[k].r, o[1] = (uint8_t)px[k].g, o[2] = (uint8_t)px[k].b;
                    o[3] = rgba ? alpha[k] : 255;
                }
            }
        }
    }
    return img;
}

// Decodes EAC RG blocks (16 bytes: red, green) with the 8-bit rule.
inline Image decode_eac_rg_image(const uint8_t* data, int w, int h) {
    Image img;
    img.w = w;
    img.h = h;
    img.rgba.assign((size_t)w * h * 4, 0);
    const int bw = (w + 3) / 4, bh = (h + 3) / 4;
    for (int by = 0; by < bh; by++) {
        for (int bx = 0; bx < bw; bx++) {
            const uint8_t* blk = data + (size_t)(by * bw + bx) * 16;
            uint8_t r[16], g[16];
            // Both halves are complete EAC blocks, decoded independently. Blue is set to 0 and
            // alpha to 255.
            decode_eac8(load_be(blk), r);
            decode_eac8(load_be(blk + 8), g);
            for (int k = 0; k < 16; k++) {
                const int x = bx * 4 + (k >> 2), y = by * 4 + (k & 3);
                if (x < w && y < h) {
                    uint8_t* o = img.at(x, y);
                    o[0] = r[k], o[1] = g[k], o[2] = 0, o[3] = 255;
                }
            }
        }
    }
    return img;
}

// BC7 blocks of mode 6 (one subset, RGBA endpoints of 7 bits and a shared bit, 4-bit indices);
// false for a block of another mode.
inline bool decode_bc7_mode6(const uint8_t* blk, uint8_t out[16][4]) {
    uint32_t at = 0;
    // Reads n bits from the lowest bit of each byte upward and advances at, so the calls below
    // must keep the order of the block's fields.
    auto take = [&](uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++at) v |= ((blk[at >> 3] >> (at & 7)) & 1u) << i;
        return v;
    };
    // The mode is the number of zero bits before the first 1. Six zeros and a one, read low bit
    // first, make 64. On a mismatch out is left unwritten.
    if (take(7) != 64) {
        return false;
    }
    uint32_t e[2][4];
    for (int c = 0; c < 4; c++) {
        // Endpoints are stored channel by channel, both values of red first, then green, blue and
        // alpha.
        e[0][c] = take(7);
        e[1][c] = take(7);
    }
    const uint32_t p0 = take(1), p1 = take(1);
    for (int c = 0; c < 4; c++) {
        // The shared bit becomes the lowest bit of all four channels of its endpoint: 127 turns
        // into 254 or 255.
        e[0][c] = (e[0][c] << 1) | p0;
        e[1][c] = (e[1][c] << 1) | p1;
    }
    static const uint32_t weights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};
    for (int i = 0; i < 16; i++) {
        // The first index has only 3 bits, its top bit being an implied 0. That makes 7 + 56 + 2 +
        // 3 + 60 = 128 bits in total.
        const uint32_t s = take(i == 0 ? 3 : 4);
        for (int c = 0; c < 4; c++) {
            // Weights are out of 64 and 32 rounds the result: endpoints 0 and 255 with index 8,
            // weight 34, give 8702 >> 6 = 135.
            out[i][c] = (uint8_t)(((64 - weights[s]) * e[0][c] + weights[s] * e[1][c] + 32) >> 6);
        }
    }
    return true;
}

// BC1 (8-byte), BC3 (16-byte), BC5 (16-byte, red/green) or BC7 (16-byte, mode 6 only; other
// modes decode as zero) blocks.
enum BcKind { BC1, BC3, BC5, BC7 };
inline Image decode_bc_image(const uint8_t* data, int w, int h, BcKind kind) {
    Image img;
    img.w = w;
    img.h = h;
    img.rgba.assign((size_t)w * h * 4, 0);
    const int bw = (w + 3) / 4, bh = (h + 3) / 4, stride = kind == BC1 ? 8 : 16;
    for (int by = 0; by < bh; by++) {
        for (int bx = 0; bx < bw; bx++) {
            const uint8_t* blk = data + (size_t)(by * bw + bx) * stride;
            uint8_t px[16][4];
            if (kind == BC5) {
                uint8_t r[16], g[16];
                decode_bc4(blk, r);
                decode_bc4(blk + 8, g);
                for (int i = 0; i < 16; i++) {
                    px[i][0] = r[i], px[i][1] = g[i], px[i][2] = 0, px[i][3] = 255;
                }
            } else if (kind == BC7) {
                if (!decode_bc7_mode6(blk, px)) {
                    // The failed decode wrote nothing, so px would otherwise be copied out
                    // uninitialised.
                    memset(px, 0, sizeof px);
                }
            } else if (kind == BC3) {
                uint8_t a[16];
                decode_bc4(blk, a);
                // The alpha block comes first and the colour block second. The 255 that decode_bc1
                // writes as alpha is replaced just below.
                decode_bc1(blk + 8, px, true);
                for (int i = 0; i < 16; i++) {
                    px[i][3] = a[i];
                }
            } else {
                decode_bc1(blk, px, false);
            }
            for (int i = 0; i < 16; i++) {
                // These blocks number texels by rows, so x is in the low bits of i, the reverse of
                // the ETC loops above.
                const int x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
                if (x < w && y < h) {
                    memcpy(img.at(x, y), px[i], 4);
                }
            }
        }
    }
    return img;
}

// PSNR over the given channels (mask bit c = channel c).
inline double psnr(const Image& a, const Image& b, int channel_mask) {
    double se = 0;
    size_t n = 0;
    // The loop follows the size of a, so b must be at least as large. Mask 7 compares red, green
    // and blue without alpha.
    for (size_t i = 0; i < a.rgba.size(); i++) {
        if (channel_mask & (1 << (i & 3))) {
            const double d = (double)a.rgba[i] - (double)b.rgba[i];
            se += d * d;
            n++;
        }
    }
    // Avoids dividing by zero for identical images, and also covers an empty image or an empty
    // mask. For scale, an error of 1 in every value gives about 48.1 dB.
    if (se == 0) {
        return 99.0;
    }
    return 10.0 * log10(255.0 * 255.0 * (double)n / se);
}

// ---------------------------------------------------------------------------
// Deterministic test images.

inline uint32_t lcg(uint32_t* s) {
    *s = *s * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat with short periods in a generator modulo a power of two.
    return *s >> 8;
}

// A mix of smooth gradients, hard edges, a few flat areas and mild noise, with
// an alpha ramp: something like a texture, made the same way every run.
inline Image make_test_image(int w, int h, uint32_t seed) {
    Image img;
    img.w = w;
    img.h = h;
    img.rgba.resize((size_t)w * h * 4);
    uint32_t s = seed;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const double fx = (double)x / w, fy = (double)y / h;
            double r = 128 + 100 * sin(6.0 * fx + 2.0 * fy);
            double g = 128 + 90 * cos(5.0 * fy - 3.0 * fx);
            double b = 255 * fx * fy;
            if (((x / 16) + (y / 16)) % 5 == 0) {  // hard-edged tiles
                r = 230, g = 40, b = 30;
            }
            // Comes after the tiles, so lines also cross them.
            if ((x * 7 + y * 3) % 97 < 6) {  // thin lines
                r = g = b = 15;
            }
            // One draw per pixel, from -4 to 4, shifts all three colours alike. Drawing in row
            // order ties the noise to the width as well as the seed.
            const int n = (int)(lcg(&s) % 9) - 4;
            uint8_t* p = img.at(x, y);
            p[0] = (uint8_t)clamp255((int)r + n);
            p[1] = (uint8_t)clamp255((int)g + n);
            p[2] = (uint8_t)clamp255((int)b + n);
            p[3] = (uint8_t)clamp255((int)(255 * (0.5 + 0.5 * sin(3.0 * fx + 4.0 * fy))));
        }
    }
    return img;
}

}  // namespace refdec
