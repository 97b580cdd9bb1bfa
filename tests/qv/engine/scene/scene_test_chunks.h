// Test support of the scene tests: cooked chunk, prefab and scene blobs laid out by hand, a
// world with an asset system, and registration of blobs as ready assets.
#pragma once

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "tests/qv/engine/scene/scene_test_types.h"
#include "tests/qv/lib/test_reflect_types.h"

// Turns small test descriptions into the bytes of cooked chunk, prefab and scene blobs, so that a
// test decides what is stored without running the cook. A test fills a TestChunk, test_chunk_bytes
// lays it out through TestBlobWriter, and test_register copies the result into an asset system.
// Space is reserved before it is filled, and places are kept as offsets because each push may move
// the buffer. Links are relative to the field that holds them, so a finished blob can be copied
// elsewhere. Row i of a column belongs to entry i of its block's sids.
struct TestColumn {
    std::string name;
    u32 size;
    std::vector<u8> rows;
    i32 flags = -1;  // -1: from the running type
    std::vector<std::vector<u32>> arrays;  // per row: a u32 blob array stored at the row's start
};

// Copies the rows byte for byte, so T has to be plain data, and bool will not do because
// std::vector<bool> has no data(). T and name are not tied together:
// test_column<u32>("SceneTestGrown", {7}) makes a column with 4-byte rows for a component that is
// now 8 bytes.
template <typename T>
TestColumn test_column(const char* name, const std::vector<T>& rows) {
    TestColumn c;
    c.name = name;
    c.size = (u32)sizeof(T);
    const u8* bytes = (const u8*)rows.data();
    c.rows.assign(bytes, bytes + rows.size() * sizeof(T));
    return c;
}

struct TestBlock {
    std::vector<u64> sids;
    std::vector<TestColumn> columns;
    // Written to the block as it stands; SCENE_DEP_NONE marks a block without a prefab dependency.
    u32 prefab_dep = SCENE_DEP_NONE;
};

// One override of an instance record: the row of component `name`, the spans it replaces
// (none: the whole component is added).
struct TestOverride {
    u64 target_sid;
    std::string name;
    std::vector<u8> row;
    std::vector<PrefabFieldSpan> spans;
    u32 flags = 0;
};

// The row holds the whole component even when spans names only some of its fields; data_size is
// later taken from the row's length.
template <typename T>
TestOverride test_override(u64 target_sid, const char* name, const T& value, std::vector<PrefabFieldSpan> spans = {},
                           u32 flags = 0) {
    // Positional initialisation: the arguments follow the member order of TestOverride, so
    // reordering the members means changing this line too.
    TestOverride o{target_sid, name, {}, spans, flags};
    const u8* bytes = (const u8*)&value;
    o.row.assign(bytes, bytes + sizeof(T));
    return o;
}

struct TestInstanceRecord {
    u64 instance_sid;
    std::vector<TestOverride> overrides;
    std::vector<u64> removed;
    std::vector<PrefabRemovedComponent> removed_components;
};

// With prefab set, the blob gets the larger PrefabBlobAsset root, root_sid is stored and the
// header carries the prefab type; otherwise root_sid is ignored.
struct TestChunk {
    std::vector<TestInstanceRecord> records;
    std::vector<std::string> deps;
    std::vector<TestBlock> blocks;
    std::vector<u64> externals;
    u64 root_sid = 0;
    bool prefab = false;
};

