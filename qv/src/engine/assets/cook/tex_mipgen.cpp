// Mip chains, box scaling and BC block encoding on the GPU, and the CPU mip step.
//
// The GPU images are storage textures of 32-bit words, each holding one RGBA8 texel (red in the
// low byte): the chain is read and written through storage views one level at a time, and a
// read-back of a level gives exactly the bytes of an RGBA8 image. Level 0 is never copied on the
// GPU: the first step and the level-0 blocks read the uploaded image itself.
#include "qv/src/engine/assets/cook/tex_mipgen.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/os/os_sync.h"
#include "qv_shaders.h"

// Builds mip chains, scaled images and BC blocks from RGBA8 pixels. The GPU work has two halves: a
// recording half creates resources and queues dispatches and read-backs inside a frame, and a
// collecting half copies the results to allocator memory once the GPU is idle. The build functions
// run both halves under the batch lock, while callers of the record functions supply the frame and
// the wait themselves. Pipelines are made on first use and shared, so init must come before any
// recording. The CPU step and the sRGB functions need none of this state.
#define MIPGEN_TAG "assets"
// The largest texture side the GPU layer promises on every back end.
#define TEX_MIPGEN_MAX_DIMENSION 16384u

// The values index the pipeline array and select the description in pipeline_desc, and the count
// bounds the release loop in shutdown.
enum TexMipgenPipeline : u32 {
    TEX_PIPE_MIP = 0,
    TEX_PIPE_BOX = 1,
    TEX_PIPE_BC = 2,
    TEX_PIPE_BC7 = 3,
    TEX_PIPE_COUNT = 4,
};

struct TexMipgenState {
    b32 initialised;
    // Held by the build functions from before the frame begins until the results are collected.
    OsHandle* batch_lock;
    // Separate from the batch lock because pipelines are fetched while that one is held. The order
    // is batch lock first, then this.
    OsHandle* pipeline_lock;
    // An id of zero marks a slot whose pipeline has not been made yet.
    GpuComputePipeline pipelines[TEX_PIPE_COUNT];
};

static TexMipgenState g_mipgen;

// ---------------------------------------------------------------------------
// Pipelines and their glue

static GpuComputePipelineDesc pipeline_desc(u32 slot) {
    GpuComputePipelineDesc d = {};
    d.uniform_block_count = 1;
    switch (slot) {
    case TEX_PIPE_MIP:
        d.name = "tex_mip_downsample";
        d.cs_code = qv_shaders_tex_mip_downsample_cs;
        // The 16 bytes are the four u32 values record_chain sends; the array there and this size
        // must change together.
        d.uniform_blocks[0] = {GPU_STAGE_COMPUTE, 16, 0, 0, reflect_type_hash("TexMipParams")};
        d.texture_binding_count = 1;
        d.texture_bindings[0] = {GPU_STAGE_COMPUTE, 0, 2, 0, GPU_TEX_BIND_SINGLE, 0, 0, reflect_type_hash("src")};
        d.storage_texture_count = 2;
        // Two bindings of the same chain: the level being read and the level being written.
        d.storage_textures[0] = {0, GPU_TEXTURE_FORMAT_R32U, 0, 0, 0};
        d.storage_textures[1] = {1, GPU_TEXTURE_FORMAT_R32U, 0, 0, 0};
        break;
    case TEX_PIPE_BOX:
        d.name = "tex_box_downsample";
        d.cs_code = qv_shaders_tex_box_downsample_cs;
        d.uniform_blocks[0] = {GPU_STAGE_COMPUTE, 16, 0, 0, reflect_type_hash("TexBoxParams")};
        d.texture_binding_count = 1;
        d.texture_bindings[0] = {GPU_STAGE_COMPUTE, 0, 2, 0, GPU_TEX_BIND_SINGLE, 0, 0, reflect_type_hash("src")};
        d.storage_texture_count = 1;
        d.storage_textures[0] = {0, GPU_TEXTURE_FORMAT_R32U, 0, 0, 0};
        break;
    // Both encoders share one set of bindings and parameters, so encode_item can drive either and
    // only the name and shader code differ.
    default:
        d.name = slot == TEX_PIPE_BC ? "tex_bc_encode" : "tex_bc7_encode";
        d.cs_code = slot == TEX_PIPE_BC ? qv_shaders_tex_bc_encode_cs : qv_shaders_tex_bc7_encode_cs;
        // Matches the eight u32 values of encode_item.
        d.uniform_blocks[0] = {GPU_STAGE_COMPUTE, 32, 0, 0, reflect_type_hash("TexBcParams")};
        d.texture_binding_count = 1;
        d.texture_bindings[0] = {GPU_STAGE_COMPUTE, 0, 2, 0, GPU_TEX_BIND_SINGLE, 0, 0, reflect_type_hash("src0")};
        d.storage_texture_count = 1;
        d.storage_textures[0] = {0, GPU_TEXTURE_FORMAT_R32U, 0, 0, 0};
        d.uav_buffer_count = 1;
        d.uav_buffers[0] = {GPU_STAGE_COMPUTE, 0, 0, 4, reflect_type_hash("blocks")};
        break;
    }
    return d;
}

