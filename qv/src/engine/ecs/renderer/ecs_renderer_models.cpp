// Renderable spawning and model references: resolution into renderer models and instances,
// levels of detail, submesh and node children, and the release of the resolved state.
#include <float.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Model asset reads

static const void* table_of(const char* path, const char* table, const BlobPtr* p, const char* type, u32 size,
                            u32* count, b32* ok) {
    const void* data = nullptr;
    // The flag is only ever cleared, so a caller can run several reads with one flag and test it
    // once at the end.
    if (!renderer_blob_read_table(path, table, p, type, size, 0xffffffffu, &data, count)) *ok = 0;
    return data;
}

// Gives messages a printable name in each case: a missing or empty path is replaced by a fixed
// text, so the result is never null.
const char* ecs_asset_name(AssetSystem* assets, u64 asset) {
    const char* p = asset_get_path(assets, asset);
    return p && p[0] ? p : RENDERER_MODEL_MSG_UNKNOWN_ASSET;
}

// Checks the model's tables and adds up what the callers need to choose a path: meshes, submeshes,
// joints, skin binds and blendshape targets. The mesh pointer leads into the asset's own data, so
// the view owns nothing and lasts only as long as that data.
b32 ecs_model_view(AssetSystem* assets, u64 asset, EcsModelView* out) {
    *out = {};
    const ModelBlobAsset* m = (const ModelBlobAsset*)asset_get_data(assets, asset);
    if (!m) return 0;
    const char* path = ecs_asset_name(assets, asset);
    b32 ok = 1;
    out->meshes = (const MeshBlobAsset*)table_of(path, "meshes", &m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset),
                                                 &out->mesh_count, &ok);
    // Only the check and the count matter for joints and skin binds, so the returned table
    // pointers are ignored.
    table_of(path, "joints", &m->joints, "JointBlobAsset", sizeof(JointBlobAsset), &out->joint_count, &ok);
    table_of(path, "skin_binds", &m->skin_binds, "SkinBindBlobAsset", sizeof(SkinBindBlobAsset), &out->skin_bind_count,
             &ok);
    // Testing ok in the condition keeps the loop from touching the mesh table after a failed read,
    // and stops it at the first bad mesh.
    for (u32 k = 0; ok && k < out->mesh_count; ++k) {
        u32 subs = 0, targets = 0;
        table_of(path, "submeshes", &out->meshes[k].submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset), &subs, &ok);
        table_of(path, "blendshape_targets", &out->meshes[k].blendshape_targets, "BlendshapeTarget",
                 sizeof(BlendshapeTarget), &targets, &ok);
        out->submesh_count += subs;
        out->target_count += targets;
    }
    // The result is all or nothing: after a failed table the caller finds zero counts, not the
    // sums gathered so far.
    if (!ok) *out = {};
    return ok;
}

// Reads the node table separately from ecs_model_view, as only node spawning needs it. A return of
// 0 means that neither the pointer nor the count may be used.
b32 ecs_model_nodes(AssetSystem* assets, u64 asset, const ModelNodeBlobAsset** nodes, u32* count) {
    *nodes = nullptr;
    *count = 0;
    const ModelBlobAsset* m = (const ModelBlobAsset*)asset_get_data(assets, asset);
    if (!m) return 0;
    b32 ok = 1;
    *nodes = (const ModelNodeBlobAsset*)table_of(ecs_asset_name(assets, asset), "nodes", &m->nodes, "ModelNodeBlobAsset",
                                                 sizeof(ModelNodeBlobAsset), count, &ok);
    return ok;
}

// Finds a submesh by its index across all meshes, or returns null past the end. It reads the blob
// directly, so the view must come from a successful ecs_model_view. With meshes of 3 and 2
// submeshes, flat 4 is the second submesh of the second mesh.
const SubMeshBlobAsset* ecs_model_submesh(const EcsModelView* view, u32 flat) {
    for (u32 k = 0; k < view->mesh_count; ++k) {
        const BlobPtr* p = &view->meshes[k].submeshes;
        const u32 n = p->size / (u32)sizeof(SubMeshBlobAsset);
        // The offset counts from the address of the BlobPtr itself, not from the start of the
        // asset, so the pointer must not be taken from a copy.
        if (flat < n) return (const SubMeshBlobAsset*)((const u8*)p + p->offset) + flat;
        flat -= n;
    }
    return nullptr;
}

// Stricter than asset_is_ready alone: the asset's data must be there too.
static b32 asset_ready(AssetSystem* assets, u64 handle) {
    return ecs_handle_set(handle) && asset_is_ready(assets, handle) && asset_get_data(assets, handle);
}

// The material an instance of a static submesh gets: the given one, else the submesh's own, else
// the plain default (as a model instance chooses for its static submeshes).
static u64 submesh_material(Renderer* r, u64 submesh, u64 material) {
    if (ecs_handle_set(material)) return material;
    const RendererSubmesh* s = renderer_get_submesh(r->geometry, submesh);
    // An unknown submesh ends at the plain default as well, so the caller need not check it first.
    return s && ecs_handle_set(s->material) ? s->material : r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
}

// ---------------------------------------------------------------------------
// Levels of detail

