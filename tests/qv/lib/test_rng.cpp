#include <gtest/gtest.h>

#include <set>

#include "qv/src/lib/rng.h"

TEST(Rng, XorshiftSeedZeroActsAsOne) {
    Rng r;
    rng_seed(&r, 0);
    EXPECT_EQ(r.kind, RNG_KIND_XORSHIFT32);
    EXPECT_EQ(r.state, 1u);
    EXPECT_EQ(rng_next_u32(&r), 270369u);
    EXPECT_EQ(r.state, 270369u);  // the high half stays 0

    Rng i;
    rng_init(&i, RNG_KIND_XORSHIFT32, 0xABCD00000000ull);  // low 32 bits are 0
    EXPECT_EQ(i.state, 1u);
    u32 bare;
    EXPECT_EQ(xorshift32_seed(&bare, 0), 1u);
    EXPECT_EQ(xorshift32_next(&bare), 270369u);
}

TEST(Rng, Pcg32SeedingAndPublishedOutputs) {
    Rng r;
    rng_init(&r, RNG_KIND_PCG32, 42);
    EXPECT_EQ(r.increment, 3u);
    EXPECT_EQ(r.state, 42ull * 0x5851F42D4C957F2Dull + 0x08F5DC87E5C07D8Aull);
    Pcg32 p;
    pcg32_seed(&p, 42, 1);
    EXPECT_EQ(p.state, r.state);
    EXPECT_EQ(p.increment, r.increment);
    for (int i = 0; i < 8; i++) EXPECT_EQ(pcg32_next(&p), rng_next_u32(&r)) << i;

    // Known answers for initstate 42, sequence 54, computed independently of this code.
    pcg32_seed(&p, 42, 54);
    const u32 expect[] = {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u, 0x83d2f293u, 0xbfa4784bu, 0xcbed606eu};
    for (u32 e : expect) EXPECT_EQ(pcg32_next(&p), e);
}

TEST(Rng, Mulberry32AndSplitmix64AreBitExact) {
    u32 s;
    rng_mulberry32_seed(&s, 0);
    EXPECT_EQ(rng_mulberry32(&s), 0x4434b462u);
    EXPECT_EQ(s, 0x6D2B79F5u);
    EXPECT_EQ(rng_mulberry32(&s), 0x00159c37u);
    EXPECT_EQ(rng_mulberry32(&s), 0x39285b08u);
    rng_mulberry32_seed(&s, 12345);
    EXPECT_EQ(rng_mulberry32(&s), 0xfacf78c5u);
    rng_mulberry32_seed(&s, -1);
    EXPECT_EQ(s, 0xFFFFFFFFu);

    // f64 is output * 2^-32; f32 the same rounded, so both track the integer draw.
    u32 a = 777, b = 777, c = 777;
    for (int i = 0; i < 100; i++) {
        u32 x = rng_mulberry32(&a);
        EXPECT_EQ(rng_mulberry32_f64(&b), (f64)x / 4294967296.0);
        EXPECT_EQ(rng_mulberry32_f32(&c), (f32)((f64)x / 4294967296.0));
    }

    EXPECT_EQ(splitmix64(0), 0xe220a8397b1dcdafull);
    EXPECT_EQ(splitmix64(0x9E3779B97F4A7C15ull), 0x6e789e6aa1b965f4ull);
}

TEST(Rng, RangesStayInBoundsAndReachEveryValue) {
    for (u32 kind : {RNG_KIND_XORSHIFT32, RNG_KIND_PCG32}) {
        SCOPED_TRACE(kind);
        Rng r;
        rng_init(&r, kind, 99);
        std::set<u32> seen;
        for (int i = 0; i < 2000; i++) {
            u32 v = rng_range_u32(&r, 10, 17);
            ASSERT_GE(v, 10u);
            ASSERT_LT(v, 17u);
            seen.insert(v);
            f32 f = rng_next_f32(&r);
            ASSERT_GE(f, 0.0f);
            ASSERT_LT(f, 1.0f);
            f32 g = rng_range_f32(&r, -2.0f, 3.0f);
            ASSERT_GE(g, -2.0f);
            ASSERT_LT(g, 3.0f);
        }
        EXPECT_EQ(seen.size(), 7u);
        // A range covering almost all of u32 needs the rejection loop to stay in bounds.
        for (int i = 0; i < 100; i++) ASSERT_LT(rng_range_u32(&r, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);

        // Empty ranges give the lower bound without drawing.
        Rng before = r;
        EXPECT_EQ(rng_range_u32(&r, 5, 5), 5u);
        EXPECT_EQ(rng_range_u32(&r, 7, 3), 7u);
        EXPECT_EQ(r.state, before.state);
        EXPECT_EQ(rng_range_f32(&r, 1.5f, 1.5f), 1.5f);
    }

    // The float draws keep 23 (xorshift32) and 24 (PCG32) random bits.
    u32 x = 0xFFFFFFFFu;
    xorshift32_seed(&x, 0x80000000u);
    f32 xf = xorshift32_next_f32(&x);
    EXPECT_EQ(xf, (f32)(x >> 9) / 8388608.0f);
    Pcg32 p;
    pcg32_seed(&p, 5, 6);
    Pcg32 q = p;
    EXPECT_EQ(pcg32_next_f32(&p), (f32)(pcg32_next(&q) >> 8) / 16777216.0f);
    EXPECT_EQ(pcg32_range_f32(&p, 2.0f, 2.0f), 2.0f);
}

TEST(Rng, U64DrawsTwoWordsHighFirstAndUnknownKindsDrawZero) {
    Rng a, b;
    rng_init(&a, RNG_KIND_PCG32, 7);
    b = a;
    u64 hi = rng_next_u32(&b);
    u64 lo = rng_next_u32(&b);
    EXPECT_EQ(rng_next_u64(&a), (hi << 32) | lo);

    Rng z;
    rng_init(&z, 7, 1234);
    EXPECT_EQ(z.state, 0u);
    EXPECT_EQ(rng_next_u32(&z), 0u);
    EXPECT_EQ(rng_next_u64(&z), 0u);
    EXPECT_EQ(rng_next_f32(&z), 0.0f);
    EXPECT_EQ(rng_range_u32(&z, 3, 10), 3u);
    EXPECT_EQ(rng_range_f32(&z, -4.0f, 9.0f), -4.0f);
}
