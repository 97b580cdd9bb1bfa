// Pipeline rows, storage-buffer slot resolution and named compute uniforms.
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/json_parser.h"

// Gives the extent of the used slots, not how many are used. Semantics {NONE, DRAW_DATA, NONE,
// EXTERNAL} followed by NONE give 4, so slot numbers stay valid as indices across the gaps.
static u32 srv_slot_count(const u32* semantics) {
    u32 n = 0;
    for (u32 i = 0; i < RENDERER_PIPELINE_MAX_SRV; ++i) {
        if (semantics[i] != MAT_SRV_NONE) n = i + 1;
    }
    return n;
}

// The test for small values also keeps 0 away from __builtin_clzll, whose result is undefined
// there. For 1000 there are 54 leading zeros, and 63 - 54 = 9.
u32 renderer_floor_log2(u64 v) { return v <= 1 ? 0u : 63u - (u32)__builtin_clzll(v); }

static u64 fnv_u32(u64 h, u32 v) { return fnv1a64_continue(h, &v, 4); }  // little-endian byte by byte

// The fields are chained, so their order is part of the hash. The blend record goes in as raw
// bytes, padding included if it has some, so descriptions should be zeroed before they are filled
// or equal states may hash apart.
u64 renderer_pipeline_state_hash(const GpuPipelineDesc* d, b32 transparent) {
    u64 h = fnv1a64_bytes(&d->blend, sizeof d->blend);
    h = fnv_u32(h, d->cull_mode);
    h = fnv_u32(h, d->depth_test);
    h = fnv_u32(h, d->depth_write);
    h = fnv_u32(h, d->depth_compare);
    h = fnv_u32(h, transparent);
    h = fnv_u32(h, d->alpha_to_coverage);
    u32 bits;
    memcpy(&bits, &d->depth_bias, 4);
    h = fnv_u32(h, bits);
    // Copying the bits keeps the fraction: a conversion to u32 would make slopes 0.25 and 0.5 both
    // hash as 0.
    memcpy(&bits, &d->slope_scaled_depth_bias, 4);
    return fnv_u32(h, bits);
}

// Rows and keys stay null until the first registration. The storage limit is read once here, so
// the device should exist by now for the vertex-stage check to work. Replacement function pointers
// must be set after this call, which overwrites them.
void renderer_pipeline_registry_init(RendererPipelineRegistry* reg, Allocator* allocator, u32 max_rows) {
    memset(reg, 0, sizeof *reg);
    reg->allocator = allocator;
    reg->max_rows = max_rows ? max_rows : RENDERER_PIPELINE_DEFAULT_MAX;
    reg->make_pipeline = gpu_make_pipeline_counted;
    reg->apply_compute_uniforms = gpu_apply_compute_uniforms;
    reg->stage_storage_limit = gpu_get_device_info().stage_storage_buffers;
}

void renderer_pipeline_registry_release(RendererPipelineRegistry* reg) {
    Allocator* a = reg->allocator;
    for (u32 i = 0; i < reg->count; ++i) {
        RendererPipelineRecord* r = &reg->rows[i];
        // Handles from a replaced make_pipeline do not belong to the GPU layer and must not be
        // passed to its destroy function. The CPU copies below are freed in either case.
        if (reg->make_pipeline == gpu_make_pipeline_counted) {
            if (r->pipeline.generation) gpu_destroy_pipeline_counted(r->pipeline);
            for (u32 v = 0; v < r->variant_count; ++v) gpu_destroy_pipeline_counted(r->variants[v].pipeline);
        }
        a->free(a->user, r->desc);
        if (r->made) a->free(a->user, r->made);
        a->free(a->user, r->variants);
    }
    if (reg->rows) a->free(a->user, reg->rows);
    if (reg->keys) a->free(a->user, reg->keys);
    // Also clears the allocator and the function pointers, so the registry needs init before it is
    // used again. A second release finds no rows and does nothing.
    memset(reg, 0, sizeof *reg);
}

