// Cooked submesh decoding and packing. The input's first 8 bytes give the vertex count (u16), the
// index count (u16), the flags (low 4 bits) and the index stream's length (u16); the index stream
// and the vertex container follow. Besides memory safety: a decode that succeeds keeps every index
// below the vertex count, so nothing it uploads reads outside its range.
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/vertex_pack.h"
#include "qv/src/lib/reflect.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 8 || size > QV_KB(256)) return 0;
    u16 vertices, indices, ilen;
    memcpy(&vertices, data, 2);
    memcpy(&indices, data + 2, 2);
    memcpy(&ilen, data + 6, 2);
    const u8* rest = data + 8;
    const u32 rest_len = (u32)size - 8;
    if (ilen > rest_len) ilen = (u16)rest_len;

    // The record with its two arrays behind it, each array an exact-size copy.
    const u32 ipad = (ilen + 3u) & ~3u;
    std::vector<u32> words((sizeof(SubMeshBlobAsset) + ipad + (rest_len - ilen) + 3) / 4 + 1, 0);
    u8* base = (u8*)words.data();
    SubMeshBlobAsset* b = (SubMeshBlobAsset*)base;
    b->vertex_count = vertices;
    b->index_count = indices;
    b->flags = data[4] & 15u;
    b->aabb_max = {1, 2, 3};
    b->uv_extent = {1, 1};
    auto place = [&](BlobPtr* field, u32 at, const u8* bytes, u32 n) {
        if (!n) return;
        memcpy(base + at, bytes, n);
        field->offset = (i32)(at - (u32)((u8*)field - base));
        field->size = n;
        field->type_size = 1;
        field->typehash = reflect_type_hash("u8");
    };
    place(&b->compressed_indices, sizeof(SubMeshBlobAsset), rest, ilen);
    place(&b->compressed_vertices, sizeof(SubMeshBlobAsset) + ipad, rest + ilen, rest_len - ilen);

    Allocator a = fuzz_allocator();
    PackedSubmesh p;
    if (geometry_decode_mesh_vertices(&p, b, nullptr, &a)) {
        for (u32 i = 0; i < p.layout.index_count; ++i) FUZZ_CHECK(p.indices[i] < p.layout.vertex_count);
        FUZZ_CHECK(p.layout.words_per_vertex >= 4 && p.layout.words_per_vertex <= 9);
    }
    // The index decoder alone, over the exact stream.
    std::vector<u8> stream(rest, rest + ilen);
    std::vector<u16> out(indices);
    if (!mesh_decode_index_buffer(stream.data(), (u32)stream.size(), indices, out.data()))
        for (u32 i = 0; i < (u32)(indices - indices % 3); ++i) FUZZ_CHECK(out[i] == 0);
    fuzz_end_input();
    return 0;
}
