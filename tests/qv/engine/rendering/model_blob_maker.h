// Cooked models for the tests of the renderer and of its ECS bridge: a ModelBlobAsset with its
// mesh, submesh, joint, skin-bind and node tables laid out behind the root.
//
//   std::vector<u8> bytes = model_blob({MeshSpec{{SubSpec{&grid, 0}}, 0}}, 0, 0);
#pragma once

#include <string.h>

#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/lib/mesh_blob.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"

// Assembles a whole model in one byte buffer: the root first, then the tables it points to, then
// the mesh, submesh and node contents. The spec structs only describe the input, and model_blob
// copies what they refer to, submesh streams included. Tables are tracked by offset and not by
// pointer, because later appends grow the buffer. The asset header is filled in at the end, when
// the total size is known.
struct SubSpec {
    const TestSubmeshBlob* blob;
    u32 flags;
    const char* material = nullptr;  // the material reference's path
    u64 material_handle = 0;         // as the asset system resolves it
    const char* name = nullptr;      // the submesh's name; null = empty
};
struct MeshSpec {
    std::vector<SubSpec> subs;
    // Stored as given; model_blob neither adds the one nor checks it against the joint count.
    u32 attach_plus_one;
};
struct NodeSpec {
    const char* name;  // null = empty
    u32 flags;         // MODEL_NODE_FLAG_*
    vec3 position;     // in model space
    quat rotation;
    vec3 scale;
};

// A skeleton for model_blob: parents (negative for roots, parents listed first), inverse bind
// matrices (empty: identity), names (may be shorter than the joints) and one bound radius.
struct SkeletonSpec {
    std::vector<i32> parents;
    std::vector<mat4> inverse_binds;
    std::vector<const char*> names;
    f32 radius = 0.5f;
};

