// Skins: the merge of every skin into one joint palette, the check that a document holds it, the
// skeleton arrays of the model blob, and the clip rig the animation import samples against.
#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// Turns a document's skins into forms the engine can use. The merge runs first: it collapses the
// skins into a single palette with one entry per node up front and extra binds for the same nodes
// after, rewriting vertex joints, node skin indices and sometimes vertex data to match. The
// unified check recovers where that front part ends, and the skeleton writer and the clip rig rely
// on that count to tell real joints from extra binds. Without skins, the rig is built from the
// animated nodes and their ancestors instead. Working arrays live in scratch memory, while results
// that outlast a call come from the caller's allocator or blob builder.
#define GLTF_SKIN_MSG_MESH_TWO_SKINS "glb: % mesh % is skinned by skins % and %; using skin %"
#define GLTF_SKIN_MSG_PALETTE_FULL "glb: % needs % skinning matrices (max 65535)"
#define GLTF_SKIN_MSG_MERGED "glb: % % skin(s) -> one palette: % joints, % skin binds, % bind shape(s) baked"
#define GLTF_SKIN_MSG_NOT_UNIFIED "glb: the skins are not unified; import through gltf_import_parse"
#define GLTF_SKIN_MSG_NON_UNIFORM "glb: % node '%' has non-uniform scale; clips keep its x scale"

// Vertex joints are stored as u16, so a full palette of 65535 entries has 65534 as its highest
// index and still fits.
#define PALETTE_MAX 65535u
// The final position of a bind entry is the joint count plus its own index, and the joint count is
// not known until the last skin has been read. References carry this bit until then.
#define REF_BIND 0x80000000u  // a palette reference to a skin-bind entry

