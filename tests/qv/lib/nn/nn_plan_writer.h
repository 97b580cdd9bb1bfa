// Test support of the inference tests: a small execution-plan writer over the blob builder
// (no model weights can be had here, so every plan is written by the tests), a counting heap
// allocator and a context that binds, runs and reads single-op plans.
//
//   NnPlanWriter w;
//   u32 a = w.input("a", {4}), b = w.input("b", {4}), y = w.output("y", {4});
//   w.op(NN_OP_ADD, {a, b}, {y});
//   NnPlan plan = w.finish();
//   NnTestContext t(plan);  t.set("a", {...}); t.set("b", {...}); t.run(); t.get("y");
#pragma once

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"

extern const TypeRecord reflect_type_NnGraphBlobAsset;

// Heap allocator that counts live blocks, so tests can prove that nothing stays allocated.
struct CountingAllocator {
    Allocator iface{};
    int live = 0;
    CountingAllocator() {
        iface.alloc = [](void* user, u64 size, u64 align, b32 zero) -> void* {
            void* p = aligned_alloc(align < 16 ? 16 : align, ((size ? size : 1) + 15) & ~15ull);
            if (zero) memset(p, 0, size);
            ((CountingAllocator*)user)->live++;
            return p;
        };
        iface.free = [](void* user, void* p) {
            if (!p) return;
            ((CountingAllocator*)user)->live--;
            ::free(p);
        };
        iface.realloc = [](void* user, void* p, u64 size, b32 zero) -> void* {
            void* q = ((CountingAllocator*)user)->iface.alloc(user, size, 16, zero);
            if (p) {
                const u64 old = malloc_usable_size(p);
                memcpy(q, p, old < size ? old : size);
                ((CountingAllocator*)user)->iface.free(user, p);
            }
            return q;
        };
        iface.user = this;
    }
    CountingAllocator(const CountingAllocator&) = delete;
    CountingAllocator& operator=(const CountingAllocator&) = delete;
};

inline u32 nn_f32_bits(f32 v) { return std::bit_cast<u32>(v); }

inline std::vector<f32> random_values(u32 n, f32 lo, f32 hi, u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<f32> d(lo, hi);
    std::vector<f32> v(n);
    for (f32& x : v) x = d(rng);
    return v;
}

inline bool same_bits(f32 a, f32 b) { return nn_f32_bits(a) == nn_f32_bits(b); }

// Elements that differ from the reference by more than tol (absolute, or relative above 1).
inline u32 count_off(const std::vector<f32>& got, const std::vector<double>& want, double tol) {
    EXPECT_EQ(got.size(), want.size());
    u32 off = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        const double scale = fabs(want[i]) > 1.0 ? fabs(want[i]) : 1.0;
        const bool both_nan = std::isnan(got[i]) && std::isnan(want[i]);
        const bool both_inf = std::isinf(got[i]) && std::isinf(want[i]) && (got[i] > 0) == (want[i] > 0);
        if (!both_nan && !both_inf && !(fabs(got[i] - want[i]) <= tol * scale)) {
            if (off < 5) ADD_FAILURE() << "element " << i << ": " << got[i] << " where " << want[i];
            off++;
        }
    }
    return off;
}

// Each instruction-set level the processor offers, lowest first; restores the cap afterwards.
template <typename F>
void for_each_isa(F f) {
    const u32 saved = nn_isa_limit(NN_ISA_AVX2);
    const u32 best = nn_isa_level();
    for (u32 level = NN_ISA_SSE2; level <= best; level++) {
        nn_isa_limit(level);
        f(level);
    }
    nn_isa_limit(saved);
}

// A finished plan blob, 16-byte aligned.
struct NnPlan {
    std::vector<u64> storage;
    u32 size = 0;
    const NnGraphBlobAsset* plan() const { return (const NnGraphBlobAsset*)storage.data(); }
    NnGraphBlobAsset* plan_mut() { return (NnGraphBlobAsset*)storage.data(); }
    u8* bytes() { return (u8*)storage.data(); }
};

