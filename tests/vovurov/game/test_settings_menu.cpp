// The settings panel: levels stepped sideways (Enter leaves them) and held to 0..10, the original rules restored, the
// profile written once per changed visit (and kept dirty when the write is refused), the panel over
// the match returning to the pause menu, the volume curve and the muted master bus; and its picture.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qv/src/os/audio/os_audio.h"
#include "src/vovurov/net/seal.h"
#include "tests/support/log_capture.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/game/menu_nav.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

// Drives the settings panel one frame at a time and reads the outcome from the live profile, the
// play counters, the log, the laid-out boxes and the saved file. SetUp opens the panel from the
// title with the default profile, while LOCALAPPDATA already points at a fresh folder, so a saved
// profile belongs to the running test. From there a test either feeds menu input through step(),
// or calls settings_adjust and settings_confirm directly and leaves with Back, which is when the
// file is written. The volume tests at the end build their own game block and mixer, and the
// picture test runs the screen for sixty frames before comparing it.
struct SettingsMenu : GameUiTest {
    ScopedEnv local{"LOCALAPPDATA", qv_test_make_temp_dir("settings_menu").c_str()};
    ScopedEnv tag{"VOVUROV_TAG", nullptr};
    std::string path;
    void SetUp() override {
        GameUiTest::SetUp();
        ScratchScope s;
        tctx_scratch_begin(&s, nullptr);
        // The path is copied into a std::string because the scratch memory it was built in is
        // given back on the next line.
        path = profile_path(&s.allocator);
        tctx_temp_end(&s.temp);
        VovurovProfile p;
        profile_parse("", 0, &p);  // the defaults
        game()->profile = p;
        game()->screen = SCREEN_TITLE;
        // The second argument is 0 for the panel as a screen of its own and 1 for the panel over a
        // running match.
        settings_open(game(), 0);
        // The confirm counter starts from zero here, so whatever opening the panel added to it
        // does not reach a test's counts.
        block->sfx.plays[SFX_UI_CONFIRM] = 0;
    }
    // Hands the panel one frame of menu input and clears it afterwards, so a Confirm or Back given
    // to one step does not act again in a later frame. Called without an argument it draws a frame
    // with no menu input.
    void step(MenuInput nav = {}) {
        game()->menu_nav = nav;
        frame([&] { settings_screen(game(), &in); });
        game()->menu_nav = {};
    }
    u32 plays(i32 id) const { return block->sfx.plays[id]; }
    VovurovSettings& settings() { return block->profile.settings; }
    // Tells only that something exists at the path: a folder there would count as well as a file.
    bool written() const { return access(path.c_str(), F_OK) == 0; }
};

MenuInput nav_back() {
    MenuInput m = {};
    m.back = 1;
    return m;
}

TEST_F(SettingsMenu, OpensAsTheScreenWithTheRulesListed) {
    EXPECT_EQ(game()->screen, SCREEN_SETTINGS);
    EXPECT_EQ(game()->rebind_slot, -1);
    // The boxes and texts below exist only once a frame has laid the panel out.
    step();
    EXPECT_TRUE(box("Settings").found);
    EXPECT_EQ(box("Settings").boundingBox.width, 620.0f);
    // ON, WINDOWED and 100 are values, not labels, so this list also depends on the defaults
    // loaded in SetUp.
    for (const char* t : {"THE RULES", "AS AMENDED", "MASTER VOLUME", "EFFECTS VOLUME", "MENU VOLUME", "SCREEN SHAKE",
                          "HIT FLASH", "DISPLAY", "CONTROLS", "RESTORE THE ORIGINAL RULES", "WITHDRAW", "100",
                          "ON", "WINDOWED", "SO BE IT", "CHANGE"}) {
        EXPECT_NE(text(t), nullptr) << t;
    }
    EXPECT_STREQ(settings_row_name(12), "WITHDRAW");
}

