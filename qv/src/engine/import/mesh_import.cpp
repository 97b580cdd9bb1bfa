/*
 * Turns glTF triangle primitives into the submesh records of a model blob, with helpers for asset
 * names and a report of what is left out. gltf_import_complete_primitives edits the document in
 * place first, filling in missing normals and index lists. gltf_import_submesh then takes one
 * primitive with 16-bit indices and goes from bounds to indices to attributes, since the
 * attributes need both the ranges and the vertex map found before them. Temporary arrays live in a
 * scratch arena, and finished streams are copied into the blob before that arena is released.
 * Vertex reads go mostly through stream_at, whose null result marks missing data.
 */
#include "qv/src/engine/import/mesh_import.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/mesh_codec.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

#define MATERIAL_BLOB_ASSET_SIZE 208u

template <typename T>
static T* mesh_alloc(Allocator* a, u64 count) {
    // A count of zero still asks for one element, so empty primitives need no special case at the
    // call sites.
    return (T*)a->alloc(a->user, (count ? count : 1) * sizeof(T), 16, 1);
}

void gltf_import_safe_file_name(char* out, const char* name) {
    u32 n = 0;
    for (; name && name[n] && n < GLTF_NAME_MAX_BYTES; ++n) {
        char c = name[n];
        // The loop condition has already stopped at the terminator, which matters because strchr
        // would match a zero byte too. For example "a/b:c" becomes "a_b_c".
        out[n] = strchr("\"*/:<>?\\|", c) ? '_' : c;
    }
    // The terminator can land at index 127, hence the 128 bytes the caller must provide. A null
    // name gives an empty string.
    out[n] = 0;
}

void gltf_material_asset_name(char* out, const char* material_name, u32 material_index, b32 skinned) {
    if (material_name && material_name[0])
        gltf_import_safe_file_name(out, material_name);
    else
        snprintf(out, GLTF_MATERIAL_NAME_CAPACITY, "material_%u", material_index);
    // The longest result is 127 + 8 characters and a terminator, 136 bytes, which fits
    // GLTF_MATERIAL_NAME_CAPACITY.
    if (skinned) strcat(out, "_skinned");
}

// Element e of a stream with comps components, or fallback past its end.
static const f32* stream_at(const GltfFloatArray* s, u32 comps, u32 v) {
    // Returns null when the stream is absent or does not hold the whole element; count is in
    // floats, not elements. With 8 floats and 3 components, vertex 1 needs 6 and is found, while
    // vertex 2 needs 9 and gives null.
    if (!s->data || (u64)(v + 1) * comps > s->count) return nullptr;
    return s->data + (u64)v * comps;
}

// Copies the bytes into memory owned by the blob, so the source may be scratch. With size 0 the
// field is left as it was.
static void push_u8_array(BlobBuilder* b, BlobPtr* out, const u8* bytes, u32 size) {
    if (!size) return;
    u8* dst = (u8*)blob_builder_alloc_array(b, out, 1, 1, reflect_type_hash("u8"), size);
    memcpy(dst, bytes, size);
}

