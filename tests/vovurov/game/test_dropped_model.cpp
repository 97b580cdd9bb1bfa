// Models dropped on the game's window, through the game's own frame on the test device: scripted
// drops (the user-files batches the "drop_files" command and the window's drops push) are
// imported, a finished model is spawned on the stage and shows its textures, and files that are
// no model give the import's messages.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/model_drop.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/geometry_pool.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_geometry.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/os/os_user_files.h"
#include "src/vovurov/game/dropped_model.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/qv/engine/import/import_test_png.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/drop_shots.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// One drop, in order: the files, and what the import ends with (null: done and spawned; "" no
// import at all, the drop refused).
struct DropStep {
    std::vector<std::string> files;
    const char* error;
};

// The batch of a scripted drop at the window's top left, as "drop_files" pushes it.
b32 drop(const std::vector<std::string>& files) {
    std::vector<char*> paths;
    for (const std::string& f : files) paths.push_back((char*)f.c_str());
    return os_user_files_drop(OS_USER_FILES_SOURCE_COMMAND, 0.0f, 0.0f, paths.data(), (u32)paths.size());
}

// One triangle without a material, in a node of its own.
GltfFixture triangle_fixture() {
    GltfFixture f;
    const u32 positions = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"name":"tri","primitives":[)" + GltfFixture::primitive(positions, f.indices({0, 1, 2})) + "]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    return f;
}

// Puts an RGBA image of side x side pixels in the model as its one texture; gives what a material's
// metallic-roughness object adds to take it as its base colour texture.
std::string base_colour_texture(GltfFixture* f, const std::vector<u8>& rgba, u32 side) {
    const std::vector<u8> png = import_test_png(rgba.data(), side, side);
    const u32 view = f->add_view(png.data(), (u32)png.size());
    f->extra_top += "\"images\":[{\"bufferView\":" + std::to_string(view) +
                    ",\"mimeType\":\"image/png\"}],\"textures\":[{\"source\":0}],";
    return R"(,"baseColorTexture":{"index":0})";
}

// Makes the model's one material of a material's text whose metallic-roughness object is still
// open, with its alpha mode ("" opaque).
void finish_material(GltfFixture* f, std::string material, const char* alpha_mode) {
    material += "}";
    if (*alpha_mode) material += std::string(",\"alphaMode\":\"") + alpha_mode + "\"";
    f->materials = {material + "}"};
}

// One triangle with a material of its own: a base colour, its alpha mode ("" opaque), a base
// colour texture when textured, bound to one joint when skinned.
GltfFixture material_triangle(const char* alpha_mode, bool textured, bool skinned) {
    GltfFixture f;
    const u32 positions = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const u32 uvs = f.floats({0, 0, 1, 0, 0, 1}, "VEC2");
    const u32 indices = f.indices({0, 1, 2});
    std::string attrs = "\"POSITION\":" + std::to_string(positions) + ",\"TEXCOORD_0\":" + std::to_string(uvs);
    std::string material = R"({"name":"paint","pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,0.5])";
    if (textured) material += base_colour_texture(&f, std::vector<u8>(64 * 64 * 4, 200), 64);
    finish_material(&f, material, alpha_mode);
    if (skinned) {
        const std::vector<u16> joints(12, 0);
        const u32 view = f.add_view(joints.data(), (u32)joints.size() * 2);
        f.accessors.push_back("{\"bufferView\":" + std::to_string(view) +
                              ",\"componentType\":5123,\"count\":3,\"type\":\"VEC4\"}");
        attrs += ",\"JOINTS_0\":" + std::to_string(f.accessors.size() - 1) +
                 ",\"WEIGHTS_0\":" + std::to_string(f.floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, "VEC4"));
        f.extra_top += R"("skins":[{"joints":[1]}],)";
        f.nodes = {R"({"name":"n","mesh":0,"skin":0})", R"({"name":"bone"})"};
    } else {
        f.nodes = {R"({"name":"n","mesh":0})"};
    }
    f.meshes = {"{\"name\":\"tri\",\"primitives\":[{\"attributes\":{" + attrs + "},\"indices\":" +
                std::to_string(indices) + ",\"material\":0}]}"};
    return f;
}

