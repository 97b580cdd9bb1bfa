// Blob check over arbitrary bytes, against registered records with every field
// form a blob holds. A blob the check accepts is then read in full through the
// blob readers: nothing it lets through may lead a reader outside the bytes
// (the sanitizers catch that) or into a reader's assertion.
#include <stdlib.h>
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/reflect.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_types.h"

namespace {

volatile u32 g_sink;

void touch(const void* p, u64 size) {
    u32 h = 0;
    for (u64 i = 0; i < size; i++) h = h * 31 + ((const u8*)p)[i];
    g_sink = g_sink + h;
}

void touch_string(const StringBlob* s) {
    const char* text = blob_string_get(s);
    touch(text, strlen(text) + 1);
}

void touch_dependencies(const BlobAssetHeader* header) {
    const StringBlob* deps = (const StringBlob*)blob_ptr_get(&header->dependencies, "StringBlob",
                                                             reflect_type_hash("StringBlob"), sizeof(StringBlob));
    for (u32 i = 0; i < blob_ptr_count(&header->dependencies); i++) touch_string(&deps[i]);
}

void read_item(const FuzzDocItem* item) {
    touch_string(&item->label);
    const u16* values = (const u16*)blob_ptr_get(&item->values, "u16", reflect_type_hash("u16"), sizeof(u16));
    touch(values, (u64)blob_ptr_count(&item->values) * sizeof(u16));
}

void read_doc(const FuzzDocBlob* root) {
    touch_dependencies(&root->header);
    touch_string(&root->title);
    const u32* scores = (const u32*)blob_ptr_get(&root->scores, "u32", reflect_type_hash("u32"), sizeof(u32));
    touch(scores, (u64)blob_ptr_count(&root->scores) * sizeof(u32));
    const FuzzDocItem* items = (const FuzzDocItem*)blob_ptr_get(&root->items, "FuzzDocItem",
                                                                reflect_type_hash("FuzzDocItem"), sizeof(FuzzDocItem));
    for (u32 i = 0; i < blob_ptr_count(&root->items); i++) read_item(&items[i]);
    const StringBlob* names = (const StringBlob*)blob_ptr_get(&root->names, "StringBlob",
                                                              reflect_type_hash("StringBlob"), sizeof(StringBlob));
    for (u32 i = 0; i < blob_ptr_count(&root->names); i++) touch_string(&names[i]);
    // An unset reference (empty path) names no type.
    if (root->mesh.path.len) blob_asset_ref_check(&root->mesh, "FuzzDocChild");
    touch_string(&root->mesh.path);
    FUZZ_CHECK(root->slots.count <= 4);
    FUZZ_CHECK(root->tag.len < sizeof(root->tag.value));
    i32 child_offset;
    memcpy(&child_offset, &root->child, sizeof(child_offset));
    if (child_offset) {
        const FuzzDocChild* child = (const FuzzDocChild*)((const u8*)&root->child + child_offset);
        touch_dependencies(&child->header);
        touch_string(&child->name);
    }
}

void read_nodes(const BlobPtr* nodes, u32 depth) {
    FUZZ_CHECK(depth < 1000);
    const FuzzBlobNode* n = (const FuzzBlobNode*)blob_ptr_get(nodes, "FuzzBlobNode", reflect_type_hash("FuzzBlobNode"),
                                                              sizeof(FuzzBlobNode));
    for (u32 i = 0; i < blob_ptr_count(nodes); i++) {
        touch(&n[i].value, sizeof(n[i].value));
        read_nodes(&n[i].children, depth + 1);
    }
}

void register_types() {
    engine_register_types();
    type_table_register(reflect_fuzz_types.types, reflect_fuzz_types.count);
    type_table_finalize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (fuzz_context(), register_types(), true);
    (void)ready;
    if (size > QV_MB(1)) return 0;
    // Blobs are read in place from 16-aligned memory; an exact-size block keeps reads past the end visible.
    void* bytes = nullptr;
    if (posix_memalign(&bytes, 16, size ? size : 1) != 0) return 0;
    if (size) memcpy(bytes, data, size);

    const b32 doc = blob_validate(bytes, size, &reflect_type_FuzzDocBlob);
    if (doc) read_doc((const FuzzDocBlob*)bytes);
    // The registered path: header checks, then the full check through the type table.
    FUZZ_CHECK(blob_header_valid(bytes, (u32)size, "FuzzDocBlob", sizeof(FuzzDocBlob)) == doc);

    if (blob_validate(bytes, size, &reflect_type_FuzzBlobTree)) {
        const FuzzBlobTree* tree = (const FuzzBlobTree*)bytes;
        touch_dependencies(&tree->header);
        read_nodes(&tree->nodes, 0);
    }

    free(bytes);
    fuzz_end_input();
    return 0;
}
