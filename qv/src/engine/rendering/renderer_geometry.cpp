/*
 * Keeps submeshes, models and instances in handle arrays and mirrors instances and their
 * transforms into staged GPU buffers. A pool range becomes a submesh, submeshes are grouped into a
 * model, and placing a model runs each of its submeshes through renderer_instantiate_core. The low
 * 32 bits of an instance handle are its slot, which indexes the CPU side arrays and the GPU
 * instance records alike; transform records are numbered separately so that instances can share
 * one. Destruction runs the other way: a model takes its submeshes with it, and a submesh takes
 * its instances before its range returns to the pool.
 */
#include "qv/src/engine/rendering/renderer_geometry.h"

#include <float.h>
#include <string.h>

// A count of 0 still allocates one element, so a caller never asks the allocator for zero bytes.
// Every block is 16-byte aligned.
template <typename T>
static T* geo_alloc(Allocator* a, u64 count, b32 zero) {
    return (T*)a->alloc(a->user, (count ? count : 1) * sizeof(T), 16, zero);
}


// Works on a copy, so the caller's desc stays unchanged. A zero field means "use the default", so
// a limit of 0 cannot be requested.
RendererGeometryDesc renderer_geometry_desc_defaults(const RendererGeometryDesc* desc) {
    RendererGeometryDesc d = *desc;
    if (!d.max_submeshes) d.max_submeshes = 4096;
    if (!d.max_models) d.max_models = 1024;
    if (!d.max_submesh_instances) d.max_submesh_instances = 16384;
    if (!d.max_transform_records) d.max_transform_records = 16384;
    if (!d.max_bones) d.max_bones = 4096;
    if (!d.pool.name) d.pool.name = "renderer: geometry";
    // Must follow the max_submeshes default: with both fields 0, the pool gets 4096 allocation
    // slots, not 0.
    if (!d.pool.max_allocs) d.pool.max_allocs = d.max_submeshes;
    return d;
}

// The record is allocated zeroed, and later code relies on that: without a material link its
// callbacks stay null, and without the G-buffer the motion arrays stay null, which is the test the
// motion functions use.
RendererGeometry* renderer_geometry_create(const RendererGeometryDesc* desc, Allocator* allocator,
                                           const RendererMaterialLink* materials, GpuBuffer neutral_storage) {
    RendererGeometry* g = geo_alloc<RendererGeometry>(allocator, 1, 1);
    g->allocator = *allocator;
    if (materials) g->materials = *materials;
    g->desc = renderer_geometry_desc_defaults(desc);
    const RendererGeometryDesc* d = &g->desc;
    // From here on the allocator is the copy inside g, whose address lives as long as g does. The
    // model lists store this pointer, so it must not be the caller's.
    Allocator* a = &g->allocator;
    g->pool = geometry_pool_create(&d->pool, a);
    g->blendshapes = blendshapes_create(&d->blendshapes, a, neutral_storage);
    handle_array_init(&g->submeshes, sizeof(RendererSubmesh), 8, d->max_submeshes, a);
    handle_array_init(&g->models, sizeof(RendererModel), 8, d->max_models, a);
    handle_array_init(&g->instances, sizeof(RendererInstance), 8, d->max_submesh_instances, a);
    // The side arrays are sized by the instance limit because they are indexed by slot, not by
    // position in the dense item array.
    const u32 n = d->max_submesh_instances;
    g->transforms = geo_alloc<RendererTransform>(a, n, 1);
    g->local_bounds = geo_alloc<aabb>(a, n, 1);
    g->info = geo_alloc<RendererInstanceInfo>(a, n, 1);
    g->transform_record = geo_alloc<u64>(a, n, 1);
    // Two words per entry, asset then model, hence twice the model limit.
    g->asset_models = geo_alloc<u64>(a, 2ull * d->max_models, 1);
    GpuStagedBufferDesc gi = {};
    gi.kind = 2;
    gi.stride = RENDERER_GPU_INSTANCE_WORDS * 4;
    gi.count = 64;
    // Instance slots take the first n records and batches the ones behind them: 16384 instances
    // with 256 batch slots reserve 16640.
    gi.reserve = n + d->batch_slots;
    gi.name = "renderer: submesh instances";
    gpu_staged_buffer_create(&g->gpu_instances, &gi);
    // Allocations of size 1 from this pool serve as record indices into gpu_transforms, so the
    // pool and the buffer count in the same unit.
    oa_init(&g->transform_pool, d->max_transform_records, d->max_transform_records, a);
    GpuStagedBufferDesc gt = {};
    gt.kind = 2;
    // One element holds both halves of a record, current then previous: 2 * 6 words * 4 bytes = 48
    // bytes.
    gt.stride = 2 * RENDERER_GPU_TRANSFORM_WORDS * 4;
    gt.count = 64;
    gt.reserve = d->max_transform_records + d->batch_slots;
    gt.name = "renderer: transforms";
    gpu_staged_buffer_create(&g->gpu_transforms, &gt);
    renderer_bones_create(&g->bones, d->max_bones, d->gbuffer);
    if (d->gbuffer) {
        g->previous_transforms = geo_alloc<u32>(a, (u64)d->max_transform_records * RENDERER_GPU_TRANSFORM_WORDS, 1);
        g->transform_motion = geo_alloc<u8>(a, d->max_transform_records, 1);
    }
    return g;
}

