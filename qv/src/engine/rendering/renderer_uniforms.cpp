// Named uniform blocks, the `_QvLighting` block assembled from fourteen of them, the asset-texture
// cache and the small renderer services around them (transient targets, the overlay's suspend).
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/features/particles_material.h"
#include "qv/src/engine/rendering/material_asset.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/thread_context.h"

namespace {

// One named block's byte range inside the assembled lighting block. Each offset is the previous
// offset plus the previous size, so the ranges neither overlap nor leave gaps: 1152 + 48 = 1200
// begins `_QvAoInput`, and the last range ends at 1328. Changing a size moves every later offset,
// along with the byte constants and VIEW_LIGHTING words derived from them.
struct LightingSlot {
    const char* name;
    u32 offset, size;
};

// In slot order; the names match the renderer's lighting hashes.
const LightingSlot k_slots[RENDERER_LIGHTING_SLOT_COUNT] = {
    {"_QvFogInput", 0, 160},        {"_QvAerialPerspective", 160, 32}, {"_QvClusters", 192, 48},
    {"_QvDecals", 240, 16},         {"_QvAmbientInput", 256, 32},      {"_QvReflectionInput", 288, 32},
    {"_QvClouds", 320, 448},        {"_QvShadowInput", 768, 384},      {"_QvCloudShadow", 1152, 48},
    {"_QvAoInput", 1200, 48},       {"_QvBloomInput", 1248, 32},       {"_QvExposureInput", 1280, 16},
    {"_QvLensFlareInput", 1296, 16}, {"_QvGodRaysInput", 1312, 16},
};

constexpr u32 kWaterInputBytes = 192;
// The larger of the two zero-filled blocks, so a single zero buffer of this size serves both
// declarations in renderer_settings_init.
constexpr u32 kProbesBytes = 6176;

// The slot words that start at -1 ("no texture"): the ambient slot's environment cube, the AO
// texture, the bloom texture, the lens flare's and the god rays' targets. Every other word starts 0.
struct NoneWord {
    // `slot` indexes k_slots and `offset` is in bytes from the start of that slot, not of the
    // whole block: {10, 16} is byte 1248 + 16 = 1264.
    u32 slot, offset;
};
const NoneWord k_none_words[] = {{4, 0}, {9, 0}, {10, 16}, {12, 4}, {13, 4}};

// Settings, zero templates and grown blocks are used without being cleared here, so this relies on
// the allocator handing back zeroed memory. A size of 0 becomes 1, and 16-byte alignment suits the
// vector data held in the blocks.
void* alloc_bytes(Renderer* r, u32 size) { return r->allocator.alloc(r->allocator.user, size ? size : 1, 16, 1); }

// With `last` 0 the first record of that hash wins, otherwise the newest one. The result points
// into s->blocks, which append_block may move, so it must not be kept across an append.
RendererNamedBlock* find_block(RendererFrameSettings* s, u32 hash, b32 last) {
    RendererNamedBlock* found = nullptr;
    for (u32 i = 0; i < s->block_count; ++i) {
        if (s->blocks[i].name_hash != hash) continue;
        found = &s->blocks[i];
        if (!last) break;
    }
    return found;
}

// A new record at the end of the list (capacity doubles from 8, up to the configured maximum).
RendererNamedBlock* append_block(Renderer* r, u32 hash, i32 owner) {
    RendererFrameSettings* s = r->settings;
    if (s->block_count == s->block_capacity) {
        u32 cap = s->block_capacity ? s->block_capacity * 2 : 8;
        // With a maximum of 20 the capacity goes 8, 16, 20 instead of 32. The next growth then
        // gets no larger capacity and stops at the assertion below.
        if (s->block_max && cap > s->block_max) cap = s->block_max;
        QV_ASSERT_MSG(cap > s->block_count, "renderer: named uniform blocks exceed their maximum of %", s->block_max);
        s->blocks = (RendererNamedBlock*)r->allocator.realloc(r->allocator.user, s->blocks,
                                                              (u64)cap * sizeof(RendererNamedBlock), 1);
        s->block_capacity = cap;
    }
    RendererNamedBlock* b = &s->blocks[s->block_count++];
    // The grown tail holds no defined bytes, and later code tests `fallback` and `warned`, so a
    // new record must start with both at zero.
    memset(b, 0, sizeof *b);
    b->name_hash = hash;
    b->owner = owner;
    return b;
}

// Long names are cut to RENDERER_BLOCK_NAME_BYTES - 1 characters and terminated. Lookups go by the
// hash of the full name, so the cut shows up in messages but does not affect matching.
void copy_name(RendererNamedBlock* b, const char* name) {
    const size_t n = strnlen(name, RENDERER_BLOCK_NAME_BYTES - 1);
    memcpy(b->name, name, n);
    b->name[n] = 0;
}

// An owner of -1, or one outside the slot table, counts as not inactive, so ownerless blocks keep
// serving their own data.
b32 owner_inactive(const Renderer* r, i32 owner) {
    if (owner < 0 || (u32)owner >= r->features.slot_count) return 0;
    const RendererFeatureSlot* f = &r->features.slots[owner];
    return !f->in_use || !f->active;
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up

void renderer_settings_init(Renderer* r) {
    RendererFrameSettings* s = (RendererFrameSettings*)alloc_bytes(r, sizeof(RendererFrameSettings));
    // Must be set before the declarations below, because append_block and
    // renderer_declare_uniform_block reach the block list through r->settings.
    r->settings = s;
    s->shadow_light = -1;
    s->scene_dirty = 1;
    s->view_params[0] = 2.0f;  // no projection override
    s->view_params[1] = s->view_params[2] = 1.0f;
    s->lighting_dirty = 1;
    s->assets = r->desc.assets;
    s->post = post_processing_params_defaults();
    for (u32 i = 0; i < RENDERER_LIGHTING_SLOT_COUNT; ++i) {
        // 448 bytes is the largest slot, `_QvClouds`. A larger slot in k_slots needs a larger
        // buffer here, since the declaration copies the slot's full size from it.
        u8 defaults[448] = {};
        for (const NoneWord& w : k_none_words) {
            const i32 none = -1;
            if (w.slot == i) memcpy(defaults + w.offset, &none, 4);
        }
        renderer_declare_uniform_block(r, k_slots[i].name, defaults, k_slots[i].size);
    }
    u8* zeros = (u8*)alloc_bytes(r, kProbesBytes);
    renderer_declare_uniform_block(r, "_QvWaterInput", zeros, kWaterInputBytes);
    renderer_declare_uniform_block(r, "_QvProbes", zeros, kProbesBytes);
    // The lambda captures nothing, so it converts to a plain function pointer and gets the
    // renderer through the user pointer. It reads settings->assets at call time rather than when
    // it is installed.
    r->asset_texture = [](void* user, u64 asset) {
        Renderer* rr = (Renderer*)user;
        return renderer_texture_for_asset(rr, rr->settings->assets, asset);
    };
    r->asset_texture_user = r;
    grade_lut_create(&s->grade);
    if (s->assets) renderer_register_asset_hooks(r, s->assets);
}

// The three renderer hooks are registered with `r` as their user pointer.
// renderer_settings_release removes them by the same function and pointer pair, so the two lists
// must stay in step.
void renderer_register_asset_hooks(Renderer* r, AssetSystem* assets) {
    material_asset_register(assets);
    asset_type_hooks_add(assets, reflect_type_hash("ModelBlobAsset"), renderer_asset_hook_model, r);
    asset_type_hooks_add(assets, reflect_type_hash("MaterialBlobAsset"), renderer_asset_hook_material, r);
    asset_type_hooks_add(assets, reflect_type_hash("TextureBlobAsset"), renderer_asset_hook_texture, r);
    particle_material_asset_register(assets);
}

void renderer_settings_release(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    if (!s) return;
    if (s->assets) {  // the asset system may outlive the renderer
        asset_type_hooks_remove(s->assets, renderer_asset_hook_model, r);
        asset_type_hooks_remove(s->assets, renderer_asset_hook_material, r);
        asset_type_hooks_remove(s->assets, renderer_asset_hook_texture, r);
    }
    // Cached textures belong to this cache and are destroyed here. Generation 0 marks a texture
    // that was not made and is skipped.
    for (u32 i = 0; i < s->texture_count; ++i)
        if (s->textures[i].texture.generation) gpu_destroy_texture(s->textures[i].texture);
    s->texture_count = 0;
    grade_lut_destroy(&s->grade);
}

// ---------------------------------------------------------------------------
// Named uniform blocks

void renderer_declare_uniform_block(Renderer* r, const char* name, const void* data, u32 size) {
    // Owner -1 leaves the block unclaimed, so the first feature that sets it becomes its owner.
    RendererNamedBlock* b = append_block(r, fnv1a32_cstr(name), -1);
    b->size = size;
    b->data = (u8*)alloc_bytes(r, size);
    // A second copy of the declared bytes. renderer_set_uniforms writes to `data` alone, so these
    // remain available for the time the owning feature is inactive.
    b->fallback = (u8*)alloc_bytes(r, size);
    if (data) {
        memcpy(b->data, data, size);
        memcpy(b->fallback, data, size);
    }
    copy_name(b, name);
    // Lighting blocks reach shaders as part of the assembled block, so they mark it for
    // rebuilding. Other names are registered with the GPU layer as blocks of their own.
    if (renderer_find_lighting_block(r, b->name_hash) != ~0u)
        r->settings->lighting_dirty = 1;
    else
        gpu_register_frame_uniform_block(b->name_hash, size);
}

// Chooses the declared defaults while the owning feature is switched off. A block first created by
// renderer_set_uniforms has no fallback and goes on serving the last bytes set.
const u8* renderer_named_block_bytes(const Renderer* r, const RendererNamedBlock* b) {
    return (b->fallback && owner_inactive(r, b->owner)) ? b->fallback : b->data;
}

// Returns a block of at least `size` bytes, creating or growing one if needed, so
// renderer_apply_shared_uniforms can read the full size a pipeline declares. The pointer is valid
// until the next append.
RendererNamedBlock* renderer_named_uniform_block(Renderer* r, u32 hash, u32 size) {
    RendererFrameSettings* s = r->settings;
    RendererNamedBlock* b = find_block(s, hash, 0);
    if (b && b->size >= size) return b;
    if (b && b->owner >= 0) {
        // A cooked pipeline may declare a larger block than its feature sets: the feature's bytes
        // are bound padded with zeros (reported once) rather than stopping the program.
        if (!b->warned) QV_ERROR("rendering", RENDERER_MSG_BLOCK_PADDED, b->name, b->size, size);
        // Kept on the record, so one block reports padding once even if several pipelines ask for
        // different larger sizes.
        b->warned = 1;
    }
    if (b) {
        u8* grown = (u8*)alloc_bytes(r, size);
        if (b->owner >= 0) memcpy(grown, b->data, b->size);  // the feature's bytes, then zeros
        b->data = grown;
        if (b->fallback) {
            u8* fb = (u8*)alloc_bytes(r, size);
            if (b->owner >= 0) memcpy(fb, b->fallback, b->size);
            b->fallback = fb;
        }
        b->size = size;
        return b;
    }
    // The record appended below is found by the next lookup, so the warning is not repeated for
    // this hash at the same or a smaller size.
    QV_WARN("rendering", RENDERER_MSG_BLOCK_UNSET, hash);
    b = append_block(r, hash, -1);
    b->size = size;
    b->data = (u8*)alloc_bytes(r, size);
    return b;
}

// Stores a feature's bytes under a name and makes that feature the owner. A stale handle, an
// oversized lighting block or a block owned by another feature is reported and leaves the stored
// bytes untouched.
void renderer_set_uniforms(Renderer* r, RendererFeatureHandle feature, const char* name, const void* data, u32 size) {
    RendererFrameSettings* s = r->settings;
    const RendererFeatureSlot* slot = renderer_feature_slot(&r->features, feature);
    if (!slot) {
        QV_ERROR("rendering", RENDERER_MSG_UNIFORMS_STALE, name ? name : "");
        return;
    }
    if (!name) return;
    // The low 16 bits of the handle hold the slot index plus one: 0x00030005 gives index 4. This
    // index is what owner_inactive later looks up.
    const i32 index = (i32)(feature & 0xFFFF) - 1;
    const u32 hash = fnv1a32_cstr(name);
    const u32 lighting = renderer_find_lighting_block(r, hash);
    // The lighting block has a fixed range for each name, so a larger write cannot fit: 48 bytes
    // to `_QvAoInput` are accepted, 64 are refused.
    if (lighting != ~0u && size > k_slots[lighting].size) {
        QV_ERROR("rendering", RENDERER_MSG_UNIFORMS_SLOT_SIZE, name, k_slots[lighting].size, size);
        return;
    }
    RendererNamedBlock* b = find_block(s, hash, 1);
    if (b && b->owner != -1 && b->owner != index) {
        QV_ERROR("rendering", RENDERER_MSG_UNIFORMS_OWNER, name, r->features.slots[b->owner].name, slot->name);
        return;
    }
    if (!b) {
        b = append_block(r, hash, index);
        copy_name(b, name);
        if (lighting == ~0u) gpu_register_frame_uniform_block(hash, size);
    }
    if (lighting != ~0u) s->lighting_dirty = 1;
    // A block grows but does not shrink. Writing 16 bytes into a 32-byte block leaves bytes 16 to
    // 31 as they were.
    if (b->size < size) {
        b->data = (u8*)alloc_bytes(r, size);
        b->size = size;
    }
    b->owner = index;
    copy_name(b, name);
    // Null data or size 0 still claims the block but leaves its bytes alone.
    if (data && size) memcpy(b->data, data, size);
}

void renderer_set_uniforms_wrap(Renderer* r, RendererFeatureHandle feature, const char* name, const void* data,
                                u32 size) {
    renderer_set_uniforms(r, feature, name, data, size);
}

// ---------------------------------------------------------------------------
// The lighting block

u32 renderer_find_lighting_block(const Renderer* r, u32 hash) {
    // lighting_hashes runs in the order of k_slots, so the returned index is valid for both. ~0u
    // means the name is not part of the lighting block.
    for (u32 i = 0; i < RENDERER_LIGHTING_SLOT_COUNT; ++i)
        if (r->lighting_hashes[i] == hash) return i;
    return ~0u;
}

const u8* renderer_lighting_slot(Renderer* r, const char* name) {
    for (u32 i = 0; i < RENDERER_LIGHTING_SLOT_COUNT; ++i) {
        if (strcmp(k_slots[i].name, name) != 0) continue;
        // Brings the assembled bytes up to date before handing out a pointer into them. A later
        // rebuild rewrites the same storage, so the caller should read the values at once.
        renderer_lighting_uniforms(r);
        return r->settings->lighting + k_slots[i].offset;
    }
    return nullptr;
}

// Assembles the named blocks into settings->lighting and uploads the result, reusing the upload
// when possible. The CPU copy stays behind for renderer_lit_terms and renderer_view_pass_uniforms.
GpuUniformRef renderer_lighting_uniforms(Renderer* r) {
    RendererFrameSettings* s = r->settings;
    // The reference is tied to the frame it was allocated in, so a new frame index forces a new
    // upload even if no byte changed.
    if (!s->lighting_dirty && s->lighting_built && s->lighting_ref.frame == gpu_get_frame_index()) return s->lighting_ref;
    memset(s->lighting, 0, sizeof s->lighting);
    for (u32 i = 0; i < s->block_count; ++i) {
        const RendererNamedBlock* b = &s->blocks[i];
        const u32 slot = renderer_find_lighting_block(r, b->name_hash);
        if (slot == ~0u) continue;
        // Clamped both ways: a 32-byte block in a 48-byte slot copies 32 bytes and leaves the
        // other 16 at the zeros set above, and a larger block cannot run into the next slot.
        const u32 n = b->size < k_slots[slot].size ? b->size : k_slots[slot].size;
        memcpy(s->lighting + k_slots[slot].offset, renderer_named_block_bytes(r, b), n);
    }
    void* cpu = nullptr;
    const GpuUniformRef ref = gpu_alloc_uniforms(RENDERER_LIGHTING_BLOCK_BYTES, &cpu);
    s->lighting_ref = ref;
    s->lighting_built = 1;
    // If the allocation gives no memory to write, the dirty flag stays set and the next call tries
    // again.
    if (cpu) {
        memcpy(cpu, s->lighting, RENDERER_LIGHTING_BLOCK_BYTES);
        s->lighting_dirty = 0;
    }
    return ref;
}

// The block words the lighting terms' shader tests read (byte offsets in the block).
static constexpr u32 kFogMode = 24, kClusterTilesX = 192, kClusterTilesY = 196, kClusterSlices = 200, kClusterWords = 220,
              kDecalWords = 248, kDecalCount = 252, kAmbientCube = 256, kAmbientSh = 268, kReflectionOn = 288,
              kCloudsMode = 320 + 24 * 16 + 12, kCloudsOn = 320 + 27 * 16 + 4, kShadowCascades = 1112,
              kCloudShadowOn = 1152 + 12, kAoIndex = 1200, kAoIntensity = 1204;

// memcpy avoids reading a byte array through a u32 pointer, which could break alignment and
// aliasing rules.
static u32 lighting_word(const u8* block, u32 offset) {
    u32 v;
    memcpy(&v, block + offset, 4);
    return v;
}

// Gathers the terms that would have no effect in `off` and returns the rest. It reads the CPU copy
// as last assembled and does not rebuild it, so renderer_lighting_uniforms has to run first for
// current answers.
u32 renderer_lit_terms(const Renderer* r) {
    const u8* b = r->settings->lighting;
    u32 off = 0;
    if (lighting_word(b, kDecalCount) == 0 || lighting_word(b, kDecalWords) == 0) off |= RENDERER_LIT_DECALS;
    if (lighting_word(b, kShadowCascades) == 0) off |= RENDERER_LIT_SHADOW;
    f32 ao_intensity;
    memcpy(&ao_intensity, b + kAoIntensity, 4);
    // The index is signed, with -1 for no texture. Writing the intensity test as !(x > 0) also
    // turns the term off for NaN.
    if ((i32)lighting_word(b, kAoIndex) < 0 || !(ao_intensity > 0.0f)) off |= RENDERER_LIT_AO;
    if (lighting_word(b, kCloudShadowOn) == 0) off |= RENDERER_LIT_CLOUD_SHADOW;
    if (lighting_word(b, kCloudsMode) != 2u || lighting_word(b, kCloudsOn) == 0) off |= RENDERER_LIT_CLOUDS;
    if (lighting_word(b, kReflectionOn) == 0) off |= RENDERER_LIT_SSR;
    if (lighting_word(b, kClusterWords) == 0 || lighting_word(b, kClusterTilesX) == 0 ||
        lighting_word(b, kClusterTilesY) == 0 || lighting_word(b, kClusterSlices) == 0)
        off |= RENDERER_LIT_CLUSTERS;
    if (lighting_word(b, kFogMode) == 0) off |= RENDERER_LIT_FOG;
    if (lighting_word(b, kAmbientCube) == 0xFFFFFFFFu) off |= RENDERER_LIT_ENV;
    // Exactly one of the two bits is removed: a nonzero word keeps SKY_SH, a zero word keeps
    // NO_SKY_SH.
    off |= lighting_word(b, kAmbientSh) ? RENDERER_LIT_NO_SKY_SH : RENDERER_LIT_SKY_SH;
    return RENDERER_LIT_ALL & ~off;
}

// ---------------------------------------------------------------------------
// Shared uniform blocks of a pipeline row

void renderer_apply_scene_uniforms(Renderer* r, u32 slot) {
    // view_uniforms is set while renderer_draw_instances issues its draws. In that time the view's
    // own blocks replace the frame's, for scene and lighting alike.
    const RendererViewUniforms* view = r->settings->view_uniforms;
    const GpuUniformRef ref = view ? view->scene : renderer_scene_uniforms(r);
    gpu_apply_uniforms(slot, &ref);
}

void renderer_apply_shared_uniforms(Renderer* r, const RendererPipelineRecord* row) {
    const RendererViewUniforms* view = r->settings->view_uniforms;
    for (u32 i = 0; i < row->ub_count; ++i) {
        const u32 slot = row->ub_bindings[i];
        switch (row->ub_semantics[i]) {
        case MAT_UB_SCENE: renderer_apply_scene_uniforms(r, slot); break;
        case MAT_UB_LIGHTING: {
            const GpuUniformRef ref = view ? view->lighting : renderer_lighting_uniforms(r);
            gpu_apply_uniforms(slot, &ref);
            break;
        }
        case MAT_UB_NAMED: {
            // The lookup may create or grow the block, which is what makes reading ub_sizes[i]
            // bytes on the next line valid.
            const RendererNamedBlock* b = renderer_named_uniform_block(r, row->ub_name_hashes[i], row->ub_sizes[i]);
            gpu_apply_uniform_data(slot, renderer_named_block_bytes(r, b), row->ub_sizes[i]);
            break;
        }
        default: break;
        }
    }
}

// ---------------------------------------------------------------------------
// Asset textures

static RendererAssetTexture* cached(RendererFrameSettings* s, u64 asset) {
    for (u32 i = 0; i < s->texture_count; ++i)
        if (s->textures[i].asset == asset) return &s->textures[i];
    return nullptr;
}

// Returns the cached texture or builds one from the asset's blob. A failure returns an empty
// texture and caches nothing, so a later call tries again once the asset can be read.
GpuTexture renderer_texture_for_asset(Renderer* r, AssetSystem* assets, u64 asset) {
    RendererFrameSettings* s = r->settings;
    if (const RendererAssetTexture* c = cached(s, asset)) return c->texture;
    if (!assets || !asset) return GpuTexture{};
    const TextureBlobAsset* blob = (const TextureBlobAsset*)asset_get_data(assets, asset);
    if (!blob) return GpuTexture{};
    u32 size = 0;
    const void* payload = asset_ref_get_payload(assets, &blob->image, &size);
    if (!payload) return GpuTexture{};
    GpuTextureData d = {};
    d.data = payload;
    d.size = size;
    if (blob->format == TEX_FORMAT_RAW_R16) {
        // Raw R16 is two bytes a pixel, so 256 x 256 needs 131072 bytes. The 64-bit product keeps
        // large dimensions from wrapping round to a matching size.
        if ((u64)size != (u64)blob->width * blob->height * 2) {
            QV_ERROR("rendering", RENDERER_MSG_R16_SIZE, size, blob->width, blob->height);
            return GpuTexture{};
        }
        d.data_type = 4;
        d.width = blob->width;
        d.height = blob->height;
    } else {
        d.srgb = blob->is_srgb;
    }
    const GpuTexture t = gpu_make_texture(&d);
    if (!t.generation) return t;
    if (s->texture_count == s->texture_capacity) {
        u32 cap = s->texture_capacity ? s->texture_capacity * 2 : 8;
        if (s->texture_max && cap > s->texture_max) cap = s->texture_max;
        if (cap <= s->texture_count) return t;  // full: served uncached
        s->textures = (RendererAssetTexture*)r->allocator.realloc(r->allocator.user, s->textures,
                                                                 (u64)cap * sizeof(RendererAssetTexture), 1);
        s->texture_capacity = cap;
    }
    s->textures[s->texture_count++] = RendererAssetTexture{asset, t};
    return t;
}

// Not a pure query: once the asset is ready, this call makes and caches its texture, so true means
// the texture exists now.
b32 renderer_texture_ready(Renderer* r, AssetSystem* assets, u64 asset) {
    if (!r || !assets || !asset || !asset_is_ready(assets, asset)) return 0;
    return renderer_texture_for_asset(r, assets, asset).generation != 0;
}

u32 renderer_cached_texture_count(const Renderer* r) { return r && r->settings ? r->settings->texture_count : 0; }

GpuTexture renderer_cached_texture_at(const Renderer* r, u32 index, u64* out_asset) {
    // Cleared first, so a caller with an index out of range reads asset 0. Indices are not stable,
    // since renderer_drop_texture moves the last entry into the gap.
    if (out_asset) *out_asset = 0;
    if (!r || !r->settings || index >= r->settings->texture_count) return GpuTexture{};
    if (out_asset) *out_asset = r->settings->textures[index].asset;
    return r->settings->textures[index].texture;
}

u32 renderer_texture_bindless_index(u32 kind, GpuTexture texture) {
    switch (kind) {
    case 1: return gpu_get_descriptor_index(texture);
    case 2: return gpu_get_texture_array_srv_index(texture);
    case 3: return gpu_get_texture_3d_srv_index(texture);
    default: return gpu_get_texture_srv_index(texture);
    }
}

// Destroys the texture and fills the gap with the last entry. The next renderer_texture_for_asset
// call for this asset builds a new one from the current data.
void renderer_drop_texture(Renderer* r, u64 asset) {
    RendererFrameSettings* s = r->settings;
    RendererAssetTexture* c = cached(s, asset);
    if (!c) return;
    gpu_destroy_texture(c->texture);
    *c = s->textures[--s->texture_count];
}

void renderer_asset_hook_texture(AssetSystem*, u64 asset, void* user) { renderer_drop_texture((Renderer*)user, asset); }

void renderer_asset_hook_model(AssetSystem*, u64 asset, void* user) {
    renderer_destroy_model_asset(((Renderer*)user)->geometry, asset);
}

void renderer_asset_hook_material(AssetSystem*, u64 asset, void* user) {
    renderer_release_asset_material((Renderer*)user, asset);
}

// ---------------------------------------------------------------------------
// Transient targets

GpuRenderTarget renderer_transient_target(Renderer* r, const RendererTransientDesc* d) {
    QV_ASSERT_MSG(is_main_thread(), RENDERER_MSG_TRANSIENT_MAIN_THREAD);
    // A sample count of 0 becomes 1, so a zeroed field and an explicit 1 match the same pool
    // entry. The frame counter is the time of last use that pruning goes by.
    return renderer_transient_target(&r->transients, d->width, d->height, d->format, d->sample_count ? d->sample_count : 1,
                                     d->name ? d->name : "renderer: transient", r->frame_counter);
}
