// Op kernels, each checked against a double-precision loop written from its definition, and the
// bit-level requirements: fixed approximations, accumulation orders, and identical results on
// every instruction-set level and on 1, 4 and 16 lanes.
#include <gtest/gtest.h>
#include <math.h>

#include <cmath>
#include <functional>
#include <random>

#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"

namespace {

// ---------------------------------------------------------------------------
// Element-wise two-operand family

struct BinaryKind {
    u32 kind;
    std::function<double(double, double)> ref;
};

// The minimum and maximum are written as plain comparisons that yield b when the operands are
// equal, the same rule that the special-value cases below require of the kernels.
const BinaryKind kBinaryKinds[] = {
    {NN_OP_MUL, [](double a, double b) { return a * b; }},
    {NN_OP_ADD, [](double a, double b) { return a + b; }},
    {NN_OP_SUB, [](double a, double b) { return a - b; }},
    {NN_OP_DIV, [](double a, double b) { return a / b; }},
    {NN_OP_MIN, [](double a, double b) { return a < b ? a : b; }},
    {NN_OP_MAX, [](double a, double b) { return a > b ? a : b; }},
    {NN_OP_POW, [](double a, double b) { return pow(a, b); }},
};

// Maps output index i to an operand index: mode 0 takes them one to one, 1 repeats a single value,
// 2 repeats a row of p values, and 3 holds each value for p outputs. With p = 7, output 9 reads
// index 2 in mode 2 and index 1 in mode 3.
u32 bcast_ref(u32 i, u32 mode, u32 p) { return mode == 0 ? i : mode == 1 ? 0 : mode == 2 ? i % p : i / p; }

// Mode 3 rounds up so that a partial last row has its value too: 103 outputs with p = 7 need 102 /
// 7 + 1 = 15.
u32 operand_elements(u32 mode, u32 p, u32 n) { return mode == 0 ? n : mode == 1 ? 1 : mode == 2 ? p : (n - 1) / p + 1; }

}  // namespace

TEST(NnBinary, EveryKindAndBroadcastModeMatchesTheReference) {
    // 103 is a multiple of neither 7 nor 8, so both the broadcast row and a vector block end in a
    // partial piece.
    const u32 n = 103, p = 7;
    // Source says where the operands come from: 0 takes both from tensors, 1 takes a from the
    // weight and 2 takes b from it.
    struct Modes {
        u32 a, b, source;
    };
    const Modes modes[] = {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}, {2, 0, 0},
                           {3, 0, 0}, {2, 3, 0}, {0, 2, 1}, {0, 2, 2}, {1, 0, 1}, {3, 0, 2}};
    for (const BinaryKind& k : kBinaryKinds) {
        for (const Modes& m : modes) {
            const u32 na = operand_elements(m.a, p, n), nb = operand_elements(m.b, p, n);
            // pow over positive bases, so that every exponent is defined.
            const std::vector<f32> a = random_values(na, k.kind == NN_OP_POW ? 0.5f : -4.0f, 4.0f, 1 + m.a);
            // The range starts at 0.25 to keep the divisor away from zero.
            const std::vector<f32> b = random_values(nb, 0.25f, 3.0f, 7 + m.b);
            NnPlanWriter w;
            const u32 y = w.output("y", {n});
            // The operand that comes from the weight keeps NN_NONE in its input slot, and the
            // weight slot stays NN_NONE when both are tensors.
            u32 ta = NN_NONE, tb = NN_NONE, wt = NN_NONE;
            if (m.source == 1) wt = w.weight(a); else ta = w.input("a", {na});
            if (m.source == 2) wt = w.weight(b); else tb = w.input("b", {nb});
            w.op(k.kind, {ta, tb}, {y}, {m.a, m.b, p, m.source}, {wt});
            NnTestContext t(w.finish());
            ASSERT_NE(t.ctx, nullptr);
            if (m.source != 1) t.set("a", a);
            if (m.source != 2) t.set("b", b);
            for_each_isa([&](u32 level) {
                t.run();
                std::vector<double> want(n);
                // The reference is computed in double and rounded once to float. For the four
                // basic operations this equals the directly rounded float result, which is why
                // they can be compared with a tolerance of 0 while pow cannot.
                for (u32 i = 0; i < n; i++) want[i] = (f32)k.ref(a[bcast_ref(i, m.a, p)], b[bcast_ref(i, m.b, p)]);
                EXPECT_EQ(count_off(t.get("y"), want, k.kind == NN_OP_POW ? 1e-6 : 0.0), 0u)
                    << nn_op_kind_name(k.kind) << " modes " << m.a << "/" << m.b << " source " << m.source << " isa "
                    << level;
            });
        }
    }
}

