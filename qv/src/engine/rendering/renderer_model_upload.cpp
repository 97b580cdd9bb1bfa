/*
 * Turns a loaded model asset into a RendererModel with its submeshes, materials, bounds, joint
 * attachments and blendshape sets. upload_model_asset first asks renderer_find_model_for_asset
 * whether the asset already has a live model, then runs renderer_model_blob_check over the blob,
 * and only then allocates. The code after the check divides array sizes and follows offsets
 * directly, relying on the type and size rules the check has enforced, so the check has to stay
 * first. A refused blob is logged with its path and cause and yields handle 0.
 */
#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

#include <string.h>

// Tested against SubMeshBlobAsset::flags, both when checking a blob and when setting
// RendererMesh::skinned.
#define SUBMESH_SKINNED_BIT 1u

RendererModel* renderer_get_model(Renderer* r, u64 model) { return renderer_model_get(r->geometry, model); }

// asset_models is a flat list of pairs, asset at 2*i and model handle at 2*i + 1, searched in
// order. A pair whose model no longer resolves is passed over, so an asset whose model was removed
// counts as not uploaded. Returns 0 when there is no live match.
u64 renderer_find_model_for_asset(Renderer* r, u64 asset) {
    RendererGeometry* g = r->geometry;
    for (u32 i = 0; i < g->asset_model_count; ++i)
        if (g->asset_models[2 * i] == asset && renderer_model_get(g, g->asset_models[2 * i + 1]))
            return g->asset_models[2 * i + 1];
    return 0;
}

// Picks the material in two steps: the one already made for the referenced asset if there is one,
// else one created from the material blob. If neither yields a material the submesh is added with
// 0.
u64 renderer_create_submesh_from_blob(Renderer* r, const SubMeshBlobAsset* blob, AssetSystem* assets, int deferred) {
    u64 material = 0;  // the renderer's default for the mesh kind, chosen when instantiated
    if (assets && blob->material.path.len) {
        // A handle without a generation is treated as 0, which skips the lookup by asset and is
        // also what renderer_material_for_asset receives as its key.
        const u64 ref = handle_has_generation(blob->material.handle) ? blob->material.handle : 0;
        material = ref ? renderer_find_asset_material(r, ref) : 0;
        if (!material) {
            blob_asset_ref_check(&blob->material, "MaterialBlobAsset");
            const MaterialBlobAsset* mb = (const MaterialBlobAsset*)asset_ref_get(assets, &blob->material);
            if (mb) material = renderer_material_for_asset(r, assets, ref, mb);
        }
    }
    return renderer_submesh_add_blob(r->geometry, blob, material, deferred);
}

// Elements of a typed blob array, or null with *count 0 when it does not hold `name` records of `size`
// bytes (an empty array of any type holds none).
static const void* typed_array(const BlobPtr* p, const char* name, u32 size, u32* count, b32* ok) {
    *count = 0;
    if (p->size == 0) return nullptr;
    // All three must hold: the type name's hash, the record size, and a byte size that is a whole
    // number of records. With 4-byte records, 10 bytes are refused because 2 are left over.
    if (p->typehash != reflect_type_hash(name) || p->type_size != size || p->size % size) {
        *ok = 0;
        return nullptr;
    }
    *count = p->size / size;
    // Blob offsets count from the BlobPtr itself, not from the start of the blob, so a BlobPtr
    // must be read in place; a copy of one would point elsewhere.
    return (const u8*)p + p->offset;
}

// Logs the cause and returns 0 from the enclosing function, so it fits only functions where 0
// means refused and where a variable called path is in scope.
#define REFUSE(...)                                                         \
    do {                                                                    \
        char cause_[200];                                                   \
        format_to_bufferf(cause_, sizeof cause_, __VA_ARGS__);              \
        QV_ERROR("rendering", RENDERER_MODEL_MSG_DAMAGED, path, cause_);    \
        return 0;                                                           \
    } while (0)

