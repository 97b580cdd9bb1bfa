// The run-time model import: files dropped on the window (a user-files batch) are read, parsed,
// decoded on every lane into RGBA8 KTX textures with their mips, built into texture, material and
// model blobs, registered as in-memory assets under "_import/<id>/" and loaded; a renderer, when
// given, is asked to create the GPU textures.
//
//   ModelImportDesc d = {}; d.assets = assets; d.renderer = renderer;
//   d.files = batch.files; d.file_count = batch.count; d.batch_id = batch.id;
//   ModelImport* job = model_import_begin(&d);                 // main lane
//   // every frame, on every lane:
//   u32 r = model_import_tick(job);                            // 0 running, 1 done, 2 failed
//   if (r == 1) spawn(model_import_model_handle(job));
//   model_import_destroy(job);                                 // main lane; unregisters its assets
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

struct AssetSystem;
struct OsUserFile;
struct ModelImport;
struct Renderer;

// Messages (tag "assets"), each logged as "model import: %".
#define MODEL_IMPORT_MSG_FAILED "model import: %"
#define MODEL_IMPORT_MSG_NO_MODEL "no .glb, .gltf or .vrm among the files"
#define MODEL_IMPORT_MSG_TWO_MODELS "more than one model file; import one at a time"
#define MODEL_IMPORT_MSG_FILE_TOO_LARGE "% is larger than 4 GB"
#define MODEL_IMPORT_MSG_FILES_TOO_LARGE "the files need % but one import holds at most %"
#define MODEL_IMPORT_MSG_READ_FAILED "a file could not be read"
#define MODEL_IMPORT_MSG_READ_STALLED "the files stopped being readable"
#define MODEL_IMPORT_MSG_MISSING_FILE "missing file '%': drop it together with the model"
#define MODEL_IMPORT_MSG_UNREADABLE "not a readable glTF file"
#define MODEL_IMPORT_MSG_BAD_IMAGE "image '%' is not a PNG or JPEG this importer can decode"
#define MODEL_IMPORT_MSG_IMAGE_TOO_LARGE "image '%' is too large to import (% x %: decoding and halving need %, a lane holds %)"
// The image's name and the image decoder's refusal of a picture over its size limit (image_decode.h).
#define MODEL_IMPORT_MSG_IMAGE_OVER_LIMIT "image '%': %"
#define MODEL_IMPORT_MSG_NO_ASSET_MEMORY "its textures need % but the asset system has % free"
// INFO: the largest side its textures keep, what they need at the largest side the import takes
// and the asset system's free memory.
#define MODEL_IMPORT_MSG_TEXTURES_HALVED \
    "its textures are kept at most % px a side: at full size they need % but the asset system has % free"
#define MODEL_IMPORT_MSG_OUT_OF_ASSET_MEMORY "out of asset memory for its textures"
#define MODEL_IMPORT_MSG_SHADER_NOT_COOKED "material shader % is not cooked"
#define MODEL_IMPORT_MSG_DECODE_FAILED "image % failed to decode"
#define MODEL_IMPORT_MSG_TEXTURE_FAILED "a texture could not be built"
#define MODEL_IMPORT_MSG_MATERIAL_FAILED "material build failed"
#define MODEL_IMPORT_MSG_NO_MESHES "the file holds no meshes"
#define MODEL_IMPORT_MSG_MODEL_FAILED "the model could not be built"
#define MODEL_IMPORT_MSG_REGISTER_FAILED "its assets could not be registered"
#define MODEL_IMPORT_MSG_VARIANT_NOT_COOKED \
    "shader variant % is not cooked: set runtime_model_import in qvproject.qvt and cook"
#define MODEL_IMPORT_MSG_LOAD_FAILED "% failed to load"
#define MODEL_IMPORT_MSG_CANCELLED "cancelled"

