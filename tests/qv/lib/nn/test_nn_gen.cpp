// Generation contexts: creation, specialisation, bindings, budgeted and all-lane steps, hooks.
#include <gtest/gtest.h>

#include <atomic>

#include <string>

#include "qv/src/lib/nn/nn_gen.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/nn/nn_plan_writer.h"
#include "tests/qv/lib/nn/nn_whisper_toys.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// y = x + 1 over past + 1 values (the plan holds 64).
NnPlan growing_plan(u32 t_max = 64) {
    // With symbol 0 as the past length p, both byte sizes resolve to 4 * p + 4 and the first
    // dimension of x to p + 1. For p = 3 that is 16 bytes and 4 values; p = 63 fills the 256 bytes
    // that the plan reserves. The add takes its second operand from the one-value weight, repeated
    // for each output.
    NnPlanWriter w;
    const u32 x = w.input("x", {64});
    const u32 y = w.output("y", {64});
    const u32 one = w.weight({1.0f});
    w.op(NN_OP_ADD, {x}, {y}, {0, 1, 0, 2}, {one});
    w.gen_field(NN_GEN_TARGET_TENSOR, x, NN_GEN_FIELD_BYTES, 4, 4, 0);
    w.gen_field(NN_GEN_TARGET_TENSOR, y, NN_GEN_FIELD_BYTES, 4, 4, 0);
    w.gen_field(NN_GEN_TARGET_TENSOR, x, 0, 1, 1, 0);
    w.gen_t_max = t_max;
    return w.finish();
}

// Owns the plan, the counting allocator and the context made from them, so that all three live
// equally long. The destructor body destroys the context while the allocator and plan still exist,
// then checks that nothing is left allocated. It also runs after a failed creation, with gen null,
// which makes every such test a leak check too.
struct Gen {
    CountingAllocator alloc;
    NnPlan plan;
    NnGenContext* gen = nullptr;
    explicit Gen(NnPlan p, u32 t_max = 0, const std::vector<NnGenField>* fields = nullptr) : plan(std::move(p)) {
        // A t_max of 0 leaves the limit to the plan, and a null field list leaves the plan's own
        // fields in force.
        NnGenDesc d{plan.plan(), plan.size, &alloc.iface, t_max, fields ? fields->data() : nullptr,
                    fields ? (u32)fields->size() : 0};
        gen = nn_gen_context_create(&d);
    }
    ~Gen() {
        nn_gen_context_destroy(gen);
        EXPECT_EQ(alloc.live, 0);
    }
    // Symbol 0 is the past length and is held below t_max. The other two are free values that
    // matter only where a field refers to them.
    b32 spec(u32 a, u32 b = 0, u32 c = 0) {
        NnGenSymbols s{{a, b, c}};
        return nn_gen_specialize(gen, &s);
    }
};

// A field makes one number of a tensor or op depend on a symbol: the resolved value is mul *
// symbol[sym] + add. Target 0 addresses a tensor and target 1 an op, with index choosing which
// one.
NnGenField field(u32 target, u32 index, u32 f, i32 mul, i32 add, u32 sym) {
    NnGenField r{};
    r.target = target;
    r.index = index;
    r.field = f;
    r.extent = NnGenExtent{mul, add, sym};
    return r;
}

}  // namespace

TEST(NnGen, TMaxComesFromTheDescOrThePlan) {
    Gen from_plan(growing_plan(64));
    ASSERT_NE(from_plan.gen, nullptr);
    EXPECT_EQ(nn_gen_t_max(from_plan.gen), 64u);
    EXPECT_EQ(nn_gen_field_count(from_plan.gen), 3u);
    // A limit in the desc wins over the one in the plan: 10 here, although the plan says 64.
    Gen from_desc(growing_plan(64), 10);
    EXPECT_EQ(nn_gen_t_max(from_desc.gen), 10u);
    TestLogCapture log;
    // With 0 in both the desc and the plan there is no limit to take, so creation must return null
    // and log one error.
    Gen none(growing_plan(0));
    EXPECT_EQ(none.gen, nullptr);
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), NN_GEN_MSG_NO_T_MAX);
    EXPECT_EQ(nn_gen_t_max(nullptr), 0u);
    EXPECT_EQ(nn_gen_symbol(nullptr, 0), 0u);
    EXPECT_EQ(nn_gen_op_count(nullptr), 0u);
}

