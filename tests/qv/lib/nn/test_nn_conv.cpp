// Convolutions and pooling against double-precision loops: the 1-D tap unfolding and the
// 16-channel convolution, 2-D unfolding, depthwise convolutions in both layouts and pooling;
// how parts split them; the same bits on every instruction-set level.
#include <gtest/gtest.h>
#include <math.h>

#include <cfloat>

#include "tests/qv/lib/nn/nn_plan_writer.h"

namespace {

// Marks output that no kernel has written. It lies far outside what the small random inputs of
// these tests can produce, so finding it means the element was left alone.
const f32 kSentinel = -12345.0f;

// Checks that the output is exactly out_count floats of 4 bytes before running, so that the
// comparison covers the whole buffer and nothing else.
std::vector<f32> run_levels(NnTestContext& t, const char* out, u32 out_count) {
    EXPECT_EQ(t.buffer(out).size(), out_count * 4ull);
    return t.run_each_level(out, kSentinel);
}

// k is the number of input rows summed per output, oc the output channels and t the positions. lo
// and hi count only when clamp is set.
struct Conv1d {
    u32 k, oc, t;
    bool bias;
    u32 relu;
    u32 clamp;
    f32 lo, hi;
};

}  // namespace

TEST(NnConv1d, ChannelGroupsPositionsReluAndClampMatchTheReference) {
    // Channel counts lie below, on and between multiples of 16, and the number of positions varies
    // from 1 to 21. With k = 0 nothing is summed and the output is the bias.
    const Conv1d cases[] = {
        {7, 20, 1, true, 0, 0, 0, 0},     {7, 20, 2, true, 1, 0, 0, 0},   {9, 5, 4, false, 0, 1, -0.5f, 0.5f},
        {6, 33, 3, true, 1, 1, 0.25f, 2}, {13, 16, 13, true, 0, 0, 0, 0}, {4, 40, 21, false, 1, 1, -1, 1},
        {0, 20, 5, true, 0, 0, 0, 0},
        {5, 20, 6, true, 1, 1, -2, -0.5f},  // ReLU first: every output is the upper bound, never 0
    };
    u32 seed = 300;
    for (const Conv1d& c : cases) {
        // Channels rounded up to whole groups of 16: 5 gives 16, 16 stays, 20 gives 32 and 33
        // gives 48. Weights and bias are stored at this padded width.
        const u32 ocp = (c.oc + 15) / 16 * 16;
        const std::vector<f32> wv = random_values(c.k * ocp, -1, 1, seed++), xv = random_values(std::max(1u, c.k * c.t), -1, 1, seed++);
        const std::vector<f32> bv = random_values(ocp, -1, 1, seed++);
        NnPlanWriter w;
        const u32 x = w.input("x", {std::max(1u, c.k * c.t)});
        // The output holds a padded channel group more than OC rows: those rows are never written.
        const u32 y = w.output("y", {ocp * c.t});
        // Without a bias the second weight slot holds NN_NONE, and the reference starts from 0 to
        // match.
        const u32 wt = w.weight(wv), bt = c.bias ? w.weight(bv) : NN_NONE;
        w.op(NN_OP_CONV1D, {x}, {y}, {0, 0, c.k, c.oc, c.t, c.relu, 0, 0, c.clamp, nn_f32_bits(c.lo), nn_f32_bits(c.hi)},
             {wt, bt});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        t.set("x", xv);
        const std::vector<f32> got = run_levels(t, "y", ocp * c.t);
        // Starts from the marker, so the padded rows are compared too. With 20 channels, rows 20
        // to 31 must still hold it after the run.
        std::vector<double> want(ocp * c.t, kSentinel);
        for (u32 o = 0; o < c.oc; o++) {
            for (u32 p = 0; p < c.t; p++) {
                double s = c.bias ? bv[o] : 0.0;
                // Each input row k has one weight per padded channel, so the stride is ocp here
                // and not oc.
                for (u32 k = 0; k < c.k; k++) s += (double)wv[k * ocp + o] * xv[k * c.t + p];
                // The order matters. Under limits -2 and -0.5 a sum of -3 becomes 0 and then -0.5;
                // clamping first would give -2 and then 0.
                if (c.relu) s = std::max(s, 0.0);
                if (c.clamp) s = std::min(std::max(s, (double)c.lo), (double)c.hi);
                want[o * c.t + p] = s;
            }
        }
        EXPECT_EQ(count_off(got, want, 1e-6), 0u) << c.k << " " << c.oc << " " << c.t;
    }
}

