// glTF 2.0 models: JSON text (".gltf") or the GLB container (".glb", ".vrm")
// read into one GltfDocument with its vertex data already converted.
//
//   GltfDocument doc;
//   b32 ok = size >= 4 && memcmp(bytes, "glTF", 4) == 0   // the caller picks the entry
//       ? gltf_parse_glb(bytes, size, &resolver, &doc, &allocator)
//       : gltf_parse_text_in_dir(text, size, model_dir, &doc, &allocator);
//   ... doc.meshes[m].primitives[p].positions ...
//   gltf_read_animation(&doc, a, &allocator);   // key frames on demand
//
// Everything a parse produces comes from the caller's allocator (16-aligned,
// zero-filled) and is never freed here: parse into an arena and drop it whole.
// A GLB document's buffer 0 (and images inside it) point into the caller's
// container bytes, which must outlive the document. No global state; a document
// belongs to one thread at a time. Failures log one reason at ERROR under the
// tag "lib" and return 0 (or null / an empty array).
#pragma once

#include "qv/src/lib/base.h"

// Messages of gltf.cpp (exact texts; tests compare against them).
#define GLTF_MSG_UNEXPECTED_END_DOCUMENT_WHILE "gltf: unexpected end of document while reading top-level keys"
#define GLTF_MSG_MALFORMED_TOP_LEVEL_KEY "gltf: malformed top-level key at byte %"
#define GLTF_MSG_BUFFER_HAS_NO_URI "gltf: buffer % has no uri"
#define GLTF_MSG_BUFFER_COULD_NOT_RESOLVED "gltf: buffer % ('%') could not be resolved"
#define GLTF_MSG_JSON_DOCUMENT_MALFORMED_TRUNCATED "gltf: the json document is malformed or truncated"
#define GLTF_MSG_DOCUMENT_DOES_NOT_BEGIN "gltf: document does not begin with a json object"
#define GLTF_MSG_DOCUMENT_REFERENCES_DATA_OUTSIDE "gltf: the document references data outside its buffers"
#define GLTF_MSG_GLB_TOO_SMALL_HEADER "glb too small for header"
#define GLTF_MSG_INVALID_GLB_MAGIC "invalid glb magic: %"
#define GLTF_MSG_UNSUPPORTED_GLB_VERSION "unsupported glb version: %"
#define GLTF_MSG_GLB_LENGTH_EXCEEDS_BUFFER "glb length exceeds buffer"
#define GLTF_MSG_GLB_MISSING_JSON_CHUNK "glb missing json chunk"
#define GLTF_MSG_GLB_CHUNK_RUNS_PAST "glb chunk runs past the end of the file"
#define GLTF_MSG_EMPTY_DOCUMENT "gltf: empty document"
#define GLTF_MSG_MALFORMED_DATA_URI "gltf: malformed data uri"
#define GLTF_MSG_FAILED_DECODE_BASE64_DATA "gltf: failed to decode a base64 data uri"
#define GLTF_MSG_EXTERNAL_URI_BUT_NO "gltf: external uri '%' but no resolver was given"
#define GLTF_MSG_EXTERNAL_URI_NOT_RELATIVE "gltf: external uri '%' is not a relative path inside the model's folder"
#define GLTF_MSG_MISSING_EXTERNAL_FILE "gltf: missing external file %"

// Messages of gltf_accessor.cpp (exact texts; tests compare against them).
#define GLTF_ACCESSOR_MSG_ACCESSOR_INDEX_OUT_RANGE "gltf: accessor index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_BUFFERVIEW_INDEX_OUT_RANGE "gltf: bufferView index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_BUFFERVIEW_NAMES_BUFFER_WHICH "gltf: bufferView % names buffer % of %, which holds no data"
#define GLTF_ACCESSOR_MSG_BUFFERVIEW_READS_BYTES_PAST \
    "gltf: bufferView % reads bytes %..% past its end (view % bytes at %, buffer % bytes)"
