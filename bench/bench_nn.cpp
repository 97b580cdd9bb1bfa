// Neural inference runtime:
// - a 64-op plan of 4 MB element-wise ops on 16 lanes against the same plan on one lane
//   (goal <= 0.15x its time);
// - an add of two 4 MB tensors through a one-op plan on one lane against a plain loop (goal <= 1.2x);
// - layer normalisation of 1500 x 384 values against a two-pass double-precision loop (goal <= 0.5x).
// Everything runs inside one set of 16 lanes; the single-lane variants run on lane 0 while the
// others wait at a barrier. Variants alternate rep by rep with the starting one rotating.
#include <math.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/thread_context.h"

extern const TypeRecord reflect_type_NnGraphBlobAsset;

namespace {

const u32 kLanes = 16;
const u32 kElements = 1u << 20;  // 4 MB of f32
const u32 kRows = 1500, kRowLen = 384;

// A plan of arena tensors (each `bytes` long) and ops, built with the blob builder on lane 0.
struct PlanBytes {
    std::vector<u64> storage;
    u32 size = 0;
    const NnGraphBlobAsset* plan() const { return (const NnGraphBlobAsset*)storage.data(); }
};

PlanBytes build_plan(const std::vector<NnTensorDesc>& tensors, const std::vector<NnOp>& ops,
                     const std::vector<std::pair<const char*, u32>>& inputs,
                     const std::vector<std::pair<const char*, u32>>& outputs, u32 arena_bytes) {
    BlobBuilder bb = blob_builder_begin(0);
    NnGraphBlobAsset* root = (NnGraphBlobAsset*)blob_builder_alloc(&bb, sizeof(NnGraphBlobAsset), 8);
    root->format_version = NN_PLAN_FORMAT_VERSION;
    root->arena_bytes = arena_bytes;
    root->arena_align = 16;
    memcpy(blob_builder_alloc_array(&bb, &root->tensors, sizeof(NnTensorDesc), 4, reflect_type_hash("NnTensorDesc"),
                                    (u32)tensors.size()),
           tensors.data(), tensors.size() * sizeof(NnTensorDesc));
    memcpy(blob_builder_alloc_array(&bb, &root->ops, sizeof(NnOp), 4, reflect_type_hash("NnOp"), (u32)ops.size()),
           ops.data(), ops.size() * sizeof(NnOp));
    const std::vector<std::pair<const char*, u32>>* lists[2] = {&inputs, &outputs};
    BlobPtr* fields[2] = {&root->inputs, &root->outputs};
    for (u32 l = 0; l < 2; l++) {
        if (lists[l]->empty()) continue;
        NnIoBinding* b = (NnIoBinding*)blob_builder_alloc_array(&bb, fields[l], sizeof(NnIoBinding), 4,
                                                                reflect_type_hash("NnIoBinding"), (u32)lists[l]->size());
        for (size_t i = 0; i < lists[l]->size(); i++) {
            blob_builder_push_string(&bb, &b[i].name, (*lists[l])[i].first, (u32)strlen((*lists[l])[i].first));
            b[i].tensor = (*lists[l])[i].second;
        }
    }
    u32 payload_pos = 0;
    blob_builder_alloc_pos(&bb, 16, 16, &payload_pos);
    root->weights_inline_offset = (i32)(payload_pos - offsetof(NnGraphBlobAsset, weights_inline_offset));
    blob_header_init(&bb, &root->header, &reflect_type_NnGraphBlobAsset);
    PlanBytes out;
    out.size = bb.size;
    out.storage.resize((bb.size + 7) / 8);
    blob_builder_finish_into(&bb, out.storage.data());
    blob_builder_end(&bb);
    return out;
}

NnTensorDesc tensor_at(u32 offset, u32 count) {
    NnTensorDesc t{};
    t.arena_offset = offset;
    t.bytes = count * 4;
    t.rank = 1;
    t.dims[0] = count;
    t.alias_parent = NN_NONE;
    return t;
}

NnOp make_op(u32 kind, u32 a, u32 b, u32 y) {
    NnOp o{};
    o.kind = kind;
    o.in[0] = a;
    o.in[1] = b;
    o.in[2] = NN_NONE;
    o.out[0] = y;
    o.out[1] = o.weight[0] = o.weight[1] = NN_NONE;
    return o;
}

NnContext* make_context(const PlanBytes& plan, Allocator* alloc) {
    NnContextDesc d{plan.plan(), plan.size, alloc};
    NnContext* ctx = nn_context_create(&d);
    BENCH_CHECK(ctx != nullptr, "the plan was refused");
    return ctx;
}

void run_single(NnContext* ctx) {
    BENCH_CHECK(nn_run_begin(ctx), "nn_run_begin failed");
    BENCH_CHECK(nn_run_tick(ctx, 1000) == 1, "the run did not finish in one tick");
}

// Shared between the lanes: written by lane 0 before a barrier.
struct Shared {
    NnContext* chain = nullptr;
    BenchRuns chain_runs;
};
Shared g_shared;

void bench_lanes_entry(u32) {
    ThreadContext* tc = tctx_get();
    const b32 lead = tc->lane == 0;
    Allocator alloc{};
    Arena* arena = nullptr;
    PlanBytes chain_plan;
    if (lead) {
        arena = QV_ARENA_CREATE(QV_MB(512), QV_MB(4));
        arena_allocator(&alloc, arena);
        // 64 element-wise ops over three 4 MB arena tensors: t = a op b, then t = t op a, ...
        const u32 bytes = kElements * 4;
        std::vector<NnTensorDesc> tensors = {tensor_at(0, kElements), tensor_at(bytes, kElements),
                                             tensor_at(2 * bytes, kElements)};
        std::vector<NnOp> ops;
        const u32 kinds[4] = {NN_OP_ADD, NN_OP_MUL, NN_OP_SUB, NN_OP_MAX};
        ops.push_back(make_op(NN_OP_ADD, 0, 1, 2));
        for (u32 k = 1; k < 64; k++) ops.push_back(make_op(kinds[k % 4], 2, k % 2, 2));
        chain_plan = build_plan(tensors, ops, {}, {}, 3 * bytes);
        g_shared.chain = make_context(chain_plan, &alloc);
        g_shared.chain_runs.figures.assign(2, {});
        // Fill the operands once through a copy of the arena's first two tensors.
        u32 count = 0;
        f32* a = nn_tensor_f32(g_shared.chain, 0, &count);
        f32* b = nn_tensor_f32(g_shared.chain, 1, &count);
        for (u32 i = 0; i < count; i++) {
            a[i] = 1.0f + (f32)(i % 97) * 0.001f;
            b[i] = 0.5f - (f32)(i % 31) * 0.002f;
        }
    }
    lane_sync(tc, __FILE__, __LINE__);
    NnContext* ctx = g_shared.chain;
    const u32 reps = 9;
    for (u32 rep = 0; rep < reps; rep++) {
        for (u32 v = 0; v < 2; v++) {
            const u32 variant = (rep + v) % 2;  // 0: all lanes, 1: lane 0 alone
            if (lead) BENCH_CHECK(nn_run_begin(ctx), "nn_run_begin failed");
            lane_sync(tc, __FILE__, __LINE__);
            const double t0 = bench_seconds();
            if (variant == 0) {
                while (nn_run_tick_spmd(ctx, 64) == 0) {
                }
            } else if (lead) {
                BENCH_CHECK(nn_run_tick(ctx, 64) == 1, "the run did not finish in one tick");
            }
            lane_sync(tc, __FILE__, __LINE__);
            if (lead) g_shared.chain_runs.figures[variant].push_back(bench_seconds() - t0);
        }
    }
    if (!lead) return;
    u32 count = 0;
    const f32* result = nn_tensor_f32(ctx, 2, &count);
    BENCH_CHECK(count == kElements && std::isfinite(result[12345]), "the chain gave no finite result");
    const BenchRuns& r = g_shared.chain_runs;
    bench_print("plan64_ewise_4mb_1lane", r.median(1) * 1e3, "ms");
    bench_print("plan64_ewise_4mb_16lanes", r.median(0) * 1e3, "ms");
    bench_print("plan64_16lanes_time_vs_1lane", r.ratio(0, 1), "x (goal <= 0.15)");
    nn_context_destroy(ctx);
    arena_destroy(arena);
}

// Lane 0 of a one-lane run: the single-lane comparisons.
void bench_single_entry(u32) {
    Arena* arena = QV_ARENA_CREATE(QV_MB(256), QV_MB(4));
    Allocator alloc{};
    arena_allocator(&alloc, arena);

    // Add of 4 MB against a plain loop over the same buffers.
    std::vector<f32> a(kElements), b(kElements), y(kElements), peer(kElements);
    for (u32 i = 0; i < kElements; i++) {
        a[i] = (f32)(i % 1000) * 0.25f;
        b[i] = (f32)(i % 777) * -0.5f;
    }
    const PlanBytes add_plan =
        build_plan({tensor_at(0, kElements), tensor_at(0, kElements), tensor_at(0, kElements)},
                   {make_op(NN_OP_ADD, 0, 1, 2)}, {{"a", 0}, {"b", 1}}, {{"y", 2}}, 0);
    NnContext* add = make_context(add_plan, &alloc);
    BENCH_CHECK(nn_bind_input(add, "a", a.data(), kElements * 4) && nn_bind_input(add, "b", b.data(), kElements * 4) &&
                    nn_bind_output(add, "y", y.data(), kElements * 4),
                "binding failed");
    f32* volatile peer_out = peer.data();
    BenchRuns add_runs = bench_alternate(
        31, [&] { run_single(add); },
        [&] {
            f32* out = peer_out;
            for (u32 i = 0; i < kElements; i++) out[i] = a[i] + b[i];
        });
    BENCH_CHECK(memcmp(y.data(), peer.data(), kElements * 4) == 0, "add differs from the plain loop");
    bench_print("add_4mb_1lane", add_runs.median(0) * 1e3, "ms");
    bench_print("add_4mb_plain_loop", add_runs.median(1) * 1e3, "ms");
    bench_print("add_4mb_time_vs_plain_loop", add_runs.ratio(0, 1), "x (goal <= 1.2)");

    // Layer normalisation against a two-pass double loop.
    const u32 n = kRows * kRowLen;
    std::vector<f32> x(n), out(n), ref(n);
    for (u32 i = 0; i < n; i++) x[i] = sinf((f32)i * 0.37f) * 3.0f + (f32)(i % kRowLen) * 0.01f;
    NnTensorDesc in_t = tensor_at(0, n), out_t = tensor_at(0, n);
    NnOp ln = make_op(NN_OP_LAYERNORM, 0, NN_NONE, 1);
    ln.attr[0] = kRows;
    ln.attr[1] = kRowLen;
    const f32 eps = 1e-5f;
    memcpy(&ln.attr[2], &eps, 4);
    const PlanBytes ln_plan = build_plan({in_t, out_t}, {ln}, {{"x", 0}}, {{"y", 1}}, 0);
    NnContext* norm = make_context(ln_plan, &alloc);
    BENCH_CHECK(nn_bind_input(norm, "x", x.data(), n * 4) && nn_bind_output(norm, "y", out.data(), n * 4),
                "binding failed");
    f32* volatile ref_out = ref.data();
    BenchRuns ln_runs = bench_alternate(
        31, [&] { run_single(norm); },
        [&] {
            f32* o = ref_out;
            for (u32 j = 0; j < kRows; j++) {
                const f32* row = x.data() + (u64)j * kRowLen;
                double mean = 0, var = 0;
                for (u32 i = 0; i < kRowLen; i++) mean += row[i];
                mean /= kRowLen;
                for (u32 i = 0; i < kRowLen; i++) var += (row[i] - mean) * (row[i] - mean);
                const double r = 1.0 / sqrt(var / kRowLen + eps);
                for (u32 i = 0; i < kRowLen; i++) o[(u64)j * kRowLen + i] = (f32)((row[i] - mean) * r);
            }
        });
    double worst = 0;
    for (u32 i = 0; i < n; i++) worst = fmax(worst, fabs((double)out[i] - ref[i]));
    BENCH_CHECK(worst < 1e-3, "layernorm differs from the reference by %g", worst);
    bench_print("layernorm_1500x384_1lane", ln_runs.median(0) * 1e3, "ms");
    bench_print("layernorm_1500x384_double_two_pass", ln_runs.median(1) * 1e3, "ms");
    bench_print("layernorm_time_vs_double_two_pass", ln_runs.ratio(0, 1), "x (goal <= 0.5)");

    nn_context_destroy(norm);
    nn_context_destroy(add);
    arena_destroy(arena);
}

}  // namespace

int main() {
    LanePlan one{};
    one.thread_count = one.lane_count = 1;
    mcr_run(&one, QV_MB(64), QV_KB(64), bench_single_entry);
    LanePlan plan{};
    plan.thread_count = plan.lane_count = kLanes;
    mcr_run(&plan, QV_MB(64), QV_KB(64), bench_lanes_entry);
    return 0;
}
