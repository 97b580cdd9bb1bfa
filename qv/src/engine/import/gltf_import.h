// Import of glTF 2.0 and GLB models into the engine's assets: the import state every stage
// shares, the parse with its checks and passes (scale, static-mesh bake), the model build
// (node tree, meshes, material dependencies) and the driver that writes the files.
//
//   glb_import("models/hero.glb", "", nullptr, nullptr, nullptr);   // on a lane: assets/hero/hero.qva
//
//   GltfImport imp; GltfImportDesc d = {}; d.path = path; d.bytes = bytes; d.size = size;
//   if (gltf_import_parse(&d, &imp, &alloc)) gltf_import_model(&imp, "hero/", &alloc, &model, &model_size);
//
// Everything runs synchronously on the calling lane and allocates from the caller's allocator and
// the lane's temporary arenas; imports on different lanes may run at once.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/engine/rendering/material_blob.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/mesh_blob.h"

struct Allocator;
struct BlobBuilder;
struct VrmMtoonSet;
struct GltfImportTexture;
struct GltfImportMaterial;

// Reasons and messages (tag "assets").
#define GLTF_IMPORT_MSG_FAIL "gltf import: % (%)"
#define GLTF_IMPORT_REASON_UNREADABLE "not a readable glTF file"
// The extension and what to do about it: one of the two hints below.
#define GLTF_IMPORT_REASON_EXTENSION "requires the unsupported glTF extension % (%)"
#define GLTF_IMPORT_HINT_COMPRESSION "re-export without compression"
#define GLTF_IMPORT_HINT_FEATURE "re-export without that feature"
#define GLTF_IMPORT_REASON_MISSING_IMAGE "missing image '%'"
// The file checks that run before the parse: the file itself, then each file the model names.
#define GLTF_IMPORT_REASON_NOT_GLTF "not a glTF or GLB file"
#define GLTF_IMPORT_REASON_MISSING_FILE "missing file '%'"
#define GLTF_IMPORT_REASON_BAD_ADDRESS "the file name '%' is not a valid address (a percent sign is written %25)"
#define GLTF_IMPORT_REASON_OUTSIDE_FOLDER "the file name '%' leads out of the model's folder"
#define GLTF_IMPORT_REASON_SHORT_FILE "'%' holds % bytes but the model needs %"
#define GLTF_IMPORT_REASON_SHORT_BIN "its binary chunk holds % bytes but the model needs %"
#define GLTF_IMPORT_REASON_NO_MESHES "the file holds no meshes"
#define GLTF_IMPORT_REASON_MIXED_SKINNING "mesh '%' mixes skinned and static primitives; split it into separate meshes"
#define GLTF_IMPORT_REASON_SKIN_PALETTE "its skins need more than 65535 skinning matrices"
#define GLTF_IMPORT_REASON_NOT_UNIFIED "its skins were not unified"
#define GLTF_IMPORT_REASON_ANIMATION_UNREADABLE "animation % could not be read"
#define GLTF_IMPORT_REASON_MORPH_NOT_FINITE "mesh '%' morph target '%' holds a value that is not a finite number"
#define GLTF_IMPORT_MSG_PARSED "glb v2: % (% meshes, % materials, % images, % anims)"
#define GLTF_IMPORT_MSG_READ_FAILED "glb v2: failed to read %"
#define GLTF_IMPORT_MSG_SETTINGS_TYPE "import settings: % is not a ModelImportSettings"
#define GLTF_IMPORT_MSG_SETTINGS_PARSE "import settings: failed to parse %"
#define GLTF_IMPORT_MSG_WRITE_MODEL_FAILED "glb import: failed to write model %"
#define GLTF_IMPORT_MSG_WROTE_MODEL "  model: %"
#define GLTF_IMPORT_MSG_EXTRACT_FAILED "glb import: failed to extract image %"
#define GLTF_IMPORT_MSG_WROTE_TEXTURE "  texture: %"
#define GLTF_IMPORT_MSG_WRITE_TEXTURE_FAILED "glb import: failed to write texture asset %"
#define GLTF_IMPORT_MSG_DECODE_FAILED "glb import: failed to decode image for compression: %"
#define GLTF_IMPORT_MSG_COMPRESSED "  compressed: %"
#define GLTF_IMPORT_MSG_COMPRESS_FAILED "glb import: texture compression failed for %"
#define GLTF_IMPORT_MSG_WROTE_MATERIAL "  material: %"
#define GLTF_IMPORT_MSG_WROTE_ANIMATION "  animation: %"
#define GLTF_IMPORT_MSG_WRITE_ANIMATION_FAILED "glb import: failed to write animation %"
#define GLTF_IMPORT_MSG_WRITE_MATERIAL_FAILED "glb import: failed to write material %"
#define GLTF_IMPORT_MSG_COMPLETE "glb import: complete"
#define GLTF_IMPORT_MSG_HIDDEN_MESH "  skipping hidden mesh: %"
#define GLTF_IMPORT_MSG_MESH_ATTACHED "glb: mesh '%' attached to joint %"
#define GLTF_IMPORT_MSG_MESH_SHARED "glb: mesh % is referenced by several nodes; joint attachment uses node % only"

