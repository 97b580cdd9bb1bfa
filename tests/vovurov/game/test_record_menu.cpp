// The record browser: the tabs wrapping round, the list's window of five rows that follows the
// cursor, the twenty opponents met most lately and their presence, sealing a replay and a seal the
// disk refuses, calling out an opponent who is free, a replay that cannot be opened, the empty
// tabs and the way back to the title; and the picture of the browser through the game's frame.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "tests/support/log_capture.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/game/menu_nav.h"
#include "tests/vovurov/game/ui_picture_support.h"
#include "tests/vovurov/net/net_test_util.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

const u64 FIRST_STAMP = 20250612183000ull;  // 12 Jun 2025, 18:30; each fixture replay a minute later

// A replay's information as a duel online on stage 2 leaves it.
VovurovReplayInfo fixture_info(u64 stamp) {
    VovurovReplayInfo info = {};
    info.sim_version = REPLAY_SIM_VERSION;
    info.stamp = stamp;
    string32_set_cstr(&info.p1.name, "RHEA#447");
    info.p1.character = 3;
    info.p1.stocks = 2;
    string32_set_cstr(&info.p2.name, "OSK#12");
    info.p2.character = 5;
    info.p2.costume = 4;
    info.stage = 2;
    info.online = 1;
    info.local_player = 0;
    info.frames = 3900;
    info.winner = 0;
    return info;
}

struct RecordMenu : GameMatchUiTest {
    TestService service;
    void SetUp() override {
        GameMatchUiTest::SetUp();
        VovurovGame* g = game();
        g->allocator = arena.allocator;
        game_text_edits_init(g);
        g->screen = SCREEN_RECORD;
        g->screen_time = 3.0f;  // the tabs, the rows and the footer have faded in
        g->record_tab = 0;
        g->menu_cursor = 0;
    }
    // n replays' information documents in the game's folder, listed as the title's entry lists them
    // (newest first: row j holds FIRST_STAMP + n - 1 - j minutes).
    void save_replays(u32 n) {
        for (u32 k = 0; k < n; k++) {
            const VovurovReplayInfo info = fixture_info(FIRST_STAMP + 100ull * k);
            ASSERT_TRUE(replay_info_save(&info));
        }
        reload();
    }
    void reload() { game()->replay_count = replay_list_load(game()->recorder.list); }
    // The opponents as the duel record keeps them, in the order first met.
    void meet(const std::vector<std::pair<std::string, u64>>& foes) {
        VovurovRecord* r = &game()->recorder.record;
        r->foes.count = (u32)foes.size();
        for (u32 k = 0; k < foes.size(); k++) {
            VovurovRecordFoe* f = &r->foes.items[k];
            *f = {};
            string32_set_cstr(&f->name, foes[k].first.c_str());
            f->last = foes[k].second;
            f->duels = 1;
        }
    }
    // The game's identity sealed as tag for an hour, and the profile under tag_of_profile.
    void sign_in(const char* tag = "RHEA#447", const char* tag_of_profile = nullptr) {
        game()->seal = *test_identity(7, tag, service);
        string32_set_cstr(&game()->profile.tag, tag_of_profile ? tag_of_profile : tag);
    }
    // One frame of the screen with this navigation; the navigation is spent after it.
    void step(MenuInput nav = {}) {
        game()->menu_nav = nav;
        frame([&] { record_screen(game(), &in); });
        game()->menu_nav = {};
    }
    u32 plays(i32 id) const { return block->sfx.plays[id]; }
    // The rows of kind key (index j under the row seed) whose bar this frame drew.
    std::vector<u32> rows_drawn(const char* key, u32 upto) const {
        std::vector<u32> out;
        for (u32 j = 0; j < upto; j++) {
            const Lyt_ElementId id = menu_id(key, j, MENU_ID_SEED);
            for (i32 i = 0; i < ui->command_count; i++) {
                if (ui->commands[i].id == id.id && ui->commands[i].commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) {
                    out.push_back(j);
                    break;
                }
            }
        }
        return out;
    }
    // The replay of stamp as its document on disk holds it.
    static VovurovReplayInfo on_disk(u64 stamp) {
        std::vector<VovurovReplayInfo> list(REPLAY_LIST_MAX);
        const u32 n = replay_list_load(list.data());
        for (u32 i = 0; i < n; i++)
            if (list[i].stamp == stamp) return list[i];
        ADD_FAILURE() << "no document of " << stamp;
        return {};
    }
    static std::string replay_dir() {
        ScratchScope s;
        tctx_scratch_begin(&s, nullptr);
        const std::string dir = replay_test_str(replay_dir_path(&s.allocator));
        tctx_temp_end(&s.temp);
        return dir;
    }
    std::string callout_text() const {
        const Lyt_String t = ui_text_edit_view(block->callout_edit);
        return std::string(t.chars, (size_t)t.length);
    }
};

