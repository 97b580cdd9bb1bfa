/*
 * Places uploaded models in the scene and keeps their submesh instances in step with them. An
 * instance owns a list of LOD rows, row 0 being the model it was created with, and all rows share
 * one transform record and one bone palette. Setters for transform and pose only store values and
 * mark the instance dirty; renderer_models_prepare then picks the row to show and pushes the
 * changes to the submesh instances. Most other setters walk all rows at once, hidden ones
 * included, so a later row switch needs no catching up for them.
 */
#include "qv/src/engine/rendering/renderer_models.h"

#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/engine/rendering/model_lod.h"
#include "qv/src/engine/rendering/render_math.h"

#include <math.h>

#include <float.h>
#include <string.h>

// Three rows of four floats: an identity rotation with zero translation.
static const f32 bone_identity[RENDERER_BONE_FLOATS] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Creates the instance store on first use, with room for at most 64 instances to begin with and
// max_model_instances as the limit. Lookups must not assume it exists: until the first
// model_instantiate the pointer is null, which renderer_get_model_instance and
// renderer_models_prepare test for.
static RendererModelInstances* store(Renderer* r) {
    if (!r->model_instances) {
        Allocator* a = &r->allocator;
        RendererModelInstances* s = (RendererModelInstances*)a->alloc(a->user, sizeof(RendererModelInstances), 16, 1);
        const u32 max = r->desc.max_model_instances;
        handle_array_init(&s->instances, sizeof(RendererModelInstance), max < 64 ? max : 64, max, a);
        oa_init(&s->bone_pool, r->geometry->desc.max_bones, max * 2 + 1, a);
        r->model_instances = s;
    }
    return r->model_instances;
}

RendererModelInstance* renderer_get_model_instance(Renderer* r, u64 h) {
    if (!r->model_instances) return nullptr;
    return handle_array_get_as<RendererModelInstance>(&r->model_instances->instances, h);
}

// Calls fn for the submesh instances of every LOD row, shown or not. The handle lists are read
// during the walk, so fn must not add or remove rows or instances of this model instance.
void model_instance_each_submesh_instance(Renderer* r, const RendererModelInstance* mi, ModelInstanceVisitFn fn, void* user) {
    for (u32 l = 0; l < mi->lod_count; ++l) {
        const RendererModelLod* row = &mi->lods[l];
        for (u32 k = 0; k < row->mesh_count; ++k) {
            const u64* hs = (const u64*)row->meshes[k].instances.items;
            for (u32 i = 0; i < row->meshes[k].instances.count; ++i) fn(r, hs[i], user);
        }
    }
}

// Shows a row only if the model instance itself is visible, so a LOD switch on a hidden instance
// does not bring it back. A row index out of range is ignored.
void renderer_lod_row_set_visible(Renderer* r, const RendererModelInstance* mi, u32 row, u32 on) {
    if (row >= mi->lod_count) return;
    const b32 visible = on && mi->visible;
    const RendererModelLod* lod = &mi->lods[row];
    for (u32 k = 0; k < lod->mesh_count; ++k) {
        const u64* hs = (const u64*)lod->meshes[k].instances.items;
        for (u32 i = 0; i < lod->meshes[k].instances.count; ++i) renderer_set_instance_visible(r, hs[i], visible);
    }
}

static void write_record(Renderer* r, const RendererModelInstance* mi) {
    RendererGeometry* g = r->geometry;
    const u32 record = oa_offset(mi->transform_alloc);
    // A record holds two transforms back to back, hence the factor 2: record 3 starts at word 6 *
    // RENDERER_GPU_TRANSFORM_WORDS. Only the first is rewritten here; model_instantiate fills
    // both.
    u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_transforms) + (u64)record * 2 * RENDERER_GPU_TRANSFORM_WORDS;
    pack_gpu_transform(words, mi->transform.position, mi->transform.rotation, mi->transform.scale);
    gpu_staged_buffer_mark_dirty(&g->gpu_transforms, record, 1);
    // Reports the record as moved, where model_instantiate reports a fresh one, with equal halves,
    // as settled.
    renderer_geometry_transform_moved(g, record);
}

void model_row_push_transform(Renderer* r, const RendererModelInstance* mi, u32 row) {
    if (row >= mi->lod_count) return;
    const RendererModelLod* lod = &mi->lods[row];
    for (u32 k = 0; k < lod->mesh_count; ++k) {
        const u64* hs = (const u64*)lod->meshes[k].instances.items;
        for (u32 i = 0; i < lod->meshes[k].instances.count; ++i) {
            const RendererInstance* inst = renderer_get_instance(r, hs[i]);
            // A joint-attached mesh has a record of its own, placed by its bone.
            if (inst && (inst->flags & RENDERER_INSTANCE_BORROWED_TRANSFORM))
                renderer_set_instance_transform(r, hs[i], &mi->transform);
        }
    }
}

