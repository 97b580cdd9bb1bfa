// Material blobs from outside: the asset system's full check of the MaterialBlobAsset root (the
// header is stamped so the fuzzer works on the contents), then what the renderer reads of them
// before it makes pipelines: the pass list, each pass's keyword table, the keyword lists with the
// renderer's own keywords added, the variant hash, and the property table.
// Besides memory safety: at most eight passes, the base pass first and only with a shader source,
// every extra pass naming a record of the pass table; keyword lists sorted and at most 24 long,
// the renderer's keyword present whenever there was room for it; the hash 0 for an empty list.
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "tests/fuzz/fuzz_blob_support.h"

namespace {

void check_list(const char* const* list, u32 n) {
    FUZZ_CHECK(n <= MATERIAL_KEYWORDS_MAX);
    for (u32 i = 0; i < n; ++i) FUZZ_CHECK(list[i] && list[i][0]);
    for (u32 i = 1; i < n; ++i) FUZZ_CHECK(strcmp(list[i - 1], list[i]) <= 0);
}

void keywords(const BlobPtr* table, u32 flags, Allocator* a) {
    const MaterialKeywordBlob* records;
    u32 count;
    if (!renderer_blob_read_table("fuzz", "keywords", table, "MaterialKeywordBlob", sizeof(MaterialKeywordBlob),
                                  0xffffffffu, (const void**)&records, &count))
        return;
    const char* list[MATERIAL_KEYWORDS_MAX];
    u32 n = material_keywords_from_blob(records, count, list, a);
    check_list(list, n);
    const u32 before = n;
    n = material_keywords_add_renderer(list, n, flags & 1, flags & 2, flags & 4, a);
    n = material_keywords_add_alpha_coverage(list, n, flags & 1, (flags >> 3) % 3, a);
    check_list(list, n);
    FUZZ_CHECK(n >= before);
    if ((flags & 3) && before < MATERIAL_KEYWORDS_MAX)
        FUZZ_CHECK(material_keywords_contain(list, n, "QV_RENDERER_GBUFFER"));
    if (n == 0) FUZZ_CHECK(material_variant_hash(list, n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 1 + sizeof(MaterialBlobAsset) || size > QV_KB(256)) return 0;
    const u32 flags = data[0];
    const u32 n = (u32)size - 1;
    void* bytes = fuzz_blob_copy(data + 1, n, "MaterialBlobAsset");
    if (!bytes) return 0;
    const MaterialBlobAsset* m = (const MaterialBlobAsset*)bytes;
    const TypeRecord* root = type_table_get_by_hash(reflect_type_hash("MaterialBlobAsset"));
    FUZZ_CHECK(root);
    if (blob_validate(bytes, n, root)) {
        Allocator a = fuzz_allocator();
        MaterialPassEntry entries[MATERIAL_PASS_LIST_MAX];
        const u32 count = material_pass_from_blob(m, entries, MATERIAL_PASS_LIST_MAX);
        FUZZ_CHECK(count <= MATERIAL_PASS_LIST_MAX);
        const u32 records = m->passes.size / sizeof(MaterialPassBlob);
        for (u32 i = 0; i < count; ++i) {
            const MaterialPassEntry* e = &entries[i];
            FUZZ_CHECK(e->source && e->source[0] && e->keywords);
            FUZZ_CHECK(e->index == -1 ? i == 0 : (u32)e->index < records);
            keywords(e->keywords, flags, &a);
        }
        keywords(&m->keywords, flags, &a);
        (void)material_blob_wants_alpha_coverage(m);
        const MaterialPropertyBlob* values;
        u32 value_count;
        if (renderer_blob_read_table("fuzz", "properties", &m->properties, "MaterialPropertyBlob",
                                     sizeof(MaterialPropertyBlob), 0xffffffffu, (const void**)&values, &value_count)) {
            for (u32 i = 0; i < value_count; ++i) {
                (void)strlen(blob_string_get(&values[i].name));
                FUZZ_CHECK(material_property_types_compatible(values[i].type, values[i].type));
            }
        }
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