TEST(NnBinary, SpecialValuesClampAndInPlaceUpdates) {
    const f32 nan = NAN, inf = INFINITY;
    struct Case {
        const char* name;
        u32 kind;
        f32 a, b, want;
    };
    // Any comparison with NaN is false, so min and max return the second operand when the first is
    // NaN, and NaN when the second is. Zeros of either sign compare equal, so a tie also returns
    // b, sign included.
    const Case cases[] = {
        {"min NaN first", NN_OP_MIN, nan, 2.0f, 2.0f},  {"max NaN first", NN_OP_MAX, nan, 2.0f, 2.0f},
        {"min NaN second", NN_OP_MIN, 2.0f, nan, nan},  {"max NaN second", NN_OP_MAX, 2.0f, nan, nan},
        {"min tie takes b", NN_OP_MIN, -0.0f, 0.0f, 0.0f}, {"max tie takes b", NN_OP_MAX, 0.0f, -0.0f, -0.0f},
        {"div by zero", NN_OP_DIV, 1.0f, 0.0f, inf},    {"zero by zero", NN_OP_DIV, 0.0f, 0.0f, nan},
        {"pow of a negative base", NN_OP_POW, -2.0f, 0.5f, nan},
    };
    for (const Case& c : cases) {
        NnPlanWriter w;
        // Nine values are one block of eight and one left over, so vector and scalar code must
        // agree on these cases.
        const u32 a = w.input("a", {9}), b = w.input("b", {9}), y = w.output("y", {9});
        w.op(c.kind, {a, b}, {y});
        NnTestContext t(w.finish());
        t.set("a", std::vector<f32>(9, c.a));
        t.set("b", std::vector<f32>(9, c.b));
        for_each_isa([&](u32) {
            t.run();
            for (f32 v : t.get("y")) {
                // NaN is tested by kind, as its bits are not fixed; everything else is compared by
                // bits, because == would not tell -0 from +0.
                EXPECT_TRUE(std::isnan(c.want) ? std::isnan(v) : same_bits(v, c.want)) << c.name << ": " << v;
            }
        });
    }
    // Fused clamp: on, off, and a lower bound above the upper one (the upper bound everywhere).
    struct Clip {
        u32 on;
        f32 lo, hi;
    };
    for (const Clip& c : {Clip{1, -1.0f, 2.0f}, Clip{0, -1.0f, 2.0f}, Clip{1, 3.0f, 1.0f}}) {
        NnPlanWriter w;
        const u32 a = w.input("a", {67}), b = w.input("b", {67}), y = w.output("y", {67});
        // Attributes 8 to 10 carry the clamp: a switch, then the lower and upper bounds as float
        // bits.
        w.op(NN_OP_ADD, {a, b}, {y}, {0, 0, 0, 0, 0, 0, 0, 0, c.on, nn_f32_bits(c.lo), nn_f32_bits(c.hi)});
        NnTestContext t(w.finish());
        const std::vector<f32> va = random_values(67, -5, 5, 3), vb = random_values(67, -5, 5, 4);
        t.set("a", va);
        t.set("b", vb);
        t.run();
        std::vector<double> want(67);
        for (u32 i = 0; i < 67; i++) {
            const f32 s = va[i] + vb[i];
            // The order matters when the bounds cross: with 3 and 1, the maximum gives at least 3
            // and the minimum then brings every value to 1.
            want[i] = c.on ? std::min(std::max(s, c.lo), c.hi) : s;
        }
        EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u) << c.on << " " << c.lo << " " << c.hi;
    }
    // In place: the output is the first operand's tensor (a row vector broadcast over it, then a sum).
    NnPlanWriter w;
    const u32 y = w.output("y", {6, 50}), row = w.input("row", {50}), z = w.input("z", {6, 50});
    w.op(NN_OP_MUL, {y, row}, {y}, {0, 2, 50});
    w.op(NN_OP_ADD, {y, z}, {y});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    const std::vector<f32> vy = random_values(300, -3, 3, 5), vr = random_values(50, -3, 3, 6);
    const std::vector<f32> vz = random_values(300, -3, 3, 7);
    for_each_isa([&](u32 level) {
        // The ops overwrite y, which is also their first operand, so it has to be set again for
        // each level or the second run would start from the first one's result.
        t.set("y", vy);
        t.set("row", vr);
        t.set("z", vz);
        t.run();
        std::vector<double> want(300);
        // The product is rounded to float before z is added, since these are two separate ops.
        // Fusing them into one multiply-add would change the last bits.
        for (u32 i = 0; i < 300; i++) want[i] = (f32)(vy[i] * vr[i % 50]) + vz[i];
        EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u) << level;
    });
}

// ---------------------------------------------------------------------------
// Data movement

TEST(NnMove, Pad1dModes) {
    const u32 rows = 3, len = 5;
    const std::vector<f32> x = random_values(rows * len, -9, 9, 11);
    struct Case {
        u32 left, right, mode;
    };
    // The reflecting case with 4 on both sides is the widest that a row of 5 allows, because a
    // reflection does not repeat the edge value.
    for (const Case& c : {Case{2, 3, 0}, Case{4, 4, 1}, Case{2, 1, 1}, Case{3, 2, 2}, Case{0, 0, 1}, Case{1, 0, 2}}) {
        const u32 out_len = c.left + len + c.right;
        NnPlanWriter w;
        const u32 in = w.input("x", {rows, len}), y = w.output("y", {rows, out_len});
        w.op(NN_OP_PAD1D, {in}, {y}, {c.left, c.right, c.mode, nn_f32_bits(-7.5f), rows, len});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        t.set("x", x);
        t.run();
        std::vector<double> want;
        for (u32 j = 0; j < rows; j++) {
            for (i32 k = -(i32)c.left; k < (i32)(len + c.right); k++) {
                i32 at = k;
                // Mode 2 repeats the edge, mode 1 mirrors around it, and mode 0 marks the place
                // with -1 for the fill value. For a row of 5, k = -2 mirrors to index 2, and k = 5
                // mirrors to 2 * 5 - 2 - 5 = 3.
                if (k < 0) at = c.mode == 2 ? 0 : c.mode == 1 ? -k : -1;
                if (k >= (i32)len) at = c.mode == 2 ? len - 1 : c.mode == 1 ? 2 * (i32)len - 2 - k : -1;
                want.push_back(at < 0 ? -7.5 : x[j * len + at]);
            }
        }
        EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u) << c.left << " " << c.right << " mode " << c.mode;
    }
}

