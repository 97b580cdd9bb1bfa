// The type table: per blob type, the assets a blob depends on and how it is finished once
// they are ready. Blob types owned by other subsystems are read here through their
// documented layouts; every array and string is range-checked before it is followed, so a
// damaged blob lists nothing instead of reading outside its bytes.
#include <string.h>

#include "qv/src/engine/assets/asset_internal.h"
#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

// Pairs each blob type with a dependency callback and a load callback, and keeps the table that
// finds them by type hash. The dependency callback reads references out of a blob and returns an
// allocated list of paths; the load callback later gets handles by position and writes them into
// those same references in place. Position is the only link between the two, so a pair must visit
// references in the same order and skip the same ones. Single media references build a file name,
// arrays of records are driven by a small descriptor, and models and terrains share one walk
// function for both steps.
#define AUDIO_FORMAT_QOA 2u

// Layouts read by the simple entries (offsets as the owning subsystems write them).
struct AssetAudioClipView {
    BlobAssetHeader header;
    BlobAssetRef audio;
    u32 file_format;
};
struct AssetSingleRefView {
    BlobAssetHeader header;
    BlobAssetRef ref;
};
// Only the position of items matters here; the name is never read, it just accounts for the 8
// bytes between offset 56 and offset 64.
struct AssetNamedArrayView {  // scene, font family, vfx: a StringBlob, then the array
    BlobAssetHeader header;
    StringBlob name;
    BlobPtr items;
};
// Blobs are cast straight to these views, so a changed header or string size would shift every
// read. The assert turns such a change into a build failure.
static_assert(offsetof(AssetAudioClipView, audio) == 56 && offsetof(AssetSingleRefView, ref) == 56 &&
                  offsetof(AssetNamedArrayView, items) == 64,
              "blob views");

// Texture, model and terrain layouts (their owners' records; offsets as written in files).
#define TEXTURE_FORMAT_OFFSET 80u
#define TEX_FORMAT_RAW_R16 1u
#define TEX_FORMAT_RGBA8 8u
// The MODEL_ and TERRAIN_ offsets up to the grass array count from the start of the blob, while
// the MESH_, SUBMESH_, grass and LOD offsets count from the start of one record.
#define MODEL_MESHES_OFFSET 152u
#define MESH_SIZE 108u
#define MESH_SUBMESHES_OFFSET 8u
#define SUBMESH_SIZE 120u
#define SUBMESH_MATERIAL_OFFSET 8u
#define TERRAIN_SIZE 160u
#define TERRAIN_HEIGHTMAP_OFFSET 56u
#define TERRAIN_SPLATMAPS_OFFSET 100u
#define TERRAIN_LAYERS_OFFSET 116u
#define TERRAIN_GRASS_OFFSET 144u
#define TERRAIN_SPLATMAP_SIZE 24u
#define TERRAIN_LAYER_SIZE 76u
#define TERRAIN_GRASS_TYPE_SIZE 116u
#define TERRAIN_GRASS_LODS_OFFSET 100u
#define TERRAIN_GRASS_LOD_SIZE 72u
#define TERRAIN_LOD_BILLBOARD_OFFSET 24u

// Each record size must equal the type_size stored in the array's BlobPtr. checked_array refuses
// the whole array on a mismatch, so a record that grows without its constant lists no
// dependencies.
#define SCENE_CHUNK_REF_SIZE 48u
#define FONT_STYLE_ENTRY_SIZE 28u
#define FONT_STYLE_FONT_OFFSET 4u
#define VFX_ELEM_SIZE 392u
#define VFX_ELEM_TEXTURE_OFFSET 4u
#define VFX_ELEM_MATERIAL_OFFSET 368u

// 1 when [at, at + bytes) lies inside the blob.
static b32 in_blob(const void* blob, u32 size, const void* at, u64 bytes) {
    const u8* b = (const u8*)blob;
    const u8* p = (const u8*)at;
    // Compares the length with the bytes remaining instead of computing at + bytes, which could
    // wrap. With size 100, an address at 96 admits 4 bytes but not 5, and one at 100 admits only
    // 0.
    return p >= b && p <= b + size && bytes <= (u64)(b + size - p);
}