// A square of side 2 standing upright on the stage's floor facing +z, with a material of its own
// (its alpha mode, "" opaque; its base colour factor; two-sided), textured with an 8 x 8 RGBA
// image when one is given.
// The upright square's mesh with material 0, shown by one node (lowered by sink metres: its
// origin then lies above its bottom edge, as a model's whose origin is its middle).
void square_mesh(GltfFixture* f, f32 sink = 0) {
    const u32 positions = f->floats({-1, 0, 0, 1, 0, 0, 1, 2, 0, -1, 2, 0}, "VEC3");
    const u32 normals = f->floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const u32 uvs = f->floats({0, 1, 1, 1, 1, 0, 0, 0}, "VEC2");
    const u32 indices = f->indices({0, 1, 2, 0, 2, 3});
    f->meshes = {"{\"name\":\"square\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) +
                 ",\"NORMAL\":" + std::to_string(normals) + ",\"TEXCOORD_0\":" + std::to_string(uvs) +
                 "},\"indices\":" + std::to_string(indices) + ",\"material\":0}]}"};
    f->nodes = {"{\"name\":\"n\",\"mesh\":0,\"translation\":[0," + std::to_string(-sink) + ",0]}"};
}

GltfFixture square_fixture(const char* alpha_mode, const f32 factor[4], const std::vector<u8>& rgba_8x8, f32 sink = 0) {
    GltfFixture f;
    std::string material = R"({"name":"face","doubleSided":true,"pbrMetallicRoughness":{"baseColorFactor":[)";
    for (u32 k = 0; k < 4; ++k) material += std::to_string(factor[k]) + (k < 3 ? "," : "]");
    material += R"(,"metallicFactor":0)";
    if (!rgba_8x8.empty()) material += base_colour_texture(&f, rgba_8x8, 8);
    finish_material(&f, material, alpha_mode);
    square_mesh(&f, sink);
    return f;
}

// The upright square as a textured PBR model is exported: a base colour, a normal and a
// metal-roughness map of 2048 x 2048 RGBA each (the base colour red), so that all three at that
// size with their mips need more than the asset system's default heap.
GltfFixture large_maps_fixture() {
    GltfFixture f;
    const u8 colours[3][4] = {{255, 0, 0, 255}, {128, 128, 255, 255}, {0, 200, 60, 255}};
    const char* names[3] = {"barrel_colour", "barrel_normal", "barrel_rough"};
    std::string images;
    for (u32 k = 0; k < 3; ++k) {
        std::vector<u8> px((size_t)2048 * 2048 * 4);
        for (size_t i = 0; i < px.size(); ++i) px[i] = colours[k][i % 4];
        const std::vector<u8> png = import_test_png(px.data(), 2048, 2048);
        images += std::string(k ? "," : "") + "{\"name\":\"" + names[k] + "\",\"bufferView\":" +
                  std::to_string(f.add_view(png.data(), (u32)png.size())) + ",\"mimeType\":\"image/png\"}";
    }
    f.extra_top = "\"images\":[" + images + "],\"textures\":[{\"source\":0},{\"source\":1},{\"source\":2}],";
    f.materials = {R"({"name":"barrel","doubleSided":true,"normalTexture":{"index":1},"pbrMetallicRoughness":{"baseColorTexture":{"index":0},"metallicRoughnessTexture":{"index":2},"metallicFactor":0}})"};
    square_mesh(&f);
    return f;
}

// An 8 x 8 RGBA image of one colour; with cut, its left half fully transparent.
std::vector<u8> solid_8x8(u8 r, u8 g, u8 b, bool cut = false) {
    std::vector<u8> px(8 * 8 * 4);
    for (u32 i = 0; i < 64; ++i) {
        px[i * 4 + 0] = r;
        px[i * 4 + 1] = g;
        px[i * 4 + 2] = b;
        px[i * 4 + 3] = cut && (i % 8) < 4 ? 0 : 255;
    }
    return px;
}

