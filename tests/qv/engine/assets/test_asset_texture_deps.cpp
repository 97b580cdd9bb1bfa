// The texture, model and terrain entries of the type table: which files they depend on, in
// which order, and the handles they write back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/support/log_capture.h"

namespace {

// Checks dependency listing in two ways: deps() runs a type's callback directly on a hand-built
// blob, and the load test takes a file through request, lane update and commit. The asset
// directory is set up first and torn down last, around the asset system and the scratch memory.
class TextureDeps : public AssetDirTest {
protected:
    TestLaneScope lane;
    AssetSystem* a = nullptr;
    ScratchScope s;
    void SetUp() override {
        AssetDirTest::SetUp();
        a = asset_system_create(nullptr);
        tctx_scratch_begin(&s, nullptr);
    }
    void TearDown() override {
        tctx_temp_end(&s.temp);
        asset_system_destroy(a);
        AssetDirTest::TearDown();
    }
    // The type has to be one the system knows, since an unknown key looks up as null. Paths are
    // copied into strings, so the result does not depend on the scratch memory behind the list.
    // Flags are appended to exact in the same order, so callers pass an empty vector.
    std::vector<std::string> deps(const char* type, const std::vector<u8>& blob, u32 remote, std::vector<u32>* exact = nullptr) {
        AssetDepList list = {};
        asset_find_type(a, reflect_type_hash(type))->deps(&list, blob.data(), (u32)blob.size(), remote, &s.allocator);
        std::vector<std::string> out;
        for (u32 i = 0; i < list.count; ++i) {
            out.push_back(list.items[i].path);
            if (exact) exact->push_back(list.items[i].exact);
        }
        return out;
    }
};

std::vector<u8> texture(const std::string& image, u32 format) {
    BlobBytes w;
    w.grow(112);
    w.put<u32>(80, format);
    w.string_blob(56, image);
    return w.finish("TextureBlobAsset");
}

TEST_F(TextureDeps, TextureTakesTheFirstCandidateThatExists) {
    write_file("cooked/t/rock_bc7.ktx", {1});
    write_file("assets/t/rock.png", {1});
    write_file("assets/t/flat.jpg", {1});
    write_file("assets/t/h.raw", {1});
    write_file("cooked/t/h2.r16", {1});
    write_file("assets/t/h2.raw", {1});
    struct Case {
        const char* image;
        u32 format;
        u32 remote;
        const char* want;  // "" for none
    };
    // With remote 0, /t/rock gives the ktx for format 5 but the png for format 0, because only the
    // bc7 file was written. With remote 1 the disk is not consulted: format 3 names rock_bc3.ktx
    // although no such file exists.
    const Case cases[] = {
        {"/t/rock", 5, 0, "/t/rock_bc7.ktx"},  // the cooked file wins over the png
        {"/t/rock", 0, 0, "/t/rock.png"},      // no bc1 file: the source
        {"/t/flat", 2, 0, "/t/flat.jpg"},
        {"/t/rock", 8, 0, "/t/rock_rgba8.ktx"},  // RGBA8: never probed
        {"/t/h", 1, 0, "/t/h.raw"},
        {"/t/h2", 1, 0, "/t/h2.r16"},
        {"/t/h", 1, 1, "/t/h.r16"},  // over HTTP: ".r16", never ".raw"
        {"/t/rock", 3, 1, "/t/rock_bc3.ktx"},
        {"/t/rock", 6, 1, "/t/rock_bc1.ktx"},  // ETC2 and ASTC documents name the bc1 file
        {"/t/none", 2, 0, ""},
    };
    TestLogCapture log;
    for (const Case& c : cases) {
        std::vector<u32> exact;
        const std::vector<std::string> got = deps("TextureBlobAsset", texture(c.image, c.format), c.remote, &exact);
        if (!c.want[0]) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.image << " " << c.format;
        EXPECT_EQ(got[0], c.want) << c.format;
        EXPECT_EQ(exact[0], 1u);
    }
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "texture dep: no image found for /t/none")) << log.text();
}

TEST_F(TextureDeps, TextureLoadWritesItsImageHandle) {
    write_file("assets/t/rock.png", {'P', 'N', 'G'});
    write_file("cooked/rock.qva", texture("/t/rock", 0));
    AssetLoadDesc d = {};
    d.path = "rock.qva";
    const AssetHandle h = asset_load(a, &d);
    asset_lane_update(a, 0);
    asset_commit(a, 1);
    ASSERT_TRUE(asset_is_ready(a, h));
    const AssetEntry* e = asset_get_entry(a, h);
    ASSERT_EQ(e->dep_count, 1u);
    EXPECT_STREQ(asset_get_path(a, e->dep_handles[0]), "assets/t/rock.png");
    AssetHandle written;
    // The image reference sits at byte 56 of the payload. The handle is copied out because blob
    // data does not promise the alignment a direct read would need.
    memcpy(&written, (const u8*)asset_get_data(a, h) + 56 + offsetof(BlobAssetRef, handle), sizeof written);
    EXPECT_EQ(written, e->dep_handles[0]);
}

