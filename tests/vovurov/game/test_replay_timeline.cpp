// The replay viewer's UI (the timeline bar, the panel's lines and the key hints) in a headless UI,
// its place on the replay screen, the way back to the record, and the stamps VOVUROV_REPLAY may name.
#include <string.h>

#include <string>
#include <vector>

#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/env_setting.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

// What the viewer shows: the recorder's playback fields.
struct Shown {
    u32 cursor, frames;
    b32 paused, ended;
    // drift is the frame from which the playback no longer matched the recording, or -1 for none;
    // 0 is a drift from the very first frame. speed is a step from 0, which is 1/4x, to 4, which
    // is 4x, with 2 as 1x.
    i32 drift, speed;
};

// show writes the playback fields straight into the recorder and draws the viewer alone, so the
// tests of its look need no recorded duel. saved and env_play go the whole way instead, through a
// stored replay and the opening of it.
struct ReplayTimeline : GameMatchUiTest {
    void show(const Shown& s) {
        ReplayRecorder* r = &game()->recorder;
        r->state = REPLAY_STATE_PLAYING;
        r->cursor = s.cursor;
        r->frame_count = s.frames;
        r->paused = s.paused;
        r->ended = s.ended;
        r->drift_frame = s.drift;
        r->speed_step = s.speed;
        frame([&] { replay_timeline_draw(game()); });
    }
    // The texts drawn inside the element named key, in order.
    std::vector<std::string> texts_in(const char* key) const {
        const Lyt_ElementData e = box(key);
        std::vector<std::string> out;
        if (!e.found) return out;
        const Lyt_BoundingBox b = e.boundingBox;
        for (const Lyt_RenderCommand* c : texts()) {
            const f32 x = c->boundingBox.x, y = c->boundingBox.y;
            // A text belongs to the element when its top left corner lies in the box, with the
            // right and bottom edges left out. An element that was not laid out gives an empty
            // list, which matches none of the expected ones.
            if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) out.push_back(text_of(c));
        }
        return out;
    }
    // The width of the accent bar inside the timeline; 0 when none is drawn.
    f32 bar_width() const {
        const Lyt_BoundingBox t = box("ReplayTimeline").boundingBox;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_RECTANGLE) continue;
            // The bar is taken to be the first rectangle in ACCENT. The checks that follow tie it
            // to the timeline's corner and height, so an accent rectangle drawn earlier somewhere
            // else would fail them rather than pass as the bar.
            if (!(rgba(c.renderData.rectangle.backgroundColor) == ACCENT)) continue;
            EXPECT_EQ(c.boundingBox.x, t.x);
            EXPECT_EQ(c.boundingBox.y, t.y);
            EXPECT_EQ(c.boundingBox.height, t.height);
            return c.boundingBox.width;
        }
        return 0.0f;
    }
    // replay_env_play from the title with VOVUROV_REPLAY set to value; 1 when the viewer opened.
    bool env_play(const std::string& value) {
        // Screen and recorder are both reset, so a viewer opened by an earlier case cannot be
        // taken for a success of this one.
        game()->screen = SCREEN_TITLE;
        game()->recorder.state = REPLAY_STATE_IDLE;
        ScopedEnv env("VOVUROV_REPLAY", value.c_str());
        replay_env_play(game());
        return game()->screen == SCREEN_REPLAY && game()->recorder.state == REPLAY_STATE_PLAYING;
    }
    // A local stock match of ticks ticks recorded by the game's recorder and saved; its stamp.
    u64 saved(u32 ticks) { return replay_test_saved_stamp(&game()->recorder, ticks, "ALICE#1", "BOB#2"); }
};