// Works in a fixed order: record fields, bounds, joint radii, UV range, index check, index stream,
// vertex streams. An index out of range ends it after the UV range, so the record keeps its
// bounds, counts and flags but gets no streams.
void gltf_import_submesh(BlobBuilder* b, SubMeshBlobAsset* target, const GltfPrimitive* prim,
                         const char* material_path, const char* name, u32* remap, f32* radii,
                         const f32* inverse_bind, u32 joint_count) {
    // Flags are only ever OR-ed in below, and the early return leaves the stream fields untouched,
    // so both rely on this clear.
    memset(target, 0, sizeof(*target));
    u32 n = prim->vertex_count;
    u32 index_count = prim->index_count - prim->index_count % 3;
    b32 skinned = prim->joints.count > 0 && prim->joints.data;
    if (name) blob_builder_push_string(b, &target->name, name, (u32)strlen(name));
    target->index_format = 0;  // 16-bit after the split
    target->index_count = index_count;
    target->vertex_count = n;
    if (skinned) target->flags |= SUBMESH_FLAG_SKINNED;
    target->material.type_size = MATERIAL_BLOB_ASSET_SIZE;
    target->material.typehash = reflect_type_hash("MaterialBlobAsset");
    if (material_path) blob_builder_push_string(b, &target->material.path, material_path, (u32)strlen(material_path));

    // Bounds
    vec3 lo = {0, 0, 0}, hi = {0, 0, 0};
    // The first vertex seeds both corners; otherwise the zero start values would pull the origin
    // into the box. The loop can stop at the first missing position because all later ones lie
    // past the end too.
    for (u32 v = 0; v < n; ++v) {
        const f32* p = stream_at(&prim->positions, 3, v);
        if (!p) break;
        if (v == 0) {
            lo = {p[0], p[1], p[2]};
            hi = lo;
        }
        lo = {fminf(lo.x, p[0]), fminf(lo.y, p[1]), fminf(lo.z, p[2])};
        hi = {fmaxf(hi.x, p[0]), fmaxf(hi.y, p[1]), fmaxf(hi.z, p[2])};
    }
    target->aabb_min = lo;
    target->aabb_max = hi;

    // For each joint, finds the largest distance from its origin to a vertex it influences,
    // measured in the joint's bind space. Values are raised but never reset here, so one radii
    // array can gather the maximum over several submeshes if the caller initialises it once.
    if (radii && inverse_bind && skinned && prim->weights.data && n) {
        for (u32 v = 0; v < n; ++v) {
            const f32* p = stream_at(&prim->positions, 3, v);
            const f32* w = stream_at(&prim->weights, 4, v);
            if (!p || !w || (u64)(v + 1) * 4 > prim->joints.count) break;
            for (u32 k = 0; k < 4; ++k) {
                u32 j = prim->joints.data[v * 4 + k];
                // Written as a negated comparison so that a NaN weight is skipped along with zero
                // and negative ones.
                if (!(w[k] > 0.0f) || j >= joint_count) continue;
                const f32* m = inverse_bind + (u64)j * 16;
                // The matrix is column-major: elements 12 to 14 hold the translation.
                f32 qx = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
                f32 qy = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
                f32 qz = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
                f32 r = sqrtf(qx * qx + qy * qy + qz * qz);
                if (r > radii[j]) radii[j] = r;
            }
        }
    }

    b32 has_uv0 = prim->texcoords0.count > 0 && prim->texcoords0.data;
    vec2 uv_min = {0, 0}, uv_max = {0, 0};
    if (has_uv0) {
        for (u32 v = 0; v < n; ++v) {
            const f32* t = stream_at(&prim->texcoords0, 2, v);
            if (!t) break;
            if (v == 0) uv_min = uv_max = {t[0], t[1]};
            uv_min = {fminf(uv_min.x, t[0]), fminf(uv_min.y, t[1])};
            uv_max = {fmaxf(uv_max.x, t[0]), fmaxf(uv_max.y, t[1])};
        }
    }
    target->uv_min = uv_min;
    // The floor keeps the later division finite when all vertices share a coordinate; such an axis
    // encodes as 0.
    target->uv_extent = {fmaxf(uv_max.x - uv_min.x, 1e-6f), fmaxf(uv_max.y - uv_min.y, 1e-6f)};
    if (!has_uv0) target->uv_extent = {1e-6f, 1e-6f};

    b32 has_uv1 = prim->texcoords1.count > 0 && prim->texcoords1.data;
    b32 has_colors = prim->colors.count > 0 && prim->colors.data;
    if (has_uv1) target->flags |= SUBMESH_FLAG_UV1;
    if (has_colors) target->flags |= SUBMESH_FLAG_COLORS;

    ScratchScope s;
    tctx_scratch_begin(&s, b->scope.arena);
    Allocator* a = &s.allocator;
    // The width flag of the primitive is not consulted, so 32-bit indices must have been split
    // before this call.
    const u16* source = (const u16*)prim->indices.data;
    b32 indexed = index_count > 0 && source;
    // Indices are checked before anything is indexed by them.
    b32 valid = 1;
    for (u32 i = 0; indexed && i < index_count; ++i)
        if (source[i] >= n) {
            valid = 0;
            break;
        }
    if (!valid) {
        QV_ERROR("assets", MESH_IMPORT_MSG_INDEX_RANGE, n);
        // Marks all vertices as unmapped, so the caller does not read stale entries from a remap
        // buffer it reuses.
        if (remap) memset(remap, 0xFF, (u64)n * 4);
        tctx_temp_end(&s.temp);
        return;
    }

    // Maps a source vertex to its slot in the streams; 0xFFFFFFFF means that no triangle uses it.
    u32* map = mesh_alloc<u32>(a, n);
    u16* decoded = nullptr;
    if (indexed) {
        // The primitive is const and the optimiser reorders in place, so it works on a copy.
        u16* idx = mesh_alloc<u16>(a, index_count);
        memcpy(idx, source, (u64)index_count * 2);
        mesh_optimize_vertex_cache(idx, index_count, n, a);
        memset(map, 0xFF, (u64)n * 4);
        // Renumbers vertices by first use in the optimised order, so new indices rise gradually.
        // Triangles 5 2 7 and 2 7 9 become 0 1 2 and 1 2 3, with map[5] = 0, map[2] = 1, map[7] =
        // 2 and map[9] = 3.
        u32 next = 0;
        for (u32 i = 0; i < index_count; ++i) {
            if (map[idx[i]] == 0xFFFFFFFFu) map[idx[i]] = next++;
            idx[i] = (u16)map[idx[i]];
        }
        u8* stream = mesh_alloc<u8>(a, mesh_index_buffer_bound(index_count));
        u32 len = mesh_encode_index_buffer(idx, index_count, stream, a);
        // The corner table below must be built from what the decoder yields, not from idx, because
        // the renderer starts from the decoded indices and both sides have to walk the mesh
        // identically.
        decoded = mesh_alloc<u16>(a, index_count);
        mesh_decode_index_buffer(stream, len, index_count, decoded);
        push_u8_array(b, &target->compressed_indices, stream, len);
    } else {
        for (u32 v = 0; v < n; ++v) map[v] = v;
    }
    if (remap) memcpy(remap, map, (u64)n * 4);

    // Attributes in stream order, already mapped into [0, 1].
    f32* pos = mesh_alloc<f32>(a, (u64)n * 3);
    f32* nrm = mesh_alloc<f32>(a, (u64)n * 3);
    f32* tan = mesh_alloc<f32>(a, (u64)n * 4);
    f32* uv0 = mesh_alloc<f32>(a, (u64)n * 2);
    f32* uv1 = mesh_alloc<f32>(a, (u64)n * 2);
    f32* col = mesh_alloc<f32>(a, (u64)n * 4);
    u16* joints = mesh_alloc<u16>(a, (u64)n * 4);
    f32* joints_f = mesh_alloc<f32>(a, (u64)n * 4);
    f32* wts = mesh_alloc<f32>(a, (u64)n * 4);
    // A flat axis has no extent, so the floor avoids dividing zero by zero: with z = 2 throughout,
    // (2 - 2) / 1e-7 stores 0.
    f32 ext[3] = {fmaxf(hi.x - lo.x, 1e-7f), fmaxf(hi.y - lo.y, 1e-7f), fmaxf(hi.z - lo.z, 1e-7f)};
    f32 mn[3] = {lo.x, lo.y, lo.z};
    f32 uv_ext[2] = {fmaxf(target->uv_extent.x, 1e-7f), fmaxf(target->uv_extent.y, 1e-7f)};
    u32 max_joint = 0;
    for (u32 v = 0; v < n; ++v) {
        u32 m = map[v];
        // Unreferenced vertices have no slot and are dropped, though vertex_count and the encoders
        // keep using n.
        if (m == 0xFFFFFFFFu) continue;
        const f32* p = stream_at(&prim->positions, 3, v);
        for (u32 c = 0; c < 3; ++c) pos[m * 3 + c] = p ? (p[c] - mn[c]) / ext[c] : 0.0f;
        const f32* q = stream_at(&prim->normals, 3, v);
        static const f32 up[3] = {0, 0, 1};
        // Shifts components from [-1, 1] to [0, 1], the range the quantiser accepts. The fallback
        // normal (0, 0, 1) is stored as (0.5, 0.5, 1).
        for (u32 c = 0; c < 3; ++c) nrm[m * 3 + c] = 0.5f * (q ? q[c] : up[c]) + 0.5f;
        const f32* t = stream_at(&prim->tangents, 4, v);
        static const f32 tx[4] = {1, 0, 0, 1};
        // The fourth component is the handedness sign and takes the same mapping: -1 becomes 0 and
        // 1 stays 1.
        for (u32 c = 0; c < 4; ++c) tan[m * 4 + c] = 0.5f * (t ? t[c] : tx[c]) + 0.5f;
        const f32* u = stream_at(&prim->texcoords0, 2, v);
        if (u)
            for (u32 c = 0; c < 2; ++c) uv0[m * 2 + c] = (u[c] - (c ? uv_min.y : uv_min.x)) / uv_ext[c];
        const f32* u1 = stream_at(&prim->texcoords1, 2, v);
        // Unlike the first UV set, this one is copied unscaled, as are colours and weights, so
        // their values are taken to lie in [0, 1] already.
        if (u1) memcpy(uv1 + m * 2, u1, 8);
        const f32* cl = stream_at(&prim->colors, 4, v);
        if (cl) memcpy(col + m * 4, cl, 16);
        if (skinned && (u64)(v + 1) * 4 <= prim->joints.count) {
            for (u32 c = 0; c < 4; ++c) {
                u16 j = prim->joints.data[v * 4 + c];
                joints[m * 4 + c] = j;
                // Scaled for the unorm encoder, so joint 51 becomes 0.2. Indices above 255 would
                // leave [0, 1], which is why they switch the submesh to the 16-bit stream.
                joints_f[m * 4 + c] = (f32)j / 255.0f;
                // All four slots count, whatever their weight, so a single index of 256 or more
                // changes the format for the whole submesh.
                if (j > max_joint) max_joint = j;
            }
        }
        const f32* w = stream_at(&prim->weights, 4, v);
        if (w) memcpy(wts + m * 4, w, 16);
    }
    if (skinned && max_joint > 255) target->flags |= SUBMESH_FLAG_JOINTS16;

    // Position, normal, tangent and first UV are written even when the source lacks them. A
    // skinned mesh with a second UV set has 4 + 2 + 1 = 7 streams.
    u32 stream_count = 4 + (skinned ? 2 : 0) + (has_uv1 ? 1 : 0) + (has_colors ? 1 : 0);
    u8* container = mesh_alloc<u8>(a, mesh_vertex_buffer_bound(n, skinned));
    MeshCornerTable table;
    mesh_corner_table_build(&table, decoded, indexed ? index_count : 0, n, a);  // indices checked above
    u32* positions = mesh_alloc<u32>(a, n);
    u32* corners = mesh_alloc<u32>(a, n);
    // All float streams share this traversal, so it is computed once, before the first emit.
    u32 position_count = mesh_traversal_order(&table, n, positions, corners, a);
    memcpy(container, &stream_count, 4);
    // The container starts with the stream count and one u32 size per stream, then the payloads.
    // With 7 streams the first payload begins at byte 4 + 28 = 32.
    u32 at = 4 + 4 * stream_count;
    u32 slot = 0;
    // Appends one stream at the write position and records its size in the next slot. The order of
    // calls is therefore the order in the file.
    auto emit = [&](const f32* values, u32 comps, u32 bits) {
        u32 size = mesh_encode_vertex_stream(values, n, comps, 0.0f, 1.0f, bits, positions, corners, position_count,
                                             &table, container + at, a);
        memcpy(container + 4 + 4 * slot++, &size, 4);
        at += size;
    };
    // The optional streams follow the same conditions that set the submesh flags, so the flags
    // tell which streams are present. Changing this order changes the format.
    emit(pos, 3, MESH_BITS_POSITION);
    emit(nrm, 3, MESH_BITS_NORMAL);
    emit(tan, 4, MESH_BITS_TANGENT);
    emit(uv0, 2, MESH_BITS_UV);
    if (has_uv1) emit(uv1, 2, MESH_BITS_UV);
    if (has_colors) emit(col, 4, MESH_BITS_COLOR);
    if (skinned) {
        // Either form fills the same slot, just before the weights, so the stream count does not
        // depend on the joint width.
        if (target->flags & SUBMESH_FLAG_JOINTS16) {
            u32 size = mesh_encode_u16_stream(joints, n, 4, container + at, a);
            memcpy(container + 4 + 4 * slot++, &size, 4);
            at += size;
        } else {
            emit(joints_f, 4, MESH_BITS_JOINT);
        }
        emit(wts, 4, MESH_BITS_WEIGHT);
    }
    push_u8_array(b, &target->compressed_vertices, container, at);
    tctx_temp_end(&s.temp);
}

