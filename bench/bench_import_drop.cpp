// A dropped model with 16 PNG images of 2048 x 2048 imported by the run-time job on 16 lanes (read,
// parse, decode with mips into RGBA8 KTX, build, register, load), from begin to done, against
// stb_image decoding the same 16 PNGs in turn on one thread.
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_user_files.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "bench/bench_lanes.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);


// Makes one opaque RGBA test image and encodes it to PNG in memory. The channel formulas wrap at
// 256 through the u8 casts, and the seed shifts red, green and blue, so the images of a run
// differ. With seed 3, pixel (10, 2) gets red 10 + 51 = 61, green 6 + 3 = 9 and blue (10 ^ 2) + 15
// = 23.
static std::vector<u8> png(u32 side, u32 seed) {
    std::vector<u8> pixels((size_t)side * side * 4);
    for (u32 y = 0; y < side; ++y)
        for (u32 x = 0; x < side; ++x) {
            u8* p = &pixels[((size_t)y * side + x) * 4];
            p[0] = (u8)(x + seed * 17);
            p[1] = (u8)(y * 3 + seed);
            p[2] = (u8)((x ^ y) + seed * 5);
            p[3] = 255;
        }
    std::vector<u8> out;
    // The lambda captures nothing, so it converts to the C callback stb takes; the output vector
    // travels through the user pointer. It appends, so the result holds whether the bytes come in
    // one call or several.
    stbi_write_png_to_func(
        [](void* user, void* data, int size) {
            auto* v = (std::vector<u8>*)user;
            v->insert(v->end(), (u8*)data, (u8*)data + size);
        },
        &out, (int)side, (int)side, 4, pixels.data(), (int)side * 4);
    return out;
}

// Builds a material shader asset with nothing but a filled header, which main writes under
// cooked/shaders for the asset system to find.
static std::vector<u8> shader_blob() {
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    auto* root = (MaterialShaderBlobAsset*)blob_builder_alloc(&b, sizeof(MaterialShaderBlobAsset), 8);
    root->header.magic = BLOB_ASSET_MAGIC;
    root->header.version = 23;
    root->header.asset_type_hash = reflect_type_hash("MaterialShaderBlobAsset");
    root->header.dependencies.type_size = sizeof(StringBlob);
    root->header.dependencies.typehash = reflect_type_hash("StringBlob");
    // Taken once the root is allocated, the last allocation here; anything added to the blob later
    // would have to come before this line to be counted.
    root->header.asset_size = b.size;
    Arena* arena = arena_create_raw(QV_MB(1), 0);
    Allocator a;
    arena_allocator(&a, arena);
    void* bytes = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &a, &bytes, &size);
    // The copy has to be made before the arena that backs the finished blob is destroyed.
    std::vector<u8> out((u8*)bytes, (u8*)bytes + size);
    arena_destroy(arena);
    return out;
}