MenuInput nav_x(i32 h) {
    MenuInput m = {};
    m.horizontal = h;
    return m;
}
MenuInput nav_y(i32 v) {
    MenuInput m = {};
    m.vertical = v;
    return m;
}

TEST_F(RecordMenu, SideStepsWrapRoundTheTabsAndReturnTheCursorToTheFirstRow) {
    save_replays(4);
    struct Case {
        i32 from, step, to;
        const char* subtitle;
    };
    const Case cases[] = {
        {2, 1, 0, "EVERY DUEL, AS IT HAPPENED"}, {0, -1, 2, "BY WHOSE HAND"},
        {0, 1, 1, "THOSE YOU HAVE MET"},         {1, -1, 0, "EVERY DUEL, AS IT HAPPENED"},
    };
    for (const Case& c : cases) {
        game()->record_tab = c.from;
        game()->menu_cursor = 3;
        const u32 moves = plays(SFX_UI_MOVE);
        step(nav_x(c.step));
        EXPECT_EQ(game()->record_tab, c.to) << c.from << " " << c.step;
        EXPECT_EQ(game()->menu_cursor, 0) << c.from << " " << c.step;
        EXPECT_EQ(plays(SFX_UI_MOVE), moves + 1) << c.from << " " << c.step;
        EXPECT_NE(text(c.subtitle), nullptr) << c.subtitle;  // the header follows at once
    }
    EXPECT_EQ(game()->screen, SCREEN_RECORD);
}

TEST_F(RecordMenu, AClickOpensAClosedTabOnly) {
    step();
    ASSERT_TRUE(box("RecordTab", 2, MENU_ID_SEED).found);
    const Lyt_BoundingBox b = box("RecordTab", 2, MENU_ID_SEED).boundingBox;
    in.pointer_x = b.x + 0.5f * b.width;
    in.pointer_y = b.y + 0.5f * b.height;
    game()->menu_cursor = 2;
    press(INPUT_KEY_MOUSE_LEFT);
    step();
    EXPECT_EQ(game()->record_tab, 2);
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(plays(SFX_UI_MOVE), 1u);
    // The open tab clicked again changes nothing.
    release(INPUT_KEY_MOUSE_LEFT);
    step();
    press(INPUT_KEY_MOUSE_LEFT);
    step();
    EXPECT_EQ(game()->record_tab, 2);
    EXPECT_EQ(plays(SFX_UI_MOVE), 1u);
}

TEST_F(RecordMenu, TheCursorWrapsAtBothEndsOfTheList) {
    save_replays(3);
    struct Case {
        i32 from, step, to;
    };
    const Case cases[] = {{0, -1, 2}, {2, 1, 0}, {1, 1, 2}};
    for (const Case& c : cases) {
        game()->menu_cursor = c.from;
        const u32 moves = plays(SFX_UI_MOVE);
        step(nav_y(c.step));
        EXPECT_EQ(game()->menu_cursor, c.to) << c.from << " " << c.step;
        EXPECT_EQ(plays(SFX_UI_MOVE), moves + 1);
    }
    // A list of one does not move, and makes no sound.
    game()->replay_count = 1;
    game()->menu_cursor = 0;
    step(nav_y(1));
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(plays(SFX_UI_MOVE), 3u);
}

