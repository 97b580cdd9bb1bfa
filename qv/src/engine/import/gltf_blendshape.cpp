// Blendshapes: the position displacements of each morph target, per submesh, as the moved
// vertices' numbers and 12-bit displacements against the target's box, entropy coded.
#include <math.h>
#include <string.h>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"

// Encodes morph target displacements and stores them in a blob in two stages. First
// gltf_import_blendshape_deltas runs per primitive and appends one pending record for each target
// that moves a vertex, holding the compressed streams and the box needed to decode them. Then
// gltf_import_blendshape_targets groups the pending records by target index and copies them into
// the builder, so it must run after the records are collected. The finite check belongs before
// both, because the encoding relies on ordinary comparisons and a finite box.
static void pending_push(GltfBlendshapePendingList* list, const GltfBlendshapePending& e, Allocator* a) {
    if (list->count == list->capacity) {
        // Capacity grows 8, 16, 32 and so on. The old array is not freed here but left to the
        // allocator.
        u32 cap = list->capacity ? list->capacity * 2 : 8;
        auto* items = (GltfBlendshapePending*)a->alloc(a->user, (u64)cap * sizeof(GltfBlendshapePending), 8, 0);
        if (list->count) memcpy(items, list->items, (u64)list->count * sizeof(GltfBlendshapePending));
        list->items = items;
        list->capacity = cap;
    }
    list->items[list->count++] = e;
}

static b32 floats_finite(const GltfFloatArray* a) {
    for (u32 i = 0; i < a->count; ++i)
        if (!isfinite(a->data[i])) return 0;
    return 1;
}

// Stops at the first target with a NaN or infinity and reports it. A NaN fails the moved test's
// comparisons, so its vertex could silently count as still, and an infinity would make the box's
// extent infinite. Normals and tangents are checked too, though only positions are encoded below.
b32 gltf_import_blendshapes_finite(GltfImport* imp, Allocator* allocator) {
    const GltfDocument* d = &imp->document;
    for (u32 m = 0; m < d->mesh_count; ++m) {
        const GltfMesh* mesh = &d->meshes[m];
        for (u32 p = 0; p < mesh->primitive_count; ++p) {
            const GltfPrimitive* prim = &mesh->primitives[p];
            for (u32 t = 0; t < prim->target_count; ++t) {
                const GltfMorphTarget* target = &prim->targets[t];
                if (floats_finite(&target->positions) && floats_finite(&target->normals) &&
                    floats_finite(&target->tangents))
                    continue;
                const char* mesh_name = mesh->name ? mesh->name : "(unnamed)";
                const char* reason =
                    t < mesh->target_name_count && mesh->target_names[t]
                        ? string_formatf(allocator, GLTF_IMPORT_REASON_MORPH_NOT_FINITE, mesh_name, mesh->target_names[t]).value
                        : string_formatf(allocator, GLTF_IMPORT_REASON_MORPH_NOT_FINITE, mesh_name, t).value;
                gltf_import_fail(imp, allocator, reason);
                return 0;
            }
        }
    }
    return 1;
}

// Works in two passes over the same moved test: the first counts the vertices and finds their box,
// the second writes exactly that many entries. Both passes must agree, since the arrays are sized
// from the first count.
void gltf_import_blendshape_deltas(const GltfPrimitive* prim, u32 submesh_index, const u32* remap, u32 vertex_count,
                                   GltfBlendshapePendingList* pending, Allocator* allocator) {
    for (u32 t = 0; t < prim->target_count; ++t) {
        const GltfFloatArray* d = &prim->targets[t].positions;
        if (!d->count || !d->data) continue;
        // A short array (invalid glTF) is read only as far as it goes.
        u32 n = d->count / 3 < vertex_count ? d->count / 3 : vertex_count;
        // A vertex that no index uses has no number in the streams: it cannot move.
        auto moved = [&](u32 l) {
            if (remap && remap[l] == 0xFFFFFFFFu) return false;
            const f32* v = d->data + (u64)l * 3;
            // The test is per axis, not on the length: one component beyond the epsilon is enough
            // to keep the vertex.
            return fabsf(v[0]) > BLENDSHAPE_MOVED_EPSILON || fabsf(v[1]) > BLENDSHAPE_MOVED_EPSILON ||
                   fabsf(v[2]) > BLENDSHAPE_MOVED_EPSILON;
        };
        u32 k = 0;
        f32 lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (u32 l = 0; l < n; ++l) {
            if (!moved(l)) continue;
            ++k;
            for (u32 c = 0; c < 3; ++c) {
                f32 v = d->data[(u64)l * 3 + c];
                lo[c] = v < lo[c] ? v : lo[c];
                hi[c] = v > hi[c] ? v : hi[c];
            }
        }
        // A target that moves nothing in this submesh leaves no record; it still gets its entry in
        // the blob, without this submesh.
        if (!k) continue;
        f32 ext[3];
        // The floor keeps the division below from being by zero on a flat axis. If each moved
        // vertex has x = 0.5, then lo is 0.5, q is 0 and a reader gets 0.5 back from the minimum.
        for (u32 c = 0; c < 3; ++c) ext[c] = hi[c] - lo[c] > BLENDSHAPE_MOVED_EPSILON ? hi[c] - lo[c] : BLENDSHAPE_MOVED_EPSILON;
        i16* numbers = (i16*)allocator->alloc(allocator->user, (u64)k * 2, 2, 0);
        i16* values = (i16*)allocator->alloc(allocator->user, (u64)k * 6, 2, 0);
        u32 j = 0;
        u16 previous = 0;
        for (u32 l = 0; l < n; ++l) {
            if (!moved(l)) continue;
            u16 number = (u16)(remap ? remap[l] : l);
            // Stores the first number as it is and then 16-bit differences that wrap. Remapped
            // numbers need not ascend: 5, 9, 7 become 5, 4, -2, and adding them up modulo 65536
            // restores 7.
            numbers[j] = (i16)(u16)(j ? (u16)(number - previous) : number);
            previous = number;
            for (u32 c = 0; c < 3; ++c) {
                f32 q = (d->data[(u64)l * 3 + c] - lo[c]) / ext[c];
                // Guards against rounding that would push the quotient just outside the box.
                q = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
                // Centres the codes on zero, and the cast truncates toward zero, so they run from
                // -2047 to 2047. For example q = 0.25 gives 1023.75 - 2047.5 = -1023.75, stored as
                // -1023.
                values[j * 3 + c] = (i16)(i32)(q * 4095.0f - 2047.5f);
            }
            ++j;
        }
        GltfBlendshapePending e = {};
        e.submesh_index = submesh_index;
        e.target_index = t;
        e.vertex_count = k;
        e.delta_min = {lo[0], lo[1], lo[2]};
        e.delta_extent = {ext[0], ext[1], ext[2]};
        // The buffer is sized by the encoder's bound, and the size it returns is what gets copied
        // to the blob later. The second stream has three values per vertex, hence k * 3.
        e.indices = (u8*)allocator->alloc(allocator->user, entropy16_bound(k), 4, 0);
        e.indices_size = entropy16_encode(numbers, k, e.indices, allocator);
        e.deltas = (u8*)allocator->alloc(allocator->user, entropy16_bound(k * 3), 4, 0);
        e.deltas_size = entropy16_encode(values, k * 3, e.deltas, allocator);
        pending_push(pending, e, allocator);
    }
}

