// The record browser's rows: their texts (durations, results, presence, the fighters' share of
// duels won), the dim look of a replay from another simulation version, sealed and online marks,
// the SATISFIED colour against an opponent, the frame's slide and highlight, and which rows can
// be activated by the cursor or the pointer.
#include <string.h>

#include <string>

#include "src/vovurov/game/hud.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/view.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

// Rows are drawn through a headless UI and read back from its render commands. The recorder's list
// points at the replays array held here, so a test edits an entry and the next draw shows the
// edit. A test sets the cursor, the navigation and the pointer first, then calls draw or
// replay_rows.
struct RecordRows : GameUiTest {
    TestService service;
    TestArena arena;
    VovurovReplayInfo replays[3] = {};
    f32 fade = 1.0f;
    // Bit j is set when row j reported an activation in the last replay_rows call, so 0b010 means
    // row 1 and no other.
    b32 activated = 0;

    void SetUp() override {
        GameUiTest::SetUp();
        game()->recorder.list = replays;
        game()->replay_count = 3;
        for (u32 i = 0; i < 3; i++) {
            VovurovReplayInfo& r = replays[i];
            r.sim_version = RECORD_SIM_VERSION;
            // Adding i changes just the seconds, 12 to 14, so the stamps are distinct while the
            // three rows show the same date text.
            r.stamp = 20260304090512ull + i;  // MAR 4  9:05
            string32_set_cstr(&r.p1.name, "RHEA#447");
            r.p1.character = 3;
            r.p1.costume = 2;
            string32_set_cstr(&r.p2.name, "BOB#202");
            r.p2.character = 6;
            r.stage = 2;
            r.frames = 3900;
            r.winner = 0;
        }
        game()->menu_cursor = -1;
    }
    void sign_in(const char* tag = "RHEA#447") {
        game()->seal = *test_identity(7, tag, service);
        string32_set_cstr(&game()->profile.tag, tag);
    }
    // The opponent watched by the presence client with status (-1: online, status not known).
    void watch(const char* tag, i32 status) {
        PresenceClient* p = &game()->presence;
        p->watched_count = 1;
        strcpy(p->watched[0], tag);
        // A negative status clears the one bit and stores 0. The status field then reads the same
        // as AT REST, so it is the mask that tells the two cases apart: with the bit clear the row
        // shows no presence.
        p->online_mask = status < 0 ? 0u : 1u;
        p->statuses[0] = status < 0 ? 0 : status;
    }
    // One frame of the rows declared by rows() in a list column; the navigation is spent after it.
    void draw(const std::function<void()>& rows, f32 dt = 1.0f / 60.0f) {
        frame(
            [&] {
                UIElementDecl list = {};
                list.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
                list.layout.sizing.width = menu_grow();
                list.layout.childGap = 6;
                Lyt__OpenElement();
                ui_configure(&list, __FILE__, __LINE__);
                rows();
                Lyt__CloseElement();
            },
            dt);
        // A confirm or a pointer move therefore counts for one draw and has to be set again before
        // the next. The keys and the pointer's position in the input are not reset here.
        game()->menu_nav = {};
    }
    void replay_rows() {
        draw([&] {
            activated = 0;
            for (u32 j = 0; j < game()->replay_count; j++) {
                if (record_replay_row(game(), &in, j, fade)) activated |= 1u << j;
            }
        });
    }
    // Row j's highlight held at c for the next frame (a frame of dt 0 leaves it there).
    void hold_highlight(const char* spring, u32 j, f32 c) {
        // The id must be built from the same key, index and seed as the row uses, or the value
        // lands on a spring that no row reads. In a frame that takes time the spring moves towards
        // its target, so callers of such frames also set menu_cursor to agree with c: on the row
        // for 1, off it for 0.
        const Lyt_ElementId id = menu_id(spring, j, MENU_ID_SEED);
        ui_anim_set(ui, &id, c);
    }
    // The background command of the element named key at index j.
    const Lyt_RenderCommand* rect(const char* key, u32 j) const {
        const Lyt_ElementId id = menu_id(key, j, MENU_ID_SEED);
        for (i32 i = 0; i < ui->command_count; i++) {
            // An element may emit other kinds of command under its id, so the type is compared
            // too. The result points into the current command list; values needed after another
            // draw are copied first.
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) {
                return &ui->commands[i];
            }
        }
        return nullptr;
    }
    // Moves the pointer onto the middle of last frame's box of key j.
    void point_at(const char* key, u32 j) {
        // Needs an earlier draw that laid the row out. When the box is missing, the assertion
        // marks the test as failed and leaves this helper, with the pointer still at its old
        // place.
        const Lyt_ElementData b = box(key, j, MENU_ID_SEED);
        ASSERT_TRUE(b.found) << key << " " << j;
        in.pointer_x = b.boundingBox.x + 0.5f * b.boundingBox.width;
        in.pointer_y = b.boundingBox.y + 0.5f * b.boundingBox.height;
    }
    Rgba colour(const std::string& s) const {
        const Lyt_RenderCommand* t = text(s);
        EXPECT_NE(t, nullptr) << s;
        // When the text is not drawn, the answer has -1 in each channel. No drawn colour equals
        // that, so the caller's comparison fails too instead of reading through a null command.
        return t ? rgba(t->renderData.text.textColor) : Rgba{-1, -1, -1, -1};
    }
    i32 alpha(const std::string& s) const { return colour(s).a; }
};