TEST_F(ReplayTimeline, ThePanelNamesTheStateTheTimeTheFrameAndTheFaithfulness) {
    const struct {
        Shown shown;
        // In order: the title, the state or speed, the time, the frame while paused, and the
        // verdict. END wins over PAUSED, but a viewer paused at its end still names its frame. A
        // drift is told before the end too, its frame 720 read as 0:12, while FAITHFUL waits for
        // the end.
        std::vector<std::string> lines;
    } cases[] = {
        {{3599, 3600, 0, 0, -1, 3}, {"THE RECORD", "2x", "0:59  /  1:00"}},
        {{3600, 36000, 1, 0, -1, 2}, {"THE RECORD", "PAUSED", "1:00  /  10:00", "FRAME 3600"}},
        {{0, 0, 1, 0, -1, 2}, {"THE RECORD", "PAUSED", "0:00  /  0:00", "FRAME 0"}},
        {{600, 600, 0, 1, -1, 2}, {"THE RECORD", "END", "0:10  /  0:10", "FAITHFUL TO THE DUEL"}},
        {{900, 1200, 0, 0, 720, 0}, {"THE RECORD", "1/4x", "0:15  /  0:20", "UNFAITHFUL FROM 0:12"}},
        {{600, 600, 1, 1, 60, 4}, {"THE RECORD", "END", "0:10  /  0:10", "FRAME 600", "UNFAITHFUL FROM 0:01"}},
    };
    for (const auto& c : cases) {
        show(c.shown);
        EXPECT_EQ(texts_in("ReplayPanel"), c.lines) << c.lines[1] << " " << c.lines[2];
    }
    const char* const speeds[REPLAY_SPEED_STEPS] = {"1/4x", "1/2x", "1x", "2x", "4x"};
    for (i32 s = 0; s < REPLAY_SPEED_STEPS; s++) {
        show({10, 600, 0, 0, -1, s});
        ASSERT_EQ(texts_in("ReplayPanel").size(), 3u);
        EXPECT_EQ(texts_in("ReplayPanel")[1], speeds[s]);
    }
}

TEST_F(ReplayTimeline, EachLineHasItsSizeWeightAndColour) {
    const struct {
        Shown shown;
        const char* text;
        f32 size;
        u16 weight;
        f32 spacing;
        Rgba colour;
    } cases[] = {
        {{10, 600, 0, 0, -1, 2}, "THE RECORD", 34.0f, 900, 4.0f, {250, 246, 238, 255}},
        {{10, 600, 0, 0, -1, 2}, "1x", 22.0f, 700, 2.0f, {250, 246, 238, 216}},
        {{10, 600, 1, 0, -1, 2}, "PAUSED", 22.0f, 700, 2.0f, ACCENT},
        {{600, 600, 0, 1, -1, 2}, "END", 22.0f, 700, 2.0f, ACCENT},
        {{10, 600, 0, 0, -1, 2}, "0:00  /  0:10", 22.0f, 600, 2.0f, {250, 246, 238, 216}},
        {{10, 600, 1, 0, -1, 2}, "FRAME 10", 17.0f, 500, 2.0f, {250, 246, 238, 178}},
        {{10, 600, 0, 0, 0, 2}, "UNFAITHFUL FROM 0:00", 17.0f, 700, 2.0f, ACCENT},
        {{600, 600, 0, 1, -1, 2}, "FAITHFUL TO THE DUEL", 17.0f, 600, 2.0f, {250, 246, 238, 216}},
    };
    for (const auto& c : cases) {
        show(c.shown);
        const Lyt_RenderCommand* t = text(c.text);
        ASSERT_NE(t, nullptr) << c.text;
        EXPECT_EQ(t->renderData.text.fontSize, c.size) << c.text;
        EXPECT_EQ(t->renderData.text.letterSpacing, c.spacing) << c.text;
        EXPECT_EQ(rgba(t->renderData.text.textColor), c.colour) << c.text;
        // A kit label of that weight, with its two navy shadows.
        UITextStyle label;
        // The weight is checked through the font id. A style is built with the wanted size, weight
        // and spacing, and its font word must equal the one that was drawn.
        menu_label_style(&label, game(), c.size, t->renderData.text.textColor, c.weight, c.spacing);
        EXPECT_EQ(t->renderData.text.fontId, ui_text_font_word(&label)) << c.text;
        const UITextExt* shadows = (const UITextExt*)t->userData;
        ASSERT_NE(shadows, nullptr) << c.text;
        EXPECT_EQ(shadows->shadow_count, 2u) << c.text;
    }
}

