// Materials: creation, setters, interning, copy on write, clones and release, default textures,
// instance lists and feature-output textures.
#include "qv/src/engine/rendering/renderer_material.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/wyhash.h"

#define MAP_EMPTY 0xFFFFFFFFu
#define FNV64_BASIS 0xcbf29ce484222325ull
#define FNV64_PRIME 0x100000001b3ull

// ---------------------------------------------------------------------------
// Semantics by name

struct SemanticName {
    const char* name;
    u32 semantic;
};

static u32 semantic_by_name(const SemanticName* table, u32 count, u32 hash, u32 fallback) {
    for (u32 i = 0; i < count; ++i) {
        if (fnv1a32_cstr(table[i].name) == hash) return table[i].semantic;
    }
    return fallback;
}

u32 material_srv_semantic_of(u32 name_hash) {
    static const SemanticName table[] = {
        {"_DrawData", MAT_SRV_DRAW_DATA},         {"_InstanceIndices", MAT_SRV_INSTANCE_INDICES},
        {"_VertexData", MAT_SRV_VERTEX_DATA},     {"_MaterialData", MAT_SRV_MATERIAL_DATA},
        {"_MaterialDataFS", MAT_SRV_MATERIAL_DATA}, {"_Transforms", MAT_SRV_TRANSFORMS},
        {"_BonePalette", MAT_SRV_BONE_DATA},      {"_BSData", MAT_SRV_BS_DATA},
        {"_BSWeights", MAT_SRV_BS_WEIGHTS},       {"_ShadowIndices", MAT_SRV_SHADOW_INDICES},
        {"_ShadowDrawBuffer", MAT_SRV_SHADOW_INDICES},
    };
    return semantic_by_name(table, sizeof table / sizeof table[0], name_hash, MAT_SRV_EXTERNAL);
}

u32 material_ub_semantic_of(u32 name_hash) {
    static const SemanticName table[] = {
        {"_SceneParams", MAT_UB_SCENE},   {"_SceneParamsFS", MAT_UB_SCENE}, {"_ShadowPassParams", MAT_UB_SHADOW_PASS},
        {"_DrawParams", MAT_UB_DRAW_PARAMS}, {"_FinalParams", MAT_UB_FINAL}, {"_QvLighting", MAT_UB_LIGHTING},
    };
    return semantic_by_name(table, sizeof table / sizeof table[0], name_hash, MAT_UB_NAMED);
}

u32 material_texture_semantic_of(u32 name_hash) {
    static const SemanticName table[] = {
        {"scene_color", MAT_TEX_SCENE_COLOR},   {"scene_depth", MAT_TEX_SCENE_DEPTH},
        {"final_color", MAT_TEX_FINAL_COLOR},   {"grade_lut", MAT_TEX_FINAL_GRADE_LUT},
        {"final_depth", MAT_TEX_FINAL_DEPTH},   {"final_velocity", MAT_TEX_FINAL_VELOCITY},
        {"final_canvas", MAT_TEX_FINAL_CANVAS},
    };
    return semantic_by_name(table, sizeof table / sizeof table[0], name_hash, MAT_TEX_NONE);
}

void renderer_row_binding_semantics(MaterialDesc* desc, const GpuPipelineDesc* pipeline) {
    memset(desc->srv_semantics, 0, sizeof desc->srv_semantics);
    memset(desc->ub_semantics, 0, sizeof desc->ub_semantics);
    for (u32 i = 0; i < pipeline->srv_buffer_count && i < MATERIAL_MAX_SRV_SEMANTICS; ++i) {
        desc->srv_semantics[i] = material_srv_semantic_of(pipeline->srv_buffers[i].name_hash);
    }
    for (u32 i = 0; i < pipeline->uniform_block_count && i < MATERIAL_MAX_UB_SEMANTICS; ++i) {
        desc->ub_semantics[i] = material_ub_semantic_of(pipeline->uniform_blocks[i].name_hash);
    }
}

// ---------------------------------------------------------------------------
// Set-up

RendererMaterialsDesc renderer_materials_desc_defaults(const RendererMaterialsDesc* desc) {
    RendererMaterialsDesc d = desc ? *desc : RendererMaterialsDesc{};
    if (!d.max_materials) d.max_materials = 4096;
    if (!d.data_words) d.data_words = 262144;
    if (!d.sample_count) d.sample_count = 1;
    if (!d.max_passes_per_instance) d.max_passes_per_instance = 4;
    return d;
}

static GpuTexture make_default(u32 kind, const u8 texel[4], const char* name) {
    GpuTextureDesc d = {};
    d.kind = kind;
    d.format = GPU_TEXTURE_FORMAT_RGBA8;
    d.width = d.height = 1;
    d.depth_or_layers = 1;
    d.data = texel;
    d.data_size = 4;
    d.name = name;
    return gpu_make_texture_mips(&d);
}

static u32 next_pow2(u32 v) {
    u32 p = 1;
    while (p < v) p <<= 1;
    return p;
}

