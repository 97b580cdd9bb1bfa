// Model blobs as the renderer decodes them at run time: the asset system's full check of the
// ModelBlobAsset root (the header is stamped so the fuzzer works on the contents), then every
// mesh's submeshes through the geometry pool's refusal check and vertex decode, and every
// blendshape target's per-submesh deltas through their decoder.
// Besides memory safety: a decode that succeeds keeps every index below the vertex count, and a
// target's decoded deltas are finite where its box is.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/rendering/blendshapes.h"
#include "qv/src/engine/rendering/geometry_decode.h"
#include "qv/src/engine/rendering/vertex_pack.h"
#include "tests/fuzz/fuzz_blob_support.h"

namespace {

// The decode of a submesh the check let through takes its claimed counts whatever the streams hold
// (zeroed indices, say): the target decodes small ones only, so the fuzzer runs fast; larger counts
// walk the same paths more times.
const u32 k_max_vertices = 1024;
const u32 k_max_indices = 3 * 1024;

// The elements of an array the blob check let through (typed as the reader expects), or null.
const void* elements(const BlobPtr* p, const char* type, u32 size, u32* count) {
    *count = 0;
    if (p->size == 0 || p->typehash != reflect_type_hash(type) || p->type_size != size || p->size % size) return nullptr;
    *count = p->size / size;
    return (const u8*)p + p->offset;
}

void decode_mesh(const MeshBlobAsset* mesh) {
    u32 sub_count = 0, target_count = 0;
    const SubMeshBlobAsset* subs =
        (const SubMeshBlobAsset*)elements(&mesh->submeshes, "SubMeshBlobAsset", sizeof(SubMeshBlobAsset), &sub_count);
    for (u32 i = 0; i < sub_count; ++i) {
        const SubMeshBlobAsset* s = &subs[i];
        if (!geometry_check_submesh_blob(s)) continue;
        if (s->vertex_count > k_max_vertices || s->index_count > k_max_indices) continue;
        Allocator a = fuzz_allocator();
        PackedSubmesh p;
        if (geometry_decode_mesh_vertices(&p, s, nullptr, &a)) {
            FUZZ_CHECK(p.layout.vertex_count == s->vertex_count && p.layout.index_count == s->index_count);
            for (u32 k = 0; k < p.layout.index_count; ++k) FUZZ_CHECK(p.indices[k] < p.layout.vertex_count);
        }
    }
    const BlendshapeTarget* targets = (const BlendshapeTarget*)elements(
        &mesh->blendshape_targets, "BlendshapeTarget", sizeof(BlendshapeTarget), &target_count);
    for (u32 t = 0; t < target_count; ++t) {
        u32 n = 0;
        const BlendshapeTargetSubmesh* list = (const BlendshapeTargetSubmesh*)elements(
            &targets[t].submeshes, "BlendshapeTargetSubmesh", sizeof(BlendshapeTargetSubmesh), &n);
        for (u32 j = 0; j < n; ++j) {
            if (list[j].affected_vertex_count > k_max_vertices) continue;
            Allocator a = fuzz_allocator();
            BlendshapeDelta d;
            if (!blendshapes_decode_target_submesh(&d, &list[j], &a)) continue;
            FUZZ_CHECK(d.count == list[j].affected_vertex_count);
            const f32* mn = &list[j].delta_min.x;
            const f32* ext = &list[j].delta_extent.x;
            const b32 box_finite = isfinite(mn[0]) && isfinite(mn[1]) && isfinite(mn[2]) && isfinite(ext[0]) &&
                                   isfinite(ext[1]) && isfinite(ext[2]);
            for (u32 i = 0; box_finite && i < d.count; ++i)
                FUZZ_CHECK(isfinite(d.deltas[i].x) && isfinite(d.deltas[i].y) && isfinite(d.deltas[i].z));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < sizeof(ModelBlobAsset) || size > QV_KB(256)) return 0;
    void* bytes = fuzz_blob_copy(data, size, "ModelBlobAsset");
    if (!bytes) return 0;
    const ModelBlobAsset* m = (const ModelBlobAsset*)bytes;
    const TypeRecord* root = type_table_get_by_hash(reflect_type_hash("ModelBlobAsset"));
    FUZZ_CHECK(root);
    if (blob_validate(bytes, size, root)) {
        u32 mesh_count = 0;
        const MeshBlobAsset* meshes =
            (const MeshBlobAsset*)elements(&m->meshes, "MeshBlobAsset", sizeof(MeshBlobAsset), &mesh_count);
        for (u32 k = 0; k < mesh_count; ++k) decode_mesh(&meshes[k]);
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