// Null is accepted. GPU-side objects and subsystems go first, then the CPU blocks, and g itself
// last. Instances are dropped in bulk, without unlink_instance calls to the material side.
void renderer_geometry_destroy(RendererGeometry* g) {
    if (!g) return;
    geometry_pool_destroy(g->pool);
    blendshapes_destroy(g->blendshapes);
    gpu_staged_buffer_destroy(&g->gpu_instances);
    gpu_staged_buffer_destroy(&g->gpu_transforms);
    renderer_bones_destroy(&g->bones);
    // Copied to the stack because the last free releases g, which holds the original.
    Allocator a = g->allocator;
    // An allocator without a free function keeps its memory; the GPU objects are already released
    // by then.
    if (!a.free) return;
    // The items are dense, so the first count entries are the live models. Their lists are
    // separate allocations and must be freed before the array that points to them.
    for (u32 m = 0; m < g->models.count; ++m) {
        RendererModel* model = (RendererModel*)g->models.items + m;
        for (u32 k = 0; k < model->meshes.count; ++k) a.free(a.user, ((RendererMesh*)model->meshes.items)[k].submeshes.items);
        a.free(a.user, model->meshes.items);
    }
    void* blocks[] = {g->submeshes.memory, g->models.memory, g->instances.memory, g->transforms, g->local_bounds,
                      g->info, g->transform_record, g->asset_models, g->previous_transforms, g->transform_motion};
    for (void* p : blocks)
        if (p) a.free(a.user, p);
    a.free(a.user, g);
}

// The range is copied, and the submesh then owns it: renderer_destroy_submesh hands it back to the
// pool.
u64 renderer_submesh_add(RendererGeometry* g, const GeometryRange* range, u64 material) {
    RendererSubmesh s = {};
    s.range = *range;
    s.blendshape_base = BLENDSHAPES_NO_OFFSET;
    s.material = material;
    return handle_array_add_as(&g->submeshes, &s);
}

u64 renderer_submesh_add_blob(RendererGeometry* g, const SubMeshBlobAsset* blob, u64 material, int deferred) {
    GeometryRange r;
    // The 0 returned on failure has no generation, so handle_has_generation tells it apart from a
    // real handle.
    if (!geometry_pool_add_blob(&r, g->pool, blob, deferred)) return 0;
    return renderer_submesh_add(g, &r, material);
}

// These three return null for a stale handle. The pointer goes into dense storage that a removal
// can rearrange, so keep the handle rather than the pointer across removals.
RendererSubmesh* renderer_get_submesh(RendererGeometry* g, u64 h) { return handle_array_get_as<RendererSubmesh>(&g->submeshes, h); }
RendererModel* renderer_model_get(RendererGeometry* g, u64 h) { return handle_array_get_as<RendererModel>(&g->models, h); }
RendererInstance* renderer_instance_get(RendererGeometry* g, u64 h) { return handle_array_get_as<RendererInstance>(&g->instances, h); }

