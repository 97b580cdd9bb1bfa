// Models dropped on the game's window one after another through the game's own frame on the test
// device: each drop is waited for, its model spawned, its pipelines made and the exposure settled
// with it, then one frame is read back and handed to the drop's check.
//
//   run_drop_shots(picture_game_folder("x"), dir, {{"Red.glb", [](VovurovGame* g, const GameFrameShot& s) {...}}});
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/import/model_drop.h"
#include "qv/src/engine/import/model_import.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_user_files.h"
#include "src/vovurov/game/dropped_model.h"
#include "tests/qv/engine/import/import_test_doc.h"
#include "tests/support/qv_test.h"
#include "tests/vovurov/game/game_frame_run.h"
#include "tests/vovurov/game/ui_picture_support.h"

// The two folders of a drop test: the game's own (cwd) and the one its dropped files are written to.
struct DropFolders {
    std::string cwd, dir;
};

// The set-up of a drop test: the platform start-up (dropped files are read through its read queue),
// the game's and the importer's types, and a folder of each kind named after the test.
inline DropFolders drop_test_begin(const char* game_folder, const char* files_folder) {
    os_init();
    picture_register_types();
    import_test_types();
    return {picture_game_folder(game_folder), qv_test_make_temp_dir(files_folder)};
}

struct DropShot {
    std::string file;  // in the drops' folder
    std::function<void(VovurovGame* game, const GameFrameShot& shot)> check;
    // The error a drop that is to fail ends with (null: it is to be imported); the frame after
    // it shows what the drops before left.
    const char* fails = nullptr;
};

// Drops each file of dir in turn (a scripted drop at the window's top left); an import that fails
// unless it is to, or is done though it is to fail, is a test failure that ends the run. `spawned`,
// when given, sees each imported drop's model entity on the first frame it stands in the world.
inline void run_drop_shots(const std::string& cwd, const std::string& dir, const std::vector<DropShot>& drops,
                           const std::function<void(VovurovGame* game, u64 entity)>& spawned = nullptr) {
    size_t step = 0;
    u32 begun = 0, settle = 0;
    u64 shown = 0;  // the entity of the model shown
    bool waiting = false, shoot = false;
    GameFrameScript script;
    script.max_seconds = 900;
    script.before = [&](VovurovGame* game, InputFrame*, u32 frame, bool) {
        if (shoot) return true;
        if (frame < 2 || waiting || step >= drops.size()) return false;
        begun = game_model_drop(game)->begun;
        std::string path = dir + "/" + drops[step].file;
        char* paths[] = {path.data()};
        EXPECT_TRUE(os_user_files_drop(OS_USER_FILES_SOURCE_COMMAND, 0.0f, 0.0f, paths, 1)) << drops[step].file;
        waiting = true;
        settle = 0;
        return false;
    };
    script.after = [&](VovurovGame* game, const GameFrameShot& shot) {
        SCOPED_TRACE(drops[step].file);
        drops[step].check(game, shot);
        shoot = waiting = false;
        return ++step < drops.size();
    };
    script.done = [&](VovurovGame* game) {
        if (!waiting || shoot) return step >= drops.size();
        ModelDrop* d = game_model_drop(game);
        if (d->begun != begun + 1) return false;
        const ModelImportState state = model_import_state(model_drop_job(d));
        if (state < MODEL_IMPORT_DONE) return false;
        const char* fails = drops[step].fails;
        if ((state == MODEL_IMPORT_FAILED) != (fails != nullptr)) {
            ADD_FAILURE() << drops[step].file << ": " << (fails ? "imported, though it should fail with " : "")
                          << (fails ? fails : model_import_error(model_drop_job(d)));
            return true;
        }
        if (fails) {
            if (settle == 0) {
                EXPECT_STREQ(model_import_error(model_drop_job(d)), fails) << drops[step].file;
            }
            if (++settle < 60) return false;
            shoot = true;
            return false;
        }
        // The model shown before stays until the drop's own is spawned in its place.
        const u64 entity = dropped_model_entity(game);
        if (!entity || (settle == 0 && entity == shown)) return false;
        shown = entity;
        if (settle == 0 && spawned) spawned(game, entity);
        // The model's pipelines are made and the exposure has followed the scene with it.
        if (++settle < 60) return false;
        shoot = true;
        return false;
    };
    run_game_frames(cwd, script);
    EXPECT_EQ(step, drops.size()) << "the drops did not all end in time";
}