TEST(NnConv1d, PartsWithoutChannelsWriteNothingAndEveryPartAgrees) {
    // OC = 40: three groups of 16 channels; five parts leave two of them empty.
    const u32 k = 5, oc = 40, t_count = 11, ocp = 48;
    NnPlanWriter w;
    const u32 x = w.input("x", {k * t_count}), y = w.output("y", {oc * t_count});
    w.op(NN_OP_CONV1D, {x}, {y}, {0, 0, k, oc, t_count, 1, 0, 0, 1, nn_f32_bits(-9.0f), nn_f32_bits(0.3f)},
         {w.weight(random_values(k * ocp, -1, 1, 1)), w.weight(random_values(ocp, -1, 1, 2))});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    t.set("x", random_values(k * t_count, -1, 1, 3));
    // The reference for the split runs below: the same plan run as a whole, already compared
    // between levels.
    const std::vector<f32> whole = run_levels(t, "y", oc * t_count);
    // Clears the whole result, so that the final comparison shows the parts together wrote every
    // element.
    t.set("y", std::vector<f32>(oc * t_count, kSentinel));
    for (u32 part = 0; part < 5; part++) {
        const NnKernelEnv env = nn_test_env(t.ctx, part, 5);
        const std::vector<f32> before = t.get("y");
        // Calls the kernel directly, one part after another, so the split is tested without any
        // threads.
        nn_kernel_conv1d(&t.ctx->ops[0], &env);
        if (part >= 3) {
            // The three groups go to parts 0, 1 and 2. Parts 3 and 4 must return without changing
            // what the earlier parts wrote.
            EXPECT_TRUE(t.get("y") == before) << "part " << part << " has no channels";
        }
    }
    // Exact equality: how the channels are split must not change a single value.
    EXPECT_TRUE(t.get("y") == whole);
}

TEST(NnConv1d, Im2colWritesZerosPastBothEnds) {
    // Tap j at position p reads index 2p + j - 3. The first is -3 and the last is 14 + 3 - 3 = 14,
    // both outside 0 to 9.
    const u32 c = 3, len = 10, ks = 4, stride = 2, pad = 3, t_count = 8;  // the last taps reach past the end
    const std::vector<f32> xv = random_values(c * len, -1, 1, 4);
    NnPlanWriter w;
    const u32 x = w.input("x", {c * len}), y = w.output("y", {c * ks * t_count});
    w.op(NN_OP_IM2COL1D, {x}, {y}, {ks, stride, pad, c, len, t_count});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    t.set("x", xv);
    const std::vector<f32> got = run_levels(t, "y", c * ks * t_count);
    std::vector<double> want;
    u32 zeros_left = 0, zeros_right = 0;
    for (u32 ch = 0; ch < c; ch++)
        for (u32 j = 0; j < ks; j++)
            for (u32 p = 0; p < t_count; p++) {
                // Computed as signed values, since position 0 with tap 0 gives -3, which would
                // wrap around in unsigned arithmetic.
                const i32 s = (i32)(p * stride + j) - (i32)pad;
                want.push_back(s >= 0 && s < (i32)len ? xv[ch * len + s] : 0.0);
                zeros_left += s < 0;
                zeros_right += s >= (i32)len;
            }
    // Confirms that the chosen sizes do reach past both ends; otherwise the comparison below would
    // say nothing about the padding.
    EXPECT_GT(zeros_left, 0u);
    EXPECT_GT(zeros_right, 0u);
    // The tolerance is 0, as the unfolding copies values and does no arithmetic.
    EXPECT_EQ(count_off(got, want, 0.0), 0u);
}

// ---------------------------------------------------------------------------
// Two-dimensional windows