TEST(NnGen, FieldsOutOfRangeFailCreationWithTheirPosition) {
    // The first and third lists start with valid entries, so the expected positions 1 and 2 show
    // that the message counts within the supplied list and names the entry at fault, not just the
    // first one.
    const std::vector<NnGenField> bad[] = {
        {field(0, 0, 4, 4, 4, 0), field(2, 0, 0, 1, 0, 0)},  // target 2
        {field(0, 0, 6, 1, 0, 0)},                           // tensor field 6
        {field(0, 0, 0, 1, 0, 0), field(0, 1, 0, 1, 0, 0), field(1, 0, 11, 1, 0, 0)},  // op field 11
        {field(0, 0, 4, 1, 0, 3)},                           // symbol 3
        {field(0, 5, 4, 1, 0, 0)},                           // tensor 5 of 2
        {field(1, 1, 0, 1, 0, 0)},                           // op 1 of 1
    };
    const u32 position[] = {1, 0, 2, 0, 0, 0};
    for (size_t i = 0; i < std::size(bad); i++) {
        TestLogCapture log;
        Gen g(growing_plan(), 0, &bad[i]);  // the destructor proves nothing stayed allocated
        EXPECT_EQ(g.gen, nullptr) << i;
        EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_GEN_MSG_FIELD_RANGE, position[i])) << i;
    }
}

TEST(NnGen, SpecializeRewritesSizesAndRefusesAPastAtTMax) {
    Gen g(growing_plan());
    ASSERT_NE(g.gen, nullptr);
    EXPECT_FALSE(nn_gen_specialize(g.gen, nullptr));
    EXPECT_FALSE(nn_gen_specialize(nullptr, nullptr));
    // The fields use symbol 0 only: 4 * 3 + 4 = 16 bytes and 3 + 1 = 4 values. Symbols 1 and 2
    // change no size, but they are still stored and can be read back; an index of 3 is out of
    // range and reads as 0.
    ASSERT_TRUE(g.spec(3, 7, 9));
    EXPECT_EQ(nn_gen_binding_bytes(g.gen, "x", 1), 16u);
    EXPECT_EQ(nn_gen_tensors(g.gen)[0].dims[0], 4u);
    EXPECT_EQ(nn_gen_symbol(g.gen, 1), 7u);
    EXPECT_EQ(nn_gen_symbol(g.gen, 3), 0u);
    TestLogCapture log;
    // A step needs room for past + 1 values, so the past must stay below t_max: 64 is refused and
    // 63 is the largest accepted. The refusal has to leave the sizes and symbols of the earlier
    // call untouched.
    EXPECT_FALSE(g.spec(64));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_GEN_MSG_PAST, 64u, 64u));
    EXPECT_EQ(nn_gen_binding_bytes(g.gen, "x", 1), 16u);  // the previous specialisation stays
    EXPECT_EQ(nn_gen_symbol(g.gen, 0), 3u);
    EXPECT_EQ(g.gen->specialized, 1u);
    ASSERT_TRUE(g.spec(63));
    EXPECT_EQ(nn_gen_binding_bytes(g.gen, "y", 0), 256u);
    // An unknown name reports 0 bytes instead of failing.
    EXPECT_EQ(nn_gen_binding_bytes(g.gen, "nope", 0), 0u);
}