TEST(RecordRowTexts, DurationsResultsAndPresenceNames) {
    TestLaneScope lane;
    TestArena arena;
    struct Duration {
        u32 frames;
        const char* text;
    };
    // The seconds are the frames divided by 60 with the rest dropped: 599 gives 9, 600 gives 10,
    // and 3599 stays at 0:59. Seconds are padded to two digits, minutes are not.
    const Duration durations[] = {{3900, "1:05"}, {59, "0:00"}, {0, "0:00"}, {599, "0:09"}, {600, "0:10"},
                                  {3599, "0:59"}, {36000, "10:00"}};
    for (const Duration& c : durations) EXPECT_STREQ(duration_label(arena.arena, c.frames), c.text) << c.frames;

    struct Result {
        i32 winner;
        const char* text;
    };
    const Result results[] = {{REPLAY_WINNER_UNFINISHED, "ABANDONED"},
                              {0, "P1 SATISFIED"},
                              {1, "P2 SATISFIED"},
                              {-1, "UNRESOLVED"},
                              {-7, "UNRESOLVED"}};
    for (const Result& c : results) {
        VovurovReplayInfo info = {};
        info.winner = c.winner;
        EXPECT_STREQ(replay_result_text(arena.arena, &info), c.text) << c.winner;
    }

    struct Presence {
        i32 status;
        const char* name;
    };
    // 1 to 3 have names of their own. 0 and the values on either side of the range, -1 and 4, fall
    // back to AT REST, so a stray status still gives a text.
    const Presence names[] = {{1, "SEEKING"}, {2, "IN A DUEL"}, {3, "REHEARSING"},
                              {0, "AT REST"}, {-1, "AT REST"},  {4, "AT REST"}};
    for (const Presence& c : names) EXPECT_STREQ(presence_status_name(c.status), c.name) << c.status;
}