// Copies size bytes to the end, doubling a full list: 8, 16, 32. Each push to a list must use the
// same size, and growth may move items, so pointers into the list do not survive a push.
static void list_push(RendererList* l, const void* item, u32 size) {
    if (l->count == l->capacity) {
        const u32 cap = l->capacity ? l->capacity * 2 : 8;
        l->items = l->allocator->realloc(l->allocator->user, l->items, (u64)cap * size, 1);
        l->capacity = cap;
    }
    memcpy((u8*)l->items + (u64)l->count++ * size, item, size);
}

// A capacity of 0 still gets storage for one element but is recorded as 0, so the first push grows
// it to 8.
static RendererList list_make(Allocator* a, u32 capacity, u32 size) {
    RendererList l = {};
    l.allocator = a;
    l.capacity = capacity;
    l.items = a->alloc(a->user, (u64)(capacity ? capacity : 1) * size, 16, 1);
    return l;
}

// Builds a model of one unskinned, unattached mesh that holds all the entries. The list must not
// be empty and every submesh handle must be live; both are asserted.
u64 create_model(RendererGeometry* g, const ModelSubmeshEntry* entries, u32 count) {
    QV_ASSERT_MSG(count > 0, RENDERER_MSG_EMPTY_MODEL);
    RendererMesh mesh = {};
    mesh.submeshes = list_make(&g->allocator, count, sizeof(u64));
    mesh.attach_joint = -1;
    // Elements 0, 5, 10 and 15 are the diagonal, which makes the matrix an identity.
    for (u32 i = 0; i < 4; ++i) mesh.attach_local.m[5 * i] = 1.0f;
    // Starts empty so that the first union yields exactly the first submesh's box instead of one
    // stretched to the origin.
    aabb bounds = aabb_empty();
    for (u32 i = 0; i < count; ++i) {
        RendererSubmesh* s = renderer_get_submesh(g, entries[i].submesh);
        QV_ASSERT_MSG(s, RENDERER_MSG_MODEL_SUBMESH, i);
        // Made on the submesh itself: later instances from any model use it.
        if (handle_has_generation(entries[i].material)) s->material = entries[i].material;
        list_push(&mesh.submeshes, &entries[i].submesh, sizeof(u64));
        const aabb sb = {s->range.layout.aabb_min, s->range.layout.aabb_max};
        bounds = aabb_union(&bounds, &sb);
    }
    const u32 limit = g->desc.max_models ? g->desc.max_models : g->models.capacity;
    QV_ASSERT_MSG(g->models.count < limit, RENDERER_MSG_MODEL_LIMIT, limit);
    RendererModel model = {};
    model.meshes = list_make(&g->allocator, 1, sizeof(RendererMesh));
    // The mesh is copied by value, so the submesh list's memory now belongs to the model and is
    // freed with it.
    list_push(&model.meshes, &mesh, sizeof(RendererMesh));
    model.bounds = bounds;
    return handle_array_add_as(&g->models, &model);
}

// The handle goes last, since the steps before it still need the slot's info: the material to
// unlink from and the transform allocation. A stale handle returns early, so destroying twice is
// harmless.
void renderer_destroy_instance(RendererGeometry* g, u64 h) {
    if (!renderer_instance_get(g, h)) return;
    const u32 slot = (u32)h;
    RendererInstanceInfo* info = &g->info[slot];
    if (g->materials.unlink_instance) g->materials.unlink_instance(g->materials.user, info->material, h);
    // Only an instance with its own record frees one; a borrowed record belongs to the model
    // instance and may still serve its other meshes.
    if (info->transform != OA_NO_SPACE) oa_free(&g->transform_pool, info->transform);
    memset(info, 0, sizeof(*info));
    handle_array_remove(&g->instances, sizeof(RendererInstance), h);
}