struct NnPlanWriter {
    std::vector<NnTensorDesc> tensors;
    std::vector<NnWeightDesc> weights;
    std::vector<u8> payload;
    std::vector<NnOp> ops;
    std::vector<std::pair<std::string, u32>> inputs, outputs;
    std::vector<NnGenField> gen_fields;
    u32 gen_t_max = 0;
    u32 arena_bytes = 0;
    u32 format_version = NN_PLAN_FORMAT_VERSION;
    u32 flags = 0;

    static NnTensorDesc desc(const std::vector<u32>& dims, u32 dtype) {
        NnTensorDesc t{};
        t.dtype = dtype;
        t.rank = (u32)dims.size();
        u64 n = 1;
        u32 k = 0;
        for (u32 d : dims) {
            if (k < 4) t.dims[k] = d;
            k++;
            n *= d;
        }
        t.bytes = (u32)(n * (dtype == NN_DTYPE_I64 ? 8 : 4));
        t.alias_parent = NN_NONE;
        return t;
    }
    // A root tensor placed in the arena (16-byte aligned).
    u32 tensor(const std::vector<u32>& dims, u32 dtype = NN_DTYPE_F32) {
        NnTensorDesc t = desc(dims, dtype);
        t.arena_offset = arena_bytes;
        arena_bytes += (t.bytes + 15) & ~15u;
        tensors.push_back(t);
        return (u32)tensors.size() - 1;
    }
    // A root tensor of exactly `bytes` at arena_offset (for placement tests).
    u32 raw_tensor(u32 bytes, u32 arena_offset) {
        NnTensorDesc t{};
        t.bytes = bytes;
        t.arena_offset = arena_offset;
        t.alias_parent = NN_NONE;
        t.rank = 1;
        t.dims[0] = bytes / 4;
        tensors.push_back(t);
        return (u32)tensors.size() - 1;
    }
    u32 view(u32 parent, u32 offset, const std::vector<u32>& dims, u32 dtype = NN_DTYPE_F32) {
        NnTensorDesc t = desc(dims, dtype);
        t.alias_parent = parent;
        t.alias_offset = offset;
        tensors.push_back(t);
        return (u32)tensors.size() - 1;
    }
    // Caller-bound tensors: named by a binding, so they take no arena space.
    u32 input(const char* name, const std::vector<u32>& dims, u32 dtype = NN_DTYPE_F32) {
        NnTensorDesc t = desc(dims, dtype);
        tensors.push_back(t);
        inputs.push_back({name, (u32)tensors.size() - 1});
        return (u32)tensors.size() - 1;
    }
    u32 output(const char* name, const std::vector<u32>& dims, u32 dtype = NN_DTYPE_F32) {
        NnTensorDesc t = desc(dims, dtype);
        tensors.push_back(t);
        outputs.push_back({name, (u32)tensors.size() - 1});
        return (u32)tensors.size() - 1;
    }
    u32 weight_bytes(const void* data, u32 bytes, u32 dtype = NN_DTYPE_F32) {
        NnWeightDesc w{};
        w.payload_offset = (u32)payload.size();
        w.bytes = bytes;
        w.dtype = dtype;
        payload.insert(payload.end(), (const u8*)data, (const u8*)data + bytes);
        while (payload.size() % 16) payload.push_back(0);
        weights.push_back(w);
        return (u32)weights.size() - 1;
    }
    u32 weight(const std::vector<f32>& values) { return weight_bytes(values.data(), (u32)values.size() * 4); }
    // A size, offset or attribute that follows symbol `sym`: value = symbol * mul + add.
    void gen_field(u32 target, u32 index, u32 field, i32 mul, i32 add, u32 sym) {
        NnGenField f{};
        f.target = target;
        f.index = index;
        f.field = field;
        f.extent = NnGenExtent{mul, add, sym};
        gen_fields.push_back(f);
    }

    u32 op(u32 kind, std::initializer_list<u32> in, std::initializer_list<u32> out,
           std::initializer_list<u32> attrs = {}, std::initializer_list<u32> weight_ids = {}) {
        NnOp o{};
        o.kind = kind;
        for (u32 k = 0; k < 3; k++) o.in[k] = NN_NONE;
        for (u32 k = 0; k < 2; k++) o.out[k] = o.weight[k] = NN_NONE;
        u32 k = 0;
        for (u32 v : in) o.in[k++] = v;
        k = 0;
        for (u32 v : out) o.out[k++] = v;
        k = 0;
        for (u32 v : weight_ids) o.weight[k++] = v;
        k = 0;
        for (u32 v : attrs) o.attr[k++] = v;
        ops.push_back(o);
        return (u32)ops.size() - 1;
    }