// The lock covers both the test and the creation, so two lanes asking for the same slot cannot
// each build a pipeline.
GpuComputePipeline tex_mipgen_pipeline(u32 slot) {
    os_mutex_lock(g_mipgen.pipeline_lock);
    if (!g_mipgen.pipelines[slot].id) {
        const GpuComputePipelineDesc d = pipeline_desc(slot);
        g_mipgen.pipelines[slot] = gpu_make_compute_pipeline(&d);
    }
    const GpuComputePipeline p = g_mipgen.pipelines[slot];
    os_mutex_unlock(g_mipgen.pipeline_lock);
    return p;
}

// Takes no lock, so no other lane may be fetching or using the slot. A slot emptied here is built
// again at the next request.
void tex_mipgen_release_pipeline(u32 slot) {
    if (g_mipgen.pipelines[slot].id) gpu_destroy_compute_pipeline(g_mipgen.pipelines[slot]);
    g_mipgen.pipelines[slot] = GpuComputePipeline{};
}

// Work is counted in groups of 8 by 8, rounded up so that the edges are covered: 20 by 5 gives 3
// by 1 groups.
static void dispatch_grid(u32 w, u32 h) { gpu_dispatch((w + 7) / 8, (h + 7) / 8, 1); }

// Empty handles are skipped and the rest packed from slot 0, so callers pass resources in the
// order the pipeline description declares them.
static void bind(GpuTexture texture, GpuTexture storage0, u32 mip0, GpuTexture storage1, u32 mip1, GpuBuffer buffer) {
    GpuComputeBindings b = {};
    if (texture.generation) b.textures[b.texture_count++] = texture;
    if (storage0.generation) b.storage_textures[b.storage_texture_count++] = {storage0, mip0};
    if (storage1.generation) b.storage_textures[b.storage_texture_count++] = {storage1, mip1};
    if (buffer.id) b.uav_buffers[b.uav_buffer_count++] = buffer;
    gpu_apply_compute_bindings(&b);
}

// The format must stay the one the storage bindings in pipeline_desc declare.
static GpuTexture make_storage(u32 width, u32 height, u32 levels, const char* name) {
    GpuStorageTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_2D;
    d.format = GPU_TEXTURE_FORMAT_R32U;
    d.width = width;
    d.height = height;
    d.mip_levels = levels;
    d.name = name;
    return gpu_make_storage_texture(&d);
}

// ---------------------------------------------------------------------------
// Small operations

u32 tex_mip_count(u32 width, u32 height) {
    // The larger side decides the count, as a side that reaches 1 stays there: 5 by 3 goes to 2 by
    // 1, then 1 by 1, which makes 3 levels.
    u32 n = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width >> 1 : 1;
        height = height > 1 ? height >> 1 : 1;
        ++n;
    }
    return n;
}

