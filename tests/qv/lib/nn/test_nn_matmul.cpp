// Matrix multiplication: both strategies against a double-precision loop, half-precision and
// transposed B on both, the clamp rules, and the same bits on every instruction-set level.
#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>

#include "qv/src/lib/nn/nn_wide.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"

namespace {

const f32 kMax = FLT_MAX;

// Expands the bits by hand so the expected value owes nothing to the converters under test.
// Exponent field 0 means zero or a subnormal, m * 2^-24; field 31 means infinity or NaN; otherwise
// the hidden bit is added as 1024. For 0x3C00, e is 15 and m is 0, giving 1024 * 2^-10 = 1. A
// double holds each finite result exactly.
double half_value(u16 h) {
    const int e = (h >> 10) & 31, m = h & 1023;
    const double v = e == 0 ? ldexp(m, -24) : e == 31 ? (m ? NAN : INFINITY) : ldexp(1024 + m, e - 25);
    return (h & 0x8000) ? -v : v;
}

// Finite halves between 2^-4 and 2^3 in magnitude, of either sign.
std::vector<u16> random_halves(u32 n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u16> v(n);
    // The exponent field runs from 11 to 17, so it never reaches 0 or 31: no zeros, subnormals,
    // infinities or NaNs get into the reference comparison.
    for (u16& h : v) h = (u16)((rng() & 0x8000u) | ((11 + rng() % 7) << 10) | (rng() & 1023u));
    return v;
}

// The tests fill this by position, so the field order is part of every case table; trailing fields
// left out keep these defaults.
struct Matmul {
    u32 batch = 1, m = 1, k = 8, n = 8;
    u32 source = 0;  // 0: A and B inputs, 1: A weight, 2: B weight
    // A step of 0 makes every batch read the same matrix, a step of 1 moves on by one matrix per
    // batch. f16 needs source 2: the plan stores halves only as a B weight, while the reference
    // would read bh regardless.
    u32 step_a = 1, step_b = 1, transposed = 0, f16 = 0;
    bool bias = false;
    u32 clamp = 0;
    f32 lo = 0, hi = 0;
    u32 c_extra = 0;  // output elements past the product, which must stay untouched
};

// Both forms of B are always generated; f16 decides whether b or bh is used, by the plan and the
// reference alike.
struct MatmulData {
    std::vector<f32> a, b, bias;
    std::vector<u16> bh;
};

// A shared matrix is counted once: batch 3, m 5, k 6 with step_a 0 gives 30 elements, not 90.
u32 a_count(const Matmul& c) { return (c.step_a ? c.batch : 1) * c.m * c.k; }
u32 b_count(const Matmul& c) { return (c.step_b ? c.batch : 1) * c.k * c.n; }

MatmulData matmul_data(const Matmul& c, u32 seed) {
    MatmulData d;
    d.a = random_values(a_count(c), -1, 1, seed);
    d.b = random_values(b_count(c), -1, 1, seed + 1);
    d.bh = random_halves(b_count(c), seed + 2);
    d.bias = random_values(c.n, -2, 2, seed + 3);
    return d;
}

NnPlan matmul_plan(const Matmul& c, const MatmulData& d) {
    NnPlanWriter w;
    u32 a = NN_NONE, b = NN_NONE, wt = NN_NONE;
    if (c.source == 1) {
        wt = w.weight(d.a);
    } else {
        // With k or n at 0 a count can be 0, yet the input is still declared with one element;
        // run_matmul supplies a matching single 0.
        a = w.input("a", {std::max(1u, a_count(c))});
    }
    if (c.source == 2) {
        wt = c.f16 ? w.weight_bytes(d.bh.data(), (u32)d.bh.size() * 2, NN_DTYPE_F16) : w.weight(d.b);
    } else {
        b = w.input("b", {std::max(1u, b_count(c))});
    }
    const u32 bias = c.bias ? w.weight(d.bias) : NN_NONE;
    const u32 y = w.output("c", {c.batch * c.m * c.n + c.c_extra});
    // The parameters are positional too. f16 is not among them: half precision reaches the op only
    // through the weight's data type.
    w.op(NN_OP_MATMUL, {a, b}, {y},
         {c.batch, c.m, c.k, c.n, c.source, c.step_a, c.step_b, c.transposed, c.clamp, nn_f32_bits(c.lo),
          nn_f32_bits(c.hi)},
         {wt, bias});
    return w.finish();
}

std::vector<double> matmul_ref(const Matmul& c, const MatmulData& d) {
    // Elements past the product keep -7, the same value run_matmul hands to run_each_level, so a
    // write into the extra space shows up as a mismatch.
    std::vector<double> out(c.batch * c.m * c.n + c.c_extra, -7.0);
    for (u32 bi = 0; bi < c.batch; bi++) {
        const u32 ao = c.step_a ? bi * c.m * c.k : 0, bo = c.step_b ? bi * c.k * c.n : 0;
        for (u32 i = 0; i < c.m; i++) {
            for (u32 j = 0; j < c.n; j++) {
                // Starting from the bias means an inner dimension of 0 yields the bias alone,
                // which is then still clamped.
                double s = c.bias ? d.bias[j] : 0.0;
                for (u32 k = 0; k < c.k; k++) {
                    // Transposed B is stored column after column. With k = 37 and n = 45, inner
                    // index 2 of column 1 is at 1 * 37 + 2 = 39, against 2 * 45 + 1 = 91 in
                    // row-major order.
                    const u32 at = bo + (c.transposed ? j * c.k + k : k * c.n + j);
                    s += (double)d.a[ao + i * c.k + k] * (c.f16 ? half_value(d.bh[at]) : d.b[at]);
                }
                if (c.clamp) s = std::min(std::max(s, (double)c.lo), (double)c.hi);
                out[(bi * c.m + i) * c.n + j] = s;
            }
        }
    }
    return out;
}

// Runs the op on every instruction-set level; the levels must agree to the bit.
std::vector<f32> run_matmul(const Matmul& c, const MatmulData& d) {
    NnTestContext t(matmul_plan(c, d));
    // EXPECT, not ASSERT, because a function that returns a value cannot use the fatal form; the
    // next line does the early exit.
    EXPECT_NE(t.ctx, nullptr);
    if (!t.ctx) return {};
    // A matrix that is a weight has no input tensor in the plan, so only the others are set.
    if (c.source != 1) t.set("a", d.a.empty() ? std::vector<f32>{0.0f} : d.a);
    if (c.source != 2) t.set("b", d.b.empty() ? std::vector<f32>{0.0f} : d.b);
    return t.run_each_level("c", -7.0f);
}

}  // namespace