    template <typename T>
    static void put_array(BlobBuilder* bb, BlobPtr* field, const char* type, const std::vector<T>& items) {
        if (items.empty()) return;
        void* dst = blob_builder_alloc_array(bb, field, sizeof(T), 4, reflect_type_hash(type), (u32)items.size());
        memcpy(dst, items.data(), items.size() * sizeof(T));
    }
    static void put_bindings(BlobBuilder* bb, BlobPtr* field, const std::vector<std::pair<std::string, u32>>& list) {
        if (list.empty()) return;
        NnIoBinding* b = (NnIoBinding*)blob_builder_alloc_array(bb, field, sizeof(NnIoBinding), 4,
                                                                reflect_type_hash("NnIoBinding"), (u32)list.size());
        for (size_t i = 0; i < list.size(); i++) {
            blob_builder_push_string(bb, &b[i].name, list[i].first.c_str(), (u32)list[i].first.size());
            b[i].tensor = list[i].second;
        }
    }

    NnPlan finish() const {
        TestLaneScope lane;
        BlobBuilder bb = blob_builder_begin(0);
        u32 root_pos = 0;
        NnGraphBlobAsset* root =
            (NnGraphBlobAsset*)blob_builder_alloc_pos(&bb, sizeof(NnGraphBlobAsset), 8, &root_pos);
        root->format_version = format_version;
        root->arena_bytes = arena_bytes;
        root->arena_align = 16;
        root->weights_bytes = (u32)payload.size();
        root->flags = flags;
        put_array(&bb, &root->tensors, "NnTensorDesc", tensors);
        put_array(&bb, &root->weight_descs, "NnWeightDesc", weights);
        put_array(&bb, &root->ops, "NnOp", ops);
        put_bindings(&bb, &root->inputs, inputs);
        put_bindings(&bb, &root->outputs, outputs);
        put_array(&bb, &root->gen_fields, "NnGenField", gen_fields);
        root->gen_t_max = gen_t_max;
        u32 payload_pos = 0;
        void* p = blob_builder_alloc_pos(&bb, (u32)payload.size(), 16, &payload_pos);
        if (!payload.empty()) memcpy(p, payload.data(), payload.size());
        root->weights_inline_offset = (i32)(payload_pos - (root_pos + offsetof(NnGraphBlobAsset, weights_inline_offset)));
        blob_header_init(&bb, &root->header, &reflect_type_NnGraphBlobAsset);
        NnPlan out;
        out.size = bb.size;
        out.storage.resize((bb.size + 7) / 8);
        blob_builder_finish_into(&bb, out.storage.data());
        blob_builder_end(&bb);
        return out;
    }
};

// A context over a plan with host buffers bound to every input and output.
struct NnTestContext {
    CountingAllocator alloc;
    NnContext* ctx = nullptr;
    std::vector<std::pair<std::string, std::vector<u8>>> buffers;

    NnPlan plan;  // the context reads it for its whole life