// The elements of a typed array after checking type, size, range and alignment (the records are
// read in place, and every one of them holds 4-byte fields); null and count 0 otherwise.
static u8* checked_array(const void* blob, u32 size, const BlobPtr* p, const char* type, u32 elem_size, u32* count) {
    *count = 0;
    // The BlobPtr itself must lie in the blob before any of its fields is read, since it may sit
    // inside a record reached through another array.
    if (!in_blob(blob, size, p, sizeof(BlobPtr)) || p->size == 0) return nullptr;
    // Size is in bytes, so it has to divide evenly: 784 bytes of 392-byte records give count 2,
    // while 800 bytes are refused outright rather than rounded down.
    if (p->type_size != elem_size || p->typehash != reflect_type_hash(type) || p->size % elem_size) return nullptr;
    // Offsets are relative to the address of the BlobPtr, not to the blob start. A BlobPtr
    // therefore has to be followed where it lies; a copy on the stack would point elsewhere.
    const u8* first = (const u8*)p + p->offset;
    // Alignment is measured from the blob start, so it carries over to real addresses only when
    // the blob itself begins on a 4-byte boundary.
    if (!in_blob(blob, size, first, p->size) || (first - (const u8*)blob) % 4 != 0) return nullptr;
    *count = p->size / elem_size;
    // Drops const so that the load callbacks can write handles into the records; the dependency
    // callbacks take the result as const.
    return (u8*)first;
}

// The text of a string inside the blob, "" when empty or out of range.
static const char* checked_string(const void* blob, u32 size, const StringBlob* s) {
    if (!in_blob(blob, size, s, sizeof(StringBlob)) || s->len == 0) return "";
    const char* c = (const char*)s + s->offset;
    // Widening to u64 before adding 1 keeps a length of 0xFFFFFFFF from wrapping to 0 and passing
    // the range check. The byte after the text must be zero because callers use the result as a C
    // string.
    if (!in_blob(blob, size, c, (u64)s->len + 1) || c[s->len] != 0) return "";
    return c;
}

// The array is left uninitialised and every caller fills exactly the entries it counts. A count of
// 0 allocates nothing and gives null.
static AssetDepRef* dep_items(Allocator* allocator, u32 count) {
    return count ? (AssetDepRef*)allocator->alloc(allocator->user, (u64)count * sizeof(AssetDepRef), 16, 1) : nullptr;
}

// An index past dep_count leaves the handle as it was in the blob. That covers a blob whose
// dependency callback listed nothing, for example when no file was found on disk.
static void set_handle(BlobAssetRef* ref, const AssetLoadInfo* info, u32 i) {
    if (i < info->dep_count) ref->handle = info->dep_handles[i];
}

// For types with no handles to patch: the payload is published unchanged, even where the type does
// list dependencies, as entity chunks and prefabs do.
void* asset_type_load_identity(AssetLoadInfo* info) { return info->payload; }

// --- Audio clip: the sound file beside the clip.

static AssetDepList* audio_clip_deps(AssetDepList* out, const void* blob, u32 size, u32 remote_or_memory,
                                     Allocator* allocator) {
    *out = {};
    if (size < sizeof(AssetAudioClipView)) return out;
    const AssetAudioClipView* v = (const AssetAudioClipView*)blob;
    const char* ref = checked_string(blob, size, &v->audio.path);
    // Any value other than the QOA constant falls back to ".wav", so an unknown format still
    // yields a name to look for.
    const char* ext = v->file_format == AUDIO_FORMAT_QOA ? ".qoa" : ".wav";
    char* candidate = string_formatf(allocator, "%%", ref, ext).value;
    if (!candidate) return out;
    // Disk is consulted only for local blobs, cooked before assets. A reference "/sfx/hit" in QOA
    // format tests "cooked/sfx/hit.qoa", then "assets/sfx/hit.qoa"; if both are absent the list
    // stays empty and a warning is logged. Otherwise the name is listed without a check.
    if (!remote_or_memory) {
        char probe[1024];
        format_to_bufferf(probe, sizeof probe, "cooked%", candidate);
        b32 found = os_file_exists(probe);
        if (!found) {
            format_to_bufferf(probe, sizeof probe, "assets%", candidate);
            found = os_file_exists(probe);
        }
        if (!found) {
            QV_WARN("assets", ASSET_MSG_AUDIO_NO_FILE, ref);
            return out;
        }
    }
    out->items = dep_items(allocator, 1);
    // The listed path has no "cooked" or "assets" prefix; those roots are used for the existence
    // test alone. The 1 marks the path as exact, suffix included, unlike the plain references
    // listed with 0.
    out->items[0] = AssetDepRef{candidate, 1};
    out->count = 1;
    return out;
}