TEST_F(RecordMenu, FiveRowsFollowTheCursorWhichKeepsToTheThirdWhileTheListCanScroll) {
    save_replays(12);
    ASSERT_EQ(game()->replay_count, 12u);
    struct Case {
        i32 cursor;
        u32 first;
    };
    const Case cases[] = {{0, 0}, {2, 0}, {3, 1}, {7, 5}, {9, 7}, {11, 7}};
    for (const Case& c : cases) {
        game()->menu_cursor = c.cursor;
        step();
        std::vector<u32> want;
        for (u32 j = c.first; j < c.first + 5; j++) want.push_back(j);
        EXPECT_EQ(rows_drawn("ReplayRow", 12), want) << "cursor " << c.cursor;
        const std::string footer = std::to_string(c.cursor + 1) + " of 12.  The newest 50 are kept. Seal one to keep it longer.";
        EXPECT_NE(text(footer), nullptr) << footer;
    }
    // Rows stack downwards in list order.
    game()->menu_cursor = 7;
    step();
    for (u32 j = 5; j < 9; j++) {
        EXPECT_LT(box("ReplayRow", j, MENU_ID_SEED).boundingBox.y, box("ReplayRow", j + 1, MENU_ID_SEED).boundingBox.y);
    }
    // A short list shows all its rows.
    game()->replay_count = 3;
    game()->menu_cursor = 2;
    step();
    EXPECT_EQ(rows_drawn("ReplayRow", 12), (std::vector<u32>{0, 1, 2}));
}

TEST_F(RecordMenu, TheVisibleRowsSlideInOneAfterAnother) {
    save_replays(5);
    game()->menu_cursor = 4;  // the highlight is on a row that has not begun to move
    game()->screen_time = 0.18f;
    step();
    // Where each row's bar was drawn, its slide included.
    auto drawn_x = [&](u32 j) {
        const Lyt_ElementId id = menu_id("ReplayRow", j, MENU_ID_SEED);
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand* c = &ui->commands[i];
            if (c->id == id.id && c->commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) return ui_cmd_visual_bounds(ui, c).x;
        }
        ADD_FAILURE() << "row " << j << " not drawn";
        return 0.0f;
    };
    // The top row began at 0.1 s and each next one 0.04 s later, each rising as 1 - (1 - u)^3.
    const f32 rest = drawn_x(3);
    EXPECT_NEAR(drawn_x(0) - rest, 48.0f * (1.0f - 0.75f * 0.75f * 0.75f), 0.05f);
    EXPECT_NEAR(drawn_x(1) - rest, 48.0f * (1.0f - 0.875f * 0.875f * 0.875f), 0.05f);
    EXPECT_NEAR(drawn_x(2) - rest, 0.0f, 0.05f);
}

TEST_F(RecordMenu, OfThirtyOpponentsTheTwentyMetMostLatelyAreShownNewestFirst) {
    // Stamps repeat from the 26th opponent on: equal stamps keep the order first met.
    std::vector<std::pair<std::string, u64>> foes;
    for (u32 k = 0; k < 30; k++) foes.push_back({"FOE" + std::to_string(k) + "#" + std::to_string(k), 20261201000000ull + 10000ull * (k * 7 % 25)});
    meet(foes);
    std::vector<u32> order(30);
    for (u32 k = 0; k < 30; k++) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return foes[a].second > foes[b].second; });

    sign_in();
    game()->record_tab = 1;
    step();
    EXPECT_NE(text("The 20 you met most lately."), nullptr);
    // The presence is asked for exactly those shown, in the order shown.
    const PresenceClient* p = &game()->presence;
    ASSERT_EQ(p->watched_count, 20);
    for (u32 i = 0; i < 20; i++) EXPECT_EQ(std::string(p->watched[i]), foes[order[i]].first) << i;
    // The list is twenty long: up from the first row is the twentieth.
    step(nav_y(-1));
    EXPECT_EQ(game()->menu_cursor, 19);
    EXPECT_EQ(rows_drawn("MetRow", 30), (std::vector<u32>{15, 16, 17, 18, 19}));
}

