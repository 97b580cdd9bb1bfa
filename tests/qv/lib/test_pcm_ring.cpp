#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "qv/src/lib/pcm_ring.h"

namespace {

TEST(PcmRing, CountsSpaceAndOverflow) {
    std::vector<u8> storage(4096);
    PcmRing r = {storage.data(), 4096, 0, 0, 4};
    EXPECT_EQ(pcm_ring_count(&r), 0u);
    EXPECT_EQ(pcm_ring_space(&r), 4092u);
    std::vector<u8> input(5000);
    for (size_t i = 0; i < input.size(); ++i) input[i] = (u8)(i * 7);
    pcm_ring_write(&r, input.data(), 10);
    EXPECT_EQ(pcm_ring_count(&r), 8u);
    r.write = r.read = 0;
    pcm_ring_write(&r, input.data(), 5000);
    EXPECT_EQ(r.read, 0u);
    EXPECT_EQ(pcm_ring_count(&r), 4092u);
    EXPECT_EQ(memcmp(storage.data(), input.data() + 5000 - 4092, 4092), 0);
    // Full ring: two more frames push the two oldest out.
    pcm_ring_write(&r, input.data(), 8);
    EXPECT_EQ(r.read, 8u);
    EXPECT_EQ(pcm_ring_count(&r), 4092u);
}

TEST(PcmRing, InterpolatedReads) {
    u8 mono_bytes[8] = {};
    PcmRing mono = {mono_bytes, 8, 0, 0, 2};
    const i16 m[2] = {0, 16384};
    pcm_ring_write(&mono, (const u8*)m, 4);
    f32 l = -1, r = -1;
    EXPECT_EQ(pcm_ring_sample_at(&mono, 1, 0.5f, &l, &r), 1);
    EXPECT_FLOAT_EQ(l, 0.25f);
    EXPECT_FLOAT_EQ(r, 0.25f);

    u8 st[32] = {};
    PcmRing stereo = {st, 32, 28, 28, 4};  // starts near the end, so frames straddle it
    const i16 s[6] = {100, -100, 200, -200, 300, -300};
    pcm_ring_write(&stereo, (const u8*)s, 12);
    EXPECT_EQ(pcm_ring_sample_at(&stereo, 2, 2.5f, &l, &r), 1);
    EXPECT_FLOAT_EQ(l, 300.0f / 32768.0f);
    EXPECT_FLOAT_EQ(r, -300.0f / 32768.0f);
    EXPECT_EQ(pcm_ring_sample_at(&stereo, 2, 0.5f, &l, &r), 1);
    EXPECT_FLOAT_EQ(l, 150.0f / 32768.0f);
    EXPECT_EQ(pcm_ring_sample_at(&stereo, 2, 3.0f, &l, &r), 0);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(pcm_ring_sample_at(&stereo, 2, -0.5f, &l, &r), 0);
    EXPECT_EQ(pcm_ring_sample_at(&stereo, 2, NAN, &l, &r), 0);
}

}  // namespace