static void* audio_clip_load(AssetLoadInfo* info) {
    // The clip has at most one dependency, so its handle is slot 0.
    if (info->payload_size >= sizeof(AssetAudioClipView)) set_handle(&((AssetAudioClipView*)info->blob)->audio, info, 0);
    return info->blob;
}

// --- One reference with a fixed suffix (environment cubemap, splat payload).

static AssetDepList* single_ref_deps(AssetDepList* out, const void* blob, u32 size, const char* suffix,
                                     b32 skip_empty, Allocator* allocator) {
    *out = {};
    if (size < sizeof(AssetSingleRefView)) return out;
    const AssetSingleRefView* v = (const AssetSingleRefView*)blob;
    const char* path = checked_string(blob, size, &v->ref.path);
    // With skip_empty 0 an empty or damaged path is still listed, as the bare suffix; with 1 the
    // blob has no dependency at all.
    if (skip_empty && !path[0]) return out;
    out->items = dep_items(allocator, 1);
    out->items[0] = AssetDepRef{string_formatf(allocator, "%%", path, suffix).value, 1};
    out->count = 1;
    return out;
}

static AssetDepList* hdr_env_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return single_ref_deps(out, blob, size, ".ktx", 1, allocator);
}

static AssetDepList* splat_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return single_ref_deps(out, blob, size, ".splatbin", 0, allocator);
}

// Also finishes textures, whose reference lies at the same offset 56. The suffix chosen while
// listing does not matter here, because a single dependency is always slot 0.
static void* single_ref_load(AssetLoadInfo* info) {
    if (info->payload_size >= sizeof(AssetSingleRefView)) set_handle(&((AssetSingleRefView*)info->blob)->ref, info, 0);
    return info->blob;
}

// --- Arrays of elements, each holding references at fixed offsets.

struct ElementRefs {
    const char* type;
    u32 elem_size;
    u32 ref_offsets[2];
    u32 ref_count;
    b32 skip_empty;
};

// With skip_empty 0, every scene chunk and font style takes a slot even if its path is empty, so
// slot i belongs to element i.
static const ElementRefs k_scene_refs = {"SceneChunkRef", SCENE_CHUNK_REF_SIZE, {0, 0}, 1, 0};
static const ElementRefs k_font_refs = {"FontStyleEntry", FONT_STYLE_ENTRY_SIZE, {FONT_STYLE_FONT_OFFSET, 0}, 1, 0};
// Either reference of a VFX element may be empty and then takes no slot. Two elements, the first
// with a texture only and the second with both, list texture 0, texture 1, material 1 as slots 0,
// 1 and 2.
static const ElementRefs k_vfx_refs = {
    "VfxElemBlob", VFX_ELEM_SIZE, {VFX_ELEM_TEXTURE_OFFSET, VFX_ELEM_MATERIAL_OFFSET}, 2, 1};