// A level row is a slider: Enter (read from the keys as the frame reads them) leaves every level as
// it is, without a sound or a change to save, and so does a click on the row beside its segments;
// the sideways keys step it.
TEST_F(SettingsMenu, EnterLeavesALevelAsItIsAndTheSidewaysKeysStepIt) {
    struct Case {
        i32 row, level;
    } cases[] = {{0, 10}, {1, 0}, {2, 10}, {3, 4}};
    // The levels cover both ends and the middle: Left takes 10 to 9 and 4 to 3, and leaves 0 at 0.
    for (const Case& c : cases) {
        // The order here must match the row numbers, since c.row picks both the level checked and
        // the row under the cursor.
        i32* level[] = {&settings().volume_master, &settings().volume_sfx, &settings().volume_ui, &settings().shake};
        *level[c.row] = c.level;
        game()->settings_cursor = c.row;
        game()->settings_dirty = 0;
        const u32 moves = plays(SFX_UI_MOVE);
        press(INPUT_KEY_ENTER);
        // The input is read from the pressed key and the frame is run by hand, because step()
        // would replace menu_nav with its own argument.
        menu_input_read(&game()->menu_nav, game(), &in);
        frame([&] { settings_screen(game(), &in); });
        release(INPUT_KEY_ENTER);
        EXPECT_EQ(*level[c.row], c.level) << c.row;
        EXPECT_EQ(plays(SFX_UI_MOVE), moves) << c.row;
        EXPECT_FALSE(game()->settings_dirty) << c.row;
        EXPECT_EQ(game()->screen, SCREEN_SETTINGS);

        // A click on the row's label.
        const Lyt_ElementData row = box("SettingsRow", (u32)c.row, MENU_ID_SEED);
        ASSERT_TRUE(row.found);
        // Twenty pixels in from the left edge, at mid height, lies on the label and clear of the
        // segments.
        in.pointer_x = row.boundingBox.x + 20.0f;
        in.pointer_y = row.boundingBox.y + 0.5f * row.boundingBox.height;
        step();
        release(INPUT_KEY_MOUSE_LEFT);
        step();
        EXPECT_EQ(*level[c.row], c.level) << c.row << " clicked";
        EXPECT_FALSE(game()->settings_dirty) << c.row << " clicked";

        press(INPUT_KEY_LEFT);
        menu_input_read(&game()->menu_nav, game(), &in);
        frame([&] { settings_screen(game(), &in); });
        release(INPUT_KEY_LEFT);
        EXPECT_EQ(*level[c.row], c.level > 0 ? c.level - 1 : 0) << c.row << " left";
    }
    // The cursor still stands on row 3, a level, when this frame draws its hint.
    step();
    EXPECT_NE(text("CHANGE"), nullptr);  // the hint that says how a level moves
}

TEST_F(SettingsMenu, SidewaysStepsHoldAtBothEndsWithoutASound) {
    struct Case {
        i32 level;
        u32 key;
        i32 after;
        u32 sounds;
    } cases[] = {{10, INPUT_KEY_RIGHT, 10, 0}, {10, INPUT_KEY_LEFT, 9, 1}, {0, INPUT_KEY_A, 0, 0}, {3, INPUT_KEY_D, 4, 1}};
    // The last column serves twice: a step that moves the level plays one sound and sets
    // settings_dirty to 1, and a step held at an end does neither. At 10, Right gives 10 and 0,
    // while Left gives 9 and 1.
    for (const Case& c : cases) {
        settings().volume_master = c.level;
        game()->settings_dirty = 0;
        const u32 moves = plays(SFX_UI_MOVE);
        press(c.key);
        // The menu input is empty here, so the move has to come from the pressed key itself; A and
        // D act as Left and Right.
        step();
        release(c.key);
        EXPECT_EQ(settings().volume_master, c.after) << c.level << " " << c.key;
        EXPECT_EQ(plays(SFX_UI_MOVE) - moves, c.sounds) << c.level << " " << c.key;
        EXPECT_EQ(game()->settings_dirty, c.sounds) << c.level << " " << c.key;
    }
}

TEST_F(SettingsMenu, RestoringTheOriginalRulesKeepsEveryBind) {
    VovurovSettings& s = settings();
    s.volume_master = 2;
    s.volume_sfx = 0;
    s.volume_ui = 5;
    s.shake = 1;
    s.hit_flash = 0;
    s.fullscreen = 1;
    s.keys_p1.attack = 38;
    s.pad_p2.jump = 7;
    // Copied after the two binds were changed, so the comparison below looks for 38 and 7, not for
    // the default binds.
    const VovurovSettings before = s;
    game()->settings_cursor = SETTINGS_ROW_RESTORE;
    step(nav_confirm());
    EXPECT_EQ(s.volume_master, 10);
    EXPECT_EQ(s.volume_sfx, 10);
    EXPECT_EQ(s.volume_ui, 10);
    EXPECT_EQ(s.shake, 10);
    EXPECT_EQ(s.hit_flash, 1u);
    EXPECT_EQ(s.fullscreen, 0u);
    EXPECT_TRUE(game()->settings_dirty);
    // One comparison covers both players' keys and pads, which holds only while keys_p1, keys_p2,
    // pad_p1 and pad_p2 lie next to each other in the struct.
    EXPECT_EQ(memcmp(&s.keys_p1, &before.keys_p1, 2 * sizeof s.keys_p1 + 2 * sizeof s.pad_p1), 0);
    EXPECT_EQ(game()->fx.shake_scale, 1.0f);  // applied at once
    // No window here: the display mode is kept in the profile only.
    settings_confirm(game(), SETTINGS_ROW_DISPLAY);
    // Confirming the row flips the value, from the 0 just restored to 1.
    EXPECT_EQ(s.fullscreen, 1u);
}

