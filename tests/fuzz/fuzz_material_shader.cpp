// Cooked material-shader blobs over arbitrary bytes. A blob whose property table and names lie
// inside it is read into a material description: never more properties than it holds, every
// name inside the blob, and a refused blob leaves no properties.
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    std::vector<u64> storage(size / 8 + 1);  // 8-byte aligned copy, as a loaded blob is
    memcpy(storage.data(), data, size);
    const u8* base = (const u8*)storage.data();
    if (!material_shader_blob_in_bounds(base, size)) {
        fuzz_end_input();
        return 0;
    }
    MaterialDesc* d = (MaterialDesc*)calloc(1, sizeof(MaterialDesc));
    if (material_desc_set_shader(d, (const MaterialShaderBlobAsset*)base, "fuzz")) {
        FUZZ_CHECK(d->property_count <= MATERIAL_MAX_PROPERTIES);
        for (u32 i = 0; i < d->property_count; ++i) {
            const char* name = d->properties[i].name;
            const size_t len = strlen(name);
            FUZZ_CHECK(len == 0 || ((const u8*)name >= base && (const u8*)name + len < base + size));
        }
    } else {
        FUZZ_CHECK(d->property_count == 0);
    }
    free(d);
    fuzz_end_input();
    return 0;
}