TEST_F(RecordMenu, TheWatchListTakesTheShownTagsOnlyWhileSignedInForTheProfilesTag) {
    meet({{"ANN#7", 30}, {"NOHASH", 40}, {"A_VERY_LONG_NAME_PAST_SIXTEEN#123", 20}, {"BOB#202", 10}});
    PresenceClient* p = &game()->presence;
    struct Case {
        const char* seal_tag;     // null: no seal
        const char* profile_tag;
        b32 watched;
    };
    const Case cases[] = {{nullptr, "RHEA#447", 0}, {"RHEA#447", "OTHER#1", 0}, {"RHEA#447", "RHEA#447", 1}};
    for (const Case& c : cases) {
        *p = {};
        game()->seal = {};
        string32_set_cstr(&game()->profile.tag, c.profile_tag);
        if (c.seal_tag) sign_in(c.seal_tag, c.profile_tag);
        game()->record_tab = 1;
        step();
        if (!c.watched) {
            EXPECT_EQ(p->watched_count, 0) << c.profile_tag;
            EXPECT_FALSE(p->query_wanted) << c.profile_tag;
            continue;
        }
        ASSERT_EQ(p->watched_count, 3);
        EXPECT_STREQ(p->watched[0], "ANN#7");
        EXPECT_STREQ(p->watched[1], "A_VERY_LONG_NAME");  // cut to what the service takes
        EXPECT_STREQ(p->watched[2], "BOB#202");
        EXPECT_TRUE(p->query_wanted);
        EXPECT_EQ(p->last_query_sent, PRESENCE_NEVER_S);  // asked at once
    }
    // The same list shown again keeps the answers and the query's clock.
    p->online_mask = 0x5u;
    p->statuses[0] = 1;
    p->last_query_sent = 12.0f;
    p->query_wanted = 0;
    step();
    EXPECT_EQ(p->online_mask, 0x5u);
    EXPECT_EQ(p->last_query_sent, 12.0f);
    EXPECT_TRUE(p->query_wanted);  // wanted again in every frame the tab is shown
    // A change of the list clears the answers.
    game()->recorder.record.foes.items[3].last = 50;
    step();
    EXPECT_STREQ(p->watched[0], "BOB#202");
    EXPECT_EQ(p->online_mask, 0u);
    EXPECT_EQ(p->last_query_sent, PRESENCE_NEVER_S);
    // Other tabs watch nothing.
    p->query_wanted = 0;
    game()->record_tab = 0;
    step();
    EXPECT_FALSE(p->query_wanted);
}

TEST_F(RecordMenu, KSealsAndUnsealsTheRowSavingItEachTimeOnlyOnTheDuels) {
    save_replays(3);
    const u64 stamp = game()->recorder.list[1].stamp;
    game()->menu_cursor = 1;
    for (const b32 sealed : {1, 0}) {
        press(INPUT_KEY_K);
        step();
        release(INPUT_KEY_K);
        EXPECT_EQ(game()->recorder.list[1].keep, sealed);
        EXPECT_EQ(on_disk(stamp).keep, sealed);
    }
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 2u);
    EXPECT_FALSE(on_disk(game()->recorder.list[0].stamp).keep);  // the other rows stay as they were

    // Y on a connected pad seals as well; on a pad that is not connected it does nothing.
    in.pads[1].buttons[INPUT_PAD_Y].pressed = 1;
    step();
    EXPECT_FALSE(game()->recorder.list[1].keep);
    in.pads[1].connected = 1;
    in.pads[1].buttons[INPUT_PAD_Y].pressed = 1;
    step();
    EXPECT_TRUE(on_disk(stamp).keep);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 3u);

    // On another tab K seals nothing.
    game()->record_tab = 1;
    press(INPUT_KEY_K);
    step();
    EXPECT_TRUE(on_disk(stamp).keep);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 3u);
}

// A seal the disk did not take is not shown: the row stays unsealed and the back sound plays.
void expect_seal_refused(RecordMenu* t) {
    TestLogCapture log;
    t->game()->menu_cursor = 0;
    t->press(INPUT_KEY_K);
    t->step();
    EXPECT_FALSE(t->game()->recorder.list[0].keep);
    EXPECT_EQ(t->plays(SFX_UI_BACK), 1u);
    EXPECT_EQ(t->plays(SFX_UI_CONFIRM), 0u);
    EXPECT_NE(log.text().find("replay: could not write"), std::string::npos) << log.text();
}

TEST_F(RecordMenu, ASealTheDiskRefusesLeavesTheRowUnsealed) {
    // A folder in the document's place refuses the write whoever runs the test.
    save_replays(2);
    const std::string doc = replay_dir() + "/" + std::to_string(game()->recorder.list[0].stamp) + ".qvt";
    ASSERT_TRUE(os_delete_file(doc.c_str()));
    ASSERT_TRUE(os_directory_create(doc.c_str()));
    expect_seal_refused(this);
}