u32 ecs_model_ref_lods(const EcsModelRef* ref, AssetSystem* assets, ModelLodEntry out[ECS_MODEL_EXTRA_LODS],
                       b32* pending) {
    *pending = 0;
    // Entries past ECS_MODEL_EXTRA_LODS are ignored, which also bounds the writes to out.
    const u32 n = ref->extra_lods.count < ECS_MODEL_EXTRA_LODS ? ref->extra_lods.count : ECS_MODEL_EXTRA_LODS;
    // The largest float lets any positive finite coverage below it pass as the first level.
    f32 last = FLT_MAX;
    u32 count = 0;
    for (u32 i = 0; i < n; ++i) {
        const EcsModelLodEntry* e = &ref->extra_lods.entries[i];
        if (!ecs_handle_set(e->model.handle)) continue;
        // A level still loading is reported and skipped, and the later ones are still collected.
        // The caller thus gets a usable list now and knows to ask again.
        if (!asset_is_ready(assets, e->model.handle)) {
            *pending = 1;
            continue;
        }
        const f32 c = e->switch_coverage;
        // Coverages must be positive and strictly falling: of 0.5, 0.6 and 0.2, the first and last
        // are kept. The comparisons are written negated so that a NaN, for which both are false,
        // is rejected too.
        if (!(c > 0.0f) || !(c < last)) continue;
        out[count++] = ModelLodEntry{e->model.handle, c};
        last = c;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Resolution

// Identity skinning buffers for a skinned model; 0 when the pool is out of room (nothing kept).
static b32 make_skinned(Allocator* a, u32 joints, u32 palette, EcsSkinnedModel* out) {
    *out = {};
    if (!a) return 0;
    // A palette entry is a 3x4 matrix of 12 floats, a joint matrix has 16. Widening to 64 bits
    // first keeps the byte counts from wrapping.
    f32* pal = (f32*)a->alloc(a->user, (u64)palette * 12 * sizeof(f32), 16, 1);
    f32* mats = (f32*)a->alloc(a->user, (u64)joints * 16 * sizeof(f32), 16, 1);
    JointPose* poses = (JointPose*)a->alloc(a->user, (u64)joints * sizeof(JointPose), 16, 1);
    // The three buffers are kept together or not at all, so those that were allocated are returned
    // to the pool when one is missing.
    if (!pal || !mats || !poses) {
        void* made[3] = {pal, mats, poses};
        for (void* p : made)
            if (p) a->free(a->user, p);
        return 0;
    }
    // Only the diagonal is written, at offsets 0, 5 and 10 of each 12 floats. The rest of the
    // matrix must already be zero.
    for (u32 i = 0; i < palette; ++i)
        for (u32 r = 0; r < 3; ++r) pal[12 * i + 5 * r] = 1.0f;
    for (u32 i = 0; i < joints; ++i) {
        // Offsets 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
        for (u32 d = 0; d < 4; ++d) mats[16 * i + 5 * d] = 1.0f;
        poses[i] = JointPose{{0, 0, 0}, {0, 0, 0, 1}, 1.0f};
    }
    // From here the component holds the buffers. They come from the pool and not from scratch
    // memory, so they outlast the system that made them.
    out->palette = pal;
    out->joint_matrices = mats;
    out->poses = (void*)poses;
    out->joint_count = joints;
    out->palette_count = palette;
    return 1;
}

// Parallel arrays, one row per resolved entity, collected so that the components are set in one
// block. They live in scratch memory.
struct ResolveBatch {
    EcsEntity* entities;
    EcsModel* models;
    u64* instances;
    u32 count;
};

// Does no bounds check. Each array has room for all rows of the iterator, and a row is pushed to
// one batch at most once.
static void batch_push(ResolveBatch* b, EcsEntity e, u64 model, u64 instance) {
    b->entities[b->count] = e;
    b->models[b->count] = EcsModel{model};
    b->instances[b->count] = instance;
    b->count++;
}

// Sets the resolved model and its instance in one call, so an entity does not get one without the
// other. An empty batch does nothing.
static void batch_set(EcsWorld* w, ResolveBatch* b, u64 model_id, u64 instance_id) {
    if (!b->count) return;
    EcsSetBlockColumn cols[2] = {{model_id, b->models}, {instance_id, b->instances}};
    EcsSetBlock block = {b->entities, b->count, cols, 2};
    ecs_set_block(w, &block);
}

// Turns references whose assets are ready into renderer instances. Each row ends in one of three
// ways: skipped for a later run, marked as refused, or put in one of the two batches that are
// written after the loop.
void resolve_model_refs_system(EcsIter* it) {
    if (!it->count) return;
    void* col[9];
    ecs_iter_bind_columns(it, kResolveTerms, 9, col);
    const EcsModelRef* refs = (const EcsModelRef*)col[0];
    const WorldTransform* worlds = (const WorldTransform*)col[1];
    const EcsVisibility* vis = (const EcsVisibility*)col[2];
    const EcsModelRefused* refused = (const EcsModelRefused*)col[5];
    Renderer* r = (Renderer*)col[6];
    AssetSystem* assets = (AssetSystem*)col[7];
    Allocator* alloc = (Allocator*)col[8];
    if (!r || !assets) return;
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    // Static shadow is a component of the table, so one test answers for all rows.
    const b32 static_shadow = ecs_table_has(it->table, ids.static_shadow);

    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    Allocator* sa = &s.allocator;
    ResolveBatch batches[2];  // 0: single submesh instances, 1: model instances
    for (ResolveBatch& b : batches) {
        b.entities = (EcsEntity*)sa->alloc(sa->user, sizeof(EcsEntity) * it->count, 16, 0);
        b.models = (EcsModel*)sa->alloc(sa->user, sizeof(EcsModel) * it->count, 16, 0);
        b.instances = (u64*)sa->alloc(sa->user, sizeof(u64) * it->count, 16, 0);
        b.count = 0;
    }
    for (u32 i = 0; i < it->count; ++i) {
        const EcsModelRef* ref = &refs[i];
        const EcsEntity e = it->entities[i];
        const u64 asset = ref->model.handle;
        if (!asset_ready(assets, asset)) continue;
        // The mark names the refused asset, so the same one is not uploaded and logged again,
        // while a reference to another asset gets its try.
        if (refused && refused[i].asset == asset) continue;
        const u32 lod_count = ref->extra_lods.count < ECS_MODEL_EXTRA_LODS ? ref->extra_lods.count : ECS_MODEL_EXTRA_LODS;
        b32 lods_ready = 1;
        // Waiting for the extra levels means the instance gets all of them when it is made. One
        // level still loading holds back the whole row.
        for (u32 k = 0; k < lod_count && lods_ready; ++k)
            lods_ready = asset_ready(assets, ref->extra_lods.entries[k].model.handle);
        if (!lods_ready) continue;

        // A model the renderer refuses (logged there) stays unresolved until the reference changes.
        const u64 model = upload_model_asset(r, assets, asset, 1);
        EcsModelView view;
        if (!model || !ecs_model_view(assets, asset, &view)) {
            const EcsModelRefused mark = {asset};
            ecs_set(w, e, ids.model_refused, &mark);
            continue;
        }
        // Reached only when the mark belongs to an earlier asset and the present one was accepted,
        // so the mark is out of date.
        if (refused) ecs_remove(w, e, ids.model_refused);
        const RendererTransform t = ecs_renderer_transform(worlds[i]);
        // A model with one submesh and no joints, blendshape targets or extra levels needs no
        // model instance. It gets a plain submesh instance, and the component that holds it later
        // tells other systems that there are no submesh children to make.
        const b32 single = view.joint_count == 0 && lod_count == 0 && view.mesh_count == 1 && view.submesh_count == 1 &&
                           view.target_count == 0;
        if (single) {
            const RendererModel* rm = renderer_get_model(r, model);
            const RendererMesh* mesh = (const RendererMesh*)rm->meshes.items;
            RendererInstanceDesc d = {};
            // The single test guarantees one mesh with one submesh, so taking the first of each
            // finds the right one.
            d.submesh = ((const u64*)mesh->submeshes.items)[0];
            // Passing 0 means no override, which selects the submesh's own material or the plain
            // default.
            d.material = submesh_material(r, d.submesh, 0);
            d.position = t.position;
            d.rotation = t.rotation;
            d.scale = t.scale;
            d.casts_shadow = vis[i].casts_shadow;
            d.static_shadow = static_shadow;
            d.sort_priority = vis[i].sort_priority;
            const u64 instance = renderer_instantiate(r, &d);
            if (!vis[i].visible) renderer_set_instance_visible(r, instance, 0);
            batch_push(&batches[0], e, model, instance);
            continue;
        }
        ModelInstanceDesc d = {};
        d.model = model;
        d.transform = t;
        d.cast_shadows = vis[i].casts_shadow;
        // A skinned model moves with its joints, so it is not put among the static shadows even if
        // the entity carries the tag.
        d.static_shadow = static_shadow && view.joint_count == 0;
        d.sort_priority = vis[i].sort_priority;
        const u64 instance = model_instantiate(r, &d);
        // The instance is made first and then hidden, as the description has no field set for
        // visibility here.
        if (!vis[i].visible) model_instance_set_visible(r, instance, 0);
        for (u32 k = 0; k < lod_count; ++k)
            add_lod(r, assets, instance, ref->extra_lods.entries[k].model.handle,
                    ref->extra_lods.entries[k].switch_coverage);
        batch_push(&batches[1], e, model, instance);
        // An entity that already has skinning buffers keeps them. Replacing the component would
        // lose the pointers to the old ones.
        if (view.joint_count && !ecs_has(w, e, ids.skinned_model)) {
            EcsSkinnedModel skin;
            // The palette has an entry per joint plus one per skin bind: 40 joints and 55 binds
            // make 95 entries, or 1140 floats. If the pool is full, the error is logged and the
            // instance stays, without the skinning component.
            if (make_skinned(alloc, view.joint_count, view.joint_count + view.skin_bind_count, &skin))
                ecs_set(w, e, ids.skinned_model, &skin);
            else
                QV_ERROR("renderer", ECS_RENDERER_MSG_SKIN_POOL, view.joint_count);
        }
    }
    // Both batches set the model component, so later systems can tell a resolved entity whichever
    // kind of instance it has.
    batch_set(w, &batches[0], ids.model, ids.submesh_instance);
    batch_set(w, &batches[1], ids.model, ids.model_instance);
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Submesh children

static const LocalTransform kIdentity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
// Used for submeshes whose name in the asset is missing or empty.
static const char kSubmeshDefaultName[] = "submesh";

// Per-row lookup of one spawn block of submesh children: row -> model -> flat submesh index.
struct SubmeshRows {
    const EcsEntity* models;
    const EcsModelView* views;
    const u32* row_model;    // per row: its model's index
    const u32* model_first;  // per model: its first row
};

// Fills a run of rows of the spawn block, where start is the run's first row in the whole block,
// so the lookup uses start + j while the output uses j. With models of 3 and 2 submeshes,
// row_model is 0, 0, 0, 1, 1 and model_first is 0, 3, so row 4 is slot 1 of the second model.
static void fill_submesh(void* user, void* dst, const void*, u32 start, u32 count, u64) {
    const SubmeshRows* rows = (const SubmeshRows*)user;
    EcsSubMesh* out = (EcsSubMesh*)dst;
    for (u32 j = 0; j < count; ++j) {
        const u32 row = start + j, m = rows->row_model[row];
        const u32 slot = row - rows->model_first[m];
        const SubMeshBlobAsset* sub = ecs_model_submesh(&rows->views[m], slot);
        out[j].model = rows->models[m];
        out[j].slot = slot;
        // The component keeps an empty name as it is. Only the entity name in fill_name gets the
        // default text.
        string64_set_cstr(&out[j].name, sub ? blob_string_get(&sub->name) : "");
    }
}

// Gives each child the model entity as its parent, using the same row lookup as fill_submesh so
// that parent and submesh agree.
static void fill_parent(void* user, void* dst, const void*, u32 start, u32 count, u64) {
    const SubmeshRows* rows = (const SubmeshRows*)user;
    EcsParent* out = (EcsParent*)dst;
    for (u32 j = 0; j < count; ++j) out[j].parent = rows->models[rows->row_model[start + j]];
}

// Repeats the submesh lookup of fill_submesh, because each column is filled on its own and cannot
// read what another one wrote.
static void fill_name(void* user, void* dst, const void*, u32 start, u32 count, u64) {
    const SubmeshRows* rows = (const SubmeshRows*)user;
    EntityName* out = (EntityName*)dst;
    for (u32 j = 0; j < count; ++j) {
        const u32 row = start + j, m = rows->row_model[row];
        const SubMeshBlobAsset* sub = ecs_model_submesh(&rows->views[m], row - rows->model_first[m]);
        const char* name = sub ? blob_string_get(&sub->name) : "";
        string64_set_cstr(&out[j].name, name[0] ? name : kSubmeshDefaultName);
    }
}

// Works in two passes: the first picks the ready models and gives each a range of rows, the second
// describes all children of the table as one spawn block whose callbacks find their model through
// SubmeshRows. The handled models are then tagged.
void spawn_submesh_entities(EcsIter* it) {
    if (!it->count) return;
    void* col[4];
    ecs_iter_bind_columns(it, kSpawnSubmeshTerms, 4, col);
    const EcsModelRef* refs = (const EcsModelRef*)col[1];
    AssetSystem* assets = (AssetSystem*)col[3];
    if (!assets) return;
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    // The tag is found by the hash of its name and may not be registered, which gives 0. When the
    // models carry it, their children get it too.
    const u64 scene_tag = ecs_component_find_by_hash(w, reflect_type_hash("SceneEntityTag"));
    const b32 tagged = scene_tag && ecs_table_has(it->table, scene_tag);
    // Models drawn as a single submesh instance get no children, but are still marked as handled.
    const b32 single = ecs_table_has(it->table, ids.submesh_instance);

    // Everything the deferred block reads lives in the command allocator until it is applied.
    Allocator* ca = ecs_cmd_allocator(w);
    EcsEntity* marked = (EcsEntity*)ca->alloc(ca->user, sizeof(EcsEntity) * it->count, 16, 0);
    EcsEntity* models = (EcsEntity*)ca->alloc(ca->user, sizeof(EcsEntity) * it->count, 16, 0);
    EcsModelView* views = (EcsModelView*)ca->alloc(ca->user, sizeof(EcsModelView) * it->count, 16, 0);
    u32* model_first = (u32*)ca->alloc(ca->user, sizeof(u32) * it->count, 16, 0);
    u32 marked_count = 0, model_count = 0, total = 0;
    // Rows of one table mostly name one model: its tables are read once per run of it.
    u64 viewed = 0;
    EcsModelView v = {};
    b32 view_ok = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!asset_ready(assets, refs[i].model.handle)) continue;
        // Marked before the tables are looked at, so a model that turns out to be unreadable or
        // without submeshes counts as handled too.
        marked[marked_count++] = it->entities[i];
        if (single) continue;
        if (refs[i].model.handle != viewed) {
            // A failed read is remembered through view_ok as well, so a run of rows naming the
            // same bad model reads it only once.
            viewed = refs[i].model.handle;
            view_ok = ecs_model_view(assets, viewed, &v);
        }
        if (!view_ok || !v.submesh_count) continue;
        models[model_count] = it->entities[i];
        views[model_count] = v;
        // The running total is the model's first row. Submesh counts of 3 and 2 give first rows 0
        // and 3 and a total of 5.
        model_first[model_count] = total;
        total += v.submesh_count;
        model_count++;
    }
    if (total) {
        u32* row_model = (u32*)ca->alloc(ca->user, sizeof(u32) * total, 16, 0);
        for (u32 m = 0; m < model_count; ++m)
            for (u32 k = 0; k < views[m].submesh_count; ++k) row_model[model_first[m] + k] = m;
        // The lookup struct must come from the command allocator like its arrays, since the
        // callbacks get only its address and a local variable would be gone by then.
        SubmeshRows* rows = (SubmeshRows*)ca->alloc(ca->user, sizeof(SubmeshRows), 16, 0);
        *rows = SubmeshRows{models, views, row_model, model_first};
        static const u8 zero_tag = 0;
        // The identity transform and the tag are single values shared by all rows, shown by the 1
        // after their pointers. The other columns are filled by callbacks. The tag column stands
        // last so that a count of 4 leaves it out.
        EcsSpawnColumn cols[5] = {
            {ids.submesh, nullptr, 0, fill_submesh, rows},
            {ids.parent, nullptr, 0, fill_parent, rows},
            {ids.local, &kIdentity, 1, nullptr, nullptr},
            {ids.entity_name, nullptr, 0, fill_name, rows},
            {scene_tag, &zero_tag, 1, nullptr, nullptr},
        };
        EcsSpawnBlock block = {0, total, cols, tagged ? 5u : 4u};
        ecs_spawn_block(w, &block);
    }
    if (marked_count) {
        // The component serves as a mark only, so the column has no data.
        EcsSetBlockColumn c = {ids.submesh_spawned, nullptr};
        EcsSetBlock block = {marked, marked_count, &c, 1};
        ecs_set_block(w, &block);
    }
}

// Gives each model an empty child list with some room in advance. The list headers are built in
// scratch memory, but the item arrays come from the pool, as the component goes on using them.
void ensure_submesh_children(EcsIter* it) {
    if (!it->count) return;
    void* col[3];
    ecs_iter_bind_columns(it, kEnsureChildrenTerms, 3, col);
    Allocator* alloc = (Allocator*)col[2];
    if (!alloc || !alloc->alloc) return;
    EcsWorld* w = it->world;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsSubMeshChildren* lists =
        (EcsSubMeshChildren*)s.allocator.alloc(s.allocator.user, sizeof(EcsSubMeshChildren) * it->count, 16, 1);
    for (u32 i = 0; i < it->count; ++i) {
        lists[i].capacity = ECS_SUBMESH_CHILDREN_FIRST;
        lists[i].items = (EcsEntity*)alloc->alloc(alloc->user, sizeof(EcsEntity) * ECS_SUBMESH_CHILDREN_FIRST, 16, 1);
        // The list remembers its allocator so that children_reserve grows the array with the one
        // that made it.
        lists[i].allocator = alloc;
    }
    EcsSetBlockColumn c = {ecs_renderer_ids(w).submesh_children, lists};
    EcsSetBlock block = {it->entities, it->count, &c, 1};
    ecs_set_block(w, &block);
    tctx_temp_end(&s.temp);
}

// Counts from the renderer's model, adding up the submeshes of all meshes. Without a renderer or a
// known model it returns 0, which puts each slot out of range.
static u32 model_submesh_count(Renderer* r, u64 model) {
    const RendererModel* rm = r ? renderer_get_model(r, model) : nullptr;
    if (!rm) return 0;
    u32 n = 0;
    for (u32 k = 0; k < rm->meshes.count; ++k) n += ((const RendererMesh*)rm->meshes.items)[k].submeshes.count;
    return n;
}

// Makes room for index slot; 0 when the list's limit does not allow it.
static b32 children_reserve(EcsSubMeshChildren* c, u32 slot) {
    // A slot already inside the list needs no work, and its entry is not cleared.
    if (slot < c->count) return 1;
    if (c->capacity < slot + 1) {
        u32 cap = c->capacity ? c->capacity * 2 : ECS_SUBMESH_CHILDREN_FIRST;
        while (cap < slot + 1) cap *= 2;
        // The limit is applied after doubling, and 0 means none. From capacity 8, slot 20 needs 21
        // entries and doubling reaches 32. A limit of 24 cuts that to 24, which still fits, while
        // a limit of 20 makes the call fail with the list unchanged.
        if (c->limit && cap > c->limit) cap = c->limit;
        if (cap < slot + 1 || !c->allocator) return 0;
        c->items = (EcsEntity*)c->allocator->realloc(c->allocator->user, c->items, sizeof(EcsEntity) * cap, 1);
        c->capacity = cap;
    }
    // Children may register in any order, so the entries between the old count and the new slot
    // are cleared and read as "no child yet". With count 2, slot 5 clears entries 2 to 5. This
    // must come before count changes, which marks where the gap begins.
    memset(c->items + c->count, 0, sizeof(EcsEntity) * (slot + 1 - c->count));
    c->count = slot + 1;
    return 1;
}

// Enters each submesh child in its model's list at the index given by its slot. Children that
// cannot be placed yet stay untagged and are tried again.
void register_submesh_children(EcsIter* it) {
    if (!it->count) return;
    void* col[3];
    ecs_iter_bind_columns(it, kRegisterChildrenTerms, 3, col);
    const EcsSubMesh* subs = (const EcsSubMesh*)col[0];
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    Renderer* r = ecs_renderer_get(w);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    EcsEntity* done = (EcsEntity*)s.allocator.alloc(s.allocator.user, sizeof(EcsEntity) * it->count, 16, 0);
    u32 done_count = 0;
    for (u32 i = 0; i < it->count; ++i) {
        const EcsEntity model = subs[i].model;
        if (!model || !ecs_is_alive(w, model)) continue;
        EcsSubMeshChildren* children = (EcsSubMeshChildren*)ecs_get(w, model, ids.submesh_children);
        const EcsModel* resolved = (const EcsModel*)ecs_get(w, model, ids.model);
        // Needs both the list and the resolved model. Without the model, the number of valid slots
        // is not known.
        if (!children || !resolved) continue;
        // Noted before the range check, so a child with a bad slot is also tagged and its warning
        // does not repeat.
        done[done_count++] = it->entities[i];
        // A slot is a flat submesh index: one past the model's submeshes names nothing.
        const u32 submeshes = model_submesh_count(r, resolved->model);
        if (subs[i].slot >= submeshes) {
            QV_WARN("renderer", ECS_RENDERER_MSG_SLOT_RANGE, it->entities[i], subs[i].slot, submeshes);
            continue;
        }
        // The list is changed through a pointer, which the world cannot notice, so the change is
        // announced by hand.
        ecs_mark_changed(w, model, ids.submesh_children);
        if (children_reserve(children, subs[i].slot)) children->items[subs[i].slot] = it->entities[i];
    }
    if (done_count) {
        EcsSetBlockColumn c = {ids.submesh_registered, nullptr};
        EcsSetBlock block = {done, done_count, &c, 1};
        ecs_set_block(w, &block);
    }
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Node children

static quat quat_mul(quat a, quat b) {
    // The product a * b turns by b first and then by a, so the order of the arguments matters:
    // root first, node second.
    return quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Rotates v with two cross products: t is twice u x v, and the result is v + w * t + u x t. It
// holds only for a unit quaternion. A quarter turn about Y takes (0, 0, 1) to (1, 0, 0).
static vec3 quat_rotate(quat q, vec3 v) {
    const vec3 u = {q.x, q.y, q.z};
    const vec3 t = {2 * (u.y * v.z - u.z * v.y), 2 * (u.z * v.x - u.x * v.z), 2 * (u.x * v.y - u.y * v.x)};
    return vec3{v.x + q.w * t.x + (u.y * t.z - u.z * t.y), v.y + q.w * t.y + (u.z * t.x - u.x * t.z),
                v.z + q.w * t.z + (u.x * t.y - u.y * t.x)};
}

// A node becomes an entity only if both of its two lowest flag bits are clear. Counting and
// filling both rely on this one test, since the arrays are sized by the count.
static b32 node_spawnable(const ModelNodeBlobAsset* n) { return (n->flags & 3u) == 0; }

// Spawns the nodes of count models in one block and gives each model the range of its children.
// The three input arrays run in parallel, one row per model.
void ecs_spawn_model_nodes(EcsWorld* w, AssetSystem* assets, const EcsEntity* entities, const u64* assets_of,
                           const WorldTransform* roots, u32 count) {
    if (!count) return;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    Allocator* ca = ecs_cmd_allocator(w);
    const ModelNodeBlobAsset** tables = (const ModelNodeBlobAsset**)ca->alloc(ca->user, sizeof(void*) * count, 16, 1);
    u32* node_counts = (u32*)ca->alloc(ca->user, sizeof(u32) * count, 16, 1);
    EcsModelNodeChildren* lists = (EcsModelNodeChildren*)ca->alloc(ca->user, sizeof(EcsModelNodeChildren) * count, 16, 1);
    u32 total = 0;
    for (u32 i = 0; i < count; ++i) {
        // An unreadable node table counts as empty. The model then still gets a child list, with
        // no nodes in it.
        if (!ecs_model_nodes(assets, assets_of[i], &tables[i], &node_counts[i])) node_counts[i] = 0;
        for (u32 j = 0; j < node_counts[i]; ++j) total += node_spawnable(&tables[i][j]);
    }
    if (total) {
        // The ids are reserved as one consecutive range before the entities exist, so a list can
        // name its children by first id and count alone.
        const u64 first = ecs_reserve_ids(w, total);
        EcsModelNode* nodes = (EcsModelNode*)ca->alloc(ca->user, sizeof(EcsModelNode) * total, 16, 0);
        EcsParent* parents = (EcsParent*)ca->alloc(ca->user, sizeof(EcsParent) * total, 16, 0);
        LocalTransform* locals = (LocalTransform*)ca->alloc(ca->user, sizeof(LocalTransform) * total, 16, 0);
        WorldTransform* worlds = (WorldTransform*)ca->alloc(ca->user, sizeof(WorldTransform) * total, 16, 0);
        EntityName* names = (EntityName*)ca->alloc(ca->user, sizeof(EntityName) * total, 16, 1);
        u32 row = 0;
        for (u32 i = 0; i < count; ++i) {
            const WorldTransform& root = roots[i];
            const quat rr = {root.rotation.x, root.rotation.y, root.rotation.z, root.rotation.w};
            // With ids from 100 on and models of 3 and 2 spawnable nodes, the lists are 100 with
            // count 3 and 103 with count 2.
            lists[i].first = first + row;
            for (u32 j = 0; j < node_counts[i]; ++j) {
                const ModelNodeBlobAsset* n = &tables[i][j];
                if (!node_spawnable(n)) continue;
                // This is the position in the asset's node table, which differs from the row as
                // soon as a node has been skipped.
                nodes[row].index = j;
                // Each node hangs directly below the model entity, whatever the hierarchy in the
                // asset. That is why the transforms below use the node's position, rotation and
                // scale relative to the model.
                parents[row].parent = entities[i];
                const EcsQuat mr = {n->model_rotation.x, n->model_rotation.y, n->model_rotation.z, n->model_rotation.w};
                locals[row] = LocalTransform{n->model_position, mr, n->model_scale};
                // The offset is scaled, then rotated, then moved by the root. With root position
                // (10, 0, 0), scale 2 and no rotation, a node at (1, 0, 0) ends at (12, 0, 0).
                const vec3 scaled = {root.scale.x * n->model_position.x, root.scale.y * n->model_position.y,
                                     root.scale.z * n->model_position.z};
                const vec3 moved = quat_rotate(rr, scaled);
                const quat q = quat_mul(rr, n->model_rotation);
                worlds[row] = WorldTransform{{root.position.x + moved.x, root.position.y + moved.y, root.position.z + moved.z},
                                             {q.x, q.y, q.z, q.w},
                                             {root.scale.x * n->model_scale.x, root.scale.y * n->model_scale.y,
                                              root.scale.z * n->model_scale.z}};
                if (n->name.len) string64_set_cstr(&names[row].name, blob_string_get(&n->name));
                row++;
                lists[i].count++;
            }
            // A model without spawnable nodes must not keep the id set above, because that id
            // belongs to the next model's first node or to none.
            if (!lists[i].count) lists[i].first = 0;
        }
        EcsSpawnColumn cols[5] = {
            {ids.model_node, nodes, 0, nullptr, nullptr},   {ids.parent, parents, 0, nullptr, nullptr},
            {ids.local, locals, 0, nullptr, nullptr},       {ids.world, worlds, 0, nullptr, nullptr},
            {ids.entity_name, names, 0, nullptr, nullptr},
        };
        EcsSpawnBlock block = {first, total, cols, 5};
        ecs_spawn_block(w, &block);
    }
    // The caller's array may be scratch memory or a local variable, so the entities are copied to
    // the command allocator, where the other data of the block lives.
    EcsEntity* targets = (EcsEntity*)ca->alloc(ca->user, sizeof(EcsEntity) * count, 16, 0);
    memcpy(targets, entities, sizeof(EcsEntity) * count);
    EcsSetBlockColumn c = {ids.model_node_children, lists};
    EcsSetBlock block = {targets, count, &c, 1};
    // Also done when no node was spawned, so each model passed in receives its list.
    ecs_set_block(w, &block);
}

// Gathers the rows whose asset is ready and hands them over together. The rows left out are not
// touched.
void spawn_model_node_entities(EcsIter* it) {
    if (!it->count) return;
    void* col[4];
    ecs_iter_bind_columns(it, kSpawnNodeTerms, 4, col);
    const EcsModelRef* refs = (const EcsModelRef*)col[0];
    const WorldTransform* worlds = (const WorldTransform*)col[1];
    AssetSystem* assets = (AssetSystem*)col[3];
    if (!assets) return;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    Allocator* sa = &s.allocator;
    EcsEntity* entities = (EcsEntity*)sa->alloc(sa->user, sizeof(EcsEntity) * it->count, 16, 0);
    u64* handles = (u64*)sa->alloc(sa->user, sizeof(u64) * it->count, 16, 0);
    WorldTransform* roots = (WorldTransform*)sa->alloc(sa->user, sizeof(WorldTransform) * it->count, 16, 0);
    u32 n = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (!asset_ready(assets, refs[i].model.handle)) continue;
        // The three arrays are packed by n and not by i, which keeps them parallel when a row is
        // skipped.
        entities[n] = it->entities[i];
        handles[n] = refs[i].model.handle;
        roots[n] = worlds[i];
        n++;
    }
    ecs_spawn_model_nodes(it->world, assets, entities, handles, roots, n);
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Release and reference changes

void release_unreferenced_models_system(EcsIter* it) {
    for (u32 i = 0; i < it->count; ++i) ecs_renderer_release_model(it->world, it->entities[i]);
}

// Compares each changed reference with what was resolved from it. A different model is not
// exchanged in place: the resolved state is released, and resolve_model_refs_system builds it anew
// from the reference. Only a difference in the levels of detail is corrected on the living
// instance.
void sync_model_refs_system(EcsIter* it) {
    if (!it->count || !ecs_iter_changed(it)) return;
    void* col[6];
    ecs_iter_bind_columns(it, kSyncRefsTerms, 6, col);
    const EcsModelRef* refs = (const EcsModelRef*)col[0];
    const EcsModel* models = (const EcsModel*)col[1];
    const EcsModelInstance* instances = (const EcsModelInstance*)col[2];
    Renderer* r = (Renderer*)col[4];
    AssetSystem* assets = (AssetSystem*)col[5];
    if (!r || !assets) return;
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    b32 stamp = 0;
    for (u32 i = 0; i < it->count; ++i) {
        const EcsEntity e = it->entities[i];
        // A cleared reference releases the model at once and needs no lookup.
        if (!ecs_handle_set(refs[i].model.handle)) {
            ecs_renderer_release_model(w, e);
            continue;
        }
        const u64 found = renderer_find_model_for_asset(r, refs[i].model.handle);
        ModelLodEntry lods[ECS_MODEL_EXTRA_LODS];
        b32 pending = 0;
        const u32 lod_count = ecs_model_ref_lods(&refs[i], assets, lods, &pending);
        // Also true when the renderer has no model for the new asset yet, so the old model goes
        // before the new one is uploaded.
        if (found != models[i].model) {
            ecs_renderer_release_model(w, e);
            continue;
        }
        // The column is absent for tables whose models are drawn as single submesh instances,
        // which gives 0 here.
        const u64 instance = instances && ecs_handle_set(instances[i].instance) ? instances[i].instance : 0;
        // A single submesh instance cannot hold levels of detail. Releasing it lets the entity be
        // resolved again as a model instance.
        if (!instance && lod_count) {
            ecs_renderer_release_model(w, e);
            continue;
        }
        if (pending) stamp = 1;
        // Levels that already match are left alone, so a change elsewhere in the table does not
        // rebuild them.
        if (!instance || model_instance_lods_match(r, instance, lods, lod_count)) continue;
        set_lods(r, assets, instance, lods, lod_count);
        const EcsSubMeshChildren* children = (const EcsSubMeshChildren*)ecs_get(w, e, ids.submesh_children);
        // Materials were set on the instances of the earlier levels. Marking the children's
        // material components as changed makes the material systems apply them again, so that the
        // new levels get them too. Empty entries and dead children are passed over.
        for (u32 k = 0; children && k < children->count; ++k) {
            const EcsEntity c = children->items[k];
            if (!c || !ecs_is_alive(w, c)) continue;
            if (ecs_has(w, c, ids.material)) ecs_mark_changed(w, c, ids.material);
            if (ecs_has(w, c, ids.material_instance)) ecs_mark_changed(w, c, ids.material_instance);
        }
    }
    if (stamp) {
        // Marks the reference column as written, so the table counts as changed again on a later
        // run. Otherwise a level that finishes loading would go unnoticed, because loading does
        // not touch the reference.
        const int written[6] = {1, 0, 0, 0, 0, 0};
        ecs_iter_mark_written(it, kSyncRefsTerms, 6, written);
    }
}

// ---------------------------------------------------------------------------
// Spawning

EcsEntity ecs_renderer_spawn(EcsWorld* w, Renderer* r, const EcsRendererSpawnDesc* desc) {
    // Exactly one of submesh, model and model asset must be given, as the branches below would
    // otherwise take the first that is set and ignore the rest.
    const u32 sources = (u32)ecs_handle_set(desc->submesh) + (u32)ecs_handle_set(desc->model) +
                        (u32)ecs_handle_set(desc->model_asset.handle);
    QV_ASSERT_MSG(sources == 1, ECS_RENDERER_MSG_SPAWN_ONE_SOURCE);
    const EcsRendererIds ids = ecs_renderer_ids(w);
    const EcsEntity e = ecs_new_entity(w);
    // A new entity has no parent, so its world transform equals the local one and can be set at
    // once.
    const WorldTransform world = {desc->transform.position, desc->transform.rotation, desc->transform.scale};
    ecs_set(w, e, ids.local, &desc->transform);
    ecs_set(w, e, ids.world, &world);
    const EcsVisibility vis = {!desc->hidden, desc->casts_shadow, desc->sort_priority};
    ecs_set(w, e, ids.visibility, &vis);
    if (desc->name) {
        EntityName name;
        string64_set_cstr(&name.name, desc->name);
        ecs_set(w, e, ids.entity_name, &name);
    }
    if (desc->static_shadow) {
        const EcsStaticShadow tag = {0};
        ecs_set(w, e, ids.static_shadow, &tag);
    }
    // With an asset only the reference is stored, and the renderer instance is made later by
    // resolve_model_refs_system. This path never uses r, so it may be null here.
    if (ecs_handle_set(desc->model_asset.handle)) {
        EcsModelRef ref = {};
        ref.model = desc->model_asset;
        ecs_set(w, e, ids.model_ref, &ref);
        AssetSystem* assets = (AssetSystem*)ecs_resource_get(w, ecs_resource_find(w, "AssetSystem"));
        // If the asset is ready, the node entities are spawned right away. Otherwise they are left
        // to spawn_model_node_entities.
        if (assets && asset_ready(assets, ref.model.handle))
            ecs_spawn_model_nodes(w, assets, &e, &ref.model.handle, &world, 1);
        return e;
    }
    const RendererTransform t = ecs_renderer_transform(world);
    if (ecs_handle_set(desc->submesh)) {
        RendererInstanceDesc d = {};
        d.submesh = desc->submesh;
        // The given material wins over the submesh's own, and the plain default comes last.
        d.material = submesh_material(r, desc->submesh, desc->material);
        d.position = t.position;
        d.rotation = t.rotation;
        d.scale = t.scale;
        d.casts_shadow = desc->casts_shadow;
        d.static_shadow = desc->static_shadow;
        d.sort_priority = desc->sort_priority;
        const EcsSubMeshInstance inst = {renderer_instantiate(r, &d)};
        ecs_set(w, e, ids.submesh_instance, &inst);
    } else {
        ModelInstanceDesc d = {};
        d.model = desc->model;
        d.transform = t;
        d.cast_shadows = desc->casts_shadow;
        d.static_shadow = desc->static_shadow;
        d.sort_priority = desc->sort_priority;
        const EcsModelInstance inst = {model_instantiate(r, &d)};
        ecs_set(w, e, ids.model_instance, &inst);
    }
    return e;
}

// Spawns an entity from an import by way of its model asset. An import without an asset gives 0
// and creates no entity.
EcsEntity ecs_renderer_spawn_imported(EcsWorld* w, ModelImport* import, const EcsRendererSpawnDesc* desc) {
    const u64 asset = model_import_get_asset(import);
    if (!ecs_handle_set(asset)) return 0;
    // Works on a copy, so the caller's description stays as it was. Clearing the other two sources
    // meets the one-source rule of ecs_renderer_spawn.
    EcsRendererSpawnDesc d = *desc;
    d.submesh = 0;
    d.model = 0;
    d.model_asset = {};
    d.model_asset.type_size = (u32)sizeof(ModelBlobAsset);
    d.model_asset.typehash = reflect_type_hash("ModelBlobAsset");
    d.model_asset.handle = asset;
    // A name given by the caller wins over the one from the import.
    if (!d.name) d.name = model_import_get_name(import);
    return ecs_renderer_spawn(w, nullptr, &d);
}
