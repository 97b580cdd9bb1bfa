// The run-time model import job: dropped files pushed as a user-files batch, ticked on 1, 4 and
// 16 lanes with the asset system's frames.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/import/model_drop.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/engine/rendering/material_asset.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_user_files.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/import_test_png.h"
#include "tests/qv/engine/import/refused_models.h"
#include "tests/qv/lib/lane_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

static std::vector<u8> png(u32 w, u32 h, u8 alpha = 255) {
    std::vector<u8> pixels((size_t)w * h * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? alpha : (u8)(i * 13);
    return import_test_png(pixels.data(), w, h);
}

// A model of one triangle without a material; images as given (bufferView each), each the base
// colour of a material of its own unless unbound (a map no material binds).
static std::vector<u8> model_glb(const std::vector<std::vector<u8>>& images, bool unbound = false) {
    GltfFixture f;
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"name":"tri","primitives":[)" + GltfFixture::primitive(pos) + "]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    std::string list;
    for (size_t i = 0; i < images.size(); ++i) {
        u32 view = f.add_view(images[i].data(), (u32)images[i].size());
        list += (i ? "," : "") + std::string("{\"name\":\"img") + std::to_string(i) + "\",\"bufferView\":" +
                std::to_string(view) + ",\"mimeType\":\"image/png\"}";
    }
    if (!images.empty()) f.extra_top = "\"images\":[" + list + "],";
    std::string textures;
    for (size_t i = 0; i < images.size() && !unbound; ++i) {
        textures += (i ? ",{\"source\":" : "{\"source\":") + std::to_string(i) + "}";
        f.materials.push_back("{\"name\":\"m" + std::to_string(i) + "\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" +
                              std::to_string(i) + "}}}");
    }
    if (!textures.empty()) f.extra_top += "\"textures\":[" + textures + "],";
    return f.glb();
}

// Writes the files into the test folder and pushes them as one dropped batch.
struct Drop {
    OsUserFilesBatch batch = {};
    bool ok = false;
    Drop(const std::vector<std::pair<std::string, std::vector<u8>>>& files) {
        os_user_files_init();
        std::vector<std::string> paths;
        for (auto& f : files) {
            write_at(f.first, std::string(f.second.begin(), f.second.end()));
            paths.push_back(std::filesystem::absolute(f.first).string());
        }
        std::vector<const char*> c;
        for (auto& p : paths) c.push_back(p.c_str());
        ok = os_user_files_push(OS_USER_FILES_SOURCE_DROP, 0, 0, c.data(), nullptr, nullptr, (u32)c.size()) != 0 &&
             os_user_files_poll(&batch);
    }
};

struct JobRun {
    u32 lanes = 1;
    u32 max_frames = 100000;  // reads complete on the platform's queue while frames spin
    Renderer* renderer = nullptr;
    u32 max_side = 0;
    u64 system_heap = 0;  // the asset system's own heap; 0 = its default
    std::function<void(AssetSystem*)> setup;                          // main lane, before the job begins
    std::function<void(ModelImport*, AssetSystem*, u32 frame)> each;  // main lane, after the tick
    std::function<void(ModelImport*, AssetSystem*)> check;            // main lane, before destroy
    bool check_destroys = false;                                      // the check destroys the job
};

// Begins the job on the main lane and ticks it with the asset frames until it ends.
static void run_job(const Drop& drop, const JobRun& run) {
    static AssetSystem* assets;
    static ModelImport* job;
    static u32 result;
    run_lanes(run.lanes, run.lanes, [&](u32) {
        ThreadContext* ctx = tctx_get();
        if (ctx->lane == 0) {
            AssetSystemDesc d = {};
            d.system_heap_size = run.system_heap;
            assets = asset_system_create(&d);
            if (run.setup) run.setup(assets);
            ModelImportDesc md = {};
            md.assets = assets;
            md.renderer = run.renderer;
            md.files = drop.batch.files;
            md.file_count = drop.batch.count;
            md.batch_id = drop.batch.id;
            md.max_side = run.max_side;
            job = model_import_begin(&md);
            result = 0;
        }
        lane_sync(ctx, __FILE__, __LINE__);
        for (u32 f = 0; f < run.max_frames && result == 0; ++f) {
            asset_system_run_frame(assets);
            lane_sync(ctx, __FILE__, __LINE__);
            u32 r = model_import_tick(job);
            if (ctx->lane == 0 && run.each) run.each(job, assets, f);
            lane_sync(ctx, __FILE__, __LINE__);
            if (ctx->lane == 0) result = r;
            lane_sync(ctx, __FILE__, __LINE__);
        }
        if (ctx->lane == 0) {
            if (run.check) run.check(job, assets);
            if (!run.check_destroys) model_import_destroy(job);
            asset_system_destroy(assets);
        }
        lane_sync(ctx, __FILE__, __LINE__);
    }, QV_MB(256));
}

class ModelImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        os_init();
        import_test_types();
        std::vector<u8> shader = import_test_material_shader();
        write_at("cooked/shaders/standard_material.qva", std::string(shader.begin(), shader.end()));
    }
    ImportFolder folder;
};

TEST_F(ModelImportTest, FileSetsRefusedAtBegin) {
    TestLaneScope lane;
    struct Case {
        std::vector<std::string> names;
        const char* error;
    } cases[] = {
        {{"a.png", "b.jpg"}, MODEL_IMPORT_MSG_NO_MODEL},
        {{"a.glb", "b.gltf"}, MODEL_IMPORT_MSG_TWO_MODELS},
        {{"a.Glb"}, MODEL_IMPORT_MSG_NO_MODEL},
    };
    AssetSystemDesc d = {};
    AssetSystem* assets = asset_system_create(&d);
    for (const Case& c : cases) {
        TestLogCapture log;
        std::vector<OsUserFile> files;
        std::vector<std::string> storage(c.names);
        for (std::string& n : storage) files.push_back(OsUserFile{n.data(), n.data(), 10, 0});
        ModelImportDesc md = {};
        md.assets = assets;
        md.files = files.data();
        md.file_count = (u32)files.size();
        ModelImport* job = model_import_begin(&md);
        ASSERT_TRUE(job);
        EXPECT_EQ(model_import_state(job), MODEL_IMPORT_FAILED);
        EXPECT_STREQ(model_import_error(job), c.error);
        EXPECT_STREQ(model_import_state_name(job), "failed");
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MODEL_IMPORT_MSG_FAILED, c.error)));
        EXPECT_EQ(model_import_tick(job), 2u);
        model_import_cancel(job);  // keeps the first error
        EXPECT_STREQ(model_import_error(job), c.error);
        model_import_destroy(job);
    }
    // sizes: a file of 4 GiB, and files that together exceed what an import holds
    std::string big = "big.glb", part = "part.bin";
    OsUserFile huge[] = {{big.data(), big.data(), 4ull << 30, 0}};
    ModelImportDesc md = {};
    md.assets = assets;
    md.files = huge;
    md.file_count = 1;
    ModelImport* job = model_import_begin(&md);
    EXPECT_STREQ(model_import_error(job), "big.glb is larger than 4 GB");
    model_import_destroy(job);
    OsUserFile many[] = {{big.data(), big.data(), 3ull << 29, 0}, {part.data(), part.data(), 3ull << 29, 0}};
    md.files = many;
    md.file_count = 2;
    job = model_import_begin(&md);
    EXPECT_STREQ(model_import_error(job), qv_test_msg(MODEL_IMPORT_MSG_FILES_TOO_LARGE, fmt_bytes(3ull << 30),
                                                      fmt_bytes(MODEL_IMPORT_FILES_LIMIT)));
    model_import_destroy(job);
    EXPECT_STREQ(model_import_state_name(nullptr), "idle");
    EXPECT_EQ(model_import_tick(nullptr), 2u);
    EXPECT_EQ(model_import_progress(nullptr), 0.0f);
    asset_system_destroy(assets);
    const char* names[] = {"m.glb", "m.gltf", "m.vrm", "M.GLB", "M.GLTF", "M.VRM", "m.Glb", "m.glb.png", "glb"};
    const b32 want[] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(model_import_is_model_file(names[i]), want[i]) << names[i];
}

// Drops the files and runs the job: it is refused with error, the one error line logged.
static void expect_refused_with_only(const std::vector<std::pair<std::string, std::vector<u8>>>& files,
                                     const std::string& error) {
    TestLogCapture log;
    Drop drop(files);
    ASSERT_TRUE(drop.ok);
    JobRun run;
    run.check = [&](ModelImport* job, AssetSystem*) { EXPECT_STREQ(model_import_error(job), error.c_str()); };
    run_job(drop, run);
    std::vector<std::string> errors;
    for (const TestLogCapture::Line& l : log.snapshot())
        if (l.level >= LOG_ERROR) errors.push_back(l.message);
    EXPECT_EQ(errors, (std::vector<std::string>{"model import: " + error}));
}

// Each refused model dropped with its files ends with its one line naming the fault; a name that
// leads out of the model's folder is found among the dropped files by its own name.
TEST_F(ModelImportTest, EachRefusedDropSaysItsFaultInOneLine) {
    u32 n = 0;
    for (const RefusedModel& m : refused_models()) {
        const std::string dir = "refused_drop" + std::to_string(n++) + "/";
        std::vector<std::pair<std::string, std::vector<u8>>> files;
        for (const auto& f : m.files) files.push_back({dir + f.first, f.second});
        SCOPED_TRACE(m.what);
        if (!m.folder_only) {
            expect_refused_with_only(files, m.drop_reason.empty() ? m.reason : m.drop_reason);
            continue;
        }
        Drop drop(files);
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.check = [](ModelImport* job, AssetSystem*) {
            EXPECT_EQ(model_import_state(job), MODEL_IMPORT_DONE) << (model_import_error(job) ? model_import_error(job) : "");
        };
        run_job(drop, run);
    }
}

