// Neural inference runtime: execution plans, contexts, bindings and budgeted ticks.
//
// A plan is a blob asset (NnGraphBlobAsset) written ahead of time: an ordered op list over a
// fixed tensor table, every intermediate tensor already placed in one arena, the weights inline.
//
//   NnContextDesc d = {plan, plan_bytes, &allocator};
//   NnContext* ctx = nn_context_create(&d);          // validates; null after logging why
//   nn_bind_input(ctx, "audio", samples, bytes);      // caller buffers, kept until replaced
//   nn_bind_output(ctx, "prob", &prob, 4);
//   if (nn_run_begin(ctx))
//       while (nn_run_tick(ctx, 64) == 0) { /* next frame */ }   // or nn_run_tick_spmd on all lanes
//   nn_context_destroy(ctx);
//
// Nothing here starts a thread: callers advance contexts through ticks. Ticks return 2 when no
// run is active, 0 while ops remain and 1 on the tick that ran the last op.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/multicore_runtime.h"

// Messages of the runtime (exact texts; tests compare against them). Tag "nn".
#define NN_MSG_CREATE_CONTRACT "nn_context_create: plan and alloc are both required"
#define NN_MSG_PLAN_INVALID "nn: plan of % bytes is not a valid execution plan blob"
#define NN_MSG_PAYLOAD_OUTSIDE "nn: weights payload of % bytes at offset % lies outside the % byte plan"
#define NN_MSG_FORMAT_VERSION "nn: plan format version %, this build understands %"
#define NN_MSG_EXTERNAL_WEIGHTS "nn: plan declares external weights, which this build does not support"
#define NN_MSG_NO_KERNEL "nn: plan op % has kind % with no kernel in this build"
#define NN_MSG_OP_INPUT_RANGE "nn: op % input % is tensor % of %"
#define NN_MSG_OP_OUTPUT_RANGE "nn: op % output % is tensor % of %"
#define NN_MSG_OP_WEIGHT_RANGE "nn: op % weight % is % of %"
#define NN_MSG_TRANSPOSE_ENTRY "nn: op % transpose permutation entry % is %"
#define NN_MSG_BROADCAST_MODE "nn: op % has broadcast mode % / %"
#define NN_MSG_BROADCAST_ZERO_EXTENT "nn: op % broadcasts with a zero inner extent"
#define NN_MSG_OP_SLOT_UNUSED "nn: op % (%) needs its % % but the slot is unused"
#define NN_MSG_OP_SLOT_SHORT "nn: op % (%) needs % bytes in % %, which holds %"
#define NN_MSG_OP_PAD_ROWS "nn: op % (%) pads rows of % elements by % and % in mode %, past the row's ends"
#define NN_MSG_OP_EMPTY_ROWS "nn: op % (%) reduces rows of 0 elements"
#define NN_MSG_OP_RANK "nn: op % (%) % % has rank %, above 4"
#define NN_MSG_OP_RANK_LOW "nn: op % (%) % % has rank %, below %"
#define NN_MSG_OP_SOURCE "nn: op % (%) takes its operands from source %, not 0, 1 or 2"
#define NN_MSG_OP_WINDOW "nn: op % (%) has a window reaching % positions, past 2^31"
#define NN_MSG_OP_WORK "nn: op % (%) declares % steps of work, past %"
#define NN_MSG_OP_OVERLAP "nn: op % (%) writes over its own input"
#define NN_MSG_OP_INNER "nn: op % (%) multiplies over % terms, past %"
#define NN_MSG_INPUT_BINDING_RANGE "nn: input binding % names tensor % of %"
#define NN_MSG_OUTPUT_BINDING_RANGE "nn: output binding % names tensor % of %"
#define NN_MSG_TENSOR_PAST_ARENA "nn: tensor % ends at % past a % byte arena"
#define NN_MSG_TENSOR_ALIAS_RANGE "nn: tensor % aliases % of %"
#define NN_MSG_TENSOR_ALIAS_CYCLE "nn: tensor % is in an alias cycle"
#define NN_MSG_TENSOR_VIEW_PAST_ROOT "nn: tensor % is a % byte view at offset % of a % byte root"
#define NN_MSG_WEIGHT_PAST_PAYLOAD "nn: weight % ends at % past a % byte payload"
#define NN_MSG_NO_SUCH_BINDING "nn: no such graph binding '%'"
#define NN_MSG_BINDING_SIZE "nn: binding '%' expects % bytes, got %"
#define NN_MSG_NOT_BOUND "nn: % '%' is not bound"
#define NN_MSG_TICK_ZERO "nn_run_tick: max_ops of 0 never advances"
#define NN_MSG_TICK_SPMD_ZERO "nn_run_tick_spmd: max_ops of 0 never advances"