namespace {

// Only the top and left padding are given. The output size is stated directly, so whatever the
// windows reach past the bottom or right edge is padding as well.
struct Window {
    const char* name;
    std::vector<u32> dims;  // input tensor dims (channel-first unless the kind is channel-last)
    u32 kh, kw, sh, sw, pt, pl, oh, ow;
};

struct Geometry {
    u32 c, h, w;
};

// Channel-first shapes are read from the end: {6, 5} is one channel of 6 x 5, and {1, 2, 4, 4} is
// two channels of 4 x 4 with the leading extent ignored. Channel-last shapes need at least three
// extents.
Geometry geometry(const std::vector<u32>& dims, bool last) {
    const u32 r = (u32)dims.size();
    if (last) return {dims[r - 1], dims[r - 3], dims[r - 2]};
    return {r < 3 ? 1 : dims[r - 3], dims[r - 2], dims[r - 1]};
}

// Reference of one output value: the taps inside the input, in window order.
template <typename F>
void for_taps(const Window& w, const Geometry& g, u32 oh, u32 ow, F f) {
    for (u32 kh = 0; kh < w.kh; kh++) {
        // Signed 64-bit, because output 0 with padding 1 and tap 0 gives row -1, which has to be
        // skipped and not wrap around.
        const i64 ih = (i64)oh * w.sh - w.pt + kh;
        if (ih < 0 || ih >= g.h) continue;
        for (u32 kw = 0; kw < w.kw; kw++) {
            const i64 iw = (i64)ow * w.sw - w.pl + kw;
            if (iw < 0 || iw >= g.w) continue;
            // Passes the tap's place in the kernel as well as its place in the input, as the
            // weights are indexed by the first and the values by the second.
            f(kh, kw, (u32)ih, (u32)iw);
        }
    }
}

// For the stride 2 case the last column window starts at 5 * 2 - 1 = 9 and covers 9 to 11. The
// input ends at 10, so one tap falls outside on the right although only left padding is given.
const Window kWindows[] = {
    {"3x3, stride 1, padding 1", {3, 7, 9}, 3, 3, 1, 1, 1, 1, 7, 9},
    {"3x3, stride 2", {2, 8, 11}, 3, 3, 2, 2, 1, 1, 4, 6},
    {"wide rows for the 16-column runs", {2, 3, 40}, 2, 19, 1, 1, 0, 2, 2, 26},
    {"rank 2 is one channel", {6, 5}, 2, 2, 2, 2, 0, 0, 3, 3},
    {"kernel wider than the input", {2, 4, 5}, 3, 7, 1, 1, 1, 1, 4, 3},
    {"left padding past every output", {1, 4, 6}, 2, 2, 1, 1, 0, 5, 3, 4},
    {"windows wholly in the padding", {2, 3, 3}, 2, 2, 1, 1, 4, 0, 9, 3},
    {"1x1 over a rank-4 input", {1, 2, 4, 4}, 1, 1, 1, 1, 0, 0, 4, 4},
};

// Returns eight window values, then the clamp flag and its two limits as float bits. The
// channel-first test copies only the first eight.
std::vector<u32> window_attrs(const Window& w, u32 clamp = 0, f32 lo = 0, f32 hi = 0) {
    return {w.kh, w.kw, w.sh, w.sw, w.pt, w.pl, w.oh, w.ow, clamp, nn_f32_bits(lo), nn_f32_bits(hi)};
}

}  // namespace