TEST(RecordRowFrame, SlidesInFromTheLeftAndBrightensWithItsHighlight) {
    struct Case {
        f32 c, fade, x;
        i32 alpha;
    };
    // The offset is 10 * c - 48 * (1 - fade): with both at 0.5 that is 5 - 24 = -19. The alpha is
    // 0.35 + 0.3 * c of 255, cut to a whole number: c at 0.5 gives 127.5 and so 127. The fade does
    // not touch the alpha.
    const Case cases[] = {{0.0f, 0.0f, -48.0f, 89}, {0.0f, 1.0f, 0.0f, 89}, {1.0f, 1.0f, 10.0f, 165},
                          {1.0f, 0.0f, -38.0f, 165}, {0.5f, 0.5f, -19.0f, 127}};
    for (const Case& c : cases) {
        UIElementDecl d;
        d.layout.childGap = 99;  // the frame is declared afresh
        record_row_decl(&d, menu_id("ReplayRow", 4, MENU_ID_SEED), c.c, c.fade);
        EXPECT_EQ(d.id.id, menu_id("ReplayRow", 4, MENU_ID_SEED).id);
        EXPECT_TRUE(d.transform.enabled);
        EXPECT_FLOAT_EQ(d.transform.translate_x, c.x) << c.c << " " << c.fade;
        EXPECT_EQ(rgba(d.background), (Rgba{10, 14, 34, c.alpha})) << c.c;
        EXPECT_EQ(d.layout.sizing.width.type, LYT_SIZING_GROW);
        EXPECT_EQ(d.layout.sizing.width.max, 1180.0f);
        EXPECT_EQ(d.layout.sizing.height.type, LYT_SIZING_FIXED);
        EXPECT_EQ(d.layout.sizing.height.min, 62.0f);
        EXPECT_EQ(d.layout.padding.left, 18);
        EXPECT_EQ(d.layout.padding.right, 22);
        EXPECT_EQ(d.layout.childGap, 16);
        EXPECT_EQ(d.layout.childAlignment.y, LYT_ALIGN_Y_CENTER);
    }
}

TEST_F(RecordRows, AFadingRowIs48PxLeftAndTheHighlightedOne10PxRight) {
    game()->menu_cursor = 1;
    hold_highlight("ReplayRowSpring", 1, 1.0f);
    fade = 0.0f;
    replay_rows();
    ASSERT_NE(rect("ReplayRow", 0), nullptr);
    // Kept as numbers because the next draw makes a new command list. Row 0 goes from -48 to 0 and
    // row 1 from -38 to 10, so both move by 48. The highlight need not be held again: the cursor
    // on row 1 keeps its spring at 1.
    const f32 faded[2] = {rect("ReplayRow", 0)->transform.m4, rect("ReplayRow", 1)->transform.m4};
    fade = 1.0f;
    replay_rows();
    EXPECT_FLOAT_EQ(rect("ReplayRow", 0)->transform.m4 - faded[0], 48.0f);
    EXPECT_FLOAT_EQ(rect("ReplayRow", 1)->transform.m4 - faded[1], 48.0f);
    // The rows stand in one column: the cursor row sits 10 px right of the others.
    EXPECT_FLOAT_EQ(rect("ReplayRow", 1)->transform.m4 - rect("ReplayRow", 0)->transform.m4, 10.0f);
    EXPECT_EQ(rect("ReplayRow", 0)->boundingBox.x, rect("ReplayRow", 1)->boundingBox.x);
    EXPECT_EQ(rect("ReplayRow", 0)->boundingBox.height, 62.0f);
}