TEST(VovurovDroppedModel, ADroppedModelIsImportedAndSpawnedOnTheStageAndOtherFilesGiveTheImportsMessages) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const DropFolders folders = drop_test_begin("dropped_model", "dropped_files");
    const std::string &cwd = folders.cwd, &dir = folders.dir;
    GltfFixture f = triangle_fixture();
    test_write_file(dir + "/Tri.glb", f.glb());
    std::string json = f.json();  // the same triangle, its buffer in a file of its own
    json.replace(json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"scene.bin\",");
    test_write_file(dir + "/scene.gltf", json);
    test_write_file(dir + "/notes.txt", std::string("not a model"));
    test_write_file(dir + "/mesh.fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23));
    test_write_file(dir + "/broken.glb", std::string("glTF this is no binary glTF at all"));
    // Models with materials, drawn by the standard material's variants the game's cook writes.
    test_write_file(dir + "/Lit.glb", material_triangle("", false, false).glb());
    test_write_file(dir + "/Painted.glb", material_triangle("", true, false).glb());
    test_write_file(dir + "/Glass.glb", material_triangle("BLEND", false, false).glb());
    test_write_file(dir + "/Skinned.glb", material_triangle("", true, true).glb());
    test_write_file(dir + "/Cutout.glb", material_triangle("MASK", true, false).glb());
    const std::vector<DropStep> steps = {
        {{dir + "/Tri.glb"}, nullptr},
        {{dir + "/notes.txt"}, MODEL_IMPORT_MSG_NO_MODEL},
        {{dir + "/mesh.fbx"}, MODEL_IMPORT_MSG_NO_MODEL},
        {{dir + "/missing.glb"}, ""},
        {{dir + "/scene.gltf"}, "missing file 'scene.bin': drop it together with the model"},
        {{dir + "/broken.glb"}, MODEL_IMPORT_MSG_UNREADABLE},
        {{dir + "/Tri.glb", dir + "/notes.txt"}, nullptr},
        {{dir + "/Lit.glb"}, nullptr},
        {{dir + "/Painted.glb"}, nullptr},
        {{dir + "/Glass.glb"}, nullptr},
        {{dir + "/Skinned.glb"}, nullptr},
        {{dir + "/Cutout.glb"}, nullptr},
    };

    TestLogCapture log;
    size_t step = 0;
    u32 begun = 0;
    bool waiting = false;
    u32 waited = 0;  // frames the current drop has taken
    u64 spawned_before = 0;
    u32 spawned = 0;
    GameFrameScript script;
    script.max_seconds = 900;
    script.before = [&](VovurovGame* game, InputFrame*, u32 frame, bool) {
        if (frame < 2 || waiting || step >= steps.size()) return false;
        begun = game_model_drop(game)->begun;
        const bool refused = steps[step].error && !*steps[step].error;
        EXPECT_EQ(drop(steps[step].files), !refused) << step;
        waiting = true;
        waited = 0;
        return false;
    };
    script.after = [](VovurovGame*, const GameFrameShot&) { return false; };
    script.done = [&](VovurovGame* game) {
        if (!waiting) return step >= steps.size();
        const DropStep& s = steps[step];
        if (++waited > 1200) {
            ADD_FAILURE() << "drop " << step << " did not end in 1200 frames";
            waiting = false;
            return ++step >= steps.size();
        }
        ModelDrop* drop = game_model_drop(game);
        ModelImport* job = model_drop_job(drop);
        EcsWorld* w = game->world;
        const u64 entity = dropped_model_entity(game);
        if (s.error && !*s.error) {
            // Nothing arrives: the drop was refused, no import begins and the model stays.
            EXPECT_EQ(drop->begun, begun) << step;
            EXPECT_EQ(entity, spawned_before) << step;
        } else {
            if (drop->begun != begun + 1) return false;
            const ModelImportState state = model_import_state(job);
            if (state < MODEL_IMPORT_DONE) return false;
            if (s.error) {
                EXPECT_EQ(state, MODEL_IMPORT_FAILED) << step;
                EXPECT_STREQ(model_import_error(job), s.error) << step;
                // The model shown before stays as it was.
                EXPECT_EQ(entity, spawned_before) << "a failed drop leaves the model shown " << step;
                if (spawned_before) {
                    EXPECT_TRUE(ecs_is_alive(w, spawned_before)) << "the model shown stays " << step;
                }
            } else if (state == MODEL_IMPORT_FAILED) {
                ADD_FAILURE() << "step " << step << ": " << model_import_error(job);
            } else if (!entity || entity == spawned_before) {
                return false;  // the model shown before stays until this one takes its place
            } else {
                const EcsRendererIds ids = ecs_renderer_ids(w);
                // The bridge resolves the reference: one triangle is a single renderer instance, a
                // skinned one a model instance.
                const EcsSubMeshInstance* inst =
                    entity ? (const EcsSubMeshInstance*)ecs_get(w, entity, ids.submesh_instance) : nullptr;
                const EcsModelInstance* minst =
                    entity ? (const EcsModelInstance*)ecs_get(w, entity, ids.model_instance) : nullptr;
                if (inst && ecs_handle_set(inst->instance)) {
                    EXPECT_NE(renderer_get_instance(ecs_renderer_get(w), inst->instance), nullptr) << step;
                } else if (!(minst && ecs_handle_set(minst->instance))) {
                    return false;
                }
                // The import's model as a model reference at the centre of the stage's floor.
                const EcsModelRef* ref = (const EcsModelRef*)ecs_get(w, entity, ids.model_ref);
                const WorldTransform* at = (const WorldTransform*)ecs_get(w, entity, ids.world);
                const EntityName* name = (const EntityName*)ecs_get(w, entity, ids.entity_name);
                EXPECT_TRUE(ref && at && name) << step;
                if (ref) {
                    EXPECT_EQ(ref->model.handle, model_drop_model(drop));
                    EXPECT_EQ(ref->model.type_size, 248u);
                }
                if (at) {
                    EXPECT_EQ(at->position.x, 0.0f);
                    EXPECT_EQ(at->position.y, 0.0f);
                    EXPECT_EQ(at->position.z, 0.0f);
                    EXPECT_EQ(at->scale.x, 1.0f);
                }
                if (name) {
                    EXPECT_STREQ(name->name.value, model_import_get_name(job));
                }
                if (spawned_before) {
                    EXPECT_FALSE(ecs_is_alive(w, spawned_before)) << "one model at a time";
                }
                spawned_before = entity;
                ++spawned;
            }
        }
        waiting = false;
        ++step;
        return step >= steps.size();
    };
    run_game_frames(cwd, script);
    EXPECT_EQ(step, steps.size()) << "the drops did not all end in time";
    EXPECT_EQ(spawned, 7u);
    for (const char* e : {MODEL_IMPORT_MSG_NO_MODEL, MODEL_IMPORT_MSG_UNREADABLE,
                          "missing file 'scene.bin': drop it together with the model"})
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MODEL_IMPORT_MSG_FAILED, e))) << e << "\n" << log.text();
    EXPECT_TRUE(log.has(LOG_WARN, "os", qv_test_msg("user files: % does not exist, skipped", (dir + "/missing.glb").c_str())))
        << log.text();
    EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(MODEL_DROP_MSG_DONE, "Tri.glb"))) << log.text();
}

