// Block encoders: exact blocks for known inputs, and a reference decoder that
// checks that what the searches pack decodes to the colours and errors they
// report.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "qv/src/lib/formats/texenc.h"
#include "tests/qv/lib/formats/ref_decoder.h"

using refdec::Rgb;

namespace {

using Bytes8 = std::array<uint8_t, 8>;

Bytes8 bytes_of(u64 storage) {
    Bytes8 b;
    memcpy(b.data(), &storage, 8);
    return b;
}

Bytes8 bytes_of_value(u64 block) { return bytes_of(etc_block_to_storage(block)); }

u32 rgba(u32 r, u32 g, u32 b, u32 a = 255) { return r | (g << 8) | (b << 16) | (a << 24); }

// Pixels in column order from a function of (x, y).
template <typename F>
std::array<u32, 16> block_of(F f) {
    std::array<u32, 16> px;
    for (u32 x = 0; x < 4; x++) {
        for (u32 y = 0; y < 4; y++) {
            px[4 * x + y] = f(x, y);
        }
    }
    return px;
}

u8 luma(u32 p) { return (u8)((76 * (p & 255) + 150 * ((p >> 8) & 255) + 28 * ((p >> 16) & 255)) / 254); }

// The T/H search's own measure, over a decoded block.
u64 th_error(const std::array<u32, 16>& px, u64 block) {
    Rgb dec[16];
    refdec::decode_etc2_rgb(block, dec);
    u64 err = 0;
    for (int k = 0; k < 16; k++) {
        const u64 w = 38 * abs((int)(px[k] & 255) - dec[k].r) + 76 * abs((int)((px[k] >> 8) & 255) - dec[k].g) +
                      14 * abs((int)((px[k] >> 16) & 255) - dec[k].b);
        err += w * w;
    }
    return err;
}

// The planar fit's own measure, over a decoded block.
u64 planar_error(const std::array<u32, 16>& px, u64 block) {
    Rgb dec[16];
    refdec::decode_etc2_rgb(block, dec);
    u64 err = 0;
    for (int k = 0; k < 16; k++) {
        const i64 e = 38 * ((int)(px[k] & 255) - dec[k].r) + 76 * ((int)((px[k] >> 8) & 255) - dec[k].g) +
                      14 * ((int)((px[k] >> 16) & 255) - dec[k].b);
        err += (u64)(e * e);
    }
    return err;
}

// H block whose two stored colours are equal.
bool h_colours_equal(u64 v) {
    using refdec::bits;
    const u64 first = bits(v, 62, 59) << 8 | ((bits(v, 58, 56) << 1) | bits(v, 52, 52)) << 4 |
                      ((bits(v, 51, 51) << 3) | bits(v, 49, 47));
    const u64 second = bits(v, 46, 43) << 8 | bits(v, 42, 39) << 4 | bits(v, 38, 35);
    return first == second;
}

std::array<u32, 16> random_block(uint32_t* seed, int spread) {
    const int br = (int)(refdec::lcg(seed) % 256), bg = (int)(refdec::lcg(seed) % 256),
              bb = (int)(refdec::lcg(seed) % 256);
    std::array<u32, 16> px;
    for (auto& p : px) {
        auto ch = [&](int base) { return (u32)refdec::clamp255(base + (int)(refdec::lcg(seed) % (2 * spread + 1)) - spread); };
        p = rgba(ch(br), ch(bg), ch(bb));
    }
    return px;
}

}  // namespace

// ---------------------------------------------------------------------------
// EAC