static AssetDepList* element_deps(AssetDepList* out, const void* blob, u32 size, const ElementRefs* r,
                                  Allocator* allocator) {
    *out = {};
    if (size < sizeof(AssetNamedArrayView)) return out;
    u32 count = 0;
    const u8* elems = checked_array(blob, size, &((const AssetNamedArrayView*)blob)->items, r->type, r->elem_size, &count);
    u32 listed = 0;
    // Pass 0 counts and pass 1 fills, so the array is allocated once at its exact size. Both
    // passes must apply the same skip test, or the second would write past the allocation or leave
    // entries unset.
    for (int pass = 0; pass < 2; pass++) {
        for (u32 i = 0; i < count; i++) {
            for (u32 k = 0; k < r->ref_count; k++) {
                const BlobAssetRef* ref = (const BlobAssetRef*)(elems + (u64)i * r->elem_size + r->ref_offsets[k]);
                const char* path = checked_string(blob, size, &ref->path);
                if (r->skip_empty && !path[0]) continue;
                // The path points into the blob (or at a literal "") and is not copied here, so
                // these entries are usable only while the blob's bytes stay in place.
                if (pass == 1) out->items[out->count++] = AssetDepRef{path, 0};
                else listed++;
            }
        }
        if (pass == 0) {
            // Also the exit for a refused or empty array: count is then 0, the loops do not run
            // and the null elems is never followed.
            if (!listed) return out;
            out->items = dep_items(allocator, listed);
        }
    }
    return out;
}

static void* element_load(AssetLoadInfo* info, const ElementRefs* r) {
    u32 count = 0;
    u8* elems = checked_array(info->blob, info->payload_size, &((AssetNamedArrayView*)info->blob)->items, r->type,
                              r->elem_size, &count);
    // Counts references kept, not elements seen. It must advance exactly where element_deps listed
    // an entry, otherwise every later reference would receive its neighbour's handle.
    u32 next = 0;
    for (u32 i = 0; i < count; i++) {
        for (u32 k = 0; k < r->ref_count; k++) {
            BlobAssetRef* ref = (BlobAssetRef*)(elems + (u64)i * r->elem_size + r->ref_offsets[k]);
            // Repeats the skip test of element_deps on the same path bytes; a skipped reference
            // keeps its handle and uses up no slot.
            if (r->skip_empty && !checked_string(info->blob, info->payload_size, &ref->path)[0]) continue;
            set_handle(ref, info, next++);
        }
    }
    return info->blob;
}

static AssetDepList* scene_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return element_deps(out, blob, size, &k_scene_refs, allocator);
}
static void* scene_load(AssetLoadInfo* info) { return element_load(info, &k_scene_refs); }
static AssetDepList* font_family_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return element_deps(out, blob, size, &k_font_refs, allocator);
}
static void* font_family_load(AssetLoadInfo* info) { return element_load(info, &k_font_refs); }
static AssetDepList* vfx_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return element_deps(out, blob, size, &k_vfx_refs, allocator);
}
static void* vfx_load(AssetLoadInfo* info) { return element_load(info, &k_vfx_refs); }

// --- Textures: the image file, chosen among the cooked KTX, the raw heights and the sources.

static b32 probe(const char* candidate) {
    char path[1024];
    format_to_bufferf(path, sizeof path, "cooked%", candidate);
    if (os_file_exists(path)) return 1;  // a file or a directory
    format_to_bufferf(path, sizeof path, "assets%", candidate);
    return os_file_exists(path);
}

static AssetDepList* texture_deps(AssetDepList* out, const void* blob, u32 size, u32 remote_or_memory,
                                  Allocator* allocator) {
    *out = {};
    // Needs 84 bytes: the format field ends there, and the reference at offset 56 lies before it.
    if (size < TEXTURE_FORMAT_OFFSET + 4) return out;
    const AssetSingleRefView* v = (const AssetSingleRefView*)blob;
    const char* image = checked_string(blob, size, &v->ref.path);
    u32 format;
    memcpy(&format, (const u8*)blob + TEXTURE_FORMAT_OFFSET, 4);
    const char* ktx = string_formatf(allocator, "%_%.ktx", image, tex_cooked_format_name(format)).value;
    const char* taken = nullptr;
    // Here the name is decided without touching the disk. RGBA8 takes the KTX name even for local
    // blobs, so it never falls back to a source image and never reaches the warning below. Raw
    // heights from a remote or memory blob always become ".r16"; ".raw" is tried only locally.
    if (remote_or_memory || format == TEX_FORMAT_RGBA8) {
        taken = format == TEX_FORMAT_RAW_R16 ? string_formatf(allocator, "%.r16", image).value : ktx;
    } else if (format == TEX_FORMAT_RAW_R16) {
        static const char* const exts[2] = {".r16", ".raw"};
        for (const char* ext : exts) {
            const char* c = string_formatf(allocator, "%%", image, ext).value;
            if (probe(c)) {
                taken = c;
                break;
            }
        }
    } else if (probe(ktx)) {
        // The cooked KTX wins over the sources. Only when it is absent under both roots are ".png"
        // and then ".jpg" tried, and the first one present is taken.
        taken = ktx;
    } else {
        static const char* const exts[2] = {".png", ".jpg"};
        for (const char* ext : exts) {
            const char* c = string_formatf(allocator, "%%", image, ext).value;
            if (probe(c)) {
                taken = c;
                break;
            }
        }
    }
    if (!taken) {
        QV_WARN("assets", ASSET_MSG_TEXTURE_NO_IMAGE, image);
        return out;
    }
    out->items = dep_items(allocator, 1);
    out->items[0] = AssetDepRef{taken, 1};
    out->count = 1;
    return out;
}