// What the world, the renderer and the GPU layer hold that a dropped model may have added: the
// world's entities, the renderer's asset textures and the GPU texture of the first of them from an
// import, its materials (references, shared records, those made from assets), instances,
// submeshes, models (those made from assets), the geometry pool's free room, the bytes of the GPU
// objects the layer tracks and its live pipelines.
struct GpuHeld {
    u32 entities, cached_textures, materials, shared_materials, asset_materials, instances, submeshes, models,
        asset_models, free_vertex_words, free_index_elements, live_pipelines;
    u64 tracked_bytes;
    GpuTexture imported_texture;
};

GpuHeld gpu_held(EcsWorld* w) {
    Renderer* r = ecs_renderer_get(w);
    AssetSystem* assets = (AssetSystem*)ecs_resource_get(w, ecs_resource_find(w, "AssetSystem"));
    GpuHeld h = {};
    h.entities = (u32)ecs_entity_count(w);
    h.cached_textures = renderer_cached_texture_count(r);
    for (u32 i = 0; i < h.cached_textures && !h.imported_texture.generation; ++i) {
        u64 asset = 0;
        const GpuTexture t = renderer_cached_texture_at(r, i, &asset);
        const char* path = asset_get_path(assets, asset);
        if (path && strstr(path, "_import/")) h.imported_texture = t;
    }
    h.live_pipelines = gpu_get_frame_stats().live_pipelines;
    const GpuMemoryReport* m = gpu_get_memory_report();
    for (u32 i = 0; i < m->count; ++i)
        if (m->entries[i].label) h.tracked_bytes += m->entries[i].size;
    h.materials = r->materials.refs.count;
    h.shared_materials = r->materials.shared.count;
    h.asset_materials = r->asset_material_count;
    h.instances = r->geometry->instances.count;
    h.submeshes = r->geometry->submeshes.count;
    h.models = r->geometry->models.count;
    h.asset_models = r->geometry->asset_model_count;
    const GeometryPoolStats pool = geometry_pool_stats(r->geometry->pool);
    h.free_vertex_words = pool.free_vertex_words;
    h.free_index_elements = pool.free_index_elements;
    return h;
}