TEST(NnMatmul, BothStrategiesMatchTheReference) {
    struct Case {
        const char* name;
        Matmul c;
    };
    const f32 lo = -0.75f, hi = 1.25f;
    const Case cases[] = {
        {"single row", {1, 1, 37, 45}},
        {"single row, bias and clamp", {1, 1, 37, 45, 0, 1, 1, 0, 0, true, 1, lo, hi}},
        {"single row, half-precision weight", {2, 1, 37, 45, 2, 1, 1, 0, 1, true, 0}},
        {"single row, transposed", {2, 1, 37, 45, 0, 1, 1, 1, 0, true, 1, lo, hi}},
        {"single row, transposed half-precision weight", {1, 1, 38, 19, 2, 1, 1, 1, 1, false, 0}},
        {"single row, A weight", {3, 1, 16, 300, 1, 0, 1, 0, 0, false, 0}},
        {"rows and columns not multiples of eight", {2, 13, 37, 21}},
        {"bias with the default bounds", {1, 19, 40, 35, 0, 1, 1, 0, 0, true, 0}},
        {"clamp without bias", {1, 9, 11, 8, 0, 1, 1, 0, 0, false, 1, lo, hi}},
        {"batches sharing A and B", {3, 5, 6, 7, 0, 0, 0}},
        {"blocks of 128 rows", {1, 300, 9, 17, 2, 1, 1, 0, 0, true, 0}},
        {"multi-row half-precision B", {2, 6, 37, 19, 2, 1, 0, 0, 1, true, 1, lo, hi}},
        {"multi-row transposed B", {2, 6, 37, 19, 0, 1, 1, 1, 0, false, 0}},
        {"multi-row transposed half-precision B", {1, 10, 33, 12, 2, 1, 1, 1, 1, true, 0}},
        {"one row without an inner dimension: bias, clamped", {1, 1, 0, 5, 0, 1, 1, 0, 0, true, 1, lo, hi}},
        {"no columns: nothing written", {1, 1, 4, 0, 0, 1, 1, 0, 0, false, 0, 0, 0, 4}},
    };
    u32 seed = 100;
    for (const Case& k : cases) {
        // matmul_data uses four consecutive seeds, so steps of 10 keep the cases from sharing
        // random data.
        const MatmulData d = matmul_data(k.c, seed += 10);
        EXPECT_EQ(count_off(run_matmul(k.c, d), matmul_ref(k.c, d), 1e-5), 0u) << k.name;
    }
}