#define GLTF_IMPORT_DEFAULT_SHADER "/shaders/renderer/standard.glsl"
// The toon shader of VRM models (a project setting: gltf_import_set_toon_shader).
#define GLTF_IMPORT_DEFAULT_TOON_SHADER "/shaders/renderer/mtoon.glsl"
#define MODEL_BLOB_VERSION 23u

// Image usage kinds, one per image.
#define GLTF_IMAGE_COLOR 0u
#define GLTF_IMAGE_NORMAL 1u
#define GLTF_IMAGE_DATA 2u
#define GLTF_IMAGE_ORM 3u

// ---------------------------------------------------------------------------
// Input documents

QV_REFLECT() struct MaterialShaderOverride {
    StringBlob material;
    StringBlob shader;
};

QV_REFLECT() struct MaterialPassOverride {
    StringBlob material;
    BlobArray<MaterialPassBlob> passes;
};

// Per-model import settings ("<model>.import.qvt"): 104 bytes, alignment 8.
QV_REFLECT() struct ModelImportSettings {
    BlobAssetHeader header;
    StringBlob rig_mode;  // "none": no skin synthesis; empty: the pack decides; else on
    f32 import_scale;     // 0 or below = 1
    BlobArray<MaterialShaderOverride> shader_override;
    BlobArray<MaterialPassOverride> pass_override;
};

// PACK_SOURCE_* kinds of PackSource.kind.
#define PACK_SOURCE_ARCHIVE 0u
#define PACK_SOURCE_HTTP_FILES 1u

QV_REFLECT() struct PackSource {
    u32 kind;  // PACK_SOURCE_*
    StringBlob locator;
    u64 hash;
    StringBlob sha512;
};

QV_REFLECT() struct PackSourceFile {
    StringBlob url;
    StringBlob name;
    u64 hash;
};

QV_REFLECT() struct PackExtract {
    StringBlob subdir;
};

QV_REFLECT() struct PackMaterialShader {
    StringBlob match;
    StringBlob shader;
};

// Description of an asset pack (the folder's "<folder>.qvt"): 192 bytes, alignment 8.
QV_REFLECT() struct AssetPackBlobAsset {
    BlobAssetHeader header;
    StringBlob id;
    StringBlob display_name;
    BlobArray<PackSource> sources;
    BlobArray<PackSourceFile> files;
    BlobArray<PackExtract> extract;
    StringBlob dest_dir;
    StringBlob license;
    StringBlob attribution;
    b32 redistributable;
    StringBlob style_family;
    f32 import_scale;  // multiplies the scale when above 0
    StringBlob rig_mode;  // "none": no skin synthesis
    BlobArray<PackMaterialShader> material_shaders;
    f32 cutout_shadow_bias;
};

static_assert(sizeof(ModelImportSettings) == 104 && alignof(ModelImportSettings) == 8, "ModelImportSettings is 104 bytes");
static_assert(offsetof(ModelImportSettings, import_scale) == 64 && offsetof(ModelImportSettings, pass_override) == 84,
              "ModelImportSettings layout");
