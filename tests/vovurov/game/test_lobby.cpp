// The online lobby and the connection panel: the lobby's texts by session state, its clock and
// dots, the way out or back to the choice; the panel's gate on the certificate, its buttons, the
// match code and join address it hands to the session; the text edits made at start-up; and the
// presence lookup by tag.
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/ui/ui_text_edit.h"
#include "src/vovurov/net/rendezvous.h"
#include "tests/support/log_capture.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

// Drives the real lobby_screen and online_panel one frame at a time on a VovurovGame that has its
// text edits but no open session. A test puts state into the game, calls draw_lobby or draw_panel,
// then reads texts, boxes and draw commands of that frame, or the changes made to the session, the
// screen and the sound counters. Input goes in through menu_nav for the lobby and through the
// pointer in click for the panel.
struct Lobby : GameMatchUiTest {
    TestService service;
    void SetUp() override {
        GameMatchUiTest::SetUp();
        VovurovGame* g = game();
        // The allocator is in place before game_text_edits_init makes the edits, which the panel
        // tests then fill through type.
        g->allocator = arena.allocator;
        game_text_edits_init(g);
        g->screen = SCREEN_LOBBY;
        // A value other than zero, so that a test can see a change of screen set screen_time back
        // to 0. The waiting time on the lobby does not come from here: with 3.0 it still reads
        // "0:00" when menu_time is 0.4.
        g->screen_time = 3.0f;
        g->online_mode = SCREEN_SELECT;
        string32_set_cstr(&g->lobby_label, "QUICKPLAY");
    }
    void TearDown() override {
        // Runs while the game still exists, so tests may end with a session open, as those that
        // start a quick match or a join do.
        netplay_close(&game()->netplay);
        GameMatchUiTest::TearDown();
    }
    // The game's identity sealed as tag for an hour, and the profile under the same tag.
    void sign_in(const char* tag = "RHEA#447") {
        // Both halves are needed: the panel looks for a valid certificate, and presence_of also
        // wants the profile's tag to match the sealed one. A test that changes one of them
        // afterwards gets the signed-out behaviour.
        game()->seal = *test_identity(7, tag, service);
        string32_set_cstr(&game()->profile.tag, tag);
    }
    void draw_lobby() { frame([&] { lobby_screen(game(), &in); }); }
    void draw_panel() { frame([&] { online_panel(game(), &in, 1.0f / 60.0f); }); }
    // Clicks the element named key (laid out last frame) and draws the panel once more.
    void click(const char* key) {
        // The box comes from an earlier layout, so a test must draw the panel once before its
        // first click, and again after a change that could move the element.
        const Lyt_ElementData b = box(key);
        // A failed ASSERT returns from click only; the calling test carries on with its next line.
        ASSERT_TRUE(b.found) << key;
        in.pointer_x = b.boundingBox.x + 0.5f * b.boundingBox.width;
        in.pointer_y = b.boundingBox.y + 0.5f * b.boundingBox.height;
        // The release alone makes the click, with the pointer already on the middle of the
        // element; no frame with the button held down comes before it.
        in.keys[INPUT_KEY_MOUSE_LEFT].released = 1;
        draw_panel();
    }
    static void type(UITextEdit* edit, const char* text) { ui_text_edit_set_text(edit, (const u8*)text, (u32)strlen(text)); }
    // 1 when this frame drew the background of the element named key (the layout keeps the boxes
    // of elements from earlier frames, so a box alone does not say the element is still there).
    bool drawn(const char* key) const {
        // The id is built from the key with both numbers 0, so this finds elements declared that
        // way. An element without a background has no rectangle command and reads as not drawn,
        // which is why the panel's rows are checked by box instead.
        const Lyt_ElementId id = menu_id(key, 0, 0);
        for (i32 i = 0; i < ui->command_count; i++) {
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) return true;
        }
        return false;
    }
    // The frame's 6 x 30 box beside the status line: the pulse marker.
    const Lyt_RenderCommand* marker() const {
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand* c = &ui->commands[i];
            // The marker is known by its exact size alone and the first match wins. Another 6 x 30
            // rectangle drawn earlier in the frame would be taken for it, and a new marker size
            // has to be changed here too.
            if (c->commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE && c->boundingBox.width == 6.0f &&
                c->boundingBox.height == 30.0f)
                return c;
        }
        return nullptr;
    }
};