TEST(Eac, ExactBlocks) {
    struct Case {
        u8 value;
        bool alpha;
        Bytes8 expect;
    } cases[] = {
        {0, false, {0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {255, false, {0xFF, 0x10, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24}},
        {128, false, {0x80, 0x1D, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24}},
        {128, true, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {200, true, {0xC8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        u8 values[16];
        memset(values, c.value, 16);
        const u64 block = c.alpha ? eac_encode_alpha_block(values) : eac_encode_channel_block(values);
        EXPECT_EQ(bytes_of(block), c.expect) << "value " << (int)c.value << " alpha " << c.alpha;
    }
}

TEST(Eac, TwoValueBlock) {
    u8 values[16];
    for (int k = 0; k < 16; k++) {
        values[k] = (k & 1) ? 255 : 0;
    }
    const u64 v = refdec::load_be64(eac_encode_channel_block(values));
    EXPECT_EQ(refdec::bits(v, 63, 56), 127u);  // base = 0 + 255 / 2
    // Row 0 with multiplier ((255 * 2193) >> 16) + 1 = 9 comes closest: 0 and 253.
    EXPECT_EQ(refdec::bits(v, 51, 48), 0u);
    EXPECT_EQ(refdec::bits(v, 55, 52), 9u);
    u8 dec[16];
    refdec::decode_eac8(v, dec);
    for (int k = 0; k < 16; k++) {
        EXPECT_EQ(dec[k], (k & 1) ? 253 : 0) << k;
    }
}

TEST(Eac, RandomBlocksDecodeCloseAndNeverUseZeroMultiplier) {
    uint32_t seed = 7;
    for (int n = 0; n < 500; n++) {
        u8 values[16];
        const int base = (int)(refdec::lcg(&seed) % 256), spread = 1 + (int)(refdec::lcg(&seed) % 60);
        for (auto& v : values) {
            v = (u8)refdec::clamp255(base + (int)(refdec::lcg(&seed) % (2 * spread + 1)) - spread);
        }
        const u64 v = refdec::load_be64(eac_encode_channel_block(values));
        ASSERT_NE(refdec::bits(v, 55, 52), 0u);
        u8 dec[16];
        refdec::decode_eac8(v, dec);
        int worst = 0;
        for (int k = 0; k < 16; k++) {
            worst = std::max(worst, abs((int)dec[k] - (int)values[k]));
        }
        // Modifier steps are at most 6 x 15 apart: a correct search stays well inside that.
        EXPECT_LE(worst, 24) << "block " << n;
    }
}

TEST(Eac, ImageOrderAndChannels) {
    // 8x4 padded image: left block red 10 / green 20, right block red 30 / green 40.
    std::vector<u32> img(8 * 4);
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 8; x++) {
            img[y * 8 + x] = x < 4 ? rgba(10, 20, 0) : rgba(30, 40, 0);
        }
    }
    std::vector<u64> out(5, 0xABABABABABABABABull);
    texenc_eac_rg(img.data(), out.data(), 2, 8);
    const u8 expect_base[4] = {10, 20, 30, 40};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(bytes_of(out[i])[0], expect_base[i]) << i;
    }
    EXPECT_EQ(out[4], 0xABABABABABABABABull);

    std::vector<u64> r(3, 0xCDull);
    eac_encode_r_image(img.data(), r.data(), 2, 8);
    EXPECT_EQ(bytes_of(r[0])[0], 10);
    EXPECT_EQ(bytes_of(r[1])[0], 30);
    EXPECT_EQ(r[2], 0xCDull);

    texenc_eac_rg(img.data(), r.data(), 0, 8);  // a count of 0 writes nothing
    EXPECT_EQ(r[2], 0xCDull);
}

// ---------------------------------------------------------------------------
// ETC1

TEST(Etc1, ExactBlocks) {
    struct Case {
        const char* name;
        std::array<u32, 16> px;
        Bytes8 expect;
    } cases[] = {
        {"solid", block_of([](u32, u32) { return rgba(200, 100, 50); }), {0xC8, 0x60, 0x30, 0x02, 0, 0, 0, 0}},
        {"differential flip 0",
         block_of([](u32 x, u32) { return x < 2 ? rgba(80, 80, 80) : rgba(113, 80, 80); }),
         {0x53, 0x50, 0x50, 0x02, 0x00, 0xFF, 0x00, 0x00}},
        {"individual", block_of([](u32 x, u32) { return x < 2 ? rgba(80, 80, 80) : rgba(121, 80, 80); }),
         {0x57, 0x55, 0x55, 0x20, 0xFF, 0xFF, 0x00, 0x00}},
        // Black with varying alpha is not solid; all four candidates score 0, so
        // individual flip 0 wins, and every pixel ties +a against -a: selector 0.
        {"ties", block_of([](u32 x, u32 y) { return rgba(0, 0, 0, 16 * x + y); }), {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_of(etc1_encode_block(c.px.data())), c.expect) << c.name;
    }
}

TEST(Etc1, SearchErrorMatchesDecodeWhenNothingClamps) {
    // The search's measure ignores the decoder's clamping: where no decoded
    // channel sits at 0 or 255 it is exactly the luma-weighted error of the
    // decoded block.
    uint32_t seed = 3;
    int compared = 0;
    for (int n = 0; n < 300; n++) {
        std::array<u32, 16> px;
        for (auto& p : px) {
            p = rgba(96 + refdec::lcg(&seed) % 64, 96 + refdec::lcg(&seed) % 64, 96 + refdec::lcg(&seed) % 64);
        }
        const EtcBlockResult r = etc1_search(px.data());
        const refdec::EtcMode mode = refdec::etc_mode(r.block);
        ASSERT_TRUE(mode == refdec::ETC_INDIVIDUAL || mode == refdec::ETC_DIFFERENTIAL);
        Rgb dec[16];
        refdec::decode_etc2_rgb(r.block, dec);
        u64 err = 0;
        bool clamped = false;
        for (int k = 0; k < 16; k++) {
            for (int c : {dec[k].r, dec[k].g, dec[k].b}) {
                clamped = clamped || c == 0 || c == 255;
            }
            const i64 e = 77 * (dec[k].r - (int)(px[k] & 255)) + 151 * (dec[k].g - (int)((px[k] >> 8) & 255)) +
                          28 * (dec[k].b - (int)((px[k] >> 16) & 255));
            err += (u64)(e * e);
        }
        if (!clamped) {
            EXPECT_EQ(r.error, err) << "block " << n;
            compared++;
        }
    }
    EXPECT_GT(compared, 250);
}

TEST(Etc1, ImageCountZeroWritesNothing) {
    std::vector<u32> img(16, rgba(1, 2, 3));
    u64 out = 0x1234;
    etc1_encode_image(img.data(), &out, 0, 4);
    EXPECT_EQ(out, 0x1234u);
    etc1_encode_image(img.data(), &out, 1, 4);
    EXPECT_EQ(bytes_of(out), (Bytes8{0, 0, 0, 0x02, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// ETC2 planar

TEST(Etc2Planar, KnownGradient) {
    const auto px = block_of([](u32 x, u32 y) { return rgba(10 + 3 * x + y, 50 + 2 * x, 90 + y); });
    const EtcBlockResult r = etc2_encode_planar(px.data(), ETC2_CLASS_UNDECIDED);
    EXPECT_EQ(bytes_of_value(r.block), (Bytes8{0x84, 0xB2, 0xF3, 0x0B, 0x3A, 0xB0, 0x66, 0x57}));
    EXPECT_EQ(r.error, 129600u);
    EXPECT_EQ(refdec::etc_mode(r.block), refdec::ETC_PLANAR);
    EXPECT_EQ(planar_error(px, r.block), r.error);

    const EtcBlockResult planar_class = etc2_encode_planar(px.data(), ETC2_CLASS_PLANAR);
    EXPECT_EQ(planar_class.block, r.block);
    EXPECT_EQ(planar_class.error, 0u);
}

TEST(Etc2Planar, FlatAndClampedAndRandomBlocksDecodeAsPlanar) {
    // Flat: O = H = V, each the quantised colour.
    const auto flat = block_of([](u32, u32) { return rgba(77, 140, 201); });
    const EtcBlockResult f = etc2_encode_planar(flat.data(), ETC2_CLASS_UNDECIDED);
    Rgb dec[16];
    refdec::decode_etc2_rgb(f.block, dec);
    for (int k = 1; k < 16; k++) {
        EXPECT_TRUE(dec[k].r == dec[0].r && dec[k].g == dec[0].g && dec[k].b == dec[0].b);
    }
    EXPECT_LE(abs(dec[0].r - 77) + abs(dec[0].g - 140) + abs(dec[0].b - 201), 6);

    // Steep ramps push the corner values past 0..1023 on the four-times scale.
    std::vector<std::array<u32, 16>> blocks = {
        block_of([](u32 x, u32 y) { return rgba(x == 3 ? 255 : 0, y == 3 ? 255 : 0, (x + y) > 4 ? 255 : 0); }),
        block_of([](u32 x, u32 y) { return rgba(x == 0 ? 255 : 0, y == 0 ? 255 : 0, 255 - 60 * x); }),
    };
    uint32_t seed = 11;
    for (int n = 0; n < 300; n++) {
        blocks.push_back(random_block(&seed, 1 + n % 100));
    }
    for (const auto& px : blocks) {
        const EtcBlockResult r = etc2_encode_planar(px.data(), ETC2_CLASS_TH);
        ASSERT_EQ(refdec::etc_mode(r.block), refdec::ETC_PLANAR);
        EXPECT_EQ(planar_error(px, r.block), r.error);
    }
}

// ---------------------------------------------------------------------------
// ETC2 T and H

TEST(Etc2Th, TwoFlatColoursUseTWithBrighterGroupSingle) {
    // Eight pixels of luma 10, eight of luma 200 (columns 0-1 dark).
    const auto px = block_of([](u32 x, u32) { return x < 2 ? rgba(10, 10, 10) : rgba(200, 200, 200); });
    std::array<u8, 16> l;
    for (int k = 0; k < 16; k++) {
        l[k] = luma(px[k]);
    }
    ASSERT_EQ(l[0], 10);
    ASSERT_EQ(l[15], 200);
    const Etc2ThResult r = etc2_encode_th(px.data(), l.data());
    EXPECT_EQ(r.mode, (u32)ETC2_TH_MODE_T);
    ASSERT_EQ(refdec::etc_mode(r.block), refdec::ETC_T);
    Rgb dec[16];
    refdec::decode_etc2_rgb(r.block, dec);
    // The bright group is the single colour: paint 0 = 17 * ((200 + 8) / 17).
    for (int k = 8; k < 16; k++) {
        EXPECT_EQ(dec[k].r, 204) << k;
        EXPECT_EQ(refdec::bits(r.block, 16 + k, 16 + k) * 2 + refdec::bits(r.block, k, k), 0u);
    }
    // The split at 7 puts all dark pixels around colour 2 (17): distance 3
    // paints 14, distance 6 paints 11 (better), distance 11 paints 6 (worse).
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(dec[k].r, 11) << k;
    }
    EXPECT_EQ(refdec::th_distance_index(r.block), 1);
    EXPECT_EQ(th_error(px, r.block), r.error);
}

TEST(Etc2Th, EqualLumasKeepColumnOrder) {
    // Lower group: blue, red and green of one luma (28), in that column order;
    // upper group greys 150 and 200. T mode with the upper group wide, so the
    // single colour is the midpoint of the first darkest (blue, k = 0) and the
    // last of the lower group (green, k = 7).
    const auto px = block_of([](u32 x, u32 y) {
        const u32 k = 4 * x + y;
        if (k < 4) return rgba(0, 0, 254);
        if (k < 6) return rgba(94, 0, 0);
        if (k < 8) return rgba(0, 48, 0);
        return k < 12 ? rgba(150, 150, 150) : rgba(200, 200, 200);
    });
    std::array<u8, 16> l;
    for (int k = 0; k < 16; k++) {
        l[k] = luma(px[k]);
    }
    ASSERT_EQ(l[0], 28);
    ASSERT_EQ(l[4], 28);
    ASSERT_EQ(l[6], 28);
    const Etc2ThResult r = etc2_encode_th(px.data(), l.data());
    ASSERT_EQ(r.mode, (u32)ETC2_TH_MODE_T);
    ASSERT_EQ(refdec::etc_mode(r.block), refdec::ETC_T);
    // Colour 1 = 4-bit quantised (0, 24, 127) = (0, 1, 7).
    EXPECT_EQ((refdec::bits(r.block, 60, 59) << 2) | refdec::bits(r.block, 57, 56), 0u);
    EXPECT_EQ(refdec::bits(r.block, 55, 52), 1u);
    EXPECT_EQ(refdec::bits(r.block, 51, 48), 7u);
    EXPECT_EQ(th_error(px, r.block), r.error);
}

TEST(Etc2Th, NegativeEstimateStartsAtIndexFour) {
    // Lower group P0 = blue (luma 28, sum 255), P1 = green (luma 35, sum 60):
    // the lower group is the wide one in T mode and its estimate is negative.
    const auto px = block_of([](u32 x, u32 y) {
        const u32 k = 4 * x + y;
        if (k < 4) return rgba(0, 0, 255);
        if (k < 8) return rgba(0, 60, 0);
        return rgba(250, 250, 250);
    });
    std::array<u8, 16> l;
    for (int k = 0; k < 16; k++) {
        l[k] = luma(px[k]);
    }
    const Etc2ThResult r = etc2_encode_th(px.data(), l.data());
    ASSERT_EQ(r.mode, (u32)ETC2_TH_MODE_T);
    EXPECT_GE(refdec::th_distance_index(r.block), 4);
    EXPECT_EQ(th_error(px, r.block), r.error);
}

TEST(Etc2Th, DistanceWalkStopsAtFirstNonImprovement) {
    // A colour-2 group exactly 16 away from its centre: index 3 is exact.
    const u32 lo = 17 * 4 - 16, hi = 17 * 4 + 16;
    const auto px = block_of([&](u32 x, u32 y) {
        const u32 k = 4 * x + y;
        if (k < 8) return rgba(204, 204, 204);
        return (k & 1) ? rgba(hi, hi, hi) : rgba(lo, lo, lo);
    });
    const u8 c1[3] = {12, 12, 12}, c2[3] = {4, 4, 4};
    const Etc2ThDistance from0 = etc2_th_search_distance(ETC2_TH_MODE_T, px.data(), c1, c2, 0);
    EXPECT_EQ(from0.distance_index, 3u);
    EXPECT_EQ(from0.error, 0u);
    // Started above the optimum, the first index stays best when the next is worse.
    const Etc2ThDistance from4 = etc2_th_search_distance(ETC2_TH_MODE_T, px.data(), c1, c2, 4);
    EXPECT_EQ(from4.distance_index, 4u);
    EXPECT_GT(from4.error, 0u);
}

TEST(Etc2Th, RandomHighContrastBlocksDecodeToTheirReportedError) {
    uint32_t seed = 5;
    int t_count = 0, h_count = 0;
    for (int n = 0; n < 2000; n++) {
        std::array<u32, 16> px;
        // Two clusters of random colours with random spreads.
        const int spread_a = (int)(refdec::lcg(&seed) % 40), spread_b = (int)(refdec::lcg(&seed) % 40);
        const auto a = random_block(&seed, spread_a + 1), b = random_block(&seed, spread_b + 1);
        for (int k = 0; k < 16; k++) {
            px[k] = (refdec::lcg(&seed) & 1) ? a[k] : b[k];
        }
        std::array<u8, 16> l;
        for (int k = 0; k < 16; k++) {
            l[k] = luma(px[k]);
        }
        const Etc2ThResult r = etc2_encode_th(px.data(), l.data());
        const refdec::EtcMode mode = refdec::etc_mode(r.block);
        ASSERT_EQ(mode, r.mode == ETC2_TH_MODE_T ? refdec::ETC_T : refdec::ETC_H) << "block " << n;
        (r.mode == ETC2_TH_MODE_T ? t_count : h_count)++;
        if (mode == refdec::ETC_H && h_colours_equal(r.block)) {
            continue;  // may decode with the next odd distance (below)
        }
        EXPECT_EQ(th_error(px, r.block), r.error) << "block " << n;
    }
    EXPECT_GT(t_count, 100);
    EXPECT_GT(h_count, 100);
}

TEST(Etc2Th, HModeWithEqualColoursDecodesWithNextOddIndex) {
    // Greys 111, 115 | 120, 124 (four of each, by row): split at 7 with spreads
    // 4 and 4 gives H mode; both midpoints (113, 122) quantise to 7.
    const auto px = block_of([](u32, u32 y) {
        static const u32 v[4] = {111, 115, 120, 124};
        return rgba(v[y], v[y], v[y]);
    });
    std::array<u8, 16> l;
    for (int k = 0; k < 16; k++) {
        l[k] = luma(px[k]);
    }
    const Etc2ThResult r = etc2_encode_th(px.data(), l.data());
    ASSERT_EQ(r.mode, (u32)ETC2_TH_MODE_H);
    ASSERT_TRUE(h_colours_equal(r.block));
    // Distances 3 and 6 tie, so the walk keeps index 0, which this colour pair
    // cannot carry: the block decodes with index 1, whose error is the same.
    EXPECT_EQ(refdec::th_distance_index(r.block), 1);
    EXPECT_EQ(th_error(px, r.block), r.error);
}

// ---------------------------------------------------------------------------
// ETC2 colour blocks and images

TEST(Etc2, ClassifyByLumaRange) {
    struct Case {
        u32 range, k_min, k_max;
        Etc2BlockClass expect;
    } cases[] = {
        {0, 0, 0, ETC2_CLASS_PLANAR},       {7, 4, 9, ETC2_CLASS_PLANAR},
        {8, 1, 5, ETC2_CLASS_UNDECIDED},    {8, 0, 15, ETC2_CLASS_PLANAR},
        {15, 0, 15, ETC2_CLASS_PLANAR},     {22, 12, 3, ETC2_CLASS_PLANAR},
        {22, 3, 12, ETC2_CLASS_PLANAR},     {22, 15, 0, ETC2_CLASS_PLANAR},
        {22, 0, 12, ETC2_CLASS_UNDECIDED},  {23, 0, 15, ETC2_CLASS_UNDECIDED},
        {96, 0, 15, ETC2_CLASS_UNDECIDED},  {97, 5, 6, ETC2_CLASS_TH},
        {255, 0, 1, ETC2_CLASS_TH},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(etc2_classify_block(c.range, c.k_min, c.k_max), c.expect)
            << c.range << " " << c.k_min << " " << c.k_max;
    }
}

TEST(Etc2, BlockModesFollowTheClass) {
    struct Case {
        const char* name;
        std::array<u32, 16> px;
        std::vector<refdec::EtcMode> allowed;
    } cases[] = {
        {"alpha only differs", block_of([](u32 x, u32 y) { return rgba(90, 60, 30, 10 * (4 * x + y)); }),
         {refdec::ETC_PLANAR}},
        {"range 7", block_of([](u32 x, u32 y) { return (x == 1 && y == 2) ? rgba(107, 107, 107) : rgba(100, 100, 100); }),
         {refdec::ETC_PLANAR}},
        // Range 8 with the darkest pixel at k = 1: the undecided path, where the
        // planar block would need an exact fit.
        {"range 8 undecided",
         block_of([](u32 x, u32 y) {
             const u32 k = 4 * x + y;
             return k == 1 ? rgba(92, 92, 92) : (k == 9 ? rgba(100, 100, 100) : rgba(96 + (k & 1), 96, 96));
         }),
         {refdec::ETC_INDIVIDUAL, refdec::ETC_DIFFERENTIAL}},
        {"range 15 corner to corner",
         block_of([](u32 x, u32 y) { return rgba(100 + 2 * x + 3 * y, 100 + 2 * x + 3 * y, 100 + 2 * x + 3 * y); }),
         {refdec::ETC_PLANAR}},
        // Greys 34 and 204 are exact T-mode colours (17 x 2 and 17 x 12): the T/H
        // error is 0, below anything the individual/differential search reaches.
        {"checkerboard", block_of([](u32 x, u32 y) { return ((x + y) & 1) ? rgba(34, 34, 34) : rgba(204, 204, 204); }),
         {refdec::ETC_T}},
    };
    for (const Case& c : cases) {
        const refdec::EtcMode mode = refdec::etc_mode(refdec::load_be64(etc2_encode_block(c.px.data())));
        bool ok = false;
        for (refdec::EtcMode m : c.allowed) {
            ok = ok || m == mode;
        }
        EXPECT_TRUE(ok) << c.name << " got mode " << mode;
    }

    // An exact plane is planar in every class, even at high contrast.
    static const u32 ramp[4] = {0, 60, 120, 179};  // (239 x + 2) >> 2: a planar red from 0 to 239
    const auto plane = block_of([](u32 x, u32 y) { return rgba(ramp[x], ramp[y], 40); });
    const u64 v = refdec::load_be64(etc2_encode_block(plane.data()));
    EXPECT_EQ(refdec::etc_mode(v), refdec::ETC_PLANAR);
    EXPECT_EQ(planar_error(plane, v), 0u);
}

// A saturated red crossed by a dark line has a mid-range luma contrast (about 80 steps): the
// individual/differential search alone matches the line's brightness with a dark red. Judged
// against the T/H block by the colours a decoder rebuilds, the block keeps both colours.
TEST(Etc2, SaturatedColourWithDarkLineKeepsBothColours) {
    const auto px = block_of([](u32 x, u32 y) { return x == 1 || (x == 2 && y == 3) ? rgba(15, 15, 15) : rgba(230, 40, 30); });
    refdec::Rgb out[16];
    refdec::decode_etc2_rgb(refdec::load_be64(etc2_encode_block(px.data())), out);
    int worst = 0;
    for (u32 k = 0; k < 16; k++) {
        const int d[3] = {out[k].r - (int)(px[k] & 0xFF), out[k].g - (int)((px[k] >> 8) & 0xFF),
                          out[k].b - (int)((px[k] >> 16) & 0xFF)};
        for (int c : d) worst = std::max(worst, std::abs(c));
    }
    EXPECT_LE(worst, 24);
}

// Past the planar test the encoder keeps, of its candidates, the block a decoder rebuilds closest
// to the pixels: never further than what the individual/differential or the T/H search made.
TEST(Etc2, BlocksAreNoWorseThanEitherSearch) {
    auto colour_error = [](const std::array<u32, 16>& px, u64 block) {
        Rgb dec[16];
        refdec::decode_etc2_rgb(block, dec);
        u64 err = 0;
        for (int k = 0; k < 16; k++) {
            const int d[3] = {(int)(px[k] & 255) - dec[k].r, (int)((px[k] >> 8) & 255) - dec[k].g,
                              (int)((px[k] >> 16) & 255) - dec[k].b};
            err += (u64)(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        return err;
    };
    uint32_t seed = 11;
    int better = 0, compared = 0;
    for (int n = 0; n < 1500; n++) {
        const int spread_a = (int)(refdec::lcg(&seed) % 60), spread_b = (int)(refdec::lcg(&seed) % 60);
        const auto a = random_block(&seed, spread_a + 1), b = random_block(&seed, spread_b + 1);
        std::array<u32, 16> px;
        for (int k = 0; k < 16; k++) px[k] = (refdec::lcg(&seed) % 3) ? a[k] : b[k];
        const u64 block = refdec::load_be64(etc2_encode_block(px.data()));
        if (refdec::etc_mode(block) == refdec::ETC_PLANAR) continue;
        std::array<u8, 16> l;
        for (int k = 0; k < 16; k++) l[k] = luma(px[k]);
        const u64 ours = colour_error(px, block);
        const u64 etc1 = colour_error(px, etc1_search(px.data()).block);
        const u64 th = colour_error(px, etc2_encode_th(px.data(), l.data()).block);
        const u64 searched = etc1 < th ? etc1 : th;
        ASSERT_LE(ours, searched) << "block " << n;
        better += ours < searched;
        compared++;
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(better, compared / 2);  // the colour fits improve most blocks
}

TEST(Etc2, SolidAndRgbaBlocks) {
    const auto solid = block_of([](u32, u32) { return rgba(200, 100, 50, 255); });
    EXPECT_EQ(bytes_of(etc2_encode_block(solid.data())), (Bytes8{0xC8, 0x60, 0x30, 0x02, 0, 0, 0, 0}));

    std::vector<u32> img(16, rgba(200, 100, 50, 200));
    u64 out[3] = {0, 0, 0x77};
    texenc_etc2_rgba(img.data(), out, 1, 4);
    EXPECT_EQ(bytes_of(out[0]), (Bytes8{0xC8, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_of(out[1]), (Bytes8{0xC8, 0x60, 0x30, 0x02, 0, 0, 0, 0}));
    EXPECT_EQ(out[2], 0x77u);
}

TEST(Etc2, ImageWalkOrder) {
    // W = 8 and 4 blocks: each block solid in its own colour.
    std::vector<u32> img(8 * 8);
    for (u32 y = 0; y < 8; y++) {
        for (u32 x = 0; x < 8; x++) {
            const u32 block = (y / 4) * 2 + x / 4;
            img[y * 8 + x] = rgba(8 * (block + 1), 16 * (block + 1), 24 * (block + 1));
        }
    }
    u64 out[5];
    out[4] = 0x55;
    texenc_etc2_rgb(img.data(), out, 4, 8);
    for (u32 i = 0; i < 4; i++) {
        const Bytes8 b = bytes_of(out[i]);
        EXPECT_EQ(b[0], 8 * (i + 1)) << i;
        EXPECT_EQ(b[1], 16 * (i + 1)) << i;
        EXPECT_EQ(b[2], 24 * (i + 1)) << i;
    }
    EXPECT_EQ(out[4], 0x55u);
    texenc_etc2_rgb(img.data(), out, 0, 8);
    texenc_etc2_rgba(img.data(), out, 0, 8);
    EXPECT_EQ(out[4], 0x55u);
    EXPECT_EQ(bytes_of(out[0])[0], 8);
}

TEST(Etc2, ImageQualityThroughReferenceDecoder) {
    const refdec::Image src = refdec::make_test_image(64, 48, 1);
    int pw, ph;
    const std::vector<u32> words = refdec::padded_words(src, &pw, &ph);
    const u32 blocks = (u32)(pw / 4 * ph / 4);

    std::vector<u64> rgb(blocks), rgba_out(2 * blocks), rg(2 * blocks), etc1(blocks);
    texenc_etc2_rgb(words.data(), rgb.data(), blocks, (u32)pw);
    texenc_etc2_rgba(words.data(), rgba_out.data(), blocks, (u32)pw);
    texenc_eac_rg(words.data(), rg.data(), blocks, (u32)pw);
    etc1_encode_image(words.data(), etc1.data(), blocks, (u32)pw);

    const auto dec_rgb = refdec::decode_etc2_image((const uint8_t*)rgb.data(), src.w, src.h, false);
    const auto dec_rgba = refdec::decode_etc2_image((const uint8_t*)rgba_out.data(), src.w, src.h, true);
    const auto dec_rg = refdec::decode_eac_rg_image((const uint8_t*)rg.data(), src.w, src.h);
    const auto dec_etc1 = refdec::decode_etc2_image((const uint8_t*)etc1.data(), src.w, src.h, false);

    // Saturated tiles crossed by dark lines are hard for these modes (the
    // searches judge luma only); a packing fault would land far below.
    const double p_rgb = refdec::psnr(src, dec_rgb, 7);
    const double p_etc1 = refdec::psnr(src, dec_etc1, 7);
    EXPECT_GT(p_rgb, 25.0);
    EXPECT_GT(p_etc1, 23.0);
    EXPECT_GE(p_rgb, p_etc1 - 0.5);  // the extra modes must not make things worse overall
    EXPECT_EQ(refdec::psnr(src, dec_rgba, 7), p_rgb);
    EXPECT_GT(refdec::psnr(src, dec_rgba, 8), 38.0);
    EXPECT_GT(refdec::psnr(src, dec_rg, 3), 38.0);

    // Deterministic: a second run gives the same bytes.
    std::vector<u64> again(blocks);
    texenc_etc2_rgb(words.data(), again.data(), blocks, (u32)pw);
    EXPECT_EQ(again, rgb);
}

TEST(Etc2, SmoothImageEncodesClosely) {
    refdec::Image src;
    src.w = 32;
    src.h = 32;
    src.rgba.resize(32 * 32 * 4);
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < 32; x++) {
            uint8_t* p = src.at(x, y);
            p[0] = (uint8_t)(128 + 100 * sin(x / 10.0)), p[1] = (uint8_t)(128 + 90 * cos(y / 8.0));
            p[2] = (uint8_t)(4 * x + 3 * y), p[3] = 255;
        }
    }
    int pw, ph;
    const std::vector<u32> words = refdec::padded_words(src, &pw, &ph);
    const u32 blocks = (u32)(pw / 4 * ph / 4);
    std::vector<u64> rgb(blocks);
    texenc_etc2_rgb(words.data(), rgb.data(), blocks, (u32)pw);
    const auto dec = refdec::decode_etc2_image((const uint8_t*)rgb.data(), src.w, src.h, false);
    EXPECT_GT(refdec::psnr(src, dec, 7), 34.0);
}