static_assert(sizeof(PackSource) == 32 && sizeof(PackSourceFile) == 24, "pack element sizes");
static_assert(sizeof(AssetPackBlobAsset) == 192 && alignof(AssetPackBlobAsset) == 8, "AssetPackBlobAsset is 192 bytes");
static_assert(offsetof(AssetPackBlobAsset, redistributable) == 144 && offsetof(AssetPackBlobAsset, import_scale) == 156 &&
                  offsetof(AssetPackBlobAsset, rig_mode) == 160 && offsetof(AssetPackBlobAsset, material_shaders) == 168 &&
                  offsetof(AssetPackBlobAsset, cutout_shadow_bias) == 184,
              "AssetPackBlobAsset layout");

// ---------------------------------------------------------------------------
// Model blob records (ModelBlobAsset itself is the animation runtime's record)

// ModelNodeBlobAsset, one node of a model, is declared with the mesh records (mesh_blob.h).

// ---------------------------------------------------------------------------
// Import state

typedef void* (*GltfShaderLookupFn)(void* user, const char* shader_path, Allocator* allocator);

struct GltfShaderLookup {
    GltfShaderLookupFn fn;  // null: no lookup
    void* user;
};

struct GltfImport {
    GltfDocument document;  // changed in place by the passes
    const char* name;       // the path as given, or "model"
    const char* short_name; // file name without its last extension
    const char* last_error;
    f32 scale;
    u32* image_usage;  // GLTF_IMAGE_* per image
    VrmMtoonSet* vrm;  // toon materials of a VRM model, else null
    const void* material_shader;
    const char* shader_path;
    GltfShaderLookup shader_lookup;
    const ModelImportSettings* settings;
    const AssetPackBlobAsset* pack;
    b32 quiet;  // failures are kept, not logged: the caller says them
    // Per material, its file name without the skinned suffix: unique within the model (a later
    // material whose safe name clashes, letter case ignored, gets "_<index>").
    char** material_names;
};

struct GltfImportDesc {
    const char* path;  // null: the name "model"
    const u8* bytes;
    u32 size;
    GltfUriResolver resolver;
    GltfShaderLookup shader_lookup;
    const void* material_shader;
    const char* shader_path;
    f32 scale;  // 0 or below = 1
    b32 no_rig;
    const ModelImportSettings* settings;
    const AssetPackBlobAsset* pack;
    b32 quiet;  // failures are kept as the last error without a log line: the caller says them once
};

// A growable list: {capacity, count, maximum capacity (0 = unbounded), items, allocator}.
template <typename T>
struct GltfImportList {
    u32 capacity;
    u32 count;
    u32 max_capacity;
    T* items;
    Allocator* allocator;
};

struct GltfImportAnimation {
    const char* name;
    void* bytes;
    u32 size;
};

struct GltfImportResult {
    u32 ok;
    const char* model_name;
    GltfImportList<GltfImportTexture> textures;    // one per image, in image order
    GltfImportList<GltfImportMaterial> materials;  // static then skinned variants, per material
    void* model;
    u32 model_size;
    GltfImportList<GltfImportAnimation> animations;
    f32 scale;    // the scale the import used
    b32 rig;      // skin synthesis was on
};

// ---------------------------------------------------------------------------
// Driver

// Writes the model's assets below output_root (null: "assets/") + folder_prefix + model name.
// 1 when every file was written. Needs a lane context for real models.
b32 glb_import(const char* path, const char* folder_prefix, const void* material_shader, const char* shader_path,
               const char* output_root);
// Reads, parses and builds everything in memory from allocator; writes nothing.
GltfImportResult* glb_import_v2(const char* path, const char* texture_folder, const char* model_folder,
                                const void* material_shader, const char* shader_path, Allocator* allocator);
