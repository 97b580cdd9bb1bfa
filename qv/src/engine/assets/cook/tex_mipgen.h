// Mip chains and block compression on the GPU, with the CPU mip step and the sRGB tables.
//
//   tex_mipgen_init();                                   // once, with a GPU device
//   TexBcItem item = {}; item.pixels = rgba; item.width = w; item.height = h; item.encode_mode = 0;
//   item.bc_levels = &levels; item.allocator = &al;
//   tex_mipgen_build_bc_batch(&item, 1, nullptr);        // begins, ends and waits for its own frames
//   tex_mipgen_shutdown();
//
// The BC batch and the synchronous RGBA8 build run outside the engine's frame loop, one at a time
// (the batch lock); record and collect calls run on the thread that owns the current frame.
// Results live in the caller's allocator.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/memory.h"

#define TEX_MIPGEN_MSG_RECORD_ARGS "tex_mipgen_record: required args missing"
#define TEX_MIPGEN_MSG_RECORD_ZERO "tex_mipgen_record: zero size"
#define TEX_MIPGEN_MSG_RECORD_INIT "tex_mipgen_record: tex_mipgen_init must be called first"
#define TEX_MIPGEN_MSG_BOX_ARGS "tex_mipgen_record_box_downsample: required args missing"
#define TEX_MIPGEN_MSG_BOX_ZERO "tex_mipgen_record_box_downsample: zero size"
#define TEX_MIPGEN_MSG_BOX_INIT "tex_mipgen_record_box_downsample: tex_mipgen_init must be called first"
#define TEX_MIPGEN_MSG_BATCH_INIT "tex_mipgen_build_bc_batch: tex_mipgen_init must be called first"
#define TEX_MIPGEN_MSG_RGBA8_COLLECT "tex_mipgen_build_rgba8: collect did not complete after gpu_wait_idle (status %)"
#define TEX_MIPGEN_MSG_BLOCK_READBACK "tex_mipgen_build_bc_batch: block readback did not complete"
#define TEX_MIPGEN_MSG_RGBA_COLLECT "tex_mipgen_build_bc_batch: rgba collect did not complete"
#define TEX_MIPGEN_MSG_TOO_LARGE "tex_mipgen_build_bc_batch: %x% is beyond the device's texture limit of %"

// Group limits of a BC batch.
#define TEX_BC_GROUP_MAX_LEVEL_UNITS 192u   // sum of levels + 1
#define TEX_BC_GROUP_MAX_DOUBLE_LEVELS 448u  // sum of 2 x levels
#define TEX_BC_GROUP_MAX_BYTES 0x60000000ull  // sum of tex_bc_item_cost (1.5 GiB)
#define TEX_MIPGEN_MAX_LEVELS 32u

// Encode modes.
#define TEX_BC_MODE_BC1 0u
#define TEX_BC_MODE_BC3 1u
#define TEX_BC_MODE_BC5 2u
#define TEX_BC_MODE_BC7 3u

struct TexMipLevel {
    u8* data;  // RGBA8, width x height x 4
    u32 width;
    u32 height;
};

struct TexMipLevelList {
    TexMipLevel* levels;
    u32 count;
};

struct TexBcLevel {
    u8* data;
    u32 size;
    u32 width;
    u32 height;
};

struct TexBcLevelList {
    TexBcLevel* levels;
    u32 count;
};

struct TexMipReadback {
    GpuTexture source;
    GpuTexture target;
    TexMipLevelList* list;
    u32 level_count;
    u32 done_mask;  // bit i: level i arrived
    u32 owns_source;
    u32 owns_target;
    u32 skip_level0;
};

struct TexBoxDownsample {
    GpuTexture source;
    GpuTexture target;  // none when the sizes are equal
    TexMipLevel* image;
    u32 owns_target;
    u32 read_from_source;
};

struct TexBcItem {
    // in
    const u8* pixels;  // RGBA8
    u32 width, height;
    u32 encode_mode;  // TEX_BC_MODE_*
    u32 max_size;     // 0: no limit
    u32 srgb;
    TexBcLevelList* bc_levels;     // receives the encoded levels
    TexMipLevelList* rgba_levels;  // null: not wanted
    Allocator* allocator;          // used when the batch gets none
    // working
    GpuTexture upload;
    GpuTexture mip;
    GpuBuffer blocks;
    u32 level_count;
    u32 first_level;
    u64 total_bytes;
    u32 success;
    TexMipReadback collect;
};

struct SrgbTables {
    f32* to_linear;  // 256
    u8* to_srgb;     // 65536, indexed by 16-bit linear
};

void tex_mipgen_init();
void tex_mipgen_shutdown();
TexMipReadback tex_mipgen_record(const u8* pixels, u32 width, u32 height, TexMipLevelList* out, Allocator* allocator);
b32 tex_mipgen_collect(TexMipReadback* readback);
b32 tex_mipgen_build_rgba8(const u8* pixels, u32 width, u32 height, TexMipLevelList* out, Allocator* allocator);
TexBoxDownsample tex_mipgen_record_box_downsample(GpuTexture source, u32 source_width, u32 source_height,
                                                  u32 target_width, u32 target_height, TexMipLevel* out_image,
                                                  Allocator* allocator);
b32 tex_mipgen_box_collect(TexBoxDownsample* state);
b32 tex_mipgen_build_bc_batch(TexBcItem* items, u32 count, Allocator* allocator);

// The pipeline of a slot (0 mip step, 1 box, 2 BC1/3/5, 3 BC7), made under the pipeline lock on
// first use; release destroys a made one.
GpuComputePipeline tex_mipgen_pipeline(u32 slot);
void tex_mipgen_release_pipeline(u32 slot);

// Small operations.
u32 tex_mip_count(u32 width, u32 height);
u32 tex_mip_first_within(u32 width, u32 height, u32 level_count, u32 max_size);
u64 tex_bc_item_cost(const TexBcItem* item);
u32 tex_bc_block_bytes(b32 sixteen);
void tex_mip_levels_alloc(TexMipLevelList* out, u32 width, u32 height, u32 count, Allocator* allocator);
// Fills the item's BC level list (sizes, no data) and its level count, first level and total bytes.
void tex_bc_plan(TexBcItem* item, Allocator* allocator);

// CPU mip step: target is max(w >> 1, 1) x max(h >> 1, 1); sRGB-correct colour with tables.
void tex_mip_downsample_cpu(const u8* source, u32 width, u32 height, u8* target, const SrgbTables* tables);
void srgb_tables_make(SrgbTables* out, Allocator* allocator);
f32 srgb_to_linear(f32 x);
void linear_to_srgb_exact(f32* out, const f32* colour);