// The same holdings, but for the pipelines when pipelines is false (the first drop of a kind of
// material makes the pipelines its variant draws with, which the renderer keeps for the next).
void expect_same_held(const GpuHeld& got, const GpuHeld& want, bool pipelines, const std::string& where) {
    EXPECT_EQ(got.entities, want.entities) << where;
    EXPECT_EQ(got.cached_textures, want.cached_textures) << where;
    EXPECT_EQ(got.materials, want.materials) << where;
    EXPECT_EQ(got.shared_materials, want.shared_materials) << where;
    EXPECT_EQ(got.asset_materials, want.asset_materials) << where;
    EXPECT_EQ(got.instances, want.instances) << where;
    EXPECT_EQ(got.submeshes, want.submeshes) << where;
    EXPECT_EQ(got.models, want.models) << where;
    EXPECT_EQ(got.asset_models, want.asset_models) << where;
    EXPECT_EQ(got.free_vertex_words, want.free_vertex_words) << where;
    EXPECT_EQ(got.free_index_elements, want.free_index_elements) << where;
    EXPECT_EQ(got.tracked_bytes, want.tracked_bytes) << where;
    if (pipelines) {
        EXPECT_EQ(got.live_pipelines, want.live_pipelines) << where;
    }
}

// A plain triangle, a painted two-node model (a textured material and a plain one over three
// submeshes), and so on: each drop replaces the last, and once the frames in flight have ended
// the renderer and the GPU layer hold what they held the last time the same model stood there.
TEST(VovurovDroppedModel, AModelReplacedByTheNextDropGivesBackWhatItHeldOnTheGpu) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const DropFolders folders = drop_test_begin("dropped_replaced", "dropped_replaced_files");
    const std::string &cwd = folders.cwd, &dir = folders.dir;
    test_write_file(dir + "/Tri.glb", triangle_fixture().glb());
    {
        GltfFixture f;
        const u32 positions = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        const u32 uvs = f.floats({0, 0, 1, 0, 0, 1}, "VEC2");
        const u32 indices = f.indices({0, 1, 2});
        const std::vector<u8> pixels(64 * 64 * 4, 200);
        const std::vector<u8> png = import_test_png(pixels.data(), 64, 64);
        const u32 view = f.add_view(png.data(), (u32)png.size());
        f.extra_top = "\"images\":[{\"bufferView\":" + std::to_string(view) +
                      ",\"mimeType\":\"image/png\"}],\"textures\":[{\"source\":0}],";
        f.materials = {R"({"name":"paint","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}})",
                       R"({"name":"plain","pbrMetallicRoughness":{"baseColorFactor":[0.2,0.4,0.6,1]}})"};
        const std::string attrs = "{\"POSITION\":" + std::to_string(positions) + ",\"TEXCOORD_0\":" + std::to_string(uvs) + "}";
        const std::string ix = ",\"indices\":" + std::to_string(indices);
        f.meshes = {"{\"name\":\"tri\",\"primitives\":[{\"attributes\":" + attrs + ix + ",\"material\":0},{\"attributes\":" +
                        attrs + ix + ",\"material\":1}]}",
                    "{\"name\":\"leaf\",\"primitives\":[{\"attributes\":" + attrs + ix + ",\"material\":1}]}"};
        f.nodes = {R"({"name":"n","mesh":0,"children":[1]})", R"({"name":"m","mesh":1,"translation":[1,0,0]})"};
        test_write_file(dir + "/Painted.glb", f.glb());
    }
    const std::vector<std::string> drops = {"Tri.glb", "Painted.glb", "Tri.glb", "Painted.glb", "Tri.glb"};
    TestLogCapture log;
    size_t step = 0;
    u32 begun = 0, settle = 0;
    u64 shown = 0;  // the entity of the model shown
    bool waiting = false;
    std::vector<GpuHeld> held;
    GameFrameScript script;
    script.max_seconds = 900;
    script.before = [&](VovurovGame* game, InputFrame*, u32 frame, bool) {
        if (frame < 2 || waiting || step >= drops.size()) return false;
        begun = game_model_drop(game)->begun;
        EXPECT_TRUE(drop({dir + "/" + drops[step]})) << step;
        waiting = true;
        settle = 0;
        return false;
    };
    script.after = [](VovurovGame*, const GameFrameShot&) { return false; };
    script.done = [&](VovurovGame* game) {
        if (!waiting) return step >= drops.size();
        ModelDrop* d = game_model_drop(game);
        if (d->begun != begun + 1) return false;
        const ModelImportState state = model_import_state(model_drop_job(d));
        if (state < MODEL_IMPORT_DONE) return false;
        if (state == MODEL_IMPORT_FAILED) {
            ADD_FAILURE() << drops[step] << ": " << model_import_error(model_drop_job(d));
            return true;
        }
        const u64 entity = dropped_model_entity(game);
        // The model shown before stays until this one takes its place.
        if (settle == 0 && entity == shown) return false;
        const EcsRendererIds ids = ecs_renderer_ids(game->world);
        const EcsSubMeshInstance* inst =
            entity ? (const EcsSubMeshInstance*)ecs_get(game->world, entity, ids.submesh_instance) : nullptr;
        const EcsModelInstance* minst =
            entity ? (const EcsModelInstance*)ecs_get(game->world, entity, ids.model_instance) : nullptr;
        if (!(inst && ecs_handle_set(inst->instance)) && !(minst && ecs_handle_set(minst->instance))) return false;
        shown = entity;
        // The frames in flight that may still read what the replaced model held have ended.
        if (++settle < 8) return false;
        held.push_back(gpu_held(game->world));
        waiting = false;
        return ++step >= drops.size();
    };
    run_game_frames(cwd, script);
    ASSERT_EQ(held.size(), drops.size()) << log.text();
    // The painted model's texture reached the GPU, and went with the model that showed it.
    EXPECT_EQ(held[0].imported_texture.generation, 0u);
    for (u32 k : {1u, 3u}) {
        EXPECT_NE(held[k].imported_texture.generation, 0u) << k;
        EXPECT_EQ(held[k].cached_textures, held[0].cached_textures + 1) << k;
        GpuTextureInfo info;
        EXPECT_FALSE(gpu_get_texture_info(held[k].imported_texture, &info)) << "the texture of drop " << k << " stays";
    }
    // Each model in its place holds the same as the last time it stood there.
    expect_same_held(held[2], held[0], false, "the triangle after the painted model");
    expect_same_held(held[4], held[2], true, "the triangle after the painted model once more");
    expect_same_held(held[3], held[1], true, "the painted model after the triangle");
}

