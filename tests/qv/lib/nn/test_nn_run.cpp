// Bindings, budgeted single-lane ticks, op parts and all-lane ticks.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// y = copy of x, 32 floats.
NnPlan copy_plan() {
    NnPlanWriter w;
    const u32 x = w.input("x", {32});
    const u32 y = w.output("y", {32});
    w.op(NN_OP_COPY, {x}, {y});
    return w.finish();
}

// `count` ops: y = x + 1 repeated through an arena tensor, so the result counts the ops run.
NnPlan counting_plan(u32 count, u32 elements) {
    NnPlanWriter w;
    const u32 x = w.input("x", {elements});
    const u32 y = w.output("y", {elements});
    const u32 one = w.weight({1.0f});
    w.op(NN_OP_COPY, {x}, {y});
    for (u32 i = 1; i < count; i++) w.op(NN_OP_ADD, {y}, {y}, {0, 1, 0, 2}, {one});
    return w.finish();
}

}  // namespace

TEST(NnBind, AWrongSizeIsRefusedAndTheEarlierBindingStays) {
    NnTestContext t(copy_plan());
    ASSERT_NE(t.ctx, nullptr);
    t.set("x", std::vector<f32>(32, 5.0f));
    std::vector<u8> small(100);
    TestLogCapture log;
    EXPECT_FALSE(nn_bind_input(t.ctx, "x", small.data(), 100));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_BINDING_SIZE, "x", 128u, 100u));
    log.clear();
    EXPECT_FALSE(nn_bind_output(t.ctx, "x", small.data(), 128));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_NO_SUCH_BINDING, "x"));
    t.run();
    EXPECT_EQ(t.get("y"), std::vector<f32>(32, 5.0f));
}

TEST(NnBind, LookupsSizesAndDtypes) {
    NnPlanWriter w;
    const u32 a = w.input("ids", {3}, NN_DTYPE_I64);
    const u32 b = w.input("ids", {2}, NN_DTYPE_I32);
    const u32 y = w.output("y", {3});
    w.op(NN_OP_NONE, {}, {});
    NnPlan plan = w.finish();
    EXPECT_EQ(nn_binding_find(&plan.plan()->inputs, "ids"), a);
    EXPECT_EQ(nn_binding_find(&plan.plan()->inputs, "nope"), NN_NONE);
    EXPECT_EQ(nn_binding_find(&plan.plan()->outputs, "y"), y);
    QV_UNUSED(b);
    NnTestContext t(plan);
    ASSERT_NE(t.ctx, nullptr);
    EXPECT_EQ(nn_binding_bytes(t.ctx, "ids", 1), 24u);
    EXPECT_EQ(nn_binding_bytes(t.ctx, "y", 0), 12u);
    EXPECT_EQ(nn_binding_bytes(t.ctx, "y", 1), 0u);
    EXPECT_EQ(nn_input_dtype(t.ctx, "ids"), (u32)NN_DTYPE_I64);
    EXPECT_EQ(nn_input_dtype(t.ctx, "y"), 0u);
    EXPECT_EQ(nn_input_dtype(t.ctx, nullptr), 0u);
    EXPECT_EQ(nn_input_dtype(nullptr, "ids"), 0u);
    u32 count = 7;
    EXPECT_EQ(nn_tensor_f32(t.ctx, a, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(nn_tensor_f32(t.ctx, 3, &count), nullptr);
    EXPECT_NE(nn_tensor_f32(t.ctx, y, &count), nullptr);
    EXPECT_EQ(count, 3u);
}

TEST(NnRun, AnUnboundBindingKeepsTheRunFromStarting) {
    NnTestContext t(copy_plan());
    ASSERT_NE(t.ctx, nullptr);
    ASSERT_TRUE(nn_bind_output(t.ctx, "y", nullptr, 128));
    TestLogCapture log;
    EXPECT_FALSE(nn_run_begin(t.ctx));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_NOT_BOUND, "output", "y"));
    EXPECT_EQ(nn_run_tick(t.ctx, 1), 2u);
    EXPECT_EQ(nn_run_remaining(t.ctx), 0u);
    log.clear();
    ASSERT_TRUE(nn_bind_input(t.ctx, "x", nullptr, 128));
    EXPECT_FALSE(nn_run_begin(t.ctx));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_NOT_BOUND, "input", "x"));
    EXPECT_FALSE(nn_run_begin(nullptr));
    EXPECT_EQ(nn_run_tick(nullptr, 1), 2u);
    EXPECT_EQ(nn_run_remaining(nullptr), 0u);
}