// --- Models and terrains: references met in a fixed walk, listed (not exact) and then given
// their handles in the same order.

struct RefWalk {
    const void* blob;
    u32 size;
    AssetDepRef* items;  // null: count only
    u32 count;
    const AssetLoadInfo* info;  // non-null: write handles
};

static void walk_ref(RefWalk* w, const u8* at) {
    BlobAssetRef* ref = (BlobAssetRef*)at;
    if (!in_blob(w->blob, w->size, ref, sizeof *ref)) return;
    const char* path = checked_string(w->blob, w->size, &ref->path);
    // Empty and damaged paths are dropped before the mode is looked at, so all modes number the
    // remaining references alike. The blob is written only when info is set, although the walk
    // holds it as const.
    if (!path[0]) return;
    if (w->info) set_handle(ref, w->info, w->count);
    else if (w->items) w->items[w->count] = AssetDepRef{path, 0};
    w->count++;
}

static void model_walk(RefWalk* w) {
    // Keeps the mesh BlobPtr inside the blob; a shorter blob contributes no references.
    if (w->size < MODEL_MESHES_OFFSET + sizeof(BlobPtr)) return;
    u32 meshes = 0;
    const u8* m = checked_array(w->blob, w->size, (const BlobPtr*)((const u8*)w->blob + MODEL_MESHES_OFFSET),
                                "MeshBlobAsset", MESH_SIZE, &meshes);
    for (u32 i = 0; i < meshes; ++i) {
        u32 subs = 0;
        // Each mesh record holds its own BlobPtr to submeshes: for mesh 1 it sits 108 + 8 = 116
        // bytes into the mesh array. A refused submesh array gives subs 0, so that mesh is passed
        // over and the rest are still walked.
        const u8* s = checked_array(w->blob, w->size, (const BlobPtr*)(m + (u64)i * MESH_SIZE + MESH_SUBMESHES_OFFSET),
                                    "SubMeshBlobAsset", SUBMESH_SIZE, &subs);
        for (u32 k = 0; k < subs; ++k) walk_ref(w, s + (u64)k * SUBMESH_SIZE + SUBMESH_MATERIAL_OFFSET);
    }
}