// The only plan format this build reads.
#define NN_PLAN_FORMAT_VERSION 18u
// Marks an unused op slot and a root tensor's alias_parent.
#define NN_NONE 0xFFFFFFFFu
// NnGraphBlobAsset.flags bit 0: weights in an external asset (refused).
#define NN_PLAN_FLAG_EXTERNAL_WEIGHTS 1u
// Most steps a tap-unfolding, depthwise or pooling op may declare: channels times kernel taps
// times output positions, each extent counted as at least 1 (its loops run that often even when
// an extent of 0 leaves nothing to write); and the most elements a strided copy may move when
// they are more than its output holds (rows copied over each other). 2^26 steps is well under a
// second even in a sanitizer build, and more than ten times what a speech encoder's widest
// unfolding declares (1280 channels times 3 taps times 1500 positions). A plan above it is
// refused at load.
#define NN_PLAN_MAX_OP_WORK (1ull << 26)
// Longest inner dimension a matrix product may declare: its row blocks take 4 * k * 136 bytes of
// lane scratch (about 36 MiB at the limit), whatever the batch. Speech models use at most 5120.
// A convolution's taps times channels and attention's terms per output value (keys times the
// query and value widths, over the value width) are held to it as well.
#define NN_MATMUL_MAX_INNER (1u << 16)
// Ops below this many work units are never split across lanes.
#define NN_SPLIT_MIN_WORK 0x40000u
// Work one lane of a tick is worth at least: a lane joins only when its share of the tick's widest op
// outlasts the op's barrier and the wake of its lanes many times over. Streaming ops (element-wise,
// normalisation, reductions) count the bytes they write, products (matrix products, attention,
// convolutions) their multiply-adds. The streaming minimum is the share at which the neural bench's
// chain of 4 MB element-wise ops ran fastest; its `plan64_ewise_4mb_split_*` rows time every other
// width against one lane.
#define NN_STREAM_MIN_BYTES_PER_LANE QV_MB(1)
#define NN_PRODUCT_MIN_WORK_PER_LANE (1u << 22)
#define NN_MAX_PARTS 64u
// Widest value row attention accepts (wider rows make the op write nothing).
#define NN_ATTN_MAX_DV 256u

QV_REFLECT() enum NnDtype : u32 {
    NN_DTYPE_F32 = 0,
    NN_DTYPE_I32 = 1,
    NN_DTYPE_I64 = 2,
    NN_DTYPE_F16 = 3,
    NN_DTYPE_I8 = 4,
    NN_DTYPE_U8 = 5,
};

QV_REFLECT() enum NnWeightLayout : u32 {
    NN_LAYOUT_ROW_MAJOR = 0,
    NN_LAYOUT_K_OCPAD4 = 1,
    NN_LAYOUT_IN_GATE = 2,
};