TEST(NnGen, ResolvedValuesAreCheckedAgainstThePlan) {
    NnPlanWriter w;
    // The parent holds 16 floats (64 bytes), and the view v covers 4 of them (16 bytes) from
    // offset 0. The cases below rewrite either the byte size of y (field 4) or the offset of v
    // (field 5).
    const u32 parent = w.tensor({16});
    const u32 v = w.view(parent, 0, {4});
    const u32 y = w.output("y", {4});
    w.op(NN_OP_COPY, {v}, {y});
    NnPlan plan = w.finish();
    struct Case {
        const char* what;
        std::vector<NnGenField> fields;
        u32 sym1;
        std::string message;  // empty: accepted
    };
    // With symbol 1 = 2 the size of y becomes -2, then -2 + 100 = 98 against a planned 16. With
    // symbol 1 = 12 the view starts at 48 and ends at 48 + 16 = 64, exactly the parent's end; one
    // byte more gives 65. A symbol 1 of 12 is accepted with a t_max of 8, as only the past is held
    // to that limit.
    const Case cases[] = {
        {"negative", {field(0, y, 4, -1, 0, 1)}, 2, qv_test_msg(NN_GEN_MSG_NEGATIVE, 0u, (i64)-2)},
        {"large add over the plan size", {field(0, y, 4, -1, 100, 1)}, 2, qv_test_msg(NN_GEN_MSG_OVER_T_MAX, y, 98u, 16u)},
        {"view ends at its parent's size", {field(0, v, 5, 4, 0, 1)}, 12, ""},
        {"view one byte over", {field(0, v, 5, 4, 1, 1)}, 12,
         qv_test_msg(NN_GEN_MSG_VIEW_ESCAPES, v, 49u, 65u, 64u)},
    };
    for (const Case& c : cases) {
        Gen g(plan, 8, &c.fields);
        ASSERT_NE(g.gen, nullptr) << c.what;
        TestLogCapture log;
        EXPECT_EQ(g.spec(0, c.sym1), c.message.empty()) << c.what;
        if (c.message.empty()) {
            EXPECT_EQ(log.count(), 0u) << c.what;
        } else {
            EXPECT_EQ(log.only(LOG_ERROR, "nn"), c.message) << c.what;
        }
        // Each case has a fresh context, so a refused first specialisation must leave it
        // unspecialised.
        EXPECT_EQ(g.gen->specialized, c.message.empty() ? 1u : 0u) << c.what;
    }
}

TEST(NnGen, RewrittenOpAttributesAreCheckedAgain) {
    // A field that writes a transpose permutation entry, or a copy extent past its tensors.
    NnPlanWriter w;
    const u32 x = w.input("x", {2, 3});
    const u32 y = w.output("y", {3, 2});
    w.op(NN_OP_TRANSPOSE, {x}, {y}, {1, 0, 2, 3, 2, 3, 1, 1});
    NnPlan plan = w.finish();
    // This field writes the op's first attribute, the first permutation entry, straight from
    // symbol 1. The value 1 reproduces the planned op; 4 is no axis of a four-axis shape and must
    // be refused.
    const std::vector<NnGenField> perm = {field(1, 0, 0, 1, 0, 1)};
    Gen g(plan, 8, &perm);
    ASSERT_NE(g.gen, nullptr);
    EXPECT_TRUE(g.spec(0, 1));
    TestLogCapture log;
    EXPECT_FALSE(g.spec(0, 4));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_TRANSPOSE_ENTRY, 0u, 0u, 4u));
    log.clear();
    std::vector<u8> buf(24);
    // Unlike a past at t_max, a refusal by the attribute check leaves no usable specialisation,
    // although spec(0, 1) succeeded before. Binding is then rejected as too early until a new call
    // succeeds.
    EXPECT_FALSE(nn_gen_bind_input(g.gen, "x", buf.data(), 24));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_GEN_MSG_BIND_EARLY, "x"));
    // Attribute 4 is the first input extent. Set to 5 it asks for 5 * 3 floats, 60 bytes, from an
    // input of 24. The check looks for this message among those logged, so others may accompany
    // it.
    const std::vector<NnGenField> extent = {field(1, 0, 4, 1, 0, 1)};
    Gen e(plan, 8, &extent);
    log.clear();
    EXPECT_FALSE(e.spec(0, 5));
    EXPECT_TRUE(log.has(LOG_ERROR, "nn", qv_test_msg(NN_MSG_OP_SLOT_SHORT, 0u, "transpose", 60u, "input", 0u, 24u)));
}

