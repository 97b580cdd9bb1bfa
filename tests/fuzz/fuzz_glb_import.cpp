// Model import over arbitrary bytes: the parse (checks, scale, static-mesh bake) and, for an
// accepted file, the model build with its index and vertex stream encoders. No resolver reaches
// outside the input. Properties besides memory safety: a built model's header names its own size.
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    Allocator allocator = fuzz_allocator();
    GltfImportDesc desc = {};
    desc.path = "fuzz.glb";
    desc.bytes = data;
    desc.size = (u32)size;
    desc.scale = 0.5f;
    GltfImport* imp = (GltfImport*)allocator.alloc(allocator.user, sizeof(GltfImport), 16, 1);
    if (gltf_import_parse(&desc, imp, &allocator)) {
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
