// Neural inference runtime (every "16 lanes" below is 16 or the processors the process may use):
// - a 64-op plan of 4 MB element-wise ops on 16 lanes against the same plan on one lane, each op
//   as wide as the least bytes a lane writes (NN_STREAM_MIN_BYTES_PER_LANE) makes it; and, what
//   that minimum rests on, the plan with its ops forced to each other width of 2, 4, 8 and 16
//   lanes, each against one lane, so that every width is measured once. Goal <= 0.5x: each op
//   streams three tensors through the memory the lanes share, which a few lanes already fill, so
//   the chain is asked for half its one-lane time, not a sixteenth; beside it, what bounds it:
//   the same ops as plain loops over the same bytes on the same lanes, against one lane;
// - an add of two 4 MB tensors through a one-op plan on one lane against a plain loop (goal <= 1.2x);
// - layer normalisation of 1500 x 384 values against a two-pass double-precision loop (goal <= 0.5x);
// - a 256 x 1024 x 1024 matrix product on one lane against a plain i-k-j loop (goal <= 0.25x), and
//   on 16 lanes against one lane (goal <= 0.15x);
// - a 1 x 1024 x 51,864 product with half-precision weights against f32 weights (goal <= 0.7x);
// - attention of 6 heads, Lq = Lk = 1500, D = 64, against a loop that stores the whole score
//   matrix (goal <= 1x).
// - a log-mel window (3000 frames) on 16 lanes against one lane (goal <= 0.15x);
// - the 400-point frame transform (201 power bins) against a direct transform over the same
//   tables (goal <= 0.1x);
// - a toy decoder step through a generation context (specialise, bind, begin, run) against a
//   run of the same plan through its plain context (goal <= 1.1x).
// Everything runs inside one set of 16 lanes; the single-lane variants run on lane 0 while the
// others wait at a barrier. Variants alternate rep by rep with the starting one rotating.
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/nn/nn_gen.h"
#include "qv/src/lib/nn/nn_mel.h"
#include "qv/src/lib/thread_context.h"

extern const TypeRecord reflect_type_NnGraphBlobAsset;