TEST(NnWindow, ChannelFirstKindsMatchTheReference) {
    u32 seed = 500;
    for (const Window& win : kWindows) {
        const Geometry g = geometry(win.dims, false);
        const std::vector<f32> xv = random_values(g.c * g.h * g.w, -2, 2, seed++);
        const std::vector<f32> kv = random_values(g.c * win.kh * win.kw, -1, 1, seed++);
        const std::vector<f32> bv = random_values(g.c, -1, 1, seed++);
        const u32 outputs = g.c * win.oh * win.ow;
        for (u32 kind : {NN_OP_IM2COL2D, NN_OP_CONV2D_DW, NN_OP_MAXPOOL2D, NN_OP_AVGPOOL2D}) {
            // Unfolding keeps one output value per tap where the other kinds reduce the window to
            // one, so its output is kh * kw times as large.
            const u32 out_count = kind == NN_OP_IM2COL2D ? outputs * win.kh * win.kw : outputs;
            NnPlanWriter w;
            const u32 x = w.input("x", win.dims), y = w.output("y", {out_count});
            const std::vector<u32> attrs = window_attrs(win);
            // Added without attributes or weights, which are then filled in through w.ops[0]. That
            // index is right because this is the plan's only operation.
            w.op(kind, {x}, {y});
            for (u32 k = 0; k < 8; k++) w.ops[0].attr[k] = attrs[k];
            if (kind == NN_OP_CONV2D_DW) {
                w.ops[0].weight[0] = w.weight(kv);
                w.ops[0].weight[1] = w.weight(bv);
            }
            NnTestContext t(w.finish());
            ASSERT_NE(t.ctx, nullptr) << win.name;
            t.set("x", xv);
            const std::vector<f32> got = run_levels(t, "y", out_count);
            // Taps outside the input are not visited by for_taps, so for the unfolding their
            // places keep this zero.
            std::vector<double> want(out_count, 0.0);
            for (u32 c = 0; c < g.c; c++) {
                for (u32 oh = 0; oh < win.oh; oh++) {
                    for (u32 ow = 0; ow < win.ow; ow++) {
                        const u32 at = (c * win.oh + oh) * win.ow + ow;
                        // The starting values are also the results of a window without taps: the
                        // bias for the convolution and -FLT_MAX for the maximum.
                        double sum = kind == NN_OP_CONV2D_DW ? bv[c] : 0.0, mx = -FLT_MAX;
                        u32 count = 0;
                        for_taps(win, g, oh, ow, [&](u32 kh, u32 kw, u32 ih, u32 iw) {
                            const double v = xv[(c * g.h + ih) * g.w + iw];
                            if (kind == NN_OP_IM2COL2D) {
                                // Order is channel, tap row, tap column, output row, output
                                // column, so each tap has a whole output plane of its own.
                                want[(((c * win.kh + kh) * win.kw + kw) * win.oh + oh) * win.ow + ow] = v;
                            }
                            sum += kind == NN_OP_CONV2D_DW ? kv[(c * win.kh + kh) * win.kw + kw] * v : v;
                            mx = count == 0 ? v : std::max(mx, v);
                            count++;
                        });
                        if (kind == NN_OP_CONV2D_DW) want[at] = sum;
                        if (kind == NN_OP_MAXPOOL2D) want[at] = mx;
                        // Divides by the taps inside the input, not by the kernel size. The corner
                        // of a 3x3 window with padding 1 has 4 taps, so the sum is divided by 4.
                        if (kind == NN_OP_AVGPOOL2D) want[at] = count ? sum / count : 0.0;
                    }
                }
            }
            EXPECT_EQ(count_off(got, want, 1e-6), 0u) << win.name << ": " << nn_op_kind_name(kind);
            if (std::string(win.name) == "windows wholly in the padding") {
                // Rows 4 and on lie below the input: the bias, -3.4028235e38, 0, or zero taps.
                const u32 last = (win.oh - 1) * win.ow;
                const u32 want_bits = kind == NN_OP_MAXPOOL2D   ? 0xFF7FFFFFu
                                      : kind == NN_OP_CONV2D_DW ? nn_f32_bits(bv[0])
                                                                : 0u;
                // Compares bits, so where zero is expected a negative zero would fail.
                EXPECT_EQ(nn_f32_bits(got[last]), want_bits) << nn_op_kind_name(kind);
            }
        }
    }
}