TEST_F(SettingsMenu, LeavingWritesTheProfileOncePerChangedVisit) {
    TestLogCapture log;
    step(nav_back());
    EXPECT_FALSE(written());  // nothing changed, nothing written
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
    EXPECT_EQ(game()->menu_cursor, 2);
    EXPECT_EQ(plays(SFX_UI_BACK), 1u);

    settings_open(game(), 0);
    // Row 1 is the effects volume: one step down from the default 10 gives the 9 read back from
    // the file below.
    settings_adjust(game(), 1, -1, 0);
    step(nav_back());
    EXPECT_TRUE(written());
    // The capture has been open since before the first visit, so a count of one covers both visits
    // together.
    EXPECT_EQ(log.count(LOG_INFO, "profile: saved to"), 1);
    EXPECT_FALSE(game()->settings_dirty);
    VovurovProfile read;
    profile_load(&read);
    EXPECT_EQ(read.settings.volume_sfx, 9);
}

TEST_F(SettingsMenu, ARefusedWriteKeepsTheChangeForTheNextLeave) {
    TestLogCapture log;
    // A folder where the file should be refuses the write, whoever runs the test.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Takes the master volume from 10 to 7, the value that must reach the file after the refusal.
    settings_adjust(game(), 0, -3, 0);
    step(nav_back());
    EXPECT_EQ(log.count(LOG_ERROR, "profile: could not save"), 1);
    // The flag outlives the failed write and is what makes a later leave try again; leaving itself
    // is not held up.
    EXPECT_TRUE(game()->settings_dirty);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);

    ASSERT_EQ(rmdir(path.c_str()), 0);
    // Two ways back into the panel, neither of which may clear the waiting change when it opens.
    struct Way {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        {"settings_open", [&] { settings_open(game(), 0); }},
        {"the pause menu", [&] {
             game()->screen = SCREEN_MATCH;
             game()->paused = 1;
             // Row 1 of the pause menu opens the settings, the same row the cursor returns to when
             // the panel over the match closes.
             game()->menu_cursor = 1;
             MenuInput m = nav_confirm();
             game()->menu_nav = m;
             frame([&] { match_overlay(game(), &in, "RECESS", nullptr, OVERLAY_FORM_PAUSE); });
             game()->menu_nav = {};
         }},
    };
    i32 saves = 0;
    for (const Way& w : ways) {
        w.open();
        EXPECT_TRUE(game()->settings_dirty) << w.name;
        EXPECT_FALSE(*settings_binds_open(game())) << w.name;
        step(nav_back());
        // The log is shared by both ways, so the expected count grows: 1 after the first, 2 after
        // the second.
        EXPECT_EQ(log.count(LOG_INFO, "profile: saved to"), ++saves) << w.name;
        EXPECT_FALSE(game()->settings_dirty) << w.name;
        VovurovProfile read;
        profile_load(&read);
        EXPECT_EQ(read.settings.volume_master, 7) << w.name;
        game()->settings_dirty = 1;  // the next way finds a change waiting
        // Without the file of the first way, the load in the second can only find what the second
        // way saved.
        remove(path.c_str());
        game()->screen = SCREEN_TITLE;
    }
}

TEST_F(SettingsMenu, ThePanelOverTheMatchReturnsToThePauseMenu) {
    game()->screen = SCREEN_MATCH;
    game()->paused = 1;
    settings_open(game(), 1);
    step();
    EXPECT_TRUE(box("SettingsScrim").found);
    EXPECT_TRUE(box("Settings").found);
    step(nav_back());
    EXPECT_FALSE(game()->pause_settings_open);
    EXPECT_EQ(game()->menu_cursor, 1);
    EXPECT_EQ(game()->screen, SCREEN_MATCH);
    step();
    EXPECT_EQ(text("THE RULES"), nullptr);  // nothing declared once the panel is closed
}