TEST_F(RecordRows, ACurrentReplayShowsItsDateFightersStageTimeAndResult) {
    replays[0].online = 1;
    replays[0].keep = 0;
    replays[1].keep = 1;
    game()->replay_count = 2;
    replay_rows();
    EXPECT_NE(text("MAR 4  9:05"), nullptr);
    EXPECT_NE(text("THRANE"), nullptr);
    EXPECT_NE(text("MARIGOLD"), nullptr);
    EXPECT_NE(text("RHEA#447"), nullptr);  // the tags as stored
    EXPECT_NE(text("BOB#202"), nullptr);
    EXPECT_NE(text("VS"), nullptr);
    EXPECT_NE(text(std::string(select_upper(sim_stage(2)->name).value)), nullptr);
    EXPECT_NE(text("1:05"), nullptr);
    EXPECT_NE(text("P1 SATISFIED"), nullptr);
    EXPECT_NE(text("ONLINE"), nullptr);  // only the first is online...
    // text() shows only that a mark exists somewhere; counting shows that the other row has none.
    i32 online = 0, sealed = 0;
    for (const Lyt_RenderCommand* t : texts()) {
        online += text_of(t) == "ONLINE";
        sealed += text_of(t) == "SEALED";
    }
    EXPECT_EQ(online, 1);
    EXPECT_EQ(sealed, 1);  // ...and only the second sealed
    EXPECT_EQ(colour("SEALED"), ACCENT);
    EXPECT_EQ(text("AN OLDER RITE"), nullptr);

    // The costume's dot beside the fighter: the costume table's colour at the fighters' alpha.
    const CostumeRgba8 c = costume_color_rgba8(2);
    bool dot = false;
    for (i32 i = 0; i < ui->command_count; i++) {
        const Lyt_RenderCommand& r = ui->commands[i];
        // The dot is looked for by its width and colour among all the rectangles. 153 is 0.6 of
        // 255, the fighters' strength with no highlight.
        dot = dot || (r.commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE && r.boundingBox.width == 14.0f &&
                      rgba(r.renderData.rectangle.backgroundColor) == Rgba{c.r, c.g, c.b, 153});
    }
    EXPECT_TRUE(dot);
}

TEST_F(RecordRows, AnOlderRiteIsDimWhateverItsHighlight) {
    replays[0].sim_version = RECORD_SIM_VERSION - 1;
    replays[0].keep = 1;
    replays[0].online = 1;
    game()->replay_count = 1;
    for (f32 c : {0.0f, 1.0f}) {
        // The cursor is placed to match the held value, so the spring is already at its target and
        // the frame's time does not move it.
        game()->menu_cursor = c > 0.5f ? 0 : -1;
        hold_highlight("ReplayRowSpring", 0, c);
        replay_rows();
        EXPECT_EQ(colour("AN OLDER RITE"), (Rgba{232, 69, 44, 204}));
        EXPECT_EQ(text(std::string(select_upper(sim_stage(2)->name).value)), nullptr);
        EXPECT_EQ(text("SEALED"), nullptr);
        // The other strengths follow from the fighters' 0.35: the date and time have 0.8 of it,
        // the tags 0.7, ONLINE 0.6 and VS 0.5. For the tags that is 0.245 * 255 = 62.475, cut to
        // 62.
        EXPECT_EQ(alpha("MAR 4  9:05"), 71) << c;  // 0.28
        EXPECT_EQ(alpha("1:05"), 71);
        EXPECT_EQ(alpha("THRANE"), 89);  // 0.35
        EXPECT_EQ(alpha("P1 SATISFIED"), 89);
        EXPECT_EQ(alpha("RHEA#447"), 62);  // 0.245
        EXPECT_EQ(alpha("VS"), 44);        // 0.175
        EXPECT_EQ(alpha("ONLINE"), 53);    // 0.21
    }
    // A current one brightens with its highlight.
    replays[0].sim_version = RECORD_SIM_VERSION;
    struct Case {
        f32 c;
        // The same ratios hold here, but the fighters run from 0.6 to 1.0 with the highlight. VS
        // without it is 0.5 * 0.6 = 0.3, and 76.5 is cut to 76.
        i32 date, fighters, tags, vs, stage;
    };
    // 0.48 + 0.32 sums to just below 0.8 in single precision: 203 rather than 204.
    const Case cases[] = {{0.0f, 122, 153, 107, 76, 91}, {1.0f, 203, 255, 178, 127, 153}};
    for (const Case& k : cases) {
        game()->menu_cursor = k.c > 0.5f ? 0 : -1;
        hold_highlight("ReplayRowSpring", 0, k.c);
        replay_rows();
        EXPECT_EQ(alpha("MAR 4  9:05"), k.date) << k.c;
        EXPECT_EQ(alpha("1:05"), k.date);
        EXPECT_EQ(alpha("THRANE"), k.fighters);
        EXPECT_EQ(alpha("P1 SATISFIED"), k.fighters);
        EXPECT_EQ(alpha("RHEA#447"), k.tags);
        EXPECT_EQ(alpha("VS"), k.vs);
        EXPECT_EQ(alpha("ONLINE"), k.stage);
        EXPECT_EQ(colour("SEALED"), ACCENT);
    }
}

