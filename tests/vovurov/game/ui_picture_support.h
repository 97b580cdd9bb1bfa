// Test support of the pictures of the game's menus (VovurovUiPictures.*): the switch that turns
// them on, the game's folder with its cooked data, the engine's types, the font gate and the
// comparison with a reference beside the tests.
//
//   if (!picture_window_tests_on()) GTEST_SKIP();
//   ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("x_data").c_str());
//   picture_run("x", [&](VovurovGame* g, InputFrame* in, u32 since) {
//       if (since == 0) screen_enter_quiet(g, SCREEN_TITLE);
//       return since == 59;
//   }, [&](VovurovGame* g, const GameFrameShot& shot) { picture_expect(shot, "x.png"); });
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/reflect.h"
#include "src/vovurov/game/game.h"
#include "tests/support/qv_test.h"
#include "tests/support/reference_image.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/game_frame_run.h"
#include "tests/vovurov/game/game_window_switch.h"

// The pictures run only with QV_GAME_WINDOW_TEST=1 (their ctest entries set it), on lavapipe: the
// frame is drawn offscreen, so no X server is needed.
inline bool picture_window_tests_on() { return window_tests_on(); }

// With QV_PICTURE_FAMILY=default the pictures are taken without the game's font family (as when
// the font fetch failed): the menus stand in the UI's default family, against references of their
// own ("<name>.default.png").
inline bool picture_default_family() {
    const char* v = getenv("QV_PICTURE_FAMILY");
    return v && strcmp(v, "default") == 0;
}

// Links every entry of the folder from into the folder to, but the one named skip.
inline void picture_link_all_but(const std::string& from, const std::string& to, const char* skip) {
    DIR* dir = opendir(from.c_str());
    ASSERT_NE(dir, nullptr) << from;
    while (const dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || n == skip) continue;
        EXPECT_EQ(symlink((from + "/" + n).c_str(), (to + "/" + n).c_str()), 0) << n;
    }
    closedir(dir);
}

// A fresh working folder whose "cooked" links the game's cooked data (without its fonts in the
// default family's pictures).
inline std::string picture_game_folder(const char* name) {
    const std::string cwd = qv_test_make_temp_dir(name);
    if (!picture_default_family()) {
        EXPECT_EQ(symlink(VOVUROV_COOKED_DIR, (cwd + "/cooked").c_str()), 0);
        return cwd;
    }
    const std::string cooked = cwd + "/cooked", from = VOVUROV_COOKED_DIR;
    EXPECT_EQ(mkdir(cooked.c_str(), 0700), 0);
    EXPECT_EQ(mkdir((cooked + "/vovurov").c_str(), 0700), 0);
    picture_link_all_but(from, cooked, "vovurov");
    picture_link_all_but(from + "/vovurov", cooked + "/vovurov", "fonts");
    return cwd;
}

// The scene's components, as the program's start-up registers them.
// A game run by a test that plays from its first screen: the picks, bots and stage the machine's
// environment may set are cleared, and its data folder is a fresh one named `data`.
struct GameRunEnvironment {
    explicit GameRunEnvironment(const char* data)
        : picks("VOVUROV_PICKS", nullptr),
          bot("VOVUROV_BOT", nullptr),
          stage("VOVUROV_STAGE", nullptr),
          local("LOCALAPPDATA", qv_test_make_temp_dir(data).c_str()) {}
    ScopedEnv picks, bot, stage, local;
};

// With the setting `dir_setting` naming a folder, a frame of the game's target (made opaque) is
// written there as <name>.png to be looked at; without it nothing is written.
inline void picture_keep_frame(const std::vector<u8>& rgba, const char* dir_setting, const std::string& name) {
    const char* dir = getenv(dir_setting);
    if (!dir || !dir[0]) return;
    Arena* arena = arena_create_raw(QV_MB(8), QV_MB(1));
    Allocator a;
    arena_allocator(&a, arena);
    std::vector<u8> opaque = rgba;
    for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    const String png = png_encode_rgba8(opaque.data(), GAME_FRAME_WIDTH, GAME_FRAME_HEIGHT, &a);
    if (FILE* f = fopen((std::string(dir) + "/" + name + ".png").c_str(), "wb")) {
        fwrite(png.value, 1, png.len, f);
        fclose(f);
    }
    arena_destroy(arena);
}