QV_REFLECT() enum NnOpKind : u32 {
    NN_OP_NONE = 0,
    NN_OP_CONV1D = 1,
    NN_OP_PAD1D = 2,
    NN_OP_IM2COL1D = 3,
    NN_OP_MUL = 4,
    NN_OP_ADD = 5,
    NN_OP_SQRT = 6,
    NN_OP_RELU = 7,
    NN_OP_SIGMOID = 8,
    NN_OP_LSTM_CELL = 9,
    NN_OP_REDUCE_MEAN = 10,
    NN_OP_REDUCE_SUM = 11,
    NN_OP_REDUCE_MAX = 12,
    NN_OP_REDUCE_MIN = 13,
    NN_OP_CONCAT = 14,
    NN_OP_COPY = 15,
    NN_OP_SUB = 16,
    NN_OP_DIV = 17,
    NN_OP_MIN = 18,
    NN_OP_MAX = 19,
    NN_OP_POW = 20,
    NN_OP_NEG = 21,
    NN_OP_ABS = 22,
    NN_OP_EXP = 23,
    NN_OP_LOG = 24,
    NN_OP_TANH = 25,
    NN_OP_ERF = 26,
    NN_OP_FLOOR = 27,
    NN_OP_CEIL = 28,
    NN_OP_RECIPROCAL = 29,
    NN_OP_CLIP = 30,
    NN_OP_TRANSPOSE = 31,
    NN_OP_IM2COL2D = 32,
    NN_OP_CONV2D_DW = 33,
    NN_OP_CONV2D_DW_NHWC = 34,
    NN_OP_LAYERNORM = 35,
    NN_OP_LOGSOFTMAX = 36,
    NN_OP_GATHER = 37,
    NN_OP_MAXPOOL2D = 38,
    NN_OP_AVGPOOL2D = 39,
    NN_OP_MATMUL = 40,
    NN_OP_SOFTMAX = 41,
    NN_OP_ATTENTION = 42,
    NN_OP_GELU = 43,
    NN_OP_COPY_STRIDED = 44,
    NN_OP_EXPAND = 45,
    NN_OP_COUNT = 46,
};

// ---------------------------------------------------------------------------
// Plan records (file format: sizes and offsets are fixed)

QV_REFLECT() struct NnTensorDesc {
    u32 arena_offset;  // root tensors not bound by the caller: byte offset in the arena
    u32 bytes;
    u32 dtype;  // NN_DTYPE_*
    u32 rank;   // used entries of dims, at most 4
    u32 dims[4];
    u32 alias_parent;  // NN_NONE for a root, else the tensor this one views
    u32 alias_offset;  // byte offset of a view inside its parent
};

QV_REFLECT() struct NnWeightDesc {
    u32 payload_offset;  // byte offset inside the inline payload
    u32 bytes;
    u32 dtype;   // NN_DTYPE_*
    u32 layout;  // NN_LAYOUT_*
    u32 dims[4];
    f32 scale;
    i32 zero_point;
};

QV_REFLECT() struct NnOp {
    u32 kind;       // NN_OP_*
    u32 in[3];      // tensor indices, NN_NONE unused
    u32 out[2];     // tensor indices, NN_NONE unused
    u32 weight[2];  // weight indices, NN_NONE unused
    u32 attr[11];   // kind-specific; floats as their f32 bit pattern
};

QV_REFLECT() struct NnIoBinding {
    StringBlob name;
    u32 tensor;
    u32 _pad;
};

QV_REFLECT() struct NnGenExtent {
    i32 mul;
    i32 add;
    u32 sym;
};

QV_REFLECT() struct NnGenField {
    u32 target;  // 0 a tensor, 1 an op
    u32 index;
    u32 field;
    u32 _pad;
    NnGenExtent extent;
};

