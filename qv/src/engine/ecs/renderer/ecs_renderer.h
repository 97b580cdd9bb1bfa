// The renderer bridge: the ECS module that turns entities into what the renderer draws.
//
//   ecs_renderer_init(w, &renderer_desc);            // main lane, once, after the asset module
//   EcsModelRef ref = {};  ref.model.handle = model_asset;
//   ecs_set(w, e, ecs_renderer_ids(w).model_ref, &ref);   // with WorldTransform and EcsVisibility
//   // every frame, inside the ECS scope, after the transform and camera modules:
//   ecs_renderer_update(w);                           // queues the module's systems (main lane)
//   ecs_flush_frame(w, dt);                           // every lane
//   // then renderer_update / renderer_draw_frame with the "RendererState" resource's renderer
//
// Entities carry plain components naming a model asset, a submesh or a material; the module's
// systems make the matching renderer objects and hold them as 64-bit handles in run-time
// components whose destructors release them, so deleting an entity or removing the component
// frees the object. A handle counts as set when its generation (upper 32 bits) is not 0.
//
// A model reference resolves over a few frames, since structural changes land at the end of a
// flush: the instance (and EcsModel) once the model and every extra LOD asset are ready; then
// the submesh child entities; then the model's children array; then each child's place in it.
#pragma once

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/rendering/features/reflection_probes.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

struct ModelImport;

#define ECS_RENDER_LIST_COUNT 32u
#define ECS_MODEL_EXTRA_LODS 7u
#define ECS_RENDERER_ALLOC_RESERVE 0x8000000ull   // per-entity buffers: 128 MiB
#define ECS_RENDER_LISTS_RESERVE 0x1000000ull     // render list buffers: 16 MiB
#define ECS_SUBMESH_CHILDREN_FIRST 8u

#define ECS_RENDERER_MSG_SPAWN_ONE_SOURCE "ecs_renderer_spawn: set exactly one of submesh/model/model_asset"
#define ECS_RENDERER_MSG_RENDER_LIST_RANGE "ecs_render_list: bit % is past %"
#define ECS_RENDERER_MSG_SKIN_POOL "ecs_renderer: skinned-model pool exhausted at % joints (raise bridge_alloc_reserved)"
#define ECS_RENDERER_MSG_SLOT_RANGE \
    "ecs_renderer: submesh child % names slot % of a model with % submeshes; not registered"
#define ECS_RENDERER_MSG_FROZEN                                                                          \
    "renderer: entity % has % but no % - it still draws, but frozen at its instantiate-time " \
    "transform/visibility; entity changes are ignored"
#define ECS_RENDERER_MSG_BONE_RESOLVED "[bone-attach] resolved entity bone '%' -> bone_index %"
#define ECS_RENDERER_MSG_BONE_NOT_FOUND "EcsBoneAttachmentSpec: bone '%' not found in parent skeleton (% joints); dropping"
#define ECS_RENDERER_MSG_NEVER_RESOLVES \
    "renderer: entity % has EcsModelRef but no % - it will never resolve into a renderable instance"

// ---------------------------------------------------------------------------
// Stored components (reflected; scenes keep their rows as they are)

QV_REFLECT() struct EcsModelLodEntry {
    AssetRef<ModelBlobAsset> model;
    f32 switch_coverage;  // the level shows below this screen coverage
};

QV_REFLECT() struct EcsModelLods {
    u32 count;  // entries in use, at most ECS_MODEL_EXTRA_LODS
    EcsModelLodEntry entries[ECS_MODEL_EXTRA_LODS];
};

// Asks for a model asset with up to seven extra levels of detail: 224 bytes, alignment 4.
QV_REFLECT() struct EcsModelRef {
    AssetRef<ModelBlobAsset> model;
    EcsModelLods extra_lods;
};

// The renderer model made for EcsModelRef's asset, and the instances an entity owns: 8 bytes,
// alignment 4 (the stored layout).
#pragma pack(push, 4)
QV_REFLECT() struct EcsModel {
    QV_HANDLE u64 model;
};
QV_REFLECT() struct EcsModelInstance {
    QV_HANDLE u64 instance;
};
QV_REFLECT() struct EcsSubMeshInstance {
    QV_HANDLE u64 instance;
};
#pragma pack(pop)
static_assert(alignof(EcsModel) == 4 && alignof(EcsModelInstance) == 4 && alignof(EcsSubMeshInstance) == 4 &&
                  sizeof(EcsSubMeshInstance) == 8,
              "the handle components are 8 bytes, alignment 4");

