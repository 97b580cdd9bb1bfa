// Material blobs over arbitrary bytes: first byte even, the rest is a cooked material blob checked
// as the asset system checks a loaded one; odd, it is a material document cooked as the asset
// cooker cooks one. An accepted material's pass list and each pass's keywords are then read as the
// renderer reads them, with the renderer's and alpha-coverage keywords added, and hashed into a
// variant. Properties besides memory safety: at most MATERIAL_PASS_LIST_MAX passes, the base pass
// first when the material names a shader, every pass naming a source; at most
// MATERIAL_KEYWORDS_MAX keywords, sorted, each a non-empty string.
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/qvtext.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_keywords(const char* const* list, u32 n) {
    FUZZ_CHECK(n <= MATERIAL_KEYWORDS_MAX);
    for (u32 i = 0; i < n; i++) {
        FUZZ_CHECK(list[i] && list[i][0]);
        if (i) FUZZ_CHECK(strcmp(list[i - 1], list[i]) <= 0);
    }
}

void read_material(const MaterialBlobAsset* blob, Allocator* a) {
    MaterialPassEntry entries[MATERIAL_PASS_LIST_MAX];
    const u32 n = material_pass_from_blob(blob, entries, MATERIAL_PASS_LIST_MAX);
    FUZZ_CHECK(n <= MATERIAL_PASS_LIST_MAX);
    const char* name = blob_string_get(&blob->shader_source.path);
    if (n && name[0]) FUZZ_CHECK(entries[0].index == -1 && entries[0].source == name);
    for (u32 i = 0; i < n; i++) {
        FUZZ_CHECK(entries[i].source && entries[i].source[0]);
        const void* records;
        u32 count;
        if (!renderer_blob_read_table(entries[i].source, "keywords", entries[i].keywords, "MaterialKeywordBlob",
                                      sizeof(MaterialKeywordBlob), 0xffffffffu, &records, &count))
            continue;
        const char* list[MATERIAL_KEYWORDS_MAX];
        u32 k = material_keywords_from_blob((const MaterialKeywordBlob*)records, count, list, a);
        check_keywords(list, k);
        k = material_keywords_add_renderer(list, k, 1, 1, 1, a);
        k = material_keywords_add_alpha_coverage(list, k, 0, material_blob_wants_alpha_coverage(blob) ? 2 : 0, a);
        check_keywords(list, k);
        material_variant_hash(list, k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 1 || size > 256 * 1024) return 0;
    const TypeRecord* type = type_table_get("MaterialBlobAsset");
    FUZZ_CHECK(type);
    Allocator a = fuzz_allocator();
    if (data[0] & 1) {
        u32 blob_size = 0;
        void* blob = qvtext_cook_blob((const char*)data + 1, (u32)(size - 1), type, &blob_size, &a);
        if (blob) {
            FUZZ_CHECK(blob_validate(blob, blob_size, type));
            read_material((const MaterialBlobAsset*)blob, &a);
        }
    } else {
        // 8-byte aligned and of the exact size, as a loaded blob is.
        std::vector<u64> storage((size - 1) / 8 + 1);
        memcpy(storage.data(), data + 1, size - 1);
        if (blob_validate(storage.data(), size - 1, type)) read_material((const MaterialBlobAsset*)storage.data(), &a);
    }
    fuzz_end_input();
    return 0;
}