TEST(LobbyTexts, TheWaitingTimeCountsMinutesAndTwoDigitSeconds) {
    struct Case {
        f32 seconds;
        const char* text;
    };
    // Seconds are cut, not rounded: 9.99 gives "0:09" and 59.5 gives "0:59". 125 is 2 x 60 + 5,
    // hence "2:05". A negative time is held at zero.
    const Case cases[] = {{0.0f, "0:00"}, {5.0f, "0:05"}, {9.99f, "0:09"}, {10.0f, "0:10"},
                          {59.5f, "0:59"}, {60.0f, "1:00"}, {125.0f, "2:05"}, {-1.0f, "0:00"}};
    for (const Case& c : cases) {
        char out[16];
        lobby_wait_text(out, sizeof out, c.seconds);
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

TEST(LobbyTexts, TheDotsStepEveryThirdOfASecondThroughFourStates) {
    const char* const expected[] = {"", ".", "..", "...", "", "."};
    for (i32 i = 0; i < 6; i++) {
        // The 0.05 keeps the time clear of the exact third, where float rounding could fall on
        // either side. For i = 4 the time is 1.383, the fifth third, and the cycle of four is back
        // at no dots.
        const f32 t = (f32)i / 3.0f + 0.05f;
        EXPECT_STREQ(lobby_dots(t), expected[i]) << t;
        EXPECT_STREQ(lobby_dots(t + 0.25f), expected[i]) << t + 0.25f;  // still inside the same third
    }
}

TEST(LobbyTexts, AJoinAddressGivesTheHostAndItsPort) {
    const std::string seventy(70, 'a');
    struct Case {
        std::string text;
        b32 ok;
        std::string address;
        u16 port;
    };
    const Case cases[] = {
        {"host:", 1, "host", 0},                      // a colon without digits
        {"host", 1, "host", 7777},                    // no colon
        {"     ", 1, "127.0.0.1", 7777},              // only spaces
        {"", 1, "127.0.0.1", 7777},
        {":9000", 1, "127.0.0.1", 9000},
        {" 192.168.1.20 :80x", 1, "192.168.1.20", 80},  // spaces dropped, digits end at the first other
        {"10.0.0.2: 80", 1, "10.0.0.2", 0},
        {seventy, 1, std::string(63, 'a'), 7777},
        {seventy + ":80", 1, std::string(63, 'a'), 7777},  // the 63 were reached first
        {"10.0.0.2:65535", 1, "10.0.0.2", 65535},
        {"10.0.0.2:65536", 0, "10.0.0.2", 0},
        {"10.0.0.2:4294967297", 0, "10.0.0.2", 0},  // 2^32 + 1 would wrap to port 1
        {"10.0.0.2:000000000000000000000080", 1, "10.0.0.2", 80},
    };
    for (const Case& c : cases) {
        char address[LOBBY_ADDRESS_CHARS + 1];
        // Filled with a letter so that a missing terminator shows up: the string compared below
        // would then run on into the x characters.
        memset(address, 'x', sizeof address);
        // A value that no case expects, so the port must be written every time, also on refusal,
        // where it becomes 0.
        u16 port = 1234;
        EXPECT_EQ(lobby_join_parse(c.text.data(), (u32)c.text.size(), address, &port), c.ok) << c.text;
        EXPECT_EQ(std::string(address), c.address) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(LobbyTexts, AMatchCodeLosesItsSpacesAndStopsAtSixteen) {
    struct Case {
        const char* text;
        const char* code;
    };
    // Spaces are dropped before the count, so they use up none of the sixteen places: "BLUE42
    // RIVERSTONE XY" keeps 6 + 10 letters and loses XY, and the spaced alphabet of 33 characters
    // still yields A to P.
    const Case cases[] = {{"BLUE42 RIVERSTONE XY", "BLUE42RIVERSTONE"},
                          {"  BLUE 42  ", "BLUE42"},
                          {"    ", ""},
                          {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
                          {"A B C D E F G H I J K L M N O P Q", "ABCDEFGHIJKLMNOP"}};
    for (const Case& c : cases) {
        char out[LOBBY_CODE_CHARS + 1];
        // The return value is the length of the cleaned code, 0 for a text of spaces only, and out
        // has one place more than the code for the terminator.
        EXPECT_EQ(lobby_code_clean(c.text, (u32)strlen(c.text), out), strlen(c.code)) << c.text;
        EXPECT_STREQ(out, c.code) << c.text;
    }
}

TEST_F(Lobby, HeadingStatusOptionAndFooterFollowTheSessionState) {
    struct Case {
        i32 state;
        i32 online_mode;
        const char* title;
        const char* subtitle;
        const char* status;  // at menu time 0.4: one dot
        const char* option;
        const char* footer;
    };
    const char* quick = "You will face the next person who seeks a duel.";
    const char* custom = "The other party must enter your tag at the same time. This is the custom.";
    const char* bound = "The parties remain bound until one of them leaves the stone.";
    // The title follows online_mode alone, while subtitle and status follow the session state. The
    // footer follows the mode too, except in state 6, where the parties are already bound. States
    // 0 and 7 both read as a search that failed.
    const Case cases[] = {
        {7, SCREEN_SELECT, "SEEK A DUEL", "NO ONE ANSWERED", "The duel could not begin. Call again.", "WITHDRAW", quick},
        {0, SCREEN_ONLINE, "CALL OUT", "NO ONE ANSWERED", "The duel could not begin. Call again.", "WITHDRAW", custom},
        {4, SCREEN_SELECT, "SEEK A DUEL", "THE PARTIES APPROACH", "A challenger answers. Approaching.", "WITHDRAW", quick},
        {6, SCREEN_SELECT, "SEEK A DUEL", "THE OTHER PARTY CHOOSES", "Awaiting the other party's choice.",
         "CHOOSE AGAIN", bound},
        {3, SCREEN_ONLINE, "CALL OUT", "AWAITING A CHALLENGER", "Awaiting RIVAL#123.", "WITHDRAW", custom},
        {3, SCREEN_SELECT, "SEEK A DUEL", "AWAITING A CHALLENGER", "Seeking a stranger with a tollbrand.", "WITHDRAW",
         quick},
    };
    for (const Case& c : cases) {
        game()->netplay.state = c.state;
        game()->online_mode = c.online_mode;
        // The label shows only in the call-out wording, as in "Awaiting RIVAL#123."; the
        // quick-play status has its own text and never contains QUICKPLAY.
        string32_set_cstr(&game()->lobby_label, c.online_mode == SCREEN_ONLINE ? "RIVAL#123" : "QUICKPLAY");
        // 0.4 s lies in the second third of a second, so the dots stand at one. The pulse is near
        // its top: 255 x (0.55 + 0.45 sin 1.6) = 254.95, cut to 254, just far enough from the
        // steady 255 to tell the two apart.
        game()->menu_time = 0.4f;
        draw_lobby();
        EXPECT_TRUE(box("SearchMenu").found);
        EXPECT_TRUE(box("SearchStatus").found);
        EXPECT_TRUE(box("SearchCancel").found);
        EXPECT_NE(text(c.title), nullptr) << c.state << " " << c.title;
        EXPECT_NE(text(c.subtitle), nullptr) << c.state << " " << c.subtitle;
        EXPECT_NE(text(c.status), nullptr) << c.state << " " << c.status;
        EXPECT_NE(text(c.option), nullptr) << c.state << " " << c.option;
        EXPECT_NE(text(c.footer), nullptr) << c.state;
        EXPECT_NE(text("0:00"), nullptr);
        // A failed session shows a steady marker; otherwise it pulses with the menu time.
        ASSERT_NE(marker(), nullptr);
        const b32 failed = c.state == 7 || c.state == 0;
        EXPECT_EQ(marker()->renderData.rectangle.backgroundColor.a, failed ? 255.0f : 254.0f) << c.state;
    }
    // Only the state number was set in this test and no session was opened, so it goes back to
    // offline before TearDown closes the session.
    game()->netplay.state = NETPLAY_STATE_OFFLINE;
}

TEST_F(Lobby, TheClockAndTheDotsOnTheScreen) {
    game()->netplay.state = NETPLAY_STATE_WAITING;
    struct Case {
        f32 menu_time;
        const char* wait;
        const char* status;
        f32 marker_alpha;  // trunc(255 x (0.55 + 0.45 sin(4 t)))
    };
    // Clock, dots and pulse all come from menu_time. At 5.0 s, 15 thirds have passed and 15 mod 4
    // = 3 dots; at 60.0 s it is 180 mod 4 = 0; at 60.34 s it is 181 mod 4 = 1. The alpha at 5.0 s
    // is 255 x (0.55 + 0.45 sin 20) = 245.01, cut to 245.
    const Case cases[] = {{5.0f, "0:05", "Seeking a stranger with a tollbrand...", 245.0f},
                          {60.0f, "1:00", "Seeking a stranger with a tollbrand", 248.0f},
                          {60.34f, "1:00", "Seeking a stranger with a tollbrand.", 199.0f}};
    for (const Case& c : cases) {
        game()->menu_time = c.menu_time;
        draw_lobby();
        EXPECT_NE(text(c.wait), nullptr) << c.menu_time;
        EXPECT_NE(text(c.status), nullptr) << c.menu_time;
        ASSERT_NE(marker(), nullptr);
        EXPECT_EQ(marker()->renderData.rectangle.backgroundColor.a, c.marker_alpha) << c.menu_time;
    }
    game()->netplay.state = NETPLAY_STATE_OFFLINE;
}

TEST_F(Lobby, ChooseAgainKeepsTheSessionAndGoesBackToTheSelect) {
    NetplaySession* s = &game()->netplay;
    s->state = NETPLAY_STATE_CHOOSING;
    // The player has already chosen; going back must clear this flag, or the old choice would
    // still count as made while a new one is being picked.
    s->own_ready = 1;
    game()->menu_nav.confirm = 1;
    draw_lobby();
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->prev_screen, SCREEN_LOBBY);
    // The session has to survive the change of screen, since the other party is still in it;
    // withdrawing, by contrast, ends it.
    EXPECT_EQ(s->state, NETPLAY_STATE_CHOOSING);
    EXPECT_EQ(s->own_ready, 0);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM], 1u);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_BACK], 0u);
    EXPECT_EQ(game()->screen_time, 0.0f);
    EXPECT_TRUE(game()->screen_fresh);
    s->state = NETPLAY_STATE_OFFLINE;
}

