// The match HUD: clock, cards, pips, role lines, banner, online status, and the text helpers.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/str.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/view/view.h"
#include "tests/support/test_arena.h"
#include "tests/vovurov/game/game_ui_fixture.h"

namespace {

// Draws the match HUD into a headless UI frame and reads back the render commands and element
// boxes it produced. The fixture starts every test from a reset match in the fighting phase; a
// test then edits the game's fields, draws, and looks texts up by their content, cards by their
// bounds and pips by their ids. Text commands belong to the latest frame while element boxes can
// linger from earlier ones, so checks that something is absent use texts, or boxes before anything
// has declared them. The plain helpers for time, damage colour and dates are tested without a
// frame.
const Rgba WARM = {250, 246, 238, 255};

// The base set-up has to run first, because it provides the game that the reset then writes to.
// Tests that want a banner, another mode or an online session change the match after this.
struct HudTest : GameUiTest {
    void SetUp() override {
        GameUiTest::SetUp();
        sim_reset(&game()->match, 0, 0);
        game()->match.phase = MATCH_PHASE_FIGHTING;
        game()->match.phase_tick = 200;  // past the banner
    }
    // The default time serves tests that do not look at motion; the shake test passes its own, so
    // that both of its draws fall at the same moment.
    void draw(f32 time = 1.0f) {
        frame([&] { hud_draw(game(), time); });
    }
    // A missing text is reported here and gives -1 in each channel, which no drawn colour can
    // equal, so the caller's comparison fails too instead of reading through a null pointer.
    Rgba colour_of(const std::string& s) const {
        const Lyt_RenderCommand* c = text(s);
        EXPECT_NE(c, nullptr) << s;
        return c ? rgba(c->renderData.text.textColor) : Rgba{-1, -1, -1, -1};
    }
    // The texts of one card, in order: the cards sit either side of the screen's middle.
    std::vector<std::string> card_texts(u32 player) const {
        const Lyt_ElementData card = box("HudCard", player);
        std::vector<std::string> out;
        if (!card.found) return out;
        const Lyt_BoundingBox b = card.boundingBox;
        for (const Lyt_RenderCommand* c : texts()) {
            const f32 x = c->boundingBox.x, y = c->boundingBox.y;
            if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) out.push_back(text_of(c));
        }
        return out;
    }
    // The card's last text: its role line when it has one.
    std::string role_line(u32 player) const {
        const std::vector<std::string> t = card_texts(player);
        return t.empty() ? std::string() : t.back();
    }
    // One element can emit several commands under the same id, such as a rectangle and a border,
    // so the type is needed to pick the one whose data will be read.
    const Lyt_RenderCommand* command_with_id(Lyt_ElementId id, u32 type) const {
        for (i32 i = 0; i < ui->command_count; i++)
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == type) return &ui->commands[i];
        return nullptr;
    }
};

// Sixty ticks make a second and a started second counts whole: 601 ticks is 11 seconds, 600 is 10,
// and 3601 is 61 seconds, shown as 1:01.
TEST(HudText, TimerShowsWholeSecondsRoundedUp) {
    const struct {
        i32 ticks;
        const char* want;
    } cases[] = {{601, "0:11"}, {600, "0:10"}, {0, "0:00"}, {28800, "8:00"}, {3600, "1:00"}, {3601, "1:01"}};
    for (const auto& c : cases) {
        char out[16];
        hud_timer_text(out, sizeof out, c.ticks);
        EXPECT_STREQ(out, c.want) << c.ticks;
    }
}

// The colour is blended between fixed stops and cut to whole numbers. At 41, one fiftieth of the
// way from 40 to 90, green is 232 - 86/50 = 230.28, so 230. At 120, halfway from 90 to 150, red is
// 243.5, so 243. From 250 on the colour stays the same.
TEST(HudText, PercentColourFollowsTheRamp) {
    const struct {
        i32 damage;
        Rgba want;
    } cases[] = {
        {0, {255, 255, 255, 255}},  {40, {255, 232, 96, 255}},  {41, {255, 230, 95, 255}},  // t = 1/50
        {90, {255, 146, 46, 255}},  {120, {243, 95, 40, 255}},  {150, {232, 44, 34, 255}},
        {250, {150, 18, 22, 255}},  {300, {150, 18, 22, 255}},
    };
    for (const auto& c : cases) EXPECT_EQ(rgba(hud_percent_colour(c.damage)), c.want) << c.damage;
}