void renderer_materials_init(RendererMaterials* m, const RendererMaterialsDesc* desc, Allocator* allocator) {
    memset(m, 0, sizeof *m);
    m->desc = renderer_materials_desc_defaults(desc);
    QV_ASSERT(m->desc.pipelines);
    m->allocator = allocator;
    m->pipelines = m->desc.pipelines;
    m->features = m->desc.features;
    const u32 max = m->desc.max_materials;
    handle_array_init_as<RendererMaterial>(&m->shared, 16, max, allocator);
    handle_array_init_as<RendererMaterialRef>(&m->refs, 16, max, allocator);
    m->map_size = next_pow2(2 * max > 64 ? 2 * max : 64);
    m->map = (u64*)allocator->alloc(allocator->user, (u64)m->map_size * 8, 16, 0);
    for (u32 i = 0; i < m->map_size; ++i) m->map[i] = (u64)MAP_EMPTY << 32;
    m->pending = (u64*)allocator->alloc(allocator->user, (u64)max * 8, 16, 1);
    m->hot_reload = (u64*)allocator->alloc(allocator->user, (u64)max * 8, 16, 1);

    GpuStagedBufferDesc sd = {};
    sd.kind = 2;
    sd.stride = 4;
    sd.count = m->desc.data_words < 16384 ? m->desc.data_words : 16384;
    sd.reserve = m->desc.data_words;
    sd.name = "renderer: material buffer";
    sd.allocator = allocator;
    gpu_staged_buffer_create(&m->data, &sd);
    m->pipelines->buffers[MAT_SRV_MATERIAL_DATA] = gpu_staged_buffer_handle(&m->data);
    m->words = (u32*)gpu_staged_buffer_ptr(&m->data);

    // By TextureDefault: none and white are white; then normal, black, ORM. The 2D-array and 3D rows
    // follow the feature fallback kinds: white, white, flat, black, magenta.
    static const u8 plain[5][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {128, 128, 255, 255}, {0, 0, 0, 255},
                                   {255, 255, 0, 255}};
    static const u8 fallback[5][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {128, 128, 0, 255}, {0, 0, 0, 255},
                                      {255, 0, 255, 255}};
    for (u32 i = 0; i < RENDERER_DEFAULT_TEXTURE_COUNT; ++i) {
        m->defaults_2d[i] = make_default(GPU_TEXTURE_KIND_2D, plain[i], "renderer default 2D");
        m->defaults_array[i] = make_default(GPU_TEXTURE_KIND_2D_ARRAY, fallback[i], "renderer default 2D array");
        m->defaults_3d[i] = make_default(GPU_TEXTURE_KIND_3D, fallback[i], "renderer default 3D");
        u8 faces[6][4];
        for (auto& f : faces) memcpy(f, plain[i], 4);
        m->defaults_cube[i] = gpu_make_cubemap_rgba8(faces, 1, 0);  // a cube binding needs a cube view
    }
}

void renderer_materials_release(RendererMaterials* m) {
    Allocator* a = m->allocator;
    for (u32 i = 0; i < RENDERER_DEFAULT_TEXTURE_COUNT; ++i) {
        gpu_destroy_texture(m->defaults_2d[i]);
        gpu_destroy_texture(m->defaults_array[i]);
        gpu_destroy_texture(m->defaults_3d[i]);
        gpu_destroy_texture(m->defaults_cube[i]);
    }
    gpu_staged_buffer_destroy(&m->data);
    if (m->shared.memory) a->free(a->user, m->shared.memory);
    if (m->refs.memory) a->free(a->user, m->refs.memory);
    a->free(a->user, m->map);
    a->free(a->user, m->pending);
    a->free(a->user, m->hot_reload);
    memset(m, 0, sizeof *m);
}

// ---------------------------------------------------------------------------
// Small helpers

static RendererMaterial* shared_get(RendererMaterials* m, u64 h) { return handle_array_get_as<RendererMaterial>(&m->shared, h); }

RendererMaterialRef* renderer_material_ref(RendererMaterials* m, u64 handle) {
    return handle_array_get_as<RendererMaterialRef>(&m->refs, handle);
}

RendererMaterial* renderer_material_shared(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    return ref ? shared_get(m, ref->shared) : nullptr;
}

u32* renderer_material_words(RendererMaterials* m, const RendererMaterial* material) {
    return m->words + material->buffer_view.first;
}

// A slice of the material-data buffer; the buffer may grow, so the mapped words are found again.
static u32 alloc_words(RendererMaterials* m, u32 count, u32* token) {
    const u32 first = gpu_staged_buffer_alloc(&m->data, count, token);
    m->words = (u32*)gpu_staged_buffer_ptr(&m->data);
    return first;
}

static u32 dense_of(const HandleArray* a, u64 h) { return a->slots[handle_array_resolve(a, h)].dense_index; }

static u64 fnv_step(u64 h, u32 v) { return (h ^ v) * FNV64_PRIME; }

GpuTexture renderer_default_texture(const RendererMaterials* m, u32 kind, u32 default_texture) {
    u32 d = default_texture > 4 ? 1u : default_texture;
    if (kind == MAT_TEXTURE_2D_ARRAY) return m->defaults_array[d];
    if (kind == MAT_TEXTURE_3D) return m->defaults_3d[d];
    if (d == TEX_DEFAULT_NONE) d = TEX_DEFAULT_WHITE;
    if (kind == MAT_TEXTURE_CUBE) return m->defaults_cube[d];
    return m->defaults_2d[d];
}

static u32 kind_shape(u32 kind) {
    switch (kind) {
    case MAT_TEXTURE_2D_ARRAY: return 1;
    case MAT_TEXTURE_3D: return 2;
    case MAT_TEXTURE_CUBE: return 3;
    default: return 0;
    }
}

static u32 descriptor_word(GpuTexture t, u32 kind) {
    if (!t.generation) return 0;
    switch (kind) {
    case MAT_TEXTURE_CUBE: return gpu_get_descriptor_index(t);
    case MAT_TEXTURE_2D_ARRAY: return gpu_get_texture_array_srv_index(t);
    case MAT_TEXTURE_3D: return gpu_get_texture_3d_srv_index(t);
    default: return gpu_get_texture_srv_index(t);
    }
}