#define GLTF_ACCESSOR_MSG_ACCESSOR_ELEMENTS_EXCEEDS_SCALAR "gltf: accessor of % elements exceeds the % scalar limit"
#define GLTF_ACCESSOR_MSG_ANIMATION_CHANNEL_HAS_KEYS "gltf: animation % channel % has % keys but % values"
#define GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_INDEX_ADDRESSES "gltf: mesh % primitive % index % addresses vertex % of %"
#define GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_HAS_ATTRIBUTES \
    "gltf: mesh % primitive % has attributes whose counts disagree with its % vertices"
#define GLTF_ACCESSOR_MSG_SKIN_HAS_JOINTS_BUT "gltf: skin % has % joints but only % inverse bind matrices"
#define GLTF_ACCESSOR_MSG_MESH_PRIMITIVE_BINDS_JOINT "gltf: mesh % primitive % binds joint % of skin % (% joints)"
#define GLTF_ACCESSOR_MSG_TEXTURE_IMAGE_INDEX_OUT "gltf: texture image index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_BASE_COLOR_TEXTURE_INDEX "gltf: base color texture index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_METALLIC_ROUGHNESS_TEXTURE_INDEX \
    "gltf: metallic roughness texture index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_NORMAL_TEXTURE_INDEX_OUT "gltf: normal texture index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_OCCLUSION_TEXTURE_INDEX_OUT "gltf: occlusion texture index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_EMISSIVE_TEXTURE_INDEX_OUT "gltf: emissive texture index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_PRIMITIVE_MATERIAL_INDEX_OUT "gltf: primitive material index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_NODE_MESH_INDEX_OUT "gltf: node mesh index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_NODE_SKIN_INDEX_OUT "gltf: node skin index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_NODE_CHILD_INDEX_OUT "gltf: node child index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_SKIN_SKELETON_INDEX_OUT "gltf: skin skeleton index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_SKIN_JOINT_INDEX_OUT "gltf: skin joint index % out of range (% present)"
#define GLTF_ACCESSOR_MSG_ANIMATION_TARGET_NODE_INDEX "gltf: animation target node index % out of range (% present)"

// Messages of gltf_read.cpp (exact texts; tests compare against them).
#define GLTF_READ_MSG_ANIMATION_CHANNEL_NAMES_SAMPLER "gltf: animation channel % names sampler % of % — skipped"

struct Allocator;
struct JsonReader;

// "No index" in every field that names another table.
#define GLTF_NONE 0xFFFFFFFFu
// Most scalars (components x count) one accessor may hold: caps a converted array at 1 GiB.
#define GLTF_MAX_ACCESSOR_SCALARS 268435456u

// Component type codes as stored in the file.
#define GLTF_COMPONENT_BYTE 5120u
#define GLTF_COMPONENT_UNSIGNED_BYTE 5121u
#define GLTF_COMPONENT_SHORT 5122u
#define GLTF_COMPONENT_UNSIGNED_SHORT 5123u
#define GLTF_COMPONENT_UNSIGNED_INT 5125u
#define GLTF_COMPONENT_FLOAT 5126u

// GLB container words.
#define GLTF_GLB_MAGIC 0x46546C67u       // "glTF"
#define GLTF_GLB_CHUNK_JSON 0x4E4F534Au  // "JSON"
#define GLTF_GLB_CHUNK_BIN 0x004E4942u   // "BIN\0"

enum GltfAlphaMode : u32 {
    GLTF_ALPHA_OPAQUE = 0,
    GLTF_ALPHA_MASK = 1,
    GLTF_ALPHA_BLEND = 2,
};

enum GltfAccessorType : u32 {
    GLTF_TYPE_SCALAR = 0,  // also MAT2, MAT3 and unknown words
    GLTF_TYPE_VEC2 = 1,
    GLTF_TYPE_VEC3 = 2,
    GLTF_TYPE_VEC4 = 3,
    GLTF_TYPE_MAT4 = 4,
};

