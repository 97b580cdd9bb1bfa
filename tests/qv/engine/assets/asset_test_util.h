// Asset tests: a fixture that works in a fresh directory (paths are relative to the
// working directory), blob makers, and a driver that runs frames on real lanes.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

// A node blob of the tests: the header's dependency list names the assets it depends on.
QV_REFLECT() struct TestAssetNode {
    BlobAssetHeader header;
    u32 value;
    u32 _pad;
};

// A test arena and its allocator, gone with the scope.
// Little-endian byte writer for hand-made blobs.
struct BlobBytes {
    std::vector<u8> b;
    u32 size() const { return (u32)b.size(); }
    void grow(u32 n) {
        if (b.size() < n) b.resize(n);
    }
    template <typename T>
    void put(u32 at, T v) {
        grow(at + (u32)sizeof(T));
        memcpy(b.data() + at, &v, sizeof(T));
    }
    // Appends text + NUL at a 4-aligned end; returns its position.
    u32 text(const std::string& s) {
        u32 at = (size() + 3) & ~3u;
        grow(at + (u32)s.size() + 1);
        memcpy(b.data() + at, s.data(), s.size());
        b.resize((at + s.size() + 1 + 3) & ~(size_t)3);
        return at;
    }
    void string_blob(u32 field, const std::string& s) {
        if (s.empty()) {
            put<i32>(field, 0);
            put<u32>(field + 4, 0);
            return;
        }
        const u32 at = text(s);
        put<i32>(field, (i32)(at - field));
        put<u32>(field + 4, (u32)s.size());
    }
    void blob_ptr(u32 field, u32 at, u32 bytes, u32 type_size, const char* type) {
        put<i32>(field, bytes ? (i32)(at - field) : 0);
        put<u32>(field + 4, bytes);
        put<u32>(field + 8, type_size);
        put<u32>(field + 12, reflect_type_hash(type));
    }
    // Header with the final size; call last.
    std::vector<u8> finish(const char* type) {
        grow(56);
        b.resize((b.size() + 7) & ~(size_t)7);
        put<u64>(0, BLOB_ASSET_MAGIC);
        put<u64>(8, b.size());
        put<u64>(16, reflect_type_hash(type));
        put<u32>(24, BLOB_ASSET_VERSION);
        return b;
    }
};

// A returned path as text ("<null>" for none).
inline std::string path_text(const char* v) { return v ? v : "<null>"; }

// Loads a path, with an optional tag and ready callback.
inline AssetHandle asset_test_load(AssetSystem* a, const char* path, const char* tag = nullptr,
                                   AssetReadyFn fn = nullptr, void* user = nullptr) {
    AssetLoadDesc d = {};
    d.path = path;
    d.tag = tag;
    d.on_ready = fn;
    d.user_data = user;
    return asset_load(a, &d);
}

inline AssetHandle asset_test_load_exact(AssetSystem* a, const char* path) {
    AssetLoadDesc d = {};
    d.path = path;
    return asset_load_exact(a, &d);
}

// One frame on the calling thread as lane 0 of 1.
inline void asset_test_frame(AssetSystem* a) {
    asset_lane_update(a, 0);
    asset_commit(a, 1);
}

// A TestAssetNode (or another type's header, with the same body) listing deps.
inline std::vector<u8> make_node(u32 value, const std::vector<std::string>& deps, const char* type = "TestAssetNode") {
    BlobBytes w;
    w.grow(64);
    w.put<u32>(56, value);
    const u32 arr = 64;
    w.grow(arr + 8 * (u32)deps.size());
    for (u32 i = 0; i < deps.size(); i++) w.string_blob(arr + 8 * i, deps[i]);
    w.blob_ptr(40, arr, 8 * (u32)deps.size(), 8, "StringBlob");
    return w.finish(type);
}

inline void write_file(const std::string& path, const std::vector<u8>& bytes) {
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) os_directory_create(path.substr(0, slash).c_str());
    ASSERT_TRUE(os_write_file(path.c_str(), bytes.data(), bytes.size())) << path;
}

inline std::string read_text(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// The test's deps callback of TestAssetNode: every header dependency, none exact.
inline AssetDepList* test_node_deps(AssetDepList* out, const void* blob, u32, u32, Allocator* allocator) {
    *out = {};
    const BlobAssetHeader* h = (const BlobAssetHeader*)blob;
    const u32 n = blob_ptr_count(&h->dependencies);
    if (!n) return out;
    const StringBlob* s =
        (const StringBlob*)blob_ptr_get(&h->dependencies, "StringBlob", reflect_type_hash("StringBlob"), 8);
    out->items = (AssetDepRef*)allocator->alloc(allocator->user, n * sizeof(AssetDepRef), 16, 1);
    for (u32 i = 0; i < n; i++) out->items[i] = AssetDepRef{blob_string_get(&s[i]), 0};
    out->count = n;
    return out;
}

inline void register_test_node(AssetSystem* a) {
    asset_register_type(a, reflect_type_hash("TestAssetNode"), asset_type_load_identity, test_node_deps);
}

// Every test works in a fresh directory of its own, entered for its duration.
class AssetDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        os_init();
        reflect_test_types_ready();
        char buf[4096];
        previous_ = getcwd(buf, sizeof buf) ? buf : ".";
        dir_ = qv_test_make_temp_dir("assets");
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override { (void)!chdir(previous_.c_str()); }
    std::string previous_, dir_;
};

// Creates a system on `lanes` lanes, runs setup on the main lane, then `frames` frames on
// every lane (between runs on the main lane after each), then check, then destroys it.
struct AssetLaneRun {
    AssetSystemDesc desc = {};
    u32 frames = 1;
    std::function<void(AssetSystem*)> setup;
    std::function<void(AssetSystem*, u32 frame)> between;
    std::function<void(AssetSystem*)> check;
};

inline void run_asset_lanes(u32 lanes, const AssetLaneRun& run) {
    static AssetSystem* shared;
    run_lanes(lanes, [&](u32) {
        ThreadContext* ctx = tctx_get();
        if (ctx->lane == 0) {
            shared = asset_system_create(&run.desc);
            if (run.setup) run.setup(shared);
        }
        lane_sync(ctx, __FILE__, __LINE__);
        for (u32 f = 0; f < run.frames; f++) {
            asset_system_run_frame(shared);
            lane_sync(ctx, __FILE__, __LINE__);
            if (ctx->lane == 0 && run.between) run.between(shared, f);
            lane_sync(ctx, __FILE__, __LINE__);
            tctx_reset_arenas();
            lane_sync(ctx, __FILE__, __LINE__);
        }
        if (ctx->lane == 0) {
            if (run.check) run.check(shared);
            asset_system_destroy(shared);
            shared = nullptr;
        }
        lane_sync(ctx, __FILE__, __LINE__);
    });
}