// ---------------------------------------------------------------------------
// Primitives completed for drawing

static u32 primitive_index(const GltfPrimitive* p, u32 i) {
    // Does no range check of its own; callers keep i below primitive_corners.
    return p->indices_32bit ? ((const u32*)p->indices.data)[i] : ((const u16*)p->indices.data)[i];
}

// The primitive's whole-triangle indices that lie in its index data; 0 without indices.
static u32 primitive_corners(const GltfPrimitive* p) {
    if (!p->indices.data || !p->index_count) return 0;
    // The count is limited by the bytes really held. With 10 bytes of 16-bit indices and an
    // index_count of 6, 5 are held and 3 are used.
    u32 held = p->indices.byte_size / (p->indices_32bit ? 4u : 2u);
    u32 n = p->index_count < held ? p->index_count : held;
    return n - n % 3;
}

// Direction v (x, y, z) moved by w times displacement d and made unit length again; either null:
// nothing.
static void add_direction(f32* v, const f32* d, f32 w) {
    if (!v || !d) return;
    // Touches x, y and z alone, so a tangent's handedness sign survives. A vector that cancels to
    // zero length stays zero instead of being divided.
    for (u32 c = 0; c < 3; ++c) v[c] += w * d[c];
    f32 l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (u32 c = 0; l > 0.0f && c < 3; ++c) v[c] /= l;
}