// Gives the row's skinned instances the model's pose box. Instances with a negative bone offset,
// such as rigid meshes, keep their own bounds.
void model_row_push_bounds(Renderer* r, const RendererModelInstance* mi, u32 row) {
    if (row >= mi->lod_count) return;
    RendererGeometry* g = r->geometry;
    const RendererModelLod* lod = &mi->lods[row];
    for (u32 k = 0; k < lod->mesh_count; ++k) {
        const u64* hs = (const u64*)lod->meshes[k].instances.items;
        for (u32 i = 0; i < lod->meshes[k].instances.count; ++i) {
            RendererInstance* inst = renderer_instance_get(g, hs[i]);
            if (!inst || g->info[(u32)hs[i]].bone_offset < 0) continue;
            // The pose box also stands as the local box, so a later move keeps it.
            g->local_bounds[(u32)hs[i]] = mi->local_bounds;
            // Written directly, because the world box has already been computed once for the whole
            // model.
            inst->world_bounds = mi->world_bounds;
        }
    }
}

// The root transform into the shared record and onto the row's instances (their bounds and flags).
static void push_transform(Renderer* r, const RendererModelInstance* mi, u32 row) {
    write_record(r, mi);
    model_row_push_transform(r, mi, row);
}

// Instantiates a model as one LOD row of mi, using mi's current transform record, palette, lists
// and shadow settings. Those fields must therefore be filled in before the call. The row is
// returned by value and owns its mesh rows until destroy_row releases them.
static RendererModelLod make_row(Renderer* r, const RendererModelInstance* mi, u64 model_handle, f32 coverage, u32 level,
                                 b32 visible) {
    RendererGeometry* g = r->geometry;
    const RendererModel* model = renderer_model_get(g, model_handle);
    RendererModelLod row = {};
    row.model = model_handle;
    row.switch_coverage = coverage;
    // Leaves bit 0x80 clear, so renderer_models_prepare does not update this row while another one
    // is current.
    row.shadow_lod = 15;
    row.mesh_count = model->meshes.count;
    Allocator* a = &g->allocator;
    row.meshes = (RendererMeshRow*)a->alloc(a->user, (u64)(row.mesh_count ? row.mesh_count : 1) * sizeof(RendererMeshRow), 16, 1);
    RendererModelPlacement pl = {};
    pl.root = mi->transform;
    // The row refers to the instance's shared record, which is why one write_record moves the
    // borrowing submeshes of all rows.
    pl.borrowed_transform = oa_offset(mi->transform_alloc);
    pl.bone_offset = mi->palette_first;
    pl.lod_level = level;
    pl.visible = visible;
    pl.casts_shadow = mi->cast_shadows;
    pl.static_shadow = mi->static_shadow;
    pl.mask = mi->render_lists;
    pl.sort_priority = mi->sort_priority;
    model_instantiate_meshes(row.meshes, g, model, &pl);
    return row;
}

// Releases the submesh instances and blendshape instance of each mesh before freeing the arrays
// that hold their handles. The row is zeroed afterwards, so its mesh_count of 0 makes a later walk
// over it do nothing.
static void destroy_row(Renderer* r, RendererModelLod* row) {
    Allocator* a = &r->geometry->allocator;
    for (u32 k = 0; k < row->mesh_count; ++k) {
        RendererMeshRow* m = &row->meshes[k];
        const u64* hs = (const u64*)m->instances.items;
        for (u32 i = 0; i < m->instances.count; ++i) renderer_destroy_instance(r, hs[i]);
        if (handle_has_generation(m->blendshape_instance))
            blendshapes_instance_release(r->geometry->blendshapes, m->blendshape_instance);
        if (a->free) a->free(a->user, m->instances.items);
    }
    if (a->free) a->free(a->user, row->meshes);
    memset(row, 0, sizeof(*row));
}

// Appends a copy of the row, which hands its mesh array to the instance. Growth doubles the
// capacity (8, 16, 32) and can move the array, so a pointer into mi->lods must not be kept across
// this call.
static void push_row(RendererModelInstance* mi, const RendererModelLod* row) {
    if (mi->lod_count == mi->lod_capacity) {
        const u32 cap = mi->lod_capacity ? mi->lod_capacity * 2 : 8;
        mi->lods = (RendererModelLod*)mi->allocator->realloc(mi->allocator->user, mi->lods, (u64)cap * sizeof(RendererModelLod), 1);
        mi->lod_capacity = cap;
    }
    mi->lods[mi->lod_count++] = *row;
}