TEST_F(Lobby, WithdrawClosesTheSessionAndReturnsWhereTheSearchBegan) {
    struct Case {
        i32 online_mode;
        b32 back;  // Escape or B, else the option
        u32 confirms, backs;
    };
    // The sound follows the screen returned to and not the key pressed: the select and the online
    // screen give the confirm sound, even when left with back, and the title gives the back sound,
    // even though the option was confirmed.
    const Case cases[] = {{SCREEN_SELECT, 0, 1, 0}, {SCREEN_ONLINE, 1, 1, 0}, {SCREEN_TITLE, 0, 0, 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(netplay_quick_match(&game()->netplay, ""));
        game()->screen = SCREEN_LOBBY;
        game()->online_mode = c.online_mode;
        game()->menu_cursor = 0;
        // Clears the flag of the case before, so that exactly one of back and confirm is set in
        // each round.
        game()->menu_nav = {};
        if (c.back) game()->menu_nav.back = 1;
        else game()->menu_nav.confirm = 1;
        // The counters run on through all the cases, so each case compares against its own
        // starting values.
        const u32 confirms = game()->sfx.plays[SFX_UI_CONFIRM], backs = game()->sfx.plays[SFX_UI_BACK];
        draw_lobby();
        EXPECT_EQ(game()->screen, c.online_mode) << c.online_mode;
        EXPECT_EQ(game()->netplay.state, NETPLAY_STATE_OFFLINE) << c.online_mode;
        EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM] - confirms, c.confirms) << c.online_mode;
        EXPECT_EQ(game()->sfx.plays[SFX_UI_BACK] - backs, c.backs) << c.online_mode;
    }
}