void renderer_destroy_submesh(RendererGeometry* g, u64 h) {
    RendererSubmesh* s = renderer_get_submesh(g, h);
    if (!s) return;
    // Instances of the submesh would keep drawing from the released range.
    for (u32 i = g->instances.count; i-- > 0;) {
        // Walking backwards lets the loop remove while it iterates: the gap at i can only be
        // filled by items from behind it, which were already visited.
        const u32 slot = g->instances.item_slots[i];
        // The slot is known but the handle is not, so it is rebuilt from the slot's current
        // generation: generation 3 and slot 5 give 0x300000005.
        if (g->info[slot].submesh == h)
            renderer_destroy_instance(g, (u64)g->instances.slots[slot].generation << 32 | slot);
    }
    // s is still valid here because only instances were removed so far; the range must be released
    // before the submesh slot that stores it.
    geometry_pool_free(g->pool, &s->range);
    handle_array_remove(&g->submeshes, sizeof(RendererSubmesh), h);
}

void renderer_destroy_model(RendererGeometry* g, u64 h) {
    RendererModel* m = renderer_model_get(g, h);
    if (!m) return;
    Allocator* a = &g->allocator;
    for (u32 k = 0; k < m->meshes.count; ++k) {
        RendererMesh* mesh = (RendererMesh*)m->meshes.items + k;
        const u64* subs = (const u64*)mesh->submeshes.items;
        // A submesh already destroyed, for example through another model that shares it, is a
        // stale handle and is skipped.
        for (u32 i = 0; i < mesh->submeshes.count; ++i) renderer_destroy_submesh(g, subs[i]);
        if (handle_has_generation(mesh->blendshape_source)) blendshapes_remove_set(g->blendshapes, mesh->blendshape_source);
        if (a->free) a->free(a->user, mesh->submeshes.items);
    }
    if (a->free) a->free(a->user, m->meshes.items);
    handle_array_remove(&g->models, sizeof(RendererModel), h);
    // Keeps the pairs dense by moving the last one into the gap: {A,1} {B,2} {C,3} without model 1
    // becomes {C,3} {B,2}. Order is not preserved.
    for (u32 i = 0; i < g->asset_model_count; ++i) {
        if (g->asset_models[2 * i + 1] != h) continue;
        g->asset_models[2 * i] = g->asset_models[2 * (g->asset_model_count - 1)];
        g->asset_models[2 * i + 1] = g->asset_models[2 * (g->asset_model_count - 1) + 1];
        --g->asset_model_count;
        break;
    }
}

// Appends without looking for an existing pair, and renderer_destroy_model_asset acts on the first
// match it finds.
void renderer_register_model_asset(RendererGeometry* g, u64 asset, u64 model) {
    QV_ASSERT_MSG(g->asset_model_count < g->desc.max_models, RENDERER_MSG_MODEL_LIMIT, g->desc.max_models);
    g->asset_models[2 * g->asset_model_count] = asset;
    g->asset_models[2 * g->asset_model_count + 1] = model;
    ++g->asset_model_count;
}

void renderer_destroy_model_asset(RendererGeometry* g, u64 asset) {
    for (u32 i = 0; i < g->asset_model_count; ++i)
        if (g->asset_models[2 * i] == asset) {
            renderer_destroy_model(g, g->asset_models[2 * i + 1]);
            // Has to stop here: destroying the model has just rearranged the pairs being walked.
            // An unknown asset falls through and does nothing.
            return;
        }
}

// For a record that starts fresh at t. The buffer must already have room for it.
static void write_transform(RendererGeometry* g, u32 record, const RendererTransform* t) {
    u32 packed[RENDERER_GPU_TRANSFORM_WORDS];
    pack_gpu_transform(packed, t->position, t->rotation, t->scale);
    u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_transforms) + (u64)record * 2 * RENDERER_GPU_TRANSFORM_WORDS;
    memcpy(words, packed, sizeof packed);
    memcpy(words + RENDERER_GPU_TRANSFORM_WORDS, packed, sizeof packed);  // no previous frame yet
    gpu_staged_buffer_mark_dirty(&g->gpu_transforms, record, 1);
    // Comes after the words are written, because it copies the current half from the buffer. It
    // also clears any motion left by the record's former user.
    renderer_geometry_transform_settled(g, record);
}

// Start of the record's current half; the previous half follows 6 words later. Record 5 has its
// current half at words 60 to 65 and its previous half at 66 to 71.
static u32* transform_words(RendererGeometry* g, u32 record) {
    return (u32*)gpu_staged_buffer_ptr(&g->gpu_transforms) + (u64)record * 2 * RENDERER_GPU_TRANSFORM_WORDS;
}