// typed_array with the refusal logged: on 0 the caller just returns 0, without logging again. An
// empty array passes with a count of 0 and null items.
static b32 check_array(const BlobPtr* p, const char* field, const char* name, u32 size, const char* path, u32* count,
                       const void** items) {
    b32 ok = 1;
    *items = typed_array(p, name, size, count, &ok);
    if (!ok) REFUSE(RENDERER_MODEL_CAUSE_ARRAY, field, p->type_size, p->typehash, name, size);
    return 1;
}

// The skeleton as the animation runtime walks it: the evaluation order holds an entry for every
// joint, each a joint of the skeleton, and every skin bind follows a joint of the skeleton. A
// model from outside that breaks this is refused here: the runtime indexes its matrices by these
// numbers unchecked.
static b32 check_skeleton(const ModelBlobAsset* m, u32 joint_count, const SkinBindBlobAsset* binds, u32 bind_count,
                          const char* path) {
    u32 order_count, name_count;
    const void *order_p, *names_p;
    if (!check_array(&m->joint_order, "joint_order", "u32", sizeof(u32), path, &order_count, &order_p) ||
        !check_array(&m->joint_names, "joint_names", "StringBlob", sizeof(StringBlob), path, &name_count, &names_p))
        return 0;
    // The length is compared first, so a skeleton without joints must also have an empty order.
    if (order_count != joint_count) REFUSE(RENDERER_MODEL_CAUSE_ORDER_COUNT, order_count, joint_count);
    const u32* order = (const u32*)order_p;
    for (u32 i = 0; i < order_count; ++i)
        if (order[i] >= joint_count) REFUSE(RENDERER_MODEL_CAUSE_ORDER_ENTRY, i, order[i], joint_count);
    // With 3 joints the accepted bind joints are 0 to 2; without joints, a single bind is enough
    // to refuse the model.
    for (u32 b = 0; b < bind_count; ++b)
        if (binds[b].joint >= joint_count) REFUSE(RENDERER_MODEL_CAUSE_BIND_RANGE, b, binds[b].joint, joint_count);
    return 1;
}

// Every rule a model blob must keep, checked before anything is made.
b32 renderer_model_blob_check(const ModelBlobAsset* m, const char* path) {
    u32 mesh_count, joint_count, bind_count;
    const void *meshes_p, *joints_p, *binds_p;
    // The order within this condition matters: check_skeleton takes the joint and bind counts that
    // the earlier calls fill in, and short-circuiting keeps it from running on arrays that failed.
    if (!check_array(&m->meshes, "meshes", "MeshBlobAsset", sizeof(MeshBlobAsset), path, &mesh_count, &meshes_p) ||
        !check_array(&m->joints, "joints", "JointBlobAsset", sizeof(JointBlobAsset), path, &joint_count, &joints_p) ||
        !check_array(&m->skin_binds, "skin_binds", "SkinBindBlobAsset", sizeof(SkinBindBlobAsset), path, &bind_count,
                     &binds_p) ||
        !check_skeleton(m, joint_count, (const SkinBindBlobAsset*)binds_p, bind_count, path))
        return 0;
    const MeshBlobAsset* meshes = (const MeshBlobAsset*)meshes_p;
    for (u32 k = 0; k < mesh_count; ++k) {
        const MeshBlobAsset* mesh = &meshes[k];
        u32 sub_count, target_count;
        const void *subs_p, *targets_p;
        if (!check_array(&mesh->submeshes, "submeshes", "SubMeshBlobAsset", sizeof(SubMeshBlobAsset), path, &sub_count,
                         &subs_p) ||
            !check_array(&mesh->blendshape_targets, "blendshape_targets", "BlendshapeTarget", sizeof(BlendshapeTarget),
                         path, &target_count, &targets_p))
            return 0;
        const SubMeshBlobAsset* subs = (const SubMeshBlobAsset*)subs_p;
        // The first submesh decides for the whole mesh, and the loop below holds the others to it:
        // flags of 1, 1, 0 are refused as mixed. upload_model_asset depends on this when it reads
        // only subs[0] to set mesh->skinned. A mesh without submeshes counts as not skinned.
        const b32 skinned = sub_count && (subs[0].flags & SUBMESH_SKINNED_BIT);
        for (u32 i = 1; i < sub_count; ++i)
            if (((subs[i].flags & SUBMESH_SKINNED_BIT) != 0) != skinned) REFUSE(RENDERER_MODEL_CAUSE_MIXED, k);
        if (skinned && joint_count == 0) REFUSE(RENDERER_MODEL_CAUSE_NO_SKELETON, k);
        // Stored plus one so that 0 can mean not attached: a value of 3 names joint 2 and needs at
        // least 3 joints. A mesh either is skinned or follows one joint, never both.
        if (mesh->attach_joint_plus_one) {
            const u32 joint = mesh->attach_joint_plus_one - 1;
            if (joint >= joint_count) REFUSE(RENDERER_MODEL_CAUSE_ATTACH_RANGE, k, joint, joint_count);
            if (skinned) REFUSE(RENDERER_MODEL_CAUSE_SKINNED_ATTACHED, k);
        }
    }
    return 1;
}

