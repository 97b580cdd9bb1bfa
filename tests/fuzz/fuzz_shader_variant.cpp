// Cooked shader variant blobs over arbitrary bytes. A blob whose tables lie inside it is read
// into a graphics and a compute description: no table may be copied past its capacity, code
// must point inside the blob, and a refused blob leaves every count at 0.
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool inside(const void* p, u32 len, const u8* base, u64 size) {
    if (!p) return len == 0;
    return (const u8*)p >= base && (u64)((const u8*)p - base) + len <= size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    std::vector<u64> storage(size / 8 + 1);  // 8-byte aligned copy, as a loaded blob is
    memcpy(storage.data(), data, size);
    const u8* base = (const u8*)storage.data();
    if (!renderer_shader_blob_in_bounds(base, size)) {
        fuzz_end_input();
        return 0;
    }
    const ShaderVariantBlobAsset* blob = (const ShaderVariantBlobAsset*)base;
    ShaderPipelineStateBlob state = {GPU_CULL_BACK, 1, 1};
    GpuPipelineDesc g;
    if (renderer_pipeline_desc_from_blob(blob, "fuzz", &state, &g)) {
        FUZZ_CHECK(g.uniform_block_count <= GPU_MAX_UNIFORM_BLOCKS && g.srv_buffer_count <= GPU_MAX_BUFFER_BINDINGS);
        FUZZ_CHECK(g.texture_binding_count <= GPU_MAX_TEXTURE_BINDINGS &&
                   g.sampler_binding_count <= GPU_MAX_SAMPLER_BINDINGS);
        FUZZ_CHECK(g.vertex_layout.attr_count <= GPU_MAX_VERTEX_ATTRS);
        FUZZ_CHECK(inside(g.vs_code, g.vs_code_len, base, size) && inside(g.fs_code, g.fs_code_len, base, size));
        for (u32 i = 1; i < g.srv_buffer_count; ++i)
            FUZZ_CHECK(g.srv_buffers[i - 1].binding <= g.srv_buffers[i].binding);
    } else {
        FUZZ_CHECK(g.uniform_block_count + g.srv_buffer_count + g.texture_binding_count + g.sampler_binding_count +
                       g.vertex_layout.attr_count ==
                   0);
    }
    GpuComputePipelineDesc c;
    if (renderer_compute_pipeline_desc_from_blob(blob, "fuzz", &c)) {
        FUZZ_CHECK(c.uniform_block_count <= GPU_MAX_UNIFORM_BLOCKS && c.srv_buffer_count <= GPU_MAX_BUFFER_BINDINGS &&
                   c.uav_buffer_count <= GPU_MAX_BUFFER_BINDINGS);
        FUZZ_CHECK(c.texture_binding_count <= GPU_MAX_TEXTURE_BINDINGS &&
                   c.sampler_binding_count <= GPU_MAX_SAMPLER_BINDINGS && c.storage_texture_count == 0);
        FUZZ_CHECK(inside(c.cs_code, c.cs_code_len, base, size));
    } else {
        FUZZ_CHECK(c.uniform_block_count + c.srv_buffer_count + c.uav_buffer_count + c.texture_binding_count +
                       c.sampler_binding_count ==
                   0);
    }
    fuzz_end_input();
    return 0;
}