TEST_F(ReplayTimeline, TheBarIsThePlayedShareOfTheFullWidthTopLine) {
    const struct {
        u32 cursor, frames;
        // The width is cursor / frames * 1280: 150 / 600 gives 320 and 300 / 400 gives 960. With 0
        // frames there is nothing to divide by, and the width must be 0.
        f32 width;
    } cases[] = {{0, 0, 0.0f}, {0, 600, 0.0f}, {150, 600, 320.0f}, {300, 400, 960.0f}, {600, 600, 1280.0f}};
    for (const auto& c : cases) {
        show({c.cursor, c.frames, 0, 0, -1, 2});
        const Lyt_ElementData line = box("ReplayTimeline");
        ASSERT_TRUE(line.found);
        EXPECT_EQ(line.boundingBox.x, 0.0f);
        EXPECT_EQ(line.boundingBox.y, 0.0f);
        EXPECT_EQ(line.boundingBox.width, 1280.0f);
        EXPECT_EQ(line.boundingBox.height, 6.0f);
        EXPECT_NEAR(bar_width(), c.width, 0.01f) << c.cursor << " of " << c.frames;
    }
    // These boxes come from the last case's frame. The panel starts 44 px from the left edge and
    // the hints end 44 px from the right one, at 1236.
    const Lyt_ElementData panel = box("ReplayPanel"), hints = box("ReplayHints");
    ASSERT_TRUE(panel.found && hints.found);
    EXPECT_EQ(panel.boundingBox.x, 44.0f);
    EXPECT_EQ(panel.boundingBox.y, 30.0f);
    EXPECT_EQ(hints.boundingBox.x + hints.boundingBox.width, 1280.0f - 44.0f);
    EXPECT_EQ(hints.boundingBox.y, 96.0f);
}

TEST_F(ReplayTimeline, TheHintsFollowThePlaybackAndTheLastDevice) {
    const struct {
        Shown shown;
        i32 pad;
        // Caps and actions alternate, each cap followed by what it does. At the end the first
        // action is AGAIN whether paused or not, while the arrows follow the pause alone: FRAME
        // when paused, 5 SEC when not.
        std::vector<std::string> texts;
    } cases[] = {
        {{10, 600, 0, 0, -1, 2}, 0, {"SPACE", "PAUSE", "←→", "5 SEC", "↑↓", "SPEED", "R", "RESTART", "ESC", "WITHDRAW"}},
        {{10, 600, 1, 0, -1, 2}, 0, {"SPACE", "PLAY", "←→", "FRAME", "↑↓", "SPEED", "R", "RESTART", "ESC", "WITHDRAW"}},
        {{600, 600, 0, 1, -1, 2}, 1, {"A", "AGAIN", "←→", "5 SEC", "↑↓", "SPEED", "Y", "RESTART", "B", "WITHDRAW"}},
        {{600, 600, 1, 1, -1, 2}, 1, {"A", "AGAIN", "←→", "FRAME", "↑↓", "SPEED", "Y", "RESTART", "B", "WITHDRAW"}},
    };
    for (const auto& c : cases) {
        game()->pad_mode = c.pad;
        show(c.shown);
        EXPECT_EQ(texts_in("ReplayHints"), c.texts) << c.texts[1] << " pad " << c.pad;
        // Pad buttons get round caps; the arrows keep the key cap.
        const f32 round = c.pad ? 13.0f : 4.0f;
        EXPECT_EQ(cap_radius(text(c.texts[0])), round);
        EXPECT_EQ(cap_radius(text("←→")), 4.0f);
        EXPECT_EQ(cap_radius(text("↑↓")), 4.0f);
        // Entries 6 and 8 are the caps for RESTART and WITHDRAW: R and ESC on the keyboard, Y and
        // B on a pad, where they are round like the first.
        EXPECT_EQ(cap_radius(text(c.texts[6])), round);
        EXPECT_EQ(cap_radius(text(c.texts[8])), round);
        // Full strength: the caps' texts at 0.9, the actions at 0.7.
        EXPECT_EQ(rgba(text(c.texts[0])->renderData.text.textColor), (Rgba{250, 246, 238, 229}));
        EXPECT_EQ(rgba(text("SPEED")->renderData.text.textColor), (Rgba{250, 246, 238, 178}));
    }
}