inline std::vector<u8> model_blob(const std::vector<MeshSpec>& meshes, u32 joints, u32 binds,
                                  const std::vector<NodeSpec>& nodes = {}, const SkeletonSpec* skeleton = nullptr) {
    // A skeleton overrides the joints argument, so its parents list decides how many joints there
    // are.
    if (skeleton) joints = (u32)skeleton->parents.size();
    BlobBytes b(sizeof(ModelBlobAsset));
    const u32 n = (u32)meshes.size();
    const u32 mt = b.append(nullptr, n * (u32)sizeof(MeshBlobAsset));
    if (n) b.ptr(offsetof(ModelBlobAsset, meshes), mt, n * (u32)sizeof(MeshBlobAsset), "MeshBlobAsset", sizeof(MeshBlobAsset));
    if (joints) {
        const u32 jt = b.append(nullptr, joints * (u32)sizeof(JointBlobAsset));
        b.ptr(offsetof(ModelBlobAsset, joints), jt, joints * (u32)sizeof(JointBlobAsset), "JointBlobAsset", sizeof(JointBlobAsset));
    }
    if (joints) {  // every joint in index order, as a skeleton's evaluation order
        // Index order works as an evaluation order because a skeleton lists parents before their
        // children.
        std::vector<u32> order(joints);
        for (u32 j = 0; j < joints; ++j) order[j] = j;
        const u32 ot = b.append(order.data(), joints * 4);
        b.ptr(offsetof(ModelBlobAsset, joint_order), ot, joints * 4, "u32", 4);
    }
    if (skeleton && joints) {
        ModelBlobAsset* root = b.at<ModelBlobAsset>(0);
        root->armature_rotation = quat{0, 0, 0, 1};
        root->armature_scale = 1.0f;
        // Recovers the joint table's position from the root: the field's own offset plus the
        // relative offset stored in it.
        const u32 jt = (u32)(offsetof(ModelBlobAsset, joints) + b.at<BlobPtr>(offsetof(ModelBlobAsset, joints))->offset);
        for (u32 j = 0; j < joints; ++j) {
            JointBlobAsset* joint = b.at<JointBlobAsset>(jt + j * (u32)sizeof(JointBlobAsset));
            joint->parent_index = skeleton->parents[j];
            joint->bound_radius = skeleton->radius;
            // Elements 0, 5, 10 and 15 are the diagonal, giving identity. Joints beyond the end of
            // inverse_binds keep it.
            for (u32 i = 0; i < 4; ++i) joint->inverse_bind_matrix.m[5 * i] = 1.0f;
            if (j < skeleton->inverse_binds.size()) joint->inverse_bind_matrix = skeleton->inverse_binds[j];
        }
        // Counts names, not joints, so the name table can be shorter than the joint table. It
        // hides the outer n, the mesh count, only within this block.
        const u32 n = (u32)skeleton->names.size();
        if (n) {
            const u32 nt = b.append(nullptr, n * (u32)sizeof(StringBlob));
            b.ptr(offsetof(ModelBlobAsset, joint_names), nt, n * (u32)sizeof(StringBlob), "StringBlob", sizeof(StringBlob));
            for (u32 j = 0; j < n; ++j) b.str(nt + j * (u32)sizeof(StringBlob), skeleton->names[j]);
        }
    }
    // Only the number of binds is chosen by the caller; no field of the records is set here.
    if (binds) {
        const u32 bt = b.append(nullptr, binds * (u32)sizeof(SkinBindBlobAsset));
        b.ptr(offsetof(ModelBlobAsset, skin_binds), bt, binds * (u32)sizeof(SkinBindBlobAsset), "SkinBindBlobAsset",
              sizeof(SkinBindBlobAsset));
    }
    for (u32 k = 0; k < n; ++k) {
        const u32 rec = mt + k * (u32)sizeof(MeshBlobAsset);
        b.at<MeshBlobAsset>(rec)->attach_joint_plus_one = meshes[k].attach_plus_one;
        for (u32 i = 0; i < 4; ++i) b.at<MeshBlobAsset>(rec)->attach_local.m[5 * i] = 1.0f;
        const u32 s = (u32)meshes[k].subs.size();
        const u32 st = b.append(nullptr, s * (u32)sizeof(SubMeshBlobAsset));
        if (s) b.ptr(rec + offsetof(MeshBlobAsset, submeshes), st, s * (u32)sizeof(SubMeshBlobAsset), "SubMeshBlobAsset",
                     sizeof(SubMeshBlobAsset));
        for (u32 i = 0; i < s; ++i) {
            const u32 srec = st + i * (u32)sizeof(SubMeshBlobAsset);
            const SubSpec& spec = meshes[k].subs[i];
            const SubMeshBlobAsset* src = spec.blob->get();
            // The copied record still carries offsets that fit the source blob. The name and
            // material are therefore reset, and each non-empty stream is copied and pointed to
            // anew below.
            memcpy(b.at<SubMeshBlobAsset>(srec), src, sizeof(SubMeshBlobAsset));
            b.at<SubMeshBlobAsset>(srec)->flags = spec.flags;
            b.at<SubMeshBlobAsset>(srec)->name = {};
            b.at<SubMeshBlobAsset>(srec)->material = {};
            if (spec.name) b.str(srec + offsetof(SubMeshBlobAsset, name), spec.name);
            // Without a path the reference stays empty, and material_handle is ignored.
            if (spec.material) {
                b.str(srec + offsetof(SubMeshBlobAsset, material), spec.material);
                b.at<SubMeshBlobAsset>(srec)->material.typehash = reflect_type_hash("MaterialBlobAsset");
                b.at<SubMeshBlobAsset>(srec)->material.handle = spec.material_handle;
            }
            for (u32 field : {(u32)offsetof(SubMeshBlobAsset, compressed_indices), (u32)offsetof(SubMeshBlobAsset, compressed_vertices)}) {
                // Read from src and not from the copy, since the offset leads to the stream only
                // from the field's address in the source blob.
                const BlobPtr* p = (const BlobPtr*)((const u8*)src + field);
                if (!p->size) continue;
                const u32 at = b.append((const u8*)p + p->offset, p->size);
                b.ptr(srec + field, at, p->size, "u8", 1);
            }
        }
    }
    if (!nodes.empty()) {
        const u32 count = (u32)nodes.size();
        const u32 nt = b.append(nullptr, count * (u32)sizeof(ModelNodeBlobAsset));
        b.ptr(offsetof(ModelBlobAsset, nodes), nt, count * (u32)sizeof(ModelNodeBlobAsset), "ModelNodeBlobAsset",
              sizeof(ModelNodeBlobAsset));
        for (u32 i = 0; i < count; ++i) {
            const u32 rec = nt + i * (u32)sizeof(ModelNodeBlobAsset);
            ModelNodeBlobAsset* node = b.at<ModelNodeBlobAsset>(rec);
            // Each node is a root with no mesh. With no parent, its local and model transforms are
            // the same, so one set of values fills both.
            node->parent = -1;
            node->mesh = 0xFFFFFFFFu;
            node->flags = nodes[i].flags;
            node->model_position = node->local_position = nodes[i].position;
            node->model_rotation = node->local_rotation = nodes[i].rotation;
            node->model_scale = node->local_scale = nodes[i].scale;
            if (nodes[i].name) b.str(rec + offsetof(ModelNodeBlobAsset, name), nodes[i].name);
        }
    }
    // The header shares offset 0 with the root. It is fetched after the last append, so the
    // pointer is current and asset_size covers everything in the buffer.
    BlobAssetHeader* h = b.at<BlobAssetHeader>(0);
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_type_hash = reflect_type_hash("ModelBlobAsset");
    h->asset_size = b.b.size();
    return b.b;
}