TEST_F(Lobby, NothingHappensWithoutAChoiceAndTheCursorStaysOnTheOnlyOption) {
    ASSERT_TRUE(netplay_quick_match(&game()->netplay, ""));
    // A step down on a list with one option: the cursor stays at 0 and no move sound plays.
    game()->menu_nav.vertical = 1;
    draw_lobby();
    EXPECT_EQ(game()->screen, SCREEN_LOBBY);
    EXPECT_EQ(game()->menu_cursor, 0);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_MOVE], 0u);
    EXPECT_EQ(game()->netplay.state, NETPLAY_STATE_WAITING);
}

TEST_F(Lobby, ThePanelDrawsNothingWithoutAValidCertificate) {
    // The panel is asked for but nobody is signed in, so the missing certificate alone must keep
    // it away.
    game()->challenge_open = 1;
    draw_panel();
    EXPECT_FALSE(drawn("OnlineMenu"));
    EXPECT_EQ(text("Online"), nullptr);

    sign_in();
    draw_panel();
    // Boxes show that the elements were laid out, the rows included; the shorter list below holds
    // those that also draw a background.
    for (const char* key : {"OnlineMenu", "OnlineCodeRow", "OnlineFindBtn", "OnlineHostRow", "OnlineHostBtn",
                            "OnlineJoinRow", "OnlineJoinBtn", "OnlineFootRow", "OnlineCloseBtn"}) {
        EXPECT_TRUE(box(key).found) << key;
    }
    for (const char* key : {"OnlineMenu", "OnlineFindBtn", "OnlineHostBtn", "OnlineJoinBtn", "OnlineCloseBtn"}) {
        EXPECT_TRUE(drawn(key)) << key;
    }
    EXPECT_FALSE(drawn("OnlineCancelBtn"));  // nothing to cancel while offline
    EXPECT_TRUE(box("wui_tf", 0, LOBBY_CODE_FIELD_ID).found);
    EXPECT_TRUE(box("wui_tf", 0, LOBBY_JOIN_FIELD_ID).found);
    EXPECT_NE(text("Online"), nullptr);
    EXPECT_NE(text("status: offline"), nullptr);
    EXPECT_NE(text("uses UDP port 7777"), nullptr);
    EXPECT_NE(text("match code"), nullptr);
    EXPECT_NE(text("127.0.0.1"), nullptr);
    // Centred on the screen, 460 wide.
    const Lyt_BoundingBox p = box("OnlineMenu").boundingBox;
    EXPECT_EQ(p.width, 460.0f);
    // The middle at 640, 360 belongs to a layout of 1280 x 720; half a pixel is allowed for
    // rounding.
    EXPECT_NEAR(p.x + 0.5f * p.width, 640.0f, 0.5f);
    EXPECT_NEAR(p.y + 0.5f * p.height, 360.0f, 0.5f);
    const Lyt_BoundingBox b = box("OnlineFindBtn").boundingBox;
    EXPECT_EQ(b.width, 120.0f);
    EXPECT_EQ(b.height, 38.0f);

    // An expired certificate hides it again.
    service.seal(&game()->seal, "RHEA#447", seal_time_now() - 1);
    draw_panel();
    // This has to ask drawn and not box: the boxes from the frames above are still there although
    // the panel is gone.
    EXPECT_FALSE(drawn("OnlineMenu"));
}

