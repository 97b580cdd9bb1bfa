// Generation contexts: one plan run step after step while sizes, view offsets and op attributes
// follow a few symbols (the past length and two caller symbols), as an autoregressive decoder's
// caches grow by one position per token.
//
//   NnGenDesc d = {plan, plan_bytes, &alloc};          // t_max 0: the plan's gen_t_max
//   NnGenContext* g = nn_gen_context_create(&d);
//   NnGenSymbols s = {{past, 1, 1500}};
//   if (nn_gen_specialize(g, &s)) {
//       nn_gen_bind_input(g, "input_ids", &id, nn_gen_binding_bytes(g, "input_ids", 1)); ...
//       if (nn_gen_step_begin(g)) while (nn_gen_step_tick(g, 32) == 0) {}   // or nn_gen_step_spmd on every lane
//   }
//
// Every specialisation starts again from the plan's own tables; kernels see only the private,
// rewritten copies. In the all-lane step only the very large single-row products are split over
// the lanes (or handed to a hook); everything else runs on lane 0.
#pragma once

#include "qv/src/lib/nn/nn.h"

#define NN_GEN_MSG_CREATE_CONTRACT "nn_gen_context_create: plan and alloc are both required"
#define NN_GEN_MSG_NO_T_MAX "nn_gen: t_max must be non-zero (neither the desc nor the plan carries one)"
#define NN_GEN_MSG_FIELD_RANGE "nn_gen: field % is out of range for this plan"
#define NN_GEN_MSG_PAST "nn_gen: past % is not under t_max %"
#define NN_GEN_MSG_NEGATIVE "nn_gen: field % resolves negative (%)"
#define NN_GEN_MSG_OVER_T_MAX "nn_gen: tensor % specialized to % B, over its T_max % B"
#define NN_GEN_MSG_VIEW_ESCAPES "nn_gen: tensor % view [% , %) escapes its % B parent"
#define NN_GEN_MSG_BIND_EARLY "nn_gen: bind '%' before specialize"
#define NN_GEN_MSG_NO_BINDING "nn_gen: no such graph binding '%'"
#define NN_GEN_MSG_BIND_SIZE "nn_gen: binding '%' expects % bytes at this resolution, got %"
#define NN_GEN_MSG_STEP_EARLY "nn_gen: step before specialize"
#define NN_GEN_MSG_TICK_ZERO "nn_gen_step_tick: max_ops of 0 never advances"

// NnGenField.target values and the fields they select.
#define NN_GEN_TARGET_TENSOR 0u  // field 0..3: dims[field], 4: bytes, 5: alias_offset
#define NN_GEN_TARGET_OP 1u      // field 0..10: attr[field]
#define NN_GEN_FIELD_BYTES 4u
#define NN_GEN_FIELD_ALIAS_OFFSET 5u
#define NN_GEN_SYMBOLS 3u
// A row-count-1 product of at least this many multiply-adds is split over the lanes.
#define NN_GEN_HEAVY_WORK 4000000ull

struct NnGenDesc {
    const NnGraphBlobAsset* plan;  // required; outlives the context
    u32 plan_bytes;                // the blob's length, checked before anything in it is read
    Allocator* alloc;              // required; all of the context's memory
    u32 t_max;                     // 0 = default: the plan's gen_t_max
    const NnGenField* fields;      // null = default: the plan's gen_fields (borrowed when set)
    u32 field_count;               // used only with fields; 0 = the plan's
};

// Symbol 0 is the past (positions already generated), below t_max.
struct NnGenSymbols {
    u32 sym[NN_GEN_SYMBOLS];
};

// Non-zero when the hook computed the op's output itself; 0 when the lanes must.
typedef i32 (*NnMatmulHookFn)(void* user, const NnOp* op, const void* in0, void* out0);
struct NnMatmulHook {
    void* user;
    NnMatmulHookFn fn;
};

struct NnGenContext {
    NnContext* context;  // owned
    Allocator* alloc;
    u32 t_max;
    u32 syms[NN_GEN_SYMBOLS];  // the last specialisation's
    NnTensorDesc* tensors;     // private copy, rewritten by every specialisation
    u32 tensor_count;
    NnOp* ops;  // private copy
    u32 op_count;
    const NnGenField* fields;  // borrowed from the plan or the descriptor
    u32 field_count;
    u32 specialized;
    u32 cursor;   // next op of the active step
    u32 running;  // a step is active
    u32* heavy;   // heavy single-row products, plan order
    u32 heavy_count;
    NnMatmulHook matmul_hook;
    u32 hook_taken;  // lane 0's last hook result
};

NnGenContext* nn_gen_context_create(const NnGenDesc* desc);
void nn_gen_context_destroy(NnGenContext* gen);
// 1, or 0 after logging; null arguments give 0 silently. A failure leaves the context unspecialised
// (except a refused past, which changes nothing).
b32 nn_gen_specialize(NnGenContext* gen, const NnGenSymbols* symbols);
b32 nn_gen_bind_input(NnGenContext* gen, const char* name, void* buffer, u32 bytes);
b32 nn_gen_bind_output(NnGenContext* gen, const char* name, void* buffer, u32 bytes);
// The bound tensor's bytes at the current specialisation; 0 for an unknown name.
u32 nn_gen_binding_bytes(const NnGenContext* gen, const char* name, b32 is_input);
b32 nn_gen_step_begin(NnGenContext* gen);
// 2 no step active, 0 more to do, 1 finished. max_ops 0 asserts.
u32 nn_gen_step_tick(NnGenContext* gen, u32 max_ops);
// The whole step on every lane of the scope (same context, same point): 2 no step, 1 finished.
// The lanes meet once on entry, after each has read whether a step is active, so every lane
// returns the same value (a null context returns 2 at once).
u32 nn_gen_step_spmd(NnGenContext* gen);
u32 nn_gen_steps_left(const NnGenContext* gen);
void nn_gen_set_matmul_hook(NnGenContext* gen, const NnMatmulHook* hook);
u32 nn_gen_symbol(const NnGenContext* gen, u32 index);
u32 nn_gen_t_max(const NnGenContext* gen);
u32 nn_gen_field_count(const NnGenContext* gen);
u32 nn_gen_op_count(const NnGenContext* gen);
u32 nn_gen_arena_bytes(const NnGenContext* gen);
const NnOp* nn_gen_ops(const NnGenContext* gen);
const NnTensorDesc* nn_gen_tensors(const NnGenContext* gen);
