// Softmax, log-softmax, blocked attention and the LSTM cell: double-precision references, the
// bits fixed by which values take the fast exponential, and the same bits on every level.
#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>

#include "tests/qv/lib/nn/nn_plan_writer.h"

namespace {

// Inputs must be set beforehand. The value passed on is what an output element still holds when
// the kernel leaves it alone, which the attention edge cases rely on.
std::vector<f32> run_levels(NnTestContext& t, const char* out) { return t.run_each_level(out, -12345.0f); }

// Runs a one-operation plan over rows * len values in flat tensors; the row shape is known only
// from the attributes. An empty result means the context could not be created, which has already
// been reported.
std::vector<f32> run_rows(u32 kind, const std::vector<f32>& x, u32 rows, u32 len) {
    NnPlanWriter w;
    const u32 in = w.input("x", {rows * len}), y = w.output("y", {rows * len});
    w.op(kind, {in}, {y}, {rows, len});
    NnTestContext t(w.finish());
    EXPECT_NE(t.ctx, nullptr);
    if (!t.ctx) return {};
    t.set("x", x);
    return run_levels(t, "y");
}

// The pairing is part of the expected result. Float addition is not associative, so adding the
// lanes from left to right could change the last bit and break the bitwise checks below.
f32 lane_sum(const NnF32x4& e) { return (e.v[0] + e.v[1]) + (e.v[2] + e.v[3]); }

}  // namespace

TEST(NnSoftmax, RowsMatchTheReference) {
    // Lengths 1 and 3 have no full group of four, 4 and 100 have no remainder, and 5 and 17 leave
    // one value over.
    for (u32 len : {1u, 3u, 4u, 5u, 17u, 100u}) {
        const u32 rows = 7;
        const std::vector<f32> x = random_values(rows * len, -20, 20, 800 + len);
        std::vector<double> soft(rows * len), logsoft(rows * len);
        for (u32 j = 0; j < rows; j++) {
            double m = -INFINITY, s = 0;
            // Subtracting the row maximum makes every exponent 0 or less, so no term exceeds 1 and
            // the sum is at least 1.
            for (u32 i = 0; i < len; i++) m = std::max(m, (double)x[j * len + i]);
            for (u32 i = 0; i < len; i++) s += exp(x[j * len + i] - m);
            for (u32 i = 0; i < len; i++) {
                soft[j * len + i] = exp(x[j * len + i] - m) / s;
                // The logarithm of the quotient above, taken as a difference so that the rounded
                // quotient is not used.
                logsoft[j * len + i] = x[j * len + i] - m - log(s);
            }
        }
        EXPECT_EQ(count_off(run_rows(NN_OP_SOFTMAX, x, rows, len), soft, 3e-7), 0u) << len;
        EXPECT_EQ(count_off(run_rows(NN_OP_LOGSOFTMAX, x, rows, len), logsoft, 1e-6), 0u) << len;
    }
}

