// Model blobs decoded at run time, over arbitrary bytes. First byte even: the rest is a cooked model
// blob, checked as the asset system checks a loaded one. Odd: the rest is a glTF or GLB file,
// imported into a model blob first (so the blobs are the import's own, blendshapes included).
// Every submesh of an accepted model is decoded as the geometry upload decodes it, every morph
// target's submesh as the blendshape system does. Properties besides memory safety: decoded indices stay below the vertex count;
// a decoded target lists as many vertices as it declares.
#include <string.h>

#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/rendering/blendshapes.h"
#include "qv/src/engine/rendering/vertex_pack.h"
#include "qv/src/lib/mesh_blob.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void decode_model(const ModelBlobAsset* model, Allocator* a) {
    const MeshBlobAsset* meshes = (const MeshBlobAsset*)blob_ptr_get(
        &model->meshes, "MeshBlobAsset", reflect_type_hash("MeshBlobAsset"), sizeof(MeshBlobAsset));
    for (u32 m = 0; m < blob_ptr_count(&model->meshes); m++) {
        const SubMeshBlobAsset* subs = (const SubMeshBlobAsset*)blob_ptr_get(
            &meshes[m].submeshes, "SubMeshBlobAsset", reflect_type_hash("SubMeshBlobAsset"), sizeof(SubMeshBlobAsset));
        const u32 sub_count = blob_ptr_count(&meshes[m].submeshes);
        for (u32 s = 0; s < sub_count; s++) {
            PackedSubmesh p;
            if (geometry_decode_mesh_vertices(&p, &subs[s], nullptr, a))
                for (u32 i = 0; i < p.layout.index_count; i++) FUZZ_CHECK(p.indices[i] < p.layout.vertex_count);
        }
        const BlendshapeTarget* targets = (const BlendshapeTarget*)blob_ptr_get(
            &meshes[m].blendshape_targets, "BlendshapeTarget", reflect_type_hash("BlendshapeTarget"),
            sizeof(BlendshapeTarget));
        for (u32 t = 0; t < blob_ptr_count(&meshes[m].blendshape_targets); t++) {
            const BlendshapeTargetSubmesh* ts = (const BlendshapeTargetSubmesh*)blob_ptr_get(
                &targets[t].submeshes, "BlendshapeTargetSubmesh", reflect_type_hash("BlendshapeTargetSubmesh"),
                sizeof(BlendshapeTargetSubmesh));
            for (u32 k = 0; k < blob_ptr_count(&targets[t].submeshes); k++) {
                if (ts[k].affected_vertex_count > 65536) continue;  // memory, not the point
                BlendshapeDelta delta;
                if (blendshapes_decode_target_submesh(&delta, &ts[k], a)) FUZZ_CHECK(delta.count == ts[k].affected_vertex_count);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 1 || size > QV_MB(1)) return 0;
    Allocator a = fuzz_allocator();
    const TypeRecord* type = type_table_get("ModelBlobAsset");
    FUZZ_CHECK(type);
    if (data[0] & 1) {
        GltfImportDesc desc = {};
        desc.path = "fuzz.glb";
        desc.bytes = data + 1;
        desc.size = (u32)(size - 1);
        GltfImport* imp = (GltfImport*)a.alloc(a.user, sizeof(GltfImport), 16, 1);
        void* bytes = nullptr;
        u32 model_size = 0;
        if (gltf_import_parse(&desc, imp, &a) && gltf_import_model(imp, "fuzz/", &a, &bytes, &model_size)) {
            FUZZ_CHECK(blob_validate(bytes, model_size, type));
            decode_model((const ModelBlobAsset*)bytes, &a);
        }
    } else {
        std::vector<u64> storage((size - 1) / 8 + 1);
        memcpy(storage.data(), data + 1, size - 1);
        if (blob_validate(storage.data(), size - 1, type)) decode_model((const ModelBlobAsset*)storage.data(), &a);
    }
    fuzz_end_input();
    return 0;
}