inline void picture_register_types() {
    if (!type_table_is_finalized()) {
        engine_register_types();
        type_table_finalize();
    }
}

// Every weight of the game's family has its glyphs at hand.
inline bool picture_fonts_ready(VovurovGame* game) {
    UISystem* ui = (UISystem*)game->ui;
    if (!ui) return false;
    // The default family's glyphs are rendered as the texts first ask for them.
    if (picture_default_family()) return game->font == 0;
    if (!game->font) return false;
    for (u32 w = 500; w <= 900; w += 100) {
        if (!ui_family_font_ready(ui, game->font, ui_style_key(w, 0, 0))) return false;
    }
    return true;
}

// The shot against tests/vovurov/game/reference/<name>: 3 of 255 per channel, and 0.5 % of the
// pixels may differ more (text edges may move by a pixel between drivers' rasterisers); a stage's picture
// allows 1 per mille.
inline void picture_expect(const GameFrameShot& shot, const char* name, u32 outliers_per_mille = 5) {
    std::string file = name;
    if (picture_default_family()) file = file.substr(0, file.size() - 4) + ".default.png";
    const std::string path = qv_test_source_path(("tests/vovurov/game/reference/" + file).c_str());
    test_expect_reference_image(shot.rgba, GAME_FRAME_WIDTH, GAME_FRAME_HEIGHT, path, 3, outliers_per_mille);
}

// A key going down or up in this frame's input.
inline void picture_key(InputFrame* in, u32 key, bool down) {
    InputEvent& e = in->events[in->event_count++];
    e.type = down ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP;
    e.key = key;
}

// A local four-stock duel begun as the menus begin it: Hask (costume 0) against Sil in costume
// costume2, nobody playing as the CPU.
inline void picture_local_duel_begin(VovurovGame* game, i32 costume2) {
    game->session_kind = SESSION_KIND_LOCAL;
    game->practice = 0;
    game->bot = 0;
    game->picks[0] = 2;
    game->picks[1] = 4;
    game->costume[0] = 0;
    game->costume[1] = costume2;
    match_begin_local(game);
}

// Called each frame: begins that duel (costume 1) on ground when the match is not on it yet; true
// once its fight is under way there, the ground drawn with its own materials and the BEGIN banner
// gone.
inline bool picture_duel_fighting_on(VovurovGame* game, i32 ground) {
    const MatchState* m = &game->match;
    if (game->screen != SCREEN_MATCH || m->stage != ground) {
        game->stage = ground;
        picture_local_duel_begin(game, 1);
        return false;
    }
    return m->phase == MATCH_PHASE_FIGHTING && m->phase_tick >= 90 && !game->stage_materials_pending;
}

// What a picture test does each frame once the game is ready (since counts the frames from that
// first one, 0): 1 when this frame is the one to shoot.
using PictureStage = std::function<bool(VovurovGame* game, InputFrame* in, u32 since)>;
// What it checks of the frame shot.
using PictureCheck = std::function<void(VovurovGame* game, const GameFrameShot& shot)>;

// Runs a picture test's game in a fresh folder named folder (the caller sets the environment the
// game reads): once the scene has settled and every weight of the font has its glyphs, stage runs
// at the start of each frame until it asks for the shot, which then goes to check. Fails with
// never when no shot was taken.
inline void picture_run(const char* folder, const PictureStage& stage, const PictureCheck& check,
                        const char* never = "the scene or the font was never ready") {
    picture_register_types();
    bool ready = false, shot_taken = false;
    u32 opened = 0;
    GameFrameScript script;
    script.max_seconds = 1200;
    script.draw_every = GAME_FRAME_PICTURE_DRAW_EVERY;
    script.before = [&](VovurovGame* game, InputFrame* in, u32 frame, bool settled) {
        if (!ready && settled && picture_fonts_ready(game)) {
            ready = true;
            opened = frame;
        }
        return ready && stage(game, in, frame - opened);
    };
    script.after = [&](VovurovGame* game, const GameFrameShot& shot) {
        check(game, shot);
        shot_taken = true;
        return false;
    };
    run_game_frames(picture_game_folder(folder), script);
    EXPECT_TRUE(shot_taken) << never;
}
