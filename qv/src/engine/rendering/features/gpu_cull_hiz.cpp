/*
 * Builds a chain of shrinking textures from a depth texture on the GPU: one compute pass fills
 * level 0 at half the source size, and a second pass fills each further level from the one before.
 * Creating the object makes both pipelines, while the texture is made by the first build and
 * replaced when the source size changes. The texture getter reports zero levels for as long as
 * there is no texture.
 */
#include "qv/src/engine/rendering/features/gpu_cull.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"

// A 1920 by 1080 source gives a 960 by 540 level 0 and, if the cap allows it, 10 levels, since 960
// >> 9 is 1 and 960 >> 10 is 0.
void gpu_cull_hiz_size(u32 width, u32 height, u32* out_width, u32* out_height, u32* out_mips) {
    const u32 w = width <= 1 ? 1 : width / 2;
    const u32 h = height <= 1 ? 1 : height / 2;
    u32 mips = 1;
    while (((w >> mips) != 0 || (h >> mips) != 0) && mips < GPU_CULL_HIZ_MAX_MIPS) mips++;
    *out_width = w;
    *out_height = h;
    *out_mips = mips;
}

// Needs src_size of at least 1. With 5 source texels and 2 targets, target 0 ends at 1 and target
// 1 at 4, so the odd last texel is not lost.
u32 gpu_cull_hiz_footprint_end(u32 at, u32 dst_size, u32 src_size) {
    const u32 last = src_size - 1;
    if (at == dst_size - 1 && (src_size & 1)) return last;
    return at * 2 + 1 < last ? at * 2 + 1 : last;
}

GpuCullHiz* gpu_cull_hiz_create(Allocator* allocator) {
    GpuCullHiz* hiz = (GpuCullHiz*)allocator->alloc(allocator->user, sizeof(GpuCullHiz), 16, 1);
    hiz->allocator = *allocator;
    hiz->depth_pass = gpu_make_compute_pipeline_counted(gpu_cull_hiz_depth_desc());
    hiz->down_pass = gpu_make_compute_pipeline_counted(gpu_cull_hiz_down_desc());
    return hiz;
}

void gpu_cull_hiz_destroy(GpuCullHiz* hiz) {
    if (!hiz) return;
    gpu_destroy_compute_pipeline_counted(hiz->depth_pass);
    gpu_destroy_compute_pipeline_counted(hiz->down_pass);
    if (hiz->pyramid.generation) gpu_destroy_texture(hiz->pyramid);
    Allocator a = hiz->allocator;
    a.free(a.user, hiz);
}

void gpu_cull_hiz_build(GpuCullHiz* hiz, GpuTexture depth_texture, u32 width, u32 height) {
    u32 w = 0, h = 0, mips = 0;
    gpu_cull_hiz_size(width, height, &w, &h, &mips);
    // A failed creation leaves generation at zero, so the next build tries again even at the same
    // size.
    if (!hiz->pyramid.generation || width != hiz->src_width || height != hiz->src_height) {
        if (hiz->pyramid.generation) gpu_destroy_texture(hiz->pyramid);
        GpuStorageTextureDesc t = {};
        t.kind = GPU_TEXTURE_KIND_2D;
        t.format = GPU_TEXTURE_FORMAT_R32F;
        t.width = w;
        t.height = h;
        t.mip_levels = mips;
        t.name = "gpu_cull: pyramid";
        hiz->pyramid = gpu_make_storage_texture(&t);
        hiz->src_width = width;
        hiz->src_height = height;
        hiz->width = w;
        hiz->height = h;
        hiz->mips = mips;
    }
    if (!hiz->pyramid.generation) return;

    gpu_apply_compute_pipeline(hiz->depth_pass);
    gpu_cull_hiz_depth_apply_bindings(gpu_cull_hiz_depth_Bindings{hiz->pyramid, depth_texture});
    gpu_cull_hiz_depth_dispatch(w, h);
    gpu_texture_transition_subresource(hiz->pyramid, 0, 1, GPU_RESOURCE_USAGE_READ);

    gpu_apply_compute_pipeline(hiz->down_pass);
    for (u32 j = 1; j < hiz->mips; ++j) {
        const u32 params[4] = {j - 1, 0, 0, 0};
        gpu_cull_hiz_down_apply_uniforms(params);
        GpuComputeBindings b;
        gpu_cull_hiz_down_bindings(&b, gpu_cull_hiz_down_Bindings{hiz->pyramid, hiz->pyramid});
        // The source binding shows level j - 1 alone while level j is written.
        b.storage_textures[0].mip = j;
        b.texture_mips[0] = j;
        gpu_apply_compute_bindings(&b);
        const u32 lw = w >> j, lh = h >> j;
        gpu_cull_hiz_down_dispatch(lw ? lw : 1, lh ? lh : 1);
        // The next pass reads this level, so it must leave the written state first.
        gpu_texture_transition_subresource(hiz->pyramid, j, 1, GPU_RESOURCE_USAGE_READ);
    }
}

GpuTexture gpu_cull_hiz_texture(const GpuCullHiz* hiz, u32* out_mips) {
    if (out_mips) *out_mips = hiz->pyramid.generation ? hiz->mips : 0;
    return hiz->pyramid;
}
