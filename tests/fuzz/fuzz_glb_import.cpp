// Model import over arbitrary bytes: the parse (checks, scale, static-mesh bake, toon scan, image
// and material names) and, for an accepted file, the texture records, the materials stage over a
// small cooked shader, and the model build with its index, vertex and blendshape encoders. No
// resolver reaches outside the input. Properties besides memory safety: a built model's header
// names its own size; every built material is a whole blob of 208 bytes or more.
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/lib/reflect.h"
#include "tests/fuzz/fuzz_support.h"

// A cooked shader declaring one property of every kind the builders write.
static const void* fuzz_shader(Allocator* allocator) {
    static const struct {
        const char* name;
        u32 type;
    } props[] = {{"color", MAT_PROP_VEC4}, {"smoothness", MAT_PROP_FLOAT}, {"albedo", MAT_PROP_TEXTURE},
                 {"map", MAT_PROP_TEXTURE}, {"emission_color", MAT_PROP_COLOR3}, {"alpha_cutoff", MAT_PROP_FLOAT}};
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, allocator_get_arena(allocator));
    auto* root = (MaterialShaderBlobAsset*)blob_builder_alloc(&b, sizeof(MaterialShaderBlobAsset), 8);
    auto* p = (MaterialShaderPropertyBlob*)blob_builder_alloc_array(
        &b, &root->properties, sizeof(MaterialShaderPropertyBlob), 4, reflect_type_hash("MaterialShaderPropertyBlob"), 6);
    for (u32 i = 0; i < 6; ++i) {
        blob_builder_push_string(&b, &p[i].name, props[i].name, (u32)strlen(props[i].name));
        p[i].type = (u8)props[i].type;
    }
    void* bytes = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, allocator, &bytes, &size);
    // The import checks a looked-up shader against the size its header gives.
    auto* header = (BlobAssetHeader*)bytes;
    header->magic = BLOB_ASSET_MAGIC;
    header->version = BLOB_ASSET_VERSION;
    header->asset_size = size;
    return bytes;
}

static void* fuzz_lookup(void* user, const char*, Allocator*) { return user; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    static const bool types = [] {
        engine_register_types();
        type_table_finalize();
        return true;
    }();
    (void)types;
    if (size > QV_MB(1)) return 0;
    Allocator allocator = fuzz_allocator();
    GltfImportDesc desc = {};
    desc.path = "fuzz.glb";
    desc.bytes = data;
    desc.size = (u32)size;
    desc.scale = 0.5f;
    const void* shader = fuzz_shader(&allocator);
    desc.shader_lookup = {fuzz_lookup, (void*)shader};
    GltfImport* imp = (GltfImport*)allocator.alloc(allocator.user, sizeof(GltfImport), 16, 1);
    if (gltf_import_parse(&desc, imp, &allocator)) {
        for (u32 i = 0; i < imp->document.image_count; ++i) {
            GltfImportTexture t;
            const u32 alpha[2] = {1, 1};
            FUZZ_CHECK(gltf_import_texture(imp, i, "fuzz/", i % 2 ? alpha : nullptr, &allocator, &t));
        }
        GltfImportMaterialList materials;
        if (gltf_import_materials(imp, "fuzz/", &allocator, &materials))
            for (u32 i = 0; i < materials.count; ++i) FUZZ_CHECK(materials.items[i].size >= sizeof(MaterialBlobAsset));
        void* bytes = nullptr;
        u32 model_size = 0;
        if (gltf_import_model(imp, "fuzz/", &allocator, &bytes, &model_size)) {
            FUZZ_CHECK(model_size >= sizeof(ModelBlobAsset));
            FUZZ_CHECK(((const ModelBlobAsset*)bytes)->header.asset_size == model_size);
        }
    }
    fuzz_end_input();
    return 0;
}