TEST_F(RecordMenu, ASealInAReadOnlyFolderLeavesTheRowUnsealed) {
    if (geteuid() == 0) GTEST_SKIP() << "the folder's mode does not bind root";
    save_replays(2);
    const std::string dir = replay_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    expect_seal_refused(this);
    chmod(dir.c_str(), 0700);
    EXPECT_FALSE(on_disk(game()->recorder.list[0].stamp).keep);
}

TEST_F(RecordMenu, OnlyAKnownOpponentNotInADuelCanBeCalledOut) {
    // Met most lately first: SEEK#1 seeking, DUEL#2 in a duel, GONE#3 not online, REST#4 at rest.
    meet({{"REST#4", 10}, {"GONE#3", 20}, {"DUEL#2", 30}, {"SEEK#1", 40}});
    sign_in();
    game()->record_tab = 1;
    step();
    PresenceClient* p = &game()->presence;
    ASSERT_EQ(p->watched_count, 4);
    ASSERT_STREQ(p->watched[0], "SEEK#1");
    p->online_mask = 0x1u | 0x2u | 0x8u;
    p->statuses[0] = 1;
    p->statuses[1] = 2;
    p->statuses[3] = 0;
    ui_text_edit_set_text(game()->callout_edit, (const u8*)"RIVAL#9", 7);

    struct Case {
        i32 row;
        const char* tag;
        b32 free;
    };
    const Case cases[] = {{1, "DUEL#2", 0}, {2, "GONE#3", 0}, {3, "REST#4", 1}, {0, "SEEK#1", 1}};
    for (const Case& c : cases) {
        game()->screen = SCREEN_RECORD;
        game()->title_play_open = 0;
        game()->menu_cursor = c.row;
        step();
        EXPECT_EQ(text("CALL OUT") != nullptr, (bool)c.free) << c.tag;
        EXPECT_NE(text("WITHDRAW"), nullptr);
        EXPECT_EQ(text("SEAL"), nullptr);

        const u32 confirms = plays(SFX_UI_CONFIRM), backs = plays(SFX_UI_BACK);
        step(nav_confirm());
        if (!c.free) {
            EXPECT_EQ(game()->screen, SCREEN_RECORD) << c.tag;
            EXPECT_EQ(callout_text(), "RIVAL#9") << c.tag;
            EXPECT_FALSE(game()->title_play_open) << c.tag;
            EXPECT_EQ(plays(SFX_UI_CONFIRM), confirms) << c.tag;
            EXPECT_EQ(plays(SFX_UI_BACK), backs) << c.tag;
            continue;
        }
        EXPECT_EQ(game()->screen, SCREEN_SELECT) << c.tag;  // signed in: straight to the fighters
        EXPECT_EQ(game()->session_kind, SESSION_KIND_CALL_OUT);
        EXPECT_EQ(callout_text(), c.tag);
        EXPECT_TRUE(game()->title_play_open);
        EXPECT_EQ(plays(SFX_UI_CONFIRM), confirms + 1) << c.tag;
    }
}

TEST_F(RecordMenu, WithoutASealNoOpponentCanBeCalledOut) {
    meet({{"SEEK#1", 40}});
    game()->record_tab = 1;
    PresenceClient* p = &game()->presence;
    p->watched_count = 1;
    strcpy(p->watched[0], "SEEK#1");
    p->online_mask = 0x1u;
    p->statuses[0] = 1;
    step();
    EXPECT_EQ(text("CALL OUT"), nullptr);
    step(nav_confirm());
    EXPECT_EQ(game()->screen, SCREEN_RECORD);
}

TEST_F(RecordMenu, AReplayOfAnOlderRiteOrOneThatDoesNotLoadStaysWithTheBackSound) {
    const u64 played = replay_test_saved_stamp(&game()->recorder, 200, "RHEA#447", "OSK#12");
    const VovurovReplayInfo only_document = fixture_info(FIRST_STAMP);  // no replay file beside it
    ASSERT_TRUE(replay_info_save(&only_document));
    reload();
    ASSERT_EQ(game()->replay_count, 2u);
    ASSERT_EQ(game()->recorder.list[0].stamp, played);  // recorded today, after the fixture's date
    game()->recorder.list[0].sim_version = 5;             // as a build of another rite listed it

    for (const i32 row : {0, 1}) {
        game()->menu_cursor = row;
        step(nav_confirm());
        EXPECT_EQ(game()->screen, SCREEN_RECORD) << row;
        EXPECT_EQ(plays(SFX_UI_BACK), (u32)row + 1) << row;
        EXPECT_EQ(plays(SFX_UI_CONFIRM), 0u) << row;
    }
    // The same replay of this rite opens in the viewer.
    game()->recorder.list[0].sim_version = REPLAY_SIM_VERSION;
    game()->menu_cursor = 0;
    step(nav_confirm());
    EXPECT_EQ(game()->screen, SCREEN_REPLAY);
    EXPECT_EQ(game()->recorder.info.stamp, played);
    EXPECT_EQ(plays(SFX_UI_CONFIRM), 1u);
}