TEST(NnMove, TransposePermutations) {
    const u32 d[4] = {2, 3, 4, 5};
    const std::vector<f32> x = random_values(120, -1, 1, 12);
    // Only the last permutation differs from its own inverse, which is {1, 3, 0, 2}. It is the one
    // that would expose a kernel reading the permutation in the wrong direction.
    const u32 perms[][4] = {{0, 1, 2, 3}, {0, 1, 3, 2}, {3, 2, 1, 0}, {1, 0, 2, 3}, {2, 0, 3, 1}};
    for (const auto& p : perms) {
        NnPlanWriter w;
        const u32 in = w.input("x", {2, 3, 4, 5});
        const u32 y = w.output("y", {d[p[0]], d[p[1]], d[p[2]], d[p[3]]});
        w.op(NN_OP_TRANSPOSE, {in}, {y}, {p[0], p[1], p[2], p[3], 2, 3, 4, 5});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        t.set("x", x);
        t.run();
        // Input strides in elements for the shape {2, 3, 4, 5}. Output axis i walks input axis
        // p[i], so it advances by s[p[i]].
        const u32 s[4] = {60, 20, 5, 1};
        std::vector<double> want;
        for (u32 a = 0; a < d[p[0]]; a++)
            for (u32 b = 0; b < d[p[1]]; b++)
                for (u32 c = 0; c < d[p[2]]; c++)
                    for (u32 e = 0; e < d[p[3]]; e++) want.push_back(x[a * s[p[0]] + b * s[p[1]] + c * s[p[2]] + e * s[p[3]]]);
        EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u) << p[0] << p[1] << p[2] << p[3];
    }
}

TEST(NnMove, CopiesConcatAndStridedRows) {
    NnPlanWriter w;
    const u32 a = w.input("a", {10}), b = w.input("b", {6});
    const u32 cat = w.output("cat", {16}), copy = w.output("copy", {10}), strided = w.output("strided", {4, 8});
    w.op(NN_OP_CONCAT, {a, b}, {cat}, {10, 6});
    w.op(NN_OP_COPY, {a}, {copy});
    // The attributes are 3 rows of 3 values, strides 4 and 9, and start offsets 1 and 2. The last
    // value read is at 2 * 4 + 1 + 2 = 11 and the last written at 2 * 9 + 2 + 2 = 22. The source
    // is the output of the concat, so the ops must run in plan order.
    w.op(NN_OP_COPY_STRIDED, {cat}, {strided}, {3, 3, 4, 9, 1, 2});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    const std::vector<f32> va = random_values(10, -1, 1, 13), vb = random_values(6, -1, 1, 14);
    t.set("a", va);
    t.set("b", vb);
    // The output is filled beforehand because the strided copy must leave the gaps between its
    // rows alone; they are expected to hold 0.5 afterwards.
    t.set("strided", std::vector<f32>(32, 0.5f));
    t.run();
    std::vector<double> want_cat(va.begin(), va.end());
    want_cat.insert(want_cat.end(), vb.begin(), vb.end());
    EXPECT_EQ(count_off(t.get("cat"), want_cat, 0.0), 0u);
    EXPECT_EQ(count_off(t.get("copy"), std::vector<double>(va.begin(), va.end()), 0.0), 0u);
    std::vector<double> want(32, 0.5);
    for (u32 i = 0; i < 3; i++)
        for (u32 k = 0; k < 3; k++) want[9 * i + 2 + k] = want_cat[4 * i + 1 + k];
    EXPECT_EQ(count_off(t.get("strided"), want, 0.0), 0u);
}

TEST(NnMove, ExpandBroadcastsToTheOutputShape) {
    struct Case {
        std::vector<u32> in, out;
        std::vector<f32> x;
        std::vector<double> want;
    };
    // Shapes are aligned at their last dimension, and a dimension of 1, or one that the input
    // lacks, is repeated. So {3} becomes two equal rows, while {2, 1} repeats each value along its
    // row.
    const Case cases[] = {
        {{1, 3}, {2, 3}, {1, 2, 3}, {1, 2, 3, 1, 2, 3}},
        {{2, 1}, {2, 3}, {1, 2}, {1, 1, 1, 2, 2, 2}},
        {{3}, {2, 3}, {4, 5, 6}, {4, 5, 6, 4, 5, 6}},
        {{}, {4}, {9}, {9, 9, 9, 9}},
        {{2, 1, 2}, {2, 2, 2}, {1, 2, 3, 4}, {1, 2, 1, 2, 3, 4, 3, 4}},
    };
    for (const Case& c : cases) {
        NnPlanWriter w;
        const u32 in = w.input("x", c.in), y = w.output("y", c.out);
        w.op(NN_OP_EXPAND, {in}, {y});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        t.set("x", c.x);
        t.run();
        EXPECT_EQ(count_off(t.get("y"), c.want, 0.0), 0u) << c.in.size() << " -> " << c.out.size();
    }
}

TEST(NnMove, GatherRowsByIndexAndByPosition) {
    const u32 rows = 5, width = 3;
    std::vector<f32> table(rows * width);
    // Values start at 1, so no table row can be confused with the zero row given for an index out
    // of range.
    for (u32 i = 0; i < table.size(); i++) table[i] = (f32)(i + 1);
    const std::vector<double> zero(width, 0.0);
    const auto row = [&](i64 r) {
        return r < 0 || r >= rows ? zero : std::vector<double>(table.begin() + r * width, table.begin() + (r + 1) * width);
    };
    // A negative index counts from the end of the 5 rows: -1 is row 4 and -5 is row 0. Both 5 and
    // -6 fall outside and yield zeros.
    const std::vector<i64> index = {2, -1, 5, -6, 0, -5};
    for (u32 dtype : {NN_DTYPE_I32, NN_DTYPE_I64}) {
        NnPlanWriter w;
        const u32 idx = w.input("idx", {6}, dtype), y = w.output("y", {6, width});
        w.op(NN_OP_GATHER, {idx}, {y}, {6, width, rows, 0, 0}, {w.weight(table)});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        if (dtype == NN_DTYPE_I64) {
            t.set<i64>("idx", index);
        } else {
            t.set<i32>("idx", std::vector<i32>(index.begin(), index.end()));
        }
        t.run();
        std::vector<double> want;
        for (i64 i : {2, 4, -1, -1, 0, 0}) {
            const std::vector<double> r = row(i);
            want.insert(want.end(), r.begin(), r.end());
        }
        EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u) << dtype;
    }
    NnPlanWriter w;
    const u32 y = w.output("y", {4, width});
    // With no index tensor the last attribute selects rows by position, starting at the one before
    // it. Four rows from row 2 are 2, 3, 4 and 5, and the last lies past the table.
    w.op(NN_OP_GATHER, {}, {y}, {4, width, rows, 2, 1}, {w.weight(table)});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    // The fill shows that the row past the end is really written as zeros, not skipped.
    t.set("y", std::vector<f32>(12, -1.0f));
    t.run();
    std::vector<double> want;
    for (i64 i : {2, 3, 4, 5}) {
        const std::vector<double> r = row(i);
        want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u);
}