// Fills a new palette so that it is valid before the first set_bones. With two halves, parity is
// switched so that both are written, and then restored, because other writers to the bones use it
// as well.
static void write_identity_bones(Renderer* r, u32 first, u32 count) {
    RendererBones* b = &r->geometry->bones;
    const u32 parity = b->parity;
    for (u32 half = 0; half < (b->two_halves ? 2u : 1u); ++half) {
        b->parity = half;
        for (u32 i = 0; i < count; ++i) renderer_set_bones(b, first + i, bone_identity, 1);
    }
    b->parity = parity;
}

// Creates the instance in dependency order: settings, then the bone palette, then the transform
// record, and last row 0, which refers to all of them. Running out of instances, bones or
// transform records is an assertion, as is an invalid model handle; no failure is returned to the
// caller.
u64 model_instantiate(Renderer* r, const ModelInstanceDesc* desc) {
    RendererGeometry* g = r->geometry;
    const RendererModel* model = renderer_model_get(g, desc->model);
    QV_ASSERT_MSG(model, RENDERER_MODEL_MSG_INVALID_MODEL);
    RendererModelInstances* s = store(r);
    QV_ASSERT_MSG(s->instances.count < r->desc.max_model_instances, RENDERER_MODEL_MSG_INSTANCE_LIMIT,
                  r->desc.max_model_instances);
    RendererModelInstance mi = {};
    mi.model = desc->model;
    mi.transform = desc->transform;
    // A scale of zero on all three axes is taken as no transform given, and the whole transform
    // becomes the identity: position (5, 0, 0) with scale (0, 0, 0) ends up at the origin. A
    // single zero axis is left alone.
    if (mi.transform.scale.x == 0.0f && mi.transform.scale.y == 0.0f && mi.transform.scale.z == 0.0f)
        mi.transform = RendererTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    mi.local_bounds = model->bounds;
    mi.world_bounds = renderer_instance_world_bounds(&mi.local_bounds, mi.transform.position, mi.transform.rotation,
                                                     mi.transform.scale);
    mi.render_lists = renderer_instance_mask(desc->render_lists);
    mi.cast_shadows = desc->cast_shadows && r->desc.shadows_enabled;
    mi.static_shadow = desc->static_shadow && r->desc.shadows_enabled;
    mi.sort_priority = desc->sort_priority;
    mi.visible = 1;
    mi.extra_bones = desc->extra_bones;
    mi.palette_first = RENDERER_MODEL_NO_PALETTE;
    // Stays at this value for an instance without bones and for a borrower, which is how the
    // destroy path knows there is nothing to return to the pool.
    mi.palette_alloc = OA_NO_SPACE;
    if (handle_has_generation(desc->bone_source)) {
        const RendererModelInstance* src = renderer_get_model_instance(r, desc->bone_source);
        // The source must own its palette, so borrowing cannot be chained from one borrower to
        // another. Extra bones are refused too, since the range was sized for the source.
        QV_ASSERT_MSG(src && src->palette_first != RENDERER_MODEL_NO_PALETTE && !src->borrowed,
                      RENDERER_MODEL_MSG_SOURCE_NO_PALETTE);
        QV_ASSERT_MSG(desc->extra_bones == 0, RENDERER_MODEL_MSG_BORROWED_EXTRA);
        mi.palette_first = src->palette_first;
        mi.model_bones = src->model_bones;
        mi.borrowed = 1;
    } else if (model->skeleton || desc->extra_bones) {
        // A model without a skeleton still gets a palette when the caller asks for extra bones.
        // With 52 model bones and 4 extra, 56 consecutive entries are reserved.
        const u32 bones = model->bone_count + desc->extra_bones;
        mi.palette_alloc = oa_alloc(&s->bone_pool, bones);
        QV_ASSERT_MSG(mi.palette_alloc != OA_NO_SPACE, RENDERER_MODEL_MSG_BONE_OVERFLOW);
        mi.palette_first = oa_offset(mi.palette_alloc);
        mi.model_bones = model->bone_count;
        write_identity_bones(r, mi.palette_first, bones);
    }
    mi.transform_alloc = oa_alloc(&g->transform_pool, 1);
    QV_ASSERT_MSG(mi.transform_alloc != OA_NO_SPACE, RENDERER_MSG_TRANSFORM_POOL);
    QV_ASSERT(gpu_staged_buffer_ensure_capacity(&g->gpu_transforms, oa_offset(mi.transform_alloc) + 1));
    {
        const u32 record = oa_offset(mi.transform_alloc);
        u32* words = (u32*)gpu_staged_buffer_ptr(&g->gpu_transforms) + (u64)record * 2 * RENDERER_GPU_TRANSFORM_WORDS;
        pack_gpu_transform(words, mi.transform.position, mi.transform.rotation, mi.transform.scale);
        // Both halves of a new record start out equal, whatever the recycled record held before.
        memcpy(words + RENDERER_GPU_TRANSFORM_WORDS, words, RENDERER_GPU_TRANSFORM_WORDS * 4);
        gpu_staged_buffer_mark_dirty(&g->gpu_transforms, record, 1);
        renderer_geometry_transform_settled(g, record);
    }
    mi.allocator = &r->allocator;
    mi.lod_capacity = r->desc.model_instance_part_capacity ? r->desc.model_instance_part_capacity : 8;
    mi.lods = (RendererModelLod*)mi.allocator->alloc(mi.allocator->user, (u64)mi.lod_capacity * sizeof(RendererModelLod), 16, 1);
    // make_row reads mi by pointer while it is still a local, so this comes after the allocations.
    // FLT_MAX sets row 0's switch coverage to the largest finite value, and the row starts out
    // visible as level 0.
    const RendererModelLod row0 = make_row(r, &mi, desc->model, FLT_MAX, 0, 1);
    push_row(&mi, &row0);
    return handle_array_add_as(&s->instances, &mi);
}

