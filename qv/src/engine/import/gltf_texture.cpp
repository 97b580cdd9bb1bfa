// Image and material file names, and the texture record of each image.
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// Gives images and materials file names that are unique without regard to case, and builds the
// texture record that refers to an image by its name. The naming passes should run first:
// gltf_import_texture forms the blob path from the image's current name, and
// gltf_import_material_file_name prefers the unique list to the raw document name. Uniqueness
// comes from comparing a name with those before it, folding ASCII letters only.
static b32 equal_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? (char)(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? (char)(*b + 32) : *b;
        if (x != y) return 0;
        if (!x) return 1;
    }
}

static b32 clashes(char* const* names, u32 i, const char* candidate) {
    for (u32 k = 0; k < i; ++k)
        if (equal_ignoring_case(names[k], candidate)) return 1;
    return 0;
}

// Makes names[i] (a safe name of at most 127 bytes in a 160-byte buffer) unique against
// names[0..i): "_<i>" is appended, cutting the name so the result keeps 127 bytes. When that
// step gives back the same name, the fallback ("<fallback>_<i>", then with "_<n>" added) is used.
void gltf_import_make_unique_name(char** names, u32 i, const char* fallback) {
    char* candidate = names[i];
    // Each round extends the previous result: with i = 3, "wood" becomes "wood_3" and, if that is
    // taken too, "wood_3_3".
    while (clashes(names, i, candidate)) {
        char suffix[16];
        u32 slen = (u32)snprintf(suffix, sizeof(suffix), "_%u", i);
        u32 d = (u32)strlen(candidate);
        if (d + slen > GLTF_NAME_MAX_BYTES) {
            // With i = 12 the suffix takes 3 bytes, so a 126-byte name is cut to 124 and ends at
            // 127.
            d = GLTF_NAME_MAX_BYTES - slen;
            // The cut name already ends in the suffix, so appending it again would change nothing
            // and the loop would never end.
            if (memcmp(candidate + d, suffix, slen) == 0) {
                snprintf(candidate, GLTF_MATERIAL_NAME_CAPACITY, "%s_%u", fallback, i);
                // There are only i names to avoid, so a growing n soon reaches a free one.
                for (u32 n = 1; clashes(names, i, candidate); ++n)
                    snprintf(candidate, GLTF_MATERIAL_NAME_CAPACITY, "%s_%u_%u", fallback, i, n);
                return;
            }
        }
        memcpy(candidate + d, suffix, slen + 1);
    }
}

// Replaces the names in the document itself. If images 0, 1 and 2 all come out as "texture", they
// end as "texture", "texture_1" and "texture_2".
void gltf_import_name_images(GltfImport* imp, Allocator* allocator) {
    GltfDocument* d = &imp->document;
    char** names = (char**)allocator->alloc(allocator->user, ((u64)d->image_count + 1) * sizeof(char*), 8, 0);
    for (u32 i = 0; i < d->image_count; ++i) {
        names[i] = (char*)allocator->alloc(allocator->user, GLTF_MATERIAL_NAME_CAPACITY, 1, 0);
        gltf_import_safe_file_name(names[i], d->images[i].name ? d->images[i].name : "texture");
        gltf_import_make_unique_name(names, i, "texture");
    }
    for (u32 i = 0; i < d->image_count; ++i) d->images[i].name = names[i];
}

// Unlike the image pass, this leaves the document's names alone and stores the unique ones in
// imp->material_names.
void gltf_import_name_materials(GltfImport* imp, Allocator* allocator) {
    GltfDocument* d = &imp->document;
    char** names = (char**)allocator->alloc(allocator->user, ((u64)d->material_count + 1) * sizeof(char*), 8, 0);
    for (u32 i = 0; i < d->material_count; ++i) {
        names[i] = (char*)allocator->alloc(allocator->user, GLTF_MATERIAL_NAME_CAPACITY, 1, 0);
        gltf_material_asset_name(names[i], d->materials[i].name, i, 0);
        gltf_import_make_unique_name(names, i, "material");
    }
    imp->material_names = names;
}

