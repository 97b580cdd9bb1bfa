// Plan validation, contexts, bindings and the single-lane and all-lane ticks.
#include "qv/src/lib/nn/nn.h"

#include <string.h>

#include <initializer_list>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/thread_context.h"

// Validates a plan blob completely before building a context on it, then runs the plan's ops in
// order through a kernel table indexed by kind. Callers create a context, bind a buffer to each
// named input and output, call nn_run_begin and then tick until a tick returns 1. The atomics
// cursor and running carry a run from one tick to the next. A tick runs whole ops on one lane, or
// cuts them into parts that a task queue spreads over several lanes. Kernels find their memory
// through an NnKernelEnv, which leads a view to its root and the root to a bound buffer or the
// arena.
extern const TypeRecord reflect_type_NnGraphBlobAsset;

// Indexed by kind in the same order as nn_op_kernels, so a new kind needs an entry at the same
// position in both tables. A name left out at the end would be a null pointer, which
// nn_op_kind_name would hand on to the error messages.
static const char* const NN_KIND_NAMES[NN_OP_COUNT] = {
    "none",     "conv1d",     "pad1d",      "im2col1d",  "mul",            "add",       "sqrt",
    "relu",     "sigmoid",    "lstm_cell",  "reduce_mean", "reduce_sum",   "reduce_max", "reduce_min",
    "concat",   "copy",       "sub",        "div",       "min",            "max",       "pow",
    "neg",      "abs",        "exp",        "log",       "tanh",           "erf",       "floor",
    "ceil",     "reciprocal", "clip",       "transpose", "im2col2d",       "conv2d_dw", "conv2d_dw_nhwc",
    "layernorm", "logsoftmax", "gather",    "maxpool2d", "avgpool2d",      "matmul",    "softmax",
    "attention", "gelu",      "copy_strided", "expand",
};

// Indexed by kind; a null entry would be refused at creation.
const NnKernelFn nn_op_kernels[NN_OP_COUNT] = {
    nn_kernel_none,        // 0
    nn_kernel_conv1d,      // 1
    nn_kernel_pad1d,       // 2
    nn_kernel_im2col1d,    // 3
    nn_kernel_mul,         // 4
    nn_kernel_add,         // 5
    nn_kernel_sqrt,        // 6
    nn_kernel_relu,        // 7
    nn_kernel_sigmoid,     // 8
    nn_kernel_lstm_cell,   // 9
    nn_kernel_reduce_mean, // 10
    nn_kernel_reduce_sum,  // 11
    nn_kernel_reduce_max,  // 12
    nn_kernel_reduce_min,  // 13
    nn_kernel_concat,      // 14
    nn_kernel_copy,        // 15
    nn_kernel_sub,         // 16
    nn_kernel_div,         // 17
    nn_kernel_min,         // 18
    nn_kernel_max,         // 19
    nn_kernel_pow,         // 20
    nn_kernel_neg,         // 21
    nn_kernel_abs,         // 22
    nn_kernel_exp,         // 23
    nn_kernel_log,         // 24
    nn_kernel_tanh,        // 25
    nn_kernel_erf,         // 26
    nn_kernel_floor,       // 27
    nn_kernel_ceil,        // 28
    nn_kernel_reciprocal,  // 29
    nn_kernel_clip,        // 30
    nn_kernel_transpose,   // 31
    nn_kernel_im2col2d,    // 32
    nn_kernel_conv2d_dw,   // 33
    nn_kernel_conv2d_dw_nhwc,// 34
    nn_kernel_layernorm,   // 35
    nn_kernel_logsoftmax,  // 36
    nn_kernel_gather,      // 37
    nn_kernel_maxpool2d,   // 38
    nn_kernel_avgpool2d,   // 39
    nn_kernel_matmul,      // 40
    nn_kernel_softmax,     // 41
    nn_kernel_attention,   // 42
    nn_kernel_gelu,        // 43
    nn_kernel_copy_strided,  // 44
    nn_kernel_expand,      // 45
};

const char* nn_op_kind_name(u32 kind) { return kind < NN_OP_COUNT ? NN_KIND_NAMES[kind] : "?"; }

// SUB to POW is a range test: it relies on sub, div, min, max and pow (16 to 20 in the kernel
// table) staying next to each other. A kind placed between them would be checked as a binary op.
static b32 nn_is_binary(u32 kind) {
    return kind == NN_OP_MUL || kind == NN_OP_ADD || (kind >= NN_OP_SUB && kind <= NN_OP_POW);
}

// Two ranges, 6 to 8 and 21 to 30 in the kernel table, plus gelu, which stands apart at 43. Moving
// a kind into either range gives it the unary size check in check_op_shape.
static b32 nn_is_unary(u32 kind) {
    return (kind >= NN_OP_SQRT && kind <= NN_OP_SIGMOID) || (kind >= NN_OP_NEG && kind <= NN_OP_CLIP) ||
           kind == NN_OP_GELU;
}

static const BlobPtr* nn_list(const NnContext* ctx, b32 input) {
    return input ? &ctx->plan->inputs : &ctx->plan->outputs;
}

// Pointer and count come from the same list, and callers loop up to the count, so an empty list is
// never dereferenced.
static const NnIoBinding* nn_bindings(const BlobPtr* list, u32* count) {
    *count = blob_ptr_count(list);
    return (const NnIoBinding*)blob_ptr_get(list, "NnIoBinding", reflect_type_hash("NnIoBinding"), sizeof(NnIoBinding));
}

// ---------------------------------------------------------------------------
// Per-kind checks: the slots each kind reads and the extents its attributes imply must fit the
// named tensors and weights, so that no kernel reads or writes outside them.