// ---------------------------------------------------------------------------
// Unary kernels and activation numerics

namespace {

// y = kind(x) over n values with the given attributes.
std::vector<f32> run_unary(u32 kind, const std::vector<f32>& x, const std::vector<u32>& attrs = {}) {
    NnPlanWriter w;
    const u32 in = w.input("x", {(u32)x.size()}), y = w.output("y", {(u32)x.size()});
    w.op(kind, {in}, {y});
    // The attributes are known only at run time, so they are patched into the op before the plan
    // is finished.
    for (u32 k = 0; k < attrs.size(); k++) w.ops[0].attr[k] = attrs[k];
    NnTestContext t(w.finish());
    // A fatal assertion cannot be used in a function that returns a value, hence the check
    // followed by an early return.
    EXPECT_NE(t.ctx, nullptr);
    if (!t.ctx) return {};
    t.set("x", x);
    t.run();
    return t.get("y");
}

double sigmoid_ref(double x) { return 1.0 / (1.0 + exp(-x)); }

}  // namespace

TEST(NnUnary, EveryKindMatchesTheReference) {
    // 203 values leave a remainder of 3 after the blocks of eight.
    const std::vector<f32> x = random_values(203, -12.0f, 12.0f, 21);
    // Square root and logarithm need positive input.
    const std::vector<f32> pos = random_values(203, 0.01f, 50.0f, 22);
    struct Case {
        const char* name;
        u32 kind;
        const std::vector<f32>* in;
        std::function<double(double)> ref;
        double tol;
        std::vector<u32> attrs;
    };
    const f32 root2 = 1.41421356f;
    // Clip takes the lower bound, the upper bound and a switch for each. Gelu takes d, a and b and
    // computes x * (erf(x / d) + a) * b, where d = 0 drops the erf term: with a = 3 and b = 0.5
    // the result is 1.5 * x. References that are exact after rounding have a tolerance of 0, the
    // approximations a small one.
    const Case cases[] = {
        {"sqrt", NN_OP_SQRT, &pos, [](double v) { return (f32)sqrt(v); }, 0.0, {}},
        {"relu", NN_OP_RELU, &x, [](double v) { return v > 0 ? v : 0.0; }, 0.0, {}},
        {"neg", NN_OP_NEG, &x, [](double v) { return -v; }, 0.0, {}},
        {"abs", NN_OP_ABS, &x, [](double v) { return fabs(v); }, 0.0, {}},
        {"floor", NN_OP_FLOOR, &x, [](double v) { return floor(v); }, 0.0, {}},
        {"ceil", NN_OP_CEIL, &x, [](double v) { return ceil(v); }, 0.0, {}},
        {"reciprocal", NN_OP_RECIPROCAL, &x, [](double v) { return (f32)(1.0 / v); }, 0.0, {}},
        {"exp", NN_OP_EXP, &x, [](double v) { return exp(v); }, 2e-7, {}},
        {"log", NN_OP_LOG, &pos, [](double v) { return log(v); }, 2e-7, {}},
        {"sigmoid", NN_OP_SIGMOID, &x, sigmoid_ref, 2e-7, {}},
        {"tanh", NN_OP_TANH, &x, [](double v) { return tanh(v); }, 5e-7, {}},
        {"erf", NN_OP_ERF, &x, [](double v) { return erf(v / 4); }, 0.0, {}},
        {"clip", NN_OP_CLIP, &x, [](double v) { return std::min(std::max(v, -2.0), 3.5); }, 0.0,
         {nn_f32_bits(-2.0f), nn_f32_bits(3.5f), 1, 1}},
        {"clip below only", NN_OP_CLIP, &x, [](double v) { return std::max(v, -2.0); }, 0.0, {nn_f32_bits(-2.0f), 0, 1, 0}},
        {"clip without bounds", NN_OP_CLIP, &x, [](double v) { return v; }, 0.0, {0, 0, 0, 0}},
        {"clip with lo above hi", NN_OP_CLIP, &x, [](double) { return 1.0; }, 0.0,
         {nn_f32_bits(2.0f), nn_f32_bits(1.0f), 1, 1}},
        {"gelu", NN_OP_GELU, &x, [](double v) { return 0.5 * v * (1.0 + erf(v / sqrt(2.0))); }, 1e-6,
         {nn_f32_bits(root2), nn_f32_bits(1.0f), nn_f32_bits(0.5f)}},
        {"gelu with d = 0", NN_OP_GELU, &x, [](double v) { return 3.0 * v * 0.5; }, 1e-6,
         {0, nn_f32_bits(3.0f), nn_f32_bits(0.5f)}},
    };
    for (const Case& c : cases) {
        for_each_isa([&](u32 level) {
            // A copy, because the table only points to the shared input vectors and erf scales its
            // values below.
            std::vector<f32> in = *c.in;
            // Dividing by 4 brings the inputs of erf to -3 to 3, where the function is not yet
            // flat. The reference divides by 4 itself, so the value is multiplied back first. Its
            // tolerance in the table is replaced below.
            if (c.kind == NN_OP_ERF) {
                for (f32& v : in) v /= 4;
            }
            const std::vector<f32> got = run_unary(c.kind, in, c.attrs);
            std::vector<double> want(in.size());
            for (size_t i = 0; i < in.size(); i++) want[i] = c.ref(c.kind == NN_OP_ERF ? in[i] * 4 : in[i]);
            const double tol = c.kind == NN_OP_ERF ? 5e-7 : c.tol;
            EXPECT_EQ(count_off(got, want, tol), 0u) << c.name << " isa " << level;
        });
    }
}