// Rows go first, since their submesh instances use the transform record and palette released after
// them. An unknown handle is ignored.
void renderer_destroy_model_instance(Renderer* r, u64 h) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    for (u32 l = 0; l < mi->lod_count; ++l) destroy_row(r, &mi->lods[l]);
    if (mi->allocator->free) mi->allocator->free(mi->allocator->user, mi->lods);
    oa_free(&r->geometry->transform_pool, mi->transform_alloc);
    // Only an owner returns its palette; a borrower's palette_first lies in the source's range.
    if (!mi->borrowed && mi->palette_alloc != OA_NO_SPACE) oa_free(&r->model_instances->bone_pool, mi->palette_alloc);
    handle_array_remove(&r->model_instances->instances, sizeof(RendererModelInstance), h);
}

// Uploads the asset if needed and appends it as a hidden row, whose LOD level is its index in the
// list. It is shown once renderer_models_prepare picks it.
void add_lod(Renderer* r, AssetSystem* assets, u64 h, u64 asset, f32 switch_coverage) {
    if (!renderer_get_model_instance(r, h)) return;
    const u64 model = upload_model_asset(r, assets, asset, 0);
    if (!model) {
        // A damaged file was refused and logged by the upload: the instance keeps the rows it has.
        QV_ERROR("rendering", RENDERER_MODEL_MSG_ADD_LOD);
        return;
    }
    // Looked up again after the upload instead of holding a pointer across it; the first lookup
    // only spares the upload for a handle that is gone.
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    const RendererModelLod row = make_row(r, mi, model, switch_coverage, mi->lod_count, 0);
    push_row(mi, &row);
}

// Switches the visible row. Rows that are not current may have missed earlier moves and poses, so
// the new one gets the transform and, with a palette, the pose box at the moment it appears.
// Asking for the current row does nothing, not even a transform push.
static void show_row(Renderer* r, RendererModelInstance* mi, u32 row) {
    if (row == mi->current_lod) return;
    renderer_lod_row_set_visible(r, mi, mi->current_lod, 0);
    renderer_lod_row_set_visible(r, mi, row, 1);
    mi->current_lod = row;
    push_transform(r, mi, row);
    if (mi->palette_first != RENDERER_MODEL_NO_PALETTE) model_row_push_bounds(r, mi, row);
    mi->transform_dirty = 0;
}

// Replaces the rows after row 0 while keeping the leading ones that already match. With rows base,
// A, B and entries A, C, row A stays with its new coverage, B is destroyed and C is added. Entry i
// corresponds to row i + 1.
void set_lods(Renderer* r, AssetSystem* assets, u64 h, const ModelLodEntry* entries, u32 count) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    {
        ScratchScope scope;
        tctx_scratch_begin(&scope, nullptr);
        f32* c = (f32*)scope.allocator.alloc(scope.allocator.user, (u64)(count ? count : 1) * 4, 16, 0);
        for (u32 i = 0; i < count; ++i) c[i] = entries[i].switch_coverage;
        // The coverages are checked as a list before anything changes, so a rejected list leaves
        // the instance with its present rows. The scratch memory is released before the early
        // return.
        const u32 bad = model_lod_check(c, count);
        tctx_temp_end(&scope.temp);
        if (bad) return;
    }
    // Going back to row 0 first keeps current_lod from pointing at a row that is destroyed below.
    show_row(r, mi, 0);
    mi->coverage = 0.0f;
    u32 k = 1;
    for (; k < mi->lod_count && k - 1 < count; ++k) {
        // The first mismatch ends the reuse, even if a later row would match, because a row's
        // position is also its LOD level.
        if (mi->lods[k].model != renderer_find_model_for_asset(r, entries[k - 1].asset) || !mi->lods[k].model) break;
        mi->lods[k].switch_coverage = entries[k - 1].switch_coverage;
    }
    for (u32 d = k; d < mi->lod_count; ++d) destroy_row(r, &mi->lods[d]);
    if (mi->lod_count > k) mi->lod_count = k;
    for (u32 e = k - 1; e < count; ++e) {
        add_lod(r, assets, h, entries[e].asset, entries[e].switch_coverage);
        // add_lod works from the handle, so the local pointer is refreshed after each call.
        mi = renderer_get_model_instance(r, h);
    }
}

