// Generation contexts: specialisation of private plan tables, bindings and steps.
#include "qv/src/lib/nn/nn_gen.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/thread_context.h"

// Runs a plan step by step over private copies of its tensor and op tables, so sizes and
// attributes can change between steps. Creation copies the tables and lists the products heavy
// enough to split; specialising restores the copies, writes the symbol-driven fields and checks
// the result. Binding then compares buffer sizes with the rewritten table and stores pointers in
// the inner context, whose arena and weights the kernels use. The order is specialise, bind,
// begin, then tick or the all-lane step, with `specialized` and `running` guarding the later
// stages.
static void gen_free(Allocator* alloc, void* p) {
    if (p && alloc->free) alloc->free(alloc->user, p);
}

// Runs once per field at creation, because gen_apply and gen_write_field later index syms,
// tensors, ops and attr without checks.
static b32 gen_field_valid(const NnGenField* f, u32 tensor_count, u32 op_count) {
    if (f->extent.sym >= NN_GEN_SYMBOLS) return 0;
    if (f->target == NN_GEN_TARGET_TENSOR) return f->index < tensor_count && f->field <= NN_GEN_FIELD_ALIAS_OFFSET;
    if (f->target == NN_GEN_TARGET_OP) return f->index < op_count && f->field <= 10;
    return 0;
}

NnGenContext* nn_gen_context_create(const NnGenDesc* desc) {
    QV_ASSERT_MSG(desc && desc->plan && desc->alloc, NN_GEN_MSG_CREATE_CONTRACT);
    Allocator* alloc = desc->alloc;
    const NnContextDesc cd = {desc->plan, desc->plan_bytes, alloc};
    NnContext* ctx = nn_context_create(&cd);
    if (!ctx) return nullptr;
    // The plan's own t_max is read only once the blob is known to be sound.
    const u32 t_max = desc->t_max ? desc->t_max : desc->plan->gen_t_max;
    if (t_max == 0) {
        QV_ERROR("nn", NN_GEN_MSG_NO_T_MAX);
        nn_context_destroy(ctx);
        return nullptr;
    }
    // Members not assigned below, such as specialized, running and heavy_count, are later read as
    // this allocation left them, so they must start at zero.
    NnGenContext* gen = (NnGenContext*)alloc->alloc(alloc->user, sizeof(NnGenContext), 16, 1);
    gen->context = ctx;
    gen->alloc = alloc;
    gen->t_max = t_max;
    gen->tensor_count = ctx->tensor_count;
    gen->op_count = ctx->op_count;
    gen->tensors = (NnTensorDesc*)alloc->alloc(
        alloc->user, sizeof(NnTensorDesc) * (u64)(gen->tensor_count ? gen->tensor_count : 1), 16, 1);
    gen->ops = (NnOp*)alloc->alloc(alloc->user, sizeof(NnOp) * (u64)(gen->op_count ? gen->op_count : 1), 16, 1);
    if (gen->tensor_count) memcpy(gen->tensors, ctx->tensors, sizeof(NnTensorDesc) * gen->tensor_count);
    if (gen->op_count) memcpy(gen->ops, ctx->ops, sizeof(NnOp) * gen->op_count);
    // A caller's list needs both pointer and count. It is borrowed and read again by each
    // specialisation, so it must outlive the context.
    if (desc->fields && desc->field_count) {
        gen->fields = desc->fields;
        gen->field_count = desc->field_count;
    } else {
        gen->fields = (const NnGenField*)blob_ptr_get(&desc->plan->gen_fields, "NnGenField",
                                                      reflect_type_hash("NnGenField"), sizeof(NnGenField));
        gen->field_count = gen->fields ? blob_ptr_count(&desc->plan->gen_fields) : 0;
    }
    for (u32 i = 0; i < gen->field_count; i++) {
        if (!gen_field_valid(&gen->fields[i], gen->tensor_count, gen->op_count)) {
            QV_ERROR("nn", NN_GEN_MSG_FIELD_RANGE, i);
            // The destroy call frees heavy, which has not been allocated yet on this path.
            gen->heavy = nullptr;
            nn_gen_context_destroy(gen);
            return nullptr;
        }
    }
    // Room for every op, so the append below needs no bound check.
    gen->heavy = (u32*)alloc->alloc(alloc->user, 4ull * (gen->op_count ? gen->op_count : 1), 16, 1);
    for (u32 i = 0; i < gen->op_count; i++) {
        const NnOp* op = &gen->ops[i];
        if (op->kind != NN_OP_MATMUL || op->attr[1] != 1) continue;
        // A zero attr[0] counts as 1. With attr[3] = 2048 and attr[2] = 2000 the work is
        // 4,096,000, which is listed; 2048 by 1024 gives 2,097,152, which is not. The list is
        // built from the plan's values and is not rebuilt by specialisation.
        const u64 work = (u64)op->attr[3] * op->attr[2] * (op->attr[0] ? op->attr[0] : 1);
        if (work >= NN_GEN_HEAVY_WORK) gen->heavy[gen->heavy_count++] = i;
    }
    return gen;
}