// Gives the same sides as the repeated halving in tex_mip_count: 300 is 37 at level 3 and 1 at
// level 9. The level must stay below 32 for the shift to be defined.
static u32 level_side(u32 side, u32 level) { return side >> level ? side >> level : 1; }

u32 tex_mip_first_within(u32 width, u32 height, u32 level_count, u32 max_size) {
    // A limit of 0 means no limit, so the chain starts at level 0.
    if (!max_size || !level_count) return 0;
    // Both sides must fit: 2048 by 512 with a limit of 1000 passes over 1024 by 256 and gives
    // level 2. If no level fits, the last one is taken.
    for (u32 i = 0; i < level_count; ++i)
        if (level_side(width, i) <= max_size && level_side(height, i) <= max_size) return i;
    return level_count - 1;
}

u64 tex_bc_item_cost(const TexBcItem* item) {
    // Widened before multiplying, because 16384 * 16384 * 16 is 2^32 and would wrap to 0 in 32
    // bits.
    const u64 px = (u64)item->width * item->height;
    // An estimate in bytes, used to size the groups of a batch. The first term is four bytes per
    // texel over a full chain, which adds up to 4/3 of level 0. A 1024 by 1024 item costs
    // 10835285.
    return 16 * px / 3 + 5 * px;
}

// Bytes for one 4 by 4 block: 8 for BC1, 16 for the other modes.
u32 tex_bc_block_bytes(b32 sixteen) { return sixteen ? 16u : 8u; }

void tex_mip_levels_alloc(TexMipLevelList* out, u32 width, u32 height, u32 count, Allocator* allocator) {
    out->count = count;
    out->levels = (TexMipLevel*)allocator->alloc(allocator->user, sizeof(TexMipLevel) * count, 16, 1);
    for (u32 i = 0; i < count; ++i) {
        TexMipLevel* l = &out->levels[i];
        l->width = level_side(width, i);
        l->height = level_side(height, i);
        // Each level is an allocation of its own, four bytes per texel. The pixels are left for
        // the caller or a read-back to fill.
        l->data = (u8*)allocator->alloc(allocator->user, (u64)l->width * l->height * 4, 16, 0);
    }
}

// Works out which levels are encoded and how large they are, without touching the GPU. The item's
// bc_levels must already point at a list; the data pointers are filled in by finish_item.
void tex_bc_plan(TexBcItem* item, Allocator* allocator) {
    const u32 levels = tex_mip_count(item->width, item->height);
    // This counts the full chain, while the block list starts at first_level: 4096 by 4096 with a
    // limit of 1024 has 13 levels, of which the last 11 are encoded.
    item->level_count = levels;
    item->first_level = item->max_size && levels >= 2 ? tex_mip_first_within(item->width, item->height, levels, item->max_size) : 0;
    const u32 n = levels - item->first_level;
    TexBcLevelList* list = item->bc_levels;
    list->count = n;
    list->levels = (TexBcLevel*)allocator->alloc(allocator->user, sizeof(TexBcLevel) * n, 16, 1);
    const u32 block = tex_bc_block_bytes(item->encode_mode != TEX_BC_MODE_BC1);
    u64 total = 0;
    for (u32 j = 0; j < n; ++j) {
        TexBcLevel* l = &list->levels[j];
        l->width = level_side(item->width, item->first_level + j);
        l->height = level_side(item->height, item->first_level + j);
        // Partial blocks count as whole ones: 5 by 3 texels take 2 by 1 blocks, and a 1 by 1 level
        // still takes one block.
        l->size = ((l->width + 3) / 4) * ((l->height + 3) / 4) * block;
        total += l->size;
    }
    // The levels lie back to back in one buffer of this size; encode_item and finish_item both
    // step through it by these sizes.
    item->total_bytes = total;
}