// Tells whether set_lods with these entries would have nothing to change: same number, same
// coverages and same live models in the same order. If add_lod refused an entry, the counts differ
// and this stays false.
b32 model_instance_lods_match(Renderer* r, u64 h, const ModelLodEntry* entries, u32 count) {
    const RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi || mi->lod_count != count + 1) return 0;
    for (u32 i = 0; i < count; ++i) {
        const RendererModelLod* row = &mi->lods[i + 1];
        if (row->switch_coverage != entries[i].switch_coverage) return 0;
        const u64 model = renderer_find_model_for_asset(r, entries[i].asset);
        if (!model || row->model != model) return 0;
    }
    return 1;
}

// Copies the rows' switch coverages into a plain array for model_lod_pick. No more than the first
// 256 rows take part, which bounds the stack array.
u32 model_instance_pick_lod(const RendererModelInstance* mi, u32 current, f32 coverage) {
    f32 c[256];
    const u32 n = mi->lod_count < 256 ? mi->lod_count : 256;
    for (u32 i = 0; i < n; ++i) c[i] = mi->lods[i].switch_coverage;
    return model_lod_pick(c, n, current, coverage);
}

// Gate for writing bones: null for a dead handle or an instance without a palette, and an
// assertion for a borrower, whose writes would change the source's pose.
static RendererModelInstance* own_palette(Renderer* r, u64 h, const char* borrowed_msg) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi || mi->palette_first == RENDERER_MODEL_NO_PALETTE) return nullptr;
    QV_ASSERT_MSG(!mi->borrowed, "%", borrowed_msg);
    return mi;
}

// Writes bones from the start of the palette; matrices beyond the model's and the extra bones are
// dropped, so a neighbouring palette is not overwritten.
void set_bones(Renderer* r, u64 h, const f32* matrices, u32 count) {
    RendererModelInstance* mi = own_palette(r, h, RENDERER_MSG_BONES_BORROWED);
    if (!mi) return;
    const u32 room = mi->model_bones + mi->extra_bones;
    renderer_set_bones(&r->geometry->bones, mi->palette_first, matrices, count < room ? count : room);
    mi->pose_dirty = 1;
    // Stored plus one so that the initial 0 never matches a frame: a write in frame 0 stores 1,
    // which model_instance_bones_written compares with the current counter plus one.
    mi->bones_frame = (u64)r->frame_counter + 1;
}

void set_bones_range(Renderer* r, u64 h, u32 first, const f32* matrices, u32 count) {
    RendererModelInstance* mi = own_palette(r, h, RENDERER_MODEL_MSG_SET_BONES_RANGE_BORROWED);
    if (!mi) return;
    const u32 room = mi->model_bones + mi->extra_bones;
    // This has to come before room - first, which would wrap around in unsigned arithmetic. With
    // room for 10, first 8 and count 5, two matrices are written. Unlike set_bones, a range write
    // does not update bones_frame.
    if (first >= room) return;
    renderer_set_bones(&r->geometry->bones, mi->palette_first + first, matrices, count < room - first ? count : room - first);
    mi->pose_dirty = 1;
}

b32 model_instance_bones_written(Renderer* r, u64 h) {
    const RendererModelInstance* mi = renderer_get_model_instance(r, h);
    return mi && mi->bones_frame == (u64)r->frame_counter + 1;
}

// Passes the current world box to the callback when a visible instance casts static shadows.
// Callers changing the box call it before and after, so that both the area left and the area
// entered are covered.
static void report(Renderer* r, const RendererModelInstance* mi) {
    if (mi->visible && mi->static_shadow && r->caster_bounds_changed)
        r->caster_bounds_changed(r->caster_bounds_user, &mi->world_bounds);
}