// The stamp is year, month, day, hour, minute and second packed as decimal digits. Day and hour
// lose their leading zero, the minute keeps it, and year and seconds are not shown. A month of 00
// still gives a name, DEC, rather than reading outside the names.
TEST(HudText, DateLabelNamesTheMonthAndPadsTheMinute) {
    TestArena arena;
    const struct {
        u64 stamp;
        const char* want;
    } cases[] = {
        {20240304090512ull, "MAR 4  9:05"},  {20231225235900ull, "DEC 25  23:59"},
        {20230001001000ull, "DEC 1  0:10"},  {20240115120000ull, "JAN 15  12:00"},
        {20241130070959ull, "NOV 30  7:09"},
    };
    for (const auto& c : cases) EXPECT_STREQ(date_label(arena.arena, c.stamp), c.want) << c.stamp;
}

TEST_F(HudTest, WithoutAUiSystemNothingIsDeclared) {
    game()->ui = nullptr;
    draw();
    EXPECT_TRUE(texts().empty());
    EXPECT_FALSE(box("HudCards").found);
}

TEST_F(HudTest, PlainTextIsACopyInTheFrameWithoutFamilyOrShadow) {
    char source[] = "frame 12";
    frame([&] {
        ui_text_plain(source, 17, menu_rgba(1, 2, 3, 4));
        // Changed after the text is declared but inside the same frame. Had the UI kept the
        // caller's pointer, the command would read "Xrame 12" and the lookup below would find
        // nothing.
        source[0] = 'X';
    });
    const Lyt_RenderCommand* c = text("frame 12");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->renderData.text.stringContents.chars, source);
    EXPECT_EQ(c->renderData.text.fontSize, 17.0f);
    EXPECT_EQ(c->renderData.text.fontId, 0);
    EXPECT_EQ(rgba(c->renderData.text.textColor), (Rgba{1, 2, 3, 4}));
    EXPECT_EQ(c->userData, nullptr);
}

// The limit is inclusive and lies at 600 ticks: 601 still shows eleven seconds in the warm colour,
// and one tick later the clock shows ten in the accent.
TEST_F(HudTest, TheClockTurnsAccentAtTenSeconds) {
    const struct {
        i32 ticks;
        const char* text;
        Rgba colour;
    } cases[] = {{601, "0:11", WARM}, {600, "0:10", ACCENT}, {0, "0:00", ACCENT}, {28800, "8:00", WARM}};
    for (const auto& c : cases) {
        game()->match.timer = c.ticks;
        draw();
        EXPECT_EQ(colour_of(c.text), c.colour) << c.ticks;
    }
}

TEST_F(HudTest, PiecesSitAtTheScreenEdgesWithoutInsets) {
    // The online box is declared only when there is a session to report, so one is set up for its
    // position to be measured.
    game()->netplay.state = NETPLAY_STATE_HOSTING;
    draw();
    const Lyt_ElementData shade = box("HudShade"), timer = box("HudTimer"), cards = box("HudCards");
    const Lyt_ElementData online = box("HudOnline");
    // A box that was not found has no position worth comparing, so the test stops here rather than
    // failing on every number below.
    ASSERT_TRUE(shade.found && timer.found && cards.found && online.found);
    EXPECT_EQ(shade.boundingBox.width, 1280.0f);
    EXPECT_EQ(shade.boundingBox.height, 720.0f);
    EXPECT_EQ(timer.boundingBox.y, 18.0f);
    EXPECT_FLOAT_EQ(timer.boundingBox.x + 0.5f * timer.boundingBox.width, 640.0f);
    EXPECT_FLOAT_EQ(cards.boundingBox.y + cards.boundingBox.height, 720.0f - 16.0f);
    // Two cards of 220 with a gap of 160 between them, 600 in all.
    EXPECT_EQ(cards.boundingBox.width, 220.0f * 2 + 160.0f);
    EXPECT_EQ(online.boundingBox.x, 28.0f);
    EXPECT_FLOAT_EQ(online.boundingBox.y + online.boundingBox.height, 720.0f - 20.0f);
}