TEST(NnSoftmax, WhichValuesTakeTheFastExponential) {
    // A single value is its own maximum, so the result is exp(0) / 1, exactly 1.
    EXPECT_EQ(run_rows(NN_OP_SOFTMAX, {3.5f}, 1, 1), std::vector<f32>{1.0f});
    // Length 3: expf only, summed in order.
    const std::vector<f32> three = {0.3f, -1.7f, 2.2f};
    // 2.2 is the maximum of both the three-value and the five-value row, so it serves both.
    const f32 m3 = 2.2f;
    const f32 e3[3] = {expf(0.3f - m3), expf(-1.7f - m3), expf(0.0f)};
    // The row is scaled by the reciprocal of the sum. Dividing each value by the sum instead could
    // round differently and fail the comparison of bits.
    const f32 f3 = 1.0f / (((0.0f + e3[0]) + e3[1]) + e3[2]);
    const std::vector<f32> got3 = run_rows(NN_OP_SOFTMAX, three, 1, 3);
    for (u32 i = 0; i < 3; i++) EXPECT_TRUE(same_bits(got3[i], e3[i] * f3)) << i;
    // Length 5: the fast exponential for the first four, expf for the fifth.
    const std::vector<f32> five = {0.3f, -1.7f, 2.2f, 0.9f, -0.4f};
    // The third lane is the maximum minus itself. Its result is taken from nn_exp4 like the
    // others, not assumed to be 1.
    const NnF32x4 g = nn_exp4(NnF32x4{{0.3f - m3, -1.7f - m3, 0.0f, 0.9f - m3}});
    const f32 e4 = expf(-0.4f - m3);
    // The four lanes are added together first and the tail value after them; another order could
    // change the bits.
    const f32 f5 = 1.0f / (lane_sum(g) + e4);
    const std::vector<f32> got5 = run_rows(NN_OP_SOFTMAX, five, 1, 5);
    for (u32 i = 0; i < 4; i++) EXPECT_TRUE(same_bits(got5[i], g.v[i] * f5)) << i;
    EXPECT_TRUE(same_bits(got5[4], e4 * f5));
    const std::vector<f32> log5 = run_rows(NN_OP_LOGSOFTMAX, five, 1, 5);
    // Log-softmax uses the same sum but subtracts its logarithm: (-0.4 - 2.2) - logf(sum).
    EXPECT_TRUE(same_bits(log5[4], (-0.4f - m3) - logf(lane_sum(g) + e4)));
    // Equal values: -log(L).
    for (u32 len : {1u, 6u, 9u}) {
        // Each exponential is 1 and the sum is the length, so 6 equal values give 0 - log(6),
        // about -1.7918, whatever the common value is.
        for (f32 v : run_rows(NN_OP_LOGSOFTMAX, std::vector<f32>(len, 4.25f), 1, len)) EXPECT_NEAR(v, -log((double)len), 1e-6);
    }
}

// ---------------------------------------------------------------------------
// Attention

namespace {

// Sizes of one run: q holds heads * lq * d values, k heads * lk * d and v heads * lk * dv. With kt
// set, each head stores its keys as d rows of lk instead of lk rows of d.
struct Attention {
    const char* name;
    u32 heads, lq, d, lk, dv, kt;
};

// Direct softmax attention in double precision, one query row at a time and without blocks. The
// scores are plain dot products, with no division by the root of d. lk must not be 0, as the final
// quotient would be 0 / 0.
std::vector<double> attention_ref(const Attention& a, const std::vector<f32>& q, const std::vector<f32>& k,
                                  const std::vector<f32>& v) {
    std::vector<double> out(a.heads * a.lq * a.dv);
    for (u32 h = 0; h < a.heads; h++) {
        for (u32 r = 0; r < a.lq; r++) {
            std::vector<double> s(a.lk);
            double m = -INFINITY, sum = 0;
            for (u32 j = 0; j < a.lk; j++) {
                double dot = 0;
                for (u32 i = 0; i < a.d; i++) {
                    // Within a head, with d = 9 and lk = 150, component 2 of key 5 is at 2 * 150 +
                    // 5 = 305 when transposed and at 5 * 9 + 2 = 47 otherwise.
                    const u32 kat = h * a.d * a.lk + (a.kt ? i * a.lk + j : j * a.d + i);
                    dot += (double)q[(h * a.lq + r) * a.d + i] * k[kat];
                }
                s[j] = dot;
                m = std::max(m, dot);
            }
            // Needs a second pass, since the maximum is known only once every key has been scored.
            // The scores are overwritten by their exponentials, which the value loop below uses as
            // weights.
            for (u32 j = 0; j < a.lk; j++) sum += (s[j] = exp(s[j] - m));
            for (u32 c = 0; c < a.dv; c++) {
                double o = 0;
                for (u32 j = 0; j < a.lk; j++) o += s[j] * v[(h * a.lk + j) * a.dv + c];
                out[(h * a.lq + r) * a.dv + c] = o / sum;
            }
        }
    }
    return out;
}

// Keeps the inputs next to the output so that the reference is computed from the same numbers. o
// stays empty if the context could not be created.
struct AttentionRun {
    std::vector<f32> q, k, v, o;
};

// Uses seed, seed + 1 and seed + 2, so callers that want unrelated data must step further than
// that. scale applies to queries and keys but not to values, so scores grow with its square: 3
// makes them 9 times as large.
AttentionRun run_attention(const Attention& a, u32 seed, f32 scale = 1.0f) {
    AttentionRun r;
    // At least one value each: an empty buffer cannot be bound.
    r.q = random_values(std::max(1u, a.heads * a.lq * a.d), -scale, scale, seed);
    r.k = random_values(std::max(1u, a.heads * a.lk * a.d), -scale, scale, seed + 1);
    r.v = random_values(std::max(1u, a.heads * a.lk * a.dv), -1, 1, seed + 2);
    NnPlanWriter w;
    const u32 q = w.input("q", {(u32)r.q.size()}), k = w.input("k", {(u32)r.k.size()}), v = w.input("v", {(u32)r.v.size()});
    const u32 o = w.output("o", {a.heads * a.lq * std::max(1u, a.dv)});
    w.op(NN_OP_ATTENTION, {q, k, v}, {o}, {a.heads, a.lq, a.d, a.lk, a.dv, a.kt});
    NnTestContext t(w.finish());
    EXPECT_NE(t.ctx, nullptr);
    if (!t.ctx) return r;
    t.set("q", r.q);
    t.set("k", r.k);
    t.set("v", r.v);
    r.o = run_levels(t, "o");
    return r;
}

}  // namespace