static void compute_binding_ids(RendererMaterials* m, RendererMaterial* mat) {
    const RendererPipelineRecord* row = renderer_pipeline_row(m->pipelines, mat->pipeline_index);
    u64 h = FNV64_BASIS;
    const u32 tex_count = row ? row->tex_count : 0;
    for (u32 i = 0; i < tex_count; ++i) {
        const i32 p = mat->tex_mat_prop[i];
        if (row->tex_semantics[i] != MAT_TEX_NONE || p < 0 || (u32)p >= mat->base.property_count) continue;
        u64 stored;
        memcpy(&stored, mat->base.properties[p].value, 8);
        h = fnv_step(fnv_step(h, i), (u32)stored);
    }
    u64 e = FNV64_BASIS;
    for (u32 i = 0; i < mat->ext_buf_count; ++i) {
        const RendererMaterialExtBuf b = mat->ext_bufs[i];
        h = fnv_step(fnv_step(h, b.name_hash), (u32)b.buffer);
        e = fnv_step(fnv_step(fnv_step(e, b.name_hash), (u32)b.buffer), (u32)(b.buffer >> 32));
    }
    mat->binding_id = h;
    mat->ext_binding_id = mat->ext_buf_count ? (e | 1u) : 0;
}

// Writes a texture into element `element` of a texture property. Returns 1 when it wrote.
static b32 texture_write(RendererMaterials* m, RendererMaterial* mat, MaterialProperty* p, u32 element, GpuTexture t,
                         b32 plain_setter, b32 check_change) {
    b32 mismatch = 0;
    if (t.generation) {
        const u32 shape = gpu_get_texture_sample_class(t);
        if (shape != kind_shape(p->texture_kind)) {
            QV_ERROR("rendering", RENDERER_MATERIAL_MSG_TEXTURE_SHAPE, shape, kind_shape(p->texture_kind));
            t = renderer_default_texture(m, p->texture_kind, p->default_texture);
            mismatch = 1;
        }
    }
    u32* word = renderer_material_words(m, mat) + p->offset + element;
    const u32 index = descriptor_word(t, p->texture_kind);
    const u64 id = gpu_texture_id(t);
    if (check_change && !mismatch) {
        u64 stored;
        memcpy(&stored, p->value, 8);
        if (*word == index && (!plain_setter || stored == id)) return 0;
    }
    if (plain_setter) memcpy(p->value, &id, 8);
    *word = index;
    gpu_staged_buffer_mark_dirty(&m->data, mat->buffer_view.first + p->offset + element, 1);
    return 1;
}

// ---------------------------------------------------------------------------
// Handle lists

static void list_append(u64* list, u32* count, u64 handle, u32* pos) {
    *pos = *count;
    list[(*count)++] = handle;
}

static void list_remove(RendererMaterials* m, u64* list, u32* count, u32* pos, b32 pending) {
    if (*pos == RENDERER_MATERIAL_NO_INDEX) return;
    const u32 i = *pos;
    const u32 last = --*count;
    if (i != last) {
        list[i] = list[last];
        RendererMaterialRef* moved = renderer_material_ref(m, list[i]);
        if (moved) (pending ? moved->pending_pos : moved->hot_reload_pos) = i;
    }
    *pos = RENDERER_MATERIAL_NO_INDEX;
}

void renderer_material_pending_remove(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    if (ref) list_remove(m, m->pending, &m->pending_count, &ref->pending_pos, 1);
}

void renderer_material_hot_reload_update(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    if (!ref) return;
    if (ref->asset && !ref->is_clone) {
        if (ref->hot_reload_pos == RENDERER_MATERIAL_NO_INDEX) list_append(m->hot_reload, &m->hot_reload_count, handle, &ref->hot_reload_pos);
    } else {
        list_remove(m, m->hot_reload, &m->hot_reload_count, &ref->hot_reload_pos, 0);
    }
}

// ---------------------------------------------------------------------------
// Instance lists

void renderer_material_link_instance(RendererMaterials* m, u64 handle, u32 instance) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    QV_ASSERT(ref && m->instance_next);
    m->instance_material[instance] = handle;
    m->instance_prev[instance] = RENDERER_MATERIAL_NO_INDEX;
    m->instance_next[instance] = ref->instance_head;
    if (ref->instance_head != RENDERER_MATERIAL_NO_INDEX) m->instance_prev[ref->instance_head] = instance;
    ref->instance_head = instance;
}

void renderer_material_unlink_instance(RendererMaterials* m, u32 instance) {
    RendererMaterialRef* ref = renderer_material_ref(m, m->instance_material[instance]);
    if (ref) {
        const u32 prev = m->instance_prev[instance], next = m->instance_next[instance];
        if (prev != RENDERER_MATERIAL_NO_INDEX) m->instance_next[prev] = next;
        else ref->instance_head = next;
        if (next != RENDERER_MATERIAL_NO_INDEX) m->instance_prev[next] = prev;
    }
    m->instance_material[instance] = 0;
}

static void relink_instances(RendererMaterials* m, const RendererMaterialRef* ref) {
    if (!m->relink || !m->instance_next) return;
    const RendererMaterial* mat = shared_get(m, ref->shared);
    for (u32 i = ref->instance_head; i != RENDERER_MATERIAL_NO_INDEX; i = m->instance_next[i]) {
        m->relink(m->relink_user, i, mat, mat->buffer_view.first);
    }
}

// ---------------------------------------------------------------------------
// The deduplication map

static u64 map_entry(u32 hash, u32 dense) { return (u64)hash | ((u64)dense << 32); }
static u32 entry_hash(u64 e) { return (u32)e; }
static u32 entry_dense(u64 e) { return (u32)(e >> 32); }

static void map_put(u64* map, u32 size, u32 hash, u32 dense) {
    u32 i = hash & (size - 1);
    while (entry_dense(map[i]) != MAP_EMPTY) i = (i + 1) & (size - 1);
    map[i] = map_entry(hash, dense);
}