static mat4 identity4() {
    mat4 m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// A skin may supply fewer matrices than joints, or none; an index past the supplied count reads as
// identity.
static mat4 mat_at(const GltfSkin* s, u32 k) {
    mat4 m = identity4();
    if (k < s->inverse_bind_matrix_count) memcpy(m.m, s->inverse_bind_matrices + (u64)k * 16, 64);
    return m;
}

static mat4 inverse4(const mat4& m) {
    mat4 r;
    mat4_inverse(&r, &m);
    return r;
}

// The tolerance is relative to the largest element of either matrix, but never below 1e-4. With a
// translation of 200 the elements may differ by 0.02; with all elements at or below 1 they may
// differ by 0.0001.
b32 gltf_matrix_approx_equal(const mat4* a, const mat4* b) {
    f32 diff = 0.0f, big = 1.0f;
    for (u32 i = 0; i < 16; ++i) {
        diff = fmaxf(diff, fabsf(a->m[i] - b->m[i]));
        big = fmaxf(big, fmaxf(fabsf(a->m[i]), fabsf(b->m[i])));
    }
    return diff <= 1e-4f * big;
}

// Applies the upper 3x3 of a column-major matrix without translation. The output must not overlap
// the input, because in[0] is still read after out[0] has been written; callers go through a
// temporary for this reason.
static void transform3(const mat4& m, const f32* in, f32* out) {
    for (u32 r = 0; r < 3; ++r) out[r] = m.m[r] * in[0] + m.m[4 + r] * in[1] + m.m[8 + r] * in[2];
}

// A zero-length vector comes out as zero rather than dividing by zero.
static void normalize3(f32* v) {
    f32 l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (u32 c = 0; c < 3; ++c) v[c] = l > 0.0f ? v[c] / l : 0.0f;
}

// Rewrites the vertex data in place, so each call applies the matrix once more. Positions get
// rotation, scale and translation; normals and tangents get the 3x3 part and are brought back to
// unit length.
void gltf_primitive_bake_matrix(GltfPrimitive* prim, const mat4* M) {
    for (u32 i = 0; i + 3 <= prim->positions.count; i += 3) {
        f32* p = prim->positions.data + i;
        f32 o[3];
        transform3(*M, p, o);
        for (u32 c = 0; c < 3; ++c) p[c] = o[c] + M->m[12 + c];
    }
    for (u32 i = 0; i + 3 <= prim->normals.count; i += 3) {
        f32 o[3];
        transform3(*M, prim->normals.data + i, o);
        normalize3(o);
        memcpy(prim->normals.data + i, o, 12);
    }
    // Tangents have a stride of four; the fourth component is stepped over and keeps its value.
    for (u32 i = 0; i + 4 <= prim->tangents.count; i += 4) {
        f32 o[3];
        transform3(*M, prim->tangents.data + i, o);
        normalize3(o);
        memcpy(prim->tangents.data + i, o, 12);
    }
    // Morph targets hold offsets that are added to the base vertex, so they take no translation,
    // and they are not normalized because their length is part of the data. Their tangents have a
    // stride of three, unlike the base tangents.
    for (u32 t = 0; t < prim->target_count; ++t) {
        GltfFloatArray* arrays[3] = {&prim->targets[t].positions, &prim->targets[t].normals, &prim->targets[t].tangents};
        for (GltfFloatArray* a : arrays)
            for (u32 i = 0; i + 3 <= a->count; i += 3) {
                f32 o[3];
                transform3(*M, a->data + i, o);
                memcpy(a->data + i, o, 12);
            }
    }
}

static b32 mesh_skinned(const GltfMesh* m) {
    for (u32 p = 0; p < m->primitive_count; ++p)
        if (m->primitives[p].joints.count > 0) return 1;
    return 0;
}

// Returns 1 with the document untouched when there are no skins or no joints, and 0 when the
// merged palette is too large. On success the document has exactly one skin: joint entries first,
// then binds for nodes already listed whose matrix differs.
b32 gltf_import_unify_skins(GltfImport* imp, const char* model_name, Allocator* allocator) {
    GltfDocument* d = &imp->document;
    u64 total = 0;
    for (u32 s = 0; s < d->skin_count; ++s) total += d->skins[s].joint_count;
    if (!d->skin_count || total == 0) return 1;
    ScratchScope sc;
    tctx_scratch_begin(&sc, allocator_get_arena(allocator));
    Allocator* a = &sc.allocator;

    // 2. meshes to skins
    i32* mesh_skin = (i32*)a->alloc(a->user, ((u64)d->mesh_count + 1) * 4, 4, 0);
    u8* bound = (u8*)a->alloc(a->user, (u64)d->mesh_count + 1, 1, 1);
    // A mesh with vertex joints falls back to skin 0 if no node pairs it with a valid skin; -1
    // marks a mesh without a skin.
    for (u32 m = 0; m < d->mesh_count; ++m) mesh_skin[m] = mesh_skinned(&d->meshes[m]) ? 0 : -1;
    for (u32 n = 0; n < d->node_count; ++n) {
        const GltfNode* g = &d->nodes[n];
        if (g->mesh >= d->mesh_count || g->skin >= d->skin_count) continue;
        // The first node that pairs a mesh with a skin decides. The vertex joints can be remapped
        // for one skin only, so a later, different pairing gets a warning and is otherwise
        // ignored.
        if (!bound[g->mesh]) {
            bound[g->mesh] = 1;
            mesh_skin[g->mesh] = (i32)g->skin;
        } else if (mesh_skin[g->mesh] != (i32)g->skin) {
            QV_WARN("assets", GLTF_SKIN_MSG_MESH_TWO_SKINS, model_name, g->mesh, mesh_skin[g->mesh], g->skin,
                    mesh_skin[g->mesh]);
        }
    }

    // 3. the palette
    u32* prim_node = (u32*)a->alloc(a->user, total * 4, 4, 0);
    mat4* prim_mat = (mat4*)a->alloc(a->user, total * sizeof(mat4), 4, 0);
    u32* bind_node = (u32*)a->alloc(a->user, total * 4, 4, 0);
    mat4* bind_mat = (mat4*)a->alloc(a->user, total * sizeof(mat4), 4, 0);
    // Maps a node to its joint entry in the palette, or -1 while it has none. It persists across
    // skins, which is how a later skin finds the joints it shares with an earlier one.
    i32* slot = (i32*)a->alloc(a->user, ((u64)d->node_count + 1) * 4, 4, 0);
    for (u32 n = 0; n < d->node_count; ++n) slot[n] = -1;
    u32* remap = (u32*)a->alloc(a->user, total * 4, 4, 0);
    u32 t = 0, b = 0, baked = 0;
    u64 base = 0;
    for (u32 s = 0; s < d->skin_count; ++s) {
        const GltfSkin* skin = &d->skins[s];
        u32 n = skin->joint_count;
        TempScope ts;
        // The per-skin arrays are released at the end of each pass. The palette arrays were
        // allocated before this point and so survive.
        arena_temp_begin(&ts, sc.temp.arena);
        mat4* ibm = (mat4*)a->alloc(a->user, ((u64)n + 1) * sizeof(mat4), 4, 0);
        mat4* cand = (mat4*)a->alloc(a->user, ((u64)n + 1) * sizeof(mat4), 4, 0);
        u8* used = (u8*)a->alloc(a->user, (u64)n + 1, 1, 1);
        u32* used_list = (u32*)a->alloc(a->user, ((u64)n + 1) * 4, 4, 0);
        for (u32 k = 0; k < n; ++k) ibm[k] = mat_at(skin, k);
        u32 U = 0;
        for (u32 m = 0; m < d->mesh_count; ++m) {
            if (mesh_skin[m] != (i32)s) continue;
            for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
                const GltfPrimitive* prim = &d->meshes[m].primitives[p];
                u32 entries = prim->joints.count < prim->weights.count ? prim->joints.count : prim->weights.count;
                for (u32 i = 0; i < entries; ++i) {
                    u32 j = prim->joints.data[i];
                    // Joints listed with zero weight do not affect a vertex, so they neither vote
                    // on the bind shape nor cost an extra bind entry.
                    if (prim->weights.data[i] > 0.0f && j < n) used[j] = 1;
                }
            }
        }
        for (u32 k = 0; k < n; ++k)
            if (used[k]) used_list[U++] = k;
        // If no weight selects a joint, the whole skin is treated as used so that its matrices are
        // still compared.
        if (U == 0) {
            for (u32 k = 0; k < n; ++k) {
                used[k] = 1;
                used_list[U++] = k;
            }
        }
        for (u32 i = 0; i < U; ++i) {
            u32 k = used_list[i];
            u32 node = skin->joints[k];
            // A node already in the palette is measured against its stored bind pose, not its
            // current node transform. If this skin's matrix is P * S, where P is the stored one,
            // the candidate is inverse(P) * P * S = S; baking S then leaves P, and the entry can
            // be shared.
            mat4 W = node < d->node_count && slot[node] >= 0 ? inverse4(prim_mat[slot[node]])
                                                             : gltf_node_model_matrix(imp, node);
            cand[k] = animation_mat4_mul(&W, &ibm[k]);
        }
        u32 best = 0, best_k = 0;
        // Looks for a bind shape that more than half of the used joints agree on, and stops once
        // one is found. With 5 used joints, 3 matches are enough (5 < 6); with 4 joints, 2 matches
        // are not (4 < 4 fails), and nothing is baked.
        for (u32 i = 0; i < U && U >= 2 * best; ++i) {
            u32 k = used_list[i], count = 0;
            for (u32 v = 0; v < U; ++v) count += gltf_matrix_approx_equal(&cand[used_list[v]], &cand[k]);
            if (count > best) {
                best = count;
                best_k = k;
            }
        }
        mat4 id = identity4();
        if (U < 2 * best && !gltf_matrix_approx_equal(&cand[best_k], &id)) {
            mat4 S = cand[best_k];
            mat4 Sinv = inverse4(S);
            // Moving S from the matrices into the vertices leaves the skinned result unchanged,
            // since (ibm * inverse(S)) * (S * v) = ibm * v. This covers all joints of the skin and
            // all skinned primitives of its meshes; doing only one side would displace the mesh.
            for (u32 k = 0; k < n; ++k) ibm[k] = animation_mat4_mul(&ibm[k], &Sinv);
            for (u32 m = 0; m < d->mesh_count; ++m) {
                if (mesh_skin[m] != (i32)s) continue;
                for (u32 p = 0; p < d->meshes[m].primitive_count; ++p)
                    if (d->meshes[m].primitives[p].joints.count > 0)
                        gltf_primitive_bake_matrix(&d->meshes[m].primitives[p], &S);
            }
            ++baked;
        }
        for (u32 k = 0; k < n; ++k) {
            u32 node = skin->joints[k];
            i32 p = node < d->node_count ? slot[node] : -1;
            // The first appearance of a node creates its joint entry, even if no vertex uses it. A
            // node index outside the document cannot be recorded in the slot table, so it gets a
            // new entry each time.
            if (p < 0) {
                prim_node[t] = node;
                prim_mat[t] = ibm[k];
                if (node < d->node_count) slot[node] = (i32)t;
                remap[base + k] = t++;
            } else if (used[k] && !gltf_matrix_approx_equal(&ibm[k], &prim_mat[p])) {
                u32 e = 0;
                while (e < b && !(bind_node[e] == node && gltf_matrix_approx_equal(&bind_mat[e], &ibm[k]))) ++e;
                if (e == b) {
                    bind_node[b] = node;
                    bind_mat[b++] = ibm[k];
                }
                remap[base + k] = REF_BIND | e;
            } else {
                remap[base + k] = (u32)p;
            }
        }
        arena_temp_end(&ts);
        base += n;
    }

    // 4. the limit
    if ((u64)t + b > PALETTE_MAX) {
        QV_ERROR("assets", GLTF_SKIN_MSG_PALETTE_FULL, model_name, t + b);
        tctx_temp_end(&sc.temp);
        return 0;
    }

    // 5. vertex joints into the palette
    u64* skin_base = (u64*)a->alloc(a->user, ((u64)d->skin_count + 1) * 8, 8, 0);
    skin_base[0] = 0;
    for (u32 s = 0; s < d->skin_count; ++s) skin_base[s + 1] = skin_base[s] + d->skins[s].joint_count;
    for (u32 m = 0; m < d->mesh_count; ++m) {
        if (mesh_skin[m] < 0) continue;
        u32 s = (u32)mesh_skin[m], n = d->skins[s].joint_count;
        for (u32 p = 0; p < d->meshes[m].primitive_count; ++p) {
            GltfJointArray* j = &d->meshes[m].primitives[p].joints;
            for (u32 i = 0; i < j->count; ++i) {
                // A vertex joint beyond the skin's joint count is sent to palette entry 0. Bind
                // references are resolved here: with t = 40, bind 2 becomes index 42.
                u32 ref = j->data[i] < n ? remap[skin_base[s] + j->data[i]] : 0;
                j->data[i] = (u16)(ref & REF_BIND ? t + (ref & ~REF_BIND) : ref);
            }
        }
    }

    // 6. one skin
    u32 count = t + b;
    // The new skin comes from the caller's allocator because it outlives the scratch scope, and
    // the matrices are copied out of scratch for the same reason.
    GltfSkin* one = (GltfSkin*)allocator->alloc(allocator->user, sizeof(GltfSkin), 8, 1);
    one->name = d->skins[0].name;
    one->skeleton = d->skins[0].skeleton;
    one->joint_count = count;
    one->inverse_bind_matrix_count = count;
    one->joints = (u32*)allocator->alloc(allocator->user, ((u64)count + 1) * 4, 4, 0);
    one->inverse_bind_matrices = (f32*)allocator->alloc(allocator->user, ((u64)count + 1) * 64, 4, 0);
    for (u32 i = 0; i < t; ++i) {
        one->joints[i] = prim_node[i];
        memcpy(one->inverse_bind_matrices + (u64)i * 16, prim_mat[i].m, 64);
    }
    for (u32 i = 0; i < b; ++i) {
        one->joints[t + i] = bind_node[i];
        memcpy(one->inverse_bind_matrices + (u64)(t + i) * 16, bind_mat[i].m, 64);
    }
    u32 before = d->skin_count;
    // The swap comes last because the steps above still read the old skins' joint counts, name and
    // skeleton. Nodes that had a skin must then point to index 0, the only one left.
    d->skins = one;
    d->skin_count = 1;
    for (u32 n = 0; n < d->node_count; ++n)
        if (d->nodes[n].skin != GLTF_NONE) d->nodes[n].skin = 0;
    if (before > 1 || b > 0 || baked > 0) QV_INFO("assets", GLTF_SKIN_MSG_MERGED, model_name, before, t, b, baked);
    tctx_temp_end(&sc.temp);
    return 1;
}

