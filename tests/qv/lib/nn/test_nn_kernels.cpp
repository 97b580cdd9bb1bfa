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

std::vector<f32> random_values(u32 n, f32 lo, f32 hi, u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<f32> d(lo, hi);
    std::vector<f32> v(n);
    for (f32& x : v) x = d(rng);
    return v;
}

bool same_bits(f32 a, f32 b) { return nn_f32_bits(a) == nn_f32_bits(b); }

// Elements that differ from the reference by more than tol (absolute, or relative above 1).
u32 count_off(const std::vector<f32>& got, const std::vector<double>& want, double tol) {
    EXPECT_EQ(got.size(), want.size());
    u32 off = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        const double scale = fabs(want[i]) > 1.0 ? fabs(want[i]) : 1.0;
        const bool both_nan = std::isnan(got[i]) && std::isnan(want[i]);
        const bool both_inf = std::isinf(got[i]) && std::isinf(want[i]) && (got[i] > 0) == (want[i] > 0);
        if (!both_nan && !both_inf && !(fabs(got[i] - want[i]) <= tol * scale)) {
            if (off < 5) ADD_FAILURE() << "element " << i << ": " << got[i] << " where " << want[i];
            off++;
        }
    }
    return off;
}

// Each instruction-set level the processor offers, lowest first; restores the cap afterwards.
template <typename F>
void for_each_isa(F f) {
    const u32 saved = nn_isa_limit(NN_ISA_AVX2);
    const u32 best = nn_isa_level();
    for (u32 level = NN_ISA_SSE2; level <= best; level++) {
        nn_isa_limit(level);
        f(level);
    }
    nn_isa_limit(saved);
}

// ---------------------------------------------------------------------------
// Element-wise two-operand family

struct BinaryKind {
    u32 kind;
    std::function<double(double, double)> ref;
};

const BinaryKind kBinaryKinds[] = {
    {NN_OP_MUL, [](double a, double b) { return a * b; }},
    {NN_OP_ADD, [](double a, double b) { return a + b; }},
    {NN_OP_SUB, [](double a, double b) { return a - b; }},
    {NN_OP_DIV, [](double a, double b) { return a / b; }},
    {NN_OP_MIN, [](double a, double b) { return a < b ? a : b; }},
    {NN_OP_MAX, [](double a, double b) { return a > b ? a : b; }},
    {NN_OP_POW, [](double a, double b) { return pow(a, b); }},
};

u32 bcast_ref(u32 i, u32 mode, u32 p) { return mode == 0 ? i : mode == 1 ? 0 : mode == 2 ? i % p : i / p; }

u32 operand_elements(u32 mode, u32 p, u32 n) { return mode == 0 ? n : mode == 1 ? 1 : mode == 2 ? p : (n - 1) / p + 1; }

}  // namespace

TEST(NnBinary, EveryKindAndBroadcastModeMatchesTheReference) {
    const u32 n = 103, p = 7;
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
            const std::vector<f32> b = random_values(nb, 0.25f, 3.0f, 7 + m.b);
            NnPlanWriter w;
            const u32 y = w.output("y", {n});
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
    const Case cases[] = {
        {"min NaN first", NN_OP_MIN, nan, 2.0f, 2.0f},  {"max NaN first", NN_OP_MAX, nan, 2.0f, 2.0f},
        {"min NaN second", NN_OP_MIN, 2.0f, nan, nan},  {"max NaN second", NN_OP_MAX, 2.0f, nan, nan},
        {"min tie takes b", NN_OP_MIN, -0.0f, 0.0f, 0.0f}, {"max tie takes b", NN_OP_MAX, 0.0f, -0.0f, -0.0f},
        {"div by zero", NN_OP_DIV, 1.0f, 0.0f, inf},    {"zero by zero", NN_OP_DIV, 0.0f, 0.0f, nan},
        {"pow of a negative base", NN_OP_POW, -2.0f, 0.5f, nan},
    };
    for (const Case& c : cases) {
        NnPlanWriter w;
        const u32 a = w.input("a", {9}), b = w.input("b", {9}), y = w.output("y", {9});
        w.op(c.kind, {a, b}, {y});
        NnTestContext t(w.finish());
        t.set("a", std::vector<f32>(9, c.a));
        t.set("b", std::vector<f32>(9, c.b));
        for_each_isa([&](u32) {
            t.run();
            for (f32 v : t.get("y")) {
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
        w.op(NN_OP_ADD, {a, b}, {y}, {0, 0, 0, 0, 0, 0, 0, 0, c.on, nn_f32_bits(c.lo), nn_f32_bits(c.hi)});
        NnTestContext t(w.finish());
        const std::vector<f32> va = random_values(67, -5, 5, 3), vb = random_values(67, -5, 5, 4);
        t.set("a", va);
        t.set("b", vb);
        t.run();
        std::vector<double> want(67);
        for (u32 i = 0; i < 67; i++) {
            const f32 s = va[i] + vb[i];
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
        t.set("y", vy);
        t.set("row", vr);
        t.set("z", vz);
        t.run();
        std::vector<double> want(300);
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
    w.op(NN_OP_COPY_STRIDED, {cat}, {strided}, {3, 3, 4, 9, 1, 2});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    const std::vector<f32> va = random_values(10, -1, 1, 13), vb = random_values(6, -1, 1, 14);
    t.set("a", va);
    t.set("b", vb);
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
    for (u32 i = 0; i < table.size(); i++) table[i] = (f32)(i + 1);
    const std::vector<double> zero(width, 0.0);
    const auto row = [&](i64 r) {
        return r < 0 || r >= rows ? zero : std::vector<double>(table.begin() + r * width, table.begin() + (r + 1) * width);
    };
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
    w.op(NN_OP_GATHER, {}, {y}, {4, width, rows, 2, 1}, {w.weight(table)});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    t.set("y", std::vector<f32>(12, -1.0f));
    t.run();
    std::vector<double> want;
    for (i64 i : {2, 3, 4, 5}) {
        const std::vector<double> r = row(i);
        want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(count_off(t.get("y"), want, 0.0), 0u);
}