TEST_F(SettingsMenu, ClickingASegmentSetsItsLevel) {
    struct Case {
        i32 level, segment, after;
    } cases[] = {{1, 0, 0}, {0, 0, 1}, {5, 0, 1}, {5, 7, 8}};
    // Segment k stands for level k + 1, so segment 7 gives 8 and segment 0 takes 5 down to 1. The
    // exception is level 1 with segment 0, which goes to 0: the lowest segment switches off when
    // it is the only one lit.
    for (const Case& c : cases) {
        settings().volume_ui = c.level;
        step();
        // Each row has sixteen segment ids to itself, so segment 7 of row 2 is 7 + 32 = 39.
        const Lyt_ElementData seg = box("SettingsSeg", (u32)c.segment + 2u * 16u, MENU_ID_SEED);
        ASSERT_TRUE(seg.found);
        in.pointer_x = seg.boundingBox.x + 0.5f * seg.boundingBox.width;
        in.pointer_y = seg.boundingBox.y + 0.5f * seg.boundingBox.height;
        step();
        release(INPUT_KEY_MOUSE_LEFT);
        step();
        EXPECT_EQ(settings().volume_ui, c.after) << c.level << " " << c.segment;
        EXPECT_EQ(game()->settings_cursor, 2);
    }
}

TEST(SettingsVolume, TheCurveIsQuadratic) {
    struct Case {
        i32 level;
        f32 gain;
    } cases[] = {{0, 0.0f}, {3, 0.09f}, {5, 0.25f}, {10, 1.0f}};
    // The gain is the square of a tenth of the level: level 3 gives 0.3 * 0.3 = 0.09.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(volume_gain(c.level), c.gain) << c.level;
}

TEST(SettingsVolume, TheMasterBusStaysSilentWhileMuted) {
    TestLaneScope lane;
    ScopedEnv driver{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnv dump{"VOVUROV_SFX_DUMP", nullptr};
    ScopedEnv audio{"TAVREL_AUDIO", nullptr};
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    vovurov_sfx_init(&game->sfx, 1);
    ASSERT_NE(game->sfx.mixer, nullptr);
    // Set by hand after init, since TAVREL_AUDIO is unset here and would not mute.
    game->sfx.muted = 1;
    for (i32 level : {10, 4, 0, 7}) {
        // Starts from a level other than the wanted one, so each call is a real change: steps of
        // 10, 4, -1 and 7.
        game->profile.settings.volume_master = level == 0 ? 1 : 0;
        settings_adjust(game, 0, level - game->profile.settings.volume_master, 0);
        EXPECT_EQ(game->profile.settings.volume_master, level);
        EXPECT_EQ(game->sfx.mixer->bus_volumes[AUDIO_BUS_MASTER], 0.0f) << level;
        // The wanted gain is still recorded while the bus is held at zero, so a recording can
        // follow the player's volume.
        EXPECT_FLOAT_EQ(game->sfx.capture_gain_master, volume_gain(level)) << level;
    }
    game->sfx.muted = 0;
    settings_adjust(game, 0, -1, 0);
    // The loop ended on level 7; one step down is 6, and 0.6 squared is 0.36.
    EXPECT_FLOAT_EQ(game->sfx.mixer->bus_volumes[AUDIO_BUS_MASTER], 0.36f);
    // The driver is shut down first, then the arena behind the allocator goes, and last the block
    // that holds the allocator itself.
    os_audio_shutdown();
    arena_destroy(allocator_get_arena(&game->sfx.allocator));
    free(game);
}

}  // namespace

// The settings screen opened from the title, the cursor on EFFECTS VOLUME at 6 and the hit flash
// off, a second after it opened.
TEST(VovurovUiPictures, TheSettingsScreenFromTheTitle) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    // The tag is pinned because a value taken from the machine's environment could change the
    // picture.
    ScopedEnv tag("VOVUROV_TAG", "RHEA#447");
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_settings_data").c_str());
    picture_run(
        "ui_settings",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                sim_reset(&game->match, 1, game->stage);
                settings_open(game, 0);
                game->settings_cursor = 1;
                game->profile.settings.volume_sfx = 6;
                game->profile.settings.hit_flash = 0;
            }
            // Frames are counted from 0, so 59 is the sixtieth, one second at 60 frames a second.
            return since == 59;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_SETTINGS);
            picture_expect(shot, "ui_settings.png");
        });
}