// Parses and checks desc's file into imp (zeroed first); 0 after gltf_import_fail.
b32 gltf_import_parse(const GltfImportDesc* desc, GltfImport* imp, Allocator* allocator);
// 1 for the glTF extensions the import reads: a model may require these and nothing else.
b32 gltf_import_reads_extension(const char* name);
// Keeps reason (copied) as imp's last error and logs it (unless imp is quiet).
void gltf_import_fail(GltfImport* imp, Allocator* allocator, const char* reason);
// The resolver glb_import_v2 installs: user = the model's folder (NUL-terminated). Silent: the
// parse names the file that was not had and why.
b32 glb_import_resolve_external(void* user, const char* uri, u8** out_data, u32* out_size, Allocator* allocator);
// "<path without the file's extension>.import.qvt" from allocator.
const char* model_import_settings_path(const char* model_path, Allocator* allocator);
// The settings blob, or null (*out_error 1 when the file exists but is not usable).
const ModelImportSettings* model_import_settings_load(const char* model_path, Allocator* allocator, b32* out_error);
// The pack document of the model's folder, or null when there is none usable.
const AssetPackBlobAsset* glb_import_pack_load(const char* model_path, Allocator* allocator);
// Builds the model blob and writes it to output_path. 1 when written.
b32 gltf_import_write_model(GltfImport* imp, const char* output_path, const char* model_folder);
const char* gltf_import_default_shader();
// The toon shader's path (the project setting; GLTF_IMPORT_DEFAULT_TOON_SHADER until set).
const char* gltf_import_toon_shader();
// Sets the toon shader's path (copied; null or empty restores the default).
void gltf_import_set_toon_shader(const char* path);
// Room for one more item (8 first, then doubling, clamped to the maximum); 0 when full.
b32 gltf_import_list_grow(u32* capacity, u32 count, u32 max_capacity, void** items, u32 item_size,
                          Allocator* allocator);
template <typename T>
T* gltf_import_list_push(GltfImportList<T>* list) {
    if (!gltf_import_list_grow(&list->capacity, list->count, list->max_capacity, (void**)&list->items, sizeof(T),
                               list->allocator))
        return nullptr;
    T* item = &list->items[list->count++];
    *item = T{};
    return item;
}

// ---------------------------------------------------------------------------
// Images and textures

// Gives every image a file name: safe characters, at most 127 bytes, unique (letter case ignored).
void gltf_import_name_images(GltfImport* imp, Allocator* allocator);
// Gives every material its unique file name (imp->material_names), as images are named.
void gltf_import_name_materials(GltfImport* imp, Allocator* allocator);
// Base name of material `material`'s asset file into out (GLTF_MATERIAL_NAME_CAPACITY bytes):
// its unique name, "_skinned" added for the skinned variant. The one naming rule of the
// materials stage, the model's material references and the run-time import.
void gltf_import_material_file_name(const GltfImport* imp, u32 material, b32 skinned, char* out);
// The record of image `image`; alpha = {has_alpha, has_alpha_cutoff} or null.
b32 gltf_import_texture(GltfImport* imp, u32 image, const char* texture_folder, const u32* alpha,
                        Allocator* allocator, GltfImportTexture* out);
// ".jpg" for bytes beginning FF D8, else ".png".
const char* gltf_image_extension(const u8* bytes, u32 size);
// TEX_FORMAT_BC5 for normal and data images, else TEX_FORMAT_BC1; sRGB for colour images.
u32 gltf_texture_format_for_usage(u32 usage, b32* out_is_srgb);

// ---------------------------------------------------------------------------
// Model build, nodes and transforms

// Builds the model blob into allocator memory. 1 when *out_bytes was allocated.
b32 gltf_import_model(GltfImport* imp, const char* model_folder, Allocator* allocator, void** out_bytes,
                      u32* out_size);
// "/<folder><material file name>_mat.qvt" from allocator (gltf_import_material_file_name).
const char* gltf_import_material_path(const GltfImport* imp, const char* folder, u32 material_index, b32 skinned,
                                      Allocator* allocator);
mat4 gltf_node_local_matrix(const GltfNode* node);
mat4 gltf_node_model_matrix(const GltfImport* imp, u32 node);
void gltf_matrix_decompose(const mat4* m, vec3* out_translation, quat* out_rotation, vec3* out_scale);
// First node showing the mesh, or -1 (a WARN when several do).
i32 gltf_import_mesh_node(const GltfImport* imp, u32 mesh);
// 1 with the joint (position in the skin's joint list) and the mesh node's matrix relative to it.
b32 gltf_import_mesh_joint_attachment(const GltfImport* imp, u32 mesh, u32* out_joint, mat4* out_matrix);

// ---------------------------------------------------------------------------
// Passes

// Multiplies every length of the document by scale (nothing for 1, NaN or not above 0).
void gltf_import_apply_scale(GltfImport* imp, f32 scale);
// Moves the vertices of each static, unattached mesh into model space by its node's model matrix.
void gltf_import_bake_static_meshes(GltfImport* imp);