// Byte writer with offsets only (the vector moves as it grows).
struct TestBlobWriter {
    std::vector<u8> b;
    // Pads with zeros up to align, appends n bytes and returns their offset. At size 13 with align
    // 8, three zero bytes go in and 16 is returned. A null p leaves the new bytes zero, which is
    // how tables are reserved before their entries are known. Pointers taken from at() before a
    // push may dangle after it, so callers keep offsets and call at() again.
    u32 push(const void* p, size_t n, u32 align) {
        while (b.size() % align) b.push_back(0);
        const u32 at = (u32)b.size();
        b.resize(b.size() + n);
        if (p && n) memcpy(b.data() + at, p, n);
        return at;
    }
    template <typename T>
    T* at(u32 off) { return (T*)(b.data() + off); }
    // Stores the distance from the field itself, not from the start of the blob: a field at 40
    // that points to 96 holds 56. The value is signed, so a target before the field works as well.
    void link(u32 field, u32 target) { *at<i32>(field) = (i32)((i64)target - (i64)field); }
    // Takes the length in bytes, not in elements: three u32 values are bytes 12 and type_size 4.
    // An empty array keeps its element size and type hash but has size 0 and offset 0, so it does
    // not point at whatever is pushed next.
    void array(u32 field, u32 target, u32 bytes, u32 type_size, const char* type) {
        BlobPtr* p = at<BlobPtr>(field);
        p->size = bytes;
        p->type_size = type_size;
        p->typehash = reflect_type_hash(type);
        link(field, bytes ? target : field);
        if (!bytes) p->offset = 0;
    }
    // Stores the terminating zero but leaves it out of len: "scenes" takes 7 bytes and has len 6.
    // The text is unaligned, so whatever follows relies on the alignment of its own push. The
    // StringBlob is looked up only after the push, since the buffer may have moved.
    u32 string(u32 field, const std::string& s) {
        const u32 t = push(s.c_str(), s.size() + 1, 1);
        at<StringBlob>(field)->len = (u32)s.size();
        link(field, t);
        return t;
    }
    // Has to come after the last push, because asset_size is the buffer's size at this moment. The
    // dependency list in the same header is left as deps() wrote it.
    void header(const char* type) {
        BlobAssetHeader* h = at<BlobAssetHeader>(0);
        h->magic = BLOB_ASSET_MAGIC;
        h->asset_size = b.size();
        h->asset_type_hash = reflect_type_hash(type);
        h->version = BLOB_ASSET_VERSION;
    }
    void deps(const std::vector<std::string>& paths) {
        if (paths.empty()) return;
        // The whole list is reserved before the first string is pushed, so the StringBlob entries
        // stay contiguous and the texts follow them.
        const u32 list = push(nullptr, paths.size() * sizeof(StringBlob), 4);
        array(offsetof(BlobAssetHeader, dependencies), list, (u32)(paths.size() * sizeof(StringBlob)), sizeof(StringBlob),
              "StringBlob");
        for (size_t i = 0; i < paths.size(); ++i) string(list + (u32)(i * sizeof(StringBlob)), paths[i]);
    }
};