static void map_insert(RendererMaterials* m, u32 hash, u32 dense) {
    if (2 * (m->map_count + 1) > m->map_size) {
        const u32 size = m->map_size * 2;
        Allocator* a = m->allocator;
        u64* map = (u64*)a->alloc(a->user, (u64)size * 8, 16, 0);
        for (u32 i = 0; i < size; ++i) map[i] = (u64)MAP_EMPTY << 32;
        for (u32 i = 0; i < m->map_size; ++i) {
            if (entry_dense(m->map[i]) != MAP_EMPTY) map_put(map, size, entry_hash(m->map[i]), entry_dense(m->map[i]));
        }
        a->free(a->user, m->map);
        m->map = map;
        m->map_size = size;
    }
    map_put(m->map, m->map_size, hash, dense);
    m->map_count++;
}

static u32 map_find(const RendererMaterials* m, u32 hash, u32 dense) {
    const u32 mask = m->map_size - 1;
    for (u32 i = hash & mask;; i = (i + 1) & mask) {
        const u64 e = m->map[i];
        if (entry_dense(e) == MAP_EMPTY) return MAP_EMPTY;
        if (entry_hash(e) == hash && entry_dense(e) == dense) return i;
    }
}

// Backward-shift deletion: later entries of the same run move back, so no tombstones exist.
static void map_remove(RendererMaterials* m, u32 hash, u32 dense) {
    u32 i = map_find(m, hash, dense);
    if (i == MAP_EMPTY) return;
    const u32 mask = m->map_size - 1;
    for (u32 j = (i + 1) & mask;; j = (j + 1) & mask) {
        const u64 e = m->map[j];
        if (entry_dense(e) == MAP_EMPTY) break;
        const u32 home = entry_hash(e) & mask;
        // e may fill the hole at i when its home does not lie cyclically in (i, j].
        const b32 stays = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        if (!stays) {
            m->map[i] = e;
            i = j;
        }
    }
    m->map[i] = (u64)MAP_EMPTY << 32;
    m->map_count--;
}

static u32 content_hash(RendererMaterials* m, const RendererMaterial* r) {
    const u64 seed = (((u64)r->pipeline_index << 32) | r->shadow_pipeline_index) ^
                     ((u64)(r->ext_buf_count ^ (r->extra_pass_count * 256u)) << 48) ^ r->binding_id;
    const u64 h = wyhash(renderer_material_words(m, r), (u64)r->buffer_view.count * 4, seed);
    return (u32)h ^ (u32)(h >> 32);
}

static b32 content_equal(RendererMaterials* m, const RendererMaterial* a, const RendererMaterial* b) {
    if (a->pipeline_index != b->pipeline_index || a->shadow_pipeline_index != b->shadow_pipeline_index ||
        a->extra_pass_count != b->extra_pass_count || a->ext_buf_count != b->ext_buf_count ||
        a->binding_id != b->binding_id || a->skips_depth_prepass != b->skips_depth_prepass ||
        a->buffer_view.count != b->buffer_view.count || a->base.property_count != b->base.property_count ||
        a->base.srv_slot_count != b->base.srv_slot_count || gpu_pipeline_id(a->base.pipeline) != gpu_pipeline_id(b->base.pipeline)) {
        return 0;
    }
    if (memcmp(renderer_material_words(m, a), renderer_material_words(m, b), (u64)a->buffer_view.count * 4)) return 0;
    for (u32 i = 0; i < a->extra_pass_count; ++i) {
        if (a->extra_pipeline[i] != b->extra_pipeline[i] || a->extra_order[i] != b->extra_order[i]) return 0;
    }
    if (memcmp(a->ext_bufs, b->ext_bufs, (u64)a->ext_buf_count * sizeof(RendererMaterialExtBuf))) return 0;
    if (memcmp(a->tex_mat_prop, b->tex_mat_prop, sizeof a->tex_mat_prop)) return 0;
    if (memcmp(a->base.srv_slots, b->base.srv_slots, (u64)a->base.srv_slot_count * 4)) return 0;
    return memcmp(a->base.properties, b->base.properties, (u64)a->base.property_count * sizeof(MaterialProperty)) == 0;
}

void renderer_material_release_shared(RendererMaterials* m, u64 shared) {
    RendererMaterial* r = shared_get(m, shared);
    if (!r) return;
    if (--r->share_count > 0) return;
    const u32 dense = dense_of(&m->shared, shared);
    if (r->in_map) map_remove(m, r->content_hash, dense);
    if (r->buffer_view.count && r->buffer_view.token != GPU_STAGED_NO_TOKEN) gpu_staged_buffer_free(&m->data, r->buffer_view.token);
    const u32 last = m->shared.count - 1;
    if (dense != last) {
        const RendererMaterial* moved = handle_array_at_as<RendererMaterial>(&m->shared, last);
        if (moved->in_map) {
            const u32 at = map_find(m, moved->content_hash, last);
            if (at != MAP_EMPTY) m->map[at] = map_entry(moved->content_hash, dense);
        }
    }
    handle_array_remove_as<RendererMaterial>(&m->shared, shared);
}

void renderer_intern_material(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    if (!ref) return;
    RendererMaterial* r = shared_get(m, ref->shared);
    if (!r || r->in_map || r->share_count > 1) return;
    const u32 h = content_hash(m, r);
    const u32 dense = dense_of(&m->shared, ref->shared);
    const u32 mask = m->map_size - 1;
    for (u32 i = h & mask; entry_dense(m->map[i]) != MAP_EMPTY; i = (i + 1) & mask) {
        const u64 e = m->map[i];
        if (entry_hash(e) != h || entry_dense(e) == dense) continue;
        RendererMaterial* other = handle_array_at_as<RendererMaterial>(&m->shared, entry_dense(e));
        if (!content_equal(m, r, other)) continue;
        other->share_count++;
        const u64 old = ref->shared;
        ref->shared = handle_array_handle_at(&m->shared, entry_dense(e));
        renderer_material_release_shared(m, old);
        relink_instances(m, ref);
        return;
    }
    r->content_hash = h;
    r->in_map = 1;
    map_insert(m, h, dense);
}