TEST(NnAttention, BlocksOfQueriesAndKeysMatchADirectSoftmax) {
    // Extents are chosen around blocks of 32 queries and 128 keys. 150 keys split into 128 and 22,
    // 300 into 128, 128 and 44, and 33 queries leave a block of one.
    const Attention cases[] = {
        {"one head", 1, 5, 8, 9, 7, 0},
        {"two key blocks (128 and 72)", 2, 3, 13, 200, 11, 0},
        {"two query blocks (32 and 8)", 1, 40, 6, 20, 5, 0},
        {"transposed keys", 3, 7, 9, 150, 4, 1},
        {"values 256 wide", 1, 2, 4, 5, 256, 0},
        {"strong scores that rescale the running sums", 1, 33, 16, 300, 3, 0},
    };
    u32 seed = 900;
    for (const Attention& a : cases) {
        // The seed moves on by 10 before each run, and the case whose name starts with "strong"
        // gets the larger scale.
        const AttentionRun r = run_attention(a, seed += 10, std::string(a.name).find("strong") == 0 ? 3.0f : 1.0f);
        EXPECT_EQ(count_off(r.o, attention_ref(a, r.q, r.k, r.v), 2e-6), 0u) << a.name;
    }
}

TEST(NnAttention, EdgeCases) {
    // Values wider than 256 or an empty extent: nothing is written.
    for (const Attention& a : {Attention{"Dv 257", 1, 2, 4, 3, 257, 0}, Attention{"Lk 0", 1, 2, 4, 0, 3, 0}}) {
        // These elements still hold the value that run_levels filled in, so the kernel must return
        // without touching the output, not write zeros.
        for (f32 v : run_attention(a, 1).o) EXPECT_EQ(v, -12345.0f) << a.name;
    }
    // One key: every query row is that key's value row, exactly.
    const Attention one{"Lk 1", 2, 5, 3, 1, 6, 0};
    // With one key the softmax is exp(0) / 1 = 1 for any score, so the value row must come through
    // bit for bit.
    const AttentionRun r = run_attention(one, 2);
    for (u32 h = 0; h < 2; h++)
        for (u32 i = 0; i < 5; i++)
            for (u32 c = 0; c < 6; c++) EXPECT_TRUE(same_bits(r.o[(h * 5 + i) * 6 + c], r.v[h * 6 + c]));
    // Rows whose scores are all -inf or -3.4028235e38 are zeros.
    for (f32 key : {-INFINITY, -FLT_MAX}) {
        NnPlanWriter w;
        const u32 q = w.input("q", {3}), k = w.input("k", {140}), v = w.input("v", {140 * 2}), o = w.output("o", {6});
        // 140 keys make two blocks, 128 and 12, so a row must remain zero across a block boundary
        // as well.
        w.op(NN_OP_ATTENTION, {q, k, v}, {o}, {1, 3, 1, 140, 2, 0});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        t.set("q", std::vector<f32>{1.0f, 1.0f, 2.0f});  // 2 * -3.4028235e38 is -inf
        t.set("k", std::vector<f32>(140, key));
        t.set("v", random_values(280, -1, 1, 3));
        // The plain formula would compute -inf minus a maximum of -inf, which is NaN. Comparing
        // with bits 0 also rules out a negative zero.
        for (f32 v : run_levels(t, "o")) EXPECT_EQ(nn_f32_bits(v), 0u) << key;
    }
}