TEST(NnGen, APlanWithoutFieldsSpecializesToItsOwnTables) {
    NnPlanWriter w;
    const u32 x = w.input("x", {8});
    const u32 y = w.output("y", {8});
    w.op(NN_OP_RELU, {x}, {y});
    w.gen_t_max = 4;
    NnPlan plan = w.finish();
    Gen g(plan);
    ASSERT_NE(g.gen, nullptr);
    ASSERT_TRUE(g.spec(2, 5, 6));
    // Without fields the symbols have nothing to act on, so the tensor and op tables must equal
    // the context's own byte for byte, whatever values are passed.
    EXPECT_EQ(memcmp(nn_gen_tensors(g.gen), g.gen->context->tensors, sizeof(NnTensorDesc) * 2), 0);
    EXPECT_EQ(memcmp(nn_gen_ops(g.gen), g.gen->context->ops, sizeof(NnOp)), 0);
    EXPECT_EQ(g.gen->heavy_count, 0u);
}

TEST(NnGen, BindingsFollowTheCurrentSizes) {
    Gen g(growing_plan());
    std::vector<f32> x(64), y(64);
    TestLogCapture log;
    // Binding and starting a step both depend on the current sizes, so each is refused until the
    // first specialisation has succeeded.
    EXPECT_FALSE(nn_gen_bind_input(g.gen, "x", x.data(), 256));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_GEN_MSG_BIND_EARLY, "x"));
    log.clear();
    EXPECT_FALSE(nn_gen_step_begin(g.gen));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), NN_GEN_MSG_STEP_EARLY);
    ASSERT_TRUE(g.spec(1));
    log.clear();
    // The size given must match the specialised one: with a past of 1 it is 8 bytes, and the 256
    // bytes of the whole plan are refused even though that buffer is large enough.
    EXPECT_FALSE(nn_gen_bind_input(g.gen, "x", x.data(), 256));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_GEN_MSG_BIND_SIZE, "x", 8u, 256u));
    log.clear();
    // Inputs and outputs are looked up separately, so the name of an input is unknown as an
    // output.
    EXPECT_FALSE(nn_gen_bind_output(g.gen, "x", x.data(), 8));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_GEN_MSG_NO_BINDING, "x"));
    ASSERT_TRUE(nn_gen_bind_input(g.gen, "x", x.data(), 8));
    log.clear();
    EXPECT_FALSE(nn_gen_step_begin(g.gen));
    EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_NOT_BOUND, "output", "y"));
    ASSERT_TRUE(nn_gen_bind_output(g.gen, "y", y.data(), 8));
    x[0] = 1;
    x[1] = 2;
    x[2] = 50;
    ASSERT_TRUE(nn_gen_step_begin(g.gen));
    EXPECT_EQ(nn_gen_steps_left(g.gen), 1u);
    // A budget larger than the number of ops left is fine: the single op runs and the tick returns
    // 1, the value for a step that ended in this call.
    EXPECT_EQ(nn_gen_step_tick(g.gen, 5), 1u);
    EXPECT_EQ(y[0], 2.0f);
    EXPECT_EQ(y[1], 3.0f);
    EXPECT_EQ(y[2], 0.0f);  // past the specialised size nothing is written
}