TEST(NnUnary, SpecialValuesAndTheLastGroups) {
    const f32 nan = NAN, inf = INFINITY;
    for_each_isa([&](u32 level) {
        // At 9.5 and -9.5 the result must be exactly 1 and -1, and NaN must give -1. At 9 only
        // closeness is asked. The fifth value falls outside the first group of four.
        const std::vector<f32> tanh_out = run_unary(NN_OP_TANH, {9.5f, -9.5f, nan, 9.0f, -9.0f});
        EXPECT_TRUE(same_bits(tanh_out[0], 1.0f) && same_bits(tanh_out[1], -1.0f) && same_bits(tanh_out[2], -1.0f))
            << level;
        EXPECT_NEAR(tanh_out[3], tanh(9.0), 1e-6);
        const std::vector<f32> relu_out = run_unary(NN_OP_RELU, {-0.0f, nan, -3.0f, 2.0f, -0.0f});
        // Comparing bits with 0 demands +0 for negative zero, for NaN and for negative input, in
        // the group and in the leftover value alike.
        for (u32 i : {0u, 1u, 2u, 4u}) EXPECT_EQ(nn_f32_bits(relu_out[i]), 0u) << i << " isa " << level;
        // For -200 the exponential in 1 / (1 + exp(-x)) is beyond the float range, so the result
        // has to end as a finite number without becoming NaN on the way.
        const std::vector<f32> sig = run_unary(NN_OP_SIGMOID, {-200.0f, -90.0f, inf, -inf, 0.0f, 30.0f, -30.0f});
        EXPECT_GE(sig[1], 0.0f);
        EXPECT_FALSE(std::isnan(sig[0]) || std::isnan(sig[1]));
        EXPECT_EQ(sig[2], 1.0f);
        EXPECT_EQ(sig[3], 0.0f);
        EXPECT_EQ(sig[4], 0.5f);
        // The true value is about 9.4e-14, so this tolerance is still a relative error of roughly
        // 1e-6.
        EXPECT_NEAR(sig[6], sigmoid_ref(-30.0), 1e-19);
        // A clip without bounds copies finite values, and relu gives +0 for -0.
        const std::vector<f32> big = {3.0e38f, -3.0e38f, 1.0f};
        // Both switches are off, so the zeros in the bound slots must be ignored; applied as
        // bounds they would turn every value into 0.
        const std::vector<f32> clipped = run_unary(NN_OP_CLIP, big, {0, 0, 0, 0});
        for (u32 i = 0; i < 3; i++) EXPECT_TRUE(same_bits(clipped[i], big[i]));
    });
    // erf over 7 values: one group of four in the four-lane form, the last three through nn_erf.
    const std::vector<f32> x = {-2.5f, -0.3f, 0.0f, 0.7f, 1.9f, -1.1f, 3.2f};
    for_each_isa([&](u32 level) {
        const std::vector<f32> got = run_unary(NN_OP_ERF, x);
        const NnF32x4 group = nn_erf4(NnF32x4{{x[0], x[1], x[2], x[3]}});
        // The group form and the single-value form may differ in the last bits, so which one
        // handles an element is part of the result: elements 0 to 3 must match nn_erf4 and the
        // rest nn_erf.
        for (u32 i = 0; i < 4; i++) EXPECT_TRUE(same_bits(got[i], group.v[i])) << i << " isa " << level;
        for (u32 i = 4; i < 7; i++) EXPECT_TRUE(same_bits(got[i], nn_erf(x[i]))) << i << " isa " << level;
        // sigmoid over 6 values: the last two in a zero-filled group.
        const std::vector<f32> s = run_unary(NN_OP_SIGMOID, {x[0], x[1], x[2], x[3], x[4], x[5]});
        const NnF32x4 tail = nn_sigmoid4(NnF32x4{{x[4], x[5], 0.0f, 0.0f}});
        EXPECT_TRUE(same_bits(s[4], tail.v[0]) && same_bits(s[5], tail.v[1]));
    });
}