int main() {
    os_init();
    engine_register_types();
    type_table_finalize();
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(1), QV_MB(1));
    tctx_set(&ctx);
    os_user_files_init();

    // The process id keeps two runs at the same time out of each other's directory. The chdir
    // below makes the relative paths land in it.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/qv_bench_drop_" + std::to_string(getpid());
    std::filesystem::create_directories(dir + "/cooked/shaders");
    BENCH_CHECK(chdir(dir.c_str()) == 0, "drop: cannot enter %s", dir.c_str());
    std::vector<u8> shader = shader_blob();
    os_write_file("cooked/shaders/standard_material.qva", shader.data(), shader.size());

    const u32 count = 16, side = 2048;
    std::vector<std::vector<u8>> pngs;
    GltfFixture f;
    // One triangle is the whole geometry, so nearly all of the import's work is in the images.
    u32 pos = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"primitives":[)" + GltfFixture::primitive(pos) + "]}"};
    f.nodes = {R"({"mesh":0})"};
    std::string list;
    for (u32 i = 0; i < count; ++i) {
        pngs.push_back(png(side, i));
        u32 view = f.add_view(pngs.back().data(), (u32)pngs.back().size());
        // Entry 1 becomes ,{"name":"i1","bufferView":N,"mimeType":"image/png"}; only entry 0 goes
        // without the leading comma.
        list += (i ? "," : "") + std::string("{\"name\":\"i") + std::to_string(i) + "\",\"bufferView\":" +
                std::to_string(view) + ",\"mimeType\":\"image/png\"}";
    }
    f.extra_top = "\"images\":[" + list + "],";
    std::vector<u8> glb = f.glb();
    os_write_file("drop.glb", glb.data(), glb.size());
    const std::string path = dir + "/drop.glb";

    u32 done = 0;
    // Returns its own figure, so creating the asset system and tearing it down stay out of the
    // measured time.
    auto ours = [&]() -> double {
        const char* paths[] = {path.c_str()};
        OsUserFilesBatch batch = {};
        BENCH_CHECK(os_user_files_push(OS_USER_FILES_SOURCE_DROP, 0, 0, paths, nullptr, nullptr, 1) &&
                        os_user_files_poll(&batch),
                    "drop: the batch was not delivered");
        // One set of variables for all lanes. Lane 0 assigns each of them anew in every rep,
        // before the first lane_sync lets the others read them.
        static AssetSystem* assets;
        static ModelImport* job;
        static u32 result;
        static double seconds;
        bench_run_lanes(WIDE_LANES, [&](u32) {
            ThreadContext* c = tctx_get();
            if (c->lane == 0) {
                AssetSystemDesc d = {};
                d.system_heap_size = QV_GB(2);
                assets = asset_system_create(&d);
                ModelImportDesc md = {};
                md.assets = assets;
                md.files = batch.files;
                md.file_count = batch.count;
                md.batch_id = batch.id;
                seconds = bench_seconds();
                job = model_import_begin(&md);
                result = 0;
            }
            lane_sync(c, __FILE__, __LINE__);
            // Every lane ticks the job, but only lane 0 stores its return value, between two
            // syncs. All lanes therefore test the same result and leave in the same round; a lane
            // leaving alone would strand the others in lane_sync.
            while (result == 0) {
                asset_system_run_frame(assets);
                lane_sync(c, __FILE__, __LINE__);
                u32 r = model_import_tick(job);
                lane_sync(c, __FILE__, __LINE__);
                if (c->lane == 0) result = r;
                lane_sync(c, __FILE__, __LINE__);
            }
            if (c->lane == 0) {
                seconds = bench_seconds() - seconds;
                // Any nonzero result ends the loop, but only 1 counts as a finished import; the
                // check after the reps compares this count with reps.
                done += result == 1;
                // The job was given the asset system, so it is destroyed first.
                model_import_destroy(job);
                asset_system_destroy(assets);
            }
            lane_sync(c, __FILE__, __LINE__);
        }, QV_MB(256));
        return seconds;
    };
    auto peer = [&] {
        for (const std::vector<u8>& p : pngs) {
            int w = 0, h = 0, n = 0;
            // The final 4 forces RGBA output, the pixel layout png() wrote.
            u8* pixels = stbi_load_from_memory(p.data(), (int)p.size(), &w, &h, &n, 4);
            BENCH_CHECK(pixels && w == (int)side, "stb: decoding failed");
            stbi_image_free(pixels);
        }
    };
    const u32 reps = 5;
    BenchRuns runs = bench_alternate(reps, ours, peer);
    BENCH_CHECK(done == reps, "drop: %u of %u imports finished", done, reps);
    // Waits until the last rep, since each one imports drop.glb from this directory.
    std::filesystem::remove_all(dir);

    bench_print(bench_name("drop_16_png_2048_%u_lanes", WIDE_LANES), runs.median(0) * 1e3, "ms");
    bench_print("drop_16_png_2048_stb_one_thread", runs.median(1) * 1e3, "ms");
    bench_print_goal("drop_time_vs_stb", runs.ratio(0, 1), "x", bench_at_most(0.25));
    return 0;
}