static void terrain_walk(RefWalk* w) {
    // 160 bytes cover the heightmap reference and all three array pointers, the last of which
    // starts at 144.
    if (w->size < TERRAIN_SIZE) return;
    const u8* t = (const u8*)w->blob;
    walk_ref(w, t + TERRAIN_HEIGHTMAP_OFFSET);
    u32 n = 0;
    // n is reused for each array. checked_array zeroes it before any test, so a refused array is
    // not walked with the previous array's count.
    const u8* splats = checked_array(w->blob, w->size, (const BlobPtr*)(t + TERRAIN_SPLATMAPS_OFFSET),
                                     "TerrainSplatmapBlob", TERRAIN_SPLATMAP_SIZE, &n);
    for (u32 i = 0; i < n; ++i) walk_ref(w, splats + (u64)i * TERRAIN_SPLATMAP_SIZE);
    const u8* layers = checked_array(w->blob, w->size, (const BlobPtr*)(t + TERRAIN_LAYERS_OFFSET), "TerrainLayerBlob",
                                     TERRAIN_LAYER_SIZE, &n);
    for (u32 field = 0; field < 3; ++field)  // every albedo, then every normal, then every mask
        for (u32 i = 0; i < n; ++i) walk_ref(w, layers + (u64)i * TERRAIN_LAYER_SIZE + 24u * field);
    const u8* grass = checked_array(w->blob, w->size, (const BlobPtr*)(t + TERRAIN_GRASS_OFFSET),
                                    "TerrainGrassTypeBlob", TERRAIN_GRASS_TYPE_SIZE, &n);
    for (u32 i = 0; i < n; ++i) {
        const u8* g = grass + (u64)i * TERRAIN_GRASS_TYPE_SIZE;
        // A grass type contributes its references at 0 and 24, then those of its LODs, before the
        // next type starts.
        walk_ref(w, g);
        walk_ref(w, g + 24);
        u32 lods = 0;
        const u8* l = checked_array(w->blob, w->size, (const BlobPtr*)(g + TERRAIN_GRASS_LODS_OFFSET),
                                    "TerrainGrassLodBlob", TERRAIN_GRASS_LOD_SIZE, &lods);
        for (u32 k = 0; k < lods; ++k) {
            const u8* lod = l + (u64)k * TERRAIN_GRASS_LOD_SIZE;
            u32 billboard;
            memcpy(&billboard, lod + TERRAIN_LOD_BILLBOARD_OFFSET, 4);
            // A LOD with a nonzero billboard field contributes nothing, even if its reference
            // holds a path, and so takes no slot.
            if (!billboard) walk_ref(w, lod);
        }
    }
}

// Runs the same walk twice, first to count and then to fill. The walk must depend on nothing but
// the blob, or the two runs would disagree on the size of the array.
static AssetDepList* walk_deps(AssetDepList* out, const void* blob, u32 size, void (*walk)(RefWalk*),
                               Allocator* allocator) {
    *out = {};
    RefWalk w = {blob, size, nullptr, 0, nullptr};
    walk(&w);
    if (!w.count) return out;
    out->items = dep_items(allocator, w.count);
    w.items = out->items;
    // count doubles as the write index, so it has to restart at 0; otherwise the second walk would
    // begin storing just past the array.
    w.count = 0;
    walk(&w);
    out->count = w.count;
    return out;
}

static void* walk_load(AssetLoadInfo* info, void (*walk)(RefWalk*)) {
    // items stays null and info is set, which turns the walk from listing into writing
    // dep_handles[count] into each accepted reference.
    RefWalk w = {info->blob, info->payload_size, nullptr, 0, info};
    walk(&w);
    return info->blob;
}

static AssetDepList* model_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return walk_deps(out, blob, size, model_walk, allocator);
}
static void* model_load(AssetLoadInfo* info) { return walk_load(info, model_walk); }
static AssetDepList* terrain_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    return walk_deps(out, blob, size, terrain_walk, allocator);
}
static void* terrain_load(AssetLoadInfo* info) { return walk_load(info, terrain_walk); }

// --- Entity chunks and prefabs: the header's dependency list, every string in order.

static AssetDepList* header_deps(AssetDepList* out, const void* blob, u32 size, u32, Allocator* allocator) {
    *out = {};
    if (size < sizeof(BlobAssetHeader)) return out;
    u32 count = 0;
    const StringBlob* strings = (const StringBlob*)checked_array(
        blob, size, &((const BlobAssetHeader*)blob)->dependencies, "StringBlob", sizeof(StringBlob), &count);
    if (!count) return out;
    out->items = dep_items(allocator, count);
    // Empty or damaged strings are listed as "" instead of being dropped, so entry i always
    // matches string i of the header.
    for (u32 i = 0; i < count; i++) out->items[i] = AssetDepRef{checked_string(blob, size, &strings[i]), 0};
    out->count = count;
    return out;
}

// ---------------------------------------------------------------------------