// Largest texture side when the description gives 0.
#define MODEL_IMPORT_DEFAULT_MAX_SIDE 4096u
// The work arena's reservation; the dropped files may use at most half of it, the rest is for
// the parsed document and the built blobs.
#define MODEL_IMPORT_WORK_RESERVE (4ull << 30)
#define MODEL_IMPORT_FILES_LIMIT (MODEL_IMPORT_WORK_RESERVE / 2)

enum ModelImportState : u32 {
    MODEL_IMPORT_READING = 0,
    MODEL_IMPORT_PARSING = 1,
    MODEL_IMPORT_LOADING_SHADERS = 2,
    MODEL_IMPORT_DECODING = 3,
    MODEL_IMPORT_BUILDING = 4,
    MODEL_IMPORT_REGISTERING = 5,
    MODEL_IMPORT_LOADING_MODEL = 6,
    MODEL_IMPORT_UPLOADING = 7,
    MODEL_IMPORT_DONE = 8,
    MODEL_IMPORT_FAILED = 9,
};

struct ModelImportDesc {
    AssetSystem* assets;       // required
    Renderer* renderer;        // null: the job ends after loading the model
    const OsUserFile* files;   // the batch's files; entries whose is_directory is not 0 are ignored
    u32 file_count;
    u32 batch_id;              // released once every file is read, or at teardown
    u32 max_side;              // largest texture side; 0 = MODEL_IMPORT_DEFAULT_MAX_SIDE
};

struct ModelImportSubmesh {
    const char* material_name;  // "" when none
    const char* mesh_name;      // "" when none
    i32 material;               // glTF material index, -1 for none
    vec3 aabb_min;
    vec3 aabb_max;
};

struct ModelImportNode {
    const char* name;    // "" when none
    const char* extras;  // null when absent
    u32 index;
    i32 parent;
    u32 mesh;
    u32 flags;  // bits 0 and 1 of the node's flags
    vec3 local_position;
    quat local_rotation;
    vec3 local_scale;
    vec3 model_position;
    quat model_rotation;
    vec3 model_scale;
};

struct ModelImportSubmeshList {
    u32 count;
    const ModelImportSubmesh* items;
};

struct ModelImportNodeList {
    u32 count;
    const ModelImportNode* items;
};

// Main lane only (null elsewhere, without a description or without an asset system). The job may
// come back already failed when the file set is unusable.
ModelImport* model_import_begin(const ModelImportDesc* desc);
// Every lane, once per frame: 0 running, 1 done, 2 failed or no job. Passes two all-lane barriers.
u32 model_import_tick(ModelImport* job);
// Main lane: tears the job down; its error becomes "cancelled" unless it had one.
void model_import_cancel(ModelImport* job);
// Main lane: tears the job down and frees it.
void model_import_destroy(ModelImport* job);
ModelImportState model_import_state(const ModelImport* job);
// "reading", "parsing", "loading shaders", "decoding textures", "building", "loading", "uploading",
// "done", "failed"; "idle" for no job.
const char* model_import_state_name(const ModelImport* job);
const char* model_import_error(const ModelImport* job);
f32 model_import_progress(const ModelImport* job);
// The ModelBlobAsset handle once done, else 0.
u64 model_import_model_handle(const ModelImport* job);
const char* model_import_model_file_name(const ModelImport* job);
ModelImportSubmeshList model_import_submeshes(const ModelImport* job);
ModelImportNodeList model_import_nodes(const ModelImport* job);
// Once built: the model's box in its own space, where its meshes are drawn (the union of its
// submeshes' boxes); 0 for a model without drawn geometry or before the build.
b32 model_import_bounds(const ModelImport* job, vec3* out_min, vec3* out_max);
// 1 for names ending ".glb", ".gltf", ".vrm" or the same in capitals.
b32 model_import_is_model_file(const char* name);

// The names the ECS renderer bridge calls.
inline u64 model_import_get_asset(const ModelImport* job) { return model_import_model_handle(job); }
inline const char* model_import_get_name(const ModelImport* job) { return model_import_model_file_name(job); }