TEST(NnWindow, ChannelLastConvolutionMatchesTheReferenceAndClamps) {
    u32 seed = 700;
    for (const Window& base : kWindows) {
        // The same windows over channel-last inputs of 6 channels (four at a time, then two).
        Window win = base;
        const Geometry cf = geometry(base.dims, false);
        // Shapes of rank 2 and rank 4 also become height, width and 6 channels, so only the
        // spatial part of each case is reused.
        win.dims = {cf.h, cf.w, 6};
        const Geometry g = geometry(win.dims, true);
        const std::vector<f32> xv = random_values(g.c * g.h * g.w, -2, 2, seed++);
        const std::vector<f32> kv = random_values(g.c * win.kh * win.kw, -1, 1, seed++);
        const std::vector<f32> bv = random_values(g.c, -1, 1, seed++);
        const u32 out_count = win.oh * win.ow * g.c;
        // Both runs use the same input, kernel and bias, so only the clamp differs between them.
        for (u32 clamp : {0u, 1u}) {
            NnPlanWriter w;
            const u32 x = w.input("x", win.dims), y = w.output("y", {out_count});
            const std::vector<u32> a = window_attrs(win, clamp, -0.75f, 0.5f);
            w.op(NN_OP_CONV2D_DW_NHWC, {x}, {y}, {}, {w.weight(kv), w.weight(bv)});
            for (u32 k = 0; k < 11; k++) w.ops[0].attr[k] = a[k];
            NnTestContext t(w.finish());
            ASSERT_NE(t.ctx, nullptr) << win.name;
            t.set("x", xv);
            const std::vector<f32> got = run_levels(t, "y", out_count);
            std::vector<double> want(out_count);
            for (u32 oh = 0; oh < win.oh; oh++)
                for (u32 ow = 0; ow < win.ow; ow++)
                    for (u32 c = 0; c < g.c; c++) {
                        double s = bv[c];
                        for_taps(win, g, oh, ow, [&](u32 kh, u32 kw, u32 ih, u32 iw) {
                            // In this layout the channel is the innermost index of both kernel and
                            // input, whereas the channel-first reference has it outermost.
                            s += (double)kv[(kh * win.kw + kw) * g.c + c] * xv[(ih * g.w + iw) * g.c + c];
                        });
                        if (clamp) s = std::min(std::max(s, -0.75), 0.5);
                        want[(oh * win.ow + ow) * g.c + c] = s;
                    }
            EXPECT_EQ(count_off(got, want, 1e-6), 0u) << win.name << " clamp " << clamp;
        }
    }
    // The disabled clamp still bounds the result by the largest finite values.
    NnPlanWriter w;
    const u32 x = w.input("x", {1, 2, 4}), y = w.output("y", {8});
    // A 1x1 kernel of ones without a bias passes each value through, so any change in the result
    // comes from the bounds.
    w.op(NN_OP_CONV2D_DW_NHWC, {x}, {y}, {1, 1, 1, 1, 0, 0, 1, 2}, {w.weight({1, 1, 1, 1})});
    NnTestContext t(w.finish());
    ASSERT_NE(t.ctx, nullptr);
    t.set("x", std::vector<f32>{INFINITY, -INFINITY, 1.0f, 3e38f, -INFINITY, INFINITY, 2.0f, -3e38f});
    const std::vector<f32> got = run_levels(t, "y", 8);
    // Infinities become the largest finite values of their sign, while 3e38 lies inside the bounds
    // and stays as it is.
    EXPECT_EQ(got, (std::vector<f32>{FLT_MAX, -FLT_MAX, 1.0f, 3e38f, -FLT_MAX, FLT_MAX, 2.0f, -3e38f}));
}

TEST(NnWindow, ChannelLastRowsGoToPartsInGroupsOfFour) {
    struct Case {
        // oh is the number of output rows and parts the number of shares they are split into.
        u32 oh, parts;
        std::vector<std::pair<u32, u32>> rows;  // per part: first row, end row
    };
    // Rows are handed out in groups of four and a remainder joins the last full group. 10 rows
    // make two groups, 0 to 4 and 4 to 10, so a third part gets none. 3 rows form one short group.
    const Case cases[] = {
        {10, 3, {{0, 4}, {4, 10}, {0, 0}}},
        {3, 2, {{0, 3}, {0, 0}}},
        {9, 2, {{0, 4}, {4, 9}}},
    };
    for (const Case& c : cases) {
        const u32 ch = 4, width = 3, out_count = c.oh * width * ch;
        NnPlanWriter w;
        const u32 x = w.input("x", {c.oh, width, ch}), y = w.output("y", {out_count});
        // Weights and biases lie in 1 to 2 and inputs in -1 to 1, so results stay between -1 and 4
        // and cannot be mistaken for the marker.
        w.op(NN_OP_CONV2D_DW_NHWC, {x}, {y}, {1, 1, 1, 1, 0, 0, c.oh, width},
             {w.weight(random_values(ch, 1, 2, 1)), w.weight(random_values(ch, 1, 2, 2))});
        NnTestContext t(w.finish());
        ASSERT_NE(t.ctx, nullptr);
        t.set("x", random_values(c.oh * width * ch, -1, 1, 3));
        for (u32 part = 0; part < c.parts; part++) {
            // Refilled for each part, so that what is found afterwards was written by this part
            // alone.
            t.set("y", std::vector<f32>(out_count, kSentinel));
            const NnKernelEnv env = nn_test_env(t.ctx, part, c.parts);
            nn_kernel_conv2d_dw_nhwc(&t.ctx->ops[0], &env);
            const std::vector<f32> got = t.get("y");
            for (u32 row = 0; row < c.oh; row++) {
                // The end row is exclusive, so the pair {0, 0} matches no row and stands for a
                // part without work.
                const bool mine = row >= c.rows[part].first && row < c.rows[part].second;
                for (u32 i = 0; i < width * ch; i++) {
                    // Checks both directions: every element of the part's own rows is written, and
                    // every other row keeps the marker.
                    EXPECT_EQ(got[row * width * ch + i] != kSentinel, mine) << c.oh << " part " << part << " row " << row;
                }
            }
        }
    }
}