void renderer_materials_intern_pass(RendererMaterials* m) {
    const u32 changed = m->epoch++;
    u32 i = 0;
    while (i < m->pending_count) {
        const u64 h = m->pending[i];
        RendererMaterialRef* ref = renderer_material_ref(m, h);
        if (ref && ref->epoch == changed) {
            ++i;
            continue;
        }
        if (ref) {
            list_remove(m, m->pending, &m->pending_count, &ref->pending_pos, 1);
            renderer_intern_material(m, h);
        } else {
            m->pending[i] = m->pending[--m->pending_count];
        }
    }
}

RendererMaterial* renderer_material_make_unique(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    if (!ref) return nullptr;
    RendererMaterial* r = shared_get(m, ref->shared);
    if (!r) return nullptr;
    if (r->share_count < 2) {
        if (r->in_map) map_remove(m, r->content_hash, dense_of(&m->shared, ref->shared));
        r->in_map = 0;
        ref->epoch = m->epoch;
        if (ref->pending_pos == RENDERER_MATERIAL_NO_INDEX) list_append(m->pending, &m->pending_count, handle, &ref->pending_pos);
        return r;
    } else {
        RendererMaterial copy = *r;
        copy.share_count = 1;
        copy.content_hash = 0;
        copy.in_map = 0;
        copy.buffer_view.token = GPU_STAGED_NO_TOKEN;
        if (copy.buffer_view.count) {
            copy.buffer_view.first = alloc_words(m, copy.buffer_view.count, &copy.buffer_view.token);
            memcpy(renderer_material_words(m, &copy), renderer_material_words(m, r), (u64)copy.buffer_view.count * 4);
            gpu_staged_buffer_mark_dirty(&m->data, copy.buffer_view.first, copy.buffer_view.count);
        }
        const u64 old = ref->shared;
        const u64 made = handle_array_add_as<RendererMaterial>(&m->shared, &copy);
        ref = renderer_material_ref(m, handle);
        ref->shared = made;
        renderer_material_release_shared(m, old);
        relink_instances(m, ref);
    }
    ref->epoch = m->epoch;
    if (ref->pending_pos == RENDERER_MATERIAL_NO_INDEX) list_append(m->pending, &m->pending_count, handle, &ref->pending_pos);
    return shared_get(m, ref->shared);
}

// ---------------------------------------------------------------------------
// Creation, clones and release

// This frame's check when one ran (a feature whose pipelines compile sits out), else the feature's own test.
static b32 feature_active(const RendererFeatureRegistry* reg, const RendererFeatureSlot* s) {
    if (reg->checked) return s->active;
    return !s->disabled && (!s->is_active || s->is_active(s->user_data));
}

static u32 output_kind(u32 kind) {
    return (kind == MAT_TEXTURE_2D_ARRAY || kind == MAT_TEXTURE_3D || kind == MAT_TEXTURE_CUBE) ? kind
                                                                                                 : (u32)MAT_TEXTURE_2D;
}

static GpuTexture output_candidate(const RendererMaterials* m, const RendererFeatureSlot* s, const RendererFeatureOutput* o) {
    if (feature_active(m->features, s) && gpu_handle_generation(o->value)) return gpu_texture_from_id(o->value);
    return renderer_default_texture(m, output_kind(o->kind), o->fallback);
}