// Also accepts the half-built context from a failed creation. The fields are borrowed and so not
// freed, and gen goes last because its members are read until then.
void nn_gen_context_destroy(NnGenContext* gen) {
    if (!gen) return;
    Allocator* alloc = gen->alloc;
    nn_context_destroy(gen->context);
    gen_free(alloc, gen->tensors);
    gen_free(alloc, gen->ops);
    gen_free(alloc, gen->heavy);
    gen_free(alloc, gen);
}

// Size of tensor `index` in the plan's own table.
static u32 gen_plan_bytes(const NnGenContext* gen, u32 index) { return gen->context->tensors[index].bytes; }

static void gen_write_field(NnGenContext* gen, const NnGenField* f, u32 v) {
    if (f->target == NN_GEN_TARGET_OP) {
        gen->ops[f->index].attr[f->field] = v;
        return;
    }
    NnTensorDesc* t = &gen->tensors[f->index];
    if (f->field < 4) {
        t->dims[f->field] = v;
    } else if (f->field == NN_GEN_FIELD_BYTES) {
        t->bytes = v;
    } else {
        t->alias_offset = v;
    }
}

// Writes every field before checking any tensor, since a tensor's bytes and alias_offset may come
// from separate fields. A failure can leave the tables partly rewritten; the next specialisation
// copies them afresh.
static b32 gen_apply(NnGenContext* gen) {
    for (u32 i = 0; i < gen->field_count; i++) {
        const NnGenField* f = &gen->fields[i];
        // Signed 64-bit arithmetic lets a negative result be seen instead of wrapping. Symbol 5
        // with mul 256 and add 256 gives 1536.
        const i64 v = (i64)gen->syms[f->extent.sym] * f->extent.mul + f->extent.add;
        if (v < 0) {
            QV_ERROR("nn", NN_GEN_MSG_NEGATIVE, i, v);
            return 0;
        }
        gen_write_field(gen, f, (u32)v);
    }
    for (u32 j = 0; j < gen->tensor_count; j++) {
        const NnTensorDesc* t = &gen->tensors[j];
        // The plan's size is the ceiling: a specialised tensor may shrink below it but not grow
        // past it.
        if (t->bytes > gen_plan_bytes(gen, j)) {
            QV_ERROR("nn", NN_GEN_MSG_OVER_T_MAX, j, t->bytes, gen_plan_bytes(gen, j));
            return 0;
        }
        if (t->alias_parent != NN_NONE) {
            // Summed in 64 bits so the end cannot wrap. Offset 768 plus 512 bytes ends at 1280,
            // which a 1024-byte parent refuses. The parent's plan size is the limit, not its
            // specialised one.
            const u64 end = (u64)t->alias_offset + t->bytes;
            if (end > gen_plan_bytes(gen, t->alias_parent)) {
                QV_ERROR("nn", NN_GEN_MSG_VIEW_ESCAPES, j, t->alias_offset, end, gen_plan_bytes(gen, t->alias_parent));
                return 0;
            }
        }
    }
    // A field may also rewrite what creation checked in the ops (permutations, broadcast modes,
    // extents): the same checks run again over the rewritten tables.
    const NnContext* ctx = gen->context;
    const u32 weight_count = blob_ptr_count(&ctx->plan->weight_descs);
    for (u32 i = 0; i < gen->op_count; i++) {
        const NnOp* op = &gen->ops[i];
        if (!nn_op_check(ctx->plan, i, op, gen->tensors, gen->tensor_count, ctx->weight_descs, weight_count)) return 0;
    }
    return 1;
}

b32 nn_gen_specialize(NnGenContext* gen, const NnGenSymbols* symbols) {
    if (!gen || !symbols) return 0;
    // Tested before anything is written, so a refused past keeps the previous specialisation
    // usable. With t_max 8, pasts 0 to 7 pass.
    if (symbols->sym[0] >= gen->t_max) {
        QV_ERROR("nn", NN_GEN_MSG_PAST, symbols->sym[0], gen->t_max);
        return 0;
    }
    // Bound pointers are left alone here, but their sizes were checked against the earlier tables,
    // so a tensor whose size changes needs binding again.
    memcpy(gen->syms, symbols->sym, sizeof gen->syms);
    if (gen->tensor_count) memcpy(gen->tensors, gen->context->tensors, sizeof(NnTensorDesc) * gen->tensor_count);
    if (gen->op_count) memcpy(gen->ops, gen->context->ops, sizeof(NnOp) * gen->op_count);
    gen->specialized = gen_apply(gen) ? 1u : 0u;
    return gen->specialized;
}