// Adds the morph targets' displacements at the mesh's default weights to the shape itself.
static void apply_default_weights(const GltfMesh* mesh, GltfPrimitive* p) {
    // Writes into the primitive's own arrays, so running it twice would add the displacements
    // twice. Positions simply sum, while normals and tangents are made unit length after each
    // target.
    u32 n = p->vertex_count;
    for (u32 t = 0; t < p->target_count && t < mesh->weight_count; ++t) {
        f32 w = mesh->weights[t];
        // A NaN or infinite weight would spoil all vertices, so that target is skipped.
        if (w == 0.0f || !isfinite(w)) continue;
        const GltfMorphTarget* mt = &p->targets[t];
        for (u32 v = 0; v < n; ++v) {
            // The cast drops the const that stream_at adds; the write is meant to reach the
            // primitive's array.
            f32* q = (f32*)stream_at(&p->positions, 3, v);
            const f32* d = stream_at(&mt->positions, 3, v);
            if (q && d)
                for (u32 c = 0; c < 3; ++c) q[c] += w * d[c];
            add_direction((f32*)stream_at(&p->normals, 3, v), stream_at(&mt->normals, 3, v), w);
            add_direction((f32*)stream_at(&p->tangents, 4, v), stream_at(&mt->tangents, 3, v), w);
        }
    }
}