// Undoes a partly built model. mesh_count is the number of meshes started, and the last may be
// incomplete: its submeshes.count covers just the handles stored so far, so only those are
// destroyed. The allocator may have no free function, hence the tests.
static void free_model_meshes(Renderer* r, RendererMesh* meshes, u32 mesh_count) {
    Allocator* a = &r->geometry->allocator;
    for (u32 k = 0; k < mesh_count; ++k) {
        const u64* subs = (const u64*)meshes[k].submeshes.items;
        for (u32 i = 0; i < meshes[k].submeshes.count; ++i) renderer_destroy_submesh(r->geometry, subs[i]);
        if (handle_has_generation(meshes[k].blendshape_source))
            blendshapes_remove_set(r->geometry->blendshapes, meshes[k].blendshape_source);
        if (a->free) a->free(a->user, meshes[k].submeshes.items);
    }
    if (a->free) a->free(a->user, meshes);
}

// Returns the model already registered for the asset, or builds and registers a new one; 0 means
// the blob was refused or a submesh could not be made. The asset's data must be loaded unless the
// model already exists, since the lookup comes before the assert.
u64 upload_model_asset(Renderer* r, AssetSystem* assets, u64 asset, int deferred) {
    const u64 known = renderer_find_model_for_asset(r, asset);
    if (known) return known;
    const ModelBlobAsset* m = (const ModelBlobAsset*)asset_get_data(assets, asset);
    const char* asset_path = asset_get_path(assets, asset);
    const char* path = asset_path && asset_path[0] ? asset_path : RENDERER_MODEL_MSG_UNKNOWN_ASSET;
    QV_ASSERT_MSG(m, RENDERER_MODEL_MSG_NOT_LOADED, path);
    if (!renderer_model_blob_check(m, path)) return 0;

    RendererGeometry* g = r->geometry;
    Allocator* a = &g->allocator;
    const u32 mesh_count = m->meshes.size / (u32)sizeof(MeshBlobAsset);
    const MeshBlobAsset* blobs = mesh_count ? (const MeshBlobAsset*)((const u8*)&m->meshes + m->meshes.offset) : nullptr;
    const u32 joint_count = m->joints.size / (u32)sizeof(JointBlobAsset);
    RendererModel model = {};
    // Starts empty so that the union with the first submesh's box gives that box; a model without
    // submeshes keeps the empty box.
    model.bounds = aabb_empty();
    model.skeleton = joint_count > 0;
    // Skinning needs a matrix for each joint and each skin bind: 20 joints and 32 binds make 52
    // bones. model_instantiate sizes the instance's palette from this sum.
    model.bone_count = joint_count + m->skin_binds.size / (u32)sizeof(SkinBindBlobAsset);
    // At least one element is requested even for a model without meshes. The memory has to start
    // zeroed, because submeshes.count is incremented and blendshape_source is tested without being
    // set first.
    RendererMesh* meshes = (RendererMesh*)a->alloc(a->user, (u64)(mesh_count ? mesh_count : 1) * sizeof(RendererMesh), 16, 1);
    for (u32 k = 0; k < mesh_count; ++k) {
        const MeshBlobAsset* mb = &blobs[k];
        const u32 sub_count = mb->submeshes.size / (u32)sizeof(SubMeshBlobAsset);
        const SubMeshBlobAsset* subs = sub_count ? (const SubMeshBlobAsset*)((const u8*)&mb->submeshes + mb->submeshes.offset) : nullptr;
        RendererMesh* mesh = &meshes[k];
        mesh->submeshes.allocator = a;
        mesh->submeshes.capacity = sub_count ? sub_count : 1;
        mesh->submeshes.items = a->alloc(a->user, (u64)mesh->submeshes.capacity * sizeof(u64), 16, 1);
        mesh->skinned = sub_count && (subs[0].flags & SUBMESH_SKINNED_BIT);
        for (u32 i = 0; i < sub_count; ++i) {
            const u64 h = renderer_create_submesh_from_blob(r, &subs[i], assets, deferred);
            if (!h) {
                // k + 1 takes in the mesh being filled. If submesh 1 of mesh 2 fails, meshes 0 to
                // 2 are released, mesh 2 with its single finished submesh.
                free_model_meshes(r, meshes, k + 1);
                char cause[80];
                format_to_bufferf(cause, sizeof cause, RENDERER_MODEL_CAUSE_SUBMESH, k, i);
                QV_ERROR("rendering", RENDERER_MODEL_MSG_DAMAGED, path, cause);
                return 0;
            }
            ((u64*)mesh->submeshes.items)[mesh->submeshes.count++] = h;
            const RendererSubmesh* s = renderer_get_submesh(g, h);
            const aabb sb = {s->range.layout.aabb_min, s->range.layout.aabb_max};
            model.bounds = aabb_union(&model.bounds, &sb);
        }
        mesh->attach_joint = mb->attach_joint_plus_one ? (i32)(mb->attach_joint_plus_one - 1) : -1;
        if (mesh->attach_joint >= 0) {
            mesh->attach_local = mb->attach_local;
            ++model.attached_meshes;
        } else {
            // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix, which turns the zeroed
            // attach_local into the identity.
            for (u32 i = 0; i < 4; ++i) mesh->attach_local.m[5 * i] = 1.0f;
        }
        // The offsets live in scratch memory, one per submesh, and are copied into each submesh's
        // blendshape_base before the scratch scope ends. If no set was created the loop does not
        // run and the bases stay as they were.
        if (mb->blendshape_targets.size && sub_count) {
            ScratchScope scope;
            tctx_scratch_begin(&scope, nullptr);
            u32* offsets = (u32*)scope.allocator.alloc(scope.allocator.user, (u64)sub_count * 4, 16, 1);
            mesh->blendshape_source = blendshapes_add_submesh(g->blendshapes, mb, offsets);
            for (u32 i = 0; handle_has_generation(mesh->blendshape_source) && i < sub_count; ++i)
                renderer_get_submesh(g, ((const u64*)mesh->submeshes.items)[i])->blendshape_base = offsets[i];
            tctx_temp_end(&scope.temp);
        }
    }
    // The model takes over the mesh array here; from this point free_model_meshes must not be used
    // on it.
    model.meshes.allocator = a;
    model.meshes.capacity = mesh_count ? mesh_count : 1;
    model.meshes.count = mesh_count;
    model.meshes.items = meshes;
    const u32 limit = g->desc.max_models;
    QV_ASSERT_MSG(g->models.count < limit, RENDERER_MSG_MODEL_LIMIT, limit);
    const u64 h = handle_array_add_as(&g->models, &model);
    // Makes the next upload of the same asset return this handle instead of building a second
    // model.
    renderer_register_model_asset(g, asset, h);
    return h;
}