QV_REFLECT() struct NnGraphBlobAsset {
    BlobAssetHeader header;
    u32 format_version;  // NN_PLAN_FORMAT_VERSION
    u32 arena_bytes;     // arena of every root tensor not named by a binding
    u32 arena_align;     // recorded only: the arena is 16-byte aligned
    u32 weights_bytes;   // inline payload size
    u32 flags;           // NN_PLAN_FLAG_*
    BlobArray<NnTensorDesc> tensors;
    BlobArray<NnWeightDesc> weight_descs;
    BlobArray<NnOp> ops;
    BlobArray<NnIoBinding> inputs;
    BlobArray<NnIoBinding> outputs;
    BlobArray<NnGenField> gen_fields;
    u32 gen_t_max;
    u32 _gen_pad;
    BlobAssetRef weights;       // external weights, refused by this build
    i32 weights_inline_offset;  // payload start relative to this field
};

// Data blobs of the speech pipeline.
QV_REFLECT() struct NnF32ArrayBlobAsset {
    BlobAssetHeader header;
    BlobArray<f32> data;
};

QV_REFLECT() struct NnTokenIdsBlobAsset {
    BlobAssetHeader header;
    i64 start_token;
    BlobArray<i64> ids;
};

QV_REFLECT() struct NnMelFilterBankBlobAsset {
    BlobAssetHeader header;
    u32 channels;
    u32 bins;
    BlobArray<f32> weights;
};

QV_REFLECT() struct NnTokenVocabBlobAsset {
    BlobAssetHeader header;
    BlobArray<u32> offsets;
    BlobArray<u8> data;
};

// Source descriptions the plan cook step reads (documents through reflection).
QV_REFLECT() struct NnDimBinding {
    StringBlob name;
    i32 dims[8];
    u32 rank;
    u32 dtype;
    b32 pinned;
    u32 sym_dims;
    i64 pinned_i64;
};

QV_REFLECT() struct NnModelSourceBlobAsset {
    BlobAssetHeader header;
    StringBlob source;
    u32 opset_expected;
    u32 gen_t_max;
    u32 sweep[4];
    u32 sweep_count;
    u32 weights_f16;
    u32 fuse_attention;
    BlobArray<StringBlob> keep_outputs;
    BlobArray<NnDimBinding> inputs;
};

QV_REFLECT() struct NnF32ArraySourceBlobAsset {
    BlobAssetHeader header;
    StringBlob source;
    u32 count;
};

QV_REFLECT() struct NnMelFilterBankSourceBlobAsset {
    BlobAssetHeader header;
    StringBlob source;
    u32 channels;
    u32 bins;
};

QV_REFLECT() struct NnTokenVocabSourceBlobAsset {
    BlobAssetHeader header;
    StringBlob vocab_json;
    StringBlob added_tokens_json;
};

static_assert(sizeof(NnTensorDesc) == 40 && alignof(NnTensorDesc) == 4, "NnTensorDesc is 40 bytes");
static_assert(sizeof(NnWeightDesc) == 40 && alignof(NnWeightDesc) == 4, "NnWeightDesc is 40 bytes");
static_assert(sizeof(NnOp) == 76 && alignof(NnOp) == 4 && offsetof(NnOp, attr) == 32, "NnOp is 76 bytes");
static_assert(sizeof(NnIoBinding) == 16 && sizeof(NnGenExtent) == 12 && sizeof(NnGenField) == 28, "plan records");
static_assert(sizeof(NnGraphBlobAsset) == 208 && alignof(NnGraphBlobAsset) == 8, "NnGraphBlobAsset is 208 bytes");
static_assert(offsetof(NnGraphBlobAsset, format_version) == 56 && offsetof(NnGraphBlobAsset, flags) == 72 &&
                  offsetof(NnGraphBlobAsset, tensors) == 76 && offsetof(NnGraphBlobAsset, weight_descs) == 92 &&
                  offsetof(NnGraphBlobAsset, ops) == 108 && offsetof(NnGraphBlobAsset, inputs) == 124 &&
                  offsetof(NnGraphBlobAsset, outputs) == 140 && offsetof(NnGraphBlobAsset, gen_fields) == 156 &&
                  offsetof(NnGraphBlobAsset, gen_t_max) == 172 && offsetof(NnGraphBlobAsset, weights) == 180 &&
                  offsetof(NnGraphBlobAsset, weights_inline_offset) == 204,
              "NnGraphBlobAsset layout");