// ---------------------------------------------------------------------------
// RGBA8 chains and box scaling

void tex_mipgen_init() {
    // A second call does nothing, so the locks are not replaced while in use. The test itself is
    // unguarded: call this before other lanes use the module.
    if (g_mipgen.initialised) return;
    g_mipgen = TexMipgenState{};
    g_mipgen.batch_lock = os_mutex_create();
    g_mipgen.pipeline_lock = os_mutex_create();
    g_mipgen.initialised = 1;
}

void tex_mipgen_shutdown() {
    if (!g_mipgen.initialised) return;
    // Every build must have ended by now, since the pipelines and then both locks go away. The
    // cleared state lets init run again.
    for (u32 i = 0; i < TEX_PIPE_COUNT; ++i) tex_mipgen_release_pipeline(i);
    os_mutex_destroy(g_mipgen.batch_lock);
    os_mutex_destroy(g_mipgen.pipeline_lock);
    g_mipgen = TexMipgenState{};
}

// Levels 1 … levels - 1 of target: level 1 from the source texture, every further level from the
// one above it. Level 0 stays unwritten: readers take it from the source (or the caller's copy).
static void record_chain(GpuTexture source, GpuTexture target, u32 width, u32 height, u32 levels, u32 srgb) {
    gpu_texture_transition(source, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(tex_mipgen_pipeline(TEX_PIPE_MIP));
    // The steps must stay in order, as each level is computed from the one before. With a single
    // level nothing is dispatched.
    for (u32 i = 1; i < levels; ++i) {
        const u32 w = level_side(width, i), h = level_side(height, i);
        u32 p[4] = {w, h, i - 1, srgb};
        gpu_apply_compute_uniforms(0, p, sizeof p);
        bind(source, target, i - 1, target, i, GpuBuffer{});
        dispatch_grid(w, h);
    }
}

TexMipReadback tex_mipgen_record(const u8* pixels, u32 width, u32 height, TexMipLevelList* out, Allocator* allocator) {
    QV_ASSERT_MSG(pixels && out && allocator, TEX_MIPGEN_MSG_RECORD_ARGS);
    QV_ASSERT_MSG(width && height, TEX_MIPGEN_MSG_RECORD_ZERO);
    QV_ASSERT_MSG(g_mipgen.initialised, TEX_MIPGEN_MSG_RECORD_INIT);
    const u32 levels = tex_mip_count(width, height);
    tex_mip_levels_alloc(out, width, height, levels, allocator);
    // The GPU leaves level 0 of the target unwritten, so the caller's list gets it straight from
    // the input.
    memcpy(out->levels[0].data, pixels, (u64)width * height * 4);
    TexMipReadback r = {};
    r.list = out;
    r.level_count = levels;
    r.skip_level0 = 1;
    // A 1 by 1 image needs no GPU work. Collecting this result finds nothing to wait for and
    // returns 1.
    if (levels == 1) return r;
    r.source = gpu_make_texture_rgba8(width, height, pixels, 0);
    r.target = make_storage(width, height, levels, "tex_mipgen: dst_tex");
    // Tells the collect step that both textures are its own to destroy.
    r.owns_source = r.owns_target = 1;
    record_chain(r.source, r.target, width, height, levels, 0);
    for (u32 i = 1; i < levels; ++i) gpu_queue_texture_read(r.target, i, nullptr);
    return r;
}

// May be called again after returning 0: levels already fetched are marked in done_mask and not
// read twice, and the textures stay alive until the last level has arrived.
b32 tex_mipgen_collect(TexMipReadback* r) {
    b32 missing = 0;
    for (u32 i = r->skip_level0 ? 1 : 0; i < r->level_count; ++i) {
        if (r->done_mask & (1u << i)) continue;
        TexMipLevel* l = &r->list->levels[i];
        if (gpu_get_texture_read(r->target, i, l->data, l->width * l->height * 4)) r->done_mask |= 1u << i;
        else missing = 1;
    }
    if (missing) return 0;
    if (r->owns_source && r->source.generation) gpu_destroy_texture(r->source);
    if (r->owns_target && r->target.generation) gpu_destroy_texture(r->target);
    // Cleared so that a further call cannot destroy the textures a second time.
    r->owns_source = r->owns_target = 0;
    return 1;
}

b32 tex_mipgen_build_rgba8(const u8* pixels, u32 width, u32 height, TexMipLevelList* out, Allocator* allocator) {
    os_mutex_lock(g_mipgen.batch_lock);
    gpu_begin_frame();
    TexMipReadback r = tex_mipgen_record(pixels, width, height, out, allocator);
    gpu_end_frame();
    // The queued read-backs hold their data only once the GPU has finished, so collecting has to
    // wait for this.
    gpu_wait_idle();
    const b32 result = tex_mipgen_collect(&r);
    if (result != 1) QV_ERROR(MIPGEN_TAG, TEX_MIPGEN_MSG_RGBA8_COLLECT, result);
    os_mutex_unlock(g_mipgen.batch_lock);
    return result == 1;
}

// Records inside a frame the caller has opened, and the result is fetched later with
// tex_mipgen_box_collect. Both the source texture and the image struct must live until then.
TexBoxDownsample tex_mipgen_record_box_downsample(GpuTexture source, u32 source_width, u32 source_height,
                                                  u32 target_width, u32 target_height, TexMipLevel* image,
                                                  Allocator* allocator) {
    QV_ASSERT_MSG(image && allocator, TEX_MIPGEN_MSG_BOX_ARGS);
    QV_ASSERT_MSG(source_width && source_height && target_width && target_height, TEX_MIPGEN_MSG_BOX_ZERO);
    QV_ASSERT_MSG(g_mipgen.initialised, TEX_MIPGEN_MSG_BOX_INIT);
    image->width = target_width;
    image->height = target_height;
    image->data = (u8*)allocator->alloc(allocator->user, (u64)target_width * target_height * 4, 16, 1);
    TexBoxDownsample s = {};
    s.source = source;
    s.image = image;
    // With equal sizes there is nothing to scale: the source itself is read back and no target is
    // made.
    if (source_width == target_width && source_height == target_height) {
        gpu_queue_texture_read(source, 0, nullptr);
        s.read_from_source = 1;
        return s;
    }
    s.target = make_storage(target_width, target_height, 1, "tex_mipgen: dst_tex");
    s.owns_target = 1;
    gpu_texture_transition(source, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(tex_mipgen_pipeline(TEX_PIPE_BOX));
    u32 params[4] = {source_width, source_height, target_width, target_height};
    gpu_apply_compute_uniforms(0, params, sizeof params);
    bind(source, s.target, 0, GpuTexture{}, 0, GpuBuffer{});
    dispatch_grid(target_width, target_height);
    gpu_queue_texture_read(s.target, 0, nullptr);
    return s;
}

// Returns 0 with everything kept when the read is not ready, so it can be tried again. Only a
// target made by the recording is destroyed; the source remains the caller's.
b32 tex_mipgen_box_collect(TexBoxDownsample* s) {
    const GpuTexture from = s->read_from_source ? s->source : s->target;
    if (!gpu_get_texture_read(from, 0, s->image->data, s->image->width * s->image->height * 4)) return 0;
    if (s->owns_target) gpu_destroy_texture(s->target);
    s->owns_target = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// BC batches

static void encode_item(TexBcItem* item, Allocator* allocator) {
    // Planned first, because the block buffer below is created with the total found here.
    tex_bc_plan(item, allocator);
    const u32 levels = item->level_count;
    item->upload = gpu_make_texture_rgba8(item->width, item->height, item->pixels, 0);
    item->mip = make_storage(item->width, item->height, levels, "tex_mipgen: mip_tex");
    // The full chain is built even when first_level skips the large levels, since the smaller ones
    // are computed from them.
    record_chain(item->upload, item->mip, item->width, item->height, levels, item->srgb);

    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.usage = GPU_BUFFER_GPU_WRITE;
    // Fits 32 bits at the largest size allowed: 16384 by 16384 at 16 bytes a block comes to about
    // 358 million bytes with all levels.
    bd.size = (u32)item->total_bytes;
    bd.stride = 4;
    bd.allow_readback = 1;
    bd.label = "tex_bc_encode blocks";
    item->blocks = gpu_make_buffer(&bd);
    gpu_buffer_transition(item->blocks, GPU_RESOURCE_USAGE_WRITE);

    const b32 bc7 = item->encode_mode == TEX_BC_MODE_BC7;
    gpu_apply_compute_pipeline(tex_mipgen_pipeline(bc7 ? TEX_PIPE_BC7 : TEX_PIPE_BC));
    u64 offset = 0;
    for (u32 j = 0; j < item->bc_levels->count; ++j) {
        const TexBcLevel* l = &item->bc_levels->levels[j];
        // The list index j starts at the first encoded level, while s is that level's number in
        // the full chain.
        const u32 s = item->first_level + j;
        const u32 bx = (l->width + 3) / 4, by = (l->height + 3) / 4;
        // The offset is passed in 32-bit words and divides evenly, as block sizes are multiples of
        // 8. For an 8 by 8 BC1 image, level 0 fills 32 bytes, so level 1 starts at word 8.
        u32 p[8] = {bx, by, s, item->encode_mode, l->width, l->height, (u32)(offset / 4), 0};
        gpu_apply_compute_uniforms(0, p, sizeof p);
        bind(item->upload, item->mip, s, GpuTexture{}, 0, item->blocks);
        // The grid counts blocks here, not texels.
        dispatch_grid(bx, by);
        offset += l->size;
    }
    gpu_queue_buffer_read(item->blocks);
    // A caller that also wants the uncompressed chain gets it from the same mip texture, all
    // levels included, whatever first_level is.
    if (item->rgba_levels) {
        tex_mip_levels_alloc(item->rgba_levels, item->width, item->height, levels, allocator);
        memcpy(item->rgba_levels->levels[0].data, item->pixels, (u64)item->width * item->height * 4);
        // The ownership flags stay zero, so collecting leaves the mip texture alone; finish_item
        // destroys it.
        item->collect = TexMipReadback{};
        item->collect.target = item->mip;
        item->collect.list = item->rgba_levels;
        item->collect.level_count = levels;
        item->collect.skip_level0 = 1;
        for (u32 i = 1; i < levels; ++i) gpu_queue_texture_read(item->mip, i, nullptr);
    }
}

static void finish_item(TexBcItem* item, Allocator* allocator) {
    item->success = 1;
    u8* data = (u8*)allocator->alloc(allocator->user, item->total_bytes, 16, 0);
    if (!gpu_get_buffer_read(item->blocks, 0, data, (u32)item->total_bytes)) {
        QV_ERROR(MIPGEN_TAG, TEX_MIPGEN_MSG_BLOCK_READBACK);
        item->success = 0;
    } else {
        u64 at = 0;
        for (u32 j = 0; j < item->bc_levels->count; ++j) {
            // The levels point into one shared allocation, so they cannot be released one by one.
            // For 8 by 8 BC1 they start at bytes 0, 32 and 40.
            item->bc_levels->levels[j].data = data + at;
            at += item->bc_levels->levels[j].size;
        }
    }
    // The uncompressed chain is fetched only when the blocks arrived, and its failure fails the
    // item as well.
    if (item->success && item->rgba_levels && !tex_mipgen_collect(&item->collect)) {
        QV_ERROR(MIPGEN_TAG, TEX_MIPGEN_MSG_RGBA_COLLECT);
        item->success = 0;
    }
    // Reached on success and on failure, so an item never keeps GPU resources past its group.
    gpu_destroy_buffer(item->blocks);
    gpu_destroy_texture(item->upload);
    gpu_destroy_texture(item->mip);
    item->blocks = GpuBuffer{};
    item->upload = item->mip = GpuTexture{};
}

// Encodes items in groups, one frame per group. A failing item does not stop the others: each
// carries its own success flag, and the result is 0 if at least one failed.
b32 tex_mipgen_build_bc_batch(TexBcItem* items, u32 count, Allocator* allocator) {
    QV_ASSERT_MSG(g_mipgen.initialised, TEX_MIPGEN_MSG_BATCH_INIT);
    if (!count) return 1;
    os_mutex_lock(g_mipgen.batch_lock);
    b32 all = 1;
    // Items the device cannot hold fail alone, before any GPU work.
    for (u32 i = 0; i < count; ++i) {
        TexBcItem* it = &items[i];
        it->success = 1;
        if (it->width > TEX_MIPGEN_MAX_DIMENSION || it->height > TEX_MIPGEN_MAX_DIMENSION || !it->width || !it->height) {
            QV_ERROR(MIPGEN_TAG, TEX_MIPGEN_MSG_TOO_LARGE, it->width, it->height, TEX_MIPGEN_MAX_DIMENSION);
            it->success = 0;
            all = 0;
        }
    }
    u32 next = 0;
    while (next < count) {
        u32 end = next;
        u64 units = 0, doubles = 0, bytes = 0;
        // Takes items in their given order until the next would pass one of the three limits. A
        // 1024 by 1024 item has 11 levels, so it adds 12 units and 22 doubled levels.
        while (end < count) {
            const TexBcItem* it = &items[end];
            const u32 levels = it->success ? tex_mip_count(it->width, it->height) : 0;
            const u64 cost = it->success ? tex_bc_item_cost(it) : 0;
            const b32 fits = units + levels + 1 <= TEX_BC_GROUP_MAX_LEVEL_UNITS &&
                             doubles + 2ull * levels <= TEX_BC_GROUP_MAX_DOUBLE_LEVELS &&
                             bytes + cost <= TEX_BC_GROUP_MAX_BYTES;
            // The first item of a group is taken even when it exceeds a limit alone; otherwise the
            // outer loop would not advance.
            if (end > next && !fits) break;
            units += levels + 1;
            doubles += 2ull * levels;
            bytes += cost;
            ++end;
        }
        gpu_begin_frame();
        // The batch allocator takes precedence; without one, each item must bring its own.
        for (u32 i = next; i < end; ++i)
            if (items[i].success) encode_item(&items[i], allocator ? allocator : items[i].allocator);
        gpu_end_frame();
        // Waiting for each group lets its textures and buffers be destroyed before the next group
        // creates more, which bounds the GPU memory in use.
        gpu_wait_idle();
        for (u32 i = next; i < end; ++i) {
            if (items[i].success) finish_item(&items[i], allocator ? allocator : items[i].allocator);
            all &= items[i].success;
        }
        next = end;
    }
    os_mutex_unlock(g_mipgen.batch_lock);
    return all;
}

// ---------------------------------------------------------------------------
// CPU step and sRGB tables

f32 srgb_to_linear(f32 x) { return x > 0.04045f ? powf((x + 0.055f) / 1.055f, 2.4f) : x / 12.92f; }

// The first table is indexed by an sRGB byte, the second by a linear value scaled to 0 to 65535.
// The finer second index keeps dark steps apart: index 9 still gives byte 0, index 10 gives byte
// 1.
void srgb_tables_make(SrgbTables* out, Allocator* allocator) {
    out->to_linear = (f32*)allocator->alloc(allocator->user, 256 * sizeof(f32), 16, 0);
    out->to_srgb = (u8*)allocator->alloc(allocator->user, 65536, 16, 0);
    for (u32 i = 0; i < 256; ++i) out->to_linear[i] = srgb_to_linear((f32)i / 255.0f);
    for (u32 i = 0; i < 65536; ++i) {
        const f64 v = (f64)i / 65535.0;
        const f64 s = v > 0.0031308 ? 255.0 * (1.055 * pow(v, 1.0 / 2.4) - 0.055) : 255.0 * 12.92 * v;
        f64 r = floor(s + 0.5);
        // Clamped before the cast, because converting a floating value outside the byte range is
        // undefined.
        out->to_srgb[i] = (u8)(r < 0 ? 0 : r > 255 ? 255 : r);
    }
}

// Works in double precision so that the errors of neighbouring f32 values can be told apart.
static f64 decode_f64(f64 s) { return s > 0.04045 ? pow((s + 0.055) / 1.055, 2.4) : s / 12.92; }

// Rounding the encoded value to f32 may not give the one that decodes closest to the input, so
// both neighbours are tried as well. Each channel is read before it is written, so out may be the
// same array as colour.
void linear_to_srgb_exact(f32* out, const f32* colour) {
    for (u32 c = 0; c < 3; ++c) {
        const f64 v = colour[c];
        const f64 enc = v > 0.0031308 ? 1.055 * pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v;
        const f32 s = (f32)enc;
        f32 candidates[3] = {s, nextafterf(s, -INFINITY), nextafterf(s, INFINITY)};
        f32 best = s;
        f64 best_d = fabs(decode_f64(s) - v);
        for (u32 k = 1; k < 3; ++k) {
            // For an input of 0 the lower neighbour would be negative, so it is left out.
            if (k == 1 && candidates[1] < 0) continue;
            const f64 d = fabs(decode_f64(candidates[k]) - v);
            // A strict comparison keeps the plainly rounded value on a tie.
            if (d < best_d) {
                best_d = d;
                best = candidates[k];
            }
        }
        out[c] = best;
    }
    // Alpha is not gamma-encoded and passes through, so both arrays need four elements.
    out[3] = colour[3];
}

// Averages each 2 by 2 square of the source into one texel. The caller provides dst with four
// bytes per texel of the next level; null tables mean plain byte averages for every channel.
void tex_mip_downsample_cpu(const u8* src, u32 width, u32 height, u8* dst, const SrgbTables* tables) {
    const u32 tw = level_side(width, 1), th = level_side(height, 1);
    for (u32 y = 0; y < th; ++y) {
        // A side of 1 has no second row or column, so the index is clamped and the same texels
        // count twice.
        const u32 y0 = 2 * y < height ? 2 * y : height - 1, y1 = 2 * y + 1 < height ? 2 * y + 1 : height - 1;
        for (u32 x = 0; x < tw; ++x) {
            const u32 x0 = 2 * x < width ? 2 * x : width - 1, x1 = 2 * x + 1 < width ? 2 * x + 1 : width - 1;
            const u8* a = src + 4 * ((u64)y0 * width + x0);
            const u8* b = src + 4 * ((u64)y0 * width + x1);
            const u8* c = src + 4 * ((u64)y1 * width + x0);
            const u8* d = src + 4 * ((u64)y1 * width + x1);
            u8* o = dst + 4 * ((u64)y * tw + x);
            for (u32 k = 0; k < 4; ++k) {
                // Only red, green and blue go through linear light; alpha is averaged as bytes.
                if (tables && k < 3) {
                    const f32 sum = tables->to_linear[a[k]] + tables->to_linear[b[k]] + tables->to_linear[c[k]] +
                                    tables->to_linear[d[k]];
                    // 16383.75 is 65535 / 4, so one multiplication both averages and scales to the
                    // table index. Four white texels sum to 4.0 and give index 65535.
                    u32 i = (u32)floorf(sum * 16383.75f + 0.5f);
                    o[k] = tables->to_srgb[i > 65535 ? 65535 : i];
                } else {
                    // Adding 2 rounds to nearest with halves going up: 1, 2, 2 and 1 average 1.5
                    // and give 2.
                    o[k] = (u8)((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
                }
            }
        }
    }
}
