// Models dropped on the game's window, through the game's own frame on the test device: scripted
// drops (the user-files batches the "drop_files" command and the window's drops push) are
// imported, a finished model is spawned on the stage, and files that are no model give the
// import's messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/import/model_drop.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_user_files.h"
#include "src/vovurov/game/dropped_model.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_files.h"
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

TEST(VovurovDroppedModel, ADroppedModelIsImportedAndSpawnedOnTheStageAndOtherFilesGiveTheImportsMessages) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    os_init();  // the platform start-up: dropped files are read through its read queue
    picture_register_types();
    import_test_types();
    const std::string cwd = picture_game_folder("dropped_model");
    const std::string dir = qv_test_make_temp_dir("dropped_files");
    GltfFixture f;
    const u32 positions = f.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    f.meshes = {R"({"name":"tri","primitives":[)" + GltfFixture::primitive(positions, f.indices({0, 1, 2})) + "]}"};
    f.nodes = {R"({"name":"n","mesh":0})"};
    test_write_file(dir + "/Tri.glb", f.glb());
    std::string json = f.json();  // the same triangle, its buffer in a file of its own
    json.replace(json.find("\"buffers\":[{"), 12, "\"buffers\":[{\"uri\":\"scene.bin\",");
    test_write_file(dir + "/scene.gltf", json);
    test_write_file(dir + "/notes.txt", std::string("not a model"));
    test_write_file(dir + "/mesh.fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23));
    test_write_file(dir + "/broken.glb", std::string("glTF this is no binary glTF at all"));
    const std::vector<DropStep> steps = {
        {{dir + "/Tri.glb"}, nullptr},
        {{dir + "/notes.txt"}, MODEL_IMPORT_MSG_NO_MODEL},
        {{dir + "/mesh.fbx"}, MODEL_IMPORT_MSG_NO_MODEL},
        {{dir + "/missing.glb"}, ""},
        {{dir + "/scene.gltf"}, "missing file 'scene.bin': drop it together with the model"},
        {{dir + "/broken.glb"}, MODEL_IMPORT_MSG_UNREADABLE},
        {{dir + "/Tri.glb", dir + "/notes.txt"}, nullptr},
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
                EXPECT_EQ(entity, 0u) << "no model after a failed drop " << step;
                if (spawned_before) EXPECT_FALSE(ecs_is_alive(w, spawned_before)) << "the replaced model went " << step;
                spawned_before = 0;
            } else if (state == MODEL_IMPORT_FAILED) {
                ADD_FAILURE() << "step " << step << ": " << model_import_error(job);
            } else {
                const EcsRendererIds ids = ecs_renderer_ids(w);
                // The bridge resolves the reference: one triangle is a single renderer instance.
                const EcsSubMeshInstance* inst =
                    entity ? (const EcsSubMeshInstance*)ecs_get(w, entity, ids.submesh_instance) : nullptr;
                if (!inst || !ecs_handle_set(inst->instance)) return false;
                EXPECT_NE(renderer_get_instance(ecs_renderer_get(w), inst->instance), nullptr) << step;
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
                if (name) EXPECT_STREQ(name->name.value, model_import_get_name(job));
                if (spawned_before) EXPECT_FALSE(ecs_is_alive(w, spawned_before)) << "one model at a time";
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
    EXPECT_EQ(spawned, 2u);
    for (const char* e : {MODEL_IMPORT_MSG_NO_MODEL, MODEL_IMPORT_MSG_UNREADABLE,
                          "missing file 'scene.bin': drop it together with the model"})
        EXPECT_TRUE(log.has(LOG_ERROR, "assets", qv_test_msg(MODEL_IMPORT_MSG_FAILED, e))) << e << "\n" << log.text();
    EXPECT_TRUE(log.has(LOG_WARN, "os", qv_test_msg("user files: % does not exist, skipped", (dir + "/missing.glb").c_str())))
        << log.text();
    EXPECT_TRUE(log.has(LOG_INFO, "assets", qv_test_msg(MODEL_DROP_MSG_DONE, "Tri.glb"))) << log.text();
}

}  // namespace