u64 renderer_create_material(RendererMaterials* m, const MaterialDesc* in) {
    QV_ASSERT_MSG(in->pipeline.name != nullptr, RENDERER_MATERIAL_MSG_NAME_NULL);
    const u32 name_hash = fnv1a32_cstr(in->pipeline.name);
    MaterialDesc* desc = (MaterialDesc*)m->allocator->alloc(m->allocator->user, sizeof(MaterialDesc), 16, 0);
    *desc = *in;
    GpuPipelineDesc prepared = in->pipeline;
    prepared.sample_count = m->desc.sample_count;
    if (desc->alpha_to_coverage && !desc->is_cutout) {
        QV_ERROR("rendering", RENDERER_MATERIAL_MSG_A2C_WITHOUT_CUTOUT, in->pipeline.name);
        desc->alpha_to_coverage = 0;
    }
    prepared.alpha_to_coverage = desc->alpha_to_coverage && m->desc.alpha_coverage_mode == RENDERER_ALPHA_COVERAGE_HW;
    renderer_row_binding_semantics(desc, &prepared);
    const GpuPipelineDesc keep = prepared;
    if (desc->is_gbuffer && m->desc.taau) desc->is_taau = 1;
    if (m->desc.set_targets) {
        m->desc.set_targets(m->desc.set_targets_user, &prepared, desc->is_gbuffer, desc->is_taau, desc->is_transparent,
                            desc->is_cutout || desc->skips_depth_prepass);
    }
    const u32 row_index = renderer_register_pipeline(m->pipelines, name_hash, desc->variant_hash, &prepared, &keep,
                                                     desc->is_transparent, desc);
    const RendererPipelineRecord* row = renderer_pipeline_row(m->pipelines, row_index);

    RendererMaterial r;
    memset(&r, 0, sizeof r);
    r.buffer_view.token = GPU_STAGED_NO_TOKEN;
    if (desc->material_data_size) {
        r.buffer_view.count = desc->material_data_size;
        r.buffer_view.first = alloc_words(m, r.buffer_view.count, &r.buffer_view.token);
        memset(renderer_material_words(m, &r), 0, (u64)r.buffer_view.count * 4);
        gpu_staged_buffer_mark_dirty(&m->data, r.buffer_view.first, r.buffer_view.count);
    }
    r.base.pipeline = row->pipeline;
    r.base.property_count = desc->property_count < MATERIAL_MAX_PROPERTIES ? desc->property_count : MATERIAL_MAX_PROPERTIES;
    for (u32 i = 0; i < r.base.property_count; ++i) {
        const MaterialPropertyDesc* s = &desc->properties[i];
        MaterialProperty* p = &r.base.properties[i];
        p->name = s->name;
        p->name_hash = s->name ? fnv1a32_cstr(s->name) : 0;
        p->binding = s->binding;
        p->offset = s->offset;
        p->semantic = s->semantic;
        p->per_pass = s->per_pass;
        p->default_texture = s->default_texture;
        p->texture_kind = s->texture_kind;
        p->array_count = s->array_count;
        p->type = s->type;
    }
    memcpy(r.base.srv_slots, desc->srv_semantics, sizeof r.base.srv_slots);
    r.base.srv_slot_count = prepared.srv_buffer_count < MATERIAL_MAX_SRV_SEMANTICS ? prepared.srv_buffer_count
                                                                                  : MATERIAL_MAX_SRV_SEMANTICS;
    r.pipeline_index = row_index;
    r.shadow_pipeline_index = RENDERER_MATERIAL_NO_INDEX;
    r.skips_depth_prepass = desc->is_cutout || desc->skips_depth_prepass;
    for (u32 i = 0; i < RENDERER_PIPELINE_MAX_TEXTURES; ++i) {
        r.tex_mat_prop[i] = -1;
        if (i >= row->tex_count || row->tex_semantics[i] != MAT_TEX_NONE) continue;
        for (u32 p = 0; p < r.base.property_count; ++p) {
            if (r.base.properties[p].type == MAT_PROP_TEXTURE && r.base.properties[p].name_hash == row->tex_name_hashes[i]) {
                r.tex_mat_prop[i] = (i32)p;
                break;
            }
        }
    }
    for (u32 i = 0; i < r.base.property_count; ++i) {
        MaterialProperty* p = &r.base.properties[i];
        if (p->type != MAT_PROP_TEXTURE || !r.buffer_view.count) continue;
        const GpuTexture t = renderer_default_texture(m, p->texture_kind, p->default_texture);
        const u32 word = descriptor_word(t, p->texture_kind);
        u32* words = renderer_material_words(m, &r) + p->offset;
        const u32 n = p->array_count ? p->array_count : 1;
        for (u32 e = 0; e < n; ++e) words[e] = word;
        gpu_staged_buffer_mark_dirty(&m->data, r.buffer_view.first + p->offset, n);
        const u64 id = gpu_texture_id(t);
        memcpy(p->value, &id, 8);
    }
    if (m->features && r.buffer_view.count) {
        for (u32 s = 0; s < m->features->slot_count; ++s) {
            const RendererFeatureSlot* slot = &m->features->slots[s];
            if (!slot->in_use) continue;
            for (u32 o = 0; o < slot->output_count; ++o) {
                const RendererFeatureOutput* out = &slot->outputs[o];
                const GpuTexture t = output_candidate(m, slot, out);
                for (u32 i = 0; i < r.base.property_count; ++i) {
                    MaterialProperty* p = &r.base.properties[i];
                    if (p->type == MAT_PROP_TEXTURE && p->name_hash == out->name_hash && p->texture_kind == output_kind(out->kind)) {
                        texture_write(m, &r, p, 0, t, 1, 0);
                    }
                }
            }
        }
    }
    compute_binding_ids(m, &r);
    r.share_count = 1;
    m->allocator->free(m->allocator->user, desc);

    QV_ASSERT_MSG(m->refs.count < m->desc.max_materials, RENDERER_MATERIAL_MSG_TOO_MANY);
    RendererMaterialRef ref = {};
    ref.shared = handle_array_add_as<RendererMaterial>(&m->shared, &r);
    ref.ref_count = 1;
    ref.instance_head = RENDERER_MATERIAL_NO_INDEX;
    ref.hot_reload_pos = RENDERER_MATERIAL_NO_INDEX;
    ref.pending_pos = m->pending_count;
    ref.epoch = m->epoch;
    const u64 handle = handle_array_add_as<RendererMaterialRef>(&m->refs, &ref);
    m->pending[m->pending_count++] = handle;
    return handle;
}

u64 renderer_clone_material(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* src = renderer_material_ref(m, handle);
    if (!src) return 0;
    QV_ASSERT_MSG(m->refs.count < m->desc.max_materials, RENDERER_MATERIAL_MSG_TOO_MANY);
    renderer_intern_material(m, handle);
    src = renderer_material_ref(m, handle);
    RendererMaterial* r = shared_get(m, src->shared);
    r->share_count++;
    RendererMaterialRef ref = {};
    ref.shared = src->shared;
    ref.asset = src->asset;
    ref.asset_version = src->asset_version;
    ref.textures_pending = src->textures_pending;
    ref.ref_count = 1;
    ref.instance_head = RENDERER_MATERIAL_NO_INDEX;
    ref.hot_reload_pos = RENDERER_MATERIAL_NO_INDEX;
    ref.pending_pos = RENDERER_MATERIAL_NO_INDEX;
    ref.epoch = src->epoch;
    ref.is_clone = 1;
    return handle_array_add_as<RendererMaterialRef>(&m->refs, &ref);
}

void renderer_release_material(RendererMaterials* m, u64 handle) {
    RendererMaterialRef* ref = renderer_material_ref(m, handle);
    if (!ref || --ref->ref_count > 0) return;
    list_remove(m, m->pending, &m->pending_count, &ref->pending_pos, 1);
    list_remove(m, m->hot_reload, &m->hot_reload_count, &ref->hot_reload_pos, 0);
    const u64 shared = ref->shared;
    handle_array_remove_as<RendererMaterialRef>(&m->refs, handle);
    renderer_material_release_shared(m, shared);
}

// ---------------------------------------------------------------------------
// Properties and setters