void model_instance_set_transform(Renderer* r, u64 h, const RendererTransform* t) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    // Byte-wise equality: an identical transform neither dirties the instance nor reports its
    // bounds.
    if (!mi || memcmp(&mi->transform, t, sizeof(*t)) == 0) return;
    report(r, mi);
    mi->transform = *t;
    mi->world_bounds = renderer_instance_world_bounds(&mi->local_bounds, t->position, t->rotation, t->scale);
    report(r, mi);
    // The world box is already up to date here, but the GPU record and the submesh instances wait
    // for renderer_models_prepare, so several moves in one frame cost one push.
    mi->transform_dirty = 1;
}

void model_instance_set_visible(Renderer* r, u64 h, b32 visible) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi || (mi->visible != 0) == (visible != 0)) return;
    // Does not go through report, which stays silent for a hidden instance: at this point
    // mi->visible still has its old value, so an instance being shown would go unreported.
    if (mi->static_shadow && r->caster_bounds_changed) r->caster_bounds_changed(r->caster_bounds_user, &mi->world_bounds);
    // Must be stored before the row is updated, because renderer_lod_row_set_visible combines its
    // argument with mi->visible.
    mi->visible = visible ? 1 : 0;
    renderer_lod_row_set_visible(r, mi, mi->current_lod, mi->visible);
}

// The visitors read their value through an untyped pointer, so the variable a setter passes must
// have exactly the type in the cast: u32 here, i16 for the priority and u64 for the material.
static void visit_casts(Renderer* r, u64 inst, void* user) { renderer_set_instance_cast_shadows(r, inst, *(u32*)user); }
static void visit_priority(Renderer* r, u64 inst, void* user) { renderer_set_instance_sort_priority(r, inst, *(i16*)user); }
static void visit_material(Renderer* r, u64 inst, void* user) { renderer_set_instance_material(r, inst, *(u64*)user); }

void model_instance_set_cast_shadows(Renderer* r, u64 h, b32 casts) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    // Comes out as 0 or 1, and as 0 whenever the renderer runs without shadows. Bounds are
    // reported only on a real change, while the submesh instances are written either way.
    u32 value = casts && r->desc.shadows_enabled;
    if (mi->static_shadow && value != mi->cast_shadows) report(r, mi);
    mi->cast_shadows = value;
    model_instance_each_submesh_instance(r, mi, visit_casts, &value);
}

void model_instance_set_sort_priority(Renderer* r, u64 h, i16 priority) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi || mi->sort_priority == priority) return;
    mi->sort_priority = priority;
    model_instance_each_submesh_instance(r, mi, visit_priority, &priority);
}

// Overrides the material on the rows that exist now. The model instance keeps no copy, so a row
// added later starts with its own model's materials.
void model_instance_set_material(Renderer* r, u64 h, u64 material) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    model_instance_each_submesh_instance(r, mi, visit_material, &material);
}

// Takes the box in model space. The world box follows at once, and the skinned submesh instances
// receive it in renderer_models_prepare through pose_dirty.
void model_instance_set_pose_bounds(Renderer* r, u64 h, const aabb* bounds) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    mi->local_bounds = *bounds;
    mi->world_bounds = renderer_instance_world_bounds(bounds, mi->transform.position, mi->transform.rotation, mi->transform.scale);
    mi->pose_dirty = 1;
}

// Applies the fields whose has_ flag is set, transform first, so that a visibility change in the
// same update reports the new bounds.
void model_instance_apply(Renderer* r, u64 h, const ModelInstanceUpdate* u) {
    if (u->has_transform) model_instance_set_transform(r, h, &u->transform);
    if (u->has_visible) model_instance_set_visible(r, h, u->visible);
    if (u->has_cast_shadows) model_instance_set_cast_shadows(r, h, u->cast_shadows);
}

