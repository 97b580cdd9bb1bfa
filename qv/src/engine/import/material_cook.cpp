/*
 * Cooks a material document's text into a blob and works on the texture properties found in it.
 * One route lists the texture paths as dependencies; the other opens each texture's cooked file,
 * reads its two alpha flags, raises the material's blending flags and writes the document back.
 * Both start from cook_material and pick properties with takes_part.
 */
#include "qv/src/engine/import/material_cook.h"

#include <string.h>

#include "qv/src/engine/assets/asset_files.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

// Each call judges one texture and only sets flags, so the order of textures does not matter. A
// material with one soft texture and one cut-out texture and no depth writes ends up with both
// flags set.
void material_raise_alpha_flags(MaterialBlobAsset* m, b32 has_alpha, b32 has_alpha_cutoff) {
    if (has_alpha && !m->depth_write && !has_alpha_cutoff) m->is_transparent = 1;
    if (has_alpha_cutoff) m->alpha_cutoff = 1;
}

b32 material_texture_alpha_covers(const MaterialPropertyBlob* property) {
    return strcmp(blob_string_get(&property->name), "emission_map") != 0;
}

// Both outputs are cleared first, so a refused file reads as having no alpha.
b32 material_cook_texture_alpha(const void* bytes, u64 size, b32* has_alpha, b32* has_alpha_cutoff) {
    *has_alpha = *has_alpha_cutoff = 0;
    if (!bytes || size < sizeof(TextureBlobAsset)) return 0;
    const TextureBlobAsset* t = (const TextureBlobAsset*)bytes;
    // The claimed size is bounded on both sides: a 200-byte file claiming 300 is refused, and so
    // is a claim smaller than the struct, whose fields are read below. Extra bytes after the
    // claimed size are accepted.
    if (t->header.magic != BLOB_ASSET_MAGIC || t->header.asset_type_hash != reflect_type_hash("TextureBlobAsset") ||
        t->header.asset_size > size || t->header.asset_size < sizeof(TextureBlobAsset))
        return 0;
    *has_alpha = t->has_alpha;
    *has_alpha_cutoff = t->has_alpha_cutoff;
    return 1;
}

// The document cooked as a material, with its property table; null when it does not parse.
static MaterialBlobAsset* cook_material(const char* text, u32 length, const TypeRecord* type, u32* size,
                                        Allocator* allocator, MaterialPropertyBlob** props, u32* count) {
    *props = nullptr;
    *count = 0;
    MaterialBlobAsset* m =
        (MaterialBlobAsset*)qvtext_cook_blob(text, length, type ? type : type_table_get("MaterialBlobAsset"), size, allocator);
    if (!m) return nullptr;
    BlobPtr* p = &m->properties;
    // A table whose element type or size differs is left out rather than reinterpreted: the
    // material is still returned, with a count of 0. The offset counts from the BlobPtr's own
    // address, not from the start of the blob.
    if (p->size && p->typehash == reflect_type_hash("MaterialPropertyBlob") && p->type_size == sizeof(MaterialPropertyBlob) &&
        p->size % sizeof(MaterialPropertyBlob) == 0) {
        *props = (MaterialPropertyBlob*)((u8*)p + p->offset);
        *count = p->size / (u32)sizeof(MaterialPropertyBlob);
    }
    return m;
}

static b32 takes_part(const MaterialPropertyBlob* p) { return p->type == MAT_PROP_TEXTURE && p->texture.path.len != 0; }

AssetDepList material_cook_texture_paths(AssetDepList* out, const char* text, u32 length, Allocator* allocator) {
    *out = {};
    u32 size = 0, count = 0;
    MaterialPropertyBlob* props;
    if (!cook_material(text, length, nullptr, &size, allocator, &props, &count)) return *out;
    u32 n = 0;
    // This pass sizes the array exactly, so the filling pass must use the same test or it would
    // write past the end.
    for (u32 i = 0; i < count; ++i) n += takes_part(&props[i]);
    if (!n) return *out;
    out->items = (AssetDepRef*)allocator->alloc(allocator->user, sizeof(AssetDepRef) * n, 16, 1);
    for (u32 i = 0; i < count; ++i)
        if (takes_part(&props[i])) out->items[out->count++] = AssetDepRef{blob_string_get(&props[i].texture.path), 0};
    return *out;
}

void* material_cook_alpha_flags(const char* document_path, const char* text, u32 length, u32* out_size,
                                Allocator* allocator, const TypeRecord* document_type, CookPathList* inputs) {
    u32 count = 0;
    MaterialPropertyBlob* props;
    MaterialBlobAsset* m = cook_material(text, length, document_type, out_size, allocator, &props, &count);
    if (!m) return nullptr;
    for (u32 i = 0; i < count; ++i) {
        // The emission map is skipped before its path is recorded, so it never joins inputs here,
        // although material_cook_texture_paths does list it.
        if (!takes_part(&props[i]) || !material_texture_alpha_covers(&props[i])) continue;
        const char* source = string_formatf(allocator, "assets/%", blob_string_get(&props[i].texture.path)).value;
        const char* cooked = asset_cooked_path(source, allocator);
        // Recorded before the read, so a texture that cannot be read still counts as an input.
        if (inputs) cook_list_append(inputs, cooked);
        OsFileData f = {};
        os_read_file(&f, cooked, allocator);
        b32 has_alpha, has_cutoff;
        // An unreadable or incomplete cooked texture changes nothing.
        if (f.ok && material_cook_texture_alpha(f.data, f.size, &has_alpha, &has_cutoff))
            material_raise_alpha_flags(m, has_alpha, has_cutoff);
    }
    // Serialized after the loop so that the text carries the flags raised by every texture.
    StringBuilder sb;
    sb_create(&sb, 8192, allocator);
    qvtext_write_header(&sb, type_table_get("MaterialBlobAsset"), m, GLTF_MATERIAL_TEXT_VERSION);
    asset_write_file_if_changed(document_path, sb.data, sb.length, allocator);
    return m;
}
