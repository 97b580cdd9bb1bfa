// Plan validation and context creation.
#include <gtest/gtest.h>

#include <functional>

#include "tests/qv/lib/nn/nn_plan_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

// x and y bound by the caller, t in the arena, one weight of four values, y = x + x.
struct BasePlan {
    // Public to the cases, which patch its records in place before finish() turns them into a
    // plan.
    NnPlanWriter w;
    // Indices, not pointers: x, y and t are tensors 0, 1 and 2, and wt is weight 0. The numbers in
    // the expected messages depend on this order, and the first tensor or view a case adds gets
    // index 3.
    u32 x, y, t, wt;
    BasePlan() {
        x = w.input("x", {4});
        y = w.output("y", {4});
        // Four f32 values make 16 bytes, which is also the whole arena until a case adds another
        // tensor.
        t = w.tensor({4});
        // The payload is these 16 bytes, the size that the weight messages report.
        wt = w.weight({1, 2, 3, 4});
        // This is op 0. A case that appends its own op therefore expects op 1 in its message,
        // while a case that patches w.ops[0] expects op 0.
        w.op(NN_OP_ADD, {x, x}, {y});
    }
};

// One row of the table: an edit that introduces one defect, or a change that must stay legal, and
// the outcome of creating a context from the result.
struct CreateCase {
    const char* name;
    // Gets a fresh plan for each case, so edits cannot affect one another. It runs before the plan
    // is serialized and may write field values that the writer's own calls would not produce.
    std::function<void(BasePlan&)> edit;
    const char* message;  // null: creation succeeds
};

// Builds the base plan, applies the edit, serializes, and tries to create a context. A refusal
// must return null with the expected error in the log; a success must log nothing at all.
void expect_create(const CreateCase& c) {
    BasePlan b;
    c.edit(b);
    // Has to follow the edit, since the blob is made from the writer's records as they stand now.
    NnPlan plan = b.w.finish();
    CountingAllocator alloc;
    // Capturing starts before creation, so the messages logged while the plan is checked are seen.
    TestLogCapture log;
    NnContextDesc d{plan.plan(), plan.size, &alloc.iface};
    NnContext* ctx = nn_context_create(&d);
    if (c.message) {
        EXPECT_EQ(ctx, nullptr) << c.name;
        EXPECT_EQ(log.only(LOG_ERROR, "nn"), c.message) << c.name;
    } else {
        EXPECT_NE(ctx, nullptr) << c.name << ": " << log.text();
        EXPECT_EQ(log.count(), 0u) << c.name << ": " << log.text();
    }
    // Also reached with a null context after a refusal, which destroy accepts.
    nn_context_destroy(ctx);
    // Covers both outcomes: a refused plan must give back whatever was allocated before the defect
    // was found, and an accepted one must be released in full by destroy.
    EXPECT_EQ(alloc.live, 0) << c.name;
}

}  // namespace