TEST(NnRun, TicksRunAtMostTheirBudget) {
    NnTestContext t(counting_plan(10, 4));
    ASSERT_NE(t.ctx, nullptr);
    t.set("x", std::vector<f32>{0, 10, 20, 30});
    EXPECT_EQ(nn_run_tick(t.ctx, 4), 2u);  // nothing begun yet
    ASSERT_TRUE(nn_run_begin(t.ctx));
    EXPECT_EQ(nn_run_remaining(t.ctx), 10u);
    EXPECT_EQ(nn_tick_span(t.ctx, 4), 4u);
    EXPECT_EQ(nn_run_tick(t.ctx, 4), 0u);
    EXPECT_EQ(t.get("y"), (std::vector<f32>{3, 13, 23, 33}));
    EXPECT_EQ(nn_run_remaining(t.ctx), 6u);
    EXPECT_EQ(nn_run_tick(t.ctx, 4), 0u);
    EXPECT_EQ(nn_tick_span(t.ctx, 4), 2u);
    EXPECT_EQ(nn_run_tick(t.ctx, 4), 1u);
    EXPECT_EQ(nn_run_tick(t.ctx, 4), 2u);
    EXPECT_EQ(t.get("y"), (std::vector<f32>{9, 19, 29, 39}));
    // A larger budget finishes in one tick; beginning again restarts an active run at op 0.
    ASSERT_TRUE(nn_run_begin(t.ctx));
    EXPECT_EQ(nn_run_tick(t.ctx, 3), 0u);
    ASSERT_TRUE(nn_run_begin(t.ctx));
    EXPECT_EQ(nn_run_remaining(t.ctx), 10u);
    EXPECT_EQ(nn_run_tick(t.ctx, 100), 1u);
    EXPECT_EQ(t.get("y"), (std::vector<f32>{9, 19, 29, 39}));
}

TEST(NnRunDeathTest, ABudgetOfZeroNeverAdvances) {
    NnTestContext t(copy_plan());
    ASSERT_TRUE(nn_run_begin(t.ctx));
    EXPECT_DEATH(nn_run_tick(t.ctx, 0), NN_MSG_TICK_ZERO);
}

TEST(NnParts, LargeOpsAreCutByWorkAndKind) {
    NnPlanWriter w;
    const u32 big = w.tensor({1u << 20});        // 4 MB
    const u32 small = w.tensor({51200});         // 200 KB
    const u32 mm = w.tensor({1000});
    NnOp add{}, add_small{}, copy{}, matmul{}, matmul_rows{}, transposed{};
    add.kind = add_small.kind = NN_OP_ADD;
    add.out[0] = big;
    add_small.out[0] = small;
    copy.kind = NN_OP_COPY;
    copy.out[0] = big;
    matmul.kind = matmul_rows.kind = NN_OP_MATMUL;
    matmul.out[0] = matmul_rows.out[0] = mm;
    const u32 one_row[4] = {1, 1, 512, 1000}, rows[4] = {1, 100, 512, 1000};
    memcpy(matmul.attr, one_row, sizeof one_row);
    memcpy(matmul_rows.attr, rows, sizeof rows);
    transposed.kind = NN_OP_TRANSPOSE;
    transposed.out[0] = NN_NONE;
    const NnTensorDesc* t = w.tensors.data();
    EXPECT_EQ(nn_op_parts(&add, t, 8), 16u);
    EXPECT_EQ(nn_op_parts(&matmul, t, 8), 3u);
    EXPECT_EQ(nn_op_parts(&matmul_rows, t, 8), 3u);
    EXPECT_EQ(nn_op_parts(&copy, t, 8), 1u);
    EXPECT_EQ(nn_op_parts(&add_small, t, 8), 1u);
    EXPECT_EQ(nn_op_parts(&transposed, t, 8), 1u);
    EXPECT_EQ(nn_op_parts(&add, t, 64), 64u);
    EXPECT_EQ(nn_op_parts(&add, t, 1), 2u);
}