// ---------------------------------------------------------------------------
// Skins, skeleton and the clip rig

struct ModelBlobAsset;

// A rig joint's rest pose relative to its rig parent: 32 bytes.
struct GltfRigPose {
    vec3 translation;
    quat rotation;  // x, y, z, w
    f32 scale;      // uniform; negative for a mirroring matrix
};

// The joints clips are sampled against: the unified skin's joints, or every animated node and its
// ancestors (parents first) for a model without skins.
struct GltfImportRig {
    u32 count;
    u32* node;          // glTF node per rig joint
    GltfRigPose* rest;  // rest pose per rig joint
    i32* parent;        // rig parent per joint, -1 for none
};

// Largest element difference at most 1e-4 x max(1, largest magnitude of either).
b32 gltf_matrix_approx_equal(const mat4* a, const mat4* b);
// Positions by M, normals and tangents by its upper 3x3 (normalised), morph deltas unnormalised.
void gltf_primitive_bake_matrix(GltfPrimitive* prim, const mat4* M);
// Merges every skin into one palette of joints then skin binds; bakes bind shapes; renumbers
// vertex joints. 0 (nothing replaced) when the palette would exceed 65535 entries.
b32 gltf_import_unify_skins(GltfImport* imp, const char* model_name, Allocator* allocator);
// 1 when there is no skin or one unified skin; *out_joint_count = its distinct joints J.
b32 gltf_import_skins_unified(const GltfImport* imp, u32* out_joint_count);
// The armature split, joints, joint names, parents-first order and skin binds of the model blob.
// radii: one per skin joint entry, or null.
void gltf_import_write_skeleton(BlobBuilder* builder, ModelBlobAsset* root, const GltfImport* imp, const f32* radii,
                                u32 joint_count);
void gltf_import_rig_alloc(GltfImportRig* rig, u32 count, Allocator* allocator);
GltfRigPose gltf_rig_pose_from_matrix(const mat4* m);
void gltf_import_rig_parents(const GltfImport* imp, GltfImportRig* rig);
GltfImportRig gltf_import_rig_from_skin(const GltfImport* imp, u32 joint_count, Allocator* allocator);
GltfImportRig gltf_import_rig_from_animations(const GltfImport* imp, const char* model_name, Allocator* allocator);
// With skins the unified check must pass (0 otherwise); without, the rig of the animated nodes.
b32 gltf_import_build_rig(const GltfImport* imp, const char* model_name, Allocator* allocator, GltfImportRig* out);

// ---------------------------------------------------------------------------
// Animations and skin synthesis

// One clip per document animation, in order, named after it (safe, unique per model, "animation"
// when unnamed). 0 after gltf_import_fail when the skins are not unified or an animation cannot be read.
b32 gltf_import_animations(GltfImport* imp, Allocator* allocator, GltfImportList<GltfImportAnimation>* out);
// Converts animation `animation` and writes its blob to output_path. 1 when written.
b32 gltf_import_animation_to_file(GltfImport* imp, u32 animation, const char* output_path);
// Samples an animation (channels read) on its uniform grid against the rig and compresses it.
void gltf_import_sample_clip(const GltfImport* imp, const GltfAnimation* animation, const GltfImportRig* rig,
                             f32 translation_scale, Allocator* allocator, void** out_blob, u32* out_size);
// Clears the key times and values of animation a's channels (read into a scope that ends).
void gltf_import_forget_channels(GltfDocument* d, u32 a);
// The channel's value at time t (c = 4 for rotations, else 3): keys blended linearly (rotations
// on the shorter arc, normalised); spline channels use their key values only.
void gltf_channel_sample(const GltfChannel* channel, u32 c, f32 t, f32* out);
// Turns a skinless, node-animated document into one with a synthesized skin. 1 when it did.
b32 gltf_import_synthesize_skin(GltfImport* imp, const char* model_name, Allocator* allocator);
// The first scale channel whose keys both change and are non-uniform; its node in *out_node.
b32 gltf_import_find_animated_nonuniform_scale(GltfImport* imp, u32* out_node);
// 1 with the scale when every scale key targeting node holds one non-uniform scale.
b32 gltf_import_constant_nonuniform_scale(GltfImport* imp, u32 node, vec3* out_scale);
