// Skin synthesis: a skinless document whose nodes are animated becomes one merged mesh bound
// rigidly to a synthesized skin of the animated and mesh-carrying nodes and their ancestors.
#include <math.h>
#include <string.h>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Turns a node-animated document without skins into a skinned one, editing it in place.
// gltf_import_synthesize_skin drives the work: it rejects clips that animate non-uniform scale,
// loads the key values into the caller's allocator, and only then asks which nodes hold a constant
// non-uniform scale. Next it picks and orders the joints, merges the placed geometry per material
// in model space, resets the baked scales and derives the inverse bind matrices. That order
// matters, because the merge needs those scales and the bind matrices must not contain them.
#define GLTF_SYNTH_MSG_ANIMATED_SCALE \
    "glb: % animates non-uniform scale on node '%'; imported as static (joint poses carry uniform scale only)"
#define GLTF_SYNTH_MSG_BAKED_SCALE "glb: % node '%' has constant non-uniform scale (%, %, %); baked into the bind pose"
#define GLTF_SYNTH_MSG_TOO_MANY "glb: % would synthesize % joints (max 255)"
#define GLTF_SYNTH_MSG_MORPHS "glb: % has morph targets on a node-animated mesh; cannot merge for skinning"
#define GLTF_SYNTH_MSG_DONE "glb: % -> synthesized skin (% joints, % verts, % tris)"

// A cubic spline key holds in-tangent, value and out-tangent, three floats each, so the value of
// key i starts at float 9i + 3: key 1 is at 12, against 3 in the other modes. Returns null when
// the triple would run past the loaded values.
static const f32* scale_key(const GltfChannel* ch, u32 i) {
    u64 at = ch->interpolation == GLTF_INTERP_CUBICSPLINE ? ((u64)3 * i + 1) * 3 : (u64)i * 3;
    return at + 3 <= ch->values.count ? ch->values.data + at : nullptr;
}

// Rounds down to whole keys, so scale_key returns a non-null pointer for an index below this
// count. The loops below rely on that and use the pointer untested.
static u32 key_count(const GltfChannel* ch) {
    return ch->interpolation == GLTF_INTERP_CUBICSPLINE ? ch->values.count / 9 : ch->values.count / 3;
}

// Loads one clip at a time into scratch memory and stops at the first channel that both changes
// and is non-uniform at some key. Keys (1,1,1) and (2,2,2) only change; (1,1,1) and (1,2,1) do
// both. out_node is written only on a hit.
b32 gltf_import_find_animated_nonuniform_scale(GltfImport* imp, u32* out_node) {
    GltfDocument* d = &imp->document;
    for (u32 a = 0; a < d->animation_count; ++a) {
        ScratchScope sc;
        tctx_scratch_begin(&sc, nullptr);
        b32 read = gltf_read_animation(d, a, &sc.allocator);
        b32 hit = 0;
        for (u32 c = 0; read && c < d->animations[a].channel_count && !hit; ++c) {
            const GltfChannel* ch = &d->animations[a].channels[c];
            if (ch->path != GLTF_PATH_SCALE || ch->values.count < 3) continue;
            const f32* first = scale_key(ch, 0);
            b32 changes = 0, nonuniform = 0;
            for (u32 k = 0; first && k < key_count(ch); ++k) {
                const f32* v = scale_key(ch, k);
                f32 hi = fmaxf(v[0], fmaxf(v[1], v[2])), lo = fminf(v[0], fminf(v[1], v[2]));
                // Relative plus absolute tolerance: a largest component of 2 allows a difference
                // of 0.0003, and a scale near zero still gets 0.0001.
                f32 tol = fabsf(hi) * 1e-4f + 1e-4f;
                for (u32 i = 0; i < 3; ++i)
                    if (fabsf(v[i] - first[i]) > tol) changes = 1;
                if (hi - lo > tol) nonuniform = 1;
            }
            if (changes && nonuniform) {
                hit = 1;
                *out_node = ch->node;
            }
        }
        gltf_import_forget_channels(d, a);  // they pointed into the scope
        tctx_temp_end(&sc.temp);
        if (hit) return 1;
    }
    return 0;
}