// Reports the number of real joints, which is the position of the first repeated node. Entries
// after it must all be repeats: {4, 7, 9, 7, 4} gives 3 and passes, while {4, 7, 4, 9} gives 2 and
// fails because 9 is new. The count is written even on failure, and is 0 with no skins.
b32 gltf_import_skins_unified(const GltfImport* imp, u32* out_joint_count) {
    const GltfDocument* d = &imp->document;
    *out_joint_count = 0;
    if (!d->skin_count) return 1;
    const GltfSkin* skin = &d->skins[0];
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    u8* seen = (u8*)sc.allocator.alloc(sc.allocator.user, (u64)d->node_count + 1, 1, 1);
    u32 J = skin->joint_count;
    b32 ok = d->skin_count == 1;
    for (u32 i = 0; i < skin->joint_count; ++i) {
        u32 node = skin->joints[i];
        b32 was = node < d->node_count ? seen[node] : 0;
        if (J == skin->joint_count && was) J = i;
        if (J != skin->joint_count && !was) ok = 0;
        if (node < d->node_count) seen[node] = 1;
    }
    tctx_temp_end(&sc.temp);
    *out_joint_count = J;
    if (!ok) QV_ERROR("assets", GLTF_SKIN_MSG_NOT_UNIFIED);
    return ok;
}