static_assert(sizeof(NnF32ArrayBlobAsset) == 72 && sizeof(NnTokenIdsBlobAsset) == 80 &&
                  offsetof(NnTokenIdsBlobAsset, ids) == 64 && sizeof(NnMelFilterBankBlobAsset) == 80 &&
                  offsetof(NnMelFilterBankBlobAsset, weights) == 64 && sizeof(NnTokenVocabBlobAsset) == 88 &&
                  offsetof(NnTokenVocabBlobAsset, data) == 72,
              "data blob layouts");
static_assert(sizeof(NnDimBinding) == 64 && alignof(NnDimBinding) == 8 && offsetof(NnDimBinding, rank) == 40 &&
                  offsetof(NnDimBinding, pinned_i64) == 56,
              "NnDimBinding layout");
static_assert(sizeof(NnModelSourceBlobAsset) == 136 && offsetof(NnModelSourceBlobAsset, sweep) == 72 &&
                  offsetof(NnModelSourceBlobAsset, keep_outputs) == 100 &&
                  offsetof(NnModelSourceBlobAsset, inputs) == 116 && sizeof(NnF32ArraySourceBlobAsset) == 72 &&
                  sizeof(NnMelFilterBankSourceBlobAsset) == 72 && sizeof(NnTokenVocabSourceBlobAsset) == 72,
              "source record layouts");

// ---------------------------------------------------------------------------
// Context

struct NnContextDesc {
    const NnGraphBlobAsset* plan;  // required; kept alive and unchanged by the caller for the context's life
    u32 plan_bytes;                // required: the blob's length, checked before anything in it is read
    Allocator* alloc;              // required; every allocation of the context comes from it
};

struct NnTask;

struct NnContext {
    const NnGraphBlobAsset* plan;
    Allocator* alloc;
    u8* arena;  // arena_bytes, 16-byte aligned, zeroed once at creation
    u32 arena_bytes;
    const u8* weights_payload;
    const NnTensorDesc* tensors;
    const NnWeightDesc* weight_descs;
    const NnOp* ops;
    u32 op_count;
    u32 tensor_count;
    void** bound;  // per tensor: the caller's buffer, null = not bound
    MCRTaskQueue queue;
    NnTask* tasks;
    u32 task_capacity;
    u32 queue_built;
    u32 queue_lanes;  // lane count the queue and task records were sized for
    u32 cursor;       // next op of the active run
    u32 running;      // non-zero while a run is active
    u32 stream_bytes_per_lane;  // NN_STREAM_MIN_BYTES_PER_LANE unless nn_set_lane_work changed it
    u32 product_work_per_lane;  // NN_PRODUCT_MIN_WORK_PER_LANE, likewise
};

// Validates the plan (the blob, then its version, ops, bindings, tensors and weights) and makes
// a context, or returns null after logging the first problem. Any thread.
NnContext* nn_context_create(const NnContextDesc* desc);
// Creation's checks of one op (kernel, indices, attributes, extents, work) against a tensor
// table, with the plan's bindings telling caller buffers from the arena; 0 after logging the
// first problem. Tables rewritten after creation are checked again with it.
b32 nn_op_check(const NnGraphBlobAsset* plan, u32 index, const NnOp* op, const NnTensorDesc* tensors, u32 tensor_count,
                const NnWeightDesc* weights, u32 weight_count);
// Frees everything the context allocated; null is ignored. Plan and bound buffers are untouched.
void nn_context_destroy(NnContext* ctx);
u32 nn_op_count(const NnContext* ctx);
// The op's kind, or NN_OP_NONE past the op count.
u32 nn_op_kind_at(const NnContext* ctx, u32 index);
// "add", "layernorm", ...; "?" for NN_OP_COUNT and above.
const char* nn_op_kind_name(u32 kind);