// The pointer is good until a registration grows the table and moves the rows, so hold on to the
// index instead. RENDERER_NO_PIPELINE is out of range and gives null.
RendererPipelineRecord* renderer_pipeline_row(RendererPipelineRegistry* reg, u32 index) {
    return index < reg->count ? &reg->rows[index] : nullptr;
}

static void grow_rows(RendererPipelineRegistry* reg) {
    QV_ASSERT_MSG(reg->count < reg->max_rows, RENDERER_PIPELINE_MSG_FULL, reg->max_rows);
    u32 cap = reg->capacity ? reg->capacity * 2 : 8;
    // The last step may be smaller than a doubling: with max_rows 20 the capacities run 8, 16, 20.
    // The assertion above ensures that the clamped capacity still leaves room for one more row.
    if (cap > reg->max_rows) cap = reg->max_rows;
    Allocator* a = reg->allocator;
    auto* rows = (RendererPipelineRecord*)a->alloc(a->user, (u64)cap * sizeof(RendererPipelineRecord), 16, 1);
    if (reg->rows) {
        // A shallow move: the new rows take over the desc, made and variants pointers, so the old
        // array is freed without freeing what its rows own.
        memcpy(rows, reg->rows, (u64)reg->count * sizeof(RendererPipelineRecord));
        a->free(a->user, reg->rows);
    }
    auto* keys = (RendererPipelineKey*)a->alloc(a->user, (u64)cap * sizeof(RendererPipelineKey), 16, 1);
    if (reg->keys) {
        memcpy(keys, reg->keys, (u64)reg->count * sizeof(RendererPipelineKey));
        a->free(a->user, reg->keys);
    }
    reg->rows = rows;
    reg->keys = keys;
    reg->capacity = cap;
}

