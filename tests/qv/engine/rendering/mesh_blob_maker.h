// Cooked submeshes for the renderer's tests: a record with its two byte arrays laid out behind it,
// from hand-made streams or from the importer's own encoder.
#pragma once

#include <string.h>

#include <vector>

#include "qv/src/engine/import/mesh_import.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/entropy16.h"
#include "qv/src/lib/formats/gltf.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/reflect.h"
#include "tests/support/test_arena.h"

// Builds submesh and mesh records in flat memory for tests, where a BlobPtr stores its offset from
// its own address. make_submesh_blob lays given bytes behind a record; TestMeshPrim::cook gets
// such bytes by running vertex arrays through the importer, and the grid and box makers fill those
// arrays. The encode functions and make_container produce streams by hand. make_mesh uses
// MeshBlobWriter to write a whole mesh with blendshape targets, whose streams come from
// encode_residuals.
struct TestSubmeshBlob {
    std::vector<u32> words;  // 4-byte aligned storage of the record and its arrays
    // Points into words, so it lasts only until words reallocates or is destroyed. A copied
    // TestSubmeshBlob still finds its own arrays, because their offsets are relative.
    const SubMeshBlobAsset* get() const { return (const SubMeshBlobAsset*)words.data(); }
    SubMeshBlobAsset* get() { return (SubMeshBlobAsset*)words.data(); }
};

// header's arrays are replaced by the given bytes (empty stays empty).
inline TestSubmeshBlob make_submesh_blob(SubMeshBlobAsset header, const std::vector<u8>& indices,
                                         const std::vector<u8>& vertices) {
    // Rounds the index bytes up to a multiple of 4 so that the vertex bytes start aligned: 5 index
    // bytes take up 8.
    const u32 ipad = ((u32)indices.size() + 3) & ~3u;
    TestSubmeshBlob b;
    b.words.assign((sizeof(SubMeshBlobAsset) + ipad + vertices.size() + 3) / 4 + 1, 0);
    u8* base = (u8*)b.words.data();
    // Offsets in the incoming header are relative to the place it was copied from and mean nothing
    // here. An array that stays empty keeps this cleared field.
    header.name = {};
    header.compressed_indices = {};
    header.compressed_vertices = {};
    auto place = [&](BlobPtr* field, u32 at, const std::vector<u8>& bytes) {
        if (bytes.empty()) return;
        memcpy(base + at, bytes.data(), bytes.size());
        // header ends up at byte 0 of the blob, so a field's position in header is also its
        // position there. A field at byte 40 with data at byte 200 stores 160.
        field->offset = (i32)(at - (u32)((u8*)field - (u8*)&header));
        field->size = (u32)bytes.size();
        field->type_size = 1;
        field->typehash = reflect_type_hash("u8");
    };
    place(&header.compressed_indices, sizeof(SubMeshBlobAsset), indices);
    place(&header.compressed_vertices, sizeof(SubMeshBlobAsset) + ipad, vertices);
    // Copied last, because place fills in the pointers in header and not in the blob.
    memcpy(base, &header, sizeof(header));
    return b;
}

inline std::vector<u8> encode_index_stream(const std::vector<u16>& idx) {
    TestArena arena;
    // Sized for the worst case, then cut to the byte count the encoder returns.
    std::vector<u8> s(mesh_index_buffer_bound((u32)idx.size()));
    s.resize(mesh_encode_index_buffer(idx.data(), (u32)idx.size(), s.data(), &arena.allocator));
    return s;
}

inline std::vector<u8> encode_residuals(const std::vector<i16>& values) {
    TestArena arena;
    // The extra byte gives the encoder a real buffer even if the bound is 0.
    std::vector<u8> s(entropy16_bound((u32)values.size()) + 1);
    s.resize(entropy16_encode(values.data(), (u32)values.size(), s.data(), &arena.allocator));
    return s;
}

// A vertex container of the given streams (sizes table first).
inline std::vector<u8> make_container(const std::vector<std::vector<u8>>& streams) {
    // The count and one u32 size per stream, with the streams packed behind them unpadded. Streams
    // of 3 and 5 bytes start at 12 and 15, for 20 bytes in all.
    std::vector<u8> out(4 + 4 * streams.size());
    u32 n = (u32)streams.size();
    memcpy(out.data(), &n, 4);
    for (u32 i = 0; i < n; ++i) {
        u32 size = (u32)streams[i].size();
        // out.data() is fetched anew for each stream, since the insert below can move the storage.
        memcpy(out.data() + 4 + 4 * i, &size, 4);
        out.insert(out.end(), streams[i].begin(), streams[i].end());
    }
    return out;
}

// A primitive over caller-held vectors, cooked by the importer.
struct TestMeshPrim {
    std::vector<f32> positions, normals, tangents, uv0, uv1, colors, weights;
    std::vector<u16> joints, indices;
    std::vector<u32> remap;  // source vertex -> cooked vertex