enum GltfAnimationPath : u32 {
    GLTF_PATH_TRANSLATION = 0,  // also unknown words
    GLTF_PATH_ROTATION = 1,
    GLTF_PATH_SCALE = 2,
    GLTF_PATH_WEIGHTS = 3,
};

enum GltfInterpolation : u32 {
    GLTF_INTERP_LINEAR = 0,  // also unknown words
    GLTF_INTERP_STEP = 1,
    GLTF_INTERP_CUBICSPLINE = 2,
};

struct GltfFloatArray {
    u32 count;  // floats
    f32* data;
};

struct GltfJointArray {
    u32 count;  // values
    u16* data;
};

struct GltfIndexArray {
    u32 byte_size;  // 2 or 4 bytes per index, times the index count
    void* data;     // u16 or u32 indices
};

struct GltfStringList {
    u32 count;
    char** items;
};

// Produces the bytes of an external uri (NUL-terminated) into *out_data / *out_size; nonzero on
// success. user is handed back unchanged. Memory may come from allocator or anywhere that
// outlives the document.
typedef b32 (*GltfResolveFn)(void* user, const char* uri, u8** out_data, u32* out_size, Allocator* allocator);

struct GltfUriResolver {
    GltfResolveFn resolve;  // null: external uris fail
    void* user;
};

struct GltfBufferView {
    u32 buffer;
    u32 byte_offset;
    u32 byte_length;
    u32 byte_stride;  // 0: elements tightly packed
};

// Thirteen u32 words.
struct GltfAccessor {
    u32 buffer_view;  // GLTF_NONE: no data, reads as zeros
    u32 byte_offset;
    u32 component_type;
    GltfAccessorType type;
    u32 count;
    b32 normalized;
    b32 sparse;
    u32 sparse_count;
    u32 sparse_indices_view;
    u32 sparse_indices_offset;
    u32 sparse_indices_component_type;
    u32 sparse_values_view;
    u32 sparse_values_offset;
};

// The binary tables every accessor read goes through.
struct GltfData {
    const u8** buffer_data;  // one per buffer (at least one slot); null: the buffer has no data
    u32* buffer_sizes;
    char** buffer_uris;  // null where absent
    u32 buffer_count;
    GltfBufferView* views;
    u32 view_count;
    GltfAccessor* accessors;
    u32 accessor_count;
    b32 failed;  // sticky: some lookup, range or scalar-limit check failed
};

struct GltfImage {
    char* name;
    char* uri;
    char* mime_type;
    const u8* data;  // the bytes of its bufferView, else null (resolve uri with gltf_resolve_uri)
    u32 size;
};

struct GltfMaterial {
    char* name;
    f32 base_color_factor[4];  // 1, 1, 1, 1
    f32 metallic_factor;       // 1
    f32 roughness_factor;      // 1
    f32 emissive_factor[3];    // 0, 0, 0
    f32 emissive_strength;     // 1
    // Indices into texture_images (GLTF_NONE: none).
    u32 base_color_texture;
    u32 metallic_roughness_texture;
    u32 normal_texture;
    u32 occlusion_texture;
    u32 emissive_texture;
    u32 emissive_texcoord;     // the emissive texture's coordinate set (its "texCoord"): 0
    GltfAlphaMode alpha_mode;  // opaque
    f32 alpha_cutoff;          // 0.5
    b32 double_sided;
    char* extras;  // exact JSON text of "extras", null when absent
};

struct GltfMorphTarget {
    GltfFloatArray positions;  // deltas
    GltfFloatArray normals;
    GltfFloatArray tangents;
};