TEST_F(ReplayTimeline, TheReplayScreenDrawsItAndWithdrawingLandsOnTheRecord) {
    ASSERT_TRUE(replay_play(game(), saved(200)));
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);  // entered as every screen is
    const auto step = [&](u32 key) {
        // INPUT_KEY_COUNT stands for no key: that step runs one tick with nothing pressed. A real
        // key stays down through the update and the draw and is released after them, so each step
        // is one whole press.
        if (key < INPUT_KEY_COUNT) press(key);
        vovurov_update_screens(game(), &in, 1, 1.0f / 60.0f);
        frame([&] { screen_draw(game(), &in, 1.0f / 60.0f); });
        if (key < INPUT_KEY_COUNT) release(key);
    };
    step(INPUT_KEY_COUNT);
    EXPECT_EQ(game()->recorder.cursor, 1u);
    EXPECT_TRUE(box("ReplayTimeline").found && box("ReplayPanel").found && box("ReplayHints").found);
    // One tick of 200 is 1280 / 200 = 6.4 px. The 200 frames last 3.33 seconds, which the panel
    // shows as 0:03.
    EXPECT_NEAR(bar_width(), 1280.0f / 200.0f, 0.01f);
    EXPECT_NE(text("0:00  /  0:03"), nullptr);
    step(INPUT_KEY_ESCAPE);
    EXPECT_EQ(game()->screen, SCREEN_RECORD);  // not on through to the title with the same press
    EXPECT_EQ(text("RESTART"), nullptr);  // the viewer is gone
    step(INPUT_KEY_COUNT);
    EXPECT_EQ(game()->screen, SCREEN_RECORD);
}

// The decimal text of stamp + k x 2^64: what a stamp wraps from.
std::string wrapped_stamp(u64 stamp, u32 k) {
    // The sum does not fit in 64 bits, hence the wider type. Modulo 2^64 it is stamp again, so a
    // reader that let the number overflow would find the real replay. The digits come out lowest
    // first and are put in at the front; the do loop gives even 0 its one digit.
    unsigned __int128 v = ((unsigned __int128)k << 64) + stamp;
    std::string out;
    do {
        out.insert(out.begin(), (char)('0' + (int)(v % 10)));
        v /= 10;
    } while (v);
    return out;
}

TEST_F(ReplayTimeline, AStampBeyondSixtyFourBitsNamesNoReplay) {
    const u64 stamp = saved(300);
    const std::string plain = std::to_string(stamp);
    // The largest 64-bit number has 20 digits itself, so the first value cannot be refused by its
    // length alone. The second has 21, more than a 64-bit number can have.
    const std::string twenty = wrapped_stamp(stamp, 1), twenty_one = wrapped_stamp(stamp, 10);
    ASSERT_EQ(twenty.size(), 20u);
    ASSERT_EQ(twenty_one.size(), 21u);
    const struct {
        std::string value;
        std::string word;  // the stamp named, or "" when the replay plays
        // A trailing c runs the replay through as it opens, so the cursor stands at 300, the
        // number of frames saved; without it the cursor stands at 0. Leading spaces do not matter.
        u32 cursor;        // where a replay that plays stands afterwards
    } cases[] = {
        {twenty_one, twenty_one, 0},
        {twenty_one + " c", twenty_one, 0},
        {twenty, twenty, 0},
        {"18446744073709551616", "18446744073709551616", 0},  // 2^64 would wrap to 0
        {plain, "", 0},
        {"  " + plain + " c", "", 300},
        {"l", "", 0},
    };
    for (const auto& c : cases) {
        TestLogCapture log;
        const bool plays = c.word.empty();
        EXPECT_EQ(env_play(c.value), plays) << c.value;
        EXPECT_EQ(game()->screen, plays ? SCREEN_REPLAY : SCREEN_TITLE) << c.value;
        EXPECT_EQ(game()->recorder.state, plays ? REPLAY_STATE_PLAYING : REPLAY_STATE_IDLE) << c.value;
        if (plays) {
            EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_REPLAY_PLAYING, stamp, 300))) << c.value;
            EXPECT_EQ(game()->recorder.cursor, c.cursor) << c.value;
        } else {
            // Refused as a setting: the variable, its value, and that no replay plays.
            EXPECT_EQ(log.only(LOG_WARN, "vovurov"), qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_REPLAY", c.value,
                                                                 GAME_REPLAY_STAMP_ENV_TEXT, "no replay"))
                << c.value;
            EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
        }
    }
}