TEST_F(HudTest, CardsShowPlayerFighterDamageAndOnePipPerStock) {
    game()->match.fighters[0].character = 3;
    game()->match.fighters[1].character = 9;  // beyond the roster: the first fighter
    game()->match.fighters[1].stocks = 2;
    // The card prints this whole percent, which the HUD keeps apart from the fighter's own 16.16
    // damage, so the test sets it directly.
    game()->hud_damage[0] = 57;
    game()->hud_damage[1] = 0;
    draw();
    const std::vector<std::string> p1 = card_texts(0), p2 = card_texts(1);
    EXPECT_EQ(p1, (std::vector<std::string>{"P1", "THRANE", "57", "%"}));
    EXPECT_EQ(p2, (std::vector<std::string>{"P2", "VANE", "0", "%"}));
    EXPECT_EQ(colour_of("57"), rgba(hud_percent_colour(57)));
    for (u32 i = 0; i < 8; i++) {
        EXPECT_EQ(box("HudStock", i).found, i < 4) << i;
        // Each player has eight pip ids, the second player's starting at 8. Checking all eight
        // shows that exactly as many pips as stocks were declared: four after the reset, two where
        // the test lowered it.
        EXPECT_EQ(box("HudStock", 8 + i).found, i < 2) << i;
    }
    const CostumeRgba8 c = costume_color_rgba8(1);
    const Lyt_RenderCommand* pip = command_with_id(menu_id("HudStock", 8, 0), LYT_RENDER_COMMAND_TYPE_RECTANGLE);
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(rgba(pip->renderData.rectangle.backgroundColor), (Rgba{c.r, c.g, c.b, 255}));
    const Lyt_ElementData one = box("HudStock", 8);
    EXPECT_EQ(one.boundingBox.width, 11.0f);
    EXPECT_EQ(one.boundingBox.height, 17.0f);
}

TEST_F(HudTest, AFighterOutOfStocksShowsDashesAndNoPips) {
    VovurovSimState* f = &game()->match.fighters[0];
    f->stocks = 0;
    // Stocks and action are set together to describe a fighter who is out. The 88 below must then
    // stay hidden: dashes at half alpha replace both the number and its percent sign.
    f->action = ACTION_DEAD;
    game()->hud_damage[0] = 88;
    draw();
    EXPECT_EQ(card_texts(0), (std::vector<std::string>{"P1", "VANE", "--"}));
    EXPECT_EQ(colour_of("--"), (Rgba{250, 246, 238, 127}));
    EXPECT_FALSE(box("HudStock", 0).found);
    // The row that holds the pips is still declared when it has none.
    EXPECT_TRUE(box("HudStocks", 0).found);
}

TEST_F(HudTest, TrainingShowsNeitherPipsNorClock) {
    game()->match.mode = 1;
    game()->dummy_mode = DUMMY_SHIELD;
    draw();
    EXPECT_FALSE(box("HudTimer").found);
    // Sixteen ids cover both players' pips. This is the test's first and only draw, so no box can
    // be left over from an earlier frame.
    for (u32 i = 0; i < 16; i++) EXPECT_FALSE(box("HudStock", i).found) << i;
    EXPECT_EQ(role_line(0), "PRACTICE");
    EXPECT_EQ(role_line(1), "PRACTICE  /  DUMMY: SHIELD");
}