// Topology codes of a primitive (GltfPrimitive.mode), as the format numbers them.
#define GLTF_MODE_POINTS 0u
#define GLTF_MODE_LINES 1u
#define GLTF_MODE_LINE_LOOP 2u
#define GLTF_MODE_LINE_STRIP 3u
#define GLTF_MODE_TRIANGLES 4u
#define GLTF_MODE_TRIANGLE_STRIP 5u
#define GLTF_MODE_TRIANGLE_FAN 6u

struct GltfPrimitive {
    u32 mode;  // GLTF_MODE_*; GLTF_MODE_TRIANGLES when the document gives none
    b32 indices_32bit;
    u32 vertex_count;  // POSITION count
    u32 index_count;
    u32 material;  // GLTF_NONE: none
    GltfFloatArray positions;
    GltfFloatArray normals;
    GltfFloatArray tangents;
    GltfFloatArray texcoords0;
    GltfFloatArray texcoords1;
    GltfFloatArray colors;  // RGBA, alpha 1 for three-component colours
    GltfJointArray joints;
    GltfFloatArray weights;
    GltfIndexArray indices;
    u32 target_count;
    GltfMorphTarget* targets;
};

struct GltfMesh {
    char* name;
    u32 primitive_count;
    GltfPrimitive* primitives;
    u32 target_name_count;
    char** target_names;
    u32 weight_count;
    f32* weights;
};

struct GltfNode {
    char* name;
    f32 translation[3];  // 0, 0, 0
    f32 rotation[4];     // 0, 0, 0, 1 (x, y, z, w)
    f32 scale[3];        // 1, 1, 1
    b32 has_matrix;
    f32 matrix[16];  // column-major, as stored
    u32 mesh;
    u32 skin;
    u32 child_count;
    u32* children;
    u32 parent;  // derived from the other nodes' children
    char* extras;
};

struct GltfSkin {
    char* name;
    u32 joint_count;
    u32* joints;
    u32 inverse_bind_matrix_count;
    f32* inverse_bind_matrices;  // 16 per matrix, column-major
    u32 skeleton;
};

// One channel joined with its sampler.
struct GltfChannel {
    GltfAnimationPath path;
    u32 node;
    GltfInterpolation interpolation;
    u32 input;   // key-time accessor, GLTF_NONE when the sampler is missing
    u32 output;  // value accessor
    GltfFloatArray times;   // filled by gltf_read_animation
    GltfFloatArray values;  // filled by gltf_read_animation
};

struct GltfAnimation {
    char* name;
    u32 channel_count;
    GltfChannel* channels;
};

struct GltfDocument {
    u32 mesh_count;
    GltfMesh* meshes;
    u32 texture_count;
    u32* texture_images;  // per texture, its image (GLTF_NONE: none)
    u32 image_count;
    GltfImage* images;
    u32 material_count;
    GltfMaterial* materials;
    u32 node_count;
    GltfNode* nodes;
    u32 skin_count;
    GltfSkin* skins;
    u32 animation_count;
    GltfAnimation* animations;
    GltfStringList extensions_used;
    GltfStringList extensions_required;
    GltfData* data;  // null unless the whole walk succeeded
};

// ---------------------------------------------------------------------------
// Parsing

// Parses a GLB container held in the caller's memory (which must outlive the document). The
// resolver is copied; it or its resolve may be null. 1 on success.
b32 gltf_parse_glb(const void* data, u32 size, const GltfUriResolver* resolver, GltfDocument* out,
                   Allocator* allocator);
// gltf_parse_glb without a resolver: any external buffer uri fails.
b32 gltf_parse_glb_embedded(const void* data, u32 size, GltfDocument* out, Allocator* allocator);
// Parses glTF JSON text (copied first). 1 on success.
b32 gltf_parse_text(const char* text, u32 length, const GltfUriResolver* resolver, GltfDocument* out,
                    Allocator* allocator);
// gltf_parse_text resolving external uris as files inside base_dir ("." when null).
b32 gltf_parse_text_in_dir(const char* text, u32 length, const char* base_dir, GltfDocument* out,
                           Allocator* allocator);