static b32 gen_bind(NnGenContext* gen, const BlobPtr* list, const char* name, void* buffer, u32 bytes) {
    if (!gen->specialized) {
        QV_ERROR("nn", NN_GEN_MSG_BIND_EARLY, name);
        return 0;
    }
    const u32 t = nn_binding_find(list, name);
    if (t == NN_NONE) {
        QV_ERROR("nn", NN_GEN_MSG_NO_BINDING, name);
        return 0;
    }
    // The match must be exact; a larger buffer is refused too.
    if (bytes != gen->tensors[t].bytes) {
        QV_ERROR("nn", NN_GEN_MSG_BIND_SIZE, name, gen->tensors[t].bytes, bytes);
        return 0;
    }
    // Only the pointer is kept, so the buffer must stay valid while steps use it.
    gen->context->bound[t] = buffer;
    return 1;
}

b32 nn_gen_bind_input(NnGenContext* gen, const char* name, void* buffer, u32 bytes) {
    return gen && name && gen_bind(gen, &gen->context->plan->inputs, name, buffer, bytes);
}

b32 nn_gen_bind_output(NnGenContext* gen, const char* name, void* buffer, u32 bytes) {
    return gen && name && gen_bind(gen, &gen->context->plan->outputs, name, buffer, bytes);
}

// Before the first specialisation this reports the plan's own size, because the private table
// starts as a copy of it.
u32 nn_gen_binding_bytes(const NnGenContext* gen, const char* name, b32 is_input) {
    if (!gen || !name) return 0;
    const NnGraphBlobAsset* plan = gen->context->plan;
    const u32 t = nn_binding_find(is_input ? &plan->inputs : &plan->outputs, name);
    return t == NN_NONE ? 0 : gen->tensors[t].bytes;
}

// Needed before every step. A failed begin clears `running`, so an earlier unfinished step cannot
// be continued; a successful one restarts at op 0.
b32 nn_gen_step_begin(NnGenContext* gen) {
    if (!gen) return 0;
    if (!gen->specialized) {
        QV_ERROR("nn", NN_GEN_MSG_STEP_EARLY);
        atomic_store_relaxed(&gen->running, 0u);
        return 0;
    }
    const NnContext* ctx = gen->context;
    if (!nn_bindings_check(ctx, &ctx->plan->inputs, "input") || !nn_bindings_check(ctx, &ctx->plan->outputs, "output")) {
        atomic_store_relaxed(&gen->running, 0u);
        return 0;
    }
    atomic_store_relaxed(&gen->cursor, 0u);
    atomic_store_relaxed(&gen->running, 1u);
    return 1;
}

// Pairs the rewritten tensor table with the inner context's memory and bindings. Part 0 of 1 means
// the whole op.
static NnKernelEnv gen_env(const NnGenContext* gen, u32 part, u32 parts) {
    const NnContext* ctx = gen->context;
    return NnKernelEnv{ctx->arena, ctx->weights_payload, gen->tensors, ctx->weight_descs, ctx->bound, part, parts};
}

static void gen_run_ops(const NnGenContext* gen, const NnKernelEnv* env, u32 first, u32 end) {
    for (u32 i = first; i < end; i++) nn_op_kernels[gen->ops[i].kind](&gen->ops[i], env);
}

// With 70 ops and max_ops 32, the calls stop at 32, 64 and 70 and return 0, 0 and 1; a further
// call returns 2.
u32 nn_gen_step_tick(NnGenContext* gen, u32 max_ops) {
    if (!gen || !atomic_load_relaxed(&gen->running)) return 2;
    QV_ASSERT_MSG(max_ops != 0, NN_GEN_MSG_TICK_ZERO);
    const NnKernelEnv env = gen_env(gen, 0, 1);
    const u32 cursor = atomic_load_relaxed(&gen->cursor);
    const u32 left = gen->op_count - cursor;
    // Limiting max_ops to what is left before adding keeps a huge max_ops from wrapping the sum.
    const u32 end = cursor + (max_ops < left ? max_ops : left);
    gen_run_ops(gen, &env, cursor, end);
    atomic_store_relaxed(&gen->cursor, end);
    if (end < gen->op_count) return 0;
    atomic_store_relaxed(&gen->running, 0u);
    return 1;
}