// Needs the key values loaded, since a channel with fewer than three floats is skipped. Keys are
// compared across clips: if one clip holds (1,2,1) and another (1,3,1), the scale is not constant
// and the result is 0. A node without a scale channel also gives 0. out_scale is written only when
// the result is 1.
b32 gltf_import_constant_nonuniform_scale(GltfImport* imp, u32 node, vec3* out_scale) {
    const GltfDocument* d = &imp->document;
    const f32* first = nullptr;
    for (u32 a = 0; a < d->animation_count; ++a)
        for (u32 c = 0; c < d->animations[a].channel_count; ++c) {
            const GltfChannel* ch = &d->animations[a].channels[c];
            if (ch->path != GLTF_PATH_SCALE || ch->node != node || ch->values.count < 3) continue;
            for (u32 k = 0; k < key_count(ch); ++k) {
                const f32* v = scale_key(ch, k);
                if (!first) first = v;
                for (u32 i = 0; i < 3; ++i)
                    if (fabsf(v[i] - first[i]) > 1e-4f) return 0;
            }
        }
    if (!first) return 0;
    f32 hi = fmaxf(first[0], fmaxf(first[1], first[2])), lo = fminf(first[0], fminf(first[1], first[2]));
    // The negated test also returns 0 when the difference is NaN.
    if (!(hi - lo > 1e-4f)) return 0;
    *out_scale = {first[0], first[1], first[2]};
    return 1;
}

// The inputs of one material merged into one primitive.
struct SynthGroup {
    u32 material;  // GLTF_NONE: none
    u32 pad;
    // These size the merged arrays, so the counting loop and the merging loop must pick the same
    // primitives.
    u64 vertices, indices;  // totals of its inputs
    // Doubles as the offset added to the indices of the next input.
    u64 vertices_merged;    // so far
    GltfPrimitive prim;
};

static const char* node_name(const GltfDocument* d, u32 n) {
    return n < d->node_count && d->nodes[n].name ? d->nodes[n].name : "?";
}