u32 renderer_register_pipeline(RendererPipelineRegistry* reg, u32 name_hash, u64 variant_hash, GpuPipelineDesc* prepared,
                               const GpuPipelineDesc* keep, b32 transparent, const MaterialDesc* mdesc) {
    // The state comes from `prepared`, not from `keep`, so two calls that differ in `keep` alone
    // share a row. On a match the first call's `keep` and `mdesc` stay in force and the new ones
    // are ignored.
    const u64 state = renderer_pipeline_state_hash(prepared, transparent);
    for (u32 i = 0; i < reg->count; ++i) {
        const RendererPipelineKey* k = &reg->keys[i];
        if (k->name_hash == name_hash && k->variant_hash == variant_hash && k->state_hash == state) return i;
    }
    u32 vertex_ssbos = 0;
    for (u32 i = 0; i < prepared->srv_buffer_count && i < GPU_MAX_BUFFER_BINDINGS; ++i) {
        if (prepared->srv_buffers[i].stage & GPU_STAGE_VERTEX) ++vertex_ssbos;
    }
    // Only this device's own limit is said: a pipeline within it is made as it stands.
    if (reg->stage_storage_limit && vertex_ssbos > reg->stage_storage_limit) {
        QV_WARN("rendering", RENDERER_PIPELINE_MSG_VERTEX_SSBOS, prepared->name ? prepared->name : "?", vertex_ssbos,
                reg->stage_storage_limit);
    }
    // The returned handle is stored without a check. A pipeline that failed to make still gets its
    // row, and later registrations find that row instead of trying again.
    const GpuPipeline pipeline = reg->make_pipeline(prepared);

    RendererPipelineRecord r = {};
    r.name_hash = name_hash;
    if (prepared->name) {
        // The record was zeroed, so the byte left over at the end terminates a name that was cut.
        strncpy(r.name, prepared->name, RENDERER_PIPELINE_NAME_CHARS - 1);
    }
    r.variant_hash = variant_hash;
    r.state_hash = state;
    r.pipeline = pipeline;
    for (u32 i = 0; i < RENDERER_PIPELINE_MAX_SRV; ++i) {
        // Without a material description each slot is MAT_SRV_NONE, the slot count becomes 0 and
        // renderer_resolve_storage_buffers binds nothing for this row.
        r.srv_semantics[i] = mdesc ? mdesc->srv_semantics[i] : MAT_SRV_NONE;
        if (i < prepared->srv_buffer_count) r.srv_name_hashes[i] = prepared->srv_buffers[i].name_hash;
    }
    r.srv_slot_count = srv_slot_count(r.srv_semantics);
    // The loop below writes fixed arrays by this count, so too many blocks are fatal. Texture
    // bindings are cut at their maximum instead.
    QV_ASSERT_MSG(prepared->uniform_block_count <= RENDERER_PIPELINE_MAX_UB, RENDERER_PIPELINE_MSG_UNIFORM_BLOCKS,
                  prepared->uniform_block_count, RENDERER_PIPELINE_MAX_UB);
    r.ub_count = prepared->uniform_block_count;
    for (u32 i = 0; i < r.ub_count; ++i) {
        const GpuUniformBlockDesc* u = &prepared->uniform_blocks[i];
        r.ub_semantics[i] = mdesc ? mdesc->ub_semantics[i] : MAT_UB_NONE;
        r.ub_bindings[i] = u->binding;
        r.ub_name_hashes[i] = u->name_hash;
        r.ub_sizes[i] = u->size;
    }
    r.tex_count = prepared->texture_binding_count < RENDERER_PIPELINE_MAX_TEXTURES ? prepared->texture_binding_count
                                                                                  : RENDERER_PIPELINE_MAX_TEXTURES;
    for (u32 i = 0; i < r.tex_count; ++i) {
        const GpuTextureBindingDesc* t = &prepared->texture_bindings[i];
        r.tex_name_hashes[i] = t->name_hash;
        r.tex_semantics[i] = material_texture_semantic_of(t->name_hash);
        r.tex_bind_modes[i] = (u8)t->bind_mode;
        r.tex_is_depth[i] = (u8)(t->is_depth != 0);
        if (r.tex_semantics[i] == MAT_TEX_SCENE_DEPTH) r.reads_scene_depth = 1;
    }
    r.transparent = transparent;
    r.depth_test = prepared->depth_test;
    r.depth_write = prepared->depth_write;
    r.cull_mode = prepared->cull_mode;
    Allocator* a = reg->allocator;
    // Separate from the caller's structures, which need not outlive this call. Pointers inside the
    // description are copied as pointers.
    r.desc = (GpuPipelineDesc*)a->alloc(a->user, sizeof(GpuPipelineDesc), 16, 0);
    *r.desc = keep ? *keep : *prepared;
    r.variant_capacity = 1;
    r.variants = (RendererPipelineTargetVariant*)a->alloc(a->user, sizeof(RendererPipelineTargetVariant), 16, 1);
    // One lighting block is enough to need the second copy, and the break keeps it to a single
    // allocation. In other rows `made` stays null, which release checks for.
    for (u32 i = 0; i < r.ub_count; ++i) {
        if (r.ub_semantics[i] != MAT_UB_LIGHTING) continue;
        r.made = (GpuPipelineDesc*)a->alloc(a->user, sizeof(GpuPipelineDesc), 16, 0);
        *r.made = *prepared;
        break;
    }

    // Growth waits until the row is complete. Row and key then go in at the same index, which the
    // duplicate scan relies on when it returns a key's position as the row index.
    if (reg->count == reg->capacity) grow_rows(reg);
    reg->rows[reg->count] = r;
    reg->keys[reg->count] = RendererPipelineKey{state, variant_hash, name_hash, 0};
    return reg->count++;
}

// The result points into the array, so a later renderer_target_variant_push on the same cache may
// leave it dangling.
const RendererPipelineTargetVariant* renderer_target_variant_find(const RendererPipelineTargetVariant* items, u32 count,
                                                                  u64 key) {
    for (u32 i = 0; i < count; ++i)
        if (items[i].target_key == key) return &items[i];
    return nullptr;
}

