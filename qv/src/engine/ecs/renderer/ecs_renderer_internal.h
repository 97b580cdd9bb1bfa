// What the bridge's sources share: the systems' declared terms, the checked reads of model
// assets and small helpers.
#pragma once

#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/lib/mesh_blob.h"

// The resource names the terms use.
typedef Renderer RendererState;
typedef Allocator EcsRendererAlloc;

inline const EcsTerm kResolveTerms[] = {
    EcsIn(EcsModelRef),         EcsIn(WorldTransform),      EcsIn(EcsVisibility),
    EcsNot(EcsModel),           EcsNot(EcsClothRefs),       EcsOptional(EcsModelRefused),
    EcsResInOut(RendererState), EcsResIn(AssetSystem),      EcsResInOut(EcsRendererAlloc),
};
inline const EcsTerm kSpawnSubmeshTerms[] = {EcsIn(EcsModel), EcsIn(EcsModelRef), EcsNot(EcsSubMeshSpawned),
                                             EcsResIn(AssetSystem)};
inline const EcsTerm kSpawnNodeTerms[] = {EcsIn(EcsModelRef), EcsIn(WorldTransform), EcsNot(EcsModelNodeChildren),
                                          EcsResIn(AssetSystem)};
inline const EcsTerm kEnsureChildrenTerms[] = {EcsIn(EcsSubMeshSpawned), EcsNot(EcsSubMeshChildren),
                                               EcsResInOut(EcsRendererAlloc)};
inline const EcsTerm kRegisterChildrenTerms[] = {EcsIn(EcsSubMesh), EcsNot(EcsSubMeshRegistered),
                                                 EcsResInOut(EcsRendererAlloc)};
inline const EcsTerm kReleaseTerms[] = {EcsIn(EcsModel), EcsNot(EcsModelRef), EcsNot(EcsClothRefs)};
inline const EcsTerm kSyncRefsTerms[] = {EcsInOut(EcsModelRef),     EcsIn(EcsModel),     EcsOptional(EcsModelInstance),
                                         EcsNot(EcsClothRefs),      EcsResInOut(RendererState),
                                         EcsResIn(AssetSystem)};
inline const EcsTerm kDirtyMaterialTerms[] = {EcsResInOut(RendererState), EcsResIn(AssetSystem)};
inline const EcsTerm kMaterialTerms[] = {EcsIn(EcsMaterial), EcsResInOut(RendererState), EcsResIn(AssetSystem)};
inline const EcsTerm kMaterialInstanceTerms[] = {EcsIn(EcsMaterialInstance), EcsResInOut(RendererState)};


// 1 when a 64-bit handle is set (its generation is not 0).
b32 ecs_handle_set(u64 handle);

// A model asset's tables after their typed checks.
struct EcsModelView {
    const MeshBlobAsset* meshes;
    u32 mesh_count;
    u32 joint_count;
    u32 skin_bind_count;
    u32 submesh_count;  // over all meshes
    u32 target_count;   // blendshape targets over all meshes
};
// Reads a ready model asset's mesh, submesh, joint and skin tables; 0 (with one ERROR naming the
// asset and the table) when one of them does not hold the records it should, or no data.
b32 ecs_model_view(AssetSystem* assets, u64 asset, EcsModelView* out);
// The model's node table; 0 (one ERROR) when it is damaged.
b32 ecs_model_nodes(AssetSystem* assets, u64 asset, const ModelNodeBlobAsset** nodes, u32* count);
// Spawns the spawnable nodes (flags without bits 0 and 1) of the models of `count` entities as
// their children, placed under each root transform, and gives every entity EcsModelNodeChildren
// (count 0 when its model has none or its node table is damaged). Every asset must be ready.
void ecs_spawn_model_nodes(EcsWorld* world, AssetSystem* assets, const EcsEntity* entities, const u64* assets_of,
                           const WorldTransform* roots, u32 count);
// The submesh at a flat index (all of mesh 0, then mesh 1, ...), or null past the end.
const SubMeshBlobAsset* ecs_model_submesh(const EcsModelView* view, u32 flat);