// ---------------------------------------------------------------------------
// Bindings: buffers stay valid and in place until the last tick that uses them has returned.

// The tensor of the first binding named `name`, or NN_NONE.
u32 nn_binding_find(const BlobPtr* list, const char* name);
// Binds `buffer` (size bytes, exactly the tensor's) to the named binding of `list`; a null
// buffer clears it. 0 after logging when the name is unknown or the size differs.
b32 nn_bind(NnContext* ctx, const BlobPtr* list, const char* name, void* buffer, u32 size);
b32 nn_bind_input(NnContext* ctx, const char* name, void* buffer, u32 size);
b32 nn_bind_output(NnContext* ctx, const char* name, void* buffer, u32 size);
// Bytes of the named binding's tensor (inputs when `input` is non-zero), 0 when there is none.
u32 nn_binding_bytes(const NnContext* ctx, const char* name, b32 input);
// NN_DTYPE_* of the named input, 0 when there is none.
u32 nn_input_dtype(const NnContext* ctx, const char* name);
// 1 when every binding of the list has a buffer, else 0 after logging the first one ("word" names the list).
b32 nn_bindings_check(const NnContext* ctx, const BlobPtr* list, const char* word);

// ---------------------------------------------------------------------------
// Runs

// Checks that every input and output is bound and starts a run at op 0 (restarting an active one).
b32 nn_run_begin(NnContext* ctx);
// Runs up to max_ops ops on the calling thread: 2 idle, 0 ops remain, 1 finished. max_ops 0 asserts.
u32 nn_run_tick(NnContext* ctx, u32 max_ops);
// Same on every lane of the current scope together (same arguments, same point of the lanes'
// code); large ops are cut into parts that the lanes run at once, as a lane job as wide as
// nn_tick_width: from a narrower scope (the engine frame's one lane) it wakes the idle lanes it
// needs, in a wider one the lanes past it wait. Holds lane barriers.
u32 nn_run_tick_spmd(NnContext* ctx, u32 max_ops);
// The lanes ops [first, end) are worth together: their widest op's (nn_op_width).
u32 nn_tick_width(const NnContext* ctx, u32 first, u32 end);
// The lanes one op of the context is worth: its work over the context's least work of a lane, at
// most lane_job_capacity(); 1 below NN_SPLIT_MIN_WORK and for kinds never split.
u32 nn_op_width(const NnContext* ctx, const NnOp* op);
// The least work of a lane for the context's ops (0 keeps a default): a machine whose lanes wake
// faster, or a caller that wants every splittable op on every lane (1, 1), sets it.
void nn_set_lane_work(NnContext* ctx, u32 stream_bytes_per_lane, u32 product_work_per_lane);
// Ops left in the active run, 0 when idle.
u32 nn_run_remaining(const NnContext* ctx);
// min(max_ops, ops left after the cursor).
u32 nn_tick_span(const NnContext* ctx, u32 max_ops);

// Parts an op is cut into on `lanes` lanes (1 for small ops and for kinds never split).
u32 nn_op_parts(const NnOp* op, const NnTensorDesc* tensors, u32 lanes);

// ---------------------------------------------------------------------------
// Kernels

// What every kernel receives besides its op.
struct NnKernelEnv {
    u8* arena;
    const u8* weights_payload;
    const NnTensorDesc* tensors;
    const NnWeightDesc* weight_descs;
    void* const* bound;
    u32 part;   // which part of the op this call runs
    u32 parts;  // how many parts the op was cut into
};

// One scheduled part of an all-lane tick.
struct NnTask {
    NnContext* ctx;
    u32 op;
    u32 part;
    u32 parts;
};

typedef void (*NnKernelFn)(const NnOp* op, const NnKernelEnv* env);
// Indexed by NnOpKind; null for a kind this build has no kernel for (refused at creation).
extern const NnKernelFn nn_op_kernels[NN_OP_COUNT];