// Writes the root, dependencies, blocks, external ids and instance records in that order, each
// table ahead of the data its entries link to.
inline std::vector<u8> test_chunk_bytes(const TestChunk& c) {
    // The column flags below are worked out from type records, so the test types must be in the
    // type table first.
    reflect_test_types_ready();
    TestBlobWriter w;
    // The root has to sit at offset 0, where header() and the at<...>(0) calls expect it. Both
    // kinds are written through EntityChunkBlobAsset, so PrefabBlobAsset must begin with the same
    // layout.
    w.push(nullptr, c.prefab ? sizeof(PrefabBlobAsset) : sizeof(EntityChunkBlobAsset), 8);
    w.deps(c.deps);
    u32 total = 0;
    for (const TestBlock& b : c.blocks) total += (u32)b.sids.size();
    // Counts the entities stored in blocks only; instance records add nothing. The prefab of
    // test_small_prefab gives 2 + 1 = 3.
    w.at<EntityChunkBlobAsset>(0)->entity_count = total;
    if (c.prefab) w.at<PrefabBlobAsset>(0)->root_sid = c.root_sid;
    const u32 blocks = w.push(nullptr, c.blocks.size() * sizeof(SceneChunkBlock), 8);
    w.array(offsetof(EntityChunkBlobAsset, blocks), blocks, (u32)(c.blocks.size() * sizeof(SceneChunkBlock)),
            sizeof(SceneChunkBlock), "SceneChunkBlock");
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        const TestBlock& tb = c.blocks[i];
        const u32 bo = blocks + (u32)(i * sizeof(SceneChunkBlock));
        w.at<SceneChunkBlock>(bo)->entity_count = (u32)tb.sids.size();
        w.at<SceneChunkBlock>(bo)->prefab_dep = tb.prefab_dep;
        const u32 ids = w.push(tb.sids.data(), tb.sids.size() * 8, 8);
        w.array(bo + offsetof(SceneChunkBlock, stable_ids), ids, (u32)(tb.sids.size() * 8), 8, "u64");
        std::vector<TestColumn> cols = tb.columns;
        // Columns are stored in ascending order of type hash, whatever order the test listed them
        // in. The sort works on a copy and is stable, so two columns of the same name keep their
        // order.
        std::stable_sort(cols.begin(), cols.end(), [](const TestColumn& x, const TestColumn& y) {
            return reflect_type_hash(x.name.c_str()) < reflect_type_hash(y.name.c_str());
        });
        const u32 co = w.push(nullptr, cols.size() * sizeof(SceneChunkColumn), 8);
        w.array(bo + offsetof(SceneChunkBlock, columns), co, (u32)(cols.size() * sizeof(SceneChunkColumn)),
                sizeof(SceneChunkColumn), "SceneChunkColumn");
        for (size_t k = 0; k < cols.size(); ++k) {
            const u32 ko = co + (u32)(k * sizeof(SceneChunkColumn));
            const TypeRecord* t = type_table_get(cols[k].name.c_str());
            w.at<SceneChunkColumn>(ko)->stable_type_hash = reflect_type_hash(cols[k].name.c_str());
            // The row size as the test gives it, not the running type's, so a chunk can hold an
            // older and smaller layout.
            w.at<SceneChunkColumn>(ko)->data_size = cols[k].size;
            // Flags of 0 or more replace the computed ones, which lets a test store flags that
            // disagree with the running type.
            w.at<SceneChunkColumn>(ko)->flags = cols[k].flags >= 0 ? (u32)cols[k].flags : scene_column_flags(t);
            const u32 data = w.push(cols[k].rows.data(), cols[k].rows.size(), 16);
            w.array(ko + offsetof(SceneChunkColumn, data), data, (u32)cols[k].rows.size(), 1, "u8");
            // Turns the start of row r into a BlobPtr to elements pushed behind the column,
            // overwriting the bytes that were there. With 16-byte rows, row 2 is patched at data +
            // 32. There may be no more arrays than rows, and each row needs room for a BlobPtr.
            for (size_t r = 0; r < cols[k].arrays.size(); ++r) {
                const std::vector<u32>& v = cols[k].arrays[r];
                const u32 elems = w.push(v.data(), v.size() * 4, 4);
                w.array(data + (u32)(r * cols[k].size), elems, (u32)(v.size() * 4), 4, "u32");
            }
        }
    }
    const u32 ext = w.push(c.externals.data(), c.externals.size() * 8, 8);
    w.array(offsetof(EntityChunkBlobAsset, external_stable_ids), ext, (u32)(c.externals.size() * 8), 8, "u64");
    const u32 recs = w.push(nullptr, c.records.size() * sizeof(PrefabInstanceBlob), 8);
    w.array(offsetof(EntityChunkBlobAsset, instances), recs, (u32)(c.records.size() * sizeof(PrefabInstanceBlob)),
            sizeof(PrefabInstanceBlob), "PrefabInstanceBlob");
    for (size_t i = 0; i < c.records.size(); ++i) {
        const TestInstanceRecord& r = c.records[i];
        const u32 ro = recs + (u32)(i * sizeof(PrefabInstanceBlob));
        w.at<PrefabInstanceBlob>(ro)->instance_sid = r.instance_sid;
        // TestInstanceRecord has no field for a prefab dependency, so every record is written with
        // none.
        w.at<PrefabInstanceBlob>(ro)->prefab_dep = SCENE_DEP_NONE;
        const u32 ovs = w.push(nullptr, r.overrides.size() * sizeof(PrefabOverrideBlob), 8);
        w.array(ro + offsetof(PrefabInstanceBlob, overrides), ovs, (u32)(r.overrides.size() * sizeof(PrefabOverrideBlob)),
                sizeof(PrefabOverrideBlob), "PrefabOverrideBlob");
        for (size_t k = 0; k < r.overrides.size(); ++k) {
            const TestOverride& o = r.overrides[k];
            const u32 oo = ovs + (u32)(k * sizeof(PrefabOverrideBlob));
            w.at<PrefabOverrideBlob>(oo)->target_sid = o.target_sid;
            w.at<PrefabOverrideBlob>(oo)->component_hash = reflect_type_hash(o.name.c_str());
            w.at<PrefabOverrideBlob>(oo)->data_size = (u32)o.row.size();
            w.at<PrefabOverrideBlob>(oo)->flags = o.flags;
            const u32 row = w.push(o.row.data(), o.row.size(), 16);
            w.array(oo + offsetof(PrefabOverrideBlob, row), row, (u32)o.row.size(), 1, "u8");
            const u32 sp = w.push(o.spans.data(), o.spans.size() * sizeof(PrefabFieldSpan), 4);
            w.array(oo + offsetof(PrefabOverrideBlob, spans), sp, (u32)(o.spans.size() * sizeof(PrefabFieldSpan)),
                    sizeof(PrefabFieldSpan), "PrefabFieldSpan");
        }
        const u32 rm = w.push(r.removed.data(), r.removed.size() * 8, 8);
        w.array(ro + offsetof(PrefabInstanceBlob, removed), rm, (u32)(r.removed.size() * 8), 8, "u64");
        const u32 rc = w.push(r.removed_components.data(), r.removed_components.size() * sizeof(PrefabRemovedComponent), 8);
        w.array(ro + offsetof(PrefabInstanceBlob, removed_components), rc,
                (u32)(r.removed_components.size() * sizeof(PrefabRemovedComponent)), sizeof(PrefabRemovedComponent),
                "PrefabRemovedComponent");
    }
    w.header(c.prefab ? "PrefabBlobAsset" : "EntityChunkBlobAsset");
    return w.b;
}