TEST_F(RecordRows, AReplayRowIsActivatedByConfirmOnTheCursorOrAPressOnIt) {
    game()->menu_cursor = 1;
    game()->menu_nav.confirm = 1;
    replay_rows();
    EXPECT_EQ(activated, 0b010u);
    replay_rows();  // no confirm
    EXPECT_EQ(activated, 0u);

    // The pointer moving onto a row makes it the cursor row; its button going down activates it.
    point_at("ReplayRow", 2);
    // With pointer_moved unset, a pointer resting on row 2 does not take the cursor from row 1, so
    // the keys can lead while the pointer lies still.
    replay_rows();  // the hit test uses the last layout
    EXPECT_EQ(game()->menu_cursor, 1);  // it did not move
    in.delta_x = 3.0f;
    game()->menu_nav.pointer_moved = 1;
    replay_rows();
    EXPECT_EQ(game()->menu_cursor, 2);
    EXPECT_EQ(activated, 0u);
    in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;  // a release alone is no press
    replay_rows();
    EXPECT_EQ(activated, 0u);
    in.keys[INPUT_KEY_MOUSE_LEFT].pressed = 1;
    in.keys[INPUT_KEY_MOUSE_LEFT].down = 1;
    replay_rows();
    EXPECT_EQ(activated, 0b100u);
    // An older rite still reports it: the browser refuses to open it.
    in.keys[INPUT_KEY_MOUSE_LEFT].down = 0;
    replays[0].sim_version = 1;
    game()->menu_cursor = 0;
    game()->menu_nav.confirm = 1;
    // The pointer is taken off the rows, so the confirm on the cursor is the one thing left to set
    // a bit, and the mask must be row 0's alone.
    in.pointer_x = in.pointer_y = -100.0f;
    replay_rows();
    EXPECT_EQ(activated, 0b001u);
}

TEST_F(RecordRows, AnOpponentsSatisfiedIsOrangeOnlyWhenTheWinsExceedTheLosses) {
    struct Case {
        u32 wins, losses;
        Rgba satisfied;
    };
    const Rgba white = {250, 246, 238, 255};
    const Case cases[] = {{5, 2, ACCENT}, {3, 3, white}, {1, 4, white}, {1, 0, ACCENT}, {0, 0, white}};
    game()->menu_cursor = 0;
    // Held once, before the loop: the cursor stays on row 0, so the spring rests at 1 for each
    // case and the numbers are drawn at full alpha.
    hold_highlight("MetRowSpring", 0, 1.0f);
    for (const Case& c : cases) {
        VovurovRecordFoe foe = {};
        string32_set_cstr(&foe.name, "BOB#202");
        foe.wins = c.wins;
        foe.losses = c.losses;
        // 40 equals no case's wins plus losses, so the DUELS cell has to come from this field and
        // not from a sum.
        foe.duels = 40;
        foe.last = 20261105170130ull;
        foe.last_character = 4;
        draw([&] { record_met_row(game(), &in, &foe, 0, 1.0f); });
        // The cells in drawing order: DUELS, SATISFIED, DENIED.
        std::vector<Rgba> values;
        std::vector<std::string> labels;
        const auto all = texts();
        // A cell draws its number just before its label, so the value of label i is text i - 1.
        // Starting at 1 keeps that index in range.
        for (size_t i = 1; i < all.size(); i++) {
            const std::string l = text_of(all[i]);
            if (l == "DUELS" || l == "SATISFIED" || l == "DENIED") {
                labels.push_back(l + "=" + text_of(all[i - 1]));
                values.push_back(rgba(all[i - 1]->renderData.text.textColor));
            }
        }
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[0], "DUELS=40");
        EXPECT_EQ(labels[1], "SATISFIED=" + std::to_string(c.wins));
        EXPECT_EQ(labels[2], "DENIED=" + std::to_string(c.losses));
        EXPECT_EQ(values[0], white);
        EXPECT_EQ(values[1], c.satisfied) << c.wins << "-" << c.losses;
        EXPECT_EQ(values[2], white);
        EXPECT_EQ(alpha("SATISFIED"), 153);  // the label at 0.6 of the numbers
        EXPECT_NE(text("BOB#202"), nullptr);
        EXPECT_NE(text("LAST AS SIL"), nullptr);
        EXPECT_NE(text("NOV 5  17:01"), nullptr);
    }
}