TEST_F(Lobby, ThePanelShowsTheSessionsStateAndPort) {
    sign_in();
    NetplaySession* s = &game()->netplay;
    s->state = NETPLAY_STATE_HOSTING;
    // The session's own port is shown while hosting only. In the choosing state below it is still
    // 5555, yet the line names the standard port 7777 again.
    s->local_port = 5555;
    draw_panel();
    EXPECT_NE(text("status: waiting for a player"), nullptr);
    EXPECT_NE(text("waiting on UDP port 5555"), nullptr);
    EXPECT_TRUE(drawn("OnlineCancelBtn"));
    s->state = NETPLAY_STATE_CHOOSING;
    draw_panel();
    EXPECT_NE(text("status: choosing"), nullptr);
    EXPECT_NE(text("uses UDP port 7777"), nullptr);
    s->state = NETPLAY_STATE_OFFLINE;
}

TEST_F(Lobby, FindSendsTheCodeWithoutSpacesCutToSixteen) {
    sign_in();
    type(game()->code_edit, "BLUE42 RIVERSTONE XY");
    draw_panel();
    click("OnlineFindBtn");
    NetplaySession* s = &game()->netplay;
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);
    EXPECT_STREQ(s->match_code, "BLUE42RIVERSTONE");
    // The session holds a pointer to the game's seal, not a copy, so the seal must stay in place
    // as long as the session uses it.
    EXPECT_EQ(s->identity, &game()->seal);
    // An empty field asks for quick play.
    type(game()->code_edit, "   ");
    draw_panel();
    click("OnlineFindBtn");
    EXPECT_EQ(s->state, NETPLAY_STATE_WAITING);
    EXPECT_STREQ(s->match_code, "");
}