// Starts at op 0 whatever the cursor holds, so ops already ticked in the same step would run
// again. Without a thread context it acts as a single lane and skips the meetings.
u32 nn_gen_step_spmd(NnGenContext* gen) {
    if (!gen) return 2;
    ThreadContext* tc = tctx_get();
    const u32 lane = tc ? tc->lane : 0;
    const u32 lanes = tc ? tc->lane_count : 1;
    // Every lane reads `running` before any lane passes this meeting, so lane 0 cannot clear it
    // under a slower lane: all lanes take the same way out, and all of them reach the last meeting.
    const u32 running = atomic_load_relaxed(&gen->running);
    if (lanes > 1) lane_sync(tc, __FILE__, __LINE__);
    if (!running) return 2;
    const NnKernelEnv single = gen_env(gen, 0, 1);
    const NnKernelEnv mine = gen_env(gen, lane, lanes);
    u32 i = 0;
    for (u32 k = 0; k < gen->heavy_count; k++) {
        const u32 h = gen->heavy[k];
        // With 12 ops and heavy entries 5 and 9, lane 0 runs 0 to 4, 6 to 8 and 10 to 11, while 5
        // and 9 are shared. Adjacent heavy ops make this range empty.
        if (lane == 0) gen_run_ops(gen, &single, i, h);
        if (lanes > 1) lane_sync(tc, __FILE__, __LINE__);
        if (lane == 0) {
            u32 taken = 0;
            if (gen->matmul_hook.fn) {
                const NnOp* op = &gen->ops[h];
                const void* in0 = op->in[0] != NN_NONE ? nn_tensor_ptr(&single, op->in[0]) : nullptr;
                void* out0 = op->out[0] != NN_NONE ? nn_tensor_ptr(&single, op->out[0]) : nullptr;
                // Reduced to 0 or 1; with no hook set it stays 0 and the lanes compute the
                // product.
                taken = gen->matmul_hook.fn(gen->matmul_hook.user, op, in0, out0) != 0;
            }
            atomic_store_release(&gen->hook_taken, taken);
        }
        // Holds the other lanes until lane 0 has published this product's answer. Otherwise one
        // could act on the previous product's value and the lanes would disagree on who computes.
        if (lanes > 1) lane_sync(tc, __FILE__, __LINE__);
        if (!atomic_load_acquire(&gen->hook_taken)) gen_run_ops(gen, &mine, h, h + 1);
        // All shares must be finished before lane 0 runs later ops that may read the output, and
        // every lane must have read hook_taken before it is overwritten.
        if (lanes > 1) lane_sync(tc, __FILE__, __LINE__);
        i = h + 1;
    }
    if (lane == 0) {
        // Runs what follows the last heavy product, or the whole graph when there is none.
        gen_run_ops(gen, &single, i, gen->op_count);
        atomic_store_relaxed(&gen->cursor, gen->op_count);
        atomic_store_relaxed(&gen->running, 0u);
    }
    // No lane returns before lane 0 has finished the tail and cleared `running`.
    if (lanes > 1) lane_sync(tc, __FILE__, __LINE__);
    return 1;
}

u32 nn_gen_steps_left(const NnGenContext* gen) {
    if (!gen || !atomic_load_relaxed(&gen->running)) return 0;
    return gen->op_count - atomic_load_relaxed(&gen->cursor);
}

// The struct is copied, so the caller's may go away, but whatever `user` points to must last as
// long as the hook needs it. Null removes the hook. Only the all-lane step calls it; ticks do not.
void nn_gen_set_matmul_hook(NnGenContext* gen, const NnMatmulHook* hook) {
    if (!gen) return;
    gen->matmul_hook = hook ? *hook : NnMatmulHook{};
}

u32 nn_gen_symbol(const NnGenContext* gen, u32 index) { return gen && index < NN_GEN_SYMBOLS ? gen->syms[index] : 0; }
u32 nn_gen_t_max(const NnGenContext* gen) { return gen ? gen->t_max : 0; }
u32 nn_gen_field_count(const NnGenContext* gen) { return gen ? gen->field_count : 0; }
u32 nn_gen_op_count(const NnGenContext* gen) { return gen ? gen->context->op_count : 0; }
u32 nn_gen_arena_bytes(const NnGenContext* gen) { return gen ? gen->context->arena_bytes : 0; }
// Points into the private table, whose contents change with each specialisation. Unlike the
// getters above, gen must not be null.
const NnOp* nn_gen_ops(const NnGenContext* gen) { return gen->ops; }
const NnTensorDesc* nn_gen_tensors(const NnGenContext* gen) { return gen->tensors; }