// Returns 1 once the document holds the skinned mesh and 0 when no skin was made. The new arrays
// live in al, so al must outlive the document; the arrays they replace are not freed here.
b32 gltf_import_synthesize_skin(GltfImport* imp, const char* model_name, Allocator* al) {
    GltfDocument* d = &imp->document;
    if (d->skin_count || !d->animation_count || !d->node_count || !d->mesh_count) return 0;
    // Clips that animate morph weights alone move no node: there is nothing to bind to joints.
    b32 moves_nodes = 0;
    for (u32 a = 0; a < d->animation_count && !moves_nodes; ++a)
        for (u32 c = 0; c < d->animations[a].channel_count; ++c) {
            const GltfChannel* ch = &d->animations[a].channels[c];
            moves_nodes |= ch->path != GLTF_PATH_WEIGHTS && ch->node < d->node_count;
        }
    if (!moves_nodes) return 0;
    u32 bad = 0;
    // The scan drops the channel data it loads, so it has to run before the lasting load into al,
    // not after it.
    if (gltf_import_find_animated_nonuniform_scale(imp, &bad)) {
        QV_WARN("assets", GLTF_SYNTH_MSG_ANIMATED_SCALE, model_name, node_name(d, bad));
        return 0;
    }
    for (u32 a = 0; a < d->animation_count; ++a) gltf_read_animation(d, a, al);
    u32 N = d->node_count;
    // Both flag arrays are requested zeroed, because the code below only ever writes 1 into them.
    u8* baked = (u8*)al->alloc(al->user, (u64)N + 1, 1, 1);
    u8* is_joint = (u8*)al->alloc(al->user, (u64)N + 1, 1, 1);
    i32* joint_index = (i32*)al->alloc(al->user, ((u64)N + 1) * 4, 4, 0);
    for (u32 n = 0; n < N; ++n) {
        joint_index[n] = -1;
        vec3 s;
        if (!gltf_import_constant_nonuniform_scale(imp, n, &s)) continue;
        baked[n] = 1;
        for (u32 a = 0; a < d->animation_count; ++a)
            for (u32 c = 0; c < d->animations[a].channel_count; ++c) {
                GltfChannel* ch = &d->animations[a].channels[c];
                // Detaching the channel keeps playback from applying the scale again to vertices
                // that will already contain it. A detached channel marks no joint below either,
                // since GLTF_NONE is not a valid node.
                if (ch->path == GLTF_PATH_SCALE && ch->node == n) ch->node = GLTF_NONE;
            }
        QV_INFO("assets", GLTF_SYNTH_MSG_BAKED_SCALE, model_name, node_name(d, n), s.x, s.y, s.z);
    }
    // 5. joint nodes
    auto mark_up = [&](u32 n) {
        // The step limit ends the walk if the parent links form a loop. Ancestors are marked too,
        // so a joint's parent is itself a joint wherever it is a valid node.
        for (u32 steps = 0; n < N && steps < N + 1; ++steps) {
            is_joint[n] = 1;
            n = d->nodes[n].parent;
        }
    };
    for (u32 a = 0; a < d->animation_count; ++a)
        for (u32 c = 0; c < d->animations[a].channel_count; ++c) mark_up(d->animations[a].channels[c].node);
    for (u32 n = 0; n < N; ++n)
        if (d->nodes[n].mesh != GLTF_NONE) mark_up(n);
    u32 count = 0;
    for (u32 n = 0; n < N; ++n) count += is_joint[n];
    if (count == 0) return 0;
    if (count >= 256) {
        QV_ERROR("assets", GLTF_SYNTH_MSG_TOO_MANY, model_name, count);
        return 0;
    }
    // 6. joint order, parents first
    u32* joint_node = (u32*)al->alloc(al->user, (u64)count * 4, 4, 0);
    u32 next = 0;
    // A node is numbered once its parent has a number, so a child stored before its parent waits
    // for a later pass. With node 0 under 1 and 1 under 2, the passes place 2, then 1, then 0, and
    // joint_node becomes {2, 1, 0}.
    for (u32 pass = 0; pass < N && next < count; ++pass)
        for (u32 n = 0; n < N; ++n) {
            if (!is_joint[n] || joint_index[n] >= 0) continue;
            u32 p = d->nodes[n].parent;
            if (p >= N || !is_joint[p] || joint_index[p] >= 0) {
                joint_index[n] = (i32)next;
                joint_node[next++] = n;
            }
        }
    // Nodes in a parent loop never get a number, so the count falls short here.
    if (next < count) return 0;
    // 7. merge inputs, one merged primitive per material in the order the inputs first use it
    b32 tangents = 0, uv0 = 0, uv1 = 0, colors = 0;
    // One input with an attribute is enough to give it to every merged primitive. Inputs without
    // it are filled with defaults, which keeps the vertex layout equal across groups.
    for (u32 m = 0; m < d->mesh_count; ++m)
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
            const GltfPrimitive* prim = &d->meshes[m].primitives[p];
            tangents |= prim->tangents.count > 0;
            uv0 |= prim->texcoords0.count > 0;
            uv1 |= prim->texcoords1.count > 0;
            colors |= prim->colors.count > 0;
        }
    u64 V = 0, X = 0;
    u32 group_count = 0, group_cap = 8;
    SynthGroup* groups = (SynthGroup*)al->alloc(al->user, group_cap * sizeof(SynthGroup), 8, 1);
    // Walks nodes rather than meshes: a mesh of 100 vertices used by two nodes counts as 200,
    // because each use is placed by its own node's matrix.
    for (u32 n = 0; n < N; ++n) {
        u32 m = d->nodes[n].mesh;
        if (!is_joint[n] || m >= d->mesh_count) continue;
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
            const GltfPrimitive* prim = &d->meshes[m].primitives[p];
            if (prim->mode != GLTF_MODE_TRIANGLES) continue;
            if (prim->target_count) {
                QV_ERROR("assets", GLTF_SYNTH_MSG_MORPHS, model_name);
                return 0;
            }
            V += prim->vertex_count;
            X += prim->index_count;
            u32 g = 0;
            while (g < group_count && groups[g].material != prim->material) ++g;
            if (g == group_count) {
                if (!gltf_import_list_grow(&group_cap, group_count, 0, (void**)&groups, sizeof(SynthGroup), al)) return 0;
                groups[group_count++] = {prim->material, 0, 0, 0, 0, {}};
            }
            groups[g].vertices += prim->vertex_count;
            groups[g].indices += prim->index_count;
        }
    }
    // Merged counts and indices are stored in 32 bits, so larger totals are refused, as is a
    // document with no triangles to merge. This is the last return of 0, and no node, mesh or skin
    // has been modified up to here.
    if (V == 0 || X == 0 || V > 0xFFFFFFFFull || X > 0xFFFFFFFFull) return 0;
    // 8. the merged primitives
    for (u32 g = 0; g < group_count; ++g) {
        // index_count is left at zero here and serves as the write position while triangles are
        // appended, so it may end below the group's index total.
        GltfPrimitive* out = &groups[g].prim;
        const u64 gv = groups[g].vertices;
        out->mode = GLTF_MODE_TRIANGLES;
        out->indices_32bit = 1;
        out->vertex_count = (u32)gv;
        out->material = groups[g].material;
        auto floats = [&](GltfFloatArray* f, u32 per) {
            f->count = (u32)(gv * per);
            f->data = (f32*)al->alloc(al->user, (u64)f->count * 4 + 16, 16, 1);
        };
        floats(&out->positions, 3);
        floats(&out->normals, 3);
        floats(&out->weights, 4);
        if (tangents) floats(&out->tangents, 4);
        if (uv0) floats(&out->texcoords0, 2);
        if (uv1) floats(&out->texcoords1, 2);
        if (colors) floats(&out->colors, 4);
        // Four joint slots per vertex, two bytes each. The zeroed arrays leave slots 1 to 3 with
        // weight 0, since the merge fills slot 0 alone.
        out->joints.count = (u32)(gv * 4);
        out->joints.data = (u16*)al->alloc(al->user, gv * 8 + 16, 16, 1);
        out->indices.data = al->alloc(al->user, groups[g].indices * 4 + 16, 16, 1);
    }
    // Must accept the same nodes and primitives as the counting loop, or the writes would run past
    // the arrays sized from it. Since every joint has been numbered by now, a joint_index of 0 or
    // more means the same as is_joint.
    for (u32 n = 0; n < N; ++n) {
        u32 m = d->nodes[n].mesh;
        if (m >= d->mesh_count || joint_index[n] < 0) continue;
        // Taken while the node still has its own scale, which is how a baked scale enters the
        // vertices: under a plain scale of (1,2,1), the point (0,1,0) is stored as (0,2,0).
        mat4 M = gltf_node_model_matrix(imp, n);
        f32 l[3], c[9];
        // Splits the matrix into column lengths l and unit columns c. A zero-length column gives
        // zeros instead of a division by zero.
        for (u32 k = 0; k < 3; ++k) {
            const f32* col = M.m + k * 4;
            l[k] = sqrtf(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
            for (u32 r = 0; r < 3; ++r) c[k * 3 + r] = l[k] > 0.0f ? col[r] / l[k] : 0.0f;
        }
        f32 det = c[0] * (c[4] * c[8] - c[5] * c[7]) - c[3] * (c[1] * c[8] - c[2] * c[7]) + c[6] * (c[1] * c[5] - c[2] * c[4]);
        b32 flip = det < 0.0f;
        // A negative determinant means the node mirrors its mesh. Negating both factors leaves
        // their product unchanged but makes c a proper rotation: for scale (-1,1,1), l becomes
        // (-1,-1,-1) and the first column of c becomes (1,0,0). The mirroring itself is handled by
        // reversing the triangle winding below.
        if (flip) {
            for (u32 i = 0; i < 9; ++i) c[i] = -c[i];
            for (u32 k = 0; k < 3; ++k) l[k] = -l[k];
        }
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
            const GltfPrimitive* prim = &d->meshes[m].primitives[p];
            if (prim->mode != GLTF_MODE_TRIANGLES) continue;
            // The search needs no bound, because the counting loop created a group for the
            // material of each triangle primitive visited here.
            SynthGroup* group = groups;
            while (group->material != prim->material) ++group;
            GltfPrimitive* out = &group->prim;
            const u64 h = group->vertices_merged;
            for (u32 v = 0; v < prim->vertex_count; ++v) {
                u64 o = h + v;
                // A vertex beyond the stored positions counts as (0,0,0) and lands on the node's
                // origin.
                const f32* pp = (u64)(v + 1) * 3 <= prim->positions.count ? prim->positions.data + v * 3 : nullptr;
                f32 q[3] = {pp ? pp[0] : 0, pp ? pp[1] : 0, pp ? pp[2] : 0};
                for (u32 r = 0; r < 3; ++r)
                    out->positions.data[o * 3 + r] = M.m[r] * q[0] + M.m[4 + r] * q[1] + M.m[8 + r] * q[2] + M.m[12 + r];
                f32 nn[3] = {0, 1, 0};
                if ((u64)(v + 1) * 3 <= prim->normals.count) {
                    const f32* s = prim->normals.data + v * 3;
                    // Normals are divided by the scale before rotating, so they stay perpendicular
                    // to a stretched surface. With scale (1,2,1), (0.707, 0.707, 0) becomes
                    // (0.707, 0.354, 0) and normalizes to (0.894, 0.447, 0). Multiplying by the
                    // scale would tilt it the wrong way.
                    f32 sc[3] = {l[0] != 0 ? s[0] / l[0] : 0, l[1] != 0 ? s[1] / l[1] : 0, l[2] != 0 ? s[2] / l[2] : 0};
                    for (u32 r = 0; r < 3; ++r) nn[r] = c[r] * sc[0] + c[3 + r] * sc[1] + c[6 + r] * sc[2];
                    f32 len = sqrtf(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
                    for (u32 r = 0; r < 3; ++r) nn[r] = len > 0.0f ? nn[r] / len : 0.0f;
                }
                memcpy(out->normals.data + o * 3, nn, 12);
                if (tangents) {
                    f32 t[4] = {1, 0, 0, 1};
                    if ((u64)(v + 1) * 4 <= prim->tangents.count) {
                        const f32* s = prim->tangents.data + v * 4;
                        // A tangent lies in the surface, so unlike a normal it is multiplied by
                        // the matrix directly, without the translation, and then brought back to
                        // unit length.
                        for (u32 r = 0; r < 3; ++r) t[r] = M.m[r] * s[0] + M.m[4 + r] * s[1] + M.m[8 + r] * s[2];
                        f32 len = sqrtf(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                        for (u32 r = 0; r < 3; ++r) t[r] = len > 0.0f ? t[r] / len : 0.0f;
                        t[3] = s[3];
                    }
                    memcpy(out->tangents.data + o * 4, t, 16);
                }
                // Does nothing when no input has the attribute, since the destination was then
                // never allocated. A source that is too short for this vertex yields the default.
                auto copy = [&](GltfFloatArray* dst, const GltfFloatArray* src, u32 per, const f32* dflt) {
                    if (!dst->data) return;
                    const f32* s = (u64)(v + 1) * per <= src->count ? src->data + (u64)v * per : dflt;
                    memcpy(dst->data + o * per, s, per * 4);
                };
                static const f32 zero2[2] = {0, 0}, white[4] = {1, 1, 1, 1};
                copy(&out->texcoords0, &prim->texcoords0, 2, zero2);
                copy(&out->texcoords1, &prim->texcoords1, 2, zero2);
                copy(&out->colors, &prim->colors, 4, white);
                // Rigid binding: the vertex follows the joint of the node that carries its mesh,
                // with full weight.
                out->joints.data[o * 4] = (u16)joint_index[n];
                out->weights.data[o * 4] = 1.0f;
            }
            // Trusts neither the byte size nor the index count alone but takes the smaller. Ten
            // bytes of 16-bit indices hold 5, of which the loop uses one whole triangle. A
            // primitive without index data adds vertices but no triangles.
            u32 pi = prim->indices.data ? (prim->indices_32bit ? prim->indices.byte_size / 4 : prim->indices.byte_size / 2)
                                        : 0;
            if (pi > prim->index_count) pi = prim->index_count;
            u32* idx = (u32*)out->indices.data;
            for (u32 i = 0; i + 3 <= pi; i += 3) {
                u32 t[3];
                for (u32 k = 0; k < 3; ++k)
                    t[k] = prim->indices_32bit ? ((const u32*)prim->indices.data)[i + k]
                                               : ((const u16*)prim->indices.data)[i + k];
                // Indices are shifted past the vertices merged earlier: with h = 100, (0,1,2)
                // becomes (100,101,102), or (100,102,101) under a mirroring node, which keeps the
                // front face in front.
                idx[out->index_count++] = (u32)(h + t[0]);
                idx[out->index_count++] = (u32)(h + (flip ? t[2] : t[1]));
                idx[out->index_count++] = (u32)(h + (flip ? t[1] : t[2]));
            }
            group->vertices_merged += prim->vertex_count;
        }
    }
    u32 kept = 0;  // primitives with whole triangles
    // Compacts in place; kept never passes g, so no group is overwritten before it is read.
    for (u32 g = 0; g < group_count; ++g) {
        GltfPrimitive* out = &groups[g].prim;
        out->indices.byte_size = out->index_count * 4;
        if (out->index_count) groups[kept++].prim = *out;
    }
    // 9. baked scales back to one
    for (u32 n = 0; n < N; ++n)
        if (baked[n]) {
            // Has to sit between the merge, which needs the scale, and the inverse bind matrices,
            // which must match joints that carry none.
            d->nodes[n].scale[0] = d->nodes[n].scale[1] = d->nodes[n].scale[2] = 1.0f;
        }
    // 10. the skin
    GltfSkin* skin = (GltfSkin*)al->alloc(al->user, sizeof(GltfSkin), 8, 1);
    skin->name = (char*)"synthesized";
    skin->joint_count = count;
    skin->joints = joint_node;
    skin->inverse_bind_matrix_count = count;
    skin->inverse_bind_matrices = (f32*)al->alloc(al->user, (u64)count * 64, 16, 0);
    for (u32 j = 0; j < count; ++j) {
        // The merged vertices are in model space, so the inverse of the joint's model matrix takes
        // them into joint space. In the bind pose the two matrices cancel and the mesh keeps its
        // shape.
        mat4 M = gltf_node_model_matrix(imp, joint_node[j]), inv;
        mat4_inverse(&inv, &M);
        memcpy(skin->inverse_bind_matrices + (u64)j * 16, inv.m, 64);
    }
    // Joint 0 was placed first, so no joint sits above it.
    u32 root_parent = d->nodes[joint_node[0]].parent;
    skin->skeleton = root_parent < N ? root_parent : joint_node[0];
    // 11. one mesh, one new node
    GltfMesh* mesh = (GltfMesh*)al->alloc(al->user, sizeof(GltfMesh), 8, 1);
    mesh->name = d->meshes[0].name;
    mesh->primitive_count = kept;
    mesh->primitives = (GltfPrimitive*)al->alloc(al->user, ((u64)kept + 1) * sizeof(GltfPrimitive), 8, 0);
    for (u32 g = 0; g < kept; ++g) mesh->primitives[g] = groups[g].prim;
    GltfNode* nodes = (GltfNode*)al->alloc(al->user, ((u64)N + 1) * sizeof(GltfNode), 8, 1);
    memcpy(nodes, d->nodes, (u64)N * sizeof(GltfNode));
    // The old mesh indices refer to the array being replaced, and the geometry now belongs to the
    // added node alone.
    for (u32 n = 0; n < N; ++n) nodes[n].mesh = GLTF_NONE;
    GltfNode* sm = &nodes[N];
    sm->name = (char*)"skinned_mesh";
    // The node was allocated zeroed, so rotation w and the scale need ones to give an identity
    // transform.
    sm->rotation[3] = 1.0f;
    sm->scale[0] = sm->scale[1] = sm->scale[2] = 1.0f;
    sm->mesh = 0;
    sm->skin = 0;
    sm->parent = skin->skeleton;
    d->nodes = nodes;
    d->node_count = N + 1;
    d->meshes = mesh;
    d->mesh_count = 1;
    d->skins = skin;
    d->skin_count = 1;
    QV_INFO("assets", GLTF_SYNTH_MSG_DONE, model_name, count, (u32)V, (u32)(X / 3));
    return 1;
}