void renderer_geometry_transform_settled(RendererGeometry* g, u32 record) {
    // Records from max_transform_records upwards, the ones reserved for batches, have no entry in
    // the motion arrays and are not tracked.
    if (!g->transform_motion || record >= g->desc.max_transform_records) return;
    memcpy(g->previous_transforms + (u64)record * RENDERER_GPU_TRANSFORM_WORDS, transform_words(g, record),
           RENDERER_GPU_TRANSFORM_WORDS * 4);
    // moving_records equals the number of non-zero entries in transform_motion. Every change
    // between zero and non-zero must adjust it, since the per-frame walk ends when it reaches 0.
    if (g->transform_motion[record]) --g->moving_records;
    g->transform_motion[record] = 0;
}

// The count rises only on the change from still to moving, so several calls in one frame count
// once; each call restarts the countdown at 3.
void renderer_geometry_transform_moved(RendererGeometry* g, u32 record) {
    if (!g->transform_motion || record >= g->desc.max_transform_records) return;
    if (!g->transform_motion[record]) ++g->moving_records;
    g->transform_motion[record] = 3;
}

// For a record moved from A to B, the first call writes A as previous, remembers B and leaves the
// counter at 3. The next three calls find it still, write B as previous and count 2, 1, 0, after
// which it is skipped.
void renderer_geometry_write_previous_transforms(RendererGeometry* g) {
    const u32 n = g->transform_motion ? g->desc.max_transform_records : 0;
    for (u32 record = 0; record < n && g->moving_records; ++record) {
        u8* motion = &g->transform_motion[record];
        if (!*motion) continue;
        u32* words = transform_words(g, record);
        u32* last = g->previous_transforms + (u64)record * RENDERER_GPU_TRANSFORM_WORDS;
        memcpy(words + RENDERER_GPU_TRANSFORM_WORDS, last, RENDERER_GPU_TRANSFORM_WORDS * 4);
        // Compared before last is overwritten below; afterwards the two would always be equal and
        // a moving record would count down as still.
        const b32 still = memcmp(last, words, RENDERER_GPU_TRANSFORM_WORDS * 4) == 0;
        memcpy(last, words, RENDERER_GPU_TRANSFORM_WORDS * 4);
        *motion = still ? (u8)(*motion - 1) : 3;
        if (!*motion) --g->moving_records;
        gpu_staged_buffer_mark_dirty(&g->gpu_transforms, record, 1);
    }
}