TEST_F(RecordMenu, TheFightersAreListedByDuelsMostFirstEqualCountsInRecordOrder) {
    VovurovRecord* r = &game()->recorder.record;
    const u32 duels[4] = {3, 9, 3, 12};  // Vane, Rell, Hask, Thrane
    r->chars.count = 4;
    for (u32 i = 0; i < 4; i++) {
        r->chars.items[i] = {};
        r->chars.items[i].character = (i32)i;
        r->chars.items[i].duels = duels[i];
    }
    game()->record_tab = 2;
    step();
    EXPECT_EQ(rows_drawn("VovurovRow", 16), (std::vector<u32>{0, 1, 2, 3}));
    const char* const names[4] = {"THRANE", "RELL", "VANE", "HASK"};
    for (u32 i = 0; i < 4; i++) {
        const Lyt_RenderCommand* t = text(names[i]);
        ASSERT_NE(t, nullptr) << names[i];
        const Lyt_BoundingBox row = box("VovurovRow", i, MENU_ID_SEED).boundingBox;
        EXPECT_GE(t->boundingBox.y, row.y) << names[i];
        EXPECT_LE(t->boundingBox.y + t->boundingBox.height, row.y + row.height) << names[i];
    }
    // The tab's rows never act: confirm on one stays.
    step(nav_confirm());
    EXPECT_EQ(game()->screen, SCREEN_RECORD);
    EXPECT_EQ(plays(SFX_UI_BACK) + plays(SFX_UI_CONFIRM), 0u);
}

TEST_F(RecordMenu, EmptyTabsShowTheirMessageAndHintsButNoFooterMessage) {
    struct Case {
        i32 tab;
        const char* empty;
        const char* only_here;  // a hint of this tab alone
    };
    const Case cases[] = {
        {0, "The record is empty. Every duel you fight is entered here.", "REVIEW"},
        {1, "No one has met you on the stone. Seek a duel; someone will.", nullptr},
        {2, "No fighter has yet been taken online on your behalf.", nullptr},
    };
    for (const Case& c : cases) {
        game()->record_tab = c.tab;
        step();
        EXPECT_NE(text(c.empty), nullptr) << c.tab;
        for (const char* hint : {"SECTION", "CHOOSE", "WITHDRAW"}) EXPECT_NE(text(hint), nullptr) << c.tab << hint;
        EXPECT_EQ(text("REVIEW") != nullptr, c.only_here != nullptr) << c.tab;
        EXPECT_EQ(text("SEAL") != nullptr, c.tab == 0) << c.tab;
        for (const Lyt_RenderCommand* t : texts()) {
            const std::string s = text_of(t);
            EXPECT_EQ(s.find("kept."), std::string::npos) << s;
            EXPECT_EQ(s.find("lately."), std::string::npos) << s;
            EXPECT_EQ(s.find("rehearsals."), std::string::npos) << s;
        }
    }
    // A fighter entered shows the tab's footer message.
    game()->recorder.record.chars.count = 1;
    step();
    EXPECT_NE(text("Online duels only. The record does not count rehearsals."), nullptr);
}

TEST_F(RecordMenu, TheKeyCapsFollowThePadMode) {
    struct Case {
        b32 pad;
        const char* review;
        const char* seal;
        const char* back;
        f32 radius;
    };
    const Case cases[] = {{0, "ENTER", "K", "ESC", 4.0f}, {1, "A", "Y", "B", 13.0f}};
    for (const Case& c : cases) {
        game()->pad_mode = c.pad;
        step();
        for (const char* key : {c.review, c.seal, c.back}) {
            const Lyt_RenderCommand* t = text(key);
            ASSERT_NE(t, nullptr) << key;
            EXPECT_EQ(cap_radius(t), c.radius) << key;
        }
        for (const char* key : {"←→", "↑↓"}) {  // always the keyboard's
            const Lyt_RenderCommand* t = text(key);
            ASSERT_NE(t, nullptr) << key;
            EXPECT_EQ(cap_radius(t), 4.0f) << key;
        }
    }
}