TEST(NnMatmul, MultiRowProductsEqualTheSingleRowProductRowByRow) {
    // Half-precision and transposed B, the two forms the blocked path converts while packing.
    for (u32 transposed : {0u, 1u}) {
        Matmul rows{1, 11, 45, 27, 2, 1, 1, transposed, 1};
        const MatmulData d = matmul_data(rows, 7 + transposed);
        const std::vector<f32> all = run_matmul(rows, d);
        for (u32 i = 0; i < rows.m; i++) {
            Matmul one = rows;
            one.m = 1;
            MatmulData di = d;
            // Only A is cut down, to row i: for i = 2 that is elements 90 to 134. B stays the
            // same, so the single-row run must reproduce row i of the full product.
            di.a.assign(d.a.begin() + i * rows.k, d.a.begin() + (i + 1) * rows.k);
            const std::vector<f32> row = run_matmul(one, di);
            ASSERT_EQ(row.size(), rows.n);
            for (u32 j = 0; j < rows.n; j++) {
                const f32 got = all[i * rows.n + j];
                if (!transposed) {
                    // Both are one fused sum from 0 in k order.
                    EXPECT_TRUE(same_bits(got, row[j])) << i << "," << j << ": " << got << " vs " << row[j];
                } else {
                    // Here the two forms need only agree closely; equal rounding is not required
                    // of them.
                    EXPECT_NEAR(got, row[j], 2e-5) << i << "," << j;
                }
            }
        }
    }
}

TEST(NnMatmul, ClampRulesOfTheSingleRowForms) {
    // Transposed: the clamp always applies, so infinities become the largest finite values.
    Matmul t{1, 1, 6, 9, 0, 1, 1, 1};
    MatmulData d = matmul_data(t, 3);
    // B is made at least 0.5 so that an infinite A element gives every column an infinity of its
    // own sign; a zero would produce NaN and a negative value would flip it.
    for (f32& v : d.b) v = fabsf(v) + 0.5f;
    d.a[0] = INFINITY;
    std::vector<f32> out = run_matmul(t, d);
    for (f32 v : out) EXPECT_EQ(v, kMax);
    d.a[0] = -INFINITY;
    out = run_matmul(t, d);
    for (f32 v : out) EXPECT_EQ(v, -kMax);
    // Row-major without a clamp leaves infinities as they are.
    t.transposed = 0;
    out = run_matmul(t, d);
    for (f32 v : out) EXPECT_EQ(v, -INFINITY);
    // With a clamp, NaN takes the lower bound on both single-row forms.
    d.a[0] = NAN;
    for (u32 transposed : {0u, 1u}) {
        t.transposed = transposed;
        t.clamp = 1;
        t.lo = -2.0f;
        t.hi = 2.0f;
        out = run_matmul(t, d);
        for (f32 v : out) EXPECT_EQ(v, -2.0f) << transposed;
    }
}