// The stream with one entry per corner: corner i takes vertex corner_vertex[i].
static void unweld_floats(GltfFloatArray* s, u32 comps, const u32* corner_vertex, u32 corners, Allocator* a) {
    if (!s->data || !s->count) return;
    f32* out = mesh_alloc<f32>(a, (u64)corners * comps);
    for (u32 i = 0; i < corners; ++i) {
        const f32* src = stream_at(s, comps, corner_vertex[i]);
        if (src) memcpy(out + (u64)i * comps, src, comps * 4);
    }
    // Replaced after the loop, since stream_at still reads the old array through s. An absent
    // stream returned earlier and stays absent.
    s->data = out;
    s->count = corners * comps;
}

// Every triangle gets vertices of its own, so that each can carry its face's normal.
static void unweld(GltfPrimitive* p, u32 corners, Allocator* a) {
    // The corner list is taken first because the indices are cleared at the end. A quad with 4
    // vertices and 6 indices ends up with 6 vertices. Base normals and tangents are not carried
    // over, as flat_normals sets the former and clears the latter.
    u32* corner_vertex = mesh_alloc<u32>(a, corners);
    for (u32 i = 0; i < corners; ++i) corner_vertex[i] = primitive_index(p, i);
    unweld_floats(&p->positions, 3, corner_vertex, corners, a);
    unweld_floats(&p->texcoords0, 2, corner_vertex, corners, a);
    unweld_floats(&p->texcoords1, 2, corner_vertex, corners, a);
    unweld_floats(&p->colors, 4, corner_vertex, corners, a);
    unweld_floats(&p->weights, 4, corner_vertex, corners, a);
    if (p->joints.data && p->joints.count) {
        u16* joints = mesh_alloc<u16>(a, (u64)corners * 4);
        for (u32 i = 0; i < corners; ++i)
            if ((u64)(corner_vertex[i] + 1) * 4 <= p->joints.count)
                memcpy(joints + (u64)i * 4, p->joints.data + (u64)corner_vertex[i] * 4, 8);
        p->joints.data = joints;
        p->joints.count = corners * 4;
    }
    for (u32 t = 0; t < p->target_count; ++t) {
        unweld_floats(&p->targets[t].positions, 3, corner_vertex, corners, a);
        unweld_floats(&p->targets[t].normals, 3, corner_vertex, corners, a);
        unweld_floats(&p->targets[t].tangents, 3, corner_vertex, corners, a);
    }
    p->vertex_count = corners;
    // With the indices gone, the caller goes on to flat_normals and then identity_indices.
    p->indices = {0, nullptr};
    p->index_count = 0;
    p->indices_32bit = 0;
}