TEST_F(Lobby, JoinHandsTheParsedAddressToTheSessionAndRefusesAPortPast65535) {
    sign_in();
    game()->challenge_open = 1;
    NetplaySession* s = &game()->netplay;
    struct Case {
        const char* text;
        i32 state;
        const char* address;
        u16 port;
    };
    const Case cases[] = {{"host:", NETPLAY_STATE_JOINING, "host", 0},
                          {"  ", NETPLAY_STATE_JOINING, "127.0.0.1", 7777},
                          {"192.168.1.20:7778", NETPLAY_STATE_JOINING, "192.168.1.20", 7778}};
    for (const Case& c : cases) {
        // Each case starts offline, so the joining state and the address can only come from its
        // own click.
        netplay_close(s);
        type(game()->join_edit, c.text);
        draw_panel();
        click("OnlineJoinBtn");
        EXPECT_EQ(s->state, c.state) << c.text;
        EXPECT_STREQ(s->peer_address, c.address) << c.text;
        EXPECT_EQ(s->peer_port, c.port) << c.text;
    }
    netplay_close(s);
    // 65536 is the first value that no longer fits a port; cut to 16 bits it would turn into 0.
    type(game()->join_edit, "192.168.1.20:65536");
    draw_panel();
    {
        // The capture is opened around the click alone, so the count of one warning belongs to
        // this refusal.
        TestLogCapture log;
        click("OnlineJoinBtn");
        EXPECT_EQ(log.count(LOG_WARN, LOBBY_MSG_PORT_REFUSED), 1);
    }
    EXPECT_EQ(s->state, NETPLAY_STATE_OFFLINE);
    // The last accepted case had left port 7778 in the session, and none of it may remain after
    // the close and the refused join.
    EXPECT_EQ(s->peer_port, 0);
    // A refused address keeps the panel open, so the player can correct the text and try again.
    EXPECT_TRUE(game()->challenge_open);
    EXPECT_TRUE(drawn("OnlineMenu"));
}

