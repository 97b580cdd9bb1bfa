// The model build, node transforms and the scale and bake passes.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/mesh_codec.h"
#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// Edits the loaded glTF document in place and then packs it into a ModelBlobAsset. Matrices are
// column-major, and a node's model matrix is found by climbing its parents. The passes have an
// order: gltf_import_copy_shared_meshes must run before gltf_import_bake_static_meshes, because
// the bake moves a mesh's own vertices by the transform of a single node, and both belong before
// gltf_import_model, which reads the changed streams. The build keeps two tables, material paths
// per variant and new indices for visible meshes, which tie submeshes, nodes and dependencies
// together.
static mat4 mat4_identity() {
    mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// The element at row r, column c is m[c * 4 + r], and a * b applies b first. The product is
// collected in a local, so the result may be assigned to one of the inputs, as the parent walks
// do.
static mat4 mat4_mul(const mat4& a, const mat4& b) {
    mat4 r;
    for (u32 c = 0; c < 4; ++c)
        for (u32 row = 0; row < 4; ++row) {
            f32 s = 0;
            for (u32 k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = s;
        }
    return r;
}

mat4 gltf_node_local_matrix(const GltfNode* n) {
    mat4 m;
    if (n->has_matrix) {
        memcpy(m.m, n->matrix, 64);
        return m;
    }
    f32 x = n->rotation[0], y = n->rotation[1], z = n->rotation[2], w = n->rotation[3];
    f32 len = sqrtf(x * x + y * y + z * z + w * w);
    f32 s = len > 0.0f ? 2.0f / len : 0.0f;
    f32 sx = n->scale[0], sy = n->scale[1], sz = n->scale[2];
    m = mat4_identity();
    // Each column is a rotated axis times its scale, so scale acts first, then rotation, then
    // translation. For a quarter turn about z (z = w = 0.7071, s = 2) and scale 1, column 0
    // becomes (1 - 2 * 0.5, 2 * 0.5, 0) = (0, 1, 0): x turns into y.
    m.m[0] = sx * (1 - s * (y * y + z * z));
    m.m[1] = sx * (s * (x * y + w * z));
    m.m[2] = sx * (s * (x * z - w * y));
    m.m[4] = sy * (s * (x * y - w * z));
    m.m[5] = sy * (1 - s * (x * x + z * z));
    m.m[6] = sy * (s * (y * z + w * x));
    m.m[8] = sz * (s * (x * z + w * y));
    m.m[9] = sz * (s * (y * z - w * x));
    m.m[10] = sz * (1 - s * (x * x + y * y));
    m.m[12] = n->translation[0];
    m.m[13] = n->translation[1];
    m.m[14] = n->translation[2];
    return m;
}

mat4 gltf_node_model_matrix(const GltfImport* imp, u32 node) {
    const GltfDocument* d = &imp->document;
    mat4 m = mat4_identity();
    u32 n = node;
    // A parent outside the node range ends the walk at the root; the step limit ends it too if the
    // parents form a loop. A start index out of range gives identity.
    for (u32 steps = 0; n < d->node_count && steps < d->node_count + 1; ++steps) {
        mat4 local = gltf_node_local_matrix(&d->nodes[n]);
        m = mat4_mul(local, m);
        n = d->nodes[n].parent;
    }
    return m;
}

// Column lengths and unit columns of the upper 3x3; a mirroring matrix gets all three negated.
static void matrix_scale_rotation(const mat4* m, f32 scale[3], f32 r[9]) {
    for (u32 c = 0; c < 3; ++c) {
        const f32* col = m->m + c * 4;
        scale[c] = sqrtf(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        for (u32 k = 0; k < 3; ++k) r[c * 3 + k] = scale[c] > 0.0f ? col[k] / scale[c] : 0.0f;
    }
    f32 det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[3] * (r[1] * r[8] - r[2] * r[7]) + r[6] * (r[1] * r[5] - r[2] * r[4]);
    // Negating scale and axes together leaves their product unchanged. For diag(-1, 1, 1) the
    // lengths are (1, 1, 1) and the determinant is -1, so the result is scale (-1, -1, -1) with
    // axes diag(1, -1, -1). The negated test also catches a NaN determinant.
    if (!(det >= 0.0f)) {
        for (u32 i = 0; i < 9; ++i) r[i] = -r[i];
        for (u32 c = 0; c < 3; ++c) scale[c] = -scale[c];
    }
}

void gltf_matrix_decompose(const mat4* m, vec3* t, quat* q, vec3* s) {
    *t = {m->m[12], m->m[13], m->m[14]};
    f32 sc[3], r[9];
    matrix_scale_rotation(m, sc, r);
    *s = {sc[0], sc[1], sc[2]};
    // rij = row i, column j; r[] holds columns
    auto R = [&](u32 i, u32 j) { return r[j * 3 + i]; };
    // The branches pick a component that is large, so that the division by k stays well away from
    // zero. For diag(1, -1, -1) the trace is -1 and the first diagonal entry is the largest: k =
    // sqrt(4) = 2 and the quaternion is (1, 0, 0, 0), half a turn about x.
    f32 tr = R(0, 0) + R(1, 1) + R(2, 2);
    if (tr >= 0.0f) {
        f32 k = sqrtf(1 + tr), f = 0.5f / k;
        *q = {(R(2, 1) - R(1, 2)) * f, (R(0, 2) - R(2, 0)) * f, (R(1, 0) - R(0, 1)) * f, k / 2};
    } else if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2)) {
        f32 k = sqrtf(1 + R(0, 0) - R(1, 1) - R(2, 2)), f = 0.5f / k;
        *q = {k / 2, (R(1, 0) + R(0, 1)) * f, (R(2, 0) + R(0, 2)) * f, (R(2, 1) - R(1, 2)) * f};
    } else if (R(1, 1) >= R(2, 2)) {
        f32 k = sqrtf(1 + R(1, 1) - R(0, 0) - R(2, 2)), f = 0.5f / k;
        *q = {(R(1, 0) + R(0, 1)) * f, k / 2, (R(2, 1) + R(1, 2)) * f, (R(0, 2) - R(2, 0)) * f};
    } else {
        f32 k = sqrtf(1 + R(2, 2) - R(0, 0) - R(1, 1)), f = 0.5f / k;
        *q = {(R(2, 0) + R(0, 2)) * f, (R(2, 1) + R(1, 2)) * f, k / 2, (R(1, 0) - R(0, 1)) * f};
    }
}

// The lowest index of a node showing the mesh, or -1 when none does. For a mesh shown more than
// once the other nodes are ignored, with one warning per call however many there are.
i32 gltf_import_mesh_node(const GltfImport* imp, u32 mesh) {
    const GltfDocument* d = &imp->document;
    i32 first = -1;
    for (u32 n = 0; n < d->node_count; ++n) {
        if (d->nodes[n].mesh != mesh) continue;
        if (first < 0) {
            first = (i32)n;
        } else {
            QV_WARN("assets", GLTF_IMPORT_MSG_MESH_SHARED, mesh, (u32)first);
            break;
        }
    }
    return first;
}

// Finds the nearest joint of the first skin strictly above the mesh's node. On success out_matrix
// takes mesh space to that joint's space; when 0 is returned the outputs are not written.
b32 gltf_import_mesh_joint_attachment(const GltfImport* imp, u32 mesh, u32* out_joint, mat4* out_matrix) {
    const GltfDocument* d = &imp->document;
    if (!d->skin_count) return 0;
    i32 node = gltf_import_mesh_node(imp, mesh);
    if (node < 0 || d->nodes[node].skin != GLTF_NONE) return 0;
    const GltfSkin* skin = &d->skins[0];
    mat4 m = mat4_identity();
    u32 n = (u32)node;
    for (u32 steps = 0; steps < d->node_count && n < d->node_count; ++steps) {
        for (u32 j = 0; j < skin->joint_count; ++j) {
            if (skin->joints[j] != n) continue;
            if (n == (u32)node) return 0;
            *out_joint = j;
            *out_matrix = m;
            return 1;
        }
        // The joint test comes before this product, so the joint's own transform is left out. For
        // joint J, its child A and mesh node N below A, the result is local(A) * local(N).
        m = mat4_mul(gltf_node_local_matrix(&d->nodes[n]), m);
        n = d->nodes[n].parent;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Passes

void gltf_import_apply_scale(GltfImport* imp, f32 k) {
    // A factor of 1 changes nothing; zero, negative and NaN factors are ignored, which is why the
    // test is written as a negation.
    if (k == 1.0f || !(k > 0.0f)) return;
    GltfDocument* d = &imp->document;
    for (u32 m = 0; m < d->mesh_count; ++m)
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
            GltfPrimitive* prim = &d->meshes[m].primitives[p];
            for (u32 i = 0; i < prim->positions.count; ++i) prim->positions.data[i] *= k;
            for (u32 t = 0; t < prim->target_count; ++t)
                for (u32 i = 0; i < prim->targets[t].positions.count; ++i) prim->targets[t].positions.data[i] *= k;
        }
    for (u32 n = 0; n < d->node_count; ++n) {
        GltfNode* node = &d->nodes[n];
        // Only the translation is scaled, which in a matrix is elements 12 to 14; rotation and
        // scale have no unit of length.
        f32* t = node->has_matrix ? node->matrix + 12 : node->translation;
        for (u32 c = 0; c < 3; ++c) t[c] *= k;
    }
    // Inverse bind matrices must follow the vertices: with k = 0.01 a joint at 100 moves to 1, and
    // its inverse translation, going from -100 to -1, still cancels it.
    for (u32 s = 0; s < d->skin_count; ++s)
        for (u32 i = 0; i < d->skins[s].inverse_bind_matrix_count; ++i)
            for (u32 c = 12; c < 15; ++c) d->skins[s].inverse_bind_matrices[i * 16 + c] *= k;
}

// in and out must not overlap, because all of in is read again for every output row; the callers
// write to a local first.
static void transform3(const f32* m3, const f32 in[3], f32 out[3]) {  // m3: columns of 3
    for (u32 r = 0; r < 3; ++r) out[r] = m3[r] * in[0] + m3[3 + r] * in[1] + m3[6 + r] * in[2];
}

static void normalize3(f32 v[3]) {
    f32 l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (u32 c = 0; c < 3; ++c) v[c] = l > 0.0f ? v[c] / l : 0.0f;
}

// A node whose extras say it is not shown.
static b32 node_hidden(const GltfNode* n) { return n->extras && strstr(n->extras, "\"visible\":false"); }

static void copy_floats(GltfFloatArray* s, Allocator* a) {
    if (!s->data || !s->count) return;
    f32* out = (f32*)a->alloc(a->user, (u64)s->count * 4, 16, 0);
    memcpy(out, s->data, (u64)s->count * 4);
    s->data = out;
}

// A copy of the mesh whose streams the bake changes (positions, normals, tangents, morph
// displacements, indices) are its own; the others stay shared with the original.
static GltfMesh copy_mesh_for_bake(const GltfMesh* src, Allocator* a) {
    GltfMesh m = *src;
    m.primitives = (GltfPrimitive*)a->alloc(a->user, ((u64)src->primitive_count + 1) * sizeof(GltfPrimitive), 8, 0);
    memcpy(m.primitives, src->primitives, (u64)src->primitive_count * sizeof(GltfPrimitive));
    for (u32 p = 0; p < m.primitive_count; ++p) {
        GltfPrimitive* prim = &m.primitives[p];
        copy_floats(&prim->positions, a);
        copy_floats(&prim->normals, a);
        copy_floats(&prim->tangents, a);
        if (prim->indices.data && prim->indices.byte_size) {
            void* idx = a->alloc(a->user, prim->indices.byte_size, 16, 0);
            memcpy(idx, prim->indices.data, prim->indices.byte_size);
            prim->indices.data = idx;
        }
        if (prim->target_count) {
            // The array of targets is copied before its streams, since setting new pointers in the
            // shared array would change the source mesh as well.
            GltfMorphTarget* t = (GltfMorphTarget*)a->alloc(a->user, (u64)prim->target_count * sizeof(GltfMorphTarget), 8, 0);
            memcpy(t, prim->targets, (u64)prim->target_count * sizeof(GltfMorphTarget));
            for (u32 k = 0; k < prim->target_count; ++k) {
                copy_floats(&t[k].positions, a);
                copy_floats(&t[k].normals, a);
                copy_floats(&t[k].tangents, a);
            }
            prim->targets = t;
        }
    }
    return m;
}

// Gives every further node that shows a static mesh its own copy, so the bake can move each one
// separately. Skinned and hidden meshes stay shared. New meshes come from allocator and stay in
// the document; the scratch holds only the counters and marks.
void gltf_import_copy_shared_meshes(GltfImport* imp, Allocator* allocator) {
    GltfDocument* d = &imp->document;
    const u32 original = d->mesh_count;
    u32 extra = 0;
    ScratchScope s;
    tctx_scratch_begin(&s, allocator_get_arena(allocator));
    // Per mesh: the nodes that show it, and whether it is left shared.
    u32* shown = (u32*)s.allocator.alloc(s.allocator.user, ((u64)original + 1) * 4, 4, 1);
    u8* keep = (u8*)s.allocator.alloc(s.allocator.user, (u64)original + 1, 1, 1);
    for (u32 m = 0; m < original; ++m)
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) keep[m] |= d->meshes[m].primitives[p].joints.count > 0;
    for (u32 n = 0; n < d->node_count; ++n) {
        u32 m = d->nodes[n].mesh;
        if (m >= original) continue;
        ++shown[m];
        keep[m] |= node_hidden(&d->nodes[n]);  // a hidden mesh stays hidden wherever it is shown
    }
    // The first node keeps the original, so a mesh shown three times adds two copies.
    for (u32 m = 0; m < original; ++m)
        if (!keep[m] && shown[m] > 1) extra += shown[m] - 1;
    if (extra) {
        GltfMesh* meshes = (GltfMesh*)allocator->alloc(allocator->user, ((u64)original + extra) * sizeof(GltfMesh), 8, 1);
        memcpy(meshes, d->meshes, (u64)original * sizeof(GltfMesh));
        u8* first_seen = (u8*)s.allocator.alloc(s.allocator.user, (u64)original + 1, 1, 1);
        u32 next = original;
        for (u32 n = 0; n < d->node_count; ++n) {
            u32 m = d->nodes[n].mesh;
            if (m >= original || keep[m] || shown[m] < 2) continue;
            if (!first_seen[m]) {
                first_seen[m] = 1;
                continue;
            }
            // With 2 meshes and mesh 0 shown by nodes 1, 4 and 7, node 1 keeps mesh 0, node 4 gets
            // mesh 2 and node 7 gets mesh 3.
            meshes[next] = copy_mesh_for_bake(&d->meshes[m], allocator);
            d->nodes[n].mesh = next++;
        }
        d->meshes = meshes;
        d->mesh_count = next;
    }
    tctx_temp_end(&s.temp);
}

// Moves static vertices from node space into model space. The node transforms themselves are not
// reset, so a second run would apply them again.
void gltf_import_bake_static_meshes(GltfImport* imp) {
    GltfDocument* d = &imp->document;
    for (u32 mi = 0; mi < d->mesh_count; ++mi) {
        GltfMesh* mesh = &d->meshes[mi];
        b32 skinned = 0;
        for (u32 p = 0; p < mesh->primitive_count; ++p) skinned |= mesh->primitives[p].joints.count > 0;
        if (skinned) continue;
        u32 joint;
        mat4 attach;
        // Meshes hanging below a joint keep their own space, since gltf_import_model stores the
        // matrix to the joint with them.
        if (gltf_import_mesh_joint_attachment(imp, mi, &joint, &attach)) continue;
        i32 node = gltf_import_mesh_node(imp, mi);
        if (node < 0) continue;
        mat4 M = gltf_node_model_matrix(imp, (u32)node);
        f32 sc[3], R[9];
        matrix_scale_rotation(&M, sc, R);
        // A transform this close to identity is skipped, which leaves the data bit for bit. The
        // axes have unit length, so checking the diagonal is enough: ones there leave the other
        // entries near zero.
        if (fabsf(M.m[12]) < 1e-6f && fabsf(M.m[13]) < 1e-6f && fabsf(M.m[14]) < 1e-6f && fabsf(sc[0] - 1) < 1e-6f &&
            fabsf(sc[1] - 1) < 1e-6f && fabsf(sc[2] - 1) < 1e-6f && fabsf(R[0] - 1) < 1e-6f && fabsf(R[4] - 1) < 1e-6f &&
            fabsf(R[8] - 1) < 1e-6f)
            continue;
        f32 inv[3];
        for (u32 c = 0; c < 3; ++c) inv[c] = sc[c] != 0.0f ? 1.0f / sc[c] : 0.0f;
        f32 upper[9];
        for (u32 c = 0; c < 3; ++c)
            for (u32 r = 0; r < 3; ++r) upper[c * 3 + r] = M.m[c * 4 + r];
        // Normals need the inverse transpose, which for rotation times scale is rotation times
        // inverse scale. With scale (2, 1, 1) a normal (1, 1, 0) becomes (0.5, 1, 0) before
        // normalising and so stays perpendicular to the stretched surface.
        auto normal_of = [&](const f32* n, f32 out[3]) {
            f32 s[3] = {n[0] * inv[0], n[1] * inv[1], n[2] * inv[2]};
            transform3(R, s, out);
        };
        for (u32 p = 0; p < mesh->primitive_count; ++p) {
            GltfPrimitive* prim = &mesh->primitives[p];
            // Both bounds are needed: a stream may be shorter than vertex_count says, and then
            // only its complete vertices are touched.
            for (u32 v = 0; v < prim->vertex_count && (u64)(v + 1) * 3 <= prim->positions.count; ++v) {
                f32* q = prim->positions.data + v * 3;
                f32 o[3];
                transform3(upper, q, o);
                for (u32 c = 0; c < 3; ++c) q[c] = o[c] + M.m[12 + c];
            }
            for (u32 v = 0; v < prim->vertex_count && (u64)(v + 1) * 3 <= prim->normals.count; ++v) {
                f32* n = prim->normals.data + v * 3;
                f32 o[3];
                normal_of(n, o);
                normalize3(o);
                memcpy(n, o, 12);
            }
            for (u32 v = 0; v < prim->vertex_count && (u64)(v + 1) * 4 <= prim->tangents.count; ++v) {
                f32* t = prim->tangents.data + v * 4;
                f32 o[3];
                // A tangent runs along the surface, so it takes the full matrix as an edge does,
                // not the normal's inverse scale.
                transform3(upper, t, o);
                normalize3(o);
                memcpy(t, o, 12);
            }
            // Morph streams hold displacements: no translation is added, and they are not
            // normalised because their length is part of the value.
            for (u32 ti = 0; ti < prim->target_count; ++ti) {
                GltfMorphTarget* t = &prim->targets[ti];
                for (u32 i = 0; i + 3 <= t->positions.count; i += 3) {
                    f32 o[3];
                    transform3(upper, t->positions.data + i, o);
                    memcpy(t->positions.data + i, o, 12);
                }
                for (u32 i = 0; i + 3 <= t->normals.count; i += 3) {
                    f32 o[3];
                    normal_of(t->normals.data + i, o);
                    memcpy(t->normals.data + i, o, 12);
                }
                for (u32 i = 0; i + 3 <= t->tangents.count; i += 3) {
                    f32 o[3];
                    transform3(upper, t->tangents.data + i, o);
                    memcpy(t->tangents.data + i, o, 12);
                }
            }
            // The product is negative for a mirroring transform, which turns triangles inside out;
            // swapping the last two corners, (0, 1, 2) to (0, 2, 1), restores the facing.
            if (!(sc[0] * sc[1] * sc[2] >= 0.0f) && prim->index_count > 2 && prim->indices.data) {
                u32 bytes = prim->indices_32bit ? 4 : 2;
                // The count is held to what the index bytes contain, so an index_count that is too
                // large does not lead past the buffer.
                u32 count = prim->indices.byte_size / bytes < prim->index_count ? prim->indices.byte_size / bytes
                                                                               : prim->index_count;
                for (u32 i = 0; i + 2 < count; i += 3) {
                    if (prim->indices_32bit) {
                        u32* x = (u32*)prim->indices.data + i;
                        u32 tmp = x[1];
                        x[1] = x[2];
                        x[2] = tmp;
                    } else {
                        u16* x = (u16*)prim->indices.data + i;
                        u16 tmp = x[1];
                        x[1] = x[2];
                        x[2] = tmp;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Model build

const char* gltf_import_material_path(const GltfImport* imp, const char* folder, u32 material_index, b32 skinned,
                                      Allocator* allocator) {
    char base[GLTF_MATERIAL_NAME_CAPACITY];
    gltf_import_material_file_name(imp, material_index, skinned, base);
    // Slash, folder, name, the 8 characters of "_mat.qvt" and the terminator: "hero/" and "Hair"
    // need 1 + 5 + 4 + 8 + 1 = 19 bytes. The folder must bring its own trailing slash.
    u64 len = 1 + strlen(folder) + strlen(base) + 8 + 1;
    char* out = (char*)allocator->alloc(allocator->user, len, 1, 0);
    snprintf(out, len, "/%s%s_mat.qvt", folder, base);
    return out;
}

static void push_cstr(BlobBuilder* b, StringBlob* out, const char* s) {
    if (s && s[0]) blob_builder_push_string(b, out, s, (u32)strlen(s));
}

static void write_nodes(BlobBuilder* b, ModelBlobAsset* root, const GltfImport* imp, const i32* mesh_remap,
                        Allocator* scratch) {
    const GltfDocument* d = &imp->document;
    u8* joint = (u8*)scratch->alloc(scratch->user, d->node_count + 1, 1, 1);
    for (u32 s = 0; s < d->skin_count; ++s)
        for (u32 j = 0; j < d->skins[s].joint_count; ++j)
            if (d->skins[s].joints[j] < d->node_count) joint[d->skins[s].joints[j]] = 1;
    ModelNodeBlobAsset* nodes = (ModelNodeBlobAsset*)blob_builder_alloc_array(
        b, &root->nodes, sizeof(ModelNodeBlobAsset), 4, reflect_type_hash("ModelNodeBlobAsset"), d->node_count);
    for (u32 n = 0; n < d->node_count; ++n) {
        const GltfNode* g = &d->nodes[n];
        ModelNodeBlobAsset* r = &nodes[n];
        r->parent = g->parent < d->node_count ? (i32)g->parent : -1;
        // Nodes store the index among the visible meshes. A node whose mesh is hidden gets no
        // index here but keeps MODEL_NODE_FLAG_HAS_MESH, because the flag looks only at the glTF
        // reference.
        r->mesh = g->mesh < d->mesh_count && mesh_remap[g->mesh] >= 0 ? (u32)mesh_remap[g->mesh] : 0xFFFFFFFFu;
        r->flags = (joint[n] ? MODEL_NODE_FLAG_JOINT : 0) | (g->mesh != GLTF_NONE ? MODEL_NODE_FLAG_HAS_MESH : 0);
        mat4 local = gltf_node_local_matrix(g);
        gltf_matrix_decompose(&local, &r->local_position, &r->local_rotation, &r->local_scale);
        mat4 model = gltf_node_model_matrix(imp, n);
        gltf_matrix_decompose(&model, &r->model_position, &r->model_rotation, &r->model_scale);
        push_cstr(b, &r->name, g->name);
        push_cstr(b, &r->extras, g->extras);
    }
}

struct MaterialKey {
    u32 material;
    b32 skinned;
    const char* path;
};

// Expects the passes above to have run. The two checks that can refuse the model come before the
// builder starts, so their early returns have nothing to release.
b32 gltf_import_model(GltfImport* imp, const char* folder, Allocator* allocator, void** out_bytes, u32* out_size) {
    GltfDocument* d = &imp->document;
    *out_bytes = nullptr;
    *out_size = 0;
    u32 joint_count = 0;
    if (!gltf_import_skins_unified(imp, &joint_count)) return 0;
    // After the scale and the bakes, which may have pushed a large displacement out of range.
    if (!gltf_import_blendshapes_finite(imp, allocator)) return 0;
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, allocator_get_arena(allocator));
    ModelBlobAsset* root = (ModelBlobAsset*)blob_builder_alloc(&b, sizeof(ModelBlobAsset), 8);
    root->armature_transform = mat4_identity();
    const GltfSkin* skin = d->skin_count ? &d->skins[0] : nullptr;
    if (skin) {
        // When the skin names no skeleton root, the parent of its first joint is taken. Only that
        // node's local matrix is stored, without its parents' transforms.
        u32 arm = skin->skeleton;
        if (arm == GLTF_NONE && skin->joint_count && skin->joints[0] < d->node_count) arm = d->nodes[skin->joints[0]].parent;
        if (arm < d->node_count) root->armature_transform = gltf_node_local_matrix(&d->nodes[arm]);
    }

    ScratchScope s;
    tctx_scratch_begin(&s, b.scope.arena);
    Allocator* a = &s.allocator;
    // One slot per joint, starting at zero. The array is handed to each submesh build and then to
    // the skeleton, which therefore has to be written after the mesh loop.
    f32* radii = skin ? (f32*)a->alloc(a->user, ((u64)skin->joint_count + 1) * 4, 4, 1) : nullptr;
    u32 ibm_count = skin ? (skin->inverse_bind_matrix_count < skin->joint_count ? skin->inverse_bind_matrix_count
                                                                               : skin->joint_count)
                         : 0;

    // One hidden node hides the mesh for all nodes that show it.
    u8* hidden = (u8*)a->alloc(a->user, d->mesh_count + 1, 1, 1);
    for (u32 n = 0; n < d->node_count; ++n) {
        const GltfNode* g = &d->nodes[n];
        if (g->mesh >= d->mesh_count || !node_hidden(g)) continue;
        hidden[g->mesh] = 1;
        QV_INFO("assets", GLTF_IMPORT_MSG_HIDDEN_MESH, g->name ? g->name : "(unnamed)");
    }

    u32 key_cap = 1;
    for (u32 m = 0; m < d->mesh_count; ++m) key_cap += d->meshes[m].primitive_count;
    MaterialKey* keys = (MaterialKey*)a->alloc(a->user, key_cap * sizeof(MaterialKey), 8, 1);
    u32 key_count = 0;
    auto find_key = [&](u32 material, b32 skinned) -> const char* {
        for (u32 k = 0; k < key_count; ++k)
            if (keys[k].material == material && keys[k].skinned == skinned) return keys[k].path;
        return nullptr;
    };
    // Without a folder no keys are made: submeshes then get a null path and the model lists no
    // dependencies.
    if (folder) {
        for (u32 m = 0; m < d->mesh_count; ++m) {
            if (hidden[m]) continue;
            for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
                const GltfPrimitive* prim = &d->meshes[m].primitives[p];
                if (prim->material == GLTF_NONE) continue;
                b32 sk = prim->joints.count > 0;
                if (find_key(prim->material, sk)) continue;
                keys[key_count++] = {prim->material, sk, gltf_import_material_path(imp, folder, prim->material, sk, a)};
            }
        }
    }

    // Visible meshes are numbered without gaps: with the middle one of three hidden, remap is 0,
    // -1, 1.
    i32* remap = (i32*)a->alloc(a->user, (d->mesh_count + 1) * 4, 4, 0);
    u32 visible = 0;
    for (u32 m = 0; m < d->mesh_count; ++m) remap[m] = hidden[m] ? -1 : (i32)visible++;
    MeshBlobAsset* meshes = (MeshBlobAsset*)blob_builder_alloc_array(&b, &root->meshes, sizeof(MeshBlobAsset), 4,
                                                                      reflect_type_hash("MeshBlobAsset"), visible);
    for (u32 m = 0; m < d->mesh_count; ++m) {
        if (hidden[m]) continue;
        const GltfMesh* gm = &d->meshes[m];
        MeshBlobAsset* out = &meshes[remap[m]];
        // Everything allocated from the scratch inside this loop is dropped at arena_temp_end,
        // whether through a or ma, since both use the same arena. What must outlive a mesh, such
        // as keys, remap and radii, is allocated before the loop.
        TempScope mesh_scope;
        arena_temp_begin(&mesh_scope, s.temp.arena);
        Allocator mesh_allocator;
        push_cstr(&b, &out->name, gm->name);
        out->attach_local = mat4_identity();
        u32 joint;
        mat4 attach;
        if (gltf_import_mesh_joint_attachment(imp, m, &joint, &attach)) {
            out->attach_local = attach;
            out->attach_joint_plus_one = joint + 1;
            QV_INFO("assets", GLTF_IMPORT_MSG_MESH_ATTACHED, gm->name ? gm->name : "(unnamed)", joint);
        }
        u32 sub_count = 0;
        for (u32 p = 0; p < gm->primitive_count; ++p)
            if (gm->primitives[p].mode == GLTF_MODE_TRIANGLES) sub_count += gltf_split_primitive_count(&gm->primitives[p]);
        SubMeshBlobAsset* subs = (SubMeshBlobAsset*)blob_builder_alloc_array(
            &b, &out->submeshes, sizeof(SubMeshBlobAsset), 4, reflect_type_hash("SubMeshBlobAsset"), sub_count);
        Allocator* ma = &mesh_allocator;
        arena_allocator(ma, mesh_scope.arena);
        GltfBlendshapePendingList pending = {};
        pending.capacity = gm->target_name_count * sub_count > 0 ? gm->target_name_count * sub_count : 1;
        pending.items = (GltfBlendshapePending*)ma->alloc(ma->user, (u64)pending.capacity * sizeof(GltfBlendshapePending), 8, 0);
        u32 next = 0;
        for (u32 p = 0; p < gm->primitive_count; ++p) {
            const GltfPrimitive* prim = &gm->primitives[p];
            if (prim->mode != GLTF_MODE_TRIANGLES) continue;
            // A single submesh takes the mesh's name; with several, each takes its material's
            // name, so the pieces of one primitive share it.
            const char* name = nullptr;
            if (sub_count == 1)
                name = gm->name;
            else if (prim->material < d->material_count)
                name = d->materials[prim->material].name;
            const char* path = prim->material != GLTF_NONE ? find_key(prim->material, prim->joints.count > 0) : nullptr;
            u32 piece_cap = gltf_split_primitive_count(prim);
            GltfPrimitive* pieces = (GltfPrimitive*)a->alloc(a->user, piece_cap * sizeof(GltfPrimitive), 8, 1);
            u32 pieces_n = gltf_split_primitive(prim, pieces, a);
            for (u32 k = 0; k < pieces_n && next < sub_count; ++k) {
                // vremap is not initialised here: gltf_import_submesh gets it first and the blend
                // shape step reuses it for the same piece, so their order matters.
                u32* vremap = (u32*)a->alloc(a->user, ((u64)pieces[k].vertex_count + 1) * 4, 4, 0);
                u32 index = next++;
                gltf_import_submesh(&b, &subs[index], &pieces[k], path, name, vremap, radii,
                                    skin ? skin->inverse_bind_matrices : nullptr, ibm_count);
                if (pieces[k].target_count)
                    gltf_import_blendshape_deltas(&pieces[k], index, vremap, pieces[k].vertex_count, &pending, ma);
            }
        }
        gltf_import_blendshape_targets(&b, &out->blendshape_targets, gm->target_names, gm->target_name_count,
                                       pending.items, pending.count, ma);
        arena_temp_end(&mesh_scope);
    }

    gltf_import_write_skeleton(&b, root, imp, radii, joint_count);
    write_nodes(&b, root, imp, remap, a);

    StringBlob* deps = (StringBlob*)blob_builder_alloc_array(&b, &root->header.dependencies, sizeof(StringBlob), 4,
                                                             reflect_type_hash("StringBlob"), key_count);
    for (u32 k = 0; k < key_count; ++k) push_cstr(&b, &deps[k], keys[k].path);
    root->header.dependencies.type_size = sizeof(StringBlob);
    root->header.dependencies.typehash = reflect_type_hash("StringBlob");
    root->header.magic = BLOB_ASSET_MAGIC;
    root->header.version = MODEL_BLOB_VERSION;
    root->header.asset_type_hash = reflect_type_hash("ModelBlobAsset");
    tctx_temp_end(&s.temp);
    // Taken after the last push, when the builder no longer grows, and before the blob is
    // finished.
    root->header.asset_size = b.size;
    blob_builder_finish(&b, allocator, out_bytes, out_size);
    return *out_bytes != nullptr;
}
