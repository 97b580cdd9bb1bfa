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
inline const EcsTerm kInstanceQueryTerms[] = {EcsIn(EcsRenderLists), EcsOptional(EcsModelInstance),
                                              EcsOptional(EcsSubMeshInstance)};
inline const EcsTerm kSubmeshQueryTerms[] = {EcsIn(EcsSubMesh), EcsIn(EcsRenderLists)};
inline const EcsTerm kSubmeshVisibilityTerms[] = {EcsIn(EcsSubMesh), EcsIn(EcsVisibility), EcsNot(EcsSubMeshOrphan),
                                                  EcsResInOut(RendererState)};
inline const EcsTerm kSyncModelInstanceTerms[] = {EcsIn(EcsModelInstance), EcsIn(WorldTransform), EcsIn(EcsVisibility),
                                                  EcsResInOut(RendererState)};
inline const EcsTerm kSyncSubmeshInstanceTerms[] = {EcsIn(EcsSubMeshInstance), EcsIn(WorldTransform),
                                                    EcsIn(EcsVisibility), EcsResInOut(RendererState)};
// Rows a lane of the flush's job takes at least in sync_submesh_instances_system: a lane woken for
// fewer rows costs more in the wake than its rows save. bench_ecs_renderer_sync measures the share
// (10,000 moving instances on 16 lanes against one).
#define RENDER_SYNC_MIN_SUBMESH_ROWS_PER_LANE 3072u
inline const EcsTerm kStaticShadowSubmeshTerms[] = {EcsIn(EcsStaticShadow), EcsIn(EcsSubMeshInstance),
                                                    EcsResInOut(RendererState)};
inline const EcsTerm kStaticShadowModelTerms[] = {EcsIn(EcsStaticShadow), EcsIn(EcsModelInstance),
                                                  EcsResInOut(RendererState)};
inline const EcsTerm kProjectionSubmeshTerms[] = {EcsIn(EcsSubMeshInstance), EcsOptional(EcsProjectionOverride),
                                                  EcsResInOut(RendererState)};
inline const EcsTerm kProjectionModelTerms[] = {EcsIn(EcsModelInstance), EcsOptional(EcsProjectionOverride),
                                                EcsResInOut(RendererState)};
inline const EcsTerm kRenderListsTerms[] = {EcsResInOut(EcsRenderListsResource), EcsResIn(RendererState)};
inline const EcsTerm kResolveAnimationTerms[] = {EcsIn(EcsAnimationRef), EcsNot(EcsAnimationLayer),
                                                 EcsResIn(AssetSystem), EcsResInOut(EcsRendererAlloc)};
inline const EcsTerm kResolveBoneAttachmentTerms[] = {EcsIn(EcsBoneAttachmentSpec), EcsIn(EcsParent),
                                                      EcsResIn(AssetSystem)};
inline const EcsTerm kEnsureAnimationBuffersTerms[] = {EcsInOut(EcsAnimationLayer), EcsIn(EcsSkinnedModel),
                                                       EcsResInOut(EcsRendererAlloc)};
inline const EcsTerm kAnimationPoseTerms[] = {EcsInOut(EcsSkinnedModel),     EcsInOut(EcsAnimationLayer),
                                              EcsOptional(EcsModelRef),      EcsResIn(AssetSystem),
                                              EcsOptional(EcsModelInstance), EcsResInOut(RendererState)};
inline const EcsTerm kAnimationSkinningTerms[] = {
    EcsInOut(EcsSkinnedModel),  EcsOptional(EcsAnimationLayer), EcsOptional(EcsProceduralPose), EcsIn(EcsModelRef),
    EcsOptional(EcsModelInstance), EcsResIn(AssetSystem),          EcsResInOut(RendererState)};
inline const EcsTerm kSyncModelBonesTerms[] = {EcsIn(EcsModelInstance), EcsIn(EcsSkinnedModel),
                                               EcsResInOut(RendererState)};
inline const EcsTerm kSyncBoneAttachmentsTerms[] = {EcsIn(EcsModelInstance), EcsIn(EcsSkinnedModel),
                                                    EcsIn(WorldTransform), EcsResInOut(RendererState)};
inline const EcsTerm kValidateSubmeshTerms[] = {EcsIn(EcsSubMeshInstance), EcsNot(EcsRenderValidationWarned)};
inline const EcsTerm kValidateModelTerms[] = {EcsIn(EcsModelInstance), EcsNot(EcsRenderValidationWarned)};
inline const EcsTerm kValidateModelRefTerms[] = {EcsIn(EcsModelRef), EcsNot(EcsRenderValidationWarned),
                                                 EcsNot(EcsModel)};
inline const EcsTerm kReflectionProbeTerms[] = {EcsIn(EcsReflectionProbe), EcsIn(WorldTransform),
                                               EcsOptional(EcsReflectionProbeInstance), EcsResInOut(RendererState)};
inline const EcsTerm kReflectionProbeListsTerms[] = {EcsResIn(EcsRenderListsResource), EcsResInOut(EcsReflectionProbeLists),
                                                     EcsResInOut(RendererState)};


// Binds a system's columns and resources in the order of its terms: void* col[col_count].
#define ECS_BRIDGE_COLUMNS(terms, col)                                     \
    constexpr u32 col##_count = (u32)(sizeof(terms) / sizeof(terms[0])); \
    void* col[col##_count];                                                \
    ecs_iter_bind_columns(it, terms, col##_count, col)

// 1 when a 64-bit handle is set (its generation is not 0).
b32 ecs_handle_set(u64 handle);
// The submesh instance at a flat index of one LOD level (all of mesh row 0, then row 1, ...), or 0
// when the level has fewer instances.
u64 ecs_level_instance(const RendererModelLod* level, u32 flat);
// Held while a system that runs on several lanes at once writes into the renderer: its objects
// are main-thread state (the staged buffers' dirty ranges, shadow-caster reports), so those
// writes take turns while the rest of the work runs side by side.
struct EcsRendererWriteGuard {
    EcsRendererWriteGuard();
    ~EcsRendererWriteGuard();
    EcsRendererWriteGuard(const EcsRendererWriteGuard&) = delete;
    EcsRendererWriteGuard& operator=(const EcsRendererWriteGuard&) = delete;
};

// An asset's path for messages (a stand-in text when it has none).
const char* ecs_asset_name(AssetSystem* assets, u64 asset);
// The renderer's form of an entity's world transform.
inline RendererTransform ecs_renderer_transform(const WorldTransform& t) {
    return RendererTransform{t.position, quat{t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w}, t.scale};
}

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