TEST_F(Lobby, CancelClosesTheSessionAndCloseShutsThePanel) {
    sign_in();
    game()->challenge_open = 1;
    ASSERT_TRUE(netplay_quick_match(&game()->netplay, "BLUE42"));
    draw_panel();
    click("OnlineCancelBtn");
    EXPECT_EQ(game()->netplay.state, NETPLAY_STATE_OFFLINE);
    // Cancel ends the session but leaves the panel up; Close is what clears challenge_open.
    EXPECT_TRUE(game()->challenge_open);
    // One more frame that begins offline, because the check below reads the commands of the latest
    // frame; it also lays out the Close button for the next click.
    draw_panel();
    EXPECT_FALSE(drawn("OnlineCancelBtn"));
    click("OnlineCloseBtn");
    EXPECT_FALSE(game()->challenge_open);
}

TEST_F(Lobby, TheGameFrameDeclaresThePanelOnlyOverALocalMatch) {
    sign_in();
    VovurovGame* g = game();
    g->input = &in;
    g->challenge_open = 1;
    struct Case {
        i32 screen;
        b32 open;
        b32 shown;
    };
    // Both conditions must hold. The flag does nothing on the select screen or in a net match, and
    // a local match without the flag shows no panel. The tests above call online_panel directly
    // and so pass by this decision, which game_ui_frame makes.
    const Case cases[] = {{SCREEN_MATCH, 1, 1}, {SCREEN_MATCH, 0, 0}, {SCREEN_SELECT, 1, 0}, {SCREEN_NET_MATCH, 1, 0}};
    for (const Case& c : cases) {
        g->screen = c.screen;
        g->challenge_open = c.open;
        game_ui_frame(g, 1.0f / 60.0f);
        EXPECT_EQ(drawn("OnlineMenu"), (bool)c.shown) << c.screen << " " << c.open;
    }
}

TEST_F(Lobby, TheTextEditsAreMadeEmptyWithTheirCapacities) {
    struct Case {
        UITextEdit* edit;
        u32 holds;
    };
    // The limits count characters: 80 are offered and the edit keeps the first 63 or 31. The
    // call-out edit is expected empty as well, which needs VOVUROV_CALLOUT to be unset or empty
    // when SetUp runs.
    const Case cases[] = {{game()->code_edit, 63}, {game()->join_edit, 63}, {game()->callout_edit, 31},
                          {game()->mark_edit, 31}};
    for (const Case& c : cases) {
        ASSERT_NE(c.edit, nullptr);
        EXPECT_EQ(ui_text_edit_length(c.edit), 0u);
        const std::string long_text(80, 'Q');
        ui_text_edit_set_text(c.edit, (const u8*)long_text.data(), (u32)long_text.size());
        EXPECT_EQ(ui_text_edit_length(c.edit), c.holds);
    }
}