// "l" takes the newest replay file there is: a damaged info document is said once and set aside, and
// the replay it described still plays; with no replay at all nothing is named.
TEST_F(ReplayTimeline, TheNewestReplayIsFoundFromTheFilesThatAreThere) {
    {
        // This capture ends with its block, so the error expected here is not met by the later
        // check that there are none.
        TestLogCapture log;
        EXPECT_FALSE(env_play("l c"));
        EXPECT_EQ(log.only(LOG_ERROR, "vovurov"), GAME_MSG_REPLAY_NONE_NEWEST);
    }
    const u64 stamp = saved(300);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const std::string info = replay_test_str(replay_file_path(&s.allocator, stamp, "qvt"));
    // info is a std::string with its own copy of the path, so the scratch memory can be given back
    // before the file is written.
    tctx_temp_end(&s.temp);
    test_write_file(info, "type VovurovReplayInfo\nversion 1\n---\nsim_version 6\nstamp 1\n");
    TestLogCapture log;
    EXPECT_TRUE(env_play("l c"));
    EXPECT_EQ(log.count(LOG_WARN, "is damaged"), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(GAME_MSG_REPLAY_PLAYING, stamp, 300))) << log.text();
    EXPECT_EQ(game()->recorder.cursor, 300u);
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    log.clear();
    EXPECT_TRUE(env_play("l"));
    EXPECT_EQ(log.count(LOG_WARN, ""), 0) << log.text();  // said once
}

// A value that cannot be taken whole is said in one warning; one that names no replay plays none.
TEST_F(ReplayTimeline, AMalformedValueIsRefusedInOneWarning) {
    const u64 stamp = saved(300);
    const std::string plain = std::to_string(stamp);
    const struct {
        std::string value;
        bool plays;
        u32 cursor;  // where a replay that plays stands afterwards
        const char* wanted;
        // What is done in place of the whole value: leading digits are taken as the stamp, a
        // second word other than c leaves the replay at frame 0, and words after the second are
        // dropped. In the last case the spaces fill the value to 63 characters and the x makes 64,
        // one too many, so no replay plays.
        std::string instead;
    } cases[] = {
        {"zz", false, 0, GAME_REPLAY_ENV_TEXT, "no replay"},
        {"-" + plain, false, 0, GAME_REPLAY_ENV_TEXT, "no replay"},
        {plain + "x", true, 0, GAME_REPLAY_ENV_TEXT, "the stamp " + plain},  // its leading digits
        {plain + "x c", true, 300, GAME_REPLAY_ENV_TEXT, "the stamp " + plain},
        {plain + " x", true, 0, GAME_REPLAY_ENV_TEXT, "shown, not run through"},
        {plain + " c x", true, 300, GAME_REPLAY_ENV_TEXT, "the first 2 words"},
        {plain + " x y", true, 0, GAME_REPLAY_ENV_TEXT, "shown, not run through, the first 2 words"},
        {plain + " c" + std::string(63 - plain.size() - 2, ' ') + "x", false, 0, "at most 63 characters", "unset"},
    };
    for (const auto& c : cases) {
        TestLogCapture log;
        EXPECT_EQ(env_play(c.value), c.plays) << c.value;
        // The warning carries the value in its printable form, so the expected text goes through
        // the same function with a buffer of the size set for it.
        char shown[ENV_SETTING_PRINTABLE_BYTES];
        env_setting_printable(c.value.c_str(), shown, sizeof shown);
        EXPECT_TRUE(log.has(LOG_WARN, "vovurov", qv_test_msg(ENV_SETTING_MSG_REFUSED, "VOVUROV_REPLAY", shown,
                                                              c.wanted, c.instead)))
            << log.text();
        EXPECT_EQ(log.count(LOG_WARN, ""), 1) << log.text();
        if (c.plays) {
            EXPECT_EQ(game()->recorder.cursor, c.cursor) << c.value;
        }
    }
}

}  // namespace