// A model of meshes, each a list of submesh material paths ("" for none).
std::vector<u8> model(const std::vector<std::vector<std::string>>& meshes) {
    BlobBytes w;
    w.grow(248);
    // grow takes a total size, so the mesh records are reserved in one block right after the
    // 248-byte root, before submesh arrays and strings are appended behind them.
    const u32 mesh_at = 248;
    w.grow(mesh_at + 108 * (u32)meshes.size());
    for (u32 m = 0; m < meshes.size(); ++m) {
        // Strings can leave the size at any byte, so the next array start is rounded up to a
        // multiple of 4: 357 becomes 360 and 356 stays 356.
        const u32 sub_at = (w.size() + 3) & ~3u;
        w.grow(sub_at + 120 * (u32)meshes[m].size());
        for (u32 k = 0; k < meshes[m].size(); ++k) w.string_blob(sub_at + 120 * k + 8, meshes[m][k]);
        w.blob_ptr(mesh_at + 108 * m + 8, sub_at, 120 * (u32)meshes[m].size(), 120, "SubMeshBlobAsset");
    }
    w.blob_ptr(152, mesh_at, 108 * (u32)meshes.size(), 108, "MeshBlobAsset");
    return w.finish("ModelBlobAsset");
}

TEST_F(TextureDeps, ModelListsSubmeshMaterialsInOrder) {
    std::vector<u32> exact;
    // Empty paths and the mesh without submeshes add nothing, while m/a.qvt is listed twice
    // because repeats are kept.
    EXPECT_EQ(deps("ModelBlobAsset", model({{"m/a.qvt", ""}, {}, {"m/b.qvt", "m/a.qvt"}}), 0, &exact),
              (std::vector<std::string>{"m/a.qvt", "m/b.qvt", "m/a.qvt"}));
    EXPECT_EQ(exact, (std::vector<u32>{0, 0, 0}));
    EXPECT_TRUE(deps("ModelBlobAsset", model({{"", ""}}), 0).empty());
    EXPECT_TRUE(deps("ModelBlobAsset", model({}), 0).empty());
}

struct Layer {
    std::string albedo, normal, mask;
};
// A nonzero billboard keeps the model out of the dependency list, as bill.glb shows below.
struct Lod {
    std::string model;
    u32 billboard;
};
struct Grass {
    std::string albedo, density;
    std::vector<Lod> lods;
};

// The root holds the height reference at 56 and the array pointers at 100, 116 and 144; the arrays
// follow its 160 bytes.
std::vector<u8> terrain(const std::string& height, const std::vector<std::string>& splats,
                        const std::vector<Layer>& layers, const std::vector<Grass>& grass) {
    BlobBytes w;
    w.grow(160);
    w.string_blob(56, height);
    u32 at = (w.size() + 3) & ~3u;
    w.grow(at + 24 * (u32)splats.size());
    for (u32 i = 0; i < splats.size(); ++i) w.string_blob(at + 24 * i, splats[i]);
    w.blob_ptr(100, at, 24 * (u32)splats.size(), 24, "TerrainSplatmapBlob");
    at = (w.size() + 3) & ~3u;
    w.grow(at + 76 * (u32)layers.size());
    // A layer holds three 24-byte references at 0, 24 and 48 of its 76 bytes, so the normal of
    // layer 1 lands at at + 100.
    for (u32 i = 0; i < layers.size(); ++i) {
        w.string_blob(at + 76 * i, layers[i].albedo);
        w.string_blob(at + 76 * i + 24, layers[i].normal);
        w.string_blob(at + 76 * i + 48, layers[i].mask);
    }
    w.blob_ptr(116, at, 76 * (u32)layers.size(), 76, "TerrainLayerBlob");
    const u32 grass_at = (w.size() + 3) & ~3u;
    w.grow(grass_at + 116 * (u32)grass.size());
    for (u32 g = 0; g < grass.size(); ++g) {
        const u32 ga = grass_at + 116 * g;
        w.string_blob(ga, grass[g].albedo);
        w.string_blob(ga + 24, grass[g].density);
        // Computed inside the loop, since the strings and LOD arrays of earlier grass types have
        // already moved the end of the blob.
        const u32 lod_at = (w.size() + 3) & ~3u;
        w.grow(lod_at + 72 * (u32)grass[g].lods.size());
        for (u32 k = 0; k < grass[g].lods.size(); ++k) {
            w.string_blob(lod_at + 72 * k, grass[g].lods[k].model);
            w.put<u32>(lod_at + 72 * k + 24, grass[g].lods[k].billboard);
        }
        w.blob_ptr(ga + 100, lod_at, 72 * (u32)grass[g].lods.size(), 72, "TerrainGrassLodBlob");
    }
    w.blob_ptr(144, grass_at, 116 * (u32)grass.size(), 116, "TerrainGrassTypeBlob");
    return w.finish("TerrainBlobAsset");
}

TEST_F(TextureDeps, TerrainListsReferencesGroupByGroup) {
    std::vector<u32> exact;
    // Layers are listed by field, not by layer: a1, a2, then n1, n2, then m1, m2. The height and
    // one splatmap give 2 paths, the layers 6 and the grass 3, which makes the 11 flags checked
    // below.
    const std::vector<u8> t = terrain("h.qvt", {"s1.qvt", ""}, {{"a1", "n1", "m1"}, {"a2", "n2", "m2"}},
                                      {{"ga", "", {{"lod0.glb", 0}, {"bill.glb", 1}, {"", 0}}}, {"", "gd", {}}});
    EXPECT_EQ(deps("TerrainBlobAsset", t, 0, &exact),
              (std::vector<std::string>{"h.qvt", "s1.qvt", "a1", "a2", "n1", "n2", "m1", "m2", "ga", "lod0.glb", "gd"}));
    EXPECT_EQ(exact, std::vector<u32>(11, 0u));
    EXPECT_EQ(deps("TerrainBlobAsset", terrain("", {}, {{"", "n", ""}}, {}), 0), (std::vector<std::string>{"n"}));
    EXPECT_TRUE(deps("TerrainBlobAsset", std::vector<u8>(64, 0), 0).empty()) << "a short blob lists nothing";
}

}  // namespace