TEST(NnRunLanes, AllLaneTicksGiveTheSingleLaneResultOnAnyLaneCount) {
    const u32 n = 1u << 17;  // 512 KB ops: split on two or more lanes
    NnTestContext t(counting_plan(7, n));
    ASSERT_NE(t.ctx, nullptr);
    std::vector<f32> x(n);
    for (u32 i = 0; i < n; i++) x[i] = (f32)(i % 1000);
    t.set("x", x);
    for (u32 lanes : kLaneCounts) {
        t.set("y", std::vector<f32>(n, -1.0f));
        u32 ticks = 0;
        nn_test_run_lanes(t.ctx, lanes, 3, &ticks);
        EXPECT_EQ(ticks, 3u) << lanes;
        const std::vector<f32> y = t.get("y");
        u32 wrong = 0;
        for (u32 i = 0; i < n; i++) wrong += y[i] != x[i] + 6.0f;
        EXPECT_EQ(wrong, 0u) << lanes << " lanes";
        if (lanes >= 2) {
            // The queue follows the lane count of the latest tick (it was sized for fewer before).
            EXPECT_EQ(t.ctx->queue_lanes, lanes);
            EXPECT_GE(t.ctx->task_capacity, 1 + 6 * nn_op_parts(&t.ctx->ops[1], t.ctx->tensors, lanes));
        }
    }
}

// By default an op takes the lanes its work is worth: a streaming op one lane per least share of
// bytes, a product one per least share of multiply-adds, never more than the lanes there are.
TEST(NnRunLanes, AnOpTakesTheLanesItsWorkIsWorth) {
    NnTestContext t(counting_plan(3, 1u << 17));  // 512 KB adds
    ASSERT_NE(t.ctx, nullptr);
    const NnOp* add = &t.ctx->ops[1];
    std::vector<u32> widths;
    auto record = [&] {
        run_lanes(16, [&](u32) {
            if (tctx_get()->lane == 0) {
                widths.push_back(nn_op_width(t.ctx, add));
                widths.push_back(nn_op_width(t.ctx, &t.ctx->ops[0]));  // a copy is never cut
                widths.push_back(nn_tick_width(t.ctx, 0, 3));
            }
        });
    };
    nn_set_lane_work(t.ctx, 0, 0);  // the defaults: a 512 KB add is worth one lane
    record();
    nn_set_lane_work(t.ctx, 128u << 10, 0);  // 128 KB a lane: four lanes
    record();
    nn_set_lane_work(t.ctx, 1, 1);  // every lane there is
    record();
    EXPECT_EQ(widths, (std::vector<u32>{1, 1, 1, 4, 1, 4, 16, 1, 16}));
    // Off the lanes there is one lane whatever the work.
    EXPECT_EQ(nn_op_width(t.ctx, add), 1u);
}

// From the engine frame's one-lane scope a tick worth more lanes wakes idle job lanes for its ops
// and gives the one-lane result.
TEST(NnRunLanes, AOneLaneScopeWakesTheLanesATickIsWorth) {
    const u32 n = 1u << 17;
    NnTestContext t(counting_plan(7, n));
    ASSERT_NE(t.ctx, nullptr);
    std::vector<f32> x(n);
    for (u32 i = 0; i < n; i++) x[i] = (f32)(i % 1000);
    t.set("x", x);
    t.set("y", std::vector<f32>(n, -1.0f));
    ASSERT_TRUE(nn_run_begin(t.ctx));
    u32 lanes_seen = 0;
    run_lanes(1, 8, [&](u32) {
        while (nn_run_tick_spmd(t.ctx, 3) == 0) {
        }
        lanes_seen = t.ctx->queue_lanes;
    });
    EXPECT_EQ(lanes_seen, 8u);  // the queue was sized for the job's eight lanes
    const std::vector<f32> y = t.get("y");
    u32 wrong = 0;
    for (u32 i = 0; i < n; i++) wrong += y[i] != x[i] + 6.0f;
    EXPECT_EQ(wrong, 0u);
}

TEST(NnRunLanes, AZeroBudgetOnAllLanesIsLoggedAndDoesNotAdvance) {
    NnTestContext t(copy_plan());
    ASSERT_TRUE(nn_run_begin(t.ctx));
    TestLogCapture log;
    std::atomic<u32> zeros{0};
    run_lanes(4, [&](u32) { zeros += nn_run_tick_spmd(t.ctx, 0) == 0; });
    EXPECT_EQ(zeros.load(), 4u);
    EXPECT_EQ(nn_run_remaining(t.ctx), 1u);
    EXPECT_EQ(log.count(LOG_ERROR, std::string("assert triggered: ") + NN_MSG_TICK_SPMD_ZERO), 4);
    std::atomic<u32> idle{0};
    nn_bind_output(t.ctx, "y", nullptr, 128);
    nn_run_begin(t.ctx);
    run_lanes(4, [&](u32) { idle += nn_run_tick_spmd(t.ctx, 1) == 2; });
    EXPECT_EQ(idle.load(), 4u);
}