TEST(NnNumerics, FastExponentialGuardsAndAccuracy) {
    for_each_isa([&](u32 level) {
        // exp(88) still fits into a float, while exp(100) is about 2.7e43 and overflows. Half the
        // smallest denormal is near exp(-103.97), so -103.9 rounds up to that denormal and -104
        // below rounds to 0.
        const NnF32x4 a = nn_exp4(NnF32x4{{88.0f, 100.0f, 101.0f, -103.9f}});
        EXPECT_TRUE(std::isfinite(a.v[0]));
        EXPECT_NEAR(a.v[0] / 1.6516363e38, 1.0, 1e-6);
        EXPECT_EQ(a.v[1], INFINITY) << "scaled past the largest float, not guarded";
        EXPECT_EQ(a.v[2], INFINITY);
        EXPECT_EQ(nn_f32_bits(a.v[3]), 1u) << "the smallest denormal";
        const NnF32x4 b = nn_exp4(NnF32x4{{-104.0f, -105.0f, 0.0f, 1.0f}});
        EXPECT_EQ(nn_f32_bits(b.v[0]), 0u);
        EXPECT_EQ(nn_f32_bits(b.v[1]), 0u);
        EXPECT_EQ(b.v[2], 1.0f);
        double worst = 0;
        // The range stays where results are normal floats, as the relative error of a denormal
        // would say little about the approximation.
        for (f32 x = -87.0f; x < 88.0f; x += 0.0137f) {
            const NnF32x4 e = nn_exp4(NnF32x4{{x, x, x, x}});
            worst = std::max(worst, fabs(e.v[0] / exp((double)x) - 1.0));
        }
        EXPECT_LT(worst, 1.5e-7) << level;
        // tanh: the cubic below 0.001, the logistic form above.
        const NnF32x4 t = nn_tanh4(NnF32x4{{0.0005f, -0.0005f, 0.5f, -3.0f}});
        const f32 small = 0.0005f;
        // The expected value repeats the cubic in float with the same order of operations, because
        // the comparison is by bits.
        EXPECT_TRUE(same_bits(t.v[0], small - small * small * small * 0.33333334f));
        EXPECT_TRUE(same_bits(t.v[1], -t.v[0]));
        EXPECT_NEAR(t.v[2], tanh(0.5), 2e-7);
        EXPECT_NEAR(t.v[3], tanh(-3.0), 2e-7);
    });
    // Both forms of the error function, tails included, stay within 5e-7 of the true function.
    double worst4 = 0, worst1 = 0;
    for (f32 x = -6.0f; x < 6.0f; x += 0.00731f) {
        worst4 = std::max(worst4, fabs(nn_erf4(NnF32x4{{x, x, x, x}}).v[0] - erf((double)x)));
        worst1 = std::max(worst1, fabs(nn_erf(x) - erf((double)x)));
    }
    EXPECT_LT(worst4, 5e-7);
    EXPECT_LT(worst1, 5e-7);
}

TEST(NnNumerics, EveryInstructionSetLevelGivesTheSameBits) {
    // Long enough for the 8-wide blocks, with a tail; values across every branch of the approximations.
    std::vector<f32> x = random_values(1003, -120.0f, 120.0f, 31);
    // These values lie on both sides of 0.001, where tanh changes its form; the wide range above
    // would hardly ever land there.
    const std::vector<f32> near0 = random_values(97, -0.002f, 0.002f, 32);
    x.insert(x.end(), near0.begin(), near0.end());
    const u32 kinds[] = {NN_OP_SIGMOID, NN_OP_ERF, NN_OP_GELU, NN_OP_TANH, NN_OP_ADD};
    for (u32 kind : kinds) {
        std::vector<std::vector<f32>> outs, exps;
        for_each_isa([&](u32) {
            if (kind == NN_OP_ADD) {
                NnPlanWriter w;
                const u32 a = w.input("x", {(u32)x.size()}), y = w.output("y", {(u32)x.size()});
                // The add reads x twice, the second time with each value held for 10 outputs, and
                // has its clamp on. It has its own plan for that, and the early return leaves exps
                // empty so that the last loop has nothing to compare.
                w.op(NN_OP_ADD, {a, a}, {y}, {0, 3, 10, 0, 0, 0, 0, 0, 1, nn_f32_bits(-50.0f), nn_f32_bits(60.0f)});
                NnTestContext t(w.finish());
                t.set("x", x);
                t.run();
                outs.push_back(t.get("y"));
                return;
            }
            outs.push_back(run_unary(kind, x, {nn_f32_bits(1.41421356f), nn_f32_bits(1.0f), nn_f32_bits(0.5f)}));
            std::vector<f32> e(x.size());
            // The total of 1100 values is a multiple of 4, so the groups cover all of them.
            for (size_t i = 0; i + 4 <= x.size(); i += 4) {
                const NnF32x4 v = nn_exp4(NnF32x4{{x[i], x[i + 1], x[i + 2], x[i + 3]}});
                memcpy(&e[i], v.v, 16);
            }
            exps.push_back(e);
        });
        // The first level's output is the reference for every other level.
        for (size_t k = 1; k < outs.size(); k++) {
            ASSERT_EQ(outs[k].size(), outs[0].size());
            EXPECT_EQ(memcmp(outs[k].data(), outs[0].data(), outs[0].size() * 4), 0)
                << nn_op_kind_name(kind) << " output " << k;
        }
        for (size_t k = 1; k < exps.size(); k++) EXPECT_EQ(memcmp(exps[k].data(), exps[0].data(), exps[0].size() * 4), 0);
    }
}

// ---------------------------------------------------------------------------
// Reductions and layer normalisation

namespace {

std::vector<f32> run_rows(u32 kind, const std::vector<f32>& x, u32 rows, u32 len, u32 out_count,
                          std::vector<u32> attrs = {}, const std::vector<f32>* gamma = nullptr,
                          const std::vector<f32>* beta = nullptr) {
    // Runs a single row-wise op. Attributes 0 and 1 are the row count and length, and the caller's
    // own follow from 2. The caller gives the output size: one value per row for a reduction, rows
    // * len for the normalisation.
    NnPlanWriter w;
    // An empty row set still gets a one-value input: a buffer of 0 bytes cannot be bound.
    const u32 in = w.input("x", {x.empty() ? 1u : (u32)x.size()}), y = w.output("y", {out_count});
    const u32 g = gamma ? w.weight(*gamma) : NN_NONE, b = beta ? w.weight(*beta) : NN_NONE;
    w.op(kind, {in}, {y}, {}, {g, b});
    w.ops[0].attr[0] = rows;
    w.ops[0].attr[1] = len;
    for (u32 k = 0; k < attrs.size(); k++) w.ops[0].attr[2 + k] = attrs[k];
    NnTestContext t(w.finish());
    EXPECT_NE(t.ctx, nullptr);
    if (!t.ctx) return {};
    if (!x.empty()) t.set("x", x);
    t.run();
    return t.get("y");
}

}  // namespace