// The shot's colour (0..255 per channel) around the pixel where a world point lands: the mean of
// the 3 x 3 pixels there.
struct ShotColour {
    f32 c[3];
};
ShotColour shot_colour(const GameFrameShot& shot, f32 x, f32 y, f32 z) {
    const f32 p[3] = {x, y, z};
    u32 px = 0, py = 0;
    ShotColour out = {{-1, -1, -1}};
    if (!game_frame_pixel_of(shot.light, p, &px, &py) || px < 1 || py < 1 || px + 1 >= GAME_FRAME_WIDTH ||
        py + 1 >= GAME_FRAME_HEIGHT) {
        ADD_FAILURE() << "(" << x << ", " << y << ", " << z << ") is off the frame";
        return out;
    }
    out = {{0, 0, 0}};
    for (u32 dy = py - 1; dy <= py + 1; ++dy)
        for (u32 dx = px - 1; dx <= px + 1; ++dx)
            for (u32 k = 0; k < 3; ++k) out.c[k] += shot.rgba[((size_t)dy * GAME_FRAME_WIDTH + dx) * 4 + k] / 9.0f;
    return out;
}

// Whether channel k of the colour stands out: bright, and over twice each other channel.
bool colour_is(const ShotColour& s, u32 k) {
    return s.c[k] > 90.0f && s.c[k] > 2.0f * s.c[(k + 1) % 3] && s.c[k] > 2.0f * s.c[(k + 2) % 3];
}