// Flat normals of a primitive whose vertices are its triangles' corners in order.
static void flat_normals(GltfPrimitive* p, Allocator* a) {
    u32 corners = p->vertex_count - p->vertex_count % 3;
    f32* normals = mesh_alloc<f32>(a, (u64)p->vertex_count * 3);
    // Steps over whole triangles and stops where the positions no longer hold all three corners,
    // which are read as 9 consecutive floats.
    for (u32 i = 0; i < corners && (u64)(i + 3) * 3 <= p->positions.count; i += 3) {
        const f32 *a0 = p->positions.data + (u64)i * 3, *a1 = a0 + 3, *a2 = a0 + 6;
        f32 e1[3] = {a1[0] - a0[0], a1[1] - a0[1], a1[2] - a0[2]};
        f32 e2[3] = {a2[0] - a0[0], a2[1] - a0[1], a2[2] - a0[2]};
        // The cross product makes the normal follow the winding: (0,0,0), (1,0,0), (0,1,0) gives
        // (0, 0, 1).
        f32 nn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        f32 l = sqrtf(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
        if (l > 0.0f && isfinite(l)) {
            for (u32 c = 0; c < 3; ++c) nn[c] /= l;
        } else {
            // A triangle without area has no direction, so it gets a fixed unit normal rather than
            // NaN from dividing by zero.
            nn[0] = nn[1] = 0.0f;
            nn[2] = 1.0f;
        }
        for (u32 k = 0; k < 3; ++k) memcpy(normals + (u64)(i + k) * 3, nn, 12);
    }
    p->normals = {p->vertex_count * 3, normals};
    // Tangents given beside no normals are not used.
    p->tangents = {0, nullptr};
}

// The list 0, 1, 2, ... over the primitive's whole triangles, 32-bit when wide is set or the
// vertices need it.
static void identity_indices(GltfPrimitive* p, b32 wide, Allocator* a) {
    u32 corners = p->vertex_count - p->vertex_count % 3;
    if (!corners) return;
    // At 65535 vertices the largest index is 65534, which still fits 16 bits.
    if (wide || p->vertex_count > 65535u) {
        u32* idx = mesh_alloc<u32>(a, corners);
        for (u32 i = 0; i < corners; ++i) idx[i] = i;
        p->indices = {corners * 4, idx};
        p->indices_32bit = 1;
    } else {
        u16* idx = mesh_alloc<u16>(a, corners);
        for (u32 i = 0; i < corners; ++i) idx[i] = (u16)i;
        p->indices = {corners * 2, idx};
        p->indices_32bit = 0;
    }
    p->index_count = corners;
}

// Default weights go first so that flat normals are computed from the moved shape. Other primitive
// modes and primitives without positions are left untouched.
void gltf_import_complete_primitives(GltfImport* imp, Allocator* allocator) {
    GltfDocument* d = &imp->document;
    for (u32 m = 0; m < d->mesh_count; ++m) {
        const GltfMesh* mesh = &d->meshes[m];
        for (u32 pi = 0; pi < mesh->primitive_count; ++pi) {
            GltfPrimitive* p = &mesh->primitives[pi];
            if (p->mode != GLTF_MODE_TRIANGLES || !p->positions.data) continue;
            apply_default_weights(mesh, p);
            // Read before unweld, which clears the flag, so that the new list keeps the source's
            // index width.
            const b32 wide = p->indices.data && p->indices_32bit;  // the width the file gave
            if (!p->normals.data || !p->normals.count) {
                u32 corners = primitive_corners(p);
                b32 in_range = 1;
                for (u32 i = 0; i < corners && in_range; ++i) in_range = primitive_index(p, i) < p->vertex_count;
                // Indices past the vertices are left for the submesh's own refusal.
                if (!in_range) continue;
                if (corners) unweld(p, corners, allocator);
                // Still true here when the index data holds no whole triangle, for example 2
                // indices: nothing was unwelded, and the primitive stays as it is.
                if (p->indices.data && p->index_count) continue;
                flat_normals(p, allocator);
            }
            // Also reached by primitives that came with normals but without indices.
            if (!p->indices.data || !p->index_count) identity_indices(p, wide, allocator);
        }
    }
}

void gltf_import_report_left_out(const GltfImport* imp) {
    static const char* const mode_names[] = {"POINTS",         "LINES",        "LINE_LOOP", "LINE_STRIP", "TRIANGLES",
                                             "TRIANGLE_STRIP", "TRIANGLE_FAN", "unknown"};
    const GltfDocument* d = &imp->document;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    StringBuilder sb;
    sb_create(&sb, 256, &s.allocator);
    u32 modes = 0;  // bit per mode met
    for (u32 m = 0; m < d->mesh_count; ++m)
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
            u32 mode = d->meshes[m].primitives[p].mode;
            // One bit per mode lists each mode once however many primitives use it, and values
            // from 7 up share the "unknown" bit. Modes 1 and 5 give 0b100010, reported as "LINES
            // primitives, TRIANGLE_STRIP primitives".
            if (mode != GLTF_MODE_TRIANGLES) modes |= 1u << (mode < 7 ? mode : 7);
        }
    for (u32 mode = 0; mode < 8; ++mode) {
        if (!(modes & (1u << mode))) continue;
        sb_push_cstr(&sb, sb.length ? ", " : "");
        sb_push_cstr(&sb, mode_names[mode]);
        sb_push_cstr(&sb, " primitives");
    }
    for (u32 i = 0; i < d->extensions_used.count; ++i) {
        const char* e = d->extensions_used.items[i];
        b32 known = !e || gltf_import_reads_extension(e);
        // Also treats an extension as known when an earlier entry has the same name, so duplicates
        // are reported once. Null entries are skipped.
        for (u32 k = 0; k < i && !known; ++k) known = d->extensions_used.items[k] && strcmp(d->extensions_used.items[k], e) == 0;
        if (known) continue;
        sb_push_cstr(&sb, sb.length ? ", " : "");
        sb_push_cstr(&sb, "extension ");
        sb_push_cstr(&sb, e);
    }
    // Logged before the scratch ends, because the builder's text is allocated from it.
    if (sb.length) QV_WARN("assets", GLTF_IMPORT_MSG_LEFT_OUT, imp->name, sb_data(&sb));
    tctx_temp_end(&s.temp);
}