// Validates the desc, creates the CPU instance, fills the slot's side arrays, then writes the GPU
// record. With borrowed set, the instance points at that transform record and writes no transform
// itself, so the record's contents are the caller's duty.
u64 renderer_instantiate_core(RendererGeometry* g, const RendererInstanceDesc* desc, const u64* borrowed) {
    RendererSubmesh* s = renderer_get_submesh(g, desc->submesh);
    QV_ASSERT_MSG(s, RENDERER_MSG_INSTANCE_SUBMESH);
    QV_ASSERT_MSG(desc->skinned == 0, RENDERER_MSG_INSTANCE_SKINNED);
    // The desc's material wins over the submesh's. The result is stored in info, so the later
    // unlink names the same material as the link here.
    const u64 material = handle_has_generation(desc->material) ? desc->material : s->material;
    RendererMaterialInfo mi = {};
    const b32 resolved = g->materials.resolve && g->materials.resolve(g->materials.user, material, &mi);
    QV_ASSERT_MSG(resolved, RENDERER_MSG_INSTANCE_MATERIAL);
    const RendererTransform t = renderer_instance_transform(desc);
    // Skinned meshes pass the whole model's box, as their own rest bounds would not contain the
    // posed vertices.
    const aabb local = desc->local_bounds ? *desc->local_bounds : aabb{s->range.layout.aabb_min, s->range.layout.aabb_max};

    RendererInstance inst = {};
    inst.position = t.position;
    inst.rotation = t.rotation;
    inst.scale = t.scale;
    inst.world_bounds = renderer_instance_world_bounds(&local, t.position, t.rotation, t.scale);
    inst.draw_template =
        g->materials.draw_template ? g->materials.draw_template(g->materials.user, material, desc->submesh) : 0;
    inst.flags = renderer_instance_flags(desc, mi.transparent, g->desc.shadows);
    if (borrowed) inst.flags |= RENDERER_INSTANCE_BORROWED_TRANSFORM;
    inst.pass_mask = 0xFF;
    inst.cascade_dirty = 15;
    inst.shadow_lod = 15;  // every view, the camera's row
    inst.mask = renderer_instance_mask(desc->mask);
    const u32 limit = g->desc.max_submesh_instances;
    // The side arrays have this many entries, so the limit also keeps every slot inside them.
    QV_ASSERT_MSG(g->instances.count < limit, RENDERER_MSG_INSTANCE_LIMIT);
    const u64 h = handle_array_add_as(&g->instances, &inst);
    const u32 slot = (u32)h;
    // A new static shadow caster makes cached shadows outdated within its bounds, so the cache's
    // owner is told where. Other instances are not reported.
    if ((inst.flags & RENDERER_INSTANCE_STATIC_SHADOW) && (inst.flags & RENDERER_INSTANCE_CASTS_SHADOW) &&
        g->shadow_cache_changed)
        g->shadow_cache_changed(g->shadow_cache_user, &inst.world_bounds);

    g->transforms[slot] = t;
    g->local_bounds[slot] = local;
    RendererInstanceInfo* info = &g->info[slot];
    memset(info, 0, sizeof(*info));
    info->submesh = desc->submesh;
    info->bone_offset = desc->bone_offset ? (i32)*desc->bone_offset : -1;
    info->sort_priority = desc->sort_priority;
    info->material = material;
    // A borrowing instance keeps this value, which is how renderer_destroy_instance knows there is
    // no record to free.
    info->transform = OA_NO_SPACE;
    if (g->materials.link_instance) g->materials.link_instance(g->materials.user, material, h);

    u32 record;
    if (borrowed) {
        record = (u32)*borrowed;
    } else {
        info->transform = oa_alloc(&g->transform_pool, 1);
        QV_ASSERT_MSG(info->transform != OA_NO_SPACE, RENDERER_MSG_TRANSFORM_POOL);
        // The allocation's offset is itself the record index; the allocation is kept in info
        // because freeing needs it.
        record = oa_offset(info->transform);
        QV_ASSERT(gpu_staged_buffer_ensure_capacity(&g->gpu_transforms, record + 1));
        write_transform(g, record, &t);
    }
    g->transform_record[slot] = record;

    QV_ASSERT(gpu_staged_buffer_ensure_capacity(&g->gpu_instances, slot + 1));
    RendererGpuInstanceFields f = {};
    f.range = &s->range;
    f.material_view = mi.buffer_view;
    f.transform_record = record;
    // Blendshape meshes have this and the weight offset patched afterwards by
    // model_instantiate_meshes.
    f.blendshape_base = BLENDSHAPES_NO_OFFSET;
    // The two sides mark "not skinned" differently: -1 in info, RENDERER_NO_BONES in the GPU
    // record.
    f.bone_offset = desc->bone_offset ? *desc->bone_offset : RENDERER_NO_BONES;
    u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_instances) + (u64)slot * RENDERER_GPU_INSTANCE_WORDS;
    renderer_fill_gpu_instance(words, &f);
    gpu_staged_buffer_mark_dirty(&g->gpu_instances, slot, 1);
    return h;
}

u64 renderer_instantiate(RendererGeometry* g, const RendererInstanceDesc* desc) {
    return renderer_instantiate_core(g, desc, nullptr);
}

void renderer_geometry_set_frame(RendererGeometry* g, u64 frame_counter) {
    // The lowest bit alternates between the two halves, frame 7 giving 1 and frame 8 giving 0.
    // Bones and blendshapes take it from the same counter so that they stay in step.
    g->bones.parity = (u32)(frame_counter & 1);
    blendshapes_set_frame_parity(g->blendshapes, frame_counter);
}