namespace {

// What the per-kind checks share: borrowed pointers, valid for the length of one check. The index
// only labels error messages. The slots of op must have passed check_op_indices, because the
// helpers use them as table indices.
struct NnOpCheck {
    u32 index;
    const NnOp* op;
    const NnTensorDesc* tensors;
    const NnWeightDesc* weights;
    const NnGraphBlobAsset* plan;  // its bindings tell caller buffers from arena tensors
};

// Indexed by the NN_SLOT_ values below, so both must keep the same order.
const char* const NN_SLOT_WORDS[3] = {"input", "output", "weight"};
enum { NN_SLOT_IN = 0, NN_SLOT_OUT = 1, NN_SLOT_WEIGHT = 2 };

// Any value of which other than in or out selects the weights. An op has three input slots but
// only two output and two weight slots, so slot must stay below the limit of its group.
u32 slot_value(const NnOp* op, u32 which, u32 slot) {
    return which == NN_SLOT_IN ? op->in[slot] : which == NN_SLOT_OUT ? op->out[slot] : op->weight[slot];
}

// Has to pass before a slot's value is used as an index: NN_NONE marks an unused slot and is no
// valid position in the tensor or weight table.
b32 need_slot(const NnOpCheck* c, u32 which, u32 slot) {
    if (slot_value(c->op, which, slot) != NN_NONE) return 1;
    QV_ERROR("nn", NN_MSG_OP_SLOT_UNUSED, c->index, nn_op_kind_name(c->op->kind), NN_SLOT_WORDS[which], slot);
    return 0;
}

u32 slot_bytes(const NnOpCheck* c, u32 which, u32 slot) {
    const u32 v = slot_value(c->op, which, slot);
    return which == NN_SLOT_WEIGHT ? c->weights[v].bytes : c->tensors[v].bytes;
}

// The slot must be in use and hold at least `bytes`.
b32 need_bytes(const NnOpCheck* c, u32 which, u32 slot, u64 bytes) {
    if (!need_slot(c, which, slot)) return 0;
    // The comparison is made in 64 bits. A saturated request of ~0 exceeds any u32 size, so an
    // extent product that overflowed is refused here without a test of its own.
    const u32 have = slot_bytes(c, which, slot);
    if (bytes <= have) return 1;
    QV_ERROR("nn", NN_MSG_OP_SLOT_SHORT, c->index, nn_op_kind_name(c->op->kind), bytes, NN_SLOT_WORDS[which], slot,
             have);
    return 0;
}

// Whole 4-byte elements, rounded down: an output of 10 bytes counts as 2. Slot out[0] must be in
// use.
u32 out_elements(const NnOpCheck* c) { return c->tensors[c->op->out[0]].bytes / 4; }

// Extents from attributes are products of u32 values: saturate instead of wrapping, so that a
// product past any tensor never passes for a small one.
u64 sat_mul(u64 a, u64 b) {
    // Two u32 factors always fit: 0xFFFFFFFF squared is just below 2^64. Already doubling that
    // product saturates to ~0.
    u64 r;
    return __builtin_mul_overflow(a, b, &r) ? ~0ull : r;
}
u64 sat_add(u64 a, u64 b) {
    u64 r;
    return __builtin_add_overflow(a, b, &r) ? ~0ull : r;
}
// A last factor of 0 still gives 0 after the first product has saturated, which is the true result
// for an empty extent.
u64 sat_mul3(u64 a, u64 b, u64 c) { return sat_mul(sat_mul(a, b), c); }

// Elements an operand in broadcast `mode` supplies for n outputs.
u64 bcast_elements(u32 mode, u32 p, u32 n) {
    // Also keeps n - 1 in the last line from wrapping. For n = 10 and p = 4, mode 2 needs min(4,
    // 10) = 4 elements and mode 3 needs 9 / 4 + 1 = 3. Mode 3 divides by p, which check_op_indices
    // has refused to be 0.
    if (n == 0) return 0;
    if (mode == 0) return n;
    if (mode == 1) return 1;
    if (mode == 2) return p < n ? p : n;
    return (u64)(n - 1) / p + 1;
}

// The output's size sets the element count n, and each operand is then measured against it:
// attr[0] and attr[1] are the broadcast modes of the two operands, attr[2] is the extent they
// share.
b32 check_binary(const NnOpCheck* c) {
    const NnOp* op = c->op;
    if (!need_slot(c, NN_SLOT_OUT, 0)) return 0;
    const u32 n = out_elements(c);
    const u32 source = op->attr[3];
    for (u32 k = 0; k < 2; k++) {
        const u64 bytes = sat_mul(4, bcast_elements(op->attr[k], op->attr[2], n));
        // Source 1 takes operand 0 from weight 0, source 2 takes operand 1 from there. The other
        // operand keeps its own input slot: with source 1, operand 1 is still in[1] and in[0] is
        // not looked at.
        const b32 from_weight = (source == 1 && k == 0) || (source == 2 && k == 1);
        if (from_weight ? !need_bytes(c, NN_SLOT_WEIGHT, 0, bytes) : !need_bytes(c, NN_SLOT_IN, k, bytes)) return 0;
    }
    return 1;
}

// Reads the tensor through the slot without testing for NN_NONE, so need_slot has to come first.
b32 check_rank(const NnOpCheck* c, u32 which, u32 slot) {
    const u32 rank = c->tensors[slot_value(c->op, which, slot)].rank;
    if (rank <= 4) return 1;
    QV_ERROR("nn", NN_MSG_OP_RANK, c->index, nn_op_kind_name(c->op->kind), NN_SLOT_WORDS[which], slot, rank);
    return 0;
}

// Largest input element index expand reads, plus one; 0 when it writes nothing.
u64 expand_input_elements(const NnTensorDesc* in, const NnTensorDesc* out) {
    if (out->bytes / 4 == 0) return 0;
    // Axes are aligned from the last one backwards, and missing leading input axes count as size
    // 1. Input {3, 1} against output {2, 3, 4} gives offset 1; only the middle axis moves through
    // the input, last becomes 2 and the result is 3 elements.
    u32 r = out->rank, q = in->rank;
    u32 offset = q < r ? r - q : 0;
    // A scalar output is treated as one axis of size 1. For a scalar input the offset of 1 keeps
    // the loop from reading dims[0], which a tensor of rank 0 does not define.
    if (r == 0) {
        r = 1;
        offset = q == 0 ? 1 : 0;
    }
    u64 stride = 1, last = 0;
    for (u32 k = r; k-- > 0;) {
        const u32 in_size = k < offset ? 1 : in->dims[k - offset];
        // A zero extent counts as 1 so that out_size - 1 below cannot wrap.
        const u32 out_size = out->rank == 0 || out->dims[k] == 0 ? 1 : out->dims[k];
        // An input axis of size 1 is repeated and adds no reach. Any other axis is walked over the
        // output's extent, not its own: input {2} against output {5} yields 5 elements, so the
        // byte check then refuses the 8-byte input.
        if (in_size != 1) last = sat_add(last, sat_mul(out_size - 1, stride));
        stride = sat_mul(stride, in_size);
    }
    return sat_add(last, 1);
}

b32 check_rank_low(const NnOpCheck* c, u32 which, u32 slot, u32 least) {
    const u32 rank = c->tensors[slot_value(c->op, which, slot)].rank;
    if (rank >= least) return 1;
    QV_ERROR("nn", NN_MSG_OP_RANK_LOW, c->index, nn_op_kind_name(c->op->kind), NN_SLOT_WORDS[which], slot, rank, least);
    return 0;
}

// A bias or other optional weight: unused, or holding at least `bytes`.
b32 optional_weight(const NnOpCheck* c, u32 slot, u64 bytes) {
    // The test for NN_NONE comes first because need_bytes would report an unused slot as an error.
    return c->op->weight[slot] == NN_NONE || need_bytes(c, NN_SLOT_WEIGHT, slot, bytes);
}

// Products (matrix products, convolutions, attention): each output value sums at most
// NN_MATMUL_MAX_INNER terms, so that their work stays in proportion to what they write.
b32 check_inner(const NnOpCheck* c, u64 terms) {
    if (terms <= NN_MATMUL_MAX_INNER) return 1;
    QV_ERROR("nn", NN_MSG_OP_INNER, c->index, nn_op_kind_name(c->op->kind), terms, NN_MATMUL_MAX_INNER);
    return 0;
}

b32 check_matmul(const NnOpCheck* c) {
    const u32* a = c->op->attr;
    // Attributes 0 to 3 are batch, m, k and n; a nonzero a[5] or a[6] gives A or B its own matrix
    // per batch entry, otherwise one is shared. With 8, 2, 3, 4, a batched A and a shared B, A
    // needs 48 elements, B 12 and the output 64.
    const u64 batch = a[0], m = a[1], k = a[2], n = a[3];
    const u32 source = a[4];
    // 0 takes A and B from the inputs, 1 takes A from weight 0, 2 takes B from weight 0.
    if (source > 2) {
        QV_ERROR("nn", NN_MSG_OP_SOURCE, c->index, nn_op_kind_name(c->op->kind), source);
        return 0;
    }
    if (!check_inner(c, k)) return 0;
    // An empty batch reads nothing. Without this test a shared operand would still be asked for a
    // full matrix. The slots themselves must be in use even then, since need_bytes tests that
    // first.
    const u64 a_count = batch ? sat_mul3(a[5] ? batch : 1, m, k) : 0;
    const u64 b_count = batch ? sat_mul3(a[6] ? batch : 1, k, n) : 0;
    // Only a B weight may be half precision; an A weight is always read as f32.
    const b32 b_f16 = source == 2 && c->op->weight[0] != NN_NONE && c->weights[c->op->weight[0]].dtype == NN_DTYPE_F16;
    const b32 a_ok = source == 1 ? need_bytes(c, NN_SLOT_WEIGHT, 0, sat_mul(4, a_count))
                                 : need_bytes(c, NN_SLOT_IN, 0, sat_mul(4, a_count));
    if (!a_ok) return 0;
    // Half-precision B elements take 2 bytes instead of 4. As an input, B is always in[1], even
    // when A comes from a weight and in[0] is idle.
    const b32 b_ok = source == 2 ? need_bytes(c, NN_SLOT_WEIGHT, 0, sat_mul(b_f16 ? 2 : 4, b_count))
                                 : need_bytes(c, NN_SLOT_IN, 1, sat_mul(4, b_count));
    return b_ok && need_bytes(c, NN_SLOT_OUT, 0, sat_mul(4, sat_mul3(batch, m, n))) &&
           optional_weight(c, 1, sat_mul(4, n));
}

// Window positions are computed in signed 64 bits: keep every reach far inside that.
b32 check_window(const NnOpCheck* c) {
    // Each direction adds up as a count of steps times their stride, plus the window extent, plus
    // one more attribute. 112 steps of 2 with a window of 3 and an extra 1 reach 228. Saturating
    // sums keep huge attributes above the limit of 2^31 instead of wrapping below it.
    const u32* a = c->op->attr;
    const u64 rows = sat_add(sat_add(sat_mul(a[6], a[2]), a[0]), a[4]);
    const u64 cols = sat_add(sat_add(sat_mul(a[7], a[3]), a[1]), a[5]);
    const u64 reach = rows > cols ? rows : cols;
    if (reach <= 0x80000000ull) return 1;
    QV_ERROR("nn", NN_MSG_OP_WINDOW, c->index, nn_op_kind_name(c->op->kind), reach);
    return 0;
}

// The loops of an op over the given extents, each at least 1, within NN_PLAN_MAX_OP_WORK.
b32 check_work(const NnOpCheck* c, std::initializer_list<u64> extents) {
    // A zero extent counts as 1, so that it cannot hide the size of the other loops: {0, 1000,
    // 1000} is measured as 1000000 steps, not 0.
    u64 steps = 1;
    for (u64 e : extents) steps = sat_mul(steps, e ? e : 1);
    if (steps <= NN_PLAN_MAX_OP_WORK) return 1;
    QV_ERROR("nn", NN_MSG_OP_WORK, c->index, nn_op_kind_name(c->op->kind), steps, NN_PLAN_MAX_OP_WORK);
    return 0;
}

// The root a tensor views and the view's byte offset in it (aliases checked before ops).
u32 tensor_root(const NnTensorDesc* t, u32 i, u64* offset) {
    *offset = 0;
    // Offsets add up along the chain, each taken from the view before moving to its parent: a view
    // at 64 inside a view at 256 of the root starts at byte 320.
    for (u32 steps = 0; t[i].alias_parent != NN_NONE && steps < 1u << 20; steps++) {
        *offset += t[i].alias_offset;
        i = t[i].alias_parent;
    }
    return i;
}

// Roots named by a binding live in the caller's buffers; every other root lives in the arena.
b32 root_is_bound(const NnGraphBlobAsset* plan, u32 root) {
    // Both lists are searched, outputs first. The plan's bindings decide and not the context's
    // bound pointers, because plans are checked before a context exists. The argument has to be a
    // root, as returned by tensor_root.
    for (b32 input = 0; input < 2; input++) {
        u32 count = 0;
        const NnIoBinding* b = nn_bindings(input ? &plan->inputs : &plan->outputs, &count);
        for (u32 i = 0; i < count; i++) {
            if (b[i].tensor == root) return 1;
        }
    }
    return 0;
}

// A kernel that block-copies must not write into what it has still to read: the bytes its
// input and output cover may not meet. Views of one root meet where their offsets do; two
// arena roots meet where their arena ranges do, whatever their indices; a caller's buffer
// meets only views of itself.
b32 check_apart(const NnOpCheck* c, u64 in_bytes, u64 out_bytes) {
    // Callers test both byte counts with need_bytes first, so the slots are in use and the ranges
    // lie inside their tensors; the sums below therefore stay small.
    u64 in_at = 0, out_at = 0;
    const u32 in_root = tensor_root(c->tensors, c->op->in[0], &in_at);
    const u32 out_root = tensor_root(c->tensors, c->op->out[0], &out_at);
    // Offsets within one root compare directly. For two arena roots, each root's arena offset is
    // added first, which puts both ranges on the same scale.
    if (in_root != out_root) {
        if (root_is_bound(c->plan, in_root) || root_is_bound(c->plan, out_root)) return 1;
        in_at += c->tensors[in_root].arena_offset;
        out_at += c->tensors[out_root].arena_offset;
    }
    // Ranges are half-open, so touching is allowed: input bytes 0 to 64 and an output starting at
    // 64 pass, an output starting at 60 is refused. An empty side can meet nothing.
    if (!in_bytes || !out_bytes || in_at >= out_at + out_bytes || out_at >= in_at + in_bytes) return 1;
    QV_ERROR("nn", NN_MSG_OP_OVERLAP, c->index, nn_op_kind_name(c->op->kind));
    return 0;
}

// Steps that write no new element (rows copied over each other) count against
// NN_PLAN_MAX_OP_WORK; up to one step per element of the output is bounded by the output itself.
b32 check_moves(const NnOpCheck* c, u64 steps) {
    // The output slot is read without a test, so the caller's need_bytes on it must already have
    // passed.
    const u64 written = c->tensors[c->op->out[0]].bytes / 4;
    if (steps <= written || steps <= NN_PLAN_MAX_OP_WORK) return 1;
    QV_ERROR("nn", NN_MSG_OP_WORK, c->index, nn_op_kind_name(c->op->kind), steps, NN_PLAN_MAX_OP_WORK);
    return 0;
}

b32 check_window_op(const NnOpCheck* c) {
    const NnOp* op = c->op;
    const u32* a = op->attr;
    const b32 last = op->kind == NN_OP_CONV2D_DW_NHWC;
    // These tests come before nn_window_2d, which takes the extents c, h and w from the tensor.
    // The NHWC kind needs three axes, the others two.
    if (!need_slot(c, NN_SLOT_IN, 0) || !check_rank(c, NN_SLOT_IN, 0) || !check_rank_low(c, NN_SLOT_IN, 0, last ? 3 : 2))
        return 0;
    if (!check_window(c)) return 0;
    const NnWindow2d w = nn_window_2d(op, &c->tensors[op->in[0]]);
    // a[0] by a[1] is the window and a[6] by a[7] the grid of outputs, so the work below is
    // channels times window times grid.
    const u64 taps = sat_mul(a[0], a[1]), outputs = sat_mul(a[6], a[7]);
    if (!check_work(c, {w.c, a[0], a[1], a[6], a[7]})) return 0;
    if (!need_bytes(c, NN_SLOT_IN, 0, sat_mul(4, sat_mul3(w.c, w.h, w.w)))) return 0;
    // This kind writes every window element for every output, while the others write one value per
    // channel and output. For 3 channels, a 3 by 3 window and a 4 by 4 grid that is 432 elements
    // against 48.
    if (op->kind == NN_OP_IM2COL2D) return need_bytes(c, NN_SLOT_OUT, 0, sat_mul(4, sat_mul3(w.c, taps, outputs)));
    if (!need_bytes(c, NN_SLOT_OUT, 0, sat_mul(4, sat_mul(w.c, outputs)))) return 0;
    // The pools stop here because they use no weights. What remains is depthwise: one window of
    // weights per channel and an optional bias value per channel.
    if (op->kind == NN_OP_MAXPOOL2D || op->kind == NN_OP_AVGPOOL2D) return 1;
    return need_bytes(c, NN_SLOT_WEIGHT, 0, sat_mul(4, sat_mul(w.c, taps))) && optional_weight(c, 1, 4ull * w.c);
}

// Sends an op to the size check of its kind. It relies on check_op_indices for slot and kind
// ranges, and on the tensor and weight sizes having been checked, because it only compares against
// those sizes.
b32 check_op_shape(const NnOpCheck* c) {
    const NnOp* op = c->op;
    const u32* a = op->attr;
    const u32 kind = op->kind;
    if (nn_is_binary(kind)) return check_binary(c);
    if (nn_is_unary(kind)) {
        // The output decides how many elements are processed; the input may be larger but not
        // smaller.
        return need_slot(c, NN_SLOT_OUT, 0) && need_bytes(c, NN_SLOT_IN, 0, 4ull * out_elements(c));
    }
    switch (kind) {
        case NN_OP_NONE:
            return 1;
        case NN_OP_COPY:
            // Compared in bytes rather than elements, so the element type plays no part.
            return need_slot(c, NN_SLOT_OUT, 0) && need_bytes(c, NN_SLOT_IN, 0, c->tensors[op->out[0]].bytes);
        case NN_OP_CONCAT:
            // The 4ull widens before multiplying: a count of 0x40000000 would become 0 bytes in 32
            // bits and pass for an empty part.
            return need_bytes(c, NN_SLOT_IN, 0, 4ull * a[0]) && need_bytes(c, NN_SLOT_IN, 1, 4ull * a[1]) &&
                   need_bytes(c, NN_SLOT_OUT, 0, 4ull * a[0] + 4ull * a[1]);
        case NN_OP_PAD1D: {
            const u32 left = a[0], right = a[1], mode = a[2], rows = a[4], len = a[5];
            // In mode 1 each nonzero pad must be shorter than the row: a pad of 2 needs a length
            // of at least 3. Mode 2 only needs one element to repeat, so it refuses padding an
            // empty row. Other modes put no demand on the length.
            const b32 reads_past = (mode == 1 && ((left && left >= len) || (right && right >= len))) ||
                                   (mode == 2 && len == 0 && (left || right));
            if (reads_past) {
                QV_ERROR("nn", NN_MSG_OP_PAD_ROWS, c->index, nn_op_kind_name(kind), len, left, right, mode);
                return 0;
            }
            return need_bytes(c, NN_SLOT_IN, 0, sat_mul3(4, rows, len)) &&
                   need_bytes(c, NN_SLOT_OUT, 0, sat_mul3(4, rows, (u64)left + len + right)) &&
                   check_apart(c, sat_mul3(4, rows, len), sat_mul3(4, rows, (u64)left + len + right));
        }
        case NN_OP_TRANSPOSE: {
            // d holds the input extents and s the input strides in elements; a[0] to a[3] name the
            // input axis that each output axis walks. check_op_indices has made sure that each is
            // below 4.
            const u64 d[4] = {a[4], a[5], a[6], a[7]};
            const u64 s[4] = {sat_mul3(d[1], d[2], d[3]), sat_mul(d[2], d[3]), d[3], 1};
            // count is what is written and last the highest input index read. Extents {1, 2, 3, 4}
            // with each axis used once give 24 and 23. An axis may be named more than once: {3, 3,
            // 3, 3} writes 256 elements but reads only 13, which is why the two are computed
            // separately.
            u64 count = 1, last = 0;
            for (u32 k = 0; k < 4; k++) {
                const u64 e = d[a[k]];
                count = sat_mul(count, e);
                // Skipping an empty axis keeps e - 1 from wrapping. count is then 0, so the input
                // need is 0 as well.
                if (e) last = sat_add(last, sat_mul(e - 1, s[a[k]]));
            }
            const u64 in_elements = count ? sat_add(last, 1) : 0;
            return need_bytes(c, NN_SLOT_IN, 0, sat_mul(4, in_elements)) &&
                   need_bytes(c, NN_SLOT_OUT, 0, sat_mul(4, count)) &&
                   check_apart(c, sat_mul(4, in_elements), sat_mul(4, count));
        }
        case NN_OP_COPY_STRIDED: {
            const u64 rows = a[0], width = a[1];
            // The last row reaches only its width, not a full stride: 3 rows of 4 with stride 10
            // and offset 2 end at 20 + 2 + 4 = 26 elements. The test for empty extents also keeps
            // rows - 1 from wrapping.
            const u64 src = rows && width ? sat_add(sat_mul(a[2], rows - 1), (u64)a[4] + width) : 0;
            const u64 dst = rows && width ? sat_add(sat_mul(a[3], rows - 1), (u64)a[5] + width) : 0;
            return need_bytes(c, NN_SLOT_IN, 0, sat_mul(4, src)) && need_bytes(c, NN_SLOT_OUT, 0, sat_mul(4, dst)) &&
                   check_moves(c, sat_mul(rows, width));
        }
        case NN_OP_EXPAND:
            // Slots first, then ranks, then sizes: expand_input_elements reads both tensors and
            // indexes their dims by rank.
            if (!need_slot(c, NN_SLOT_IN, 0) || !need_slot(c, NN_SLOT_OUT, 0)) return 0;
            if (!check_rank(c, NN_SLOT_IN, 0) || !check_rank(c, NN_SLOT_OUT, 0)) return 0;
            return need_bytes(c, NN_SLOT_IN, 0,
                              sat_mul(4, expand_input_elements(&c->tensors[op->in[0]], &c->tensors[op->out[0]])));
        case NN_OP_GATHER: {
            const u64 rows = a[0], width = a[1], table_rows = a[2];
            if (!need_bytes(c, NN_SLOT_OUT, 0, sat_mul3(4, rows, width))) return 0;
            if (!need_bytes(c, NN_SLOT_WEIGHT, 0, sat_mul3(4, table_rows, width))) return 0;
            // With a[4] set no index input is required, so in[0] may be unused. The table in
            // weight 0 and the output are checked either way.
            if (a[4]) return 1;
            if (!need_slot(c, NN_SLOT_IN, 0)) return 0;
            // Indices are 8 bytes wide for I64 tensors and counted as 4 bytes for every other
            // type.
            const u64 index_bytes = c->tensors[op->in[0]].dtype == NN_DTYPE_I64 ? 8 : 4;
            return need_bytes(c, NN_SLOT_IN, 0, index_bytes * rows);
        }
        case NN_OP_REDUCE_MEAN:
        case NN_OP_REDUCE_SUM:
        case NN_OP_REDUCE_MAX:
        case NN_OP_REDUCE_MIN:
            // The maximum or minimum of an empty row has no value, so these two kinds refuse it.
            // Sum and mean accept a row length of 0.
            if ((kind == NN_OP_REDUCE_MAX || kind == NN_OP_REDUCE_MIN) && a[1] == 0) {
                QV_ERROR("nn", NN_MSG_OP_EMPTY_ROWS, c->index, nn_op_kind_name(kind));
                return 0;
            }
            return need_bytes(c, NN_SLOT_IN, 0, sat_mul3(4, a[0], a[1])) && need_bytes(c, NN_SLOT_OUT, 0, 4ull * a[0]);
        case NN_OP_LAYERNORM:
            if (!need_bytes(c, NN_SLOT_IN, 0, sat_mul3(4, a[0], a[1])) ||
                !need_bytes(c, NN_SLOT_OUT, 0, sat_mul3(4, a[0], a[1])))
                return 0;
            // Both weights are optional and independent of each other; one that is present needs a
            // value per row element.
            for (u32 w = 0; w < 2; w++) {
                if (op->weight[w] != NN_NONE && !need_bytes(c, NN_SLOT_WEIGHT, w, 4ull * a[1])) return 0;
            }
            return 1;
        case NN_OP_MATMUL:
            return check_matmul(c);
        case NN_OP_CONV1D: {
            // Weights are stored with the output channels rounded up to a multiple of 16, and the
            // bias is padded alike: 20 channels need weights for 32 and a bias of 128 bytes. The
            // output itself uses the plain channel count.
            const u64 k = a[2], oc = a[3], t = a[4], ocp = (oc + 15) & ~15ull;
            return check_inner(c, k) && need_bytes(c, NN_SLOT_IN, 0, sat_mul3(4, k, t)) &&
                   need_bytes(c, NN_SLOT_OUT, 0, sat_mul3(4, oc, t)) &&
                   need_bytes(c, NN_SLOT_WEIGHT, 0, sat_mul3(4, k, ocp)) && optional_weight(c, 1, 4 * ocp);
        }
        case NN_OP_IM2COL1D:
            return check_work(c, {a[3], a[0], a[5]}) && need_bytes(c, NN_SLOT_IN, 0, sat_mul3(4, a[3], a[4])) &&
                   need_bytes(c, NN_SLOT_OUT, 0, sat_mul(sat_mul3(4, a[3], a[0]), a[5]));
        case NN_OP_IM2COL2D:
        case NN_OP_CONV2D_DW:
        case NN_OP_CONV2D_DW_NHWC:
        case NN_OP_MAXPOOL2D:
        case NN_OP_AVGPOOL2D:
            return check_window_op(c);
        case NN_OP_SOFTMAX:
        case NN_OP_LOGSOFTMAX:
            // Refused because a softmax over no values is undefined.
            if (a[1] == 0) {
                QV_ERROR("nn", NN_MSG_OP_EMPTY_ROWS, c->index, nn_op_kind_name(kind));
                return 0;
            }
            return need_bytes(c, NN_SLOT_IN, 0, sat_mul3(4, a[0], a[1])) &&
                   need_bytes(c, NN_SLOT_OUT, 0, sat_mul3(4, a[0], a[1]));
        case NN_OP_ATTENTION: {
            // Held in 64 bits so that d + dv below cannot wrap. As an example of the term count,
            // 128 keys with d = 64 and dv = 64 make 128 * 128 / 64 = 256 terms per output value.
            const u64 heads = a[0], lq = a[1], d = a[2], lk = a[3], dv = a[4];
            if (!need_slot(c, NN_SLOT_IN, 0) || !need_slot(c, NN_SLOT_IN, 1) || !need_slot(c, NN_SLOT_IN, 2) ||
                !need_slot(c, NN_SLOT_OUT, 0))
                return 0;
            // An op that writes nothing (an empty extent, or values wider than 256) reads nothing.
            if (!heads || !lq || !d || !lk || !dv || dv > NN_ATTN_MAX_DV) return 1;
            // Each output value: its share of the query's scores over the keys (d terms per key)
            // and its own sum over the keys.
            if (!check_inner(c, (sat_mul(lk, d + dv) + dv - 1) / dv)) return 0;
            return need_bytes(c, NN_SLOT_IN, 0, sat_mul(4, sat_mul3(heads, lq, d))) &&
                   need_bytes(c, NN_SLOT_IN, 1, sat_mul(4, sat_mul3(heads, d, lk))) &&
                   need_bytes(c, NN_SLOT_IN, 2, sat_mul(4, sat_mul3(heads, lk, dv))) &&
                   need_bytes(c, NN_SLOT_OUT, 0, sat_mul(4, sat_mul3(heads, lq, dv)));
        }
        case NN_OP_LSTM_CELL: {
            // h is the state width and width the input width. in[1] and out[0] hold 2h floats
            // each, out[1] holds 4h. With h = 128 and width = 64, weight 0 needs 192 * 512 floats,
            // or 393216 bytes.
            const u64 h = a[0], width = a[1];
            return need_bytes(c, NN_SLOT_IN, 0, 4 * width) && need_bytes(c, NN_SLOT_IN, 1, 8 * h) &&
                   need_bytes(c, NN_SLOT_OUT, 0, 8 * h) && need_bytes(c, NN_SLOT_OUT, 1, 16 * h) &&
                   need_bytes(c, NN_SLOT_WEIGHT, 0, sat_mul3(4, width + h, 4 * h)) &&
                   need_bytes(c, NN_SLOT_WEIGHT, 1, 16 * h);
        }
        // A kind without a case is accepted without any size check, so a new kernel needs its case
        // above.
        default:
            return 1;
    }
}

// The checks every plan gets: kernel present, indices in range, transpose and broadcast attributes.
b32 check_op_indices(u32 i, const NnOp* op, u32 tensor_count, u32 weight_count) {
    // The range test has to come first because the kind indexes the kernel table. NN_OP_EXPAND is
    // the last kind in that table; a kind added after it is refused until this bound moves.
    if (op->kind > NN_OP_EXPAND || !nn_op_kernels[op->kind]) {
        QV_ERROR("nn", NN_MSG_NO_KERNEL, i, op->kind);
        return 0;
    }
    // Unused slots pass here and in the two loops below. Whether a kind can do without a slot is
    // decided later, in check_op_shape.
    for (u32 s = 0; s < 3; s++) {
        if (op->in[s] != NN_NONE && op->in[s] >= tensor_count) {
            QV_ERROR("nn", NN_MSG_OP_INPUT_RANGE, i, s, op->in[s], tensor_count);
            return 0;
        }
    }
    for (u32 s = 0; s < 2; s++) {
        if (op->out[s] != NN_NONE && op->out[s] >= tensor_count) {
            QV_ERROR("nn", NN_MSG_OP_OUTPUT_RANGE, i, s, op->out[s], tensor_count);
            return 0;
        }
    }
    for (u32 s = 0; s < 2; s++) {
        if (op->weight[s] != NN_NONE && op->weight[s] >= weight_count) {
            QV_ERROR("nn", NN_MSG_OP_WEIGHT_RANGE, i, s, op->weight[s], weight_count);
            return 0;
        }
    }
    if (op->kind == NN_OP_TRANSPOSE) {
        for (u32 k = 0; k < 4; k++) {
            if (op->attr[k] >= 4) {
                QV_ERROR("nn", NN_MSG_TRANSPOSE_ENTRY, i, k, op->attr[k]);
                return 0;
            }
        }
    }
    if (nn_is_binary(op->kind)) {
        if (op->attr[0] > 3 || op->attr[1] > 3) {
            QV_ERROR("nn", NN_MSG_BROADCAST_MODE, i, op->attr[0], op->attr[1]);
            return 0;
        }
        // Modes 2 and 3 both depend on the extent in attr[2], and bcast_elements divides by it in
        // mode 3.
        if ((op->attr[0] >= 2 || op->attr[1] >= 2) && op->attr[2] == 0) {
            QV_ERROR("nn", NN_MSG_BROADCAST_ZERO_EXTENT, i);
            return 0;
        }
    }
    return 1;
}

// Besides the range check, marks every bound tensor for check_tensors. Naming a tensor twice, or
// in both lists, just sets the same mark again.
b32 check_bindings(const BlobPtr* list, u32* marks, u32 tensor_count, const char* message) {
    u32 count = 0;
    const NnIoBinding* b = nn_bindings(list, &count);
    for (u32 i = 0; i < count; i++) {
        if (b[i].tensor >= tensor_count) {
            QV_ERROR("nn", message, i, b[i].tensor, tensor_count);
            return 0;
        }
        marks[b[i].tensor] = 1;
    }
    return 1;
}

b32 check_tensors(const NnTensorDesc* t, u32 count, const u32* marks, u32 arena_bytes) {
    for (u32 i = 0; i < count; i++) {
        if (t[i].alias_parent == NN_NONE) {
            // Added in 64 bits: offset 0xFFFFFFF0 with 0x20 bytes ends at 0x100000010 and is
            // refused, where a 32-bit sum would wrap to 0x10. Marked tensors are exempt because
            // their bytes lie in the caller's buffer.
            const u64 end = (u64)t[i].arena_offset + t[i].bytes;
            if (!marks[i] && end > arena_bytes) {
                QV_ERROR("nn", NN_MSG_TENSOR_PAST_ARENA, i, end, arena_bytes);
                return 0;
            }
            continue;
        }
        u32 at = i, steps = 0;
        u64 offset = 0;
        while (t[at].alias_parent != NN_NONE) {
            // Tested before the walk moves on, so that t[at] is always a valid entry.
            if (t[at].alias_parent >= count) {
                QV_ERROR("nn", NN_MSG_TENSOR_ALIAS_RANGE, at, t[at].alias_parent, count);
                return 0;
            }
            // A chain without repeats has fewer links than there are tensors, so more than count
            // steps can only mean a cycle. nn_tensor_ptr later follows these chains without a
            // limit and depends on this refusal.
            if (++steps > count) {
                QV_ERROR("nn", NN_MSG_TENSOR_ALIAS_CYCLE, i);
                return 0;
            }
            offset += t[at].alias_offset;
            at = t[at].alias_parent;
        }
        // Measured against the root only, with all offsets added up: in a root of 1024 bytes a
        // view of 256 at 512 + 256 just fits, one of 260 does not.
        if (offset + t[i].bytes > t[at].bytes) {
            QV_ERROR("nn", NN_MSG_TENSOR_VIEW_PAST_ROOT, i, t[i].bytes, offset, t[at].bytes);
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Checks a single op against tables supplied by the caller. Indices go first because the shape
// checks use them unguarded. The plan serves only to tell which roots are bound, and the alias
// chains in tensors must already be known to end.
b32 nn_op_check(const NnGraphBlobAsset* plan, u32 index, const NnOp* op, const NnTensorDesc* tensors, u32 tensor_count,
                const NnWeightDesc* weights, u32 weight_count) {
    if (!check_op_indices(index, op, tensor_count, weight_count)) return 0;
    const NnOpCheck c = {index, op, tensors, weights, plan};
    return check_op_shape(&c);
}

// ---------------------------------------------------------------------------
// Context

NnContext* nn_context_create(const NnContextDesc* desc) {
    QV_ASSERT_MSG(desc && desc->plan && desc->alloc, NN_MSG_CREATE_CONTRACT);
    const NnGraphBlobAsset* plan = desc->plan;
    Allocator* alloc = desc->alloc;
    // Nothing in the blob is read before its offsets are known to stay inside it.
    if (!blob_validate(plan, desc->plan_bytes, &reflect_type_NnGraphBlobAsset)) {
        QV_ERROR("nn", NN_MSG_PLAN_INVALID, desc->plan_bytes);
        return nullptr;
    }
    // The offset counts from the position of its own field, not from the start of the blob, and
    // may be negative. The sum is therefore signed and tested for below 0 before the cast to
    // unsigned.
    const i64 payload_pos = (i64)offsetof(NnGraphBlobAsset, weights_inline_offset) + plan->weights_inline_offset;
    if (payload_pos < 0 || (u64)payload_pos + plan->weights_bytes > desc->plan_bytes) {
        QV_ERROR("nn", NN_MSG_PAYLOAD_OUTSIDE, plan->weights_bytes, payload_pos, desc->plan_bytes);
        return nullptr;
    }
    if (plan->format_version != NN_PLAN_FORMAT_VERSION) {
        QV_ERROR("nn", NN_MSG_FORMAT_VERSION, plan->format_version, NN_PLAN_FORMAT_VERSION);
        return nullptr;
    }
    // Kernels find weights only through the payload inside the blob, so a plan that keeps them
    // elsewhere cannot run.
    if (plan->flags & NN_PLAN_FLAG_EXTERNAL_WEIGHTS) {
        QV_ERROR("nn", NN_MSG_EXTERNAL_WEIGHTS);
        return nullptr;
    }
    const NnOp* ops = (const NnOp*)blob_ptr_get(&plan->ops, "NnOp", reflect_type_hash("NnOp"), sizeof(NnOp));
    const NnTensorDesc* tensors = (const NnTensorDesc*)blob_ptr_get(
        &plan->tensors, "NnTensorDesc", reflect_type_hash("NnTensorDesc"), sizeof(NnTensorDesc));
    const NnWeightDesc* weights = (const NnWeightDesc*)blob_ptr_get(
        &plan->weight_descs, "NnWeightDesc", reflect_type_hash("NnWeightDesc"), sizeof(NnWeightDesc));
    const u32 op_count = blob_ptr_count(&plan->ops);
    const u32 tensor_count = blob_ptr_count(&plan->tensors);
    const u32 weight_count = blob_ptr_count(&plan->weight_descs);

    // All slots of all ops are checked before any op is looked at more closely, since the shape
    // checks follow them into the tensor and weight tables.
    for (u32 i = 0; i < op_count; i++) {
        if (!check_op_indices(i, &ops[i], tensor_count, weight_count)) return nullptr;
    }
    // One mark per tensor, with room for at least one entry. Entries must start at 0, because
    // check_bindings only ever sets marks and check_tensors reads every one belonging to a root.
    u32* marks = (u32*)alloc->alloc(alloc->user, 4ull * (tensor_count ? tensor_count : 1), 16, 1);
    // The order matters: both binding lists have to fill the marks before check_tensors uses them
    // to exempt tensors from the arena limit.
    b32 ok = check_bindings(&plan->inputs, marks, tensor_count, NN_MSG_INPUT_BINDING_RANGE) &&
             check_bindings(&plan->outputs, marks, tensor_count, NN_MSG_OUTPUT_BINDING_RANGE) &&
             check_tensors(tensors, tensor_count, marks, plan->arena_bytes);
    // Released before the result is tested, so a refused plan leaves nothing behind. An allocator
    // may come without a free function.
    if (alloc->free) alloc->free(alloc->user, marks);
    if (!ok) return nullptr;
    for (u32 i = 0; i < weight_count; i++) {
        const u64 end = (u64)weights[i].payload_offset + weights[i].bytes;
        if (end > plan->weights_bytes) {
            QV_ERROR("nn", NN_MSG_WEIGHT_PAST_PAYLOAD, i, end, plan->weights_bytes);
            return nullptr;
        }
    }
    // Last, the per-kind extents, which trust the sizes checked above.
    for (u32 i = 0; i < op_count; i++) {
        const NnOpCheck c = {i, &ops[i], tensors, weights, plan};
        if (!check_op_shape(&c)) return nullptr;
    }

    // Allocated only after the last check, so none of the refusals above has a half-built context
    // to free.
    NnContext* ctx = (NnContext*)alloc->alloc(alloc->user, sizeof(NnContext), 16, 1);
    // The plan is borrowed, not copied: ops, tensors, weight descriptions and payload all point
    // into the blob, so it must stay in place for as long as the context is used.
    ctx->plan = plan;
    ctx->alloc = alloc;
    ctx->arena = (u8*)alloc->alloc(alloc->user, plan->arena_bytes, 16, 1);
    ctx->arena_bytes = plan->arena_bytes;
    ctx->weights_payload = (const u8*)plan + payload_pos;
    ctx->tensors = tensors;
    ctx->weight_descs = weights;
    ctx->ops = ops;
    ctx->op_count = op_count;
    ctx->tensor_count = tensor_count;
    // One pointer per tensor, indexed by tensor. A null entry means not bound; nn_bindings_check
    // refuses it for named inputs and outputs, and nn_tensor_ptr uses the arena for the rest.
    ctx->bound = (void**)alloc->alloc(alloc->user, 8ull * tensor_count, 16, 1);
    nn_set_lane_work(ctx, 0, 0);
    return ctx;
}

static void nn_free(Allocator* alloc, void* p) {
    if (p && alloc->free) alloc->free(alloc->user, p);
}

// Does nothing when no queue was built, so both the first build and the destroy can call it
// freely. Clearing the fields afterwards lets nn_task_queue_build start over.
static void nn_task_queue_release(NnContext* ctx) {
    if (!ctx->queue_built) return;
    mcr_queue_destroy(&ctx->queue, ctx->alloc);
    nn_free(ctx->alloc, ctx->tasks);
    ctx->tasks = nullptr;
    ctx->task_capacity = 0;
    ctx->queue_built = 0;
    ctx->queue_lanes = 0;
}

// Frees what the context allocated, the context itself last because the other pointers are read
// from it. The plan and the bound buffers belong to the caller and are left alone.
void nn_context_destroy(NnContext* ctx) {
    if (!ctx) return;
    Allocator* alloc = ctx->alloc;
    nn_task_queue_release(ctx);
    nn_free(alloc, ctx->bound);
    nn_free(alloc, ctx->arena);
    nn_free(alloc, ctx);
}

u32 nn_op_count(const NnContext* ctx) { return ctx->op_count; }

// An index past the end gives 0, the same value as an op of kind none.
u32 nn_op_kind_at(const NnContext* ctx, u32 index) { return index < ctx->op_count ? ctx->ops[index].kind : 0; }

// ---------------------------------------------------------------------------
// Bindings

u32 nn_binding_find(const BlobPtr* list, const char* name) {
    // The first entry with the name wins. The result is a tensor index, not the position in the
    // list.
    u32 count = 0;
    const NnIoBinding* b = nn_bindings(list, &count);
    for (u32 i = 0; i < count; i++) {
        if (strcmp(blob_string_get(&b[i].name), name) == 0) return b[i].tensor;
    }
    return NN_NONE;
}

b32 nn_bind(NnContext* ctx, const BlobPtr* list, const char* name, void* buffer, u32 size) {
    const u32 t = nn_binding_find(list, name);
    if (t == NN_NONE) {
        QV_ERROR("nn", NN_MSG_NO_SUCH_BINDING, name);
        return 0;
    }
    // The size must match exactly; a larger buffer is refused too.
    if (size != ctx->tensors[t].bytes) {
        QV_ERROR("nn", NN_MSG_BINDING_SIZE, name, ctx->tensors[t].bytes, size);
        return 0;
    }
    // Only the pointer is kept, so the buffer must stay valid through every tick that uses it.
    // Binding again replaces it, and a null buffer counts as not bound when the run begins. A
    // tensor named in both lists has one entry, shared by both.
    ctx->bound[t] = buffer;
    return 1;
}

b32 nn_bind_input(NnContext* ctx, const char* name, void* buffer, u32 size) {
    return nn_bind(ctx, &ctx->plan->inputs, name, buffer, size);
}

b32 nn_bind_output(NnContext* ctx, const char* name, void* buffer, u32 size) {
    return nn_bind(ctx, &ctx->plan->outputs, name, buffer, size);
}

u32 nn_binding_bytes(const NnContext* ctx, const char* name, b32 input) {
    const u32 t = nn_binding_find(nn_list(ctx, input), name);
    return t == NN_NONE ? 0 : ctx->tensors[t].bytes;
}

u32 nn_input_dtype(const NnContext* ctx, const char* name) {
    if (!ctx || !name) return 0;
    const u32 t = nn_binding_find(&ctx->plan->inputs, name);
    return t == NN_NONE ? 0 : ctx->tensors[t].dtype;
}

b32 nn_bindings_check(const NnContext* ctx, const BlobPtr* list, const char* word) {
    u32 count = 0;
    const NnIoBinding* b = nn_bindings(list, &count);
    for (u32 i = 0; i < count; i++) {
        if (!ctx->bound[b[i].tensor]) {
            QV_ERROR("nn", NN_MSG_NOT_BOUND, word, blob_string_get(&b[i].name));
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Runs

b32 nn_run_begin(NnContext* ctx) {
    if (!ctx) return 0;
    if (!nn_bindings_check(ctx, &ctx->plan->inputs, "input") ||
        !nn_bindings_check(ctx, &ctx->plan->outputs, "output")) {
        // Also ends a run that was still under way: after a failed begin, ticks return 2 instead
        // of carrying on with the old cursor.
        atomic_store_relaxed(&ctx->running, 0u);
        return 0;
    }
    // Beginning again in the middle of a run starts over at the first op.
    atomic_store_relaxed(&ctx->cursor, 0u);
    atomic_store_relaxed(&ctx->running, 1u);
    return 1;
}

u32 nn_run_remaining(const NnContext* ctx) {
    if (!ctx || !atomic_load_relaxed(&ctx->running)) return 0;
    return ctx->op_count - atomic_load_relaxed(&ctx->cursor);
}

u32 nn_tick_span(const NnContext* ctx, u32 max_ops) {
    // Takes the smaller of the two instead of adding max_ops to the cursor, so that a huge max_ops
    // cannot wrap: at op 40 of 45 a limit of 16 gives 5.
    const u32 left = ctx->op_count - atomic_load_relaxed(&ctx->cursor);
    return max_ops < left ? max_ops : left;
}

// Part 0 of 1 stands for the whole op. The struct only borrows the context's pointers, so it is
// built afresh for each tick or task.
static NnKernelEnv nn_env(const NnContext* ctx, u32 part, u32 parts) {
    return NnKernelEnv{ctx->arena, ctx->weights_payload, ctx->tensors, ctx->weight_descs, ctx->bound, part, parts};
}

// Stores the tick's end and reports whether the run is over.
static u32 nn_tick_finish(NnContext* ctx, u32 end) {
    // In the all-lane tick every lane stores the same values here. The tick that reaches the end
    // returns 1, and later ones return 2 because running is cleared.
    atomic_store_relaxed(&ctx->cursor, end);
    if (end < ctx->op_count) return 0;
    atomic_store_relaxed(&ctx->running, 0u);
    return 1;
}

// Returns 0 while ops remain, 1 when this tick finished the run and 2 when no run is active. Ops
// run whole and in plan order on the calling thread.
u32 nn_run_tick(NnContext* ctx, u32 max_ops) {
    if (!ctx || !atomic_load_relaxed(&ctx->running)) return 2;
    QV_ASSERT_MSG(max_ops != 0, NN_MSG_TICK_ZERO);
    const NnKernelEnv env = nn_env(ctx, 0, 1);
    const u32 cursor = atomic_load_relaxed(&ctx->cursor);
    const u32 end = cursor + nn_tick_span(ctx, max_ops);
    for (u32 i = cursor; i < end; i++) nn_op_kernels[ctx->ops[i].kind](&ctx->ops[i], &env);
    return nn_tick_finish(ctx, end);
}

// An op's work units: the bytes it writes, or a product's multiply-adds (*product set); 0 for
// kinds never split.
static u32 nn_op_work(const NnOp* op, const NnTensorDesc* tensors, b32* product) {
    *product = 0;
    // Kinds listed here report no work, which makes both nn_op_width and nn_op_parts answer 1:
    // their kernels are always called for the whole op.
    switch (op->kind) {
        case NN_OP_NONE:
        case NN_OP_PAD1D:
        case NN_OP_IM2COL1D:
        case NN_OP_LSTM_CELL:
        case NN_OP_CONCAT:
        case NN_OP_COPY:
        case NN_OP_EXPAND:
            return 0;
        default:
            break;
    }
    const u32* a = op->attr;
    *product = op->kind == NN_OP_CONV1D || op->kind == NN_OP_MATMUL || op->kind == NN_OP_ATTENTION;
    if (op->kind == NN_OP_CONV1D) return a[2] * a[3] * a[4];
    if (op->kind == NN_OP_MATMUL || op->kind == NN_OP_ATTENTION) return a[0] * a[1] * a[2] * a[3];
    return op->out[0] == NN_NONE ? 0 : tensors[op->out[0]].bytes;
}

// The two limits use different units, multiply-adds for products and bytes written for the rest,
// so the flag from nn_op_work has to pick the matching one.
u32 nn_op_width(const NnContext* ctx, const NnOp* op) {
    b32 product = 0;
    const u32 work = nn_op_work(op, ctx->tensors, &product);
    if (work < NN_SPLIT_MIN_WORK) return 1;
    return lane_job_width(work, product ? ctx->product_work_per_lane : ctx->stream_bytes_per_lane);
}

// Zero selects the built-in default for that value. The settings change how many lanes a tick asks
// for, not how many parts an op is cut into.
void nn_set_lane_work(NnContext* ctx, u32 stream_bytes_per_lane, u32 product_work_per_lane) {
    ctx->stream_bytes_per_lane = stream_bytes_per_lane ? stream_bytes_per_lane : NN_STREAM_MIN_BYTES_PER_LANE;
    ctx->product_work_per_lane = product_work_per_lane ? product_work_per_lane : NN_PRODUCT_MIN_WORK_PER_LANE;
}

// The widest op decides for the whole tick, because all its ops run inside one lane job. An empty
// range gives 1.
u32 nn_tick_width(const NnContext* ctx, u32 first, u32 end) {
    u32 width = 1;
    for (u32 k = first; k < end; k++) {
        const u32 w = nn_op_width(ctx, &ctx->ops[k]);
        if (w > width) width = w;
    }
    return width;
}

u32 nn_op_parts(const NnOp* op, const NnTensorDesc* tensors, u32 lanes) {
    b32 product = 0;
    const u32 work = nn_op_work(op, tensors, &product);
    const u32* a = op->attr;
    if (work < NN_SPLIT_MIN_WORK) return 1;
    // Two parts per lane, up to the cap, let lanes that finish early pick up more work.
    const u32 p = 2 * lanes < NN_MAX_PARTS ? 2 * lanes : NN_MAX_PARTS;
    if (op->kind != NN_OP_MATMUL) return p;
    // A matrix product gets no more parts than it has blocks of 32 rows, or blocks of 256 columns
    // when there is a single row. 100 rows allow 3 parts, one row of 1024 columns allows 4, and 20
    // rows stay whole.
    u32 blocks = a[1] == 1 ? a[3] / 256 : a[1] / 32;
    if (blocks < 1) blocks = 1;
    return blocks < p ? blocks : p;
}

// The task body: calls the kernel of one op for one part. The kernel learns its share from part
// and parts in the environment, for instance through nn_part_range.
static void nn_task_run(void* user) {
    const NnTask* task = (const NnTask*)user;
    const NnContext* ctx = task->ctx;
    const NnKernelEnv env = nn_env(ctx, task->part, task->parts);
    const NnOp* op = &ctx->ops[task->op];
    nn_op_kernels[op->kind](op, &env);
}

// Sized once for the whole plan at one lane count; a later tick on more lanes rebuilds it, since
// part counts (and so task and edge counts) grow with the lanes; a tick on fewer fits.
static void nn_task_queue_build(NnContext* ctx, u32 lanes) {
    nn_task_queue_release(ctx);
    u64 tasks = 0, edges = 0;
    u32 previous = 0;
    for (u32 k = 0; k < ctx->op_count; k++) {
        const u32 c = nn_op_parts(&ctx->ops[k], ctx->tensors, lanes);
        tasks += c;
        // Each part waits for every part of the op before it, so 16 parts after 16 add 256 edges.
        // This is counted exactly since the edge need grows with the product of neighbouring part
        // counts, not with the number of tasks.
        edges += (u64)c * previous;
        previous = c;
    }
    // Handles are 16 bits wide and edge counts 32, so a larger plan could not be addressed.
    QV_ASSERT(tasks <= MCR_MAX_TASKS && edges <= 0xFFFFFFFFull);
    // A plan without ops still gets room for one task.
    const u32 n = tasks ? (u32)tasks : 1;
    ctx->tasks = (NnTask*)ctx->alloc->alloc(ctx->alloc->user, (u64)n * sizeof(NnTask), 16, 1);
    mcr_queue_create_ex(&ctx->queue, ctx->alloc, n, (u32)edges);
    ctx->task_capacity = n;
    ctx->queue_built = 1;
    ctx->queue_lanes = lanes;
}

static void nn_schedule_ops(NnContext* ctx, u32 first, u32 end, u32 lanes) {
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    // Enough for any op, because nn_op_parts never returns more than NN_MAX_PARTS.
    MCRTaskHandle* handles = (MCRTaskHandle*)arena_push(scope.arena, NN_MAX_PARTS * sizeof(MCRTaskHandle), 16, 1);
    // With no dependencies yet, the parts of the first op can run at once. Task records are reused
    // from the start on each tick, as the previous tick's tasks have all finished by then.
    u32 dep_count = 0, used = 0;
    for (u32 k = first; k < end; k++) {
        const u32 n = nn_op_parts(&ctx->ops[k], ctx->tensors, lanes);
        MCRTaskHandle first_handle = 0;
        for (u32 part = 0; part < n; part++) {
            NnTask* task = &ctx->tasks[used++];
            *task = NnTask{ctx, k, part, n};
            const MCRTaskHandle h = mcr_queue_add(&ctx->queue, nn_task_run, task, handles, dep_count);
            if (part == 0) first_handle = h;
        }
        // Replaced only after all parts of this op were added, because each of them must wait for
        // the whole previous op. Handles are taken to be consecutive, since one lane alone fills
        // the queue: a first handle of 5 with 3 parts gives 5, 6 and 7.
        for (u32 part = 0; part < n; part++) handles[part] = (MCRTaskHandle)(first_handle + part);
        dep_count = n;
    }
    tctx_temp_end(&scope);
}

// The op range is half-open: first is run, end is not.
struct NnTickJob {
    NnContext* ctx;
    u32 first, end;
};

// The tick's ops as parts over the job's lanes.
static void nn_tick_job(void* user) {
    const NnTickJob* job = (const NnTickJob*)user;
    NnContext* ctx = job->ctx;
    ThreadContext* tc = tctx_get();
    if (tc->lane == 0) {
        // Lane 0 alone builds and fills the queue, and the lane count is that of the job's scope,
        // which may differ from the caller's.
        if (!ctx->queue_built || ctx->queue_lanes < tc->lane_count) nn_task_queue_build(ctx, tc->lane_count);
        nn_schedule_ops(ctx, job->first, job->end, tc->lane_count);
    }
    // Holds the other lanes back until lane 0 has finished filling; adding tasks while the queue
    // is being processed is not allowed.
    lane_sync(tc, __FILE__, __LINE__);
    mcr_queue_process(&ctx->queue);
}

u32 nn_run_tick_spmd(NnContext* ctx, u32 max_ops) {
    ThreadContext* tc = tctx_get();
    // A thread without a lane context has nobody to share with and runs the plain tick.
    if (!tc) return nn_run_tick(ctx, max_ops);
    if (!ctx || !atomic_load_relaxed(&ctx->running)) return 2;
    if (max_ops == 0) QV_ERROR("nn", "assert triggered: " NN_MSG_TICK_SPMD_ZERO);
    const b32 shared = tc->lane_count > 1;
    // Waits until every lane has stored the previous tick's end. All lanes then read the same
    // cursor and reach the same width, and so take the same branch; otherwise they would end up
    // waiting at different points.
    if (shared) lane_sync(tc, __FILE__, __LINE__);
    NnTickJob job = {ctx, atomic_load_relaxed(&ctx->cursor), 0};
    job.end = job.first + nn_tick_span(ctx, max_ops);
    const u32 width = nn_tick_width(ctx, job.first, job.end);
    if (width > 1) {
        lane_job_run(width, nn_tick_job, &job);
    } else if (tc->lane == 0) {
        // Too little work to share: lane 0 runs the ops whole while the other lanes go straight to
        // the sync below.
        const NnKernelEnv env = nn_env(ctx, 0, 1);
        for (u32 i = job.first; i < job.end; i++) nn_op_kernels[ctx->ops[i].kind](&ctx->ops[i], &env);
    }
    // Every lane has passed the cursor and the ops are done before any lane moves the cursor on.
    if (shared) lane_sync(tc, __FILE__, __LINE__);
    return nn_tick_finish(ctx, job.end);
}

// ---------------------------------------------------------------------------
// Kernel services

u8* nn_tensor_ptr(const NnKernelEnv* env, u32 tensor) {
    u64 offset = 0;
    u32 at = tensor;
    // Has no limit of its own and ends because check_tensors refused cycles when the context was
    // created.
    while (env->tensors[at].alias_parent != NN_NONE) {
        offset += env->tensors[at].alias_offset;
        at = env->tensors[at].alias_parent;
    }
    // Looked up at the root, so views of a bound tensor land in the caller's buffer. A bound
    // pointer takes precedence over the arena.
    u8* base = env->bound[at] ? (u8*)env->bound[at] : env->arena + env->tensors[at].arena_offset;
    return base + offset;
}

u32 nn_tensor_f32_count(const NnKernelEnv* env, u32 tensor) { return env->tensors[tensor].bytes / 4; }

// The weight must be in use; NN_NONE is not tested here.
const u8* nn_weight_ptr(const NnKernelEnv* env, u32 weight) {
    return env->weights_payload + env->weight_descs[weight].payload_offset;
}

// Gives this part its share of n items. An unsplit op gets the full range without going through
// lane_slice.
LaneRange nn_part_range(const NnKernelEnv* env, u32 n) {
    if (env->parts <= 1) return LaneRange{0, n};
    return lane_slice(env->part, env->parts, n);
}

f32* nn_tensor_f32(NnContext* ctx, u32 tensor, u32* out_count) {
    // Cleared first, so that a refused tensor also leaves a count of 0. The returned pointer leads
    // to the live memory in the arena or the bound buffer, not to a copy, and later ops may write
    // there.
    if (out_count) *out_count = 0;
    if (tensor >= ctx->tensor_count || ctx->tensors[tensor].dtype != NN_DTYPE_F32) return nullptr;
    if (out_count) *out_count = ctx->tensors[tensor].bytes / 4;
    const NnKernelEnv env = nn_env(ctx, 0, 1);
    return (f32*)nn_tensor_ptr(&env, tensor);
}
