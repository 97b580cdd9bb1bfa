// Packed splat scene: quantisation of records, chunk bounds, padding, block ranges, sizes.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/splat_scene.h"

namespace {

// Packs small hand-built splat sets on the CPU and compares the packed bits, chunk headers and
// sizes with values worked out by hand. Scene grows parallel arrays through add, and input hands
// out pointers into them, which hold until the next add. The chunk tests pack 256 records at a
// time and decode them with that chunk's header; the others feed fixed values to the rotation,
// half-float, harmonics and size helpers.
struct Scene {
    std::vector<f32> pos, scale;
    std::vector<SplatPackedRecord> prepared;
    std::vector<u8> sh;
    u32 n = 0;
    void add(vec3 p, vec3 s, f32 opacity, const f32 q[4], vec3 c) {
        pos.insert(pos.end(), {p.x, p.y, p.z});
        scale.insert(scale.end(), {s.x, s.y, s.z});
        const f32 col[3] = {c.x, c.y, c.z};
        prepared.push_back(splat_prepare_record(opacity, q, col));
        // 128 is the byte of a zero coefficient, so a splat starts without harmonics.
        sh.resize(sh.size() + SPLAT_SH_BYTES, 128);
        ++n;
    }
    SplatPackInput input() const { return {pos.data(), scale.data(), prepared.data(), sh.data(), nullptr, n, 1}; }
};

const f32 kIdentityRotation[4] = {0, 0, 0, 1};

}  // namespace

TEST(SplatScene, OneSplatFillsAChunkWithInvisibleCopies) {
    Scene s;
    s.add({1, 2, 3}, {-1, -2, -3}, 0.75f, kIdentityRotation, {0.5f, 0.25f, 1.0f});
    s.sh[0] = 7;
    const SplatSceneSizes z = splat_scene_sizes(1, 1);
    EXPECT_EQ(z.record_count, 256u);
    EXPECT_EQ(z.chunk_count, 1u);
    EXPECT_EQ(z.block_count, 1u);
    // Records and harmonics are counted for the padded chunk: 12 bytes of block range, 48 of chunk
    // header, 6144 of records and 12288 of harmonics, 18492 in all.
    EXPECT_EQ(z.payload_size, 12u + 48u + 256u * 24u + 256u * 48u);
    SplatLodRange range{};
    splat_write_block_ranges(1, &range);
    EXPECT_EQ(range.record_base, 0u);
    EXPECT_EQ(range.chunk_base, 0u);
    EXPECT_EQ(range.count, 1u);

    SplatChunkHeader h{};
    std::vector<SplatPackedRecord> rec(256);
    std::vector<u8> sh(256 * SPLAT_SH_BYTES);
    const SplatPackInput in = s.input();
    splat_pack_chunk(&in, 0, &h, rec.data(), sh.data());
    EXPECT_EQ(h.pos_min.x, 1.0f);
    EXPECT_EQ(h.pos_max.z, 3.0f);
    EXPECT_EQ(h.log_scale_min.y, -2.0f);
    EXPECT_EQ(rec[0].packed_pos_z_alpha >> 16, 49151u);  // 0.75 × 65535 + 0.5
    // A single position: every axis has no extent and stores 0.
    EXPECT_EQ(rec[0].packed_pos_xy, 0u);
    // Padding keeps the rotation, colour and harmonics of the last splat; its zero alpha is what
    // makes it invisible.
    for (u32 j = 1; j < 256; ++j) {
        EXPECT_EQ(rec[j].packed_pos_z_alpha >> 16, 0u) << j;
        EXPECT_EQ(rec[j].packed_rotation, rec[0].packed_rotation);
        EXPECT_EQ(rec[j].packed_dc_rg, rec[0].packed_dc_rg);
        EXPECT_EQ(sh[j * SPLAT_SH_BYTES], 7);
    }
}

TEST(SplatScene, ChunkBoundsQuantisePositionsAndScales) {
    Scene s;
    for (u32 i = 0; i < 300; ++i)
        s.add({(f32)i, 5.0f, -(f32)i * 0.5f}, {(f32)i / 255.0f, 0.0f, -(f32)i / 255.0f}, 1.0f, kIdentityRotation, {1, 1, 1});
    std::vector<SplatPackedRecord> rec(512);
    SplatChunkHeader h[2];
    const SplatPackInput in = s.input();
    splat_pack_chunk(&in, 0, &h[0], rec.data(), nullptr);
    splat_pack_chunk(&in, 1, &h[1], rec.data() + 256, nullptr);
    EXPECT_EQ(h[0].pos_min.x, 0.0f);
    EXPECT_EQ(h[0].pos_max.x, 255.0f);
    EXPECT_EQ(rec[0].packed_pos_xy & 0xFFFFu, 0u);
    EXPECT_EQ(rec[255].packed_pos_xy & 0xFFFFu, 65535u);
    EXPECT_EQ(rec[255].packed_pos_xy >> 16, 0u);  // y shared by all
    // Scale x has the low 11 bits and z the top 11: splat 255 holds the largest x, 2047, and the
    // smallest z, 0.
    EXPECT_EQ(rec[255].packed_scale & 2047u, 2047u);
    EXPECT_EQ(rec[255].packed_scale >> 21, 0u);  // z runs downwards
    // Chunk 1 holds splats 256..299, padded with copies of 299: bounds stop at 299.
    EXPECT_EQ(h[1].pos_min.x, 256.0f);
    EXPECT_EQ(h[1].pos_max.x, 299.0f);
    // Decoding comes back within a quantisation step.
    for (u32 v : {0u, 77u, 255u, 256u, 299u}) {
        // A record decodes only against its own chunk's bounds: splat 299 is record 43 of chunk 1.
        // A step in x is 255 / 65535, about 0.004, and a scale step 1 / 2047, about 0.0005, both
        // inside the tolerances.
        const SplatDecoded d = splat_decode_record(&rec[v], &h[v / 256]);
        EXPECT_NEAR(d.position.x, (f32)v, 0.01f) << v;
        EXPECT_NEAR(d.position.z, -(f32)v * 0.5f, 0.01f) << v;
        EXPECT_NEAR(d.log_scale.x, (f32)v / 255.0f, 0.002f) << v;
        EXPECT_NEAR(d.opacity, 1.0f, 1e-6f);
    }
    std::vector<SplatLodRange> ranges(2);
    splat_write_block_ranges(4097, ranges.data());
    EXPECT_EQ(ranges[1].record_base, 4096u);
    EXPECT_EQ(ranges[1].chunk_base, 16u);
    EXPECT_EQ(ranges[1].count, 1u);
    EXPECT_EQ(ranges[0].count, 4096u);
}