std::string colour_text(const ShotColour& s) {
    return std::to_string((int)s.c[0]) + ", " + std::to_string((int)s.c[1]) + ", " + std::to_string((int)s.c[2]);
}

// Points on the upright square of square_fixture: its middle, and the middles of its four quarters.
const f32 k_square_points[5][3] = {{0, 1, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 1.5f, 0}, {0.5f, 1.5f, 0}};

// Every point of the upright square shows channel k (0 red, 1 green, 2 blue).
std::function<void(VovurovGame*, const GameFrameShot&)> shows(u32 k, const char* what) {
    return [k, what](VovurovGame*, const GameFrameShot& shot) {
        for (const auto& p : k_square_points) {
            const ShotColour c = shot_colour(shot, p[0], p[1], p[2]);
            EXPECT_TRUE(colour_is(c, k)) << what << " at (" << p[0] << ", " << p[1] << "): " << colour_text(c);
        }
    };
}

// Models with textures dropped on the game, as the player sees them: a red texture on a white
// factor shows red, opaque or blended, as a red factor without a texture does; of four drops that
// replace each other the last shows its own texture's colour; a cut-out model (its texture's
// left half transparent) shows only its right half and has the cut-out shadow pass the game
// ships (the shadow it casts is tested with the renderer's shadows, which the game leaves off).
TEST(VovurovDroppedModel, DroppedModelsShowTheirTexturesAndCutOutsTheirCut) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const DropFolders folders = drop_test_begin("dropped_textured", "dropped_textured_files");
    const std::string &cwd = folders.cwd, &dir = folders.dir;
    const f32 white[4] = {1, 1, 1, 1}, see_through[4] = {1, 1, 1, 0.8f}, red[4] = {1, 0, 0, 1};
    test_write_file(dir + "/Red.glb", square_fixture("", white, solid_8x8(255, 0, 0)).glb());
    test_write_file(dir + "/Glass.glb", square_fixture("BLEND", see_through, solid_8x8(255, 0, 0)).glb());
    test_write_file(dir + "/Factor.glb", square_fixture("", red, {}).glb());
    test_write_file(dir + "/Green.glb", square_fixture("", white, solid_8x8(0, 255, 0)).glb());
    test_write_file(dir + "/Blue.glb", square_fixture("", white, solid_8x8(0, 0, 255)).glb());
    test_write_file(dir + "/Cutout.glb", square_fixture("MASK", white, solid_8x8(255, 0, 0, true)).glb());
    // Its origin 1 m above its bottom edge, then 3 m: it still rests on the floor.
    test_write_file(dir + "/Sunk.glb", square_fixture("", red, {}, 1).glb());
    test_write_file(dir + "/Deep.glb", square_fixture("", white, solid_8x8(0, 255, 0), 3).glb());
    test_write_file(dir + "/Barrel.glb", large_maps_fixture().glb());
    auto stands_at = [](f32 y, u32 k, const char* what) {
        return [y, k, what](VovurovGame* game, const GameFrameShot& shot) {
            EcsWorld* w = game->world;
            const WorldTransform* at = (const WorldTransform*)ecs_get(w, dropped_model_entity(game), ecs_renderer_ids(w).world);
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(at->position.y, y) << what;
            shows(k, what)(game, shot);
        };
    };
    const std::vector<DropShot> drops = {
        {"Red.glb", shows(0, "the red texture")},
        {"Glass.glb", shows(0, "the blended red texture")},
        // Four drops, each replacing the last.
        {"Factor.glb", shows(0, "the red factor")},
        {"Green.glb", shows(1, "the green texture")},
        {"Glass.glb", shows(0, "the blended red texture once more")},
        {"Blue.glb", shows(2, "the blue texture of the last drop")},
        {"Cutout.glb",
         [](VovurovGame* game, const GameFrameShot& shot) {
             // Its material has its own shadow pass, the cut-out one the game ships.
             EcsWorld* w = game->world;
             Renderer* r = ecs_renderer_get(w);
             const EcsSubMeshInstance* inst = (const EcsSubMeshInstance*)ecs_get(
                 w, dropped_model_entity(game), ecs_renderer_ids(w).submesh_instance);
             ASSERT_TRUE(inst && ecs_handle_set(inst->instance));
             const RendererMaterial* m =
                 renderer_material_shared(&r->materials, renderer_get_instance_material(r, inst->instance));
             ASSERT_NE(m, nullptr);
             EXPECT_NE(m->shadow_pipeline_index, RENDERER_MATERIAL_NO_INDEX);
             for (f32 y : {0.5f, 1.5f}) {
                 const ShotColour kept = shot_colour(shot, 0.5f, y, 0), cut = shot_colour(shot, -0.5f, y, 0);
                 EXPECT_TRUE(colour_is(kept, 0)) << "the kept half at height " << y << ": " << colour_text(kept);
                 EXPECT_LT(cut.c[0], 1.5f * std::max(cut.c[1], cut.c[2]))
                     << "the cut half at height " << y << " shows what lies behind: " << colour_text(cut);
             }
         }},
        {"Sunk.glb", stands_at(1, 0, "the square whose origin is 1 m above its bottom, on the floor")},
        {"Deep.glb", stands_at(3, 1, "the square whose origin is 3 m above its bottom, on the floor")},
        // Three 2048 x 2048 maps: the base colour, the one map the material binds, is kept whole.
        {"Barrel.glb", shows(0, "the base colour of the large maps")},
    };
    TestLogCapture log;
    u64 replaced = 0;
    run_drop_shots(cwd, dir, drops, [&](VovurovGame* game, u64 entity) {
        if (replaced) {
            EXPECT_FALSE(ecs_is_alive(game->world, replaced)) << "the drop replaced the last model";
        }
        replaced = entity;
    });
    for (const TestLogCapture::Line& l : log.snapshot()) {
        EXPECT_FALSE(l.level == LOG_ERROR && (l.tag == "assets" || l.tag == "rendering")) << l.message;
    }
}

