// The terrain prepass: every texture group of a terrain (splatmaps, layer albedos, normals,
// masks) gets one block format, and the source images of a group must share one size, since
// the terrain packs each group into a texture array.
#include "qv/src/engine/assets/cook/asset_cook.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

// Parses a terrain document, sets the block format in each texture document its splatmaps and
// layers refer to, and then compares source image sizes group by group. Trouble with a single
// child texture is logged and passed over, while an unreadable terrain or a size mismatch makes
// the prepass return 0. Formats are set before sizes are compared, so a terrain refused for its
// sizes may already have had its texture documents rewritten.
#define COOK_TAG "assets"
#define TERRAIN_TEXT_BYTES 4096u

// The name and T must stand for the same record: the lookup gets its type hash from one and its
// element size from the other.
template <typename T>
static const T* elements(const BlobPtr* p, const char* name, u32* n) {
    *n = blob_ptr_count(p);
    return (const T*)blob_ptr_get(p, name, reflect_type_hash(name), sizeof(T));
}

void terrain_prepass_child_texture(const CookSettings* settings, const char* reference, u32 format,
                                   Allocator* allocator) {
    if (!reference || !reference[0]) return;
    // The document found is rewritten: its reference must stay inside the asset roots.
    const char* rooted = string_formatf(allocator, "/%", reference).value;
    // The check wants a leading "/", which is why one was added: "a/b.qvt" passes as "/a/b.qvt". A
    // reference that already starts with "/" becomes "//..." and is refused for its empty part.
    if (!cook_reference_is_safe(rooted)) {
        QV_ERROR(COOK_TAG, TERRAIN_MSG_UNSAFE_CHILD, reference);
        return;
    }
    CookSearchList assets = cook_search_roots(settings, 0);
    // Narrows the search to the asset roots, since the document found here may be written back.
    assets.count = settings->asset_root_count;
    const char* path = cook_find_source(&assets, rooted, "", allocator);
    if (!path) {
        QV_WARN(COOK_TAG, TERRAIN_MSG_MISSING_CHILD, reference);
        return;
    }
    OsFileData file = {};
    os_read_file(&file, path, allocator);
    if (!file.ok) {
        QV_WARN(COOK_TAG, TERRAIN_MSG_MISSING_CHILD, path);
        return;
    }
    const TypeRecord* type = type_table_get("TextureBlobAsset");
    u32 size = 0;
    TextureBlobAsset* t = (TextureBlobAsset*)qvtext_cook_blob((const char*)file.data, (u32)file.size, type, &size, allocator);
    if (!t) {
        QV_WARN(COOK_TAG, TERRAIN_MSG_PARSE_FAILED, path);
        return;
    }
    // Leaving here keeps an already correct document exactly as authored, even where the writer
    // would lay out its text differently.
    if ((u32)t->format == format) return;
    t->format = (TextureFormat)format;
    StringBuilder sb;
    sb_create(&sb, TERRAIN_TEXT_BYTES, allocator);
    // The whole record is written out again from the parsed blob, with only the format changed.
    qvtext_write_header(&sb, type, t, BLOB_ASSET_VERSION);
    asset_write_file_if_changed(path, sb_data(&sb), sb_len(&sb), allocator);
}

b32 terrain_check_group_dimensions(const CookSettings* settings, const char* terrain_path, const char* group_name,
                                   const BlobAssetRef* const* references, u32 count, Allocator* allocator) {
    // One texture cannot disagree with itself, so no image is opened for it.
    if (count < 2) return 1;
    const char* first = nullptr;
    u32 fw = 0, fh = 0;
    for (u32 i = 0; i < count; ++i) {
        const char* ref = blob_string_get(&references[i]->path);
        u32 w = 0, h = 0;
        // Empty references and textures that cannot be measured take no part: for sizes 1024,
        // unknown and 512, the third is compared with the first.
        if (!ref[0] || !texture_source_size(settings, ref, &w, &h, allocator)) continue;
        if (!first) {
            first = ref;
            fw = w;
            fh = h;
        } else if (w != fw || h != fh) {
            QV_ERROR(COOK_TAG, TERRAIN_MSG_MISMATCHED_SIZES, terrain_path, group_name, first, fw, fh, ref, w, h);
            return 0;
        }
    }
    return 1;
}

b32 terrain_cook_prepass(const CookSettings* settings, const char* terrain_path, Allocator* allocator) {
    OsFileData file = {};
    os_read_file(&file, terrain_path, allocator);
    if (!file.ok) {
        QV_WARN(COOK_TAG, TERRAIN_MSG_READ_FAILED, terrain_path);
        return 0;
    }
    u32 size = 0;
    const TerrainBlobAsset* t = (const TerrainBlobAsset*)qvtext_cook_blob(
        (const char*)file.data, (u32)file.size, type_table_get("TerrainBlobAsset"), &size, allocator);
    if (!t) {
        QV_WARN(COOK_TAG, TERRAIN_MSG_PARSE_FAILED, terrain_path);
        return 0;
    }
    u32 ns = 0, nl = 0;
    const TerrainSplatmapBlob* splats = elements<TerrainSplatmapBlob>(&t->splatmaps, "TerrainSplatmapBlob", &ns);
    const TerrainLayerBlob* layers = elements<TerrainLayerBlob>(&t->layers, "TerrainLayerBlob", &nl);
    for (u32 i = 0; i < ns; ++i)
        terrain_prepass_child_texture(settings, blob_string_get(&splats[i].texture.path), TEX_FORMAT_BC3, allocator);
    // Normals get BC5, which stores two channels; albedos and masks get BC3, which also carries
    // alpha.
    for (u32 i = 0; i < nl; ++i) {
        terrain_prepass_child_texture(settings, blob_string_get(&layers[i].albedo.path), TEX_FORMAT_BC3, allocator);
        terrain_prepass_child_texture(settings, blob_string_get(&layers[i].normal.path), TEX_FORMAT_BC5, allocator);
        terrain_prepass_child_texture(settings, blob_string_get(&layers[i].mask.path), TEX_FORMAT_BC3, allocator);
    }
    const u32 most = ns > nl ? ns : nl;
    // One scratch array serves all four groups, so it is sized for the larger count. The extra
    // slot keeps the request above zero bytes when the terrain has neither splatmaps nor layers.
    const BlobAssetRef** refs = (const BlobAssetRef**)allocator->alloc(allocator->user, sizeof(void*) * (most + 1), 16, 0);
    for (u32 i = 0; i < ns; ++i) refs[i] = &splats[i].texture;
    if (!terrain_check_group_dimensions(settings, terrain_path, "splatmaps", refs, ns, allocator)) return 0;
    if (!nl) return 1;
    static const char* const groups[3] = {"layer albedos", "layer normals", "layer masks"};
    for (u32 g = 0; g < 3; ++g) {
        // Overwrites the pointers of the previous group; the check keeps none of them after it
        // returns.
        for (u32 i = 0; i < nl; ++i) refs[i] = g == 0 ? &layers[i].albedo : g == 1 ? &layers[i].normal : &layers[i].mask;
        if (!terrain_check_group_dimensions(settings, terrain_path, groups[g], refs, nl, allocator)) return 0;
    }
    return 1;
}