    explicit NnTestContext(NnPlan plan_in) : plan(std::move(plan_in)) {
        NnContextDesc d{plan.plan(), plan.size, &alloc.iface};
        ctx = nn_context_create(&d);
        if (!ctx) return;
        // Every splittable op on every lane of a tick, so that the lane tests run the cut kernels
        // (by default an op takes only the lanes its work is worth, and small test ops take one).
        nn_set_lane_work(ctx, 1, 1);
        for (int input = 1; input >= 0; input--) {
            const BlobPtr* list = input ? &plan.plan()->inputs : &plan.plan()->outputs;
            const NnIoBinding* b = (const NnIoBinding*)((const u8*)list + list->offset);
            for (u32 i = 0; i < blob_ptr_count(list); i++) {
                const char* name = blob_string_get(&b[i].name);
                buffers.push_back({name, std::vector<u8>(nn_binding_bytes(ctx, name, input))});
                EXPECT_TRUE(nn_bind(ctx, list, name, buffers.back().second.data(), (u32)buffers.back().second.size()));
            }
        }
    }
    ~NnTestContext() {
        nn_context_destroy(ctx);
        EXPECT_EQ(alloc.live, 0);
    }
    std::vector<u8>& buffer(const char* name) {
        for (auto& b : buffers)
            if (b.first == name) return b.second;
        ADD_FAILURE() << "no buffer " << name;
        static std::vector<u8> none;
        return none;
    }
    template <typename T = f32>
    void set(const char* name, const std::vector<T>& values) {
        std::vector<u8>& b = buffer(name);
        EXPECT_EQ(b.size(), values.size() * sizeof(T)) << name;
        memcpy(b.data(), values.data(), std::min(b.size(), values.size() * sizeof(T)));
    }
    template <typename T = f32>
    std::vector<T> get(const char* name) {
        std::vector<u8>& b = buffer(name);
        std::vector<T> out(b.size() / sizeof(T));
        memcpy(out.data(), b.data(), out.size() * sizeof(T));
        return out;
    }
    // Runs the plan on every instruction-set level with the named output prefilled with `fill`;
    // the levels must agree to the bit. Returns the output.
    std::vector<f32> run_each_level(const char* out, f32 fill) {
        std::vector<f32> first;
        for_each_isa([&](u32 level) {
            set(out, std::vector<f32>(buffer(out).size() / 4, fill));
            run();
            if (first.empty()) {
                first = get(out);
            } else {
                EXPECT_EQ(memcmp(first.data(), get(out).data(), first.size() * 4), 0) << out << " isa " << level;
            }
        });
        return first;
    }
    // Runs the whole plan in one single-lane tick, on a lane context (kernels take scratch from it).
    void run() {
        TestLaneScope lane;
        ASSERT_TRUE(nn_run_begin(ctx));
        ASSERT_EQ(nn_run_tick(ctx, 1000000), 1u);
    }
};

// The kernel environment of one part of an op (for calling a kernel on one part directly).
inline NnKernelEnv nn_test_env(const NnContext* ctx, u32 part, u32 parts) {
    return NnKernelEnv{ctx->arena, ctx->weights_payload, ctx->tensors, ctx->weight_descs, ctx->bound, part, parts};
}

// Runs the whole plan on `lanes` lanes with the given budget; every lane must see the same tick
// results, ending in 1. The tick count of lane 0 goes to ticks_out.
inline void nn_test_run_lanes(NnContext* ctx, u32 lanes, u32 budget, u32* ticks_out = nullptr) {
    ASSERT_TRUE(nn_run_begin(ctx));
    std::atomic<u32> mismatches{0};
    std::atomic<u32> ticks{0};
    run_lanes(lanes, [&](u32) {
        u32 count = 0, last = 0;
        do {
            last = nn_run_tick_spmd(ctx, budget);
            count++;
        } while (last == 0);
        if (last != 1) mismatches++;
        if (tctx_get()->lane == 0) ticks = count;
    });
    EXPECT_EQ(mismatches.load(), 0u);
    if (ticks_out) *ticks_out = ticks.load();
}

// Runs the plan in single-lane ticks and then on 1, 4 and 16 lanes (budget ops per tick), each
// after `reset` has refilled the buffers; every output must come out with the same bits.
inline void nn_test_expect_lane_parity(NnTestContext& t, const std::function<void()>& reset, u32 budget) {
    reset();
    {
        TestLaneScope lane;
        ASSERT_TRUE(nn_run_begin(t.ctx));
        while (nn_run_tick(t.ctx, budget) == 0) {
        }
    }
    const auto single = t.buffers;
    for (u32 lanes : {1u, 4u, 16u}) {
        reset();
        nn_test_run_lanes(t.ctx, lanes, budget);
        for (size_t k = 0; k < single.size(); k++) {
            EXPECT_TRUE(t.buffers[k].second == single[k].second) << t.buffers[k].first << " on " << lanes << " lanes";
        }
    }
}