MaterialProperty* material_find_property_by_hash(Material* material, u32 name_hash) {
    for (u32 i = 0; i < material->property_count; ++i) {
        if (material->properties[i].name_hash == name_hash) return &material->properties[i];
    }
    return nullptr;
}

MaterialProperty* material_find_property_by_name(Material* material, const char* name) {
    return material_find_property_by_hash(material, fnv1a32_cstr(name));
}

b32 material_find_property(RendererMaterials* m, u64 handle, const char* name, RendererMaterial** out_material,
                           MaterialProperty** out_property) {
    RendererMaterial* r = renderer_material_shared(m, handle);
    if (!r || !name) return 0;
    MaterialProperty* p = material_find_property_by_name(&r->base, name);
    if (!p) return 0;
    *out_material = r;
    *out_property = p;
    return 1;
}

// Finds the property; on a change the caller writes through edit().
struct PropertyEdit {
    RendererMaterial* material;
    MaterialProperty* property;
    u32* words;  // the property's first word
};

static b32 find_edit(RendererMaterials* m, u64 handle, const char* name, PropertyEdit* e) {
    if (!material_find_property(m, handle, name, &e->material, &e->property)) return 0;
    e->words = renderer_material_words(m, e->material) + e->property->offset;
    return 1;
}

// Makes the record writable; the property and words are found again in the (maybe new) record.
static void begin_write(RendererMaterials* m, u64 handle, PropertyEdit* e) {
    const u32 index = (u32)(e->property - e->material->base.properties);
    e->material = renderer_material_make_unique(m, handle);
    e->property = &e->material->base.properties[index];
    e->words = renderer_material_words(m, e->material) + e->property->offset;
}

// At most 16 words: a loop beats a library call for the setters' few words.
static b32 words_equal(const void* a, const void* b, u32 n) {
    u32 x[16], y[16];
    memcpy(x, a, (u64)n * 4);
    memcpy(y, b, (u64)n * 4);
    u32 diff = 0;
    for (u32 i = 0; i < n; ++i) diff |= x[i] ^ y[i];
    return diff == 0;
}

// Writes `n` words (and, when `stored` is given, the stored value) when they differ.
static void write_if_changed(RendererMaterials* m, u64 handle, PropertyEdit* e, const void* values, u32 n,
                             const void* stored, u32 stored_bytes, u32 element_offset) {
    const b32 same_words = words_equal(e->words + element_offset, values, n);
    const b32 same_stored = !stored || words_equal(e->property->value, stored, stored_bytes / 4);
    if (same_words && same_stored) return;
    begin_write(m, handle, e);
    if (stored) memcpy(e->property->value, stored, stored_bytes);
    memcpy(e->words + element_offset, values, (u64)n * 4);
    gpu_staged_buffer_mark_dirty(&m->data, e->material->buffer_view.first + e->property->offset + element_offset, n);
}

static void set_words(RendererMaterials* m, u64 handle, const char* name, const void* values, u32 n, const void* stored,
                      u32 stored_bytes, u32 element_offset) {
    PropertyEdit e;
    if (find_edit(m, handle, name, &e)) write_if_changed(m, handle, &e, values, n, stored, stored_bytes, element_offset);
}

void material_set_float(RendererMaterials* m, u64 handle, const char* name, f32 value) {
    PropertyEdit e;
    if (!find_edit(m, handle, name, &e)) return;
    QV_ASSERT_MSG(e.property->type != MAT_PROP_UINT, RENDERER_MATERIAL_MSG_FLOAT_ON_UINT, name);
    write_if_changed(m, handle, &e, &value, 1, &value, 4, 0);
}

void material_set_uint(RendererMaterials* m, u64 handle, const char* name, u32 value) {
    PropertyEdit e;
    if (!find_edit(m, handle, name, &e)) return;
    const u32 type = e.property->type;
    QV_ASSERT_MSG(type == MAT_PROP_UINT || type == MAT_PROP_TEXTURE, RENDERER_MATERIAL_MSG_UINT_ON_OTHER, name);
    write_if_changed(m, handle, &e, &value, 1, type == MAT_PROP_UINT ? &value : nullptr, 4, 0);
}

void material_set_vec2(RendererMaterials* m, u64 handle, const char* name, vec2 value) {
    set_words(m, handle, name, &value, 2, &value, 8, 0);
}

void material_set_vec3(RendererMaterials* m, u64 handle, const char* name, const vec3* value) {
    if (value) set_words(m, handle, name, value, 3, value, 12, 0);
}

void material_set_vec4(RendererMaterials* m, u64 handle, const char* name, const vec4* value) {
    if (value) set_words(m, handle, name, value, 4, value, 16, 0);
}

f32 material_srgb_to_linear(f32 c) {
    return c > 0.04045f ? powf(c * 0.9478673f + 0.0521327f, 2.4f) : c * 0.07739938f;
}

f32 material_srgb_to_linear_unbounded(f32 c) { return c >= 1.0f ? powf(c, 2.2f) : material_srgb_to_linear(c); }

static void set_color(RendererMaterials* m, u64 handle, const char* name, const ColorF32* c, u32 n) {
    if (!c) return;
    const f32 words[4] = {material_srgb_to_linear(c->r), material_srgb_to_linear(c->g), material_srgb_to_linear(c->b), c->a};
    set_words(m, handle, name, words, n, c, 16, 0);
}

void material_set_color3(RendererMaterials* m, u64 handle, const char* name, const ColorF32* value) {
    set_color(m, handle, name, value, 3);
}

void material_set_color4(RendererMaterials* m, u64 handle, const char* name, const ColorF32* value) {
    set_color(m, handle, name, value, 4);
}

void material_set_vec4_array(RendererMaterials* m, u64 handle, const char* name, u32 index, const vec4* value) {
    PropertyEdit e;
    if (!value || !find_edit(m, handle, name, &e)) return;
    QV_ASSERT_MSG(index < e.property->array_count, RENDERER_MATERIAL_MSG_VEC4_INDEX);
    write_if_changed(m, handle, &e, value, 4, nullptr, 0, 4 * index);
}