// The bytes of one buffer or image uri: a base64 data uri is decoded into allocator memory, any
// other uri goes unchanged to the resolver. 1 with both outputs set; else 0, null and 0.
b32 gltf_resolve_uri(const GltfUriResolver* resolver, const char* uri, u8** out_data, u32* out_size,
                     Allocator* allocator);
// Whether uri is a data uri ("data:" in any case): its bytes are inline, it never names a file.
b32 gltf_uri_is_data(const char* uri);
// The file name a uri stands for, percent-decoded once into out (at least strlen(uri) + 1 bytes),
// NUL-terminated, its length in *out_len. 0 for a data uri, an empty one, a malformed escape or an
// escaped NUL. Every comparison of a uri with file names takes this text.
b32 gltf_uri_decode(const char* uri, char* out, u32* out_len);
// gltf_uri_decode made a relative path of plain segments joined by '/' ("." and empty segments
// dropped, ".." applied); 0 besides for an absolute path (leading separator or drive letter) and
// a ".." above the start: the result never leaves the model's folder.
b32 gltf_uri_to_path(const char* uri, char* out, u32* out_len);
// Resolver over files: base_dir is a NUL-terminated folder. The uri is percent-decoded and must
// stay inside that folder (absolute paths and ".." above it are refused); the file is read into
// allocator memory.
b32 gltf_resolve_file(void* base_dir, const char* uri, u8** out_data, u32* out_size, Allocator* allocator);
// gltf_resolve_file without a word: the caller says what was wrong.
b32 gltf_find_file(void* base_dir, const char* uri, u8** out_data, u32* out_size, Allocator* allocator);

// ---------------------------------------------------------------------------
// Object readers: the steps of the document walk. Each takes the reader at the key's value and
// returns once it is consumed, or with the reader aborted (cursor at the end) when the value
// cannot be read, which makes the walk refuse the document.

void gltf_read_buffers(JsonReader* r, GltfData* data, Allocator* allocator);
void gltf_read_buffer_views(JsonReader* r, GltfData* data, Allocator* allocator);
void gltf_read_accessors(JsonReader* r, GltfData* data, Allocator* allocator);
// Reads the meshes and converts their vertex data through data's accessors.
void gltf_read_meshes(JsonReader* r, GltfDocument* doc, GltfData* data, Allocator* allocator);
void gltf_read_textures(JsonReader* r, GltfDocument* doc, Allocator* allocator);
// Reads the images; one with a bufferView gets that view's bytes.
void gltf_read_images(JsonReader* r, GltfDocument* doc, GltfData* data, Allocator* allocator);
void gltf_read_materials(JsonReader* r, GltfDocument* doc, Allocator* allocator);
// Reads the nodes and derives each node's parent.
void gltf_read_nodes(JsonReader* r, GltfDocument* doc, Allocator* allocator);
// Reads the skins and their inverse bind matrices.
void gltf_read_skins(JsonReader* r, GltfDocument* doc, GltfData* data, Allocator* allocator);
// Reads the animations, each channel joined with its sampler (key frames stay unread).
void gltf_read_animations(JsonReader* r, GltfDocument* doc, Allocator* allocator);
// An array of strings; a non-string element aborts the reader.
GltfStringList gltf_read_string_list(JsonReader* r, Allocator* allocator);

// Slots of gltf_read_attributes' output.
enum GltfAttribute : u32 {
    GLTF_ATTR_POSITION,
    GLTF_ATTR_NORMAL,
    GLTF_ATTR_TANGENT,
    GLTF_ATTR_TEXCOORD_0,
    GLTF_ATTR_TEXCOORD_1,
    GLTF_ATTR_COLOR_0,
    GLTF_ATTR_JOINTS_0,
    GLTF_ATTR_WEIGHTS_0,
    GLTF_ATTR_COUNT,
};