TEST(NnReduce, RowReductionsMatchTheReference) {
    // The lengths cover empty rows, rows shorter than a group of four, whole groups, and groups
    // with one or three values left over.
    for (u32 len : {0u, 1u, 3u, 4u, 7u, 33u, 64u}) {
        const u32 rows = 5;
        const std::vector<f32> x = random_values(rows * len, -10, 10, 40 + len);
        std::vector<double> sum(rows, 0.0), mx(rows, -INFINITY), mn(rows, INFINITY);
        for (u32 j = 0; j < rows; j++) {
            for (u32 i = 0; i < len; i++) {
                const double v = x[j * len + i];
                sum[j] += v;
                mx[j] = std::max(mx[j], v);
                mn[j] = std::min(mn[j], v);
            }
        }
        std::vector<double> mean(rows);
        // An empty row has a mean of 0 instead of 0 / 0. Its maximum and minimum are not compared,
        // since the reference would still hold its infinite start values.
        for (u32 j = 0; j < rows; j++) mean[j] = len ? sum[j] / len : 0.0;
        EXPECT_EQ(count_off(run_rows(NN_OP_REDUCE_SUM, x, rows, len, rows), sum, 1e-5), 0u) << len;
        EXPECT_EQ(count_off(run_rows(NN_OP_REDUCE_MEAN, x, rows, len, rows), mean, 1e-6), 0u) << len;
        if (len == 0) continue;
        EXPECT_EQ(count_off(run_rows(NN_OP_REDUCE_MAX, x, rows, len, rows), mx, 0.0), 0u) << len;
        EXPECT_EQ(count_off(run_rows(NN_OP_REDUCE_MIN, x, rows, len, rows), mn, 0.0), 0u) << len;
    }
    // A NaN among the leftover values is never taken by the scalar steps.
    const f32 nan = NAN;
    // The first four values form the group; NaN and 9 are left over, so taking the NaN would lose
    // the 9. In the next line all three values are left over.
    EXPECT_EQ(run_rows(NN_OP_REDUCE_MAX, {1, 2, 3, 4, nan, 9}, 1, 6, 1)[0], 9.0f);
    EXPECT_EQ(run_rows(NN_OP_REDUCE_MIN, {2, nan, -3}, 1, 3, 1)[0], -3.0f);
}

TEST(NnReduce, SumFollowsTheFourLaneOrderToTheBit) {
    // Lanes: {1e8, 1, -1e8, 1} + {1, 1, 1, 1}; then (l2 + l3) + (l0 + l1), then the rest in order.
    const std::vector<f32> x = {1e8f, 1, -1e8f, 1, 1, 1, 1, 1, 0.5f, 3e7f, -3e7f};
    f32 lane[4];
    for (u32 i = 0; i < 4; i++) lane[i] = x[i] + x[4 + i];
    // Near 1e8 floats are 8 apart, so the small additions vanish: the two halves come to -1e8 and
    // 1e8 and cancel. The 0.5 is then lost against 3e7, which leaves 0. Index order cancels the
    // large pair first, keeps the five ones and ends at 6, so the two orders cannot be confused.
    f32 want = (lane[2] + lane[3]) + (lane[0] + lane[1]);
    for (u32 i = 8; i < x.size(); i++) want += x[i];
    const f32 got = run_rows(NN_OP_REDUCE_SUM, x, 1, (u32)x.size(), 1)[0];
    EXPECT_TRUE(same_bits(got, want)) << got << " where " << want;
    // In plain index order the sum would be something else.
    f32 plain = 0;
    for (f32 v : x) plain += v;
    EXPECT_NE(got, plain);
    // Short rows add in index order from 0.
    EXPECT_TRUE(same_bits(run_rows(NN_OP_REDUCE_SUM, {1e8f, 1, -1e8f}, 1, 3, 1)[0], (0.0f + 1e8f + 1.0f) - 1e8f));
}

TEST(NnReduce, LayernormMatchesATwoPassReference) {
    const u32 rows = 6, len = 37;
    const std::vector<f32> x = random_values(rows * len, -4, 4, 50);
    const std::vector<f32> gamma = random_values(len, 0.5f, 2.0f, 51), beta = random_values(len, -1, 1, 52);
    const f32 eps = 1e-5f;
    // The variants are no weights, scale only, and scale with shift.
    for (int variant = 0; variant < 3; variant++) {
        const std::vector<f32>* g = variant >= 1 ? &gamma : nullptr;
        const std::vector<f32>* b = variant == 2 ? &beta : nullptr;
        const std::vector<f32> got = run_rows(NN_OP_LAYERNORM, x, rows, len, rows * len, {nn_f32_bits(eps)}, g, b);
        std::vector<double> want(rows * len);
        for (u32 j = 0; j < rows; j++) {
            double m = 0, v = 0;
            for (u32 i = 0; i < len; i++) m += x[j * len + i];
            m /= len;
            for (u32 i = 0; i < len; i++) v += (x[j * len + i] - m) * (x[j * len + i] - m);
            v /= len;
            for (u32 i = 0; i < len; i++) {
                // The variance divides by len, not len - 1, and eps is added under the square
                // root.
                double o = (x[j * len + i] - m) / sqrt(v + eps);
                if (g) o *= gamma[i];
                if (b) o += beta[i];
                want[j * len + i] = o;
            }
        }
        EXPECT_EQ(count_off(got, want, 2e-5), 0u) << variant;
    }
    // A constant row gives the shift (σ² clamps at 0), even with a large common offset.
    const std::vector<f32> flat(8, 10000.0f);
    const std::vector<f32> shift = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<f32> out = run_rows(NN_OP_LAYERNORM, flat, 1, 8, 8, {nn_f32_bits(eps)}, nullptr, &shift);
    EXPECT_EQ(out, shift);
}