namespace {

const u32 kLanes = bench_lanes_up_to(16);
const u32 kElements = 1u << 20;  // 4 MB of f32
const u32 kRows = 1500, kRowLen = 384;
const u32 kMmM = 256, kMmK = 1024, kMmN = 1024;          // the blocked product
const u32 kGemvK = 1024, kGemvN = 51864;                 // the single-row product
const u32 kHeads = 6, kSeq = 1500, kHeadWidth = 64;      // attention

// A plan of arena tensors (each `bytes` long) and ops, built with the blob builder on lane 0.
struct PlanBytes {
    std::vector<u64> storage;
    u32 size = 0;
    const NnGraphBlobAsset* plan() const { return (const NnGraphBlobAsset*)storage.data(); }
};

// Weights of a plan: their descriptors and a payload that `fill` writes in place.
struct PlanWeights {
    std::vector<NnWeightDesc> descs;
    u32 payload_bytes = 0;
    std::function<void(u8*)> fill;
};

PlanBytes build_plan(const std::vector<NnTensorDesc>& tensors, const std::vector<NnOp>& ops,
                     const std::vector<std::pair<const char*, u32>>& inputs,
                     const std::vector<std::pair<const char*, u32>>& outputs, u32 arena_bytes,
                     const PlanWeights& weights = {}, const std::vector<NnGenField>& gen_fields = {},
                     u32 gen_t_max = 0) {
    BlobBuilder bb = blob_builder_begin(weights.payload_bytes + QV_KB(64));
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
    if (!weights.descs.empty()) {
        memcpy(blob_builder_alloc_array(&bb, &root->weight_descs, sizeof(NnWeightDesc), 4,
                                        reflect_type_hash("NnWeightDesc"), (u32)weights.descs.size()),
               weights.descs.data(), weights.descs.size() * sizeof(NnWeightDesc));
    }
    if (!gen_fields.empty()) {
        memcpy(blob_builder_alloc_array(&bb, &root->gen_fields, sizeof(NnGenField), 4, reflect_type_hash("NnGenField"),
                                        (u32)gen_fields.size()),
               gen_fields.data(), gen_fields.size() * sizeof(NnGenField));
    }
    root->gen_t_max = gen_t_max;
    u32 payload_pos = 0;
    u8* payload = (u8*)blob_builder_alloc_pos(&bb, weights.payload_bytes ? weights.payload_bytes : 16, 16, &payload_pos);
    if (weights.fill) weights.fill(payload);
    root->weights_bytes = weights.payload_bytes;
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

NnOp matmul_op(u32 a, u32 b, u32 y, u32 m, u32 k, u32 n, u32 source, u32 weight) {
    NnOp o = make_op(NN_OP_MATMUL, a, b, y);
    const u32 attr[8] = {1, m, k, n, source, 1, 1, 0};
    memcpy(o.attr, attr, sizeof(attr));
    o.weight[0] = weight;
    return o;
}

// A context over C = A x B with A, B and C bound to the given buffers.
NnContext* matmul_context(PlanBytes* plan, Allocator* alloc, f32* a, f32* b, f32* c) {
    *plan = build_plan({tensor_at(0, kMmM * kMmK), tensor_at(0, kMmK * kMmN), tensor_at(0, kMmM * kMmN)},
                       {matmul_op(0, 1, 2, kMmM, kMmK, kMmN, 0, NN_NONE)}, {{"a", 0}, {"b", 1}}, {{"c", 2}}, 0);
    NnContext* ctx = nullptr;
    NnContextDesc d{plan->plan(), plan->size, alloc};
    ctx = nn_context_create(&d);
    BENCH_CHECK(ctx != nullptr, "the plan was refused");
    BENCH_CHECK(nn_bind_input(ctx, "a", a, kMmM * kMmK * 4) && nn_bind_input(ctx, "b", b, kMmK * kMmN * 4) &&
                    nn_bind_output(ctx, "c", c, kMmM * kMmN * 4),
                "binding failed");
    return ctx;
}

void fill_matmul_operands(std::vector<f32>* a, std::vector<f32>* b) {
    a->resize(kMmM * kMmK);
    b->resize(kMmK * kMmN);
    for (u32 i = 0; i < a->size(); i++) (*a)[i] = (f32)((i * 37) % 101) * 0.01f - 0.5f;
    for (u32 i = 0; i < b->size(); i++) (*b)[i] = (f32)((i * 53) % 97) * 0.01f - 0.48f;
}

// Largest difference relative to the largest magnitude of the reference.
double relative_difference(const f32* got, const f32* want, u64 n) {
    double diff = 0, scale = 1e-30;
    for (u64 i = 0; i < n; i++) {
        diff = fmax(diff, fabs((double)got[i] - want[i]));
        scale = fmax(scale, fabs((double)want[i]));
    }
    return diff / scale;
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
    NnContext* matmul = nullptr;
    BenchRuns matmul_runs;
    BenchRuns split_runs[4];  // the chain with its ops forced to 2, 4, 8 and 16 lanes
    BenchRuns plain_runs;     // the chain's ops as plain loops over the same tensors
};
Shared g_shared;

// Alternates a piece of work on every lane with the same work on lane 0 alone, rep by rep with
// the first variant rotating; lane 0 prepares each run (prepare(variant)), records the times
// (figure 0: all lanes, 1: lane 0 alone) and then calls after(variant) when given.
void alternate_lane_work(ThreadContext* tc, u32 reps, BenchRuns* runs, const std::function<void(u32)>& prepare,
                         const std::function<void()>& all_lanes, const std::function<void()>& lane0_alone,
                         const std::function<void(u32)>& after) {
    const b32 lead = tc->lane == 0;
    for (u32 rep = 0; rep < reps; rep++) {
        for (u32 v = 0; v < 2; v++) {
            const u32 variant = (rep + v) % 2;
            if (lead) prepare(variant);
            lane_sync(tc, __FILE__, __LINE__);
            const double t0 = bench_seconds();
            if (variant == 0) {
                all_lanes();
            } else if (lead) {
                lane0_alone();
            }
            lane_sync(tc, __FILE__, __LINE__);
            if (!lead) continue;
            runs->figures[variant].push_back(bench_seconds() - t0);
            if (after) after(variant);
        }
    }
}

// Runs ctx on every lane and on lane 0 alone (see alternate_lane_work).
void alternate_lanes(ThreadContext* tc, NnContext* ctx, u32 reps, u32 budget, BenchRuns* runs,
                     const std::function<void(u32)>& after) {
    alternate_lane_work(
        tc, reps, runs, [&](u32) { BENCH_CHECK(nn_run_begin(ctx), "nn_run_begin failed"); },
        [&] {
            while (nn_run_tick_spmd(ctx, budget) == 0) {
            }
        },
        [&] { BENCH_CHECK(nn_run_tick(ctx, budget) == 1, "the run did not finish in one tick"); }, after);
}

// The goal of the 64-op chain on 16 lanes against one lane.
const double kChainGoal = 0.5;
const u32 kSplitLanes[4] = {2, 4, 8, 16};

// The three lines of a lane comparison: one lane, all lanes, and the ratio of their times.
void print_lanes(const char* work, const char* ratio, const BenchRuns& r, const BenchGoal& goal = bench_at_most(0.15)) {
    bench_print(bench_name("%s_1lane", work), r.median(1) * 1e3, "ms");
    bench_print(bench_name("%s_%ulanes", work, kLanes), r.median(0) * 1e3, "ms");
    bench_print_ratio(bench_name(ratio, kLanes), r, 0, 1, goal);
}

// The chain's ops without the runtime: on every lane each op streams its lane's slice of the same
// tensors and the lanes meet at a barrier (an op reads what the one before wrote); on lane 0 alone
// the same ops stream the whole tensors.
// Compiled as a plain loop at its best: vectorised, as -O3 would.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#endif
void plain_chain_op(u32 k, f32* t, const f32* a, const f32* b, u32 lo, u32 hi) {
    f32* __restrict out = t;
    const f32* __restrict y = k == 0 ? b : (k % 2 ? b : a);
    if (k == 0) {
        const f32* __restrict x = a;
        for (u32 i = lo; i < hi; i++) out[i] = x[i] + y[i];
        return;
    }
    switch (k % 4) {
        case 0: for (u32 i = lo; i < hi; i++) out[i] += y[i]; break;
        case 1: for (u32 i = lo; i < hi; i++) out[i] *= y[i]; break;
        case 2: for (u32 i = lo; i < hi; i++) out[i] -= y[i]; break;
        default: for (u32 i = lo; i < hi; i++) out[i] = out[i] > y[i] ? out[i] : y[i]; break;
    }
}

void bench_chain_entry(u32) {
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
    // The width the runtime's rule gives the chain's ops; the forced widths skip it, so each width
    // is one configuration of its own.
    const u32 rule_width = nn_tick_width(ctx, 0, 64);
    alternate_lanes(tc, ctx, 9, 64, &g_shared.chain_runs, nullptr);
    for (u32 k = 0; k < 4; ++k) {
        if (kSplitLanes[k] == rule_width || kSplitLanes[k] > kLanes) continue;
        if (lead) {
            nn_set_lane_work(ctx, kElements * 4 / kSplitLanes[k], 0);
            g_shared.split_runs[k].figures.assign(2, {});
        }
        lane_sync(tc, __FILE__, __LINE__);
        alternate_lanes(tc, ctx, 9, 64, &g_shared.split_runs[k], nullptr);
    }
    {
        u32 n = 0;
        f32* a = nn_tensor_f32(ctx, 0, &n);
        f32* b = nn_tensor_f32(ctx, 1, &n);
        f32* t = nn_tensor_f32(ctx, 2, &n);
        if (lead) g_shared.plain_runs.figures.assign(2, {});
        const LaneRange mine = lane_slice(tc->lane, tc->lane_count, n);
        alternate_lane_work(
            tc, 9, &g_shared.plain_runs, [](u32) {},
            [&] {
                for (u32 k = 0; k < 64; k++) {
                    plain_chain_op(k, t, a, b, mine.min, mine.max);
                    lane_sync(tc, __FILE__, __LINE__);
                }
            },
            [&] {
                for (u32 k = 0; k < 64; k++) plain_chain_op(k, t, a, b, 0, n);
            },
            nullptr);
    }
    if (!lead) return;
    u32 count = 0;
    const f32* result = nn_tensor_f32(ctx, 2, &count);
    BENCH_CHECK(count == kElements && std::isfinite(result[12345]), "the chain gave no finite result");
    // The best width measured, the rule's own included.
    u32 best_width = rule_width;
    double best = g_shared.chain_runs.ratio(0, 1);
    for (u32 k = 0; k < 4; ++k) {
        if (kSplitLanes[k] == rule_width || kSplitLanes[k] > kLanes) continue;
        nn_set_lane_work(ctx, kElements * 4 / kSplitLanes[k], 0);
        BENCH_CHECK(nn_tick_width(ctx, 0, 64) == kSplitLanes[k], "the split chain took %u lanes, not %u",
                    nn_tick_width(ctx, 0, 64), kSplitLanes[k]);
        bench_print_ratio(bench_name("plan64_ewise_4mb_split_%u_lanes_time_vs_1lane", kSplitLanes[k]),
                          g_shared.split_runs[k], 0, 1, "peer the same chain on lane 0 alone");
        const double r = g_shared.split_runs[k].ratio(0, 1);
        if (r < best) best = r, best_width = kSplitLanes[k];
    }
    nn_set_lane_work(ctx, 0, 0);
    const BenchRuns& r = g_shared.chain_runs;
    bench_print("plan64_ewise_4mb_best_width", best_width, "lanes", 0);
    bench_print("plan64_ewise_4mb_best_width_time_vs_1lane", best, "x", 3);
    // Beside the judged goal, what bounds it: the same ops as plain loops over the same bytes on the
    // same lanes, their time over one lane's.
    print_lanes("plan64_ewise_4mb", "plan64_%ulanes_time_vs_1lane", r, bench_at_most(kChainGoal));
    bench_print_ratio(bench_name("plan64_plain_loop_%ulanes_time_vs_1lane", kLanes), g_shared.plain_runs, 0, 1,
                      "beside the goal: plain streaming loops over the same bytes on the same lanes");
    bench_print("plan64_plain_loop_4mb_1lane", g_shared.plain_runs.median(1) * 1e3, "ms");
    bench_print(bench_name("plan64_plain_loop_4mb_%ulanes", kLanes), g_shared.plain_runs.median(0) * 1e3, "ms");
    // The lanes the plan's ticks take of the 16: its ops' work decides.
    bench_print("plan64_ewise_4mb_tick_width", rule_width, "lanes", 0);
    nn_context_destroy(ctx);
    arena_destroy(arena);
}

// The 256 x 1024 x 1024 product on all 16 lanes against lane 0 alone.
void bench_lanes_matmul_entry(u32) {
    ThreadContext* tc = tctx_get();
    const b32 lead = tc->lane == 0;
    static std::vector<f32> a, b, c, single;
    static PlanBytes plan;
    Allocator alloc{};
    Arena* arena = nullptr;
    if (lead) {
        arena = QV_ARENA_CREATE(QV_MB(64), QV_MB(1));
        arena_allocator(&alloc, arena);
        fill_matmul_operands(&a, &b);
        c.assign(kMmM * kMmN, 0.0f);
        g_shared.matmul = matmul_context(&plan, &alloc, a.data(), b.data(), c.data());
        g_shared.matmul_runs.figures.assign(2, {});
    }
    lane_sync(tc, __FILE__, __LINE__);
    NnContext* ctx = g_shared.matmul;
    alternate_lanes(tc, ctx, 11, 8, &g_shared.matmul_runs, [&](u32 variant) {
        if (variant == 1) single = c;
        if (variant == 0 && !single.empty()) {
            BENCH_CHECK(memcmp(single.data(), c.data(), c.size() * 4) == 0, "16 lanes differ from one lane");
        }
    });
    if (!lead) return;
    const BenchRuns& r = g_shared.matmul_runs;
    print_lanes("matmul_256x1024x1024", "matmul_%ulanes_time_vs_1lane", r);
    nn_context_destroy(ctx);
    arena_destroy(arena);
}

// The blocked product on one lane against a plain i-k-j loop.
void bench_matmul_single(Allocator* alloc) {
    std::vector<f32> a, b, c(kMmM * kMmN), peer(kMmM * kMmN);
    fill_matmul_operands(&a, &b);
    PlanBytes plan;
    NnContext* ctx = matmul_context(&plan, alloc, a.data(), b.data(), c.data());
    f32* volatile peer_out = peer.data();
    BenchRuns runs = bench_alternate(
        9, [&] { run_single(ctx); },
        [&] {
            f32* out = peer_out;
            memset(out, 0, (u64)kMmM * kMmN * 4);
            for (u32 i = 0; i < kMmM; i++) {
                for (u32 k = 0; k < kMmK; k++) {
                    const f32 av = a[(u64)i * kMmK + k];
                    const f32* brow = b.data() + (u64)k * kMmN;
                    f32* crow = out + (u64)i * kMmN;
                    for (u32 j = 0; j < kMmN; j++) crow[j] += av * brow[j];
                }
            }
        });
    const double diff = relative_difference(c.data(), peer.data(), c.size());
    BENCH_CHECK(diff < 1e-5, "the product differs from the plain loop by %g", diff);
    bench_print("matmul_256x1024x1024_1lane", runs.median(0) * 1e3, "ms");
    bench_print("matmul_256x1024x1024_plain_ikj_loop", runs.median(1) * 1e3, "ms");
    bench_print_ratio("matmul_1lane_time_vs_plain_ikj_loop", runs, 0, 1, bench_at_most(0.25));
    nn_context_destroy(ctx);
}

// 1 x 1024 x 51,864: half-precision weights in the plan against f32 weights bound as B.
void bench_gemv_half(Allocator* alloc) {
    const u64 count = (u64)kGemvK * kGemvN;
    std::vector<f32> x(kGemvK), b32(count), y16(kGemvN), y32(kGemvN);
    for (u32 i = 0; i < kGemvK; i++) x[i] = (f32)(i % 17) * 0.05f - 0.4f;
    PlanWeights weights;
    NnWeightDesc wd{};
    wd.bytes = (u32)(count * 2);
    wd.dtype = NN_DTYPE_F16;
    weights.descs.push_back(wd);
    weights.payload_bytes = wd.bytes;
    weights.fill = [&](u8* payload) {
        u16* h = (u16*)payload;
        for (u64 i = 0; i < count; i++) {
            // Halves of magnitude 1/8 to 2 with either sign.
            h[i] = (u16)((((i * 2654435761u) >> 7) & 0x8000u) | ((12 + i % 4) << 10) | ((i * 40503u) & 1023u));
        }
    };
    // The f32 B holds the same values, converted from the plan's payload.
    const PlanBytes half_plan = build_plan({tensor_at(0, kGemvK), tensor_at(0, kGemvN)},
                                           {matmul_op(0, NN_NONE, 1, 1, kGemvK, kGemvN, 2, 0)}, {{"x", 0}}, {{"y", 1}}, 0,
                                           weights);
    NnContext* half = make_context(half_plan, alloc);
    {
        const u16* h = (const u16*)(half->weights_payload + half->weight_descs[0].payload_offset);
        for (u64 i = 0; i + 4 <= count; i += 4) nn_f16x4_to_f32x4(h + i, b32.data() + i);
    }
    const PlanBytes full_plan = build_plan({tensor_at(0, kGemvK), tensor_at(0, (u32)count), tensor_at(0, kGemvN)},
                                           {matmul_op(0, 1, 2, 1, kGemvK, kGemvN, 0, NN_NONE)}, {{"x", 0}, {"b", 1}},
                                           {{"y", 2}}, 0);
    NnContext* full = make_context(full_plan, alloc);
    BENCH_CHECK(nn_bind_input(half, "x", x.data(), kGemvK * 4) && nn_bind_output(half, "y", y16.data(), kGemvN * 4) &&
                    nn_bind_input(full, "x", x.data(), kGemvK * 4) &&
                    nn_bind_input(full, "b", b32.data(), (u32)(count * 4)) &&
                    nn_bind_output(full, "y", y32.data(), kGemvN * 4),
                "binding failed");
    BenchRuns runs = bench_alternate(15, [&] { run_single(half); }, [&] { run_single(full); });
    // The same values in both forms and one order of sums: the same bits.
    BENCH_CHECK(memcmp(y16.data(), y32.data(), kGemvN * 4) == 0, "half-precision weights gave other results");
    bench_print("gemv_1x1024x51864_f16_weights", runs.median(0) * 1e3, "ms");
    bench_print("gemv_1x1024x51864_f32_weights", runs.median(1) * 1e3, "ms");
    bench_print_ratio("gemv_f16_time_vs_f32", runs, 0, 1, bench_at_most(0.7));
    nn_context_destroy(full);
    nn_context_destroy(half);
}

// Attention against a loop that stores each head's whole score matrix.
void bench_attention(Allocator* alloc) {
    const u64 per_head = (u64)kSeq * kHeadWidth, all = per_head * kHeads;
    std::vector<f32> q(all), k(all), v(all), o(all), peer(all), scores((u64)kSeq * kSeq);
    for (u64 i = 0; i < all; i++) {
        q[i] = sinf((f32)i * 0.013f) * 0.3f;
        k[i] = cosf((f32)i * 0.007f) * 0.3f;
        v[i] = sinf((f32)i * 0.021f + 1.0f);
    }
    NnOp op = make_op(NN_OP_ATTENTION, 0, 1, 3);
    op.in[2] = 2;
    const u32 attr[6] = {kHeads, kSeq, kHeadWidth, kSeq, kHeadWidth, 0};
    memcpy(op.attr, attr, sizeof(attr));
    const PlanBytes plan = build_plan({tensor_at(0, (u32)all), tensor_at(0, (u32)all), tensor_at(0, (u32)all),
                                       tensor_at(0, (u32)all)},
                                      {op}, {{"q", 0}, {"k", 1}, {"v", 2}}, {{"o", 3}}, 0);
    NnContext* ctx = make_context(plan, alloc);
    BENCH_CHECK(nn_bind_input(ctx, "q", q.data(), (u32)all * 4) && nn_bind_input(ctx, "k", k.data(), (u32)all * 4) &&
                    nn_bind_input(ctx, "v", v.data(), (u32)all * 4) && nn_bind_output(ctx, "o", o.data(), (u32)all * 4),
                "binding failed");
    f32* volatile peer_out = peer.data();
    BenchRuns runs = bench_alternate(
        5, [&] { run_single(ctx); },
        [&] {
            f32* out = peer_out;
            for (u32 h = 0; h < kHeads; h++) {
                const f32* qh = q.data() + h * per_head;
                const f32* kh = k.data() + h * per_head;
                const f32* vh = v.data() + h * per_head;
                f32* oh = out + h * per_head;
                for (u32 i = 0; i < kSeq; i++) {
                    f32* row = scores.data() + (u64)i * kSeq;
                    f32 m = -INFINITY;
                    for (u32 j = 0; j < kSeq; j++) {
                        f32 s = 0;
                        for (u32 d = 0; d < kHeadWidth; d++) s += qh[i * kHeadWidth + d] * kh[j * kHeadWidth + d];
                        row[j] = s;
                        m = s > m ? s : m;
                    }
                    f32 sum = 0;
                    for (u32 j = 0; j < kSeq; j++) sum += (row[j] = expf(row[j] - m));
                    const f32 inv = 1.0f / sum;
                    for (u32 j = 0; j < kSeq; j++) row[j] *= inv;
                }
                for (u32 i = 0; i < kSeq; i++) {
                    f32* orow = oh + (u64)i * kHeadWidth;
                    for (u32 c = 0; c < kHeadWidth; c++) orow[c] = 0;
                    for (u32 j = 0; j < kSeq; j++) {
                        const f32 p = scores[(u64)i * kSeq + j];
                        for (u32 c = 0; c < kHeadWidth; c++) orow[c] += p * vh[j * kHeadWidth + c];
                    }
                }
            }
        });
    const double diff = relative_difference(o.data(), peer.data(), all);
    BENCH_CHECK(diff < 1e-4, "attention differs from the stored-score loop by %g", diff);
    bench_print("attention_6x1500x1500x64_1lane", runs.median(0) * 1e3, "ms");
    bench_print("attention_6x1500x1500x64_stored_scores", runs.median(1) * 1e3, "ms");
    bench_print_ratio("attention_time_vs_stored_scores", runs, 0, 1, bench_at_most(1));
    nn_context_destroy(ctx);
}


// ---------------------------------------------------------------------------
// Speech stages

std::vector<f32> bench_filters() {
    std::vector<f32> f(NN_MEL_CHANNELS * NN_MEL_BINS);
    for (u32 i = 0; i < f.size(); i++) f[i] = 0.001f * (f32)(i % 13);
    return f;
}

std::vector<f32> bench_audio() {
    std::vector<f32> a(NN_MEL_SAMPLES);
    for (u32 i = 0; i < NN_MEL_SAMPLES; i++) a[i] = 0.5f * sinf((f32)i * 0.031f) + 0.1f * sinf((f32)i * 0.71f);
    return a;
}

struct SpeechShared {
    NnMelContext* mel = nullptr;
    BenchRuns runs;
};
SpeechShared g_speech;

// A log-mel window on all 16 lanes against lane 0 alone.
void bench_mel_lanes_entry(u32) {
    ThreadContext* tc = tctx_get();
    const b32 lead = tc->lane == 0;
    static std::vector<f32> filters, audio, out[2];
    static Arena* arena = nullptr;
    static Allocator alloc{};
    if (lead) {
        filters = bench_filters();
        audio = bench_audio();
        out[0].assign(NN_MEL_VALUES, 0.0f);
        out[1].assign(NN_MEL_VALUES, 1.0f);
        arena = QV_ARENA_CREATE(QV_MB(64), QV_MB(1));
        arena_allocator(&alloc, arena);
        g_speech.mel = nn_mel_create(filters.data(), &alloc);
        g_speech.runs.figures.assign(2, {});
    }
    lane_sync(tc, __FILE__, __LINE__);
    NnMelContext* mel = g_speech.mel;
    alternate_lane_work(
        tc, 15, &g_speech.runs,
        [&](u32 variant) {
            BENCH_CHECK(nn_mel_set_audio(mel, audio.data(), NN_MEL_SAMPLES, out[variant].data()), "set_audio failed");
        },
        [&] {
            while (nn_mel_tick_spmd(mel, NN_MEL_FRAMES) == 0) {
            }
        },
        [&] { BENCH_CHECK(nn_mel_tick(mel, NN_MEL_FRAMES + 1) == 1, "the window did not finish in one tick"); }, nullptr);
    if (!lead) return;
    BENCH_CHECK(memcmp(out[0].data(), out[1].data(), NN_MEL_VALUES * 4) == 0, "16 lanes differ from one lane");
    const BenchRuns& r = g_speech.runs;
    print_lanes("logmel_window", "logmel_window_%ulanes_time_vs_1lane", r);
    nn_mel_destroy(mel);
    arena_destroy(arena);
}

// The frame transform of a whole window's worth of frames against a direct transform.
void bench_frame_transform(Allocator* alloc) {
    const std::vector<f32> filters = bench_filters();
    NnMelContext* mel = nn_mel_create(filters.data(), alloc);
    const u32 frames = 3000;
    std::vector<f32> frame(NN_MEL_N), direct(NN_MEL_BINS);
    for (u32 i = 0; i < NN_MEL_N; i++) frame[i] = mel->hann[i] * (0.5f * sinf((f32)i * 0.11f) + 0.2f * cosf((f32)i * 1.3f));
    f32 sink = 0.0f;
    BenchRuns runs = bench_alternate(
        15,
        [&] {
            for (u32 r = 0; r < frames; r++) {
                memcpy(mel->frame_buf, frame.data(), NN_MEL_N * 4);
                nn_mel_power(mel, 0);
                sink += mel->power_buf[r % NN_MEL_BINS];
            }
        },
        [&] {
            for (u32 r = 0; r < frames; r++) {
                for (u32 k = 0; k < NN_MEL_BINS; k++) {
                    f32 re = 0.0f, im = 0.0f;
                    for (u32 n = 0; n < NN_MEL_N; n++) {
                        const u32 q = (k * n) % NN_MEL_N;
                        re += frame[n] * mel->cos_table[q];
                        im += frame[n] * mel->sin_table[q];
                    }
                    direct[k] = re * re + im * im;
                }
                sink += direct[r % NN_MEL_BINS];
            }
        });
    bench_consume((u64)sink);
    double worst = 0.0;
    for (u32 k = 0; k < NN_MEL_BINS; k++) {
        const double scale = fmax(1.0, fabs((double)direct[k]));
        worst = fmax(worst, fabs((double)mel->power_buf[k] - direct[k]) / scale);
    }
    BENCH_CHECK(worst < 1e-3, "the transform differs from the direct one by %g", worst);
    bench_print("frame_transform_3000_frames", runs.median(0) * 1e3, "ms");
    bench_print("frame_transform_3000_frames_direct", runs.median(1) * 1e3, "ms");
    bench_print_ratio("frame_transform_time_vs_direct", runs, 0, 1, bench_at_most(0.1));
    nn_mel_destroy(mel);
}

// One decoder-like step at past = T - 1 (so both variants do the same work): two products
// around a GELU, and the past cache with the new row appended.
void bench_decoder_step(Allocator* alloc) {
    const u32 T = 64, D = 384, H = 1536;
    const u32 x = 0, past = 1, y = 2, present = 3, h = 4;
    NnTensorDesc t[5] = {tensor_at(0, D), tensor_at(0, T * D), tensor_at(0, D), tensor_at(0, T * D), tensor_at(0, H)};
    PlanWeights weights;
    NnWeightDesc w1{}, w2{};
    w1.bytes = D * H * 4;
    w1.dtype = w2.dtype = NN_DTYPE_F32;
    w2.payload_offset = w1.bytes;
    w2.bytes = H * D * 4;
    weights.descs = {w1, w2};
    weights.payload_bytes = w1.bytes + w2.bytes;
    weights.fill = [&](u8* p) {
        f32* v = (f32*)p;
        for (u32 i = 0; i < D * H * 2; i++) v[i] = 0.01f * sinf((f32)i * 0.013f);
    };
    NnOp concat = make_op(NN_OP_CONCAT, past, x, present);
    concat.attr[0] = (T - 1) * D;
    concat.attr[1] = D;
    NnOp gelu = make_op(NN_OP_GELU, h, NN_NONE, h);
    const std::vector<NnOp> ops = {matmul_op(x, NN_NONE, h, 1, D, H, 2, 0), gelu, matmul_op(h, NN_NONE, y, 1, H, D, 2, 1),
                                   concat};
    auto field = [](u32 target, u32 index, u32 which, i32 mul, i32 add) {
        NnGenField f{};
        f.target = target;
        f.index = index;
        f.field = which;
        f.extent = NnGenExtent{mul, add, 0};
        return f;
    };
    const std::vector<NnGenField> fields = {field(0, past, 4, (i32)D * 4, 0), field(0, present, 4, (i32)D * 4, (i32)D * 4),
                                            field(1, 3, 0, (i32)D, 0)};
    const PlanBytes plan = build_plan({t[0], t[1], t[2], t[3], t[4]}, ops, {{"x", x}, {"past", past}},
                                      {{"y", y}, {"present", present}}, H * 4, weights, fields, T);
    NnContext* ctx = make_context(plan, alloc);
    const NnGenDesc gd = {plan.plan(), plan.size, alloc, 0, nullptr, 0};
    NnGenContext* gen = nn_gen_context_create(&gd);
    BENCH_CHECK(gen != nullptr, "the generation context was refused");
    std::vector<f32> xs(D), cache(T * D), out_ctx(D), out_gen(D), present_ctx(T * D), present_gen(T * D);
    for (u32 i = 0; i < D; i++) xs[i] = sinf((f32)i);
    for (u32 i = 0; i < T * D; i++) cache[i] = cosf((f32)i * 0.1f);
    BENCH_CHECK(nn_bind_input(ctx, "x", xs.data(), D * 4) && nn_bind_input(ctx, "past", cache.data(), T * D * 4) &&
                    nn_bind_output(ctx, "y", out_ctx.data(), D * 4) &&
                    nn_bind_output(ctx, "present", present_ctx.data(), T * D * 4),
                "binding failed");
    const u32 steps = 20;
    const NnGenSymbols syms = {{T - 1, 1, 0}};
    BenchRuns runs = bench_alternate(
        41,
        [&] {
            for (u32 s = 0; s < steps; s++) {
                BENCH_CHECK(nn_gen_specialize(gen, &syms), "specialisation failed");
                const u32 pb = nn_gen_binding_bytes(gen, "past", 1), qb = nn_gen_binding_bytes(gen, "present", 0);
                BENCH_CHECK(nn_gen_bind_input(gen, "x", xs.data(), D * 4) && nn_gen_bind_input(gen, "past", cache.data(), pb) &&
                                nn_gen_bind_output(gen, "y", out_gen.data(), D * 4) &&
                                nn_gen_bind_output(gen, "present", present_gen.data(), qb),
                            "binding failed");
                BENCH_CHECK(nn_gen_step_begin(gen) && nn_gen_step_tick(gen, 1000) == 1, "the step did not run");
            }
        },
        [&] {
            for (u32 s = 0; s < steps; s++) run_single(ctx);
        });
    BENCH_CHECK(memcmp(out_ctx.data(), out_gen.data(), D * 4) == 0 &&
                    memcmp(present_ctx.data(), present_gen.data(), T * D * 4) == 0,
                "the generation context computed something else");
    bench_print("decoder_step_generation_context", runs.median(0) / steps * 1e6, "us");
    bench_print("decoder_step_plain_context", runs.median(1) / steps * 1e6, "us");
    bench_print_ratio("decoder_step_time_vs_plain_context", runs, 0, 1, bench_at_most(1.1));
    nn_gen_context_destroy(gen);
    nn_context_destroy(ctx);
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
    bench_print_ratio("add_4mb_time_vs_plain_loop", add_runs, 0, 1, bench_at_most(1.2));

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
    bench_print_ratio("layernorm_time_vs_double_two_pass", ln_runs, 0, 1, bench_at_most(0.5));

    nn_context_destroy(norm);
    nn_context_destroy(add);

    bench_matmul_single(&alloc);
    bench_gemv_half(&alloc);
    bench_attention(&alloc);
    bench_frame_transform(&alloc);
    bench_decoder_step(&alloc);
    arena_destroy(arena);
}

}  // namespace

int main() {
    const LanePlan one = bench_lane_plan(1, 1);
    // The one-lane run builds a plan with 100 MB of weights in its scratch arena.
    mcr_run(&one, QV_MB(512), QV_KB(64), bench_single_entry);
    const LanePlan plan = bench_lane_plan(kLanes, kLanes);
    mcr_run(&plan, QV_MB(64), QV_KB(64), bench_chain_entry);
    mcr_run(&plan, QV_MB(64), QV_KB(64), bench_lanes_matmul_entry);
    mcr_run(&plan, QV_MB(64), QV_KB(64), bench_mel_lanes_entry);
    return 0;
}