TEST(NnMatmul, HalfPrecisionConvertsExactly) {
    // Every half value, through the four-value converter (F16C when present) and the software
    // path, against its exact value; NaNs come out quiet on both.
    for (u32 base = 0; base < 65536; base += 4) {
        // Base stops at 65532, so base + 3 is at most 65535 and the cast never wraps.
        const u16 h[4] = {(u16)base, (u16)(base + 1), (u16)(base + 2), (u16)(base + 3)};
        f32 out[4];
        nn_f16x4_to_f32x4(h, out);
        for (u32 i = 0; i < 4; i++) {
            const double want = half_value(h[i]);
            const f32 soft = nn_half_to_f32(h[i]);
            if (std::isnan(want)) {
                // Bit 0x400000 is the top mantissa bit of a float, which marks a NaN as quiet. NaN
                // never equals itself, so the next check compares bit patterns.
                EXPECT_TRUE(std::isnan(out[i]) && (nn_f32_bits(out[i]) & 0x400000u)) << h[i];
                EXPECT_EQ(nn_f32_bits(soft), nn_f32_bits(out[i])) << h[i];
            } else {
                // Every half fits a float exactly, so no tolerance is allowed.
                EXPECT_TRUE((double)out[i] == want && same_bits(soft, out[i])) << h[i];
            }
        }
    }
    // Through the kernel: a product with one inner element gives each weight exactly.
    const std::vector<u16> special = {0x0001, 0x03FF, 0x0400, 0x3C00, 0x7BFF, 0x8001, 0xFBFF, 0x7C00, 0x0000, 0x3555};
    Matmul c{1, 1, 1, (u32)special.size(), 2, 1, 1, 0, 1};
    MatmulData d = matmul_data(c, 5);
    // With k = 1 and A = 1 each output is a single weight times one, so any conversion error
    // appears unchanged.
    d.a = {1.0f};
    d.bh = special;
    const std::vector<f32> out = run_matmul(c, d);
    for (u32 j = 0; j < special.size(); j++) EXPECT_EQ((double)out[j], half_value(special[j])) << j;
}

TEST(NnMatmul, ScratchComesFromTheLaneAndPartsSplitColumnsOrRows) {
    // One product of each strategy large enough to be cut into parts; the bits must not depend on it.
    NnPlanWriter w;
    const u32 a1 = w.input("a1", {3 * 256}), a2 = w.input("a2", {96 * 64});
    const std::vector<f32> b1 = random_values(256 * 2048, -1, 1, 21), b2 = random_values(64 * 64, -1, 1, 22);
    const u32 wb1 = w.weight(b1), wb2 = w.weight(b2), bias = w.weight(random_values(2048, -1, 1, 23));
    const u32 y1 = w.output("y1", {3 * 2048}), y2 = w.output("y2", {96 * 64});
    w.op(NN_OP_MATMUL, {a1}, {y1}, {3, 1, 256, 2048, 2, 1, 0, 0}, {wb1, bias});
    w.op(NN_OP_MATMUL, {a2}, {y2}, {1, 96, 64, 64, 2, 1, 1, 0, 1, nn_f32_bits(-3.0f), nn_f32_bits(3.0f)}, {wb2});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    // Fixing the part counts proves that both products really are split; with one part each, the
    // comparison across lanes would show nothing about the cuts.
    EXPECT_EQ(nn_op_parts(&t.ctx->ops[0], t.ctx->tensors, 4), 8u);
    EXPECT_EQ(nn_op_parts(&t.ctx->ops[1], t.ctx->tensors, 4), 3u);
    t.set("a1", random_values(3 * 256, -1, 1, 24));
    t.set("a2", random_values(96 * 64, -1, 1, 25));
    t.run();
    const std::vector<f32> one1 = t.get("y1"), one2 = t.get("y2");
    for (u32 lanes : {4u, 16u}) {
        // Clearing the outputs keeps results left by the previous run from passing as this one's.
        t.set("y1", std::vector<f32>(3 * 2048, 0.0f));
        t.set("y2", std::vector<f32>(96 * 64, 0.0f));
        nn_test_run_lanes(t.ctx, lanes, 4);
        EXPECT_TRUE(t.get("y1") == one1 && t.get("y2") == one2) << lanes;
    }
}