// A CPU match comes first, then the study, then practice, and otherwise there is no role. The
// second row sets all three and must read as a CPU match on both cards. Out-of-range values still
// get words: level 7 reads A PROFESSIONAL and dummy 9 reads HUMAN.
TEST_F(HudTest, RoleLinesFollowTheFirstRuleThatApplies) {
    const struct {
        b32 bot, bot_both;
        i32 level;
        i32 lab, behaviour;
        i32 mode, dummy;
        const char* p1;
        const char* p2;
    } cases[] = {
        {1, 0, 0, 0, 0, 0, 0, "", "SECOND  /  A COUSIN"},
        {1, 1, 2, 1, 3, 1, 2, "SECOND  /  A CHAMPION", "SECOND  /  A CHAMPION"},
        {1, 0, 7, 0, 0, 0, 0, "", "SECOND  /  A PROFESSIONAL"},
        {0, 0, 1, 1, 3, 1, 2, "THE STUDY", "STUDY  /  OPPONENT: CROUCH"},
        {0, 0, 1, 0, 0, 1, DUMMY_DI_AWAY, "PRACTICE", "PRACTICE  /  DUMMY: DI AWAY"},
        {0, 0, 1, 0, 0, 1, 9, "PRACTICE", "PRACTICE  /  DUMMY: HUMAN"},
        {0, 0, 1, 0, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        game()->bot = c.bot;
        game()->bot_both = c.bot_both;
        game()->cpu_level = c.level;
        game()->lab.on = c.lab;
        game()->lab.cpu_behaviour = c.behaviour;
        game()->match.mode = c.mode;
        game()->dummy_mode = c.dummy;
        draw();
        const std::vector<std::string> p1 = card_texts(0), p2 = card_texts(1);
        EXPECT_EQ(p1.size() > 4 ? p1.back() : "", c.p1) << c.p2;
        EXPECT_EQ(p2.size() > 4 ? p2.back() : "", c.p2) << c.p1;
    }
}

// A replay of each kind of session, watched after a study session that left its opponent, a CPU
// of both sides and training rules set: its cards read the roles the replay recorded.
TEST_F(HudTest, AReplayAfterAStudySessionReadsItsOwnRoles) {
    // The recorder is handed this storage and writes through the pointers, so both vectors have to
    // stay alive and unresized for the whole test.
    std::vector<VovurovInputFrame> frames(REPLAY_MAX_FRAMES);
    std::vector<u32> sums(REPLAY_MAX_SUMS);
    ReplayRecorder* r = &game()->recorder;
    r->frames = frames.data();
    r->sums = sums.data();
    const struct {
        const char* kind;
        b32 bot, bot_both;
        i32 level;
        i32 local_player;  // an online match's; -1 a local one
        const char* p1;
        const char* p2;
    } cases[] = {
        {"duel here", 0, 0, 1, -1, "", ""},
        {"face a second", 1, 0, 0, -1, "", "SECOND  /  A COUSIN"},
        {"a second on both sides", 1, 1, 2, -1, "SECOND  /  A CHAMPION", "SECOND  /  A CHAMPION"},
        {"online as player 2", 0, 0, 1, 1, "RIVAL#1", "ME#4"},
    };
    for (const auto& c : cases) {
        VovurovGame* g = game();
        g->lab = LabState{};
        g->bot = c.bot;
        g->bot_both = c.bot_both;
        g->cpu_level = c.level;
        g->match.mode = 0;
        string32_set_cstr(&g->profile.tag, "ME#4");
        if (c.local_player < 0) {
            // A local start takes the roles from the bot fields just set and begins the recording
            // itself. The online case has no connection to start from, so it begins the recording
            // directly, with the two names in player order.
            match_start_local(g, 0);
        } else {
            const i32 characters[2] = {0, 1};
            replay_recorder_begin(r, 0, characters, g->costume, "RIVAL#1", "ME#4", c.local_player);
        }
        ASSERT_EQ(r->state, REPLAY_STATE_RECORDING) << c.kind;
        // Copied before the recording is dropped; the passes below put this copy back as the
        // replay being watched.
        const VovurovReplayInfo recorded = r->info;
        replay_recorder_drop(r);

        // Both passes leave live settings that disagree with the recording. For "duel here" the
        // second pass has a CPU on both sides, yet both roles must be empty; for "face a second"
        // the live level is 1, yet the recorded 0 must give A COUSIN.
        for (const b32 startup_second : {0, 1}) {
            // The study leaves its opponent shielding and training rules set; start-up settings
            // may leave a CPU of both sides as well.
            lab_enter(&g->lab);
            g->lab.cpu_behaviour = LAB_CPU_SHIELD;
            g->bot = startup_second;
            g->bot_both = startup_second;
            g->cpu_level = 1;
            g->match.mode = 1;
            g->dummy_mode = DUMMY_SHIELD;

            // The replay shown as the viewer holds it.
            r->info = recorded;
            r->state = REPLAY_STATE_PLAYING;
            g->screen = SCREEN_REPLAY;
            sim_reset(&g->match, 0, 0);
            g->match.phase = MATCH_PHASE_FIGHTING;
            g->match.phase_tick = 200;
            draw();
            const std::vector<std::string> p1 = card_texts(0), p2 = card_texts(1);
            EXPECT_EQ(p1.size() > 4 ? p1.back() : "", c.p1) << c.kind << " " << startup_second;
            EXPECT_EQ(p2.size() > 4 ? p2.back() : "", c.p2) << c.kind << " " << startup_second;
            // Put back so that the next case starts its recording from an idle recorder and
            // outside the study.
            r->state = REPLAY_STATE_IDLE;
            g->lab = LabState{};
        }
    }
}

// The local player is 1, so the peer's name is on the first card. With a rendezvous port the
// peer's tag is shown only if it is the checked name and was not refused; a check still pending
// gives the lobby label instead. Port 0, a direct connection, shows the tag whatever the check
// says. An empty tag of one's own reads YOU.
TEST_F(HudTest, OnlineNamesTrustOnlyACheckedOrDirectPeer) {
    NetplaySession* s = &game()->netplay;
    game()->screen = SCREEN_NET_MATCH;
    s->state = NETPLAY_STATE_ONLINE;
    s->rollback.local_player = 1;
    snprintf(s->peer_tag, sizeof s->peer_tag, "rival#1");
    const struct {
        u16 rendezvous_port;
        const char* checked;
        i32 verdict;
        i32 online_mode;
        const char* own;
        const char* want;  // as replay_player_name gives it; the card shows it upper-cased
    } cases[] = {
        {7778, "rival#1", NAME_VERDICT_REFUSED, SCREEN_ONLINE, "me#4", "A STRANGER"},  // the tag is known
        {7778, "rival#1", NAME_VERDICT_FIT, 0, "me#4", "rival#1"},
        {7778, "rival#1", NAME_VERDICT_NONE, 0, "", "rival#1"},
        {0, "", NAME_VERDICT_PENDING, 0, "me#4", "rival#1"},  // connected by address
        {7778, "rival#1", NAME_VERDICT_PENDING, SCREEN_ONLINE, "me#4", "called#9"},
        {7778, "other#2", NAME_VERDICT_FIT, 0, "me#4", "A STRANGER"},
    };
    for (const auto& c : cases) {
        s->rendezvous_port = c.rendezvous_port;
        snprintf(game()->challenge_check.name, sizeof game()->challenge_check.name, "%s", c.checked);
        game()->challenge_check.verdict = c.verdict;
        game()->online_mode = c.online_mode;
        string32_set_cstr(&game()->lobby_label, "called#9");
        string32_set_cstr(&game()->profile.tag, c.own);
        draw();
        std::string shown = c.want;
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold.
        for (char& ch : shown) ch = (char)toupper((unsigned char)ch);
        EXPECT_STREQ(replay_player_name(game()), c.want) << c.checked << " " << c.verdict;
        EXPECT_EQ(role_line(0), shown) << c.checked << " " << c.verdict;
        EXPECT_EQ(role_line(1), c.own[0] ? "ME#4" : "YOU");
    }
}

// Both draws use the same time and flash, so the setting alone makes the difference. At full scale
// the size is 1 + 0.3 x 0.3 x 3.3333, about 1.3.
TEST_F(HudTest, ShakeSettingZeroKeepsTheDamageStill) {
    game()->hud_damage[0] = 12;
    game()->hud_flash[0] = 0.3f;
    game()->fx.shake_scale = 0.0f;
    draw(0.37f);
    const Lyt_RenderCommand* still = text("12");
    ASSERT_NE(still, nullptr);
    EXPECT_TRUE(Lyt__TransformIsIdentity(still->transform));

    game()->fx.shake_scale = 1.0f;
    draw(0.37f);
    const Lyt_RenderCommand* shaken = text("12");
    ASSERT_NE(shaken, nullptr);
    EXPECT_FALSE(Lyt__TransformIsIdentity(shaken->transform));
    EXPECT_NEAR(shaken->transform.m0, 1.0f + 0.3f * 0.3f * 3.3333333f, 1e-4f);  // 1 + f x s x k
}

// PREPARE and BEGIN are each at half alpha, 127, four ticks either side of tick 80, where one
// gives way to the other. Practice has no BEGIN once the fighting starts, and a phase value of 3
// draws nothing. The winner picks the title's colour and the verdict, with -1 standing for a draw.
TEST_F(HudTest, TheBannerFadesWithThePhase) {
    const struct {
        i32 phase, tick, mode, winner;
        const char* title;  // null: no banner
        Rgba colour;
        const char* verdict;
    } cases[] = {
        {MATCH_PHASE_COUNTDOWN, 0, 0, 0, "PREPARE", {250, 246, 238, 0}, nullptr},
        {MATCH_PHASE_COUNTDOWN, 40, 0, 0, "PREPARE", WARM, nullptr},
        {MATCH_PHASE_COUNTDOWN, 76, 0, 0, "PREPARE", {250, 246, 238, 127}, nullptr},
        {MATCH_PHASE_COUNTDOWN, 84, 0, 0, "BEGIN", {232, 69, 44, 127}, nullptr},
        {MATCH_PHASE_FIGHTING, 10, 0, 0, "BEGIN", ACCENT, nullptr},
        {MATCH_PHASE_FIGHTING, 40, 0, 0, nullptr, {}, nullptr},
        {MATCH_PHASE_FIGHTING, 10, 1, 0, nullptr, {}, nullptr},
        {MATCH_PHASE_ENDED, 60, 0, 0, "SETTLED", WARM, nullptr},
        {MATCH_PHASE_ENDED, 130, 0, 0, "SATISFIED", {255, 110, 100, 255}, "P1 has been given satisfaction."},
        {MATCH_PHASE_ENDED, 130, 0, 1, "SATISFIED", {120, 160, 255, 255}, "P2 has been given satisfaction."},
        {MATCH_PHASE_ENDED, 128, 0, -1, "UNRESOLVED", WARM, "Neither party is satisfied. The tollbrand stands."},
        {3, 10, 0, 0, nullptr, {}, nullptr},
    };
    for (const auto& c : cases) {
        game()->match.phase = c.phase;
        game()->match.phase_tick = c.tick;
        game()->match.mode = c.mode;
        game()->match.winner = c.winner;
        draw();
        // Element boxes outlive the frame that declared them: the banner is judged by its title.
        bool titled = false;
        // Among the HUD's texts this size marks the banner's title, so it can be detected without
        // knowing its wording.
        for (const Lyt_RenderCommand* t : texts()) titled |= t->renderData.text.fontSize == 168.0f;
        EXPECT_EQ(titled, c.title != nullptr) << c.phase << " " << c.tick;
        // Looking up the colour of a title that is rightly absent would count as a failure.
        if (!c.title) continue;
        EXPECT_EQ(colour_of(c.title), c.colour) << c.phase << " " << c.tick;
        if (c.verdict) {
            EXPECT_EQ(colour_of(c.verdict), (Rgba{250, 246, 238, 229}));
        }
    }
}

// Paused in the countdown (or at the verdict), the pause menu stands alone in the screen's middle:
// the match's banner is not drawn under it, and comes back on resuming.
TEST_F(HudTest, ThePauseMenuHidesTheBanner) {
    const struct {
        i32 phase, tick;
        const char* title;
    } cases[] = {{MATCH_PHASE_COUNTDOWN, 40, "PREPARE"}, {MATCH_PHASE_COUNTDOWN, 90, "BEGIN"},
                 {MATCH_PHASE_FIGHTING, 10, "BEGIN"}, {MATCH_PHASE_ENDED, 60, "SETTLED"}};
    game()->screen = SCREEN_MATCH;
    const InputState in = {};
    for (const auto& c : cases) {
        game()->match.phase = c.phase;
        game()->match.phase_tick = c.tick;
        // Paused comes first and resumed second on an unchanged match, so the second pass shows
        // that the banner returns by itself.
        for (b32 paused : {1, 0}) {
            game()->paused = paused;
            // The HUD and the overlay have to be declared in one frame to be seen together, which
            // the draw helper does not do. The input is all zero, so nothing in the menu is
            // pressed.
            frame([&] {
                hud_draw(game(), 1.0f);
                if (paused) match_overlay(game(), &in, "RECESS", "The duel is stayed. The tollbrand is not.",
                                          OVERLAY_FORM_PAUSE);
            });
            bool banner = false;
            for (const Lyt_RenderCommand* t : texts()) banner |= t->renderData.text.fontSize == 168.0f;
            EXPECT_EQ(banner, !paused) << c.title << (paused ? " paused" : "");
            EXPECT_EQ(text(c.title) != nullptr, !paused) << c.title;
            EXPECT_EQ(text("RECESS") != nullptr, (bool)paused) << c.title;
        }
    }
}

TEST_F(HudTest, TheBannerGrowsInFromOnePointSixTimesItsSize) {
    game()->match.phase = MATCH_PHASE_ENDED;
    game()->match.phase_tick = 120;
    game()->match.winner = -1;
    draw();
    const Lyt_RenderCommand* title = text("UNRESOLVED");
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->transform.m0, 1.6f, 1e-5f);
    EXPECT_EQ(rgba(title->renderData.text.textColor).a, 0);
    EXPECT_EQ(colour_of("Neither party is satisfied. The tollbrand stands."), (Rgba{250, 246, 238, 229}));
    // The size is 1 + 0.6 x (1 - h) squared: 1.6 at tick 120, and 1 + 0.6 x 1/4 = 1.15 here. A
    // straight line would give 1.3. Only the title grows and fades in; the sentence below it is at
    // its full alpha from the first tick.
    game()->match.phase_tick = 124;  // h = 1/2
    draw();
    EXPECT_NEAR(text("UNRESOLVED")->transform.m0, 1.15f, 1e-5f);
}