TEST(NnGen, BudgetOfOneFinishesNOpsInNTicks) {
    NnPlanWriter w;
    const u32 x = w.input("x", {4});
    const u32 y = w.output("y", {4});
    const u32 one = w.weight({1.0f});
    w.op(NN_OP_COPY, {x}, {y});
    // The adds work in place on y, so each skipped or repeated op would show in the result: 1
    // after the copy, then 5 after four adds.
    for (u32 i = 0; i < 4; i++) w.op(NN_OP_ADD, {y}, {y}, {0, 1, 0, 2}, {one});
    w.gen_t_max = 2;
    Gen g(w.finish());
    std::vector<f32> xs(4, 1.0f), ys(4);
    ASSERT_TRUE(g.spec(0));
    ASSERT_TRUE(nn_gen_bind_input(g.gen, "x", xs.data(), 16));
    ASSERT_TRUE(nn_gen_bind_output(g.gen, "y", ys.data(), 16));
    // A tick returns 2 when no step is running, 0 while ops remain and 1 on the call that ends the
    // step. Five ops with a budget of one therefore give four zeros, one 1, and 2 from then on.
    EXPECT_EQ(nn_gen_step_tick(g.gen, 1), 2u);
    ASSERT_TRUE(nn_gen_step_begin(g.gen));
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(nn_gen_step_tick(g.gen, 1), 0u) << i;
    EXPECT_EQ(nn_gen_steps_left(g.gen), 1u);
    EXPECT_EQ(nn_gen_step_tick(g.gen, 1), 1u);
    EXPECT_EQ(nn_gen_step_tick(g.gen, 1), 2u);
    EXPECT_EQ(nn_gen_steps_left(g.gen), 0u);
    EXPECT_EQ(ys, std::vector<f32>(4, 5.0f));
    EXPECT_EQ(nn_gen_step_spmd(nullptr), 2u);
    EXPECT_EQ(nn_gen_step_spmd(g.gen), 2u);
}

namespace {

// x (2000) + 1 -> h; logits = h . B (2000 x 2000, the one heavy product); y = logits * 2.
constexpr u32 kN = 2000;
NnPlan heavy_plan() {
    NnPlanWriter w;
    const u32 x = w.input("x", {kN});
    const u32 y = w.output("y", {kN});
    const u32 h = w.tensor({kN});
    const u32 logits = w.tensor({kN});
    const u32 one = w.weight({1.0f});
    const u32 two = w.weight({2.0f});
    const u32 b = w.weight(random_values(kN * kN, -1.0f, 1.0f, 7));
    w.op(NN_OP_ADD, {x}, {h}, {0, 1, 0, 2}, {one});
    w.op(NN_OP_MATMUL, {h}, {logits}, {1, 1, kN, kN, 2}, {b});
    w.op(NN_OP_MUL, {logits}, {y}, {0, 1, 0, 2}, {two});
    w.gen_t_max = 4;
    return w.finish();
}

}  // namespace

TEST(NnGen, AllLaneStepsMatchTheSingleLaneStep) {
    Gen g(heavy_plan());
    ASSERT_NE(g.gen, nullptr);
    ASSERT_EQ(g.gen->heavy_count, 1u);
    EXPECT_EQ(g.gen->heavy[0], 1u);
    const std::vector<f32> x = random_values(kN, -1.0f, 1.0f, 3);
    std::vector<f32> y(kN);
    ASSERT_TRUE(g.spec(0));
    ASSERT_TRUE(nn_gen_bind_input(g.gen, "x", (void*)x.data(), kN * 4));
    ASSERT_TRUE(nn_gen_bind_output(g.gen, "y", y.data(), kN * 4));
    {
        // The reference result comes from one lane that runs a single op per tick, which also
        // takes the heavy product through the budgeted path.
        TestLaneScope lane;
        ASSERT_TRUE(nn_gen_step_begin(g.gen));
        while (nn_gen_step_tick(g.gen, 1) == 0) {
        }
    }
    const std::vector<f32> single = y;
    for (u32 lanes : {1u, 4u, 16u}) {
        // Clearing y keeps the previous result from passing for a new one if a step writes
        // nothing.
        std::fill(y.begin(), y.end(), 0.0f);
        // The step is begun once, before the lanes start; then every lane must make the all-lane
        // call and get 1 back.
        ASSERT_TRUE(nn_gen_step_begin(g.gen));
        std::atomic<u32> bad{0};
        run_lanes(lanes, [&](u32) {
            if (nn_gen_step_spmd(g.gen) != 1) bad++;
        });
        EXPECT_EQ(bad.load(), 0u);
        EXPECT_EQ(nn_gen_steps_left(g.gen), 0u);
        EXPECT_EQ(memcmp(y.data(), single.data(), kN * 4), 0) << lanes << " lanes";
    }
}