TEST_F(RecordMenu, BackGoesToTheTitleOnItsRecordEntryAndTheTabIsKept) {
    save_replays(2);
    game()->record_tab = 2;
    game()->prev_screen = SCREEN_TITLE;
    game()->screen_message = "left over";
    MenuInput nav = {};
    nav.back = 1;
    step(nav);
    EXPECT_EQ(game()->screen, SCREEN_TITLE);
    EXPECT_EQ(game()->prev_screen, SCREEN_RECORD);
    EXPECT_EQ(game()->menu_cursor, 1);
    EXPECT_EQ(game()->screen_time, 0.0f);
    EXPECT_EQ(game()->menu_anim, 0.0f);
    EXPECT_TRUE(game()->screen_fresh);
    EXPECT_EQ(game()->screen_message, nullptr);
    EXPECT_TRUE(game()->input_hold[0] && game()->input_hold[1]);
    EXPECT_EQ(plays(SFX_UI_BACK), 1u);
    EXPECT_EQ(game()->record_tab, 2);
}

}  // namespace

namespace {

// One duel of the picture's record.
VovurovReplayInfo picture_duel(u64 stamp, const char* p1, i32 c1, i32 k1, const char* p2, i32 c2, i32 k2, i32 stage,
                               i32 local_player, u32 frames, i32 winner, b32 keep) {
    VovurovReplayInfo info = fixture_info(stamp);
    string32_set_cstr(&info.p1.name, p1);
    info.p1.character = c1;
    info.p1.costume = k1;
    string32_set_cstr(&info.p2.name, p2);
    info.p2.character = c2;
    info.p2.costume = k2;
    info.stage = stage;
    info.online = local_player >= 0;
    info.local_player = local_player;
    info.frames = frames;
    info.winner = winner;
    info.keep = keep;
    return info;
}

}  // namespace

// The record browser a second after the title's "THE RECORD" opened it over seven duels of the
// game's own folder, the cursor on the second: the five newest rows (a sealed one, local and online
// duels, every kind of result), the tabs on "DUELS" and the footer with its hints.
TEST(VovurovUiPictures, TheRecordBrowserOverSevenDuels) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv replay("VOVUROV_REPLAY", nullptr);
    ScopedEnv tag("VOVUROV_TAG", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_record_data").c_str());
    const VovurovReplayInfo duels[] = {
        picture_duel(20250612210400ull, "RHEA#4471", 2, 0, "OSK#12", 4, 3, 1, 0, 5230, 0, 1),
        picture_duel(20250612204700ull, "RHEA#4471", 0, 1, "P2", 6, 5, 3, -1, 3900, 1, 0),
        picture_duel(20250612203100ull, "RHEA#4471", 3, 2, "MARROW#88", 1, 0, 0, 0, 2710, -2, 0),
        picture_duel(20250611190900ull, "P1", 5, 4, "P2", 2, 1, 5, -1, 7012, -1, 0),
        picture_duel(20250610180200ull, "OSK#12", 2, 3, "RHEA#4471", 4, 0, 2, 1, 4444, 1, 1),
        picture_duel(20250609120500ull, "RHEA#4471", 1, 0, "BRAM#3", 3, 2, 4, 0, 6100, 0, 0),
        picture_duel(20250608093000ull, "P1", 4, 1, "P2", 0, 2, 0, -1, 1800, 1, 0),
    };
    picture_run(
        "ui_record",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                for (const VovurovReplayInfo& info : duels) EXPECT_TRUE(replay_info_save(&info));
                sim_reset(&game->match, 1, game->stage);
                record_open(game);
                game->menu_cursor = 1;
            }
            return since == 59;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_RECORD);
            EXPECT_EQ(game->replay_count, 7u);
            EXPECT_EQ(game->record_tab, 0);
            EXPECT_EQ(game->menu_cursor, 1);
            EXPECT_NEAR(game->screen_time, 1.0f, 1e-3f);
            picture_expect(shot, "ui_record.png");
        });
}