TEST_F(HudTest, OnlineStatusFollowsTheSession) {
    NetplaySession* s = &game()->netplay;
    draw();
    // Checked before any session state is set, while no earlier frame can have left this box
    // behind.
    EXPECT_FALSE(box("HudOnline").found);

    // A state outside the handled ones still gets a line, reading as offline with the local port.
    s->state = 9;
    s->local_port = 7777;
    draw();
    EXPECT_EQ(colour_of("offline (port 7777)"), WARM);

    s->state = NETPLAY_STATE_WAITING;
    s->own_rematch = 1;
    draw();
    EXPECT_EQ(colour_of("waiting for the other player (port 7777)"), WARM);
    EXPECT_EQ(colour_of("another duel demanded. awaiting an answer"), (Rgba{250, 246, 238, 165}));
    // Waiting shows the port and the rematch line but no rollback counts; those appear once the
    // session is online.
    EXPECT_EQ(text("rollbacks 0  last 0f  waits 0  skips 0"), nullptr);

    s->state = NETPLAY_STATE_ONLINE;
    s->own_rematch = 0;
    s->peer_rematch = 1;
    // Players count from 0 here and from 1 on the screen, so 1 reads as P2. The counters differ
    // from one another so that a swapped pair would show in the text.
    s->rollback.local_player = 1;
    s->rollback.rollbacks = 3;
    s->rollback.last_depth = 2;
    s->waits_taken = 1;
    s->rollback.stalls = 4;
    s->checksums_compared = 10;
    draw();
    EXPECT_EQ(colour_of("ONLINE  you are P2"), WARM);
    EXPECT_EQ(colour_of("rollbacks 3  last 2f  waits 1  skips 4"), (Rgba{250, 246, 238, 165}));
    EXPECT_EQ(colour_of("checks 10  desyncs 0"), (Rgba{250, 246, 238, 165}));
    EXPECT_EQ(colour_of("the other party demands another duel"), WARM);

    s->state = NETPLAY_STATE_DISCONNECTED;
    // One desync is enough to turn the checks line to the accent, and the counts stay on screen
    // after the connection is gone.
    s->desync_count = 1;
    s->peer_rematch = 0;
    draw();
    EXPECT_EQ(colour_of("disconnected (port 7777)"), ACCENT);
    EXPECT_EQ(colour_of("checks 10  desyncs 1"), ACCENT);
    EXPECT_EQ(text("the other party demands another duel"), nullptr);
}

}  // namespace