// Per-frame step that turns pending changes into GPU records and submesh bounds. For each instance
// it refreshes the box, measures screen coverage, switches the LOD row if needed, and then pushes
// what is still dirty. Without a camera nothing counts as seen, so the rows stay as they are, but
// the pushes still happen.
void renderer_models_prepare(Renderer* r, const Camera* cam) {
    if (!r->model_instances) return;
    HandleArray* arr = &r->model_instances->instances;
    CpuCullFrusta frusta = {};
    if (cam) {
        frusta.views[0] = cam->frustum;
        frusta.view_count = 1;
    }
    for (u32 i = 0; i < arr->count; ++i) {
        RendererModelInstance* mi = (RendererModelInstance*)handle_array_at(arr, sizeof(RendererModelInstance), i);
        // A posed skinned model is culled by its pose box, not by its bind-pose bounds.
        const b32 posed = mi->pose_dirty && mi->palette_first != RENDERER_MODEL_NO_PALETTE;
        if (posed)
            mi->world_bounds = renderer_instance_world_bounds(&mi->local_bounds, mi->transform.position,
                                                              mi->transform.rotation, mi->transform.scale);
        const b32 listed = (mi->render_lists & r->active_render_lists) != 0;
        const b32 seen = mi->visible && listed && cam && cpu_cull_test_aabb(&frusta, &mi->world_bounds);
        mi->coverage = seen ? renderer_screen_coverage(&mi->world_bounds, cam) : 0.0f;
        // An instance that is hidden, unlisted or outside the view keeps its row. Passing the
        // current row along lets the choice depend on it.
        if (seen && mi->lod_count >= 2) show_row(r, mi, model_instance_pick_lod(mi, mi->current_lod, mi->coverage));
        if (!mi->transform_dirty && !posed) continue;
        // One write serves all rows, since they share the record; the loop below only updates the
        // submesh instances.
        if (mi->transform_dirty) write_record(r, mi);
        for (u32 row = 0; row < mi->lod_count; ++row) {
            // The current row, and the rows only shadow views draw.
            if (row != mi->current_lod && !(mi->lods[row].shadow_lod & 0x80u)) continue;
            if (mi->transform_dirty) model_row_push_transform(r, mi, row);
            if (posed) model_row_push_bounds(r, mi, row);
        }
        mi->transform_dirty = 0;
        mi->pose_dirty = 0;
    }
}

// Column-major 4x4 product a x b.
static mat4 mul4(const mat4& a, const mat4& b) {
    mat4 o = {};
    for (u32 c = 0; c < 4; ++c)
        for (u32 r = 0; r < 4; ++r) {
            f32 s = 0.0f;
            for (u32 k = 0; k < 4; ++k) s += a.m[4 * k + r] * b.m[4 * c + k];
            o.m[4 * c + r] = s;
        }
    return o;
}

// Translation, axis lengths (all negated for a left-handed basis) and the rotation of the
// normalised axes.
static RendererTransform decompose(const mat4& w) {
    RendererTransform t = {};
    t.position = vec3{w.m[12], w.m[13], w.m[14]};
    f32 axes[3][3];
    f32 len[3];
    for (u32 c = 0; c < 3; ++c) {
        for (u32 r = 0; r < 3; ++r) axes[c][r] = w.m[4 * c + r];
        len[c] = sqrtf(axes[c][0] * axes[c][0] + axes[c][1] * axes[c][1] + axes[c][2] * axes[c][2]);
    }
    // Determinant of the upper 3x3 part; a negative value means the basis is mirrored, which no
    // rotation alone can express.
    const f32 det = axes[0][0] * (axes[1][1] * axes[2][2] - axes[1][2] * axes[2][1]) -
                    axes[1][0] * (axes[0][1] * axes[2][2] - axes[0][2] * axes[2][1]) +
                    axes[2][0] * (axes[0][1] * axes[1][2] - axes[0][2] * axes[1][1]);
    const f32 sign = det < 0.0f ? -1.0f : 1.0f;
    f32 rot[9];  // row-major
    for (u32 c = 0; c < 3; ++c) {
        // Dividing by the signed length keeps scale times rotation equal to the original axis. For
        // a diagonal of (-2, 1, 1) the determinant is -2, the scale becomes (-2, -1, -1) and the
        // rotation's diagonal (1, -1, -1), a proper half turn about x. An axis of zero length
        // gives a zero column instead of a division by zero.
        const f32 inv = len[c] > 0.0f ? sign / len[c] : 0.0f;
        for (u32 r = 0; r < 3; ++r) rot[3 * r + c] = axes[c][r] * inv;
    }
    t.scale = vec3{sign * len[0], sign * len[1], sign * len[2]};
    t.rotation = quat_from_mat3(rot);
    return t;
}