// A submesh child entity: which submesh of its model entity it stands for (80 bytes, alignment 8).
QV_REFLECT() struct EcsSubMesh {
    EcsEntity model;
    u32 slot;  // the flat submesh index: all submeshes of mesh 0, then of mesh 1, ...
    String64Bytes name;
};

QV_REFLECT() struct EcsSubMeshOrphan {
    u8 _;
};
QV_REFLECT() struct EcsSubMeshSpawned {
    u8 _;
};
QV_REFLECT() struct EcsStaticShadow {
    u8 _;
};

QV_REFLECT() struct EcsMaterial {
    AssetRef<MaterialBlobAsset> material;
};

QV_REFLECT() struct EcsVisibility {
    b32 visible;
    b32 casts_shadow;
    i16 sort_priority;
};

QV_REFLECT() struct EcsAnimationRef {
    AssetRef<AnimationBlobAsset> animation;
};

QV_REFLECT() struct EcsRenderLists {
    u32 mask;  // one bit per render list
};

// A node entity of a model: the node's index in the model.
QV_REFLECT() struct EcsModelNode {
    u32 index;
};

// The reflection-probe feature's ambient and update modes under the names scenes use.
inline constexpr RendererReflectionProbeAmbient RENDERER_REFLECTION_PROBE_AMBIENT_ENVIRONMENT =
    REFLECTION_PROBE_AMBIENT_ENVIRONMENT;
inline constexpr RendererReflectionProbeAmbient RENDERER_REFLECTION_PROBE_AMBIENT_DISABLED =
    REFLECTION_PROBE_AMBIENT_DISABLED;
inline constexpr RendererReflectionProbeAmbient RENDERER_REFLECTION_PROBE_AMBIENT_COLOR = REFLECTION_PROBE_AMBIENT_COLOR;
inline constexpr RendererReflectionProbeUpdate RENDERER_REFLECTION_PROBE_UPDATE_ONCE = REFLECTION_PROBE_UPDATE_ONCE;
inline constexpr RendererReflectionProbeUpdate RENDERER_REFLECTION_PROBE_UPDATE_ALWAYS = REFLECTION_PROBE_UPDATE_ALWAYS;

// A reflection-capture volume placed at the entity's world position (its rotation is not used):
// the entity owns one probe of the "qv_reflection_probes" feature through
// EcsReflectionProbeInstance, updated whenever its table changes. 92 bytes.
//
//   EcsReflectionProbe p = ecs_reflection_probe_default();  p.size = vec3{6, 4, 6};
//   ecs_set(w, e, ECS_COMPONENT_ID(w, EcsReflectionProbe), &p);   // with WorldTransform
QV_REFLECT() struct EcsReflectionProbe {
    vec3 size;           // the box around the position
    vec3 origin_offset;  // capture position = position + origin_offset
    f32 intensity;
    f32 blend_distance;
    f32 max_distance;
    vec3 projection_size;  // 0: the box size
    b32 box_projection;
    b32 interior;  // no sky behind the captured faces
    b32 enable_shadows;
    RendererReflectionProbeAmbient ambient_mode;
    ColorF32 ambient_color;  // sRGB; alpha not used
    f32 ambient_color_energy;
    u32 cull_mask;  // the render lists the captures draw, one bit each; 0 = all
    RendererReflectionProbeUpdate update_mode;
};
static_assert(sizeof(EcsReflectionProbe) == 92 && alignof(EcsReflectionProbe) == 4 &&
                  offsetof(EcsReflectionProbe, projection_size) == 36 &&
                  offsetof(EcsReflectionProbe, ambient_mode) == 60 && offsetof(EcsReflectionProbe, ambient_color) == 64 &&
                  offsetof(EcsReflectionProbe, update_mode) == 88,
              "EcsReflectionProbe is 92 bytes");

// ---------------------------------------------------------------------------
// Run-time components

// Another module's record: entities carrying it are left alone by the model systems.
struct EcsClothRefs {
    u32 words[145];
};