// Drops that fail, after a model was shown: a .gltf dropped without its .bin (it fails once its
// reading asks for the buffer), a text file (refused at once) and a model that is no glTF: the
// green square of the drop before stays where it stood, the same entity, and is drawn green.
TEST(VovurovDroppedModel, ADropThatFailsLeavesTheModelShownAsItWas) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    const DropFolders folders = drop_test_begin("dropped_kept", "dropped_kept_files");
    const std::string &cwd = folders.cwd, &dir = folders.dir;
    const f32 white[4] = {1, 1, 1, 1};
    test_write_file(dir + "/Green.glb", square_fixture("", white, solid_8x8(0, 255, 0)).glb());
    std::string json = square_fixture("", white, solid_8x8(255, 0, 0)).json();
    json.replace(json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"Red.bin\",");
    test_write_file(dir + "/Red.gltf", json);
    test_write_file(dir + "/notes.txt", std::string("not a model"));
    test_write_file(dir + "/broken.glb", std::string("glTF this is no binary glTF at all"));
    u64 shown = 0;
    auto still_green = [&shown](const char* what) {
        return [&shown, what](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_NE(shown, 0u);
            EXPECT_EQ(dropped_model_entity(game), shown) << what;
            EXPECT_TRUE(ecs_is_alive(game->world, shown)) << what;
            shows(1, what)(game, shot);
        };
    };
    const std::vector<DropShot> drops = {
        {"Green.glb", shows(1, "the green texture")},
        {"Red.gltf", still_green("the green square after a drop without its buffer"),
         "missing file 'Red.bin': drop it together with the model"},
        {"notes.txt", still_green("the green square after a drop of no model"), MODEL_IMPORT_MSG_NO_MODEL},
        {"broken.glb", still_green("the green square after a drop of a damaged model"), MODEL_IMPORT_MSG_UNREADABLE},
    };
    TestLogCapture log;
    run_drop_shots(cwd, dir, drops, [&](VovurovGame*, u64 entity) { shown = entity; });
}

}  // namespace