TEST_F(RecordRows, AnOpponentCanBeChosenOnlyWhenFree) {
    sign_in();
    VovurovRecordFoe foe = {};
    string32_set_cstr(&foe.name, "BOB#202");
    foe.duels = 1;
    struct Case {
        i32 status;  // -1: no status held
        b32 chosen;
        const char* shown;
        Rgba dot;
    };
    const Rgba dim_dot = {250, 246, 238, 76};
    const Case cases[] = {{-1, 0, nullptr, {}},         {0, 1, "AT REST", ACCENT}, {1, 1, "SEEKING", ACCENT},
                          {2, 0, "IN A DUEL", dim_dot}, {3, 1, "REHEARSING", ACCENT}};
    game()->menu_cursor = 0;
    for (const Case& c : cases) {
        watch("BOB#202", c.status);
        b32 chosen = 0;
        game()->menu_nav.confirm = 1;
        // The cursor is on this row, so its highlight would start to rise; the dt of 0 keeps it at
        // 0. The status text is then exact: 0.51 * 255 = 130.05 gives 130 when free, and 0.36 *
        // 255 = 91.8 gives 91 otherwise.
        hold_highlight("MetRowSpring", 0, 0.0f);
        draw([&] { chosen = record_met_row(game(), &in, &foe, 0, 1.0f); }, 0.0f);
        EXPECT_EQ(chosen, c.chosen) << c.status;
        for (const char* name : {"AT REST", "SEEKING", "IN A DUEL", "REHEARSING"}) {
            // The null test comes first so that strcmp is not given a null name. All four names
            // are looked for, so a second status drawn beside the right one fails.
            EXPECT_EQ(text(name) != nullptr, c.shown && !strcmp(name, c.shown)) << c.status << " " << name;
        }
        if (!c.shown) continue;
        EXPECT_EQ(alpha(c.shown), c.chosen ? 130 : 91) << c.status;  // 0.51 free, else 0.36
        bool dot = false;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& r = ui->commands[i];
            dot = dot || (r.commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE && r.boundingBox.width == 8.0f &&
                          rgba(r.renderData.rectangle.backgroundColor) == c.dot);
        }
        EXPECT_TRUE(dot) << c.status;
    }
    // A press on the row of an opponent in a duel chooses nothing; once free, it does.
    watch("BOB#202", 2);
    point_at("MetRow", 0);
    draw([&] { record_met_row(game(), &in, &foe, 0, 1.0f); });
    in.keys[INPUT_KEY_MOUSE_LEFT].pressed = 1;
    // Starts as 1, so the false result below must have been written by the row.
    b32 chosen = 1;
    draw([&] { chosen = record_met_row(game(), &in, &foe, 0, 1.0f); });
    EXPECT_FALSE(chosen);
    watch("BOB#202", 1);
    in.keys[INPUT_KEY_MOUSE_LEFT].pressed = 1;
    draw([&] { chosen = record_met_row(game(), &in, &foe, 0, 1.0f); });
    EXPECT_TRUE(chosen);
}

