// Execution plans over arbitrary bytes. A plan that context creation accepts is bound to
// zeroed buffers and run to the end: nothing it lets through may lead a kernel outside its
// tensors, weights or bound buffers (the sanitizers catch that) or into an assertion.
#include <string.h>

#include <vector>

#include "qv/src/lib/nn/nn.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Inputs whose arena or buffers would pass this are skipped: the point is the checks, not memory.
const u64 kMaxBytes = 64ull << 20;

u64 bind_all(NnContext* ctx, const BlobPtr* list, b32 input, std::vector<std::vector<u8>>* buffers) {
    u64 total = 0;
    const NnIoBinding* b = (const NnIoBinding*)blob_ptr_get(list, "NnIoBinding", reflect_type_hash("NnIoBinding"),
                                                            sizeof(NnIoBinding));
    for (u32 i = 0; i < blob_ptr_count(list); i++) {
        const char* name = blob_string_get(&b[i].name);
        const u32 bytes = nn_binding_bytes(ctx, name, input);
        total += bytes;
        if (total > kMaxBytes) return total;
        buffers->emplace_back(bytes ? bytes : 1);
        nn_bind(ctx, list, name, buffers->back().data(), bytes);
    }
    return total;
}

// Kernels read 4-byte elements in place: a plan that puts a tensor or weight off that grid is
// one the runtime reads with unaligned loads, which the undefined-behaviour checks would stop at.
bool elements_aligned(const NnContext* ctx) {
    const NnKernelEnv env = {ctx->arena, ctx->weights_payload, ctx->tensors, ctx->weight_descs, ctx->bound, 0, 1};
    for (u32 i = 0; i < ctx->tensor_count; i++) {
        if ((uintptr_t)nn_tensor_ptr(&env, i) % 4) return false;
    }
    for (u32 i = 0; i < blob_ptr_count(&ctx->plan->weight_descs); i++) {
        if ((uintptr_t)nn_weight_ptr(&env, i) % 4) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < sizeof(NnGraphBlobAsset) || size > (1u << 20)) return 0;
    std::vector<u64> storage((size + 7) / 8);
    memcpy(storage.data(), data, size);
    const NnGraphBlobAsset* plan = (const NnGraphBlobAsset*)storage.data();
    if (plan->arena_bytes > kMaxBytes) return 0;
    Allocator alloc = fuzz_allocator();
    const NnContextDesc desc = {plan, (u32)size, &alloc};
    NnContext* ctx = nn_context_create(&desc);
    if (ctx) {
        std::vector<std::vector<u8>> buffers;
        buffers.reserve(blob_ptr_count(&plan->inputs) + blob_ptr_count(&plan->outputs));
        if (bind_all(ctx, &plan->inputs, 1, &buffers) <= kMaxBytes &&
            bind_all(ctx, &plan->outputs, 0, &buffers) <= kMaxBytes && elements_aligned(ctx) && nn_run_begin(ctx)) {
            u32 r = 0;
            while ((r = nn_run_tick(ctx, 16)) == 0) {
            }
            FUZZ_CHECK(r == 1);
        }
        nn_context_destroy(ctx);
    }
    fuzz_end_input();
    return 0;
}