void material_set_texture(RendererMaterials* m, u64 handle, const char* name, GpuTexture texture) {
    PropertyEdit e;
    if (!find_edit(m, handle, name, &e)) return;
    // Test on the record as it is; write on the writable one.
    u64 stored;
    memcpy(&stored, e.property->value, 8);
    GpuTexture t = texture;
    b32 mismatch = t.generation && gpu_get_texture_sample_class(t) != kind_shape(e.property->texture_kind);
    if (!mismatch && *e.words == descriptor_word(t, e.property->texture_kind) && stored == gpu_texture_id(t)) return;
    begin_write(m, handle, &e);
    texture_write(m, e.material, e.property, 0, t, 1, 0);
    compute_binding_ids(m, e.material);
}

void material_set_texture_array(RendererMaterials* m, u64 handle, const char* name, u32 index, GpuTexture texture) {
    PropertyEdit e;
    if (!find_edit(m, handle, name, &e)) return;
    QV_ASSERT_MSG(index < e.property->array_count, RENDERER_MATERIAL_MSG_TEXTURE_INDEX);
    const b32 mismatch = texture.generation && gpu_get_texture_sample_class(texture) != kind_shape(e.property->texture_kind);
    if (!mismatch && e.words[index] == descriptor_word(texture, e.property->texture_kind)) return;
    begin_write(m, handle, &e);
    texture_write(m, e.material, e.property, index, texture, 0, 0);
}

void material_set_buffer(RendererMaterials* m, u64 handle, const char* block_name, u64 buffer) {
    RendererMaterial* r = renderer_material_shared(m, handle);
    QV_ASSERT_MSG(r != nullptr, RENDERER_MATERIAL_MSG_BUFFER_HANDLE);
    const u32 hash = fnv1a32_cstr(block_name);
    const RendererPipelineRecord* row = renderer_pipeline_row(m->pipelines, r->pipeline_index);
    b32 declared = 0;
    for (u32 i = 0; row && i < row->srv_slot_count; ++i) {
        if (row->srv_semantics[i] == MAT_SRV_EXTERNAL && row->srv_name_hashes[i] == hash) declared = 1;
    }
    QV_ASSERT_MSG(declared, RENDERER_MATERIAL_MSG_BUFFER_NO_BLOCK, block_name);
    u32 at = r->ext_buf_count;
    for (u32 i = 0; i < r->ext_buf_count; ++i) {
        if (r->ext_bufs[i].name_hash != hash) continue;
        if (r->ext_bufs[i].buffer == buffer) return;
        at = i;
    }
    QV_ASSERT_MSG(at < RENDERER_MATERIAL_MAX_EXT_BUFS, RENDERER_MATERIAL_MSG_BUFFER_FULL, RENDERER_MATERIAL_MAX_EXT_BUFS);
    r = renderer_material_make_unique(m, handle);
    r->ext_bufs[at].name_hash = hash;
    r->ext_bufs[at].buffer = buffer;
    if (at == r->ext_buf_count) r->ext_buf_count++;
    compute_binding_ids(m, r);
    relink_instances(m, renderer_material_ref(m, handle));
}

void renderer_material_fill_textures(const RendererPipelineRecord* row, const RendererMaterial* material,
                                     GpuBindings* bindings) {
    for (u32 i = 0; i < row->tex_count; ++i) {
        const i32 p = material->tex_mat_prop[i];
        if (row->tex_semantics[i] != MAT_TEX_NONE || p < 0 || (u32)p >= material->base.property_count) continue;
        u64 stored;
        memcpy(&stored, material->base.properties[p].value, 8);
        bindings->textures[i] = gpu_texture_from_id(stored);
    }
    if (bindings->texture_count < row->tex_count) bindings->texture_count = row->tex_count;
}

// ---------------------------------------------------------------------------
// Feature outputs

void renderer_rebind_feature_output(RendererMaterials* m, u32 name_hash, u32 kind, u64 texture) {
    kind = output_kind(kind);
    for (u32 i = 0; i < m->shared.count; ++i) {
        RendererMaterial* r = handle_array_at_as<RendererMaterial>(&m->shared, i);
        for (u32 p = 0; p < r->base.property_count; ++p) {
            MaterialProperty* prop = &r->base.properties[p];
            if (prop->type != MAT_PROP_TEXTURE || prop->name_hash != name_hash || prop->texture_kind != kind) continue;
            if (!r->buffer_view.count) continue;
            GpuTexture t = gpu_handle_generation(texture) ? gpu_texture_from_id(texture)
                                                          : renderer_default_texture(m, kind, prop->default_texture);
            // Every sharer sees the same feature texture, so the record is written in place; its
            // map entry follows the new content.
            const u32 dense = i;
            if (r->in_map) map_remove(m, r->content_hash, dense);
            texture_write(m, r, prop, 0, t, 1, 0);
            compute_binding_ids(m, r);
            if (r->in_map) {
                r->content_hash = content_hash(m, r);
                map_insert(m, r->content_hash, dense);
            }
        }
    }
}

void renderer_bind_feature_outputs(RendererMaterials* m) {
    if (!m->features) return;
    for (u32 s = 0; s < m->features->slot_count; ++s) {
        RendererFeatureSlot* slot = &m->features->slots[s];
        if (!slot->in_use) continue;
        for (u32 o = 0; o < slot->output_count; ++o) {
            RendererFeatureOutput* out = &slot->outputs[o];
            const u64 candidate = gpu_texture_id(output_candidate(m, slot, out));
            if (candidate == out->bound_texture) continue;
            out->bound_texture = candidate;
            renderer_rebind_feature_output(m, out->name_hash, out->kind, candidate);
        }
    }
}