static void copy_bytes(BlobBuilder* b, BlobArray<u8>* field, const u8* bytes, u32 size) {
    u8* out = (u8*)blob_builder_alloc_array(b, field, 1, 4, reflect_type_hash("u8"), size);
    // An empty stream skips the copy, so out is not touched when there is nothing to store.
    if (size) memcpy(out, bytes, size);
}

void gltf_import_blendshape_targets(BlobBuilder* builder, BlobArray<BlendshapeTarget>* field,
                                    char* const* target_names, u32 target_count, const GltfBlendshapePending* pending,
                                    u32 pending_count, Allocator* allocator) {
    const u32 target_hash = reflect_type_hash("BlendshapeTarget");
    const u32 sub_hash = reflect_type_hash("BlendshapeTargetSubmesh");
    // Positions are saved and turned back into addresses at each use, so no pointer into the
    // builder is held across a call that allocates from it.
    u32 field_pos = blob_builder_position_of(builder, field);
    BlendshapeTarget* targets = (BlendshapeTarget*)blob_builder_alloc_array(
        builder, (BlobPtr*)blob_builder_address_of(builder, field_pos), sizeof(BlendshapeTarget), 4, target_hash,
        target_count);
    // The empty array has already been written to the field by this point.
    if (!target_count) return;
    u32* per_target = (u32*)allocator->alloc(allocator->user, (u64)target_count * 4, 4, 1);
    // Counts the submesh entries each target needs, since an array's length is fixed when it is
    // allocated. Records for targets 0, 1, 0 give counts 2 and 1. The counts start from zeroed
    // memory, and a record with a target index out of range is ignored.
    for (u32 i = 0; i < pending_count; ++i)
        if (pending[i].target_index < target_count) per_target[pending[i].target_index]++;
    u32 targets_pos = blob_builder_position_of(builder, targets);
    for (u32 v = 0; v < target_count; ++v) {
        // Resolves the target's address afresh on each call, because the name, submesh and stream
        // allocations come in between.
        auto target = [&]() {
            return (BlendshapeTarget*)blob_builder_address_of(builder, targets_pos) + v;
        };
        if (target_names && target_names[v]) {
            blob_builder_push_string(builder, &target()->name, target_names[v], (u32)strlen(target_names[v]));
        }
        BlendshapeTargetSubmesh* subs = (BlendshapeTargetSubmesh*)blob_builder_alloc_array(
            builder, &target()->submeshes, sizeof(BlendshapeTargetSubmesh), 4, sub_hash, per_target[v]);
        // A target without records has no entries to address, and the loop below then does not
        // run, so position 0 is never used.
        u32 subs_pos = subs ? blob_builder_position_of(builder, subs) : 0;
        u32 k = 0;
        // Keeps the records in their pending order and stops once the counted number is placed,
        // which also keeps k inside the array.
        for (u32 i = 0; i < pending_count && k < per_target[v]; ++i) {
            const GltfBlendshapePending* e = &pending[i];
            if (e->target_index != v) continue;
            // Captures k by reference, so the same lambda follows the entry being filled. It is
            // called again for the second stream because copying the first one allocates.
            auto sub = [&]() {
                return (BlendshapeTargetSubmesh*)blob_builder_address_of(builder, subs_pos) + k;
            };
            sub()->submesh_index = e->submesh_index;
            sub()->affected_vertex_count = e->vertex_count;
            sub()->delta_min = e->delta_min;
            sub()->delta_extent = e->delta_extent;
            copy_bytes(builder, &sub()->compressed_indices, e->indices, e->indices_size);
            copy_bytes(builder, &sub()->compressed_deltas, e->deltas, e->deltas_size);
            ++k;
        }
    }
}