// ---------------------------------------------------------------------------
// LSTM cell

namespace {

// state holds h hidden values followed by h cell values. w has one row of 4 * h per input, first
// those of x and then the hidden values, and bias has 4 * h entries.
struct Lstm {
    u32 h, i;
    std::vector<f32> x, state, w, bias;
};

// Builds one cell's data from four consecutive seeds. scale widens the weights and the bias, while
// x and the state stay within -1 to 1.
Lstm lstm_data(u32 h, u32 in, u32 seed, f32 scale = 1.0f) {
    return Lstm{h, in, random_values(in, -1, 1, seed), random_values(2 * h, -1, 1, seed + 1),
                random_values((in + h) * 4 * h, -scale, scale, seed + 2), random_values(4 * h, -scale, scale, seed + 3)};
}

double sigmoid(double z) { return 1.0 / (1.0 + exp(-z)); }

// h then c, from the double-precision gates.
std::vector<double> lstm_ref(const Lstm& l) {
    const u32 h = l.h;
    std::vector<double> z(l.bias.begin(), l.bias.end()), out(2 * h);
    for (u32 k = 0; k < l.i + h; k++) {
        // The gates see x followed by the previous hidden half of the state. The cell half enters
        // only in the update below.
        const double in = k < l.i ? l.x[k] : l.state[k - l.i];
        for (u32 g = 0; g < 4 * h; g++) z[g] += in * l.w[k * 4 * h + g];
    }
    for (u32 u = 0; u < h; u++) {
        // The four gate blocks are input, output, forget and candidate, in that order. With h = 6
        // they start at 0, 6, 12 and 18.
        const double c = sigmoid(z[2 * h + u]) * l.state[h + u] + sigmoid(z[u]) * tanh(z[3 * h + u]);
        out[h + u] = c;
        out[u] = sigmoid(z[h + u]) * tanh(c);
    }
    return out;
}

// Runs one step; with in_place the state input is also the state output.
std::vector<f32> run_lstm(const Lstm& l, bool in_place, std::vector<f32>* gates_out = nullptr) {
    NnPlanWriter w;
    const u32 x = w.input("x", {std::max(1u, l.i)});
    const u32 state = w.output("state", {2 * l.h});
    // In place, one tensor serves as both the previous and the new state, so the kernel reads from
    // the buffer it writes.
    const u32 prev = in_place ? state : w.input("prev", {2 * l.h});
    const u32 gates = w.output("gates", {4 * l.h});
    w.op(NN_OP_LSTM_CELL, {x, prev}, {state, gates}, {l.h, l.i}, {w.weight(l.w), w.weight(l.bias)});
    NnTestContext t(w.finish());
    EXPECT_NE(t.ctx, nullptr);
    if (!t.ctx) return {};
    t.set("x", l.x.empty() ? std::vector<f32>{0.0f} : l.x);
    std::vector<f32> first;
    for_each_isa([&](u32 level) {
        // The state is set again for each level, because an in-place run has replaced it and the
        // next level would otherwise start from the new state.
        if (in_place) {
            t.set("state", l.state);
        } else {
            t.set("prev", l.state);
            t.set("state", std::vector<f32>(2 * l.h, -1.0f));
        }
        t.run();
        // The first level sets the state that later levels must equal. The gates are taken from
        // that level alone and are not compared between levels.
        if (first.empty()) {
            first = t.get("state");
            if (gates_out) *gates_out = t.get("gates");
        } else {
            EXPECT_TRUE(first == t.get("state")) << "isa " << level;
        }
    });
    return first;
}

}  // namespace