TEST_F(ModelImportTest, MissingBufferFileIsNamedAndCaseDifferencesAreFound) {
    GltfFixture f;
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}"};
    f.nodes = {R"({"mesh":0})"};
    std::string json = f.json();
    json.replace(json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"scene.bin\",");
    std::vector<u8> text(json.begin(), json.end());
    {
        // The missing file is the one thing said: no refusal of the document before it.
        expect_refused_with_only({{"drop1/scene.gltf", text}},
                                 "missing file 'scene.bin': drop it together with the model");
    }
    {
        // The same for an image the model names beside it, the buffer dropped with it.
        GltfFixture g = f;
        g.extra_top = R"("images":[{"uri":"skin.png"}],"textures":[{"source":0}],)";
        g.materials = {R"({"name":"skin","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})"};
        std::string j = g.json();
        j.replace(j.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"scene.bin\",");
        expect_refused_with_only(
            {{"drop3/scene.gltf", std::vector<u8>(j.begin(), j.end())}, {"drop3/scene.bin", g.bin}},
            "missing file 'skin.png': drop it together with the model");
    }
    {
        Drop drop({{"drop2/scene.gltf", text}, {"drop2/Scene.BIN", f.bin}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.check = [](ModelImport* job, AssetSystem*) {
            EXPECT_EQ(model_import_state(job), MODEL_IMPORT_DONE) << (model_import_error(job) ? model_import_error(job) : "");
        };
        run_job(drop, run);
    }
}

// A model's uris are written percent-encoded: the drop finds "Dölly Daten.bin" and the image in
// its folder under their own names, says the decoded name when a file is missing, and never takes
// a data uri (in any case) for a file name.
TEST_F(ModelImportTest, PercentEncodedUrisNameTheDroppedFilesByTheirOwnNames) {
    GltfFixture f;
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}"};
    f.nodes = {R"({"mesh":0})"};
    f.extra_top = R"("images":[{"uri":"Bilder/R%C3%B6te%20Kachel.png"}],)";
    std::string json = f.json();
    json.replace(json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"D%C3%B6lly%20Daten.bin\",");
    const std::vector<u8> text(json.begin(), json.end()), image = png(4, 4);
    {
        Drop drop({{"pct1/Dölly.gltf", text}, {"pct1/Dölly Daten.bin", f.bin}, {"pct1/Röte Kachel.png", image}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.check = [](ModelImport* job, AssetSystem*) {
            EXPECT_EQ(model_import_state(job), MODEL_IMPORT_DONE) << (model_import_error(job) ? model_import_error(job) : "");
        };
        run_job(drop, run);
    }
    {
        Drop drop({{"pct2/Dölly.gltf", text}, {"pct2/Röte Kachel.png", image}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.check = [](ModelImport* job, AssetSystem*) {
            EXPECT_STREQ(model_import_error(job), "missing file 'Dölly Daten.bin': drop it together with the model");
        };
        run_job(drop, run);
    }
    {
        // The same buffer inline, its scheme in capitals: decoded, not looked for among the files.
        std::string inline_json = f.json();
        std::string encoded(4 * ((f.bin.size() + 2) / 3) + 1, '\0');
        encoded.resize(base64_encode(f.bin.data(), (u32)f.bin.size(), encoded.data()));
        const std::string data = "DATA:application/octet-stream;base64," + encoded;
        inline_json.replace(inline_json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"" + data + "\",");
        const std::vector<u8> inline_text(inline_json.begin(), inline_json.end());
        Drop drop({{"pct3/Inline.gltf", inline_text}, {"pct3/Röte Kachel.png", image}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.check = [](ModelImport* job, AssetSystem*) {
            EXPECT_EQ(model_import_state(job), MODEL_IMPORT_DONE) << (model_import_error(job) ? model_import_error(job) : "");
        };
        run_job(drop, run);
    }
}

// The KTX payload registered for image i: width, height, level count.
static std::vector<u32> ktx_of(AssetSystem* a, const std::string& path) {
    for (u32 i = 0; i < a->pending_count; ++i)
        if (strstr(a->pending[i].path, path.c_str())) {  // the registry keeps its resolved form
            const u8* b = (const u8*)a->pending[i].bytes;
            u32 w, h, levels;
            memcpy(&w, b + 36, 4);
            memcpy(&h, b + 40, 4);
            memcpy(&levels, b + 56, 4);
            return {w, h, levels};
        }
    return {};
}

static u32 pending_imports(AssetSystem* a) {
    u32 n = 0;
    for (u32 i = 0; i < a->pending_count; ++i) n += strstr(a->pending[i].path, "_import/") != nullptr;
    return n;
}

TEST_F(ModelImportTest, ImagesDecodeOnEveryLaneCountIntoMipChains) {
    std::vector<u8> glb = model_glb({png(5000, 3000), png(3, 5, 100), png(64, 64)});
    const u32 lane_counts[] = {1, 4, 16};
    for (u32 lanes : lane_counts) {
        Drop drop({{"big/Hero.glb", glb}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.lanes = lanes;
        run.check = [lanes](ModelImport* job, AssetSystem* a) {
            ASSERT_EQ(model_import_state(job), MODEL_IMPORT_DONE) << lanes << " " << (model_import_error(job) ? model_import_error(job) : "");
            EXPECT_STREQ(model_import_model_file_name(job), "Hero.glb");
            EXPECT_NE(model_import_model_handle(job), 0u);
            EXPECT_EQ(model_import_progress(job), 1.0f);
            std::string id = std::to_string(a->import_jobs);
            EXPECT_EQ(ktx_of(a, "_import/" + id + "/t/img0_rgba8.ktx"), (std::vector<u32>{2500, 1500, 12})) << lanes;
            EXPECT_EQ(ktx_of(a, "_import/" + id + "/t/img1_rgba8.ktx"), (std::vector<u32>{3, 5, 3})) << lanes;
            ModelImportSubmeshList subs = model_import_submeshes(job);
            ASSERT_EQ(subs.count, 1u);
            EXPECT_STREQ(subs.items[0].mesh_name, "tri");
            EXPECT_EQ(subs.items[0].material, -1);
            ModelImportNodeList nodes = model_import_nodes(job);
            ASSERT_EQ(nodes.count, 1u);
            EXPECT_STREQ(nodes.items[0].name, "n");
            EXPECT_EQ(nodes.items[0].flags, 2u);
            // the job registered 3 payloads, 3 texture records, the 3 materials that bind them
            // and the model, whose record moved into its loaded entry
            EXPECT_EQ(pending_imports(a), 9u);
            model_import_destroy(job);
            EXPECT_EQ(pending_imports(a), 0u);  // destroy unregisters every path
        };
        run.check_destroys = true;
        run_job(drop, run);
    }
}

// The maps a material binds are kept, and only they: the standard material binds the base colour,
// so the normal and metal-roughness maps of the same material are neither decoded nor registered.
TEST_F(ModelImportTest, OnlyTheMapsAMaterialBindsAreKept) {
    GltfFixture f;
    const u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const u32 uvs = f.floats({0, 0, 1, 0, 0, 1}, "VEC2");
    f.meshes = {"{\"name\":\"tri\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
                ",\"TEXCOORD_0\":" + std::to_string(uvs) + "}}]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    std::string images;
    const char* names[] = {"colour", "normal", "rough"};
    for (u32 i = 0; i < 3; ++i) {
        const std::vector<u8> p = png(16 << i, 16 << i);
        images += std::string(i ? "," : "") + "{\"name\":\"" + names[i] + "\",\"bufferView\":" +
                  std::to_string(f.add_view(p.data(), (u32)p.size())) + ",\"mimeType\":\"image/png\"}";
    }
    f.extra_top = "\"images\":[" + images + "],\"textures\":[{\"source\":0},{\"source\":1},{\"source\":2}],";
    f.materials = {R"({"name":"paint","normalTexture":{"index":1},"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicRoughnessTexture":{"index":2}}})"};
    for (u32 lanes : {1u, 4u}) {
        Drop drop({{"bound" + std::to_string(lanes) + "/Barrel.glb", f.glb()}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.lanes = lanes;
        run.check = [lanes](ModelImport* job, AssetSystem* a) {
            ASSERT_EQ(model_import_state(job), MODEL_IMPORT_DONE) << (model_import_error(job) ? model_import_error(job) : "");
            const std::string t = "_import/" + std::to_string(a->import_jobs) + "/t/";
            EXPECT_EQ(ktx_of(a, t + "colour_rgba8.ktx"), (std::vector<u32>{16, 16, 5})) << lanes;
            EXPECT_EQ(ktx_of(a, t + "normal_rgba8.ktx"), (std::vector<u32>{})) << lanes;
            EXPECT_EQ(ktx_of(a, t + "rough_rgba8.ktx"), (std::vector<u32>{})) << lanes;
            for (u32 i = 0; i < a->pending_count; ++i) {
                EXPECT_EQ(strstr(a->pending[i].path, "/t/normal"), nullptr) << a->pending[i].path;
                EXPECT_EQ(strstr(a->pending[i].path, "/t/rough"), nullptr) << a->pending[i].path;
            }
        };
        run_job(drop, run);
    }
}

// Textures that do not fit the asset system's free memory at the largest side are halved until
// they do, said in one line; a model is refused only when not even a pixel a map fits.
TEST_F(ModelImportTest, TexturesThatDoNotFitAreHalvedUntilTheyDo) {
    const std::vector<u8> glb = model_glb({png(2048, 2048), png(2048, 1024), png(64, 64)});
    struct Case {
        u64 heap;            // the asset system's own heap
        u64 leave;           // bytes of it left free before the drop (0: as it comes)
        u32 side0, side1;    // what the first two maps keep, 0 0 when refused
        const char* error;   // the refusal's start, null when imported
    } cases[] = {
        {QV_MB(64), 0, 2048, 2048, nullptr},   // 22.4 + 11.2 + tiny MB fit
        {QV_MB(24), 0, 1024, 1024, nullptr},   // halved once
        {QV_MB(8), 0, 512, 512, nullptr},      // halved twice
        {QV_MB(8), QV_KB(512), 0, 0, MODEL_IMPORT_MSG_OUT_OF_ASSET_MEMORY},
    };
    u32 n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.heap >> 20) + " MB heap");
        TestLogCapture log;
        Drop drop({{"fit" + std::to_string(n++) + "/Big.glb", glb}});
        ASSERT_TRUE(drop.ok);
        JobRun run;
        run.system_heap = c.heap;
        const u64 leave = c.leave;
        run.setup = [leave](AssetSystem* a) {
            // Taken past the room the asset system keeps beside its own allocations, in pieces
            // that are never given back before the job ends.
            while (leave && asset_memory_remaining(a) > leave)
                (void)a->allocator.alloc(a->allocator.user, QV_KB(64), 16, 0);
            if (leave) {
                ASSERT_LT(asset_memory_remaining(a), QV_MB(1));
            }
        };
        std::string error;
        std::vector<u32> k0, k1, k2;
        run.check = [&](ModelImport* job, AssetSystem* a) {
            error = model_import_error(job) ? model_import_error(job) : "";
            const std::string t = "_import/" + std::to_string(a->import_jobs) + "/t/";
            k0 = ktx_of(a, t + "img0_rgba8.ktx");
            k1 = ktx_of(a, t + "img1_rgba8.ktx");
            k2 = ktx_of(a, t + "img2_rgba8.ktx");
        };
        run_job(drop, run);
        u32 halved_lines = 0;
        for (const TestLogCapture::Line& l : log.snapshot())
            halved_lines += l.message.find("its textures are kept at most") != std::string::npos;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(k0.empty());
            EXPECT_EQ(halved_lines, 0u);
            continue;
        }
        EXPECT_EQ(error, "");
        ASSERT_EQ(k0.size(), 3u);
        ASSERT_EQ(k1.size(), 3u);
        EXPECT_EQ(k0[0], c.side0);
        EXPECT_EQ(k1[0], c.side1);
        EXPECT_EQ(k1[1], c.side1 / 2);
        EXPECT_EQ(k2, (std::vector<u32>{64, 64, 7})) << "a map below the side kept stays whole";
        if (c.side0 == 2048) {
            EXPECT_EQ(halved_lines, 0u) << log.text();
        } else {
            EXPECT_EQ(halved_lines, 1u) << log.text();
            const u64 full = ktx_rgba8_file_size(2048, 2048, 12) + ktx_rgba8_file_size(2048, 1024, 12) +
                             ktx_rgba8_file_size(64, 64, 7);
            const std::string start = std::string("model import: ") + qv_test_msg(MODEL_IMPORT_MSG_TEXTURES_HALVED, c.side0,
                                                                     fmt_bytes(full), fmt_bytes(0));
            bool found = false;
            for (const TestLogCapture::Line& l : log.snapshot())
                found |= l.level == LOG_INFO && l.tag == "assets" &&
                         l.message.rfind(start.substr(0, start.find(" but the asset system has")), 0) == 0;
            EXPECT_TRUE(found) << start << "\n" << log.text();
        }
    }
}

TEST_F(ModelImportTest, ProgressCancelAndUpload) {
    std::vector<u8> glb = model_glb({});
    {
        // no images: decoding takes one tick and reports 0.7; no renderer: done after loading
        Drop drop({{"a/m.glb", glb}});
        JobRun run;
        std::vector<u32> states;
        run.each = [&](ModelImport* job, AssetSystem*, u32) {
            states.push_back(model_import_state(job));
            if (model_import_state(job) == MODEL_IMPORT_DECODING) {
                EXPECT_FLOAT_EQ(model_import_progress(job), 0.7f);
            }
        };
        run.check = [](ModelImport* job, AssetSystem*) { EXPECT_EQ(model_import_state(job), MODEL_IMPORT_DONE); };
        run_job(drop, run);
        EXPECT_EQ(std::count(states.begin(), states.end(), (u32)MODEL_IMPORT_DECODING), 1);
        EXPECT_EQ(std::count(states.begin(), states.end(), (u32)MODEL_IMPORT_UPLOADING), 0);
    }
    {
        // cancelling a running job
        Drop drop({{"b/m.glb", glb}});
        JobRun run;
        run.max_frames = 1;
        run.check = [](ModelImport* job, AssetSystem*) {
            model_import_cancel(job);
            EXPECT_STREQ(model_import_error(job), MODEL_IMPORT_MSG_CANCELLED);
            EXPECT_EQ(model_import_tick(job), 2u);
        };
        run_job(drop, run);
    }
    {
        // with a renderer the job passes the upload state, asking the installed query
        Drop drop({{"c/m.glb", model_glb({png(4, 4)})}});
        JobRun run;
        run.renderer = (Renderer*)&run;
        std::vector<u32> states;
        run.each = [&](ModelImport* job, AssetSystem*, u32) { states.push_back(model_import_state(job)); };
        run.check = [](ModelImport* job, AssetSystem*) { EXPECT_EQ(model_import_state(job), MODEL_IMPORT_DONE); };
        run_job(drop, run);
        EXPECT_EQ(std::count(states.begin(), states.end(), (u32)MODEL_IMPORT_UPLOADING), 1);
    }
}

TEST_F(ModelImportTest, OversizedImageRefusedBeforeDecoding) {
    // PNGs whose headers claim more than can be decoded, refused before any decoding: 16000 x 16000
    // (1 GB decoded, more than a lane's 256 MB scratch) by the import, 20000 x 20000 (more pixels
    // than the decoder takes) by the image decoder, each naming the size and the limit; and
    // 16000 x 16000 in fewer data bytes than deflate can hold it in, as a damaged image.
    const struct {
        u8 side[4];  // big-endian
        u32 data;    // zero bytes of a second data chunk (the header check counts them, nothing decodes)
        const char* error;
    } cases[] = {
        {{0x00, 0x00, 0x3E, 0x80}, 16000u * 16000 * 4 / 1032, "image 'img0' is too large to import (16000 x 16000"},
        {{0x00, 0x00, 0x4E, 0x20}, 0,
         "image 'img0': picture too large: 20000 x 20000 is 400000000 pixels, more than the 268435456 (16384 x 16384) an "
         "image may have"},
        {{0x00, 0x00, 0x3E, 0x80}, 0, "image 'img0' is not a PNG or JPEG this importer can decode"},
    };
    u32 n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<u8> tiny = png(1, 1);
        // IHDR width and height are the big-endian words at bytes 16 and 20
        memcpy(&tiny[16], c.side, 4);
        memcpy(&tiny[20], c.side, 4);
        if (c.data) {
            // Before the end chunk (its last 12 bytes): length, type, the zeros, a checksum not checked.
            std::vector<u8> chunk = {(u8)(c.data >> 24), (u8)(c.data >> 16), (u8)(c.data >> 8), (u8)c.data, 'I', 'D', 'A', 'T'};
            chunk.resize(chunk.size() + c.data + 4, 0);
            tiny.insert(tiny.end() - 12, chunk.begin(), chunk.end());
        }
        Drop drop({{"d" + std::to_string(n++) + "/m.glb", model_glb({tiny})}});
        JobRun run;
        run.check = [&](ModelImport* job, AssetSystem*) {
            ASSERT_EQ(model_import_state(job), MODEL_IMPORT_FAILED);
            EXPECT_EQ(std::string(model_import_error(job)).rfind(c.error, 0), 0u) << model_import_error(job);
        };
        run_job(drop, run);
    }
}

// A model whose material's shader variant is missing from the cooked folder fails naming that
// variant's path, as the asset system maps it, with what the player can do about it; once the
// variant is there the same model loads.
TEST_F(ModelImportTest, AMissingShaderVariantIsNamedWithWhatThePlayerCanDo) {
    GltfFixture f;
    const u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.materials = {R"({"name":"paint","pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,1]}})"};
    f.meshes = {R"({"name":"tri","primitives":[)" + GltfFixture::primitive(pos, -1, 0) + "]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    const std::vector<u8> glb = f.glb();
    // The variant an opaque static material asks for without a renderer: the import's keywords only.
    std::string variant, plain;  // the keyword variant, and the shader's own (its source's cooked form)
    {
        TestLaneScope lane;
        const char* keywords[MATERIAL_KEYWORDS_MAX];
        const u32 n = gltf_standard_keywords(0, GLTF_ALPHA_OPAQUE, keywords);
        material_keywords_sort(keywords, n);
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        variant = renderer_shader_asset_path("standard", material_variant_hash(keywords, n), &scratch.allocator);
        plain = renderer_shader_asset_path("standard", 0, &scratch.allocator);
        tctx_temp_end(&scratch.temp);
    }
    ASSERT_EQ(variant.rfind("cooked/shaders/standard_", 0), 0u) << variant;
    for (bool cooked : {false, true}) {
        SCOPED_TRACE(cooked ? "cooked" : "not cooked");
        if (cooked) {
            const ShaderVariantBlobAsset* blob = standard_static_variant_blob();
            for (const std::string& path : {variant, plain})
                write_at(path, std::string((const char*)blob, ((const BlobAssetHeader*)blob)->asset_size));
        }
        TestLogCapture log;
        Drop drop({{std::string(cooked ? "v1" : "v0") + "/m.glb", glb}});
        JobRun run;
        run.setup = [](AssetSystem* assets) { material_asset_register(assets); };
        std::string error;
        run.check = [&](ModelImport* job, AssetSystem*) {
            const u32 state = model_import_state(job);
            error = state == MODEL_IMPORT_FAILED ? model_import_error(job) : "";
            EXPECT_EQ(state, cooked ? (u32)MODEL_IMPORT_DONE : (u32)MODEL_IMPORT_FAILED) << error;
        };
        run_job(drop, run);
        if (!cooked) {
            EXPECT_EQ(error, qv_test_msg(MODEL_IMPORT_MSG_VARIANT_NOT_COOKED, variant.c_str()));
            EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MODEL_IMPORT_MSG_FAILED, error.c_str()))) << log.text();
        }
    }
}

// A model dropped on the window from a file whose name holds a line feed: the drop handler's lines
// name it with the line feed escaped, and no line of the log begins with the text after it.
TEST_F(ModelImportTest, ADroppedFileNameCannotForgeALogLine) {
    const std::vector<u8> glb = model_glb({png(8, 8)});
    const std::string name = "drop/evil\n[T0: INFO 0.0s] forged line.glb";
    write_at(name, std::string(glb.begin(), glb.end()));
    os_user_files_init();
    OsUserFilesBatch stale;
    while (os_user_files_poll(&stale)) os_user_files_release(stale.id);
    const std::string path = std::filesystem::absolute(name).string();
    const char* paths[] = {path.c_str()};
    const i32 dirs[] = {0};
    const u64 sizes[] = {(u64)glb.size()};
    ASSERT_NE(os_user_files_push(OS_USER_FILES_SOURCE_DROP, 10.0f, 20.0f, paths, dirs, sizes, 1), 0u);
    TestLogCapture log;
    static AssetSystem* assets;
    static ModelDrop drop;
    run_lanes(1, 1, [&](u32) {
        AssetSystemDesc d = {};
        assets = asset_system_create(&d);
        ModelDropDesc md = {};
        md.assets = assets;
        model_drop_init(&drop, &md);
        ThreadContext* ctx = tctx_get();
        u32 r = 0;
        for (u32 f = 0; f < 100000 && (r == 0 || drop.begun == 0); ++f) {
            model_drop_poll(&drop);
            lane_sync(ctx, __FILE__, __LINE__);
            asset_system_run_frame(assets);
            lane_sync(ctx, __FILE__, __LINE__);
            r = model_drop_tick(&drop);
            lane_sync(ctx, __FILE__, __LINE__);
        }
        EXPECT_EQ(r, 1u) << model_import_error(model_drop_job(&drop));
        model_drop_poll(&drop);
        model_drop_shutdown(&drop);
        asset_system_destroy(assets);
    }, QV_MB(256));
    const std::string shown = "evil\\x0a[T0: INFO 0.0s] forged line.glb";
    EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(MODEL_DROP_MSG_BEGIN, shown.c_str(), 1u))) << log.text();
    EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(MODEL_DROP_MSG_DONE, shown.c_str()))) << log.text();
    EXPECT_EQ(log.text().find("\n[T0: INFO 0.0s] forged"), std::string::npos) << log.text();
    for (const std::string& m : log.messages()) EXPECT_EQ(m.find('\n'), std::string::npos) << m;
}