void renderer_target_variant_push(Allocator* a, RendererTargetVariants cache, u64 key, GpuPipeline pipeline) {
    if (*cache.count == *cache.capacity) {
        // A row starts with room for 1, so its capacities run 1, 8, 16. A cache that starts empty
        // with null items goes straight to 8.
        const u32 cap = *cache.capacity < 8 ? 8 : *cache.capacity * 2;
        RendererPipelineTargetVariant* grown =
            (RendererPipelineTargetVariant*)a->alloc(a->user, (u64)cap * sizeof(RendererPipelineTargetVariant), 16, 1);
        if (*cache.count) memcpy(grown, *cache.items, (u64)*cache.count * sizeof(RendererPipelineTargetVariant));
        if (*cache.items && a->free) a->free(a->user, *cache.items);
        *cache.items = grown;
        *cache.capacity = cap;
    }
    (*cache.items)[(*cache.count)++] = RendererPipelineTargetVariant{key, pipeline};
}

void renderer_resolve_storage_buffers(RendererPipelineRegistry* reg, const RendererPipelineRecord* row,
                                      const RendererMaterial* material, GpuBindings* bindings) {
    for (u32 i = 0; i < row->srv_slot_count; ++i) {
        const u32 sem = row->srv_semantics[i];
        switch (sem) {
        // These semantics double as indices into the registry's buffers. A buffer its owner has
        // not set is bound as 0, without a message.
        case MAT_SRV_VERTEX_DATA:
        case MAT_SRV_DRAW_DATA:
        case MAT_SRV_INSTANCE_INDICES:
        case MAT_SRV_TRANSFORMS:
        case MAT_SRV_BONE_DATA:
        case MAT_SRV_BS_DATA:
        case MAT_SRV_BS_WEIGHTS:
        case MAT_SRV_MATERIAL_DATA:
        case MAT_SRV_SHADOW_INDICES: bindings->srv_buffers[i] = reg->buffers[sem]; break;
        case MAT_SRV_EXTERNAL: {
            const u32 hash = row->srv_name_hashes[i];
            u64 found = 0;
            if (material) {
                // The search ends at a non-zero buffer, not at the first matching name, so an
                // entry that holds 0 does not hide a later one or a published buffer.
                for (u32 e = 0; e < material->ext_buf_count && !found; ++e) {
                    if (material->ext_bufs[e].name_hash == hash) found = material->ext_bufs[e].buffer;
                }
            }
            if (!found && reg->find_published_buffer) found = reg->find_published_buffer(reg->find_published_buffer_user, hash);
            QV_ASSERT_MSG(found != 0, RENDERER_PIPELINE_MSG_NO_EXTERNAL, i, fmt_hex(hash, 8));
            bindings->srv_buffers[i] = GpuBuffer{found};
            break;
        }
        // Unused slots keep what the caller left in `bindings`, and the count set below still
        // covers them.
        default: break;
        }
    }
    bindings->srv_buffer_count = row->srv_slot_count;
}

b32 renderer_apply_compute_named_uniforms(RendererPipelineRegistry* reg, u32 name_hash, u32 slot, u32 declared_size) {
    for (u32 i = 0; i < reg->named_uniform_count; ++i) {
        const RendererNamedUniform* u = &reg->named_uniforms[i];
        // An entry without a slot is passed over and the search goes on, since a later entry may
        // carry the same name.
        if (u->name_hash != name_hash || u->slot == RENDERER_NO_PIPELINE) continue;
        // A larger block is fine, as just the declared part is sent: 96 bytes held for 80 declared
        // uploads 80. With 64 held nothing is uploaded, because the call would read past the
        // block.
        if (u->bytes < declared_size) {
            QV_ERROR("rendering", RENDERER_PIPELINE_MSG_NAMED_TOO_SMALL, fmt_hex(name_hash, 8), u->bytes, declared_size);
            return 0;
        }
        reg->apply_compute_uniforms(slot, u->data, declared_size);
        return 1;
    }
    return 0;
}