    TestSubmeshBlob cook() {
        GltfPrimitive prim{};
        prim.mode = GLTF_MODE_TRIANGLES;
        // positions alone sets the vertex count; the other arrays are not checked against it.
        prim.vertex_count = (u32)positions.size() / 3;
        prim.positions = {(u32)positions.size(), positions.data()};
        prim.normals = {(u32)normals.size(), normals.data()};
        prim.tangents = {(u32)tangents.size(), tangents.data()};
        prim.texcoords0 = {(u32)uv0.size(), uv0.data()};
        prim.texcoords1 = {(u32)uv1.size(), uv1.data()};
        prim.colors = {(u32)colors.size(), colors.data()};
        prim.weights = {(u32)weights.size(), weights.data()};
        prim.joints = {(u32)joints.size(), joints.data()};
        prim.index_count = (u32)indices.size();
        // This size is in bytes, two per u16 index, where the arrays above give element counts.
        prim.indices = {(u32)indices.size() * 2, indices.data()};
        prim.material = GLTF_NONE;
        // One entry more than there are vertices, so remap.data() is real storage even for an
        // empty primitive.
        remap.assign(prim.vertex_count + 1, 0);
        BlobBuilder b = blob_builder_begin(0);
        // The record is the first allocation, so the linearized blob can be read as a
        // SubMeshBlobAsset from its start.
        SubMeshBlobAsset* s = (SubMeshBlobAsset*)blob_builder_alloc(&b, sizeof(SubMeshBlobAsset), 8);
        gltf_import_submesh(&b, s, &prim, nullptr, nullptr, remap.data(), nullptr, nullptr, 0);
        const SubMeshBlobAsset* r = (const SubMeshBlobAsset*)blob_builder_linearize(&b);
        // Takes the BlobPtr by reference because the offset counts from the field's own address; a
        // copy would lead elsewhere.
        auto bytes = [](const BlobPtr& p) {
            const u8* d = (const u8*)&p + p.offset;
            return std::vector<u8>(d, d + p.size);
        };
        // Copies record and arrays out while the builder that produced r is still open.
        TestSubmeshBlob out = make_submesh_blob(*r, bytes(r->compressed_indices), bytes(r->compressed_vertices));
        blob_builder_end(&b);
        return out;
    }
};

// An n x n grid of vertices in the xy plane (two triangles per cell), normals +z, uv = xy / n;
// skinned: joint (v * 37) % joint_span on the first influence, weights (0.75, 0.25, 0, 0).
inline TestMeshPrim make_grid_prim(u32 n, b32 skinned, u32 joint_span = 300) {
    TestMeshPrim p;
    for (u32 y = 0; y < n; ++y)
        for (u32 x = 0; x < n; ++x) {
            u32 v = y * n + x;
            p.positions.insert(p.positions.end(), {(f32)x * 0.5f - 1.0f, (f32)y * 0.25f, 0.1f * (f32)((x + y) % 3)});
            p.normals.insert(p.normals.end(), {0.0f, 0.6f, 0.8f});
            p.uv0.insert(p.uv0.end(), {(f32)x / (f32)n, (f32)y / (f32)n});
            if (skinned) {
                // With the default span, joints can exceed 255: vertex 8 gives 296, vertex 10
                // gives 370 % 300 = 70. joint_span must not be 0 for a skinned grid.
                p.joints.insert(p.joints.end(), {(u16)((v * 37) % joint_span), (u16)(v % 7), 0, 0});
                p.weights.insert(p.weights.end(), {0.75f, 0.25f, 0.0f, 0.0f});
            }
        }
    // Written as y + 1 < n because n - 1 would wrap around for n = 0.
    for (u32 y = 0; y + 1 < n; ++y)
        for (u32 x = 0; x + 1 < n; ++x) {
            // Indices are 16-bit, so n can be at most 256 before they wrap. With n = 4, the cell
            // at x = 1, y = 2 has corners 9, 10, 13 and 14.
            u16 a = (u16)(y * n + x), b = (u16)(a + 1), c = (u16)(a + n), d = (u16)(c + 1);
            p.indices.insert(p.indices.end(), {a, b, c, b, d, c});
        }
    return p;
}

// A cube from -1 to 1 on each axis: four vertices per face with the face's normal, uv over each face.
inline TestMeshPrim make_box_prim() {
    TestMeshPrim p;
    for (u32 f = 0; f < 6; ++f) {
        // Faces come in pairs per axis, positive side first: face 3 is axis 1 with sign -1, the
        // side at y = -1.
        const u32 axis = f / 2;
        const f32 sign = (f % 2) ? -1.0f : 1.0f;
        f32 n[3] = {0, 0, 0};
        n[axis] = sign;
        // Two tangent axes, ordered so that the corners wind counter-clockwise seen from outside.
        const u32 ua = (axis + 1) % 3, va = (axis + 2) % 3;
        // Read before this face's corners are appended, so it is the index of the first one.
        const u16 base = (u16)(p.positions.size() / 3);
        const f32 corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            f32 v[3];
            v[axis] = sign;
            // Mirroring one tangent axis on negative faces reverses the winding, which would
            // otherwise face inward there.
            v[ua] = c[0] * sign;
            v[va] = c[1];
            p.positions.insert(p.positions.end(), {v[0], v[1], v[2]});
            p.normals.insert(p.normals.end(), {n[0], n[1], n[2]});
            p.uv0.insert(p.uv0.end(), {(c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f});
        }
        p.indices.insert(p.indices.end(), {base, (u16)(base + 1), (u16)(base + 2), base, (u16)(base + 2), (u16)(base + 3)});
    }
    return p;
}