// First byte of a tensor: its root's bound buffer or arena place plus the views' offsets.
u8* nn_tensor_ptr(const NnKernelEnv* env, u32 tensor);
u32 nn_tensor_f32_count(const NnKernelEnv* env, u32 tensor);
const u8* nn_weight_ptr(const NnKernelEnv* env, u32 weight);
// This part's slice of n items ({0, n} for a single part).
LaneRange nn_part_range(const NnKernelEnv* env, u32 n);
// With the op's attr[8] set: v = min(max(v, attr[9]), attr[10]) over [start, end) (NaN becomes the lower bound).
void nn_fused_clip(const NnOp* op, f32* values, u32 start, u32 end);
// An f32 tensor the caller did not bind, with its element count; null (count 0) for another dtype or index.
f32* nn_tensor_f32(NnContext* ctx, u32 tensor, u32* out_count);

// Element-wise two-operand family.
u32 nn_bcast_index(u32 i, u32 mode, u32 p);
void nn_kernel_mul(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_add(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_sub(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_div(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_min(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_max(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_pow(const NnOp* op, const NnKernelEnv* env);

// Data movement.
void nn_kernel_none(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_copy(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_concat(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_pad1d(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_transpose(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_copy_strided(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_expand(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_gather(const NnOp* op, const NnKernelEnv* env);

// Unary kernels.
void nn_kernel_sqrt(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_relu(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_sigmoid(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_neg(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_abs(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_exp(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_log(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_tanh(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_erf(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_floor(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_ceil(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_reciprocal(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_clip(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_gelu(const NnOp* op, const NnKernelEnv* env);

// Reductions and layer normalisation.
void nn_kernel_reduce_mean(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_reduce_sum(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_reduce_max(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_reduce_min(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_layernorm(const NnOp* op, const NnKernelEnv* env);

// Matrix multiplication.
void nn_kernel_matmul(const NnOp* op, const NnKernelEnv* env);
// Single-row products of one batch over columns [c0, c1): a holds K values; C starts from the
// bias (0 without), B rows are added four per pass, then the clamp unless the bounds are the
// defaults (+-3.4028235e38). B is [K][N] f32 or half precision.
void nn_gemv_f32(const f32* a, const f32* b, f32* c, u32 k, u32 n, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi);
void nn_gemv_f16(const f32* a, const u16* b, f32* c, u32 k, u32 n, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi);
// Transposed B ([N][K]): four partial sums per column, then the bias, then the clamp (always).
void nn_gemv_t_f32(const f32* a, const f32* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi);
void nn_gemv_t_f16(const f32* a, const u16* bt, f32* c, u32 k, u32 c0, u32 c1, const f32* bias, f32 lo, f32 hi);
// Four half-precision values to single precision, exactly.
void nn_f16x4_to_f32x4(const u16* src, f32* dst);
// How the multi-row product reads B: [K][N], or [N][K] when transposed; f32 or half precision.
struct NnMatB {
    const void* data;
    b32 f16;
    b32 transposed;
};
// C rows [r0, r1) of one batch: blocks of block_rows rows packed into scratch (K * (block_rows + 8)
// floats), 8-column panels of B packed after them; one fused sum from 0 per element in k order,
// then min(max(C + bias, lo), hi) when there is a bias or the bounds are not the defaults.
void nn_gemm_rows(const f32* a, const NnMatB* b, f32* c, u32 m, u32 k, u32 n, f32* scratch, u32 r0, u32 r1,
                  u32 block_rows, const f32* bias, f32 lo, f32 hi);

// One-dimensional convolution. W is [K][OCp] (OCp = OC rounded up to 16), bias OCp values or null.
void nn_kernel_im2col1d(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_conv1d(const NnOp* op, const NnKernelEnv* env);
// The whole op for T = 1, 2 or 4 (no clamp).
void nn_conv1d_t1(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 ocp, b32 relu);
void nn_conv1d_t2(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 ocp, b32 relu);
void nn_conv1d_t4(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 ocp, b32 relu);
// This part's channel groups for any T, then its clamp.
void nn_conv1d_lanes(const NnOp* op, const NnKernelEnv* env);
// 8, 4 or 1 positions from t0 for channels [c0, c1) (multiples of 16); channels >= OC are not stored.
void nn_conv1d_block8(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 c0, u32 c1, u32 ocp,
                      u32 t, u32 t0, b32 relu);
void nn_conv1d_block4(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 c0, u32 c1, u32 ocp,
                      u32 t, u32 t0, b32 relu);
void nn_conv1d_block1(const f32* w, const f32* x, f32* y, const f32* bias, u32 k, u32 oc, u32 c0, u32 c1, u32 ocp,
                      u32 t, u32 t0, b32 relu);

// Two-dimensional windows: kernel, stride, top/left padding, output size (attributes 0..7) and
// the input's channels, rows and columns (channel-last for conv2d_dw_nhwc, else channel-first).
struct NnWindow2d {
    u32 kh, kw, sh, sw, pt, pl, oh, ow;
    u32 c, h, w;
};
// The input tensor must have rank 2 to 4 (3 to 4 channel-last); creation checks it.
NnWindow2d nn_window_2d(const NnOp* op, const NnTensorDesc* input);
void nn_kernel_im2col2d(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_conv2d_dw(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_conv2d_dw_nhwc(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_maxpool2d(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_avgpool2d(const NnOp* op, const NnKernelEnv* env);
// All C channels of one channel-last output pixel, clamped to [lo, hi].
void nn_dw_pixel_nhwc(const f32* x, const f32* kernels, const f32* bias, f32* out, u32 w, u32 c, u32 h, u32 kh,
                      u32 kw, i64 row0, i64 col0, f32 lo, f32 hi);
// One channel-first output from `init`, skipping taps outside the plane.
f32 nn_dw_point(const f32* kernels, const f32* plane, u32 h, u32 w, u32 kh, u32 kw, i64 row0, i64 col0, f32 init);

// Softmax kinds, attention and the LSTM cell.
void nn_kernel_softmax(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_logsoftmax(const NnOp* op, const NnKernelEnv* env);
// Scratch (about 48 KB) comes from the calling lane's temporary arena.
void nn_kernel_attention(const NnOp* op, const NnKernelEnv* env);
void nn_kernel_lstm_cell(const NnOp* op, const NnKernelEnv* env);

// ---------------------------------------------------------------------------
// Activation numerics: fixed approximations whose every bit is part of the behaviour.

struct NnF32x4 {
    f32 v[4];
};

// exp by a degree-6 polynomial with fused multiply-adds; +inf above 100, +0 below -104.
NnF32x4 nn_exp4(NnF32x4 x);
NnF32x4 nn_sigmoid4(NnF32x4 x);
NnF32x4 nn_tanh4(NnF32x4 x);
// Four-value form of the error function (nn_exp4 inside).
NnF32x4 nn_erf4(NnF32x4 x);
f32 nn_tanhf(f32 x);
// Single-value form of the error function (expf inside).
f32 nn_erf(f32 x);

// Instruction sets the kernels pick from at run time. Every level gives the same bits.
#define NN_ISA_SSE2 0u  // 4-wide; fused multiply-adds through std::fma
#define NN_ISA_FMA 1u   // 4-wide with the processor's fused multiply-add
#define NN_ISA_AVX2 2u  // 8-wide with fused multiply-add
// The level in use: the best the processor has, capped by nn_isa_limit. Any thread.
u32 nn_isa_level();
// Caps the level (NN_ISA_*) for every later kernel call; returns the previous cap. For tests
// and benchmarks that compare the paths; not while kernels run.
u32 nn_isa_limit(u32 max_level);