TEST(NnLstm, CellMatchesTheReference) {
    // Units run in groups of four with a remainder. These sizes give a remainder alone, one full
    // group, 4 + 2 and two groups + 3.
    for (u32 h : {1u, 4u, 6u, 11u}) {
        const Lstm l = lstm_data(h, 5, 40 + h);
        std::vector<f32> gates;
        EXPECT_EQ(count_off(run_lstm(l, false, &gates), lstm_ref(l), 1e-6), 0u) << h;
        // The gate buffer holds the pre-activation values.
        std::vector<double> z(l.bias.begin(), l.bias.end());
        for (u32 k = 0; k < l.i + h; k++)
            for (u32 g = 0; g < 4 * h; g++) z[g] += (double)(k < l.i ? l.x[k] : l.state[k - l.i]) * l.w[k * 4 * h + g];
        EXPECT_EQ(count_off(gates, z, 1e-6), 0u) << h;
    }
    // Zero input and state: everything from the bias.
    Lstm zero = lstm_data(6, 3, 7);
    std::fill(zero.x.begin(), zero.x.end(), 0.0f);
    std::fill(zero.state.begin(), zero.state.end(), 0.0f);
    const std::vector<f32> got = run_lstm(zero, false);
    for (u32 u = 0; u < 6; u++) {
        // With a zero state the forget term vanishes, leaving input gate times candidate. For h =
        // 6 the candidate block starts at 3 * 6 = 18.
        const double c = sigmoid(zero.bias[u]) * tanh(zero.bias[18 + u]);
        EXPECT_NEAR(got[6 + u], c, 1e-6) << u;
        EXPECT_NEAR(got[u], sigmoid(zero.bias[6 + u]) * tanh(c), 1e-6) << u;
    }
}

TEST(NnLstm, LibraryTailsAgreeWithTheFastUnitsAndLargeGatesSaturate) {
    // H = 5: unit 4 takes the library path with the gates of unit 0, which takes the fast one.
    Lstm l = lstm_data(5, 4, 60, 2.0f);
    // Each weight row has 4 * 5 = 20 entries. In gate g, unit 0 is at g * 5 and unit 4 at g * 5 +
    // 4, so this gives unit 4 the weights of unit 0.
    for (u32 row = 0; row < l.i + l.h; row++)
        for (u32 g = 0; g < 4; g++) l.w[row * 20 + g * 5 + 4] = l.w[row * 20 + g * 5];
    for (u32 g = 0; g < 4; g++) l.bias[g * 5 + 4] = l.bias[g * 5];
    // Cell values start at index 5, so these are units 4 and 0. The hidden values need no such
    // copy, since both units already see all of them as inputs.
    l.state[9] = l.state[5];
    const std::vector<f32> got = run_lstm(l, false);
    // A tolerance and not equality of bits, because the two units compute their functions by
    // different paths.
    EXPECT_NEAR(got[4], got[0], 2e-7);
    EXPECT_NEAR(got[9], got[5], 2e-7);
    // Very large gates: sigma 1 and tanh +-1, no NaN, on both paths; a cell above 9 gives tanh 1.
    for (f32 sign : {1.0f, -1.0f}) {
        Lstm big = lstm_data(6, 2, 70);
        for (f32& b : big.bias) b = sign * 1e30f;
        // Zero weights leave each gate exactly at its bias, whatever x and the state hold.
        for (f32& v : big.w) v = 0.0f;
        big.state[6] = big.state[11] = 20.0f;  // c_prev of one fast and one library unit
        const std::vector<f32> s = run_lstm(big, false);
        for (f32 v : s) EXPECT_FALSE(std::isnan(v)) << sign;
        if (sign > 0) {
            // c is 21 for this unit, tanh of it rounds to 1 in single precision, and the output
            // gate is 1 as well.
            EXPECT_EQ(s[0], 1.0f);
            EXPECT_EQ(s[5], 1.0f);
            EXPECT_EQ(s[6 + 5], 21.0f);  // c = 1 * 20 + 1 * 1
        } else {
            // With large negative gates the output gate is 0, which makes the hidden value 0
            // whatever the cell holds.
            for (u32 u = 0; u < 6; u++) EXPECT_EQ(s[u], 0.0f);
        }
    }
}

TEST(NnLstm, StateUpdatedInPlaceEqualsSeparateBuffers) {
    // 4 has only fast units, while 7 adds a remainder of three.
    for (u32 h : {4u, 7u}) {
        const Lstm l = lstm_data(h, 3, 80 + h);
        // Holds only if the kernel has finished reading the old hidden values before it stores new
        // ones, since all gates depend on all of them.
        EXPECT_TRUE(run_lstm(l, true) == run_lstm(l, false)) << h;
    }
}

// ---------------------------------------------------------------------------
// Lane parity of every kernel of this file and of the convolutions and products