struct EcsLocalLightInstance {
    u64 light;
};
struct EcsReflectionProbeInstance {
    u64 probe;  // slot in the low 32 bits, generation in the high 32 bits
};
// The entity holds one reference of this material.
struct EcsMaterialInstance {
    u64 material;
};
// A model entity's submesh children, indexed by slot.
struct EcsSubMeshChildren {
    u32 capacity;
    u32 count;
    u32 limit;  // 0 = no limit
    u32 reserved;
    EcsEntity* items;
    Allocator* allocator;
};
// The consecutive ids of a model entity's node entities.
struct EcsModelNodeChildren {
    EcsEntity first;
    u32 count;
};
struct EcsAnimationLayer {
    AnimationLayer layer;
};
struct EcsSceneSettingsRuntime {
    u64 env_cubemap;  // released with the component
    u64 env_asset;    // the environment the cubemap was made from; another one makes it again
};
struct EcsSubMeshRegistered {
    u8 _;
};
struct EcsRenderValidationWarned {
    u8 _;
};
struct EcsProjectionOverride {
    u32 _;
};
struct EcsProceduralPose {
    u32 _;
};
// A model reference whose asset the renderer refused: not tried again until it names another.
struct EcsModelRefused {
    u64 asset;
};

static_assert(sizeof(EcsModelLodEntry) == 28 && sizeof(EcsModelRef) == 224 && alignof(EcsModelRef) == 4 &&
                  offsetof(EcsModelRef, extra_lods) == 24,
              "EcsModelRef is 224 bytes");
static_assert(sizeof(EcsSubMesh) == 80 && alignof(EcsSubMesh) == 8 && offsetof(EcsSubMesh, name) == 12,
              "EcsSubMesh is 80 bytes");
static_assert(sizeof(EcsVisibility) == 12 && sizeof(EcsMaterial) == 24 && sizeof(EcsClothRefs) == 580,
              "bridge component sizes");

// ---------------------------------------------------------------------------
// Resources

struct EcsRenderList {
    u64* items;  // instance handles
    u32 count;
    u32 reserved;
};

struct EcsRenderListsResource {
    EcsRenderList lists[ECS_RENDER_LIST_COUNT];
    u32 versions[ECS_RENDER_LIST_COUNT];  // list i's counter, raised when its content changes
    u64* storage[ECS_RENDER_LIST_COUNT];  // the buffer each list's items point into
    u32 capacities[ECS_RENDER_LIST_COUNT];
    Allocator allocator;  // owned by the resource (16 MiB reserve)
    EcsQuery* instance_query;  // EcsRenderLists in, EcsModelInstance optional, EcsSubMeshInstance optional
    EcsQuery* submesh_query;   // EcsSubMesh in, EcsRenderLists in
    u32 built;
};

struct EcsReflectionProbeLists {
    u32 seen_versions[ECS_RENDER_LIST_COUNT];
    u32 primed;
};

// The module's component ids in one world (registered on first use, cached per world).
struct EcsRendererIds {
    u64 model_ref, model, model_instance, submesh_instance, submesh, submesh_orphan, submesh_spawned, static_shadow;
    u64 material, visibility, animation_ref, render_lists, model_node, cloth_refs;
    u64 local_light_instance, reflection_probe_instance, material_instance, submesh_children, model_node_children;
    u64 animation_layer, scene_settings_runtime, submesh_registered, render_validation_warned, projection_override;
    u64 procedural_pose, model_refused, skinned_model, entity_name, local, world, parent;
};

// ---------------------------------------------------------------------------
// Entry points (main lane)

// Creates the renderer, the module's four resources and its components' destructors.
void ecs_renderer_init(EcsWorld* world, const RendererInitDesc* desc);
// Queues the module's systems in their fixed order (other lanes: nothing).
void ecs_renderer_update(EcsWorld* world);
// That list's entry; an index not below 32 stops the program.
EcsRenderList* ecs_render_list(EcsRenderList* lists, u32 index);
EcsRendererIds ecs_renderer_ids(EcsWorld* world);
// The renderer of "RendererState", or null.
Renderer* ecs_renderer_get(EcsWorld* world);
// The module's per-entity allocator ("EcsRendererAlloc"), or null before ecs_renderer_init.
Allocator* ecs_renderer_alloc(EcsWorld* world);