void asset_register_builtin_types(AssetSystem* assets) {
    // The load and deps of a row belong together: a handle-writing load is only right next to the
    // deps that listed in its order. A null deps means the type names no dependencies here.
    static const struct {
        const char* name;
        AssetTypeLoadFn load;
        AssetTypeDepsFn deps;
    } builtins[] = {
        // Materials and particle materials list their dependencies with their own subsystems'
        // entries; until those land they publish the blob as is.
        {"ModelBlobAsset", model_load, model_deps},
        {"MaterialBlobAsset", asset_type_load_identity, nullptr},
        {"TextureBlobAsset", single_ref_load, texture_deps},
        {"AnimationBlobAsset", asset_type_load_identity, nullptr},
        {"AssetCatalogBlob", asset_type_load_identity, nullptr},
        {"ClothAuthoringBlobAsset", asset_type_load_identity, nullptr},
        {"ExpressionSetBlobAsset", asset_type_load_identity, nullptr},
        {"IkRigBlobAsset", asset_type_load_identity, nullptr},
        {"LipSyncProfileBlobAsset", asset_type_load_identity, nullptr},
        {"UIFontBlobAsset", asset_type_load_identity, nullptr},
        {"UIFontPageBlobAsset", asset_type_load_identity, nullptr},
        {"UIFontFamilyBlobAsset", font_family_load, font_family_deps},
        {"AudioClipBlobAsset", audio_clip_load, audio_clip_deps},
        {"SplatSceneBlobAsset", single_ref_load, splat_deps},
        {"SceneBlobAsset", scene_load, scene_deps},
        {"EntityChunkBlobAsset", asset_type_load_identity, header_deps},
        {"PrefabBlobAsset", asset_type_load_identity, header_deps},
        {"MaterialShaderBlobAsset", asset_type_load_identity, nullptr},
        {"NnGraphBlobAsset", asset_type_load_identity, nullptr},
        {"ParticleMaterialShaderBlobAsset", asset_type_load_identity, nullptr},
        {"ParticleMaterialBlobAsset", asset_type_load_identity, nullptr},
        {"TerrainBlobAsset", terrain_load, terrain_deps},
        {"HdrEnvironmentBlobAsset", single_ref_load, hdr_env_deps},
        {"VfxBlobAsset", vfx_load, vfx_deps},
    };
    for (const auto& b : builtins) asset_register_type(assets, reflect_type_hash(b.name), b.load, b.deps);
    static const char* const flagged[] = {"AnimationBlobAsset", "UIFontPageBlobAsset", "PrefabBlobAsset",
                                          "EntityChunkBlobAsset"};
    // Must follow the registration loop, because setting a flag on a type not yet in the table
    // does nothing and reports nothing.
    for (const char* name : flagged) asset_type_set_flag(assets, reflect_type_hash(name));
}

void asset_register_type(AssetSystem* assets, u64 type_key, AssetTypeLoadFn load, AssetTypeDepsFn deps) {
    // The push makes room and raises type_count, so the new entry is the last one. It is given the
    // address of the types pointer and may move the array, so a pointer from asset_find_type
    // should not be kept across a registration.
    asset_list_push(&assets->allocator, (void**)&assets->types, &assets->type_count, &assets->type_capacity,
                    sizeof(AssetTypeEntry));
    assets->types[assets->type_count - 1] = AssetTypeEntry{type_key, load, deps, 0};
}

void asset_type_set_flag(AssetSystem* assets, u64 type_key) {
    AssetTypeEntry* t = asset_find_type(assets, type_key);
    if (t) t->flags = 1;
}

AssetTypeEntry* asset_find_type(AssetSystem* assets, u64 type_key) {
    // A linear search that returns the first match. Registration does not look for duplicates, so
    // a second entry with the same key would never be found.
    for (u32 i = 0; i < assets->type_count; i++) {
        if (assets->types[i].type_key == type_key) return &assets->types[i];
    }
    return nullptr;
}

const char* asset_type_name(u64 type_key) {
    // The type table is keyed by 32-bit hashes. Without the range test, a key such as 0x100000005
    // would be cut to 5 and could return another type's name.
    if (!type_table_is_finalized() || type_key > 0xFFFFFFFFull) return "<unknown>";
    const TypeRecord* t = type_table_get_by_hash((u32)type_key);
    return t ? t->name : "<unknown>";
}