TEST_F(RecordRows, AFightersLineGivesItsShareOfSettledDuels) {
    struct Case {
        u32 duels, wins, losses;
        const char* line;
    };
    // The share is wins / (wins + losses): 2 / 3 is 66.7 and gives 67. duels has no part in the
    // division, so 9 duels with 3 settled still give 67. With none settled there is nothing to
    // divide by, and a fixed text stands in its place.
    const Case cases[] = {{4, 3, 1, "SATISFIED IN 75 OF EVERY 100"},
                          {3, 2, 1, "SATISFIED IN 67 OF EVERY 100"},  // rounded half up
                          {9, 2, 1, "SATISFIED IN 67 OF EVERY 100"},  // unsettled duels count only as duels
                          {8, 1, 7, "SATISFIED IN 13 OF EVERY 100"},  // 12.5
                          {3, 0, 3, "SATISFIED IN 0 OF EVERY 100"},
                          {0, 0, 0, "NOTHING YET SETTLED"},
                          {5, 0, 0, "NOTHING YET SETTLED"}};
    for (const Case& c : cases) {
        VovurovRecordChar entry = {};
        entry.character = 1;
        entry.duels = c.duels;
        entry.wins = c.wins;
        entry.losses = c.losses;
        entry.felled = 11;
        entry.falls = 12;
        draw([&] { record_vovurov_row(game(), &in, &entry, 0, 1.0f); });
        EXPECT_NE(text(c.line), nullptr) << c.line;
        EXPECT_EQ(alpha(c.line), 107);  // 0.42 at no highlight
        EXPECT_EQ(alpha("RELL"), 153);
        // The five cells, all warm white, in their order.
        std::vector<std::string> cells;
        const auto all = texts();
        for (size_t i = 1; i < all.size(); i++) {
            const std::string l = text_of(all[i]);
            if (l == "DUELS" || l == "SATISFIED" || l == "DENIED" || l == "FELLED" || l == "FALLEN") {
                cells.push_back(l + "=" + text_of(all[i - 1]));
                EXPECT_EQ(rgba(all[i - 1]->renderData.text.textColor), (Rgba{250, 246, 238, 153})) << l;
            }
        }
        const std::vector<std::string> want = {"DUELS=" + std::to_string(c.duels),
                                               "SATISFIED=" + std::to_string(c.wins),
                                               "DENIED=" + std::to_string(c.losses), "FELLED=11", "FALLEN=12"};
        EXPECT_EQ(cells, want);
    }
}

TEST_F(RecordRows, AFightersRowFollowsThePointerButIsNeverActivated) {
    VovurovRecordChar entries[2] = {};
    entries[1].character = 9;  // beyond the table: read as the first fighter
    auto rows = [&] {
        draw([&] {
            for (u32 j = 0; j < 2; j++) record_vovurov_row(game(), &in, &entries[j], j, 1.0f);
        });
    };
    const i32 screen = game()->screen;
    rows();
    i32 vane = 0;
    for (const Lyt_RenderCommand* t : texts()) vane += text_of(t) == "VANE";
    // entries[0] has character 0 and entries[1] the out-of-range 9; both must be drawn as the
    // first fighter, hence two.
    EXPECT_EQ(vane, 2);

    point_at("VovurovRow", 1);
    game()->menu_nav.pointer_moved = 1;
    in.keys[INPUT_KEY_MOUSE_LEFT].pressed = 1;
    rows();
    EXPECT_EQ(game()->menu_cursor, 1);
    game()->menu_nav.confirm = 1;
    rows();
    EXPECT_EQ(game()->screen, screen);
    // No sound may have played at all, so the cursor's move, the press and the confirm were all
    // silent.
    for (u32 s = 0; s < SFX_COUNT; s++) EXPECT_EQ(game()->sfx.plays[s], 0u) << s;
}

}  // namespace