TEST_F(Lobby, TheCallOutEditStartsWithTheFirst31CharactersOfVovurovCallout) {
    struct Case {
        const char* value;
        const char* text;
    };
    // The second value has 40 characters; the alphabet's 26 and the digits 0 to 4 make up the 31
    // that remain. A null value stands for the variable not being set and gives an empty edit.
    const Case cases[] = {{"RIVAL#123", "RIVAL#123"},
                          {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
                          {nullptr, ""}};
    // However long the value, its first 31 characters.
    const std::string long_value = "RIVAL#123" + std::string(300, 'x');
    std::vector<Case> all(cases, cases + sizeof cases / sizeof cases[0]);
    const std::string long_text = long_value.substr(0, 31);
    all.push_back({long_value.c_str(), long_text.c_str()});
    for (const Case& c : all) {
        ScopedEnv callout("VOVUROV_CALLOUT", c.value);
        // The variable is read at this call, so it has to be set before; the edits are made anew
        // for each case, and nothing of the previous preset may remain.
        game_text_edits_init(game());
        const Lyt_String t = ui_text_edit_view(game()->callout_edit);
        EXPECT_EQ(std::string(t.chars, (size_t)t.length), c.text);
        EXPECT_EQ(ui_text_edit_length(game()->code_edit), 0u);
    }
}

TEST_F(Lobby, PresenceOfATagNeedsASignedInPlayerAndAWatchedKnownTag) {
    PresenceClient* p = &game()->presence;
    p->watched_count = 3;
    strcpy(p->watched[0], "BOB#202");
    strcpy(p->watched[1], "ANN#7");
    strcpy(p->watched[2], "CY#55");
    // One bit for each watched index: 0x1 covers BOB#202 and 0x4 covers CY#55. Bit 1 is clear, so
    // the status stored for ANN#7 must not be reported.
    p->online_mask = 0x1u | 0x4u;  // ANN's status is not known
    p->statuses[0] = 2;
    p->statuses[1] = 1;
    p->statuses[2] = 9;
    EXPECT_EQ(presence_of(game(), "BOB#202"), -1);  // signed out
    sign_in();
    struct Case {
        const char* tag;
        i32 status;
    };
    // A known status is passed on, as the 2 for BOB#202, but the 9 stored for CY#55 comes back as
    // 0. Everything that cannot be answered gives -1: an unknown status, a tag not watched, a tag
    // without its number. The comparison minds upper and lower case, so bob#202 is not found.
    const Case cases[] = {{"BOB#202", 2}, {"ANN#7", -1}, {"CY#55", 0}, {"DEE#1", -1}, {"BOB", -1}, {"bob#202", -1}};
    for (const Case& c : cases) EXPECT_EQ(presence_of(game(), c.tag), c.status) << c.tag;
    // A tag without '#' is never looked up, even when it is watched.
    strcpy(p->watched[0], "BOB");
    EXPECT_EQ(presence_of(game(), "BOB"), -1);
    // Signed in under another tag than the profile's counts as signed out.
    strcpy(p->watched[0], "BOB#202");
    string32_set_cstr(&game()->profile.tag, "OTHER#1");
    EXPECT_EQ(presence_of(game(), "BOB#202"), -1);
}

}  // namespace

namespace {

// A game started without a GPU device still has its four edits; the block stays alive (the game
// never frees its arena or world).
TEST(LobbyStart, AHeadlessGameMakesItsTextEditsWithTheCallOutPreset) {
    TestLaneScope lane;
    // Start-up gets a temporary folder here, so whatever it reads or writes under LOCALAPPDATA
    // stays apart from the user's own files.
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("lobby_start").c_str());
    // These three are cleared so that values in the environment of the test run cannot change how
    // the game starts; the title screen expected at the end relies on it.
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv net("VOVUROV_NET", nullptr);
    ScopedEnv replay("VOVUROV_REPLAY", nullptr);
    ScopedEnv callout("VOVUROV_CALLOUT", "RIVAL#123");
    // Zeroed memory, as the game's start expects a blank block here, and static so that the
    // pointer stays reachable after the test ends.
    static VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    vovurov_game_init(game, nullptr, 0);
    // No device was given, so no interface is made; the edits must not depend on it.
    EXPECT_EQ(game->ui, nullptr);
    for (UITextEdit* e : {game->code_edit, game->join_edit, game->callout_edit, game->mark_edit}) ASSERT_NE(e, nullptr);
    const Lyt_String t = ui_text_edit_view(game->callout_edit);
    EXPECT_EQ(std::string(t.chars, (size_t)t.length), "RIVAL#123");
    EXPECT_EQ(ui_text_edit_length(game->join_edit), 0u);
    EXPECT_EQ(game->screen, SCREEN_TITLE);
}

}  // namespace