namespace {

// The counter is atomic because the hook runs inside the lanes. The other members are plain, which
// relies on one lane making the call in each step.
struct HookLog {
    std::atomic<u32> calls{0};
    i32 result = 0;
    const NnOp* op = nullptr;
    const void* in0 = nullptr;
};

// A non-zero return means the hook has written the product itself; 0 leaves the output for the
// lanes to compute.
i32 fill_hook(void* user, const NnOp* op, const void* in0, void* out0) {
    HookLog* h = (HookLog*)user;
    h->calls++;
    h->op = op;
    h->in0 = in0;
    if (h->result) {
        f32* out = (f32*)out0;
        for (u32 i = 0; i < kN; i++) out[i] = 3.0f;
    }
    return h->result;
}

}  // namespace

TEST(NnGen, AHookThatTakesTheProductFeedsTheLaterOps) {
    Gen g(heavy_plan());
    std::vector<f32> x(kN, 0.5f), y(kN);
    ASSERT_TRUE(g.spec(0));
    ASSERT_TRUE(nn_gen_bind_input(g.gen, "x", x.data(), kN * 4));
    ASSERT_TRUE(nn_gen_bind_output(g.gen, "y", y.data(), kN * 4));
    HookLog hook;
    const NnMatmulHook h{&hook, fill_hook};
    nn_gen_set_matmul_hook(g.gen, &h);
    nn_gen_set_matmul_hook(nullptr, &h);
    hook.result = 1;
    ASSERT_TRUE(nn_gen_step_begin(g.gen));
    run_lanes(4, [&](u32) { nn_gen_step_spmd(g.gen); });
    // Four lanes run the step, yet the hook is called once. It receives the op from the
    // specialised table, not from the plan, and its 3.0 doubled by the last op gives the 6.0
    // expected in y.
    EXPECT_EQ(hook.calls.load(), 1u);
    EXPECT_EQ(hook.op, &nn_gen_ops(g.gen)[1]);
    EXPECT_EQ(((const f32*)hook.in0)[0], 1.5f);  // the light op before ran first
    EXPECT_EQ(y, std::vector<f32>(kN, 6.0f));
    // A hook that declines leaves the product to the lanes.
    hook.result = 0;
    ASSERT_TRUE(nn_gen_step_begin(g.gen));
    run_lanes(4, [&](u32) { nn_gen_step_spmd(g.gen); });
    // The hook is asked again in every step, so declining once would not switch it off.
    EXPECT_EQ(hook.calls.load(), 2u);
    EXPECT_NE(y[0], 6.0f);
}