// A primitive's "attributes" object into out (every slot GLTF_NONE first); others are dropped.
void gltf_read_attributes(JsonReader* r, u32 out[GLTF_ATTR_COUNT], Allocator* allocator);

struct GltfMorphTargetList {
    u32 count;
    GltfMorphTarget* targets;
};

// A primitive's "targets" array, each target's deltas read as floats.
GltfMorphTargetList gltf_read_morph_targets(JsonReader* r, GltfData* data, Allocator* allocator);
// The "index" of a texture reference object; GLTF_NONE when absent. Its "texCoord" (0 when absent)
// goes to out_texcoord when that is given.
u32 gltf_read_texture_ref(JsonReader* r, Allocator* allocator, u32* out_texcoord = nullptr);

// Word readers: exact, case-sensitive; null or any other word gives 0.
GltfAlphaMode gltf_parse_alpha_mode(const char* word);
GltfAccessorType gltf_parse_accessor_type(const char* word);
GltfAnimationPath gltf_parse_path(const char* word);
GltfInterpolation gltf_parse_interpolation(const char* word);

// ---------------------------------------------------------------------------
// Accessors. Every failing check logs its reason and sets data->failed.

// The accessor, or null (out of range, or no data).
GltfAccessor* gltf_get_accessor(GltfData* data, u32 index);
// The view whose buffer holds data, or null.
GltfBufferView* gltf_get_buffer_view(GltfData* data, u32 index);
// Pointer to byte offset of the view when [offset, offset + length) lies in the view and the view
// in its buffer; else null.
const u8* gltf_view_bytes(GltfData* data, u32 view, u32 offset, u64 length);
// Components x count; 0 for a count of 0 (silently) or above GLTF_MAX_ACCESSOR_SCALARS (logged).
u32 gltf_accessor_scalar_count(GltfData* data, const GltfAccessor* accessor);
// Bytes spanned by count elements stride apart: 0 for none, else stride x (count - 1) + element_size.
u64 gltf_span_bytes(u32 count, u32 stride, u32 element_size);
// First element of the accessor with *out_stride; null with *out_ok 1 when it has no view (zeros),
// null with *out_ok 0 when a check failed.
const u8* gltf_accessor_data(GltfData* data, const GltfAccessor* accessor, u32 element_size, u32* out_stride,
                             b32* out_ok);
// 1, 2 or 4 bytes (1 for unknown codes).
u32 gltf_component_size(u32 component_type);
// One little-endian component at p (any alignment) as a float, normalised when asked.
f32 gltf_read_component_f32(const void* p, u32 component_type, b32 normalized);
// Up to capacity scalars of the accessor (sparse elements substituted) into out; the count written.
u32 gltf_accessor_read_floats(GltfData* data, u32 accessor, f32* out, u32 capacity);
// Every scalar of the accessor as floats (allocated); empty on failure or when it has none.
GltfFloatArray gltf_accessor_to_floats(GltfData* data, u32 accessor, Allocator* allocator);
// A MAT4 accessor's matrices (count in matrices, 16 floats each); empty otherwise.
GltfFloatArray gltf_accessor_to_mat4(GltfData* data, u32 accessor, Allocator* allocator);
// Integer components as u16 (larger values become 65535); empty on failure.
GltfJointArray gltf_accessor_read_joints(GltfData* data, u32 accessor, Allocator* allocator);
// Indices as u32 (UNSIGNED_INT, *out_32bit 1) or u16; *out_count the index count. Empty on failure.
GltfIndexArray gltf_accessor_read_indices(GltfData* data, u32 accessor, b32* out_32bit, u32* out_count,
                                          Allocator* allocator);

// Fills the times and values of every channel of one animation from allocator. 0 when a channel's
// keys and values disagree, a read failed, or there is nothing to read.
b32 gltf_read_animation(GltfDocument* doc, u32 animation, Allocator* allocator);
// Cross-reference checks of a parsed document; logs the first violation and returns 0.
b32 gltf_validate(GltfDocument* doc);