// Lists the chunks by path only. The header's dependency list stays empty, as deps() is not
// called.
inline std::vector<u8> test_scene_bytes(const std::vector<std::string>& chunk_paths) {
    TestBlobWriter w;
    w.push(nullptr, sizeof(SceneBlobAsset), 8);
    w.string(offsetof(SceneBlobAsset, scene_dir), "scenes");
    const u32 refs = w.push(nullptr, chunk_paths.size() * sizeof(SceneChunkRef), 4);
    w.array(offsetof(SceneBlobAsset, chunks), refs, (u32)(chunk_paths.size() * sizeof(SceneChunkRef)), sizeof(SceneChunkRef),
            "SceneChunkRef");
    for (size_t i = 0; i < chunk_paths.size(); ++i) {
        const u32 r = refs + (u32)(i * sizeof(SceneChunkRef));
        w.string(r, chunk_paths[i]);
        // The chunk reference gets its element size and type but keeps offset 0, since the chunk
        // is a separate asset and not part of this blob.
        w.at<SceneChunkRef>(r)->chunk.type_size = sizeof(EntityChunkBlobAsset);
        w.at<SceneChunkRef>(r)->chunk.typehash = reflect_type_hash("EntityChunkBlobAsset");
    }
    w.header("SceneBlobAsset");
    return w.b;
}

// Registers bytes as a ready asset of type (copied into the asset system's heap).
inline AssetHandle test_register(AssetSystem* a, const char* path, const std::vector<u8>& bytes, const char* type) {
    void* p = asset_try_alloc(a, bytes.size());
    memcpy(p, bytes.data(), bytes.size());
    return asset_register_blob(a, path, p, (u32)bytes.size(), type);
}

// The caller owns the result; SceneFixture hands it to scene_test_world_close to be destroyed.
inline AssetSystem* test_asset_system() {
    AssetSystemDesc d = {};
    d.bare = 1;
    AssetSystem* a = asset_system_create(&d);
    asset_register_builtin_types(a);
    return a;
}

// Identity rotation and unit scale, so x alone tells the entities apart.
inline LocalTransform test_local(f32 x) { return LocalTransform{{x, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}; }

// Root 11 {hp 11} and part 12 {hp 12} in block 0; part 13 (child of 11, linked to 12) in block 1.
inline TestChunk test_small_prefab() {
    TestChunk p;
    p.prefab = true;
    p.root_sid = 11;
    TestBlock b0;
    b0.sids = {11, 12};
    b0.columns = {test_column<LocalTransform>("LocalTransform", {test_local(100), test_local(12)}),
                  test_column<SceneTestHealth>("SceneTestHealth", {{11, 0.5f}, {12, 0.25f}})};
    // Part 13 needs its own block because a block's columns apply to all its rows, and only this
    // part has a parent and a link. References are encoded as block and row: (0, 0) is entity 11
    // and (0, 1) is entity 12.
    TestBlock b1;
    b1.sids = {13};
    b1.columns = {test_column<LocalTransform>("LocalTransform", {test_local(13)}),
                  test_column<EcsParent>("EcsParent", {{scene_local_ref_encode(0, 0)}}),
                  test_column<SceneTestLink>("SceneTestLink", {{scene_local_ref_encode(0, 1)}})};
    p.blocks = {b0, b1};
    return p;
}

// Component value of an entity (null when absent).
template <typename T>
const T* test_get(EcsWorld* w, EcsEntity e, const char* name) {
    // An id of 0 means that the world does not know the component, which reads the same as an
    // entity without it. T is not checked against name.
    const u64 id = ecs_component_find_by_hash(w, reflect_type_hash(name));
    return id ? (const T*)ecs_get(w, e, id) : nullptr;
}