struct EcsRendererSpawnDesc {
    u64 submesh;     // a renderer submesh, or 0
    u64 model;       // a renderer model, or 0
    AssetRef<ModelBlobAsset> model_asset;  // only its handle is read; 0 = unset
    u64 material;    // for submesh: 0 uses the submesh's own
    LocalTransform transform;
    b32 casts_shadow, static_shadow, hidden;
    i16 sort_priority;
    const char* name;  // null: no EntityName
};
// Exactly one of submesh, model and model_asset must be set (else the program stops). The
// renderer object of submesh or model is made at once; a model asset resolves in the systems
// (renderer may then be null). Inside a flush the entity and its components are deferred.
EcsEntity ecs_renderer_spawn(EcsWorld* world, Renderer* renderer, const EcsRendererSpawnDesc* desc);
// The result of a run-time model import as a model reference; 0 while the import has no asset.
EcsEntity ecs_renderer_spawn_imported(EcsWorld* world, ModelImport* import, const EcsRendererSpawnDesc* desc);
// Moves a renderable entity from outside the systems, and only one that has its own
// LocalTransform and WorldTransform: the transform is written into both and both are marked
// changed. Of an entity with only one of the two, that one is marked changed and keeps its value;
// an entity with neither is left alone.
void ecs_renderer_set_transform(EcsWorld* world, EcsEntity entity, const LocalTransform* transform);
// Drops the resolved state of a model reference (model, instance, submesh children, skinning
// buffers); node entities and the animation layer stay.
void ecs_renderer_release_model(EcsWorld* world, EcsEntity entity);

// Applies material m to an entity's renderable (a submesh child: its slot in every LOD level of
// the model entity's instance).
void ecs_renderer_apply_material(EcsWorld* world, Renderer* renderer, EcsEntity entity, u64 material);

// The wanted extra levels of a model reference: set entries, ready ones only, strictly descending
// coverages in (0, largest finite); *pending when a set entry is not ready yet. Returns the count.
u32 ecs_model_ref_lods(const EcsModelRef* ref, AssetSystem* assets, ModelLodEntry out[ECS_MODEL_EXTRA_LODS],
                       b32* pending);

// The reflection-probe feature's default description as a component: size (20, 20, 20),
// intensity, blend distance and ambient colour energy 1, everything else 0.
EcsReflectionProbe ecs_reflection_probe_default();
// What the reflection-probe feature is given for a probe at a world transform (position only).
RendererReflectionProbeDesc ecs_reflection_probe_desc(const EcsReflectionProbe* probe, const WorldTransform* at);

// ---------------------------------------------------------------------------
// Systems (bodies, named so that schedules and tests find them)

void resolve_model_refs_system(EcsIter* it);
void spawn_submesh_entities(EcsIter* it);
void spawn_model_node_entities(EcsIter* it);
void ensure_submesh_children(EcsIter* it);
void register_submesh_children(EcsIter* it);
void release_unreferenced_models_system(EcsIter* it);
void sync_model_refs_system(EcsIter* it);
void sync_dirty_material_assets(EcsIter* it);
void sync_material_system(EcsIter* it);
void sync_material_instance_system(EcsIter* it);
void sync_submesh_visibility(EcsIter* it);
void sync_model_instances_system(EcsIter* it);
void sync_submesh_instances_system(EcsIter* it);
void sync_static_shadow_submesh_system(EcsIter* it);
void sync_static_shadow_model_system(EcsIter* it);
void sync_projection_override_submesh_system(EcsIter* it);
void sync_projection_override_model_system(EcsIter* it);
void ecs_render_lists_system(EcsIter* it);
void resolve_animation_refs_system(EcsIter* it);
void resolve_bone_attachment_system(EcsIter* it);
void ensure_animation_buffers_system(EcsIter* it);
void animation_pose_system(EcsIter* it);
void animation_skinning_system(EcsIter* it);
void sync_model_bones_system(EcsIter* it);
void sync_model_bone_attachments_system(EcsIter* it);
void validate_submesh_renderable(EcsIter* it);
void validate_model_renderable(EcsIter* it);
void validate_model_ref(EcsIter* it);
void sync_reflection_probes_system(EcsIter* it);
void sync_reflection_probe_lists_system(EcsIter* it);