// The all-lane step of a plan without heavy products, and the speech pipeline's all-lane tick
// through it, many times over: no lane may leave a step early and strand the others at its last
// meeting. Runs in a child (this program again, the disabled test selected) so that a stranded
// lane fails the test instead of hanging it.
TEST(NnGenChild, DISABLED_ManyAllLaneSteps) {
    Gen g(growing_plan());
    ASSERT_NE(g.gen, nullptr);
    ASSERT_EQ(g.gen->heavy_count, 0u);
    // A past of 0 makes both bindings one float, so each step costs almost nothing and the lanes
    // spend their time in the meetings under test.
    std::vector<f32> xs(1, 1.0f), ys(1);
    ASSERT_TRUE(g.spec(0));
    ASSERT_TRUE(nn_gen_bind_input(g.gen, "x", xs.data(), 4));
    ASSERT_TRUE(nn_gen_bind_output(g.gen, "y", ys.data(), 4));
    for (u32 lanes : {1u, 4u, 16u}) {
        std::atomic<u32> bad{0};
        run_lanes(lanes, [&](u32 lane) {
            for (u32 step = 0; step < 100; step++) {
                if (lane == 0) {
                    xs[0] = (f32)step;
                    if (!nn_gen_step_begin(g.gen)) bad++;
                }
                // Lane 0 alone changes the input and begins the step. The others wait here, since
                // entering the step before it has begun would return 2 instead of 1.
                lane_sync(tctx_get(), __FILE__, __LINE__);
                if (nn_gen_step_spmd(g.gen) != 1) bad++;
                if (lane == 0 && ys[0] != (f32)step + 1.0f) bad++;
                if (nn_gen_step_spmd(g.gen) != 2) bad++;  // the step is over on every lane
            }
        });
        EXPECT_EQ(bad.load(), 0u) << lanes << " lanes";
    }
    // The speech tick with a budget that covers a whole decoder step: every step goes through
    // the all-lane step. 25 passes of 4 steps each.
    const std::vector<f32> clip = random_values(32000, -0.5f, 0.5f, 4);
    for (u32 lanes : {1u, 4u, 16u}) {
        NnWhisperToy t({}, NnToyDecoder{}, lanes);
        ASSERT_NE(t.w, nullptr);
        ASSERT_EQ(t.w->decoder->heavy_count, 0u);
        for (u32 pass = 0; pass < 25; pass++) {
            // The audio is set once for each pass, before the lanes start. The step count of 4
            // checked after every pass shows that it starts again with new audio.
            ASSERT_TRUE(nn_whisper_set_audio(t.w, clip.data(), (u32)clip.size()));
            std::atomic<u32> bad{0};
            run_lanes(lanes, [&](u32) {
                u32 r = 0;
                while ((r = nn_whisper_tick_spmd(t.w, 64)) == 0) {
                }
                if (r != 1) bad++;
            });
            ASSERT_EQ(bad.load(), 0u) << lanes << " lanes, pass " << pass;
            ASSERT_EQ(t.text(), " hello world!") << lanes << " lanes, pass " << pass;
            ASSERT_EQ(t.w->steps, 4u);
        }
    }
}

TEST(NnGen, AllLaneStepsNeverStrandALane) {
    char exe[1024];
    ASSERT_TRUE(os_exe_path(exe, sizeof exe));
    // The quotes keep a path with spaces together. The filter names the child test by its text, so
    // the two must be renamed together.
    const std::string cmd = std::string("\"") + exe +
                            "\" --gtest_filter=NnGenChild.DISABLED_ManyAllLaneSteps --gtest_also_run_disabled_tests";
    OsProcess p;
    ASSERT_NE(os_process_start(&p, cmd.c_str(), nullptr), nullptr);
    i32 code = -1;
    u32 waited_ms = 0;
    // Only the sleeps are counted, 2 ms each, so the real limit is somewhat above 300 s.
    while (os_process_poll(&p, &code) && waited_ms < 300000) {
        os_sleep_us(2000);
        waited_ms += 2;
    }
    // One more poll counts a child that ended during the last sleep. Killing and closing come
    // before the assertion because a failed ASSERT returns at once and would leave the process
    // running.
    const bool ended = !os_process_poll(&p, &code);
    if (!ended) os_process_kill(&p);
    os_process_close(&p);
    ASSERT_TRUE(ended) << "a lane was stranded: the steps did not end within 300 s";
    // The child's own failed expectations reach this test only through its exit code.
    EXPECT_EQ(code, 0);
}