TEST(NnLanes, MatrixConvolutionPoolingAttentionAndRecurrentKernelsGiveIdenticalBits) {
    // One input of 65536 values feeds all the operations, either directly or through the two
    // views, which cover the same memory as 16 x 64 x 64 and 64 x 64 x 16.
    NnPlanWriter w;
    const u32 x = w.input("x", {1u << 16});
    const auto out = [&](const char* name, u32 count) { return w.output(name, {count}); };
    const auto weight = [&](u32 count, u32 seed) { return w.weight(random_values(count, -1, 1, seed)); };
    // Views of x with the shapes each op reads.
    const u32 img = w.view(x, 0, {16, 64, 64});
    const u32 nhwc = w.view(x, 0, {64, 64, 16});
    w.op(NN_OP_MATMUL, {x}, {out("gemv", 2048)}, {1, 1, 512, 2048, 2, 1, 1, 0}, {weight(512 * 2048, 1), weight(2048, 2)});
    w.op(NN_OP_MATMUL, {x, x}, {out("gemm", 100 * 96)}, {1, 100, 64, 96, 0, 1, 1, 0, 1, nn_f32_bits(-2.0f), nn_f32_bits(2.0f)});
    // 40 output channels are padded to 48, the next multiple of 16, which sets the sizes of the
    // weight and the bias.
    w.op(NN_OP_CONV1D, {x}, {out("conv1d", 40 * 300)}, {0, 0, 64, 40, 300, 1}, {weight(64 * 48, 3), weight(48, 4)});
    w.op(NN_OP_IM2COL1D, {x}, {out("im2col1d", 4 * 3 * 300)}, {3, 2, 1, 4, 600, 300});
    w.op(NN_OP_IM2COL2D, {img}, {out("im2col2d", 16 * 9 * 64 * 64)}, {3, 3, 1, 1, 1, 1, 64, 64});
    w.op(NN_OP_CONV2D_DW, {img}, {out("conv2d_dw", 16 * 64 * 64)}, {3, 3, 1, 1, 1, 1, 64, 64},
         {weight(16 * 9, 5), weight(16, 6)});
    w.op(NN_OP_CONV2D_DW_NHWC, {nhwc}, {out("conv2d_dw_nhwc", 64 * 64 * 16)}, {3, 3, 1, 1, 1, 1, 64, 64},
         {weight(16 * 9, 7), weight(16, 8)});
    w.op(NN_OP_MAXPOOL2D, {img}, {out("maxpool2d", 16 * 64 * 64)}, {3, 3, 1, 1, 1, 1, 64, 64});
    w.op(NN_OP_AVGPOOL2D, {img}, {out("avgpool2d", 16 * 64 * 64)}, {2, 20, 1, 1, 1, 1, 64, 64});
    w.op(NN_OP_SOFTMAX, {x}, {out("softmax", 1u << 16)}, {256, 256});
    w.op(NN_OP_LOGSOFTMAX, {x}, {out("logsoftmax", 1u << 16)}, {512, 128});
    // x serves as queries, keys and values at once. 140 keys cross the 128-key block boundary.
    w.op(NN_OP_ATTENTION, {x, x, x}, {out("attention", 4 * 40 * 32)}, {4, 40, 32, 140, 32, 0});
    w.op(NN_OP_LSTM_CELL, {x, x}, {out("lstm", 2 * 30), out("gates", 4 * 30)}, {30, 20}, {weight(50 * 120, 9), weight(120, 10)});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    // Stops before the last operation, the LSTM cell. For the others except IM2COL1D, more than
    // one part at four lanes is required, as comparing lane counts says little about work that
    // stays in one part.
    for (u32 k = 0; k + 1 < nn_op_count(t.ctx); k++) {
        if (t.ctx->ops[k].kind != NN_OP_IM2COL1D) {
            EXPECT_GT(nn_op_parts(&t.ctx->ops[k], t.ctx->tensors, 4), 1u) << k;
        }
    }
    nn_test_expect_lane_parity(
        t,
        [&] {
            // The fixed seed gives the same input for every run that is compared.
            t.set("x", random_values(1u << 16, -2, 2, 11));
            // Overwrites all other buffers, so results left by an earlier run cannot pass for
            // those of the current one.
            for (auto& b : t.buffers)
                if (b.first != "x") std::fill(b.second.begin(), b.second.end(), 0xAB);
        },
        3);
}