// Before the unique list exists, the raw document name is used, which may be shared by several
// materials. An index out of range passes a null name along with the index.
void gltf_import_material_file_name(const GltfImport* imp, u32 material, b32 skinned, char* out) {
    const GltfDocument* d = &imp->document;
    if (imp->material_names && material < d->material_count) {
        gltf_material_asset_name(out, imp->material_names[material], material, skinned);
        return;
    }
    gltf_material_asset_name(out, material < d->material_count ? d->materials[material].name : nullptr, material,
                             skinned);
}

// Looks for the two bytes that open a JPEG stream. Anything else, including null or a single byte,
// is reported as ".png".
const char* gltf_image_extension(const u8* bytes, u32 size) {
    return bytes && size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 ? ".jpg" : ".png";
}

// Normal and data images get the two-channel format and are linear. The rest get BC1, where only
// the ORM usage is linear and colour stays sRGB.
u32 gltf_texture_format_for_usage(u32 usage, b32* out_is_srgb) {
    if (usage == GLTF_IMAGE_NORMAL || usage == GLTF_IMAGE_DATA) {
        *out_is_srgb = 0;
        return TEX_FORMAT_BC5;
    }
    *out_is_srgb = usage != GLTF_IMAGE_ORM;
    return TEX_FORMAT_BC1;
}

// The name is copied into the allocator, but out->bytes points at the image's own data, which must
// outlive the record. alpha is null or points at two values, the alpha flag and the cutoff flag.
b32 gltf_import_texture(GltfImport* imp, u32 image, const char* texture_folder, const u32* alpha,
                        Allocator* allocator, GltfImportTexture* out) {
    const GltfImage* img = &imp->document.images[image];
    *out = {};
    const char* name = img->name ? img->name : "texture";
    u64 len = strlen(name);
    char* copy = (char*)allocator->alloc(allocator->user, len + 1, 1, 0);
    if (!copy) return 0;
    memcpy(copy, name, len + 1);
    out->name = copy;
    out->usage = imp->image_usage ? imp->image_usage[image] : GLTF_IMAGE_COLOR;
    out->bytes = img->data;
    out->size = img->data ? img->size : 0;
    out->extension = gltf_image_extension(img->data, img->size);

    BlobBuilder b;
    blob_builder_begin_with(&b, 0, allocator_get_arena(allocator));
    TextureBlobAsset* root = (TextureBlobAsset*)blob_builder_alloc(&b, sizeof(TextureBlobAsset), 8);
    char path[GLTF_MATERIAL_NAME_CAPACITY + 512];
    // No separator is added after the folder, so it must bring its own: "textures/" and "wood"
    // give "/textures/wood".
    snprintf(path, sizeof(path), "/%s%s", texture_folder ? texture_folder : "", copy);
    blob_builder_push_string(&b, &root->image.path, path, (u32)strlen(path));
    root->image.type_size = 1;
    root->image.typehash = reflect_type_hash("u8");
    b32 srgb = 0;
    root->format = (TextureFormat)gltf_texture_format_for_usage(out->usage, &srgb);
    root->is_srgb = srgb;
    if (alpha) {
        // Overrides the format chosen from the usage, while the sRGB flag from that choice is
        // kept.
        root->format = TEX_FORMAT_RGBA8;
        root->has_alpha = alpha[0];
        root->has_alpha_cutoff = alpha[1];
        root->header.magic = BLOB_ASSET_MAGIC;
        root->header.version = MODEL_BLOB_VERSION;
        root->header.asset_type_hash = reflect_type_hash("TextureBlobAsset");
        // Read after the path has been pushed, so the size includes it; a later push would make it
        // stale.
        root->header.asset_size = b.size;
        out->has_alpha = alpha[0];
        out->has_alpha_cutoff = alpha[1];
    }
    blob_builder_finish(&b, allocator, &out->blob, &out->blob_size);
    return out->blob != nullptr;
}