// The order of the checks matters to the expected messages: when a plan breaks several rules, the
// message belongs to the check that runs first. A case should therefore break one rule, or count
// on an earlier check catching it.
TEST(NnPlan, CreationRefusesEachPlanDefectWithItsMessageAndKeepsNothing) {
    // The unedited plan comes first and must succeed, which shows that later refusals come from
    // their edits. Sizes in the messages are bytes. Moving t to offset 4 makes it end at 4 + 16 =
    // 20 in an arena of 16. Moving the weight to offset 8 makes it end at 24 in a payload of 16.
    // For the add, attr[0] and attr[1] are the broadcast modes of its operands, attr[2] is the
    // inner extent, and attr[3] = 2 takes the second operand from weight slot 0.
    const CreateCase cases[] = {
        {"base plan", [](BasePlan&) {}, nullptr},
        {"version 17", [](BasePlan& b) { b.w.format_version = 17; }, qv_test_msg(NN_MSG_FORMAT_VERSION, 17u, 18u)},
        {"version 19", [](BasePlan& b) { b.w.format_version = 19; }, qv_test_msg(NN_MSG_FORMAT_VERSION, 19u, 18u)},
        {"external weights with a complete payload", [](BasePlan& b) { b.w.flags = NN_PLAN_FLAG_EXTERNAL_WEIGHTS; },
         NN_MSG_EXTERNAL_WEIGHTS},
        {"kind 46", [](BasePlan& b) { b.w.ops[0].kind = NN_OP_COUNT; }, qv_test_msg(NN_MSG_NO_KERNEL, 0u, 46u)},
        {"kind 1000", [](BasePlan& b) { b.w.ops[0].kind = 1000; }, qv_test_msg(NN_MSG_NO_KERNEL, 0u, 1000u)},
        {"input slot past the tensors", [](BasePlan& b) { b.w.ops[0].in[2] = 3; },
         qv_test_msg(NN_MSG_OP_INPUT_RANGE, 0u, 2u, 3u, 3u)},
        {"output slot past the tensors", [](BasePlan& b) { b.w.ops[0].out[1] = 7; },
         qv_test_msg(NN_MSG_OP_OUTPUT_RANGE, 0u, 1u, 7u, 3u)},
        {"weight slot past the weights", [](BasePlan& b) { b.w.ops[0].weight[1] = 1; },
         qv_test_msg(NN_MSG_OP_WEIGHT_RANGE, 0u, 1u, 1u, 1u)},
        {"all slots unused pass the index checks", [](BasePlan& b) { b.w.op(NN_OP_NONE, {}, {}); }, nullptr},
        {"transpose entry 4",
         [](BasePlan& b) { b.w.op(NN_OP_TRANSPOSE, {b.x}, {b.t}, {0, 1, 4, 4, 1, 1, 1, 4}); },
         qv_test_msg(NN_MSG_TRANSPOSE_ENTRY, 1u, 2u, 4u)},
        {"broadcast mode 4", [](BasePlan& b) { b.w.ops[0].attr[1] = 4; }, qv_test_msg(NN_MSG_BROADCAST_MODE, 0u, 0u, 4u)},
        {"modes 0 and 1 with a zero inner extent", [](BasePlan& b) { b.w.ops[0].attr[1] = 1; }, nullptr},
        {"mode 2 with a zero inner extent", [](BasePlan& b) { b.w.ops[0].attr[1] = 2; },
         qv_test_msg(NN_MSG_BROADCAST_ZERO_EXTENT, 0u)},
        {"mode 3 with a zero inner extent", [](BasePlan& b) { b.w.ops[0].attr[0] = 3; },
         qv_test_msg(NN_MSG_BROADCAST_ZERO_EXTENT, 0u)},
        {"input binding past the tensors", [](BasePlan& b) { b.w.inputs.push_back({"z", 9}); },
         qv_test_msg(NN_MSG_INPUT_BINDING_RANGE, 1u, 9u, 3u)},
        {"output binding past the tensors", [](BasePlan& b) { b.w.outputs[0].second = 3; },
         qv_test_msg(NN_MSG_OUTPUT_BINDING_RANGE, 0u, 3u, 3u)},
        {"arena tensor past the arena", [](BasePlan& b) { b.w.tensors[b.t].arena_offset = 4; },
         qv_test_msg(NN_MSG_TENSOR_PAST_ARENA, 2u, 20u, 16u)},
        {"bound roots are not placed in the arena",
         [](BasePlan& b) { b.w.tensors[b.x].arena_offset = b.w.tensors[b.y].arena_offset = 0x7FFFFFF0u; }, nullptr},
        {"view of a tensor past the table", [](BasePlan& b) { b.w.view(b.t, 0, {1}); b.w.tensors.back().alias_parent = 8; },
         qv_test_msg(NN_MSG_TENSOR_ALIAS_RANGE, 3u, 8u, 4u)},
        {"two views naming each other",
         [](BasePlan& b) {
             // v is tensor 3 and u is tensor 4.
             const u32 v = b.w.view(b.t, 0, {1});
             const u32 u = b.w.view(v, 0, {1});
             // Closes the loop 3 to 4 to 3, which can only be done once u exists. Following
             // parents would never reach a root, so the walk has to detect the cycle; tensor 3 is
             // reported.
             b.w.tensors[v].alias_parent = u;
         },
         qv_test_msg(NN_MSG_TENSOR_ALIAS_CYCLE, 3u)},
        {"chain of views fitting with the summed offset",
         [](BasePlan& b) { b.w.view(b.w.view(b.t, 4, {2}), 4, {1}); }, nullptr},
        {"chain of views past the root with the summed offset",
         [](BasePlan& b) { b.w.view(b.w.view(b.t, 4, {3}), 12, {1}); },
         qv_test_msg(NN_MSG_TENSOR_VIEW_PAST_ROOT, 4u, 4u, 16u, 16u)},
        {"weight past the payload", [](BasePlan& b) { b.w.weights[0].payload_offset = 8; },
         qv_test_msg(NN_MSG_WEIGHT_PAST_PAYLOAD, 0u, 24u, 16u)},
        // Beyond the index checks: each kind's required slots and extents.
        {"required operand slot left unused", [](BasePlan& b) { b.w.ops[0].in[1] = NN_NONE; },
         qv_test_msg(NN_MSG_OP_SLOT_UNUSED, 0u, "add", "input", 1u)},
        {"required weight slot left unused", [](BasePlan& b) { b.w.ops[0].attr[3] = 2; },
         qv_test_msg(NN_MSG_OP_SLOT_UNUSED, 0u, "add", "weight", 0u)},
        {"weight operand", [](BasePlan& b) { b.w.ops[0].attr[3] = 2; b.w.ops[0].weight[0] = b.wt; }, nullptr},
        {"operand smaller than the output",
         [](BasePlan& b) { b.w.ops[0].in[1] = b.w.view(b.t, 4, {3}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 0u, "add", 16ull, "input", 1u, 12u)},
        {"broadcast row operand shorter than the rows",
         [](BasePlan& b) {
             // A view of one value, so this operand offers 4 bytes.
             b.w.ops[0].in[1] = b.w.view(b.t, 0, {1});
             b.w.ops[0].attr[1] = 3;
             // An inner extent of 2 splits the four output values into two rows. Mode 3 reads one
             // value per row, so the operand needs 2 * 4 = 8 bytes.
             b.w.ops[0].attr[2] = 2;
         },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 0u, "add", 8ull, "input", 1u, 4u)},
        {"copy into a larger output", [](BasePlan& b) { b.w.op(NN_OP_COPY, {b.w.view(b.t, 0, {2})}, {b.y}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "copy", 16ull, "input", 0u, 8u)},
        {"reflect pad as long as the row",
         [](BasePlan& b) { b.w.op(NN_OP_PAD1D, {b.x}, {b.t}, {2, 0, 1, 0, 1, 2}); },
         qv_test_msg(NN_MSG_OP_PAD_ROWS, 1u, "pad1d", 2u, 2u, 0u, 1u)},
        {"reduce_max of empty rows", [](BasePlan& b) { b.w.op(NN_OP_REDUCE_MAX, {b.x}, {b.t}, {1, 0}); },
         qv_test_msg(NN_MSG_OP_EMPTY_ROWS, 1u, "reduce_max")},
        {"gather rows past its table",
         [](BasePlan& b) { b.w.op(NN_OP_GATHER, {}, {b.t}, {2, 2, 4, 0, 1}, {b.wt}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "gather", 32ull, "weight", 0u, 16u)},
        {"layernorm scale shorter than a row",
         [](BasePlan& b) {
             // Two values are 8 bytes, but a row of 4 needs a scale of 16.
             const u32 g = b.w.weight({1, 1});
             b.w.op(NN_OP_LAYERNORM, {b.x}, {b.t}, {1, 4, 0}, {g});
         },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "layernorm", 16ull, "weight", 0u, 8u)},
        {"row extents whose product passes 64 bits",
         [](BasePlan& b) { b.w.op(NN_OP_LAYERNORM, {b.x}, {b.t}, {0x80000000u, 0x80000000u, 0}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "layernorm", ~0ull, "input", 0u, 16u)},
        {"transpose dimensions whose product passes 64 bits",
         [](BasePlan& b) { b.w.op(NN_OP_TRANSPOSE, {b.x}, {b.t}, {0, 1, 2, 3, 1u << 31, 1u << 31, 1u << 31, 1}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "transpose", ~0ull, "input", 0u, 16u)},
        {"strided rows past 64 bits",
         [](BasePlan& b) { b.w.op(NN_OP_COPY_STRIDED, {b.x}, {b.t}, {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, 0, 0}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "copy_strided", ~0ull, "input", 0u, 16u)},
        {"matmul operand source 3",
         [](BasePlan& b) { b.w.op(NN_OP_MATMUL, {b.x, b.x}, {b.t}, {1, 2, 2, 2, 3}); },
         qv_test_msg(NN_MSG_OP_SOURCE, 1u, "matmul", 3u)},
        {"matmul without its B operand",
         [](BasePlan& b) { b.w.op(NN_OP_MATMUL, {b.x}, {b.t}, {1, 2, 2, 2, 0}); },
         qv_test_msg(NN_MSG_OP_SLOT_UNUSED, 1u, "matmul", "input", 1u)},
        {"matmul A shorter than its batches",
         [](BasePlan& b) { b.w.op(NN_OP_MATMUL, {b.x, b.x}, {b.t}, {3, 1, 2, 2, 0, 1, 0}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "matmul", 24ull, "input", 0u, 16u)},
        {"matmul of no batches over too many terms",
         [](BasePlan& b) { b.w.op(NN_OP_MATMUL, {b.x, b.x}, {b.y}, {0, 2, NN_MATMUL_MAX_INNER + 1, 1, 0, 0, 0}); },
         qv_test_msg(NN_MSG_OP_INNER, 1u, "matmul", (u64)NN_MATMUL_MAX_INNER + 1, NN_MATMUL_MAX_INNER)},
        {"matmul batches sharing A and B fit",
         [](BasePlan& b) { b.w.op(NN_OP_MATMUL, {b.x, b.x}, {b.y}, {4, 1, 2, 1, 0, 0, 0}); }, nullptr},
        {"matmul half-precision B weight holds half the bytes",
         [](BasePlan& b) {
             // Changes only the type; the weight still has its 16 bytes.
             b.w.weights[0].dtype = NN_DTYPE_F16;
             // The attributes start with batches, rows, inner extent and columns, followed by the
             // operand source, where 2 takes B from the weights. B is 2 by 2, and four
             // half-precision values need 8 of the 16 bytes.
             b.w.op(NN_OP_MATMUL, {b.x}, {b.t}, {1, 2, 2, 2, 2}, {b.wt});
         },
         nullptr},
        {"matmul half-precision A weight is read as f32",
         [](BasePlan& b) {
             b.w.weights[0].dtype = NN_DTYPE_F16;
             // Source 1 takes A from the weights. A is 2 by 4, so eight values read as f32 need 32
             // bytes. At half precision they would fit in 16, which is why this case shows that A
             // gets no such treatment.
             b.w.op(NN_OP_MATMUL, {NN_NONE, b.x}, {b.t}, {1, 2, 4, 1, 1}, {b.wt});
         },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "matmul", 32ull, "weight", 0u, 16u)},
        {"matmul bias shorter than a row",
         [](BasePlan& b) { b.w.op(NN_OP_MATMUL, {b.x, b.x}, {b.y}, {1, 1, 1, 4, 0}, {NN_NONE, b.w.weight({1})}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "matmul", 16ull, "weight", 1u, 4u)},
        {"conv1d weights without the padded channels",
         [](BasePlan& b) { b.w.op(NN_OP_CONV1D, {b.x}, {b.y}, {0, 0, 1, 4, 1}, {b.wt}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "conv1d", 64ull, "weight", 0u, 16u)},
        {"im2col1d output shorter than its taps",
         [](BasePlan& b) { b.w.op(NN_OP_IM2COL1D, {b.x}, {b.y}, {3, 1, 1, 1, 4, 2}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "im2col1d", 24ull, "output", 0u, 16u)},
        {"im2col1d with nothing to write still loops channels times taps",
         [](BasePlan& b) { b.w.op(NN_OP_IM2COL1D, {b.x}, {b.y}, {0x10000u, 1, 0, 0x10000u, 0, 0}); },
         qv_test_msg(NN_MSG_OP_WORK, 1u, "im2col1d", 1ull << 32, NN_PLAN_MAX_OP_WORK)},
        {"pooling with a kernel of 2^27 taps over one output",
         [](BasePlan& b) {
             // Pooling needs a rank of at least 2. The 2 by 2 shape holds the same four values, so
             // the case gets past the rank check.
             b.w.tensors[b.x].rank = 2;
             b.w.tensors[b.x].dims[0] = b.w.tensors[b.x].dims[1] = 2;
             // The kernel is 2^11 by 2^16, which makes 2^27 taps. The tensors are tiny, so the
             // refusal has to come from the work bound and not from a slot size.
             b.w.op(NN_OP_MAXPOOL2D, {b.x}, {b.y}, {0x800u, 0x10000u, 1, 1, 0, 0, 0, 0});
         },
         qv_test_msg(NN_MSG_OP_WORK, 1u, "maxpool2d", 1ull << 27, NN_PLAN_MAX_OP_WORK)},
        {"pad1d reading a view of the tensor it writes",
         [](BasePlan& b) { b.w.op(NN_OP_PAD1D, {b.w.view(b.t, 8, {2})}, {b.t}, {1, 1, 0, 0, 1, 2}); },
         qv_test_msg(NN_MSG_OP_OVERLAP, 1u, "pad1d")},
        {"pad1d from another tensor",
         [](BasePlan& b) { b.w.op(NN_OP_PAD1D, {b.w.view(b.x, 8, {2})}, {b.t}, {1, 1, 0, 0, 1, 2}); }, nullptr},
        {"pad1d between two arena roots placed at one offset",
         [](BasePlan& b) {
             // A separate root, not a view of t, so comparing roots alone would miss the overlap.
             const u32 u = b.w.tensor({4});
             b.w.tensors[u].arena_offset = b.w.tensors[b.t].arena_offset;
             // The input is bytes 8 to 15 of the shared range, and the output of 1 + 2 + 1 values
             // covers bytes 0 to 15.
             b.w.op(NN_OP_PAD1D, {b.w.view(u, 8, {2})}, {b.t}, {1, 1, 1, 0, 1, 2});
         },
         qv_test_msg(NN_MSG_OP_OVERLAP, 1u, "pad1d")},
        {"pad1d from an arena root whose range ends where the output starts",
         [](BasePlan& b) {
             const u32 u = b.w.tensor({2});
             // Placed directly behind t: relative to t's offset, the output covers bytes 0 to 15
             // and the input 16 to 23. Ranges that merely touch do not overlap.
             b.w.tensors[u].arena_offset = b.w.tensors[b.t].arena_offset + 16;
             b.w.op(NN_OP_PAD1D, {u}, {b.t}, {1, 1, 1, 0, 1, 2});
         },
         nullptr},
        {"pad1d from a bound input whose unused arena offset is the output's",
         [](BasePlan& b) {
             // x is bound by the caller, so its arena offset says nothing about where its values
             // are. The overlap check must not compare it with t's.
             b.w.tensors[b.x].arena_offset = b.w.tensors[b.t].arena_offset;
             b.w.op(NN_OP_PAD1D, {b.w.view(b.x, 8, {2})}, {b.t}, {1, 1, 1, 0, 1, 2});
         },
         nullptr},
        {"transpose onto a view of its own input",
         [](BasePlan& b) { b.w.op(NN_OP_TRANSPOSE, {b.t}, {b.w.view(b.t, 4, {2})}, {0, 1, 2, 3, 1, 1, 1, 2}); },
         qv_test_msg(NN_MSG_OP_OVERLAP, 1u, "transpose")},
        {"transpose from another arena root at the same offset",
         [](BasePlan& b) {
             const u32 u = b.w.tensor({4});
             // Both roots now cover the same 16 bytes.
             b.w.tensors[u].arena_offset = b.w.tensors[b.t].arena_offset;
             // With dimensions 4, 1, 1, 1 the values would keep their order under this
             // permutation, yet it is refused: the check looks at byte ranges and not at what the
             // permutation does.
             b.w.op(NN_OP_TRANSPOSE, {u}, {b.t}, {3, 2, 1, 0, 4, 1, 1, 1});
         },
         qv_test_msg(NN_MSG_OP_OVERLAP, 1u, "transpose")},
        {"transpose between bound tensors",
         [](BasePlan& b) { b.w.op(NN_OP_TRANSPOSE, {b.x}, {b.y}, {3, 2, 1, 0, 4, 1, 1, 1}); }, nullptr},
        {"zero-stride copy of 2^32-1 rows onto one row",
         [](BasePlan& b) { b.w.op(NN_OP_COPY_STRIDED, {b.x}, {b.t}, {0xFFFFFFFFu, 4, 0, 0, 0, 0}); },
         qv_test_msg(NN_MSG_OP_WORK, 1u, "copy_strided", 4ull * 0xFFFFFFFFu, NN_PLAN_MAX_OP_WORK)},
        {"zero-stride copy at the work bound",
         [](BasePlan& b) { b.w.op(NN_OP_COPY_STRIDED, {b.x}, {b.t}, {(u32)(NN_PLAN_MAX_OP_WORK / 4), 4, 0, 0, 0, 0}); },
         nullptr},
        {"zero-stride copy one row past the work bound",
         [](BasePlan& b) {
             // With both strides 0, every row lands on the same four values and the extents fit,
             // so the work bound alone can refuse this. One row more than the bound allows adds 4
             // values, hence NN_PLAN_MAX_OP_WORK + 4 in the message.
             b.w.op(NN_OP_COPY_STRIDED, {b.x}, {b.t}, {(u32)(NN_PLAN_MAX_OP_WORK / 4) + 1, 4, 0, 0, 0, 0});
         },
         qv_test_msg(NN_MSG_OP_WORK, 1u, "copy_strided", NN_PLAN_MAX_OP_WORK + 4, NN_PLAN_MAX_OP_WORK)},
        {"strided copy of empty rows walks nothing",
         [](BasePlan& b) { b.w.op(NN_OP_COPY_STRIDED, {b.x}, {b.t}, {0xFFFFFFFFu, 0, 0, 0, 0, 0}); }, nullptr},
        {"strided copy without an output",
         [](BasePlan& b) { b.w.op(NN_OP_COPY_STRIDED, {b.x}, {}, {1, 1, 0, 0, 0, 0}); },
         qv_test_msg(NN_MSG_OP_SLOT_UNUSED, 1u, "copy_strided", "output", 0u)},
        {"conv1d over more terms than a product takes",
         [](BasePlan& b) { b.w.op(NN_OP_CONV1D, {b.x}, {b.y}, {0, 0, NN_MATMUL_MAX_INNER + 1, 1, 1}, {b.wt}); },
         qv_test_msg(NN_MSG_OP_INNER, 1u, "conv1d", (u64)NN_MATMUL_MAX_INNER + 1, NN_MATMUL_MAX_INNER)},
        {"attention over 2^16 keys of 2 values each reads 2^16 + 2^15 terms per value",
         [](BasePlan& b) { b.w.op(NN_OP_ATTENTION, {b.x, b.x, b.x}, {b.y}, {1, 1, 1, 0x10000u, 2}); },
         qv_test_msg(NN_MSG_OP_INNER, 1u, "attention", 0x18000ull, NN_MATMUL_MAX_INNER)},
        {"attention at the inner bound passes to its extents",
         [](BasePlan& b) { b.w.op(NN_OP_ATTENTION, {b.x, b.x, b.x}, {b.y}, {1, 1, 1, 0x8000u, 1}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "attention", 0x20000ull, "input", 1u, 16u)},
        {"pooling a rank-1 input",
         [](BasePlan& b) { b.w.op(NN_OP_MAXPOOL2D, {b.x}, {b.y}, {1, 1, 1, 1, 0, 0, 1, 1}); },
         qv_test_msg(NN_MSG_OP_RANK_LOW, 1u, "maxpool2d", "input", 0u, 1u, 2u)},
        {"channel-last convolution of a rank-2 input",
         [](BasePlan& b) {
             // The channel-last kernel needs a third dimension for the channels, so rank 2, which
             // is enough for pooling, is one too low here.
             b.w.tensors[b.x].rank = 2;
             b.w.tensors[b.x].dims[0] = b.w.tensors[b.x].dims[1] = 2;
             b.w.op(NN_OP_CONV2D_DW_NHWC, {b.x}, {b.y}, {1, 1, 1, 1, 0, 0, 2, 2}, {b.wt});
         },
         qv_test_msg(NN_MSG_OP_RANK_LOW, 1u, "conv2d_dw_nhwc", "input", 0u, 2u, 3u)},
        {"depthwise input smaller than its dimensions",
         [](BasePlan& b) {
             // The view takes its 16 bytes from the shape 2 by 2.
             const u32 in = b.w.view(b.t, 0, {2, 2});
             // Changes the shape but not the recorded size: 2 * 3 values need 24 bytes, and the
             // tensor still has 16. Dimensions are thus checked against the bytes behind them.
             b.w.tensors[in].dims[1] = 3;
             b.w.op(NN_OP_CONV2D_DW, {in}, {b.y}, {1, 1, 1, 1, 0, 0, 2, 2}, {b.wt});
         },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "conv2d_dw", 24ull, "input", 0u, 16u)},
        {"window reaching past 2^31",
         [](BasePlan& b) {
             // Rank 2 again, to get past the rank check and reach the window check.
             b.w.tensors[b.x].rank = 2;
             b.w.tensors[b.x].dims[0] = b.w.tensors[b.x].dims[1] = 2;
             // A stride of 2^16 over 2^16 output rows plus a kernel of 1 gives 2^32 + 1, the value
             // in the message. The sum must be formed in 64 bits, because in 32 bits it would wrap
             // to 1 and look harmless.
             b.w.op(NN_OP_AVGPOOL2D, {b.x}, {b.y}, {1, 1, 0x10000u, 1, 0, 0, 0x10000u, 1});
         },
         qv_test_msg(NN_MSG_OP_WINDOW, 1u, "avgpool2d", 0x100000001ull)},
        {"depthwise kernels shorter than the channels",
         [](BasePlan& b) {
             // Reshapes x to four channels of 1 by 1, still 16 bytes, so the input itself passes.
             b.w.tensors[b.x].rank = 3;
             b.w.tensors[b.x].dims[0] = 4;
             b.w.tensors[b.x].dims[1] = b.w.tensors[b.x].dims[2] = 1;
             // Each channel has its own 2 by 1 kernel: 4 * 2 values are 32 bytes, twice what the
             // weight holds.
             b.w.op(NN_OP_CONV2D_DW, {b.x}, {b.y}, {2, 1, 1, 1, 0, 0, 1, 1}, {b.wt});
         },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "conv2d_dw", 32ull, "weight", 0u, 16u)},
        {"softmax of empty rows", [](BasePlan& b) { b.w.op(NN_OP_SOFTMAX, {b.x}, {b.y}, {4, 0}); },
         qv_test_msg(NN_MSG_OP_EMPTY_ROWS, 1u, "softmax")},
        {"logsoftmax rows past the input", [](BasePlan& b) { b.w.op(NN_OP_LOGSOFTMAX, {b.x}, {b.y}, {2, 3}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "logsoftmax", 24ull, "input", 0u, 16u)},
        {"attention with values wider than 256 reads nothing",
         [](BasePlan& b) { b.w.op(NN_OP_ATTENTION, {b.x, b.x, b.x}, {b.y}, {8, 8, 8, 8, 257}); }, nullptr},
        {"attention without its values",
         [](BasePlan& b) { b.w.op(NN_OP_ATTENTION, {b.x, b.x}, {b.y}, {1, 1, 1, 1, 1}); },
         qv_test_msg(NN_MSG_OP_SLOT_UNUSED, 1u, "attention", "input", 2u)},
        {"attention keys shorter than the heads",
         [](BasePlan& b) { b.w.op(NN_OP_ATTENTION, {b.x, b.t, b.x}, {b.y}, {2, 1, 2, 2, 1}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "attention", 32ull, "input", 1u, 16u)},
        {"lstm without its bias",
         [](BasePlan& b) { b.w.op(NN_OP_LSTM_CELL, {b.x, b.x}, {b.y, b.t}, {1, 1}, {b.w.weight(std::vector<f32>(8))}); },
         qv_test_msg(NN_MSG_OP_SLOT_UNUSED, 1u, "lstm_cell", "weight", 1u)},
        {"lstm weights short of the hidden rows",
         [](BasePlan& b) { b.w.op(NN_OP_LSTM_CELL, {b.x, b.x}, {b.y, b.t}, {1, 1}, {b.wt, b.wt}); },
         qv_test_msg(NN_MSG_OP_SLOT_SHORT, 1u, "lstm_cell", 32ull, "weight", 0u, 16u)},
        {"expand of a rank-5 tensor",
         [](BasePlan& b) {
             b.w.op(NN_OP_EXPAND, {b.x}, {b.t});
             // Only the rank field changes, while the bytes stay as they were, so the message
             // concerns the rank alone.
             b.w.tensors[b.x].rank = 5;
         },
         qv_test_msg(NN_MSG_OP_RANK, 1u, "expand", "input", 0u, 5u)},
    };
    // Each failure prints the case name, so one broken case does not hide the others.
    for (const CreateCase& c : cases) expect_create(c);
}

TEST(NnPlan, EveryKindHasAKernel) {
    // Walks the kernel table from kind 0 to the last one, so a kind added without a kernel fails
    // here under its own name.
    for (u32 kind = 0; kind < NN_OP_COUNT; kind++) EXPECT_NE(nn_op_kernels[kind], nullptr) << nn_op_kind_name(kind);
}

TEST(NnPlan, TheBlobIsCheckedBeforeAnythingInItIsRead) {
    BasePlan b;
    NnPlan plan = b.w.finish();
    CountingAllocator alloc;
    // Passes a size of the caller's choice with the same blob, so a truncated plan can be tried
    // without copying it.
    const auto create = [&](u32 bytes) {
        NnContextDesc d{plan.plan(), bytes, &alloc.iface};
        return nn_context_create(&d);
    };
    {
        TestLogCapture log;
        // The blob is intact, but the stated size is 8 bytes short, and the check must go by the
        // stated size.
        EXPECT_EQ(create(plan.size - 8), nullptr);
        EXPECT_TRUE(log.has(LOG_ERROR, "nn", qv_test_msg(NN_MSG_PLAN_INVALID, plan.size - 8))) << log.text();
    }
    {
        // An op array whose offset points past the blob is found by the blob check.
        NnPlan bad = plan;
        // Works on a copy, so the plan used by the other blocks keeps its offsets.
        bad.plan_mut()->ops.offset += 100000;
        NnContextDesc d{bad.plan(), bad.size, &alloc.iface};
        TestLogCapture log;
        EXPECT_EQ(nn_context_create(&d), nullptr);
        EXPECT_TRUE(log.has(LOG_ERROR, "nn", qv_test_msg(NN_MSG_PLAN_INVALID, bad.size))) << log.text();
    }
    {
        NnPlan bad = plan;
        // Moves the 16 payload bytes partly or wholly past the end. Unlike the array offset above,
        // this gets through the blob check and is refused by the payload check with its own
        // message.
        bad.plan_mut()->weights_inline_offset += 64;
        NnContextDesc d{bad.plan(), bad.size, &alloc.iface};
        // The stored offset counts from the field itself, so the position in the blob is the
        // field's own offset plus the stored value.
        const i64 at = (i64)offsetof(NnGraphBlobAsset, weights_inline_offset) + bad.plan()->weights_inline_offset;
        TestLogCapture log;
        EXPECT_EQ(nn_context_create(&d), nullptr);
        EXPECT_EQ(log.only(LOG_ERROR, "nn"), qv_test_msg(NN_MSG_PAYLOAD_OUTSIDE, 16u, at, bad.size));
    }
    EXPECT_EQ(alloc.live, 0);
}

// Zero ops is a legal plan. The run still has to be begun; its first tick returns 1 for finished,
// and the next returns 2 because nothing is running.
TEST(NnPlan, AnEmptyPlanMakesAContextWhoseFirstTickFinishes) {
    NnPlanWriter w;
    NnPlan plan = w.finish();
    CountingAllocator alloc;
    NnContextDesc d{plan.plan(), plan.size, &alloc.iface};
    NnContext* ctx = nn_context_create(&d);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(nn_op_count(ctx), 0u);
    // Index 0 is already past the end here, and the answer is 0 instead of an out-of-range read.
    EXPECT_EQ(nn_op_kind_at(ctx, 0), 0u);
    EXPECT_TRUE(nn_run_begin(ctx));
    EXPECT_EQ(nn_run_tick(ctx, 1), 1u);
    EXPECT_EQ(nn_run_tick(ctx, 1), 2u);
    nn_context_destroy(ctx);
    nn_context_destroy(nullptr);
    EXPECT_EQ(alloc.live, 0);
}

TEST(NnPlan, TheArenaIsZeroedAndKindsAreNamed) {
    BasePlan b;
    b.w.op(NN_OP_RELU, {b.x}, {b.t});
    NnTestContext t(b.w.finish());
    ASSERT_NE(t.ctx, nullptr);
    EXPECT_EQ(nn_op_count(t.ctx), 2u);
    EXPECT_EQ(nn_op_kind_at(t.ctx, 1), (u32)NN_OP_RELU);
    // The plan has two ops, so index 2 is one past the last.
    EXPECT_EQ(nn_op_kind_at(t.ctx, 2), 0u);
    // Starts at a wrong value, so the 4 expected below must have been written by the call.
    u32 count = 9;
    const f32* arena = nn_tensor_f32(t.ctx, b.t, &count);
    ASSERT_NE(arena, nullptr);
    EXPECT_EQ(count, 4u);
    // Compares bits because -0.0 == 0.0 would hold as floats; the arena has to be all zero bits.
    for (u32 i = 0; i < count; i++) EXPECT_EQ(nn_f32_bits(arena[i]), 0u);
    EXPECT_STREQ(nn_op_kind_name(NN_OP_LAYERNORM), "layernorm");
    EXPECT_STREQ(nn_op_kind_name(NN_OP_EXPAND), "expand");
    // 46 is NN_OP_COUNT, the first value without a name, and 1000 lies far beyond it. Both give a
    // placeholder, so a name can be printed for a kind that was refused.
    EXPECT_STREQ(nn_op_kind_name(46), "?");
    EXPECT_STREQ(nn_op_kind_name(1000), "?");
}

// A missing plan or descriptor ends the process, whereas a defective plan only returns null.
// EXPECT_DEATH runs each call in a child process and matches the message as a regular expression
// against its error output.
TEST(NnPlanDeathTest, CreationWithoutPlanOrAllocatorIsAContractViolation) {
    CountingAllocator alloc;
    NnContextDesc no_plan{nullptr, 0, &alloc.iface};
    EXPECT_DEATH(nn_context_create(&no_plan), NN_MSG_CREATE_CONTRACT);
    EXPECT_DEATH(nn_context_create(nullptr), NN_MSG_CREATE_CONTRACT);
}