TEST(SplatScene, RotationSmallestThree) {
    // The component of largest magnitude is left out and its index kept in the low two bits. The
    // expected fields fit (v × √2 + 1) / 2 × 1023 to the nearest integer: 0 gives 511.5, so 512,
    // and 0.5 gives 873.2, so 873.
    const struct {
        f32 q[4];
        u32 index;
        u32 fields[3];
    } cases[] = {
        {{0, 0, 0, -1}, 3, {512, 512, 512}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0, {873, 873, 873}},  // ties keep the lower component
        {{0, -1, 0, 0}, 1, {512, 512, 512}},
    };
    for (const auto& c : cases) {
        const u32 p = splat_pack_rotation(c.q);
        EXPECT_EQ(p & 3u, c.index);
        for (u32 k = 0; k < 3; ++k) EXPECT_EQ((p >> (2 + 10 * k)) & 1023u, c.fields[k]) << k;
    }
    // A general rotation returns within the field precision (up to the sign of the whole).
    const f32 q[4] = {0.2f, -0.4f, 0.1f, 0.8888194f};
    f32 back[4];
    // The input needs unit length, as the omitted component follows from the other three. Here
    // that is w, which is positive, so the signs come back unchanged.
    splat_unpack_rotation(splat_pack_rotation(q), back);
    for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(back[i], q[i], 0.002f) << i;
}

TEST(SplatScene, HalfByTruncation) {
    // Values below the smallest normal half, 2^-14, become zero with their sign kept; 70000 is too
    // large and becomes infinity.
    const struct {
        f32 v;
        u16 h;
    } cases[] = {
        {1.0f, 0x3C00}, {-2.0f, 0xC000}, {1e-5f, 0x0000}, {-1e-5f, 0x8000}, {70000.0f, 0x7C00},
        {-INFINITY, 0xFC00}, {65504.0f, 0x7BFF}, {1.0009765f, 0x3C00},  // the mantissa is cut, not rounded
        {6.1035156e-05f, 0x0400},
    };
    for (const auto& c : cases) EXPECT_EQ(splat_half_trunc(c.v), c.h) << c.v;
    EXPECT_EQ(splat_half_trunc(NAN) & 0x7FFFu, 0x7C00u);
    EXPECT_EQ(splat_half_to_float(0x3555), 0.33325195f);
}

TEST(SplatScene, SphericalHarmonicsBytes) {
    // The byte is v × 128 + 128 clamped to 0..255: 0.5 gives 192, and 1.0 would give 256 but stops
    // at 255.
    const struct {
        f32 v;
        u8 b;
    } q[] = {{1.0f, 255}, {-1.0f, 0}, {0.0f, 128}, {0.5f, 192}, {-5.0f, 0}, {127.0f / 128.0f, 255}};
    for (const auto& c : q) EXPECT_EQ(splat_sh_quantize(c.v), c.b) << c.v;
    // Signs of the frame change: coefficient 0, 1, 3 … of each 15 flip.
    f32 in[9];
    for (f32& v : in) v = 0.5f;
    u8 out[SPLAT_SH_BYTES];
    splat_pack_sh(in, 9, out);
    const u8 want[10] = {64, 64, 192, 64, 192, 192, 64, 192, 64, 128};
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_EQ(out[47], 128);
    // The sign pattern restarts after 15 coefficients; index 45 lies past the third group, where
    // nothing flips.
    EXPECT_EQ(splat_sh_sign(15), -1.0f);
    EXPECT_EQ(splat_sh_sign(45), 1.0f);
}

TEST(SplatScene, SizeLimits) {
    EXPECT_EQ(splat_scene_sizes(0, 0).record_count, 0u);
    EXPECT_EQ(splat_scene_sizes(0, 0).payload_size, 0u);
    const SplatSceneSizes max = splat_scene_sizes(SPLAT_MAX_SPLATS, 0);
    EXPECT_TRUE(max.ok);
    EXPECT_EQ(max.block_count, 8192u);
    EXPECT_EQ(splat_scene_sizes(SPLAT_MAX_SPLATS, 1).payload_size_wide, 8192ull * 12 + 131072ull * 48 + 33554432ull * 72);
    EXPECT_FALSE(splat_scene_sizes(60000000u, 1).ok);  // 72 bytes per splat reach 2^32
    // Counts are still worked out above the limit: one splat more opens another block.
    EXPECT_EQ(splat_scene_sizes(SPLAT_MAX_SPLATS + 1, 0).block_count, 8193u);
}