// Places joint-attached meshes by the given joint matrices, which are indexed by joint and
// relative to the model's root. It runs over all rows, so a row that becomes current later already
// has its attached meshes in place. The instance's stored transform is used, so set that first.
void model_instance_sync_bone_attachments(Renderer* r, u64 h, const mat4* bones, u32 bone_count) {
    const RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    mat4 root = {};
    {
        f32 m3[9];
        quat_to_mat3(m3, mi->transform.rotation);
        const f32 s[3] = {mi->transform.scale.x, mi->transform.scale.y, mi->transform.scale.z};
        for (u32 c = 0; c < 3; ++c)
            for (u32 row = 0; row < 3; ++row) root.m[4 * c + row] = m3[3 * row + c] * s[c];
        root.m[12] = mi->transform.position.x;
        root.m[13] = mi->transform.position.y;
        root.m[14] = mi->transform.position.z;
        root.m[15] = 1.0f;
    }
    for (u32 l = 0; l < mi->lod_count; ++l) {
        const RendererModelLod* row = &mi->lods[l];
        const RendererModel* model = renderer_model_get(r->geometry, row->model);
        // Each row has its own model, and one without attached meshes is skipped before any matrix
        // work.
        if (!model || !model->attached_meshes) continue;
        const RendererMesh* meshes = (const RendererMesh*)model->meshes.items;
        for (u32 k = 0; k < row->mesh_count && k < model->meshes.count; ++k) {
            const i32 j = meshes[k].attach_joint;
            // Covers meshes that follow no joint (-1) and joints beyond the matrices the caller
            // supplied; the latter keep their last transform.
            if (j < 0 || (u32)j >= bone_count) continue;
            // Read from right to left: the mesh's offset from its joint, then the joint's matrix,
            // then the model's root, which leads to world space. The result is split up again
            // because instances store position, rotation and scale.
            const RendererTransform t = decompose(mul4(mul4(root, bones[j]), meshes[k].attach_local));
            const u64* hs = (const u64*)row->meshes[k].instances.items;
            for (u32 i = 0; i < row->meshes[k].instances.count; ++i) renderer_set_instance_transform(r, hs[i], &t);
        }
    }
}

// Sets the weights of one mesh index in all rows, through the overload that takes a blendshape
// instance. Rows with fewer meshes, or whose mesh has no blendshapes, are skipped.
void blendshapes_set_weights(Renderer* r, u64 h, u32 mesh, const f32* weights, u32 count) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    for (u32 l = 0; l < mi->lod_count; ++l) {
        const RendererModelLod* row = &mi->lods[l];
        if (mesh >= row->mesh_count || !handle_has_generation(row->meshes[mesh].blendshape_instance)) continue;
        blendshapes_set_weights(r->geometry->blendshapes, row->meshes[mesh].blendshape_instance, weights, count);
    }
    mi->weights_written = 1;
}

// These two read a u8, so the setters below pass the address of their u8 parameter directly.
static void visit_pass_mask(Renderer* r, u64 inst, void* user) { renderer_set_instance_pass_mask(r, inst, *(u8*)user); }
static void visit_draw_byte(Renderer* r, u64 inst, void* user) { renderer_set_instance_draw_byte(r, inst, *(u8*)user); }

void model_instance_set_pass_mask(Renderer* r, u64 h, u8 mask) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (mi) model_instance_each_submesh_instance(r, mi, visit_pass_mask, &mask);
}

void model_instance_set_draw_byte(Renderer* r, u64 h, u8 value) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (mi) model_instance_each_submesh_instance(r, mi, visit_draw_byte, &value);
}

static void visit_static(Renderer* r, u64 inst, void* user) { renderer_set_instance_static_shadow(r, inst, *(u32*)user); }
static void visit_lists(Renderer* r, u64 inst, void* user) { renderer_set_instance_render_lists(r, inst, *(u8*)user); }
static void visit_override(Renderer* r, u64 inst, void* user) { renderer_set_instance_projection_override(r, inst, *(u32*)user); }

void model_instance_set_static_shadow(Renderer* r, u64 h, b32 is_static) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    // Instances of models with bones never cache shadows.
    u32 value = is_static && r->desc.shadows_enabled && mi->model_bones == 0;
    if (value == mi->static_shadow) return;
    mi->static_shadow = value;
    model_instance_each_submesh_instance(r, mi, visit_static, &value);
}

void model_instance_set_render_lists(Renderer* r, u64 h, u8 mask) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    // Kept on the instance as well, because renderer_models_prepare tests it against the active
    // lists and make_row gives it to rows added later.
    mi->render_lists = mask;
    model_instance_each_submesh_instance(r, mi, visit_lists, &mask);
}

void model_instance_set_projection_override(Renderer* r, u64 h, b32 on) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    // Normalised to a u32 of 0 or 1, the type visit_override reads.
    u32 value = on ? 1 : 0;
    model_instance_each_submesh_instance(r, mi, visit_override, &value);
}

// Applies to the same mesh and submesh index in every row. LOD models may have fewer meshes or
// submeshes, so the pair is tested per row and a row without it is left as it is.
void model_instance_set_submesh_material(Renderer* r, u64 h, u32 mesh, u32 submesh, u64 material) {
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    if (!mi) return;
    for (u32 l = 0; l < mi->lod_count; ++l) {
        const RendererModelLod* row = &mi->lods[l];
        if (mesh < row->mesh_count && submesh < row->meshes[mesh].instances.count)
            renderer_set_instance_material(r, ((const u64*)row->meshes[mesh].instances.items)[submesh], material);
    }
}