// A mesh blob written by hand: records at fixed offsets, arrays appended behind them.
struct MeshBlobWriter {
    std::vector<u8> bytes;
    // Appends at the next multiple of 4 and returns the offset, which stays valid when bytes
    // reallocates. Null data leaves the range zeroed. With 10 bytes present, a push of 6 lands at
    // 12.
    u32 push(const void* data, u32 size) {
        u32 at = ((u32)bytes.size() + 3) & ~3u;
        bytes.resize(at + size);
        if (data) memcpy(bytes.data() + at, data, size);
        return at;
    }
    // Both positions count from the start of bytes, and the field must already have been pushed.
    void point(u32 field_at, u32 data_at, u32 size, u32 type_size, const char* type) {
        BlobPtr p = {(i32)(data_at - field_at), size, type_size, reflect_type_hash(type)};
        memcpy(bytes.data() + field_at, &p, sizeof p);
    }
};

struct TargetSpec {
    u32 submesh;
    std::vector<i16> index_diffs;
    std::vector<i16> codes;  // x, y, z per affected vertex
};

// submesh_vertices: vertex count of each submesh; targets: each a list of target-submesh entries.
inline std::vector<u32> make_mesh(const std::vector<u32>& submesh_vertices, const std::vector<std::vector<TargetSpec>>& targets) {
    MeshBlobWriter w;
    w.push(nullptr, sizeof(MeshBlobAsset));
    std::vector<SubMeshBlobAsset> subs(submesh_vertices.size());
    for (size_t i = 0; i < subs.size(); ++i) subs[i].vertex_count = submesh_vertices[i];
    u32 subs_at = w.push(subs.data(), (u32)(subs.size() * sizeof(SubMeshBlobAsset)));
    w.point(offsetof(MeshBlobAsset, submeshes), subs_at, (u32)(subs.size() * sizeof(SubMeshBlobAsset)),
            sizeof(SubMeshBlobAsset), "SubMeshBlobAsset");
    if (!targets.empty()) {
        u32 targets_at = w.push(nullptr, (u32)(targets.size() * sizeof(BlendshapeTarget)));
        w.point(offsetof(MeshBlobAsset, blendshape_targets), targets_at, (u32)(targets.size() * sizeof(BlendshapeTarget)),
                sizeof(BlendshapeTarget), "BlendshapeTarget");
        for (size_t t = 0; t < targets.size(); ++t) {
            const u32 n = (u32)targets[t].size();
            u32 list_at = w.push(nullptr, n * sizeof(BlendshapeTargetSubmesh));
            w.point(targets_at + (u32)(t * sizeof(BlendshapeTarget)) + offsetof(BlendshapeTarget, submeshes), list_at,
                    n * (u32)sizeof(BlendshapeTargetSubmesh), sizeof(BlendshapeTargetSubmesh), "BlendshapeTargetSubmesh");
            for (u32 j = 0; j < n; ++j) {
                const TargetSpec& spec = targets[t][j];
                const u32 rec = list_at + j * (u32)sizeof(BlendshapeTargetSubmesh);
                BlendshapeTargetSubmesh r{};
                r.submesh_index = spec.submesh;
                r.affected_vertex_count = (u32)spec.index_diffs.size();
                r.delta_min = {-1.0f, 0.0f, 10.0f};
                r.delta_extent = {2.0f, 4.0f, 1.0f};
                // The whole record goes in before the two point calls, which write into it;
                // copying it afterwards would wipe their pointers.
                memcpy(w.bytes.data() + rec, &r, sizeof r);
                std::vector<u8> is = encode_residuals(spec.index_diffs), ds = encode_residuals(spec.codes);
                u32 ia = w.push(is.data(), (u32)is.size());
                w.point(rec + offsetof(BlendshapeTargetSubmesh, compressed_indices), ia, (u32)is.size(), 1, "u8");
                u32 da = w.push(ds.data(), (u32)ds.size());
                w.point(rec + offsetof(BlendshapeTargetSubmesh, compressed_deltas), da, (u32)ds.size(), 1, "u8");
            }
        }
    }
    // Moves the bytes into u32 storage for alignment, rounding up: 18 bytes become 5 words. The
    // relative offsets survive the move.
    std::vector<u32> out((w.bytes.size() + 3) / 4);
    memcpy(out.data(), w.bytes.data(), w.bytes.size());
    return out;
}