// Files dropped on the window reach the drop handler as one batch (pushed here as the window's drop
// target pushes it: source, sizes and directory flags); it begins an import that every lane ticks
// to the end. A drop made meanwhile waits for it, then imports beside it: a drop without a model
// leaves only its error, and the model shown stays, its assets registered, until the shutdown.
TEST_F(ModelImportTest, AModelDroppedOnTheWindowIsImportedOnEveryLane) {
    const std::vector<u8> glb = model_glb({png(8, 8)}), note = png(2, 2);
    write_at("drop/Tri.glb", std::string(glb.begin(), glb.end()));
    write_at("drop/notes.png", std::string(note.begin(), note.end()));
    os_user_files_init();
    auto drop_on_window = [](const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        std::vector<const char*> c;
        std::vector<i32> dirs;
        std::vector<u64> sizes;
        for (const std::string& n : names) paths.push_back(std::filesystem::absolute(n).string());
        for (const std::string& p : paths) {
            c.push_back(p.c_str());
            dirs.push_back(0);
            sizes.push_back(std::filesystem::file_size(p));
        }
        ASSERT_NE(os_user_files_push(OS_USER_FILES_SOURCE_DROP, 10.0f, 20.0f, c.data(), dirs.data(), sizes.data(),
                                     (u32)c.size()),
                  0u);
    };
    for (u32 lanes : {1u, 4u}) {
        OsUserFilesBatch stale;
        while (os_user_files_poll(&stale)) os_user_files_release(stale.id);
        TestLogCapture log;
        drop_on_window({"drop/Tri.glb", "drop/notes.png"});
        drop_on_window({"drop/notes.png"});
        static AssetSystem* assets;
        static ModelDrop drop;
        static b32 stop, first_done;
        static u32 frames, replaced;
        static ModelImport *done_job, *replaced_job;
        run_lanes(lanes, lanes, [&](u32) {
            ThreadContext* ctx = tctx_get();
            if (ctx->lane == 0) {
                AssetSystemDesc d = {};
                assets = asset_system_create(&d);
                ModelDropDesc md = {};
                md.assets = assets;
                md.replacing = [](void*, ModelImport* job) {
                    ++replaced;
                    replaced_job = job;
                };
                model_drop_init(&drop, &md);
                stop = first_done = 0;
                frames = replaced = 0;
                done_job = replaced_job = nullptr;
            }
            lane_sync(ctx, __FILE__, __LINE__);
            for (u32 f = 0; f < 100000 && !stop; ++f) {
                if (ctx->lane == 0) {
                    if (model_import_state(model_drop_job(&drop)) == MODEL_IMPORT_DONE && drop.begun == 1) {
                        // Done, and the second drop still waits: the payload, its texture record
                        // and the material binding it stay registered (the model's record moved
                        // into its entry).
                        first_done = 1;
                        done_job = model_drop_job(&drop);
                        EXPECT_EQ(replaced, 0u);
                        EXPECT_NE(model_drop_model(&drop), 0u);
                        EXPECT_EQ(pending_imports(assets), 3u);
                    }
                    model_drop_poll(&drop);
                }
                lane_sync(ctx, __FILE__, __LINE__);
                asset_system_run_frame(assets);
                lane_sync(ctx, __FILE__, __LINE__);
                const u32 r = model_drop_tick(&drop);
                lane_sync(ctx, __FILE__, __LINE__);
                if (ctx->lane == 0) {
                    ++frames;
                    stop = drop.begun == 2 || (r == 2 && drop.begun == 1);
                }
                lane_sync(ctx, __FILE__, __LINE__);
            }
            if (ctx->lane == 0) {
                EXPECT_TRUE(first_done) << lanes;
                EXPECT_EQ(drop.begun, 2u);
                // The drop without a model failed with its error; the model shown is the first
                // drop's still, with its assets.
                EXPECT_STREQ(model_import_error(model_drop_job(&drop)), MODEL_IMPORT_MSG_NO_MODEL);
                EXPECT_NE(model_drop_job(&drop), done_job);
                EXPECT_EQ(model_drop_model(&drop), model_import_model_handle(done_job));
                EXPECT_NE(model_drop_model(&drop), 0u);
                EXPECT_EQ(model_drop_tick(&drop), 2u);
                EXPECT_EQ(pending_imports(assets), 3u);
                EXPECT_GT(frames, 2u);
                // Nothing let go of the model shown; the shutdown hands it to the hook once (the
                // failed import showed nothing) and unregisters its assets.
                EXPECT_EQ(replaced, 0u);
                model_drop_shutdown(&drop);
                EXPECT_EQ(replaced, 1u);
                EXPECT_EQ(replaced_job, done_job);
                EXPECT_EQ(pending_imports(assets), 0u);
                asset_system_destroy(assets);
            }
            lane_sync(ctx, __FILE__, __LINE__);
        }, QV_MB(256));
        EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(MODEL_DROP_MSG_BEGIN, "Tri.glb", 2u))) << lanes;
        EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(MODEL_DROP_MSG_DONE, "Tri.glb"))) << lanes;
        // Both batches went back: nothing is left queued.
        EXPECT_FALSE(os_user_files_poll(&stale));
    }
}