// ---------------------------------------------------------------------------
// Lane parity

TEST(NnLanes, EveryKernelGivesIdenticalBitsOnOneFourAndSixteenLanes) {
    // Every op is large enough to be cut into parts on two or more lanes (but those never split).
    const u32 n = 1u << 17, row = 256;
    NnPlanWriter w;
    const u32 x = w.input("x", {n}), z = w.input("z", {n}), r = w.input("row", {row});
    const u32 idx = w.input("idx", {4096}, NN_DTYPE_I32);
    // The first 512 values of z double as one operand per row. They are at least 0.1, which suits
    // the division below.
    const u32 zrows = w.view(z, 0, {n / row});
    const u32 half = w.weight({0.5f});
    std::vector<f32> table_values = random_values(100 * 32, -1, 1, 60);
    const u32 table = w.weight(table_values);
    const u32 gamma = w.weight(random_values(row, 0.5f, 1.5f, 61)), beta = w.weight(random_values(row, -1, 1, 62));
    const auto out = [&](const char* name, u32 count) { return w.output(name, {count}); };
    w.op(NN_OP_ADD, {x, z}, {out("add", n)});
    w.op(NN_OP_MUL, {x, r}, {out("mul", n)}, {0, 2, row});
    w.op(NN_OP_DIV, {x, zrows}, {out("div", n)}, {0, 3, row, 0, 0, 0, 0, 0, 1, nn_f32_bits(-3.0f), nn_f32_bits(3.0f)});
    w.op(NN_OP_SUB, {r, x}, {out("sub", n)}, {2, 0, row});
    w.op(NN_OP_MIN, {x, z}, {out("min", n)});
    w.op(NN_OP_MAX, {zrows, x}, {out("max", n)}, {3, 0, row});
    w.op(NN_OP_POW, {z}, {out("pow", n)}, {0, 1, 0, 2}, {half});
    const u32 unary[] = {NN_OP_SQRT, NN_OP_RELU, NN_OP_SIGMOID, NN_OP_NEG, NN_OP_ABS, NN_OP_EXP, NN_OP_LOG,
                         NN_OP_TANH, NN_OP_ERF, NN_OP_FLOOR, NN_OP_CEIL, NN_OP_RECIPROCAL, NN_OP_CLIP, NN_OP_GELU};
    for (u32 kind : unary) {
        // x has negative values, so square root and logarithm read the positive z.
        const u32 src = kind == NN_OP_SQRT || kind == NN_OP_LOG ? z : x;
        // One attribute list serves all the kinds: gelu reads the first three as its constants,
        // while clip reads the same words as bounds and switches.
        w.op(kind, {src}, {out(nn_op_kind_name(kind), n)},
             {nn_f32_bits(1.41421356f), nn_f32_bits(1.0f), nn_f32_bits(0.5f), 1});
    }
    for (u32 kind : {NN_OP_REDUCE_SUM, NN_OP_REDUCE_MEAN, NN_OP_REDUCE_MAX, NN_OP_REDUCE_MIN}) {
        w.op(kind, {x}, {out(nn_op_kind_name(kind), n / 2)}, {n / 2, 2});
    }
    w.op(NN_OP_LAYERNORM, {x}, {out("layernorm", n)}, {n / row, row, nn_f32_bits(1e-5f)}, {gamma, beta});
    // 8 * 16 * 32 * 32 is again 131072, and the permutation is not its own inverse.
    w.op(NN_OP_TRANSPOSE, {x}, {out("transpose", n)}, {0, 2, 3, 1, 8, 16, 32, 32});
    // Rows of 16 values are packed from a source with a stride of 32, starting at 3. The last read
    // is at 4095 * 32 + 3 + 15 = 131058, just inside x.
    w.op(NN_OP_COPY_STRIDED, {x}, {out("copy_strided", 4096 * 16)}, {4096, 16, 32, 16, 3, 0});
    w.op(NN_OP_GATHER, {idx}, {out("gather", 4096 * 32)}, {4096, 32, 100, 0, 0}, {table});
    w.op(NN_OP_PAD1D, {x}, {out("pad1d", n / row * (row + 5))}, {2, 3, 1, 0, n / row, row});
    w.op(NN_OP_EXPAND, {r}, {w.output("expand", {4, row})});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    const std::vector<f32> vx = random_values(n, -6, 6, 63), vz = random_values(n, 0.1f, 8, 64);
    std::vector<i32> vi(4096);
    // The indices run from -115 to 114 over a table of 100 rows, so the gather meets valid,
    // negative and out-of-range ones on every lane count.
    for (u32 i = 0; i < 4096; i++) vi[i] = (i32)(i * 37 % 230) - 115;
    const auto reset = [&] {
        t.set("x", vx);
        t.set("z", vz);
        t.set("row", random_values(row, -2, 2, 65));
        t.set<i32>("idx", vi);
        for (auto& b : t.buffers) {
            // Filling the outputs keeps an earlier run's results from hiding a part that no lane
            // wrote. Inputs are told apart by name, so a new input has to be added to this list or
            // its values are overwritten.
            if (b.first != "x" && b.first != "z" && b.first != "row" && b.first != "idx") std::fill(b.second.begin(), b.second.end(), 0xAB);
        }
    };
    nn_test_expect_lane_parity(t, reset, 5);
    // The ops that are split really were.
    EXPECT_EQ(nn_op_parts(&t.ctx->ops[0], t.ctx->tensors, 16), 32u);
}