// Searches only the first J entries, so a node resolves to its joint and never to one of the extra
// binds that repeat it.
static u32 first_joint_of(const GltfSkin* skin, u32 J, u32 node) {
    for (u32 k = 0; k < J; ++k)
        if (skin->joints[k] == node) return k;
    return GLTF_NONE;
}

// Expects the armature transform to be set already and joint_count to be the count from the
// unified check. When radii is given, it must cover the joints followed by the extra binds.
void gltf_import_write_skeleton(BlobBuilder* bb, ModelBlobAsset* root, const GltfImport* imp, const f32* radii,
                                u32 joint_count) {
    const GltfDocument* d = &imp->document;
    vec3 t, s;
    quat q;
    gltf_matrix_decompose(&root->armature_transform, &t, &q, &s);
    root->armature_translation = t;
    root->armature_rotation = q;
    // The armature scale is a single number, taken from the x axis.
    root->armature_scale = s.x;
    u32 J = d->skin_count ? joint_count : 0;
    u32 B = d->skin_count && d->skins[0].joint_count > J ? d->skins[0].joint_count - J : 0;
    JointBlobAsset* joints = (JointBlobAsset*)blob_builder_alloc_array(bb, &root->joints, sizeof(JointBlobAsset), 4,
                                                                      reflect_type_hash("JointBlobAsset"), J);
    root->joints.type_size = sizeof(JointBlobAsset);
    root->joints.typehash = reflect_type_hash("JointBlobAsset");
    StringBlob* names = (StringBlob*)blob_builder_alloc_array(bb, &root->joint_names, sizeof(StringBlob), 4,
                                                             reflect_type_hash("StringBlob"), J);
    root->joint_names.type_size = sizeof(StringBlob);
    root->joint_names.typehash = reflect_type_hash("StringBlob");
    u32* order = (u32*)blob_builder_alloc_array(bb, &root->joint_order, 4, 4, reflect_type_hash("u32"), J);
    root->joint_order.type_size = 4;
    root->joint_order.typehash = reflect_type_hash("u32");
    SkinBindBlobAsset* binds = (SkinBindBlobAsset*)blob_builder_alloc_array(
        bb, &root->skin_binds, sizeof(SkinBindBlobAsset), 4, reflect_type_hash("SkinBindBlobAsset"), B);
    root->skin_binds.type_size = sizeof(SkinBindBlobAsset);
    root->skin_binds.typehash = reflect_type_hash("SkinBindBlobAsset");
    // The arrays' element sizes and type hashes are already filled in by now, so a model without
    // skins still gets typed, empty arrays.
    if (!d->skin_count) return;
    const GltfSkin* skin = &d->skins[0];
    for (u32 m = 0; m < J; ++m) {
        u32 node = skin->joints[m];
        JointBlobAsset* jr = &joints[m];
        jr->inverse_bind_matrix = mat_at(skin, m);
        const GltfNode* g = node < d->node_count ? &d->nodes[node] : nullptr;
        u32 parent = g ? g->parent : GLTF_NONE;
        u32 pk = parent < d->node_count ? first_joint_of(skin, J, parent) : GLTF_NONE;
        // Only the direct parent node is considered. A joint whose parent node is not itself a
        // joint becomes a root with -1, even if a joint exists further up.
        jr->parent_index = pk == GLTF_NONE ? -1 : (i32)pk;
        jr->bound_radius = radii ? radii[m] : 0.0f;
        u32 child_count = 0;
        // Children that are joints are counted first because the blob array needs its size up
        // front; the second pass must apply the same test to fill exactly that many.
        for (u32 c = 0; g && c < g->child_count; ++c) child_count += first_joint_of(skin, J, g->children[c]) != GLTF_NONE;
        if (child_count) {
            u32* kids = (u32*)blob_builder_alloc_array(bb, &jr->children, 4, 4, reflect_type_hash("u32"), child_count);
            u32 k = 0;
            for (u32 c = 0; c < g->child_count; ++c) {
                u32 jk = first_joint_of(skin, J, g->children[c]);
                if (jk != GLTF_NONE) kids[k++] = jk;
            }
            jr->children.type_size = 4;
            jr->children.typehash = reflect_type_hash("u32");
        }
    }
    for (u32 m = 0; m < J; ++m) {
        u32 node = skin->joints[m];
        const char* name = node < d->node_count ? d->nodes[node].name : nullptr;
        if (name && name[0]) blob_builder_push_string(bb, &names[m], name, (u32)strlen(name));
    }
    ScratchScope sc;
    tctx_scratch_begin(&sc, bb->scope.arena);
    u8* placed = (u8*)sc.allocator.alloc(sc.allocator.user, (u64)J + 1, 1, 1);
    i32* parents = (i32*)sc.allocator.alloc(sc.allocator.user, ((u64)J + 1) * 4, 4, 0);
    for (u32 m = 0; m < J; ++m) parents[m] = joints[m].parent_index;
    u32 done = 0;
    u32* ord = (u32*)sc.allocator.alloc(sc.allocator.user, ((u64)J + 1) * 4, 4, 0);
    // Orders joints so that a parent precedes its children, taking in each pass those whose parent
    // is already placed. With parents {2, -1, 1}, the first pass places 1 and then 2, the second
    // places 0, giving {1, 2, 0}.
    while (done < J) {
        u32 before = done;
        for (u32 m = 0; m < J; ++m)
            if (!placed[m] && (parents[m] < 0 || placed[parents[m]])) {
                placed[m] = 1;
                ord[done++] = m;
            }
        // A pass that places nothing means the remaining joints wait on each other in a loop. They
        // are appended in index order so that the outer loop ends and the order still lists each
        // joint once.
        if (done == before)
            for (u32 m = 0; m < J; ++m)
                if (!placed[m]) {
                    placed[m] = 1;
                    ord[done++] = m;
                }
    }
    if (J) memcpy(order, ord, (u64)J * 4);
    tctx_temp_end(&sc.temp);
    for (u32 m = 0; m < B; ++m) {
        SkinBindBlobAsset* br = &binds[m];
        br->inverse_bind_matrix = mat_at(skin, J + m);
        // Links the extra bind to the joint that shares its node; if none is found it falls back
        // to joint 0.
        u32 jk = first_joint_of(skin, J, skin->joints[J + m]);
        br->joint = jk == GLTF_NONE ? 0 : jk;
        br->bound_radius = radii ? radii[J + m] : 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Clip rig

void gltf_import_rig_alloc(GltfImportRig* rig, u32 n, Allocator* allocator) {
    u32 cap = n ? n : 1;
    rig->count = n;
    rig->node = (u32*)allocator->alloc(allocator->user, (u64)cap * 4, 4, 1);
    rig->rest = (GltfRigPose*)allocator->alloc(allocator->user, (u64)cap * sizeof(GltfRigPose), 4, 1);
    rig->parent = (i32*)allocator->alloc(allocator->user, (u64)cap * 4, 4, 1);
}

// Keeps one scale, from the x axis, and snaps near-identity parts so that rounding from matrix
// inversion does not leave tiny offsets. A scale of 1.00005 becomes 1 while 1.001 is kept.
GltfRigPose gltf_rig_pose_from_matrix(const mat4* m) {
    GltfRigPose p;
    vec3 s;
    gltf_matrix_decompose(m, &p.translation, &p.rotation, &s);
    p.scale = s.x;
    // Written as a negated >= so that a NaN scale also becomes 1.
    if (!(fabsf(p.scale - 1.0f) >= 1e-4f)) p.scale = 1.0f;
    vec3 t = p.translation;
    if (sqrtf(t.x * t.x + t.y * t.y + t.z * t.z) < 1e-6f) p.translation = {0, 0, 0};
    // A w of -1 is the same rotation as a w of 1, so both become the identity quaternion.
    if (fabsf(fabsf(p.rotation.w) - 1.0f) < 1e-6f) p.rotation = {0, 0, 0, 1};
    return p;
}

// Needs the rig's node list filled in first. A parent is found only if the direct parent node is
// in the rig; otherwise the entry is a root with -1.
void gltf_import_rig_parents(const GltfImport* imp, GltfImportRig* rig) {
    const GltfDocument* d = &imp->document;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    i32* table = (i32*)sc.allocator.alloc(sc.allocator.user, ((u64)d->node_count + 1) * 4, 4, 0);
    for (u32 n = 0; n < d->node_count; ++n) table[n] = -1;
    for (u32 i = 0; i < rig->count; ++i)
        if (rig->node[i] < d->node_count) table[rig->node[i]] = (i32)i;
    for (u32 i = 0; i < rig->count; ++i) {
        u32 g = rig->node[i];
        u32 p = g < d->node_count ? d->nodes[g].parent : GLTF_NONE;
        rig->parent[i] = p < d->node_count ? table[p] : -1;
    }
    tctx_temp_end(&sc.temp);
}

// Needs a skin with at least J joints. Rig entry i is palette joint i, so indices agree with the
// skeleton. The rest pose comes from the bind matrices, not from the node transforms.
GltfImportRig gltf_import_rig_from_skin(const GltfImport* imp, u32 J, Allocator* allocator) {
    GltfImportRig rig = {};
    const GltfSkin* skin = &imp->document.skins[0];
    gltf_import_rig_alloc(&rig, J, allocator);
    for (u32 i = 0; i < J; ++i) rig.node[i] = skin->joints[i];
    gltf_import_rig_parents(imp, &rig);
    for (u32 i = 0; i < J; ++i) {
        mat4 B = i < skin->inverse_bind_matrix_count ? inverse4(mat_at(skin, i)) : identity4();
        i32 p = rig.parent[i];
        mat4 local = B;
        if (p >= 0 && (u32)p < skin->inverse_bind_matrix_count) {
            mat4 pi = mat_at(skin, (u32)p);
            // The parent's inverse bind matrix takes the joint's model-space bind pose into the
            // parent's space. A parent at y = 1 and a child at y = 3 give 3 - 1 = 2. A root keeps
            // its full model-space pose.
            local = animation_mat4_mul(&pi, &B);
        }
        rig.rest[i] = gltf_rig_pose_from_matrix(&local);
    }
    return rig;
}

GltfImportRig gltf_import_rig_from_animations(const GltfImport* imp, const char* model_name, Allocator* allocator) {
    const GltfDocument* d = &imp->document;
    u32 N = d->node_count;
    ScratchScope sc;
    tctx_scratch_begin(&sc, allocator_get_arena(allocator));
    u8* marked = (u8*)sc.allocator.alloc(sc.allocator.user, (u64)N + 1, 1, 1);
    u32* depth = (u32*)sc.allocator.alloc(sc.allocator.user, ((u64)N + 1) * 4, 4, 1);
    for (u32 an = 0; an < d->animation_count; ++an)
        for (u32 c = 0; c < d->animations[an].channel_count; ++c) {
            u32 n = d->animations[an].channels[c].node;
            // Walks from an animated node to the root, marking ancestors. Reaching a marked node
            // ends the walk, since an earlier walk already continued from there; this also stops
            // at a parent loop.
            for (u32 steps = 0; n < N && !marked[n] && steps < N + 1; ++steps) {
                marked[n] = 1;
                n = d->nodes[n].parent;
            }
        }
    u32 count = 0, max_depth = 0;
    for (u32 n = 0; n < N; ++n) {
        if (!marked[n]) continue;
        ++count;
        u32 k = 0;
        // Depth is the number of ancestors; the bound on k ends the count if parents form a loop.
        for (u32 p = d->nodes[n].parent; p < N && k < N + 1; p = d->nodes[p].parent) ++k;
        depth[n] = k;
        if (k > max_depth) max_depth = k;
    }
    GltfImportRig rig = {};
    gltf_import_rig_alloc(&rig, count, allocator);
    u32 i = 0;
    // Filling level by level puts parents before their children, and nodes of equal depth stay in
    // document order.
    for (u32 level = 0; level <= max_depth && i < count; ++level)
        for (u32 n = 0; n < N; ++n)
            if (marked[n] && depth[n] == level) rig.node[i++] = n;
    tctx_temp_end(&sc.temp);
    gltf_import_rig_parents(imp, &rig);
    for (u32 j = 0; j < rig.count; ++j) {
        const GltfNode* g = &d->nodes[rig.node[j]];
        mat4 m = gltf_node_local_matrix(g);
        rig.rest[j] = gltf_rig_pose_from_matrix(&m);
        f32 len[3];
        for (u32 c = 0; c < 3; ++c)
            len[c] = sqrtf(m.m[c * 4] * m.m[c * 4] + m.m[c * 4 + 1] * m.m[c * 4 + 1] + m.m[c * 4 + 2] * m.m[c * 4 + 2]);
        f32 L = len[0];
        // The column lengths are the axis scales, compared with x at a relative tolerance of 1e-4.
        // Scales of 2, 2 and 2.001 warn, since 0.001 exceeds 0.0002. The pose itself still uses x.
        if (fabsf(len[1] - L) > L * 1e-4f || fabsf(len[2] - L) > L * 1e-4f)
            QV_WARN("assets", GLTF_SKIN_MSG_NON_UNIFORM, model_name, g->name ? g->name : "?");
    }
    return rig;
}

// Skins take precedence: if the document has one, only its joints form the rig. On failure the
// output stays cleared.
b32 gltf_import_build_rig(const GltfImport* imp, const char* model_name, Allocator* allocator, GltfImportRig* out) {
    *out = {};
    if (imp->document.skin_count) {
        u32 J = 0;
        if (!gltf_import_skins_unified(imp, &J)) return 0;
        *out = gltf_import_rig_from_skin(imp, J, allocator);
        return 1;
    }
    *out = gltf_import_rig_from_animations(imp, model_name, allocator);
    return 1;
}