// Instantiates each live submesh of each mesh, then patches in the GPU fields that the core call
// does not set. The handle lists in the rows come from g's allocator and are left to whoever keeps
// the rows.
u32 model_instantiate_meshes(RendererMeshRow* out_rows, RendererGeometry* g, const RendererModel* model,
                             const RendererModelPlacement* pl) {
    const RendererMesh* meshes = (const RendererMesh*)model->meshes.items;
    for (u32 k = 0; k < model->meshes.count; ++k) {
        const RendererMesh* mesh = &meshes[k];
        const b32 blend = handle_has_generation(mesh->blendshape_source);
        RendererMeshRow row = {};
        row.instances = list_make(&g->allocator, 8, sizeof(u64));
        const u64* subs = (const u64*)mesh->submeshes.items;
        for (u32 i = 0; i < mesh->submeshes.count; ++i) {
            const RendererSubmesh* s = renderer_get_submesh(g, subs[i]);
            // A submesh can be destroyed on its own while the model still lists it. Skipping it
            // means a row may hold fewer instances than the mesh has submeshes.
            if (!s) continue;
            RendererInstanceDesc d = {};
            d.submesh = subs[i];
            // A default is used only when the submesh has no material. A mesh that is both
            // blendshaped and skinned takes the blendshape default, as that test comes first.
            d.material = handle_has_generation(s->material) ? s->material
                         : blend ? g->default_materials[RENDERER_DEFAULT_MATERIAL_BLENDSHAPE]
                         : mesh->skinned ? g->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED]
                                         : g->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
            d.position = pl->root.position;
            d.rotation = pl->root.rotation;
            d.scale = pl->root.scale;
            d.casts_shadow = pl->casts_shadow;
            d.static_shadow = pl->static_shadow;
            d.mask = pl->mask;
            d.sort_priority = pl->sort_priority;
            // d.skinned stays 0 because the core call asserts on it; skinning is expressed through
            // the bone offset alone.
            if (mesh->skinned) {
                d.local_bounds = &model->bounds;  // the pose moves vertices anywhere inside the model
                if (pl->bone_offset != RENDERER_NO_BONES) d.bone_offset = &pl->bone_offset;
            }
            // Unattached meshes share the model instance's record, so one write moves them all. A
            // mesh attached to a joint gets its own, which starts at the root placement.
            const u64 h = renderer_instantiate_core(g, &d, mesh->attach_joint == -1 ? &pl->borrowed_transform : nullptr);
            u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_instances) + (u64)(u32)h * RENDERER_GPU_INSTANCE_WORDS;
            // The level goes into bits 8 to 10, clamped to 7 so it cannot spill into higher bits:
            // 3 adds 0x300, 9 adds 0x700.
            words[14] |= (pl->lod_level > 7 ? 7u : pl->lod_level) << 8;
            gpu_staged_buffer_mark_dirty(&g->gpu_instances, (u32)h, 1);
            // Visibility is cleared after creation because the desc built here does not carry it.
            if (!pl->visible) renderer_instance_get(g, h)->flags &= (u8)~RENDERER_INSTANCE_VISIBLE;
            list_push(&row.instances, &h, sizeof(u64));
        }
        if (blend) {
            // One blendshape instance serves the whole mesh, so all its submeshes read the same
            // weights. Without blendshapes the row keeps 0 in both fields.
            row.blendshape_instance = blendshapes_instance_create(g->blendshapes, mesh->blendshape_source);
            row.weight_offset = blendshapes_weight_offset(g->blendshapes, row.blendshape_instance);
            const u64* hs = (const u64*)row.instances.items;
            for (u32 i = 0; i < row.instances.count; ++i) {
                const u32 slot = (u32)hs[i];
                u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_instances) + (u64)slot * RENDERER_GPU_INSTANCE_WORDS;
                // Looks the submesh up through the instance's info, not subs[i]: after a skipped
                // submesh the two lists no longer line up.
                words[12] = renderer_get_submesh(g, g->info[slot].submesh)->blendshape_base;
                words[13] = row.weight_offset;
                gpu_staged_buffer_mark_dirty(&g->gpu_instances, slot, 1);
            }
        }
        out_rows[k] = row;
    }
    return model->meshes.count;
}
