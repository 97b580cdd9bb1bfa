// The online screen: the call-out's tag check and its challenge, the mark form's name cleaning,
// refusals, sign-in and rename against a stand-in identity service, its three ways out, and the
// duel entry that sends an online duel through the mark form first.
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/os/net/os_http.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/online/seal_client.h"
#include "tests/support/eventually.h"
#include "tests/support/net/net_test_server.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// The call-out's tag check

TEST(DirectTagCheck, TakesTagsOfTheFormAndRefusesTheRest) {
    // Each row sets exactly one of tag and error. The loop branches on tag, so a row with both set
    // would have its error ignored.
    struct Case {
        const char* typed;
        const char* tag;    // the tag taken, or null for a refusal
        const char* error;  // the refusal
    };
    // Spaces are dropped and letters raised before the form is judged, so " ri val # 12 " gives
    // RIVAL#12. The last row is a prefix of the player's own RHEA#447 and is still taken, so the
    // self check has to compare whole tags.
    const Case cases[] = {
        {"rival#7", "RIVAL#7", nullptr},
        {" ri val # 12 ", "RIVAL#12", nullptr},
        {"ABCDEFGHIJKL#123", "ABCDEFGHIJKL#123", nullptr},  // twelve letters and three digits: 16
        {"ABCDEFGHIJKLM#1", nullptr, DIRECT_MSG_TAG_FORM},  // thirteen letters
        {"ABCDEFGHIJKL#1234", nullptr, DIRECT_MSG_TAG_FORM},  // a 17th character is not cut off
        {"RIVAL#1234", nullptr, DIRECT_MSG_TAG_FORM},
        {"RIVAL", nullptr, DIRECT_MSG_TAG_FORM},
        {"RIVAL#", nullptr, DIRECT_MSG_TAG_FORM},
        {"#123", nullptr, DIRECT_MSG_TAG_FORM},
        {"RI-VAL#1", nullptr, DIRECT_MSG_TAG_FORM},
        {"RIVAL#12#3", nullptr, DIRECT_MSG_TAG_FORM},
        {"RIVAL#1A", nullptr, DIRECT_MSG_TAG_FORM},
        {"", nullptr, DIRECT_MSG_TAG_FORM},
        {"rhea#447", nullptr, DIRECT_MSG_SELF},  // one's own tag, typed in lower case
        {"RHEA#44", "RHEA#44", nullptr},
    };
    for (const Case& c : cases) {
        char tag[DIRECT_TAG_CHARS + 1];
        // "unset" is neither null nor a refusal, so either branch below fails if the check leaves
        // error unwritten. Success must set it to null.
        const char* error = "unset";
        const b32 ok = direct_tag_check(c.typed, (u32)strlen(c.typed), "RHEA#447", tag, &error);
        EXPECT_EQ(ok != 0, c.tag != nullptr) << c.typed;
        if (c.tag) {
            EXPECT_STREQ(tag, c.tag) << c.typed;
            EXPECT_EQ(error, nullptr) << c.typed;
        } else {
            EXPECT_STREQ(error, c.error) << c.typed;
        }
    }
}

// Cleaning never refuses, unlike the tag check: a character it can't use is dropped, and an empty
// result is left for the caller to judge.
TEST(DirectMarkClean, RaisesLettersDropsTheRestAndKeepsTwelve) {
    struct Case {
        const char* typed;
        const char* name;
    };
    // The sixteen letters stop at L, the twelfth. The last row holds a two-byte UTF-8 letter and
    // loses both bytes. Its x can follow the hex escape directly because x is no hex digit; a
    // letter from a to f there would be read as part of the escape.
    const Case cases[] = {{"ab c!d", "ABCD"}, {"!#- .", ""}, {"abcdefghijklmnop", "ABCDEFGHIJKL"}, {"r2\xc3\xa9x", "R2X"}};
    for (const Case& c : cases) {
        char name[TAG_NAME_MAX + 1];
        // The return value is the length of the cleaned name, so "!#- ." gives 0 and an empty
        // string.
        EXPECT_EQ(direct_mark_clean(c.typed, (u32)strlen(c.typed), name), (u32)strlen(c.name)) << c.typed;
        EXPECT_STREQ(name, c.name) << c.typed;
    }
}

// ---------------------------------------------------------------------------
// The screen

struct DirectMenu : GameMatchUiTest {
    TestService service;
    // A member initialiser runs before SetUp, so the rendezvous address is already the loopback
    // one when a test issues a challenge.
    ScopedEnv rendezvous{"VOVUROV_RENDEZVOUS", "127.0.0.1 9"};
    // Leaves the game on the online screen, signed out but holding a key. The pick 4, costume 2
    // and stage 3 differ from each other so that the call-out test can tell which one landed in
    // which field of the session.
    void SetUp() override {
        GameMatchUiTest::SetUp();
        VovurovGame* g = game();
        g->allocator = arena.allocator;
        game_text_edits_init(g);
        // An identity with a key and the service's key, but no certificate yet.
        g->seal = *test_identity(9, "RHEA#447", service);
        // The encoder gets only the character buffer, so the length is set by hand on the next
        // line: 32 key bytes make 64 hex digits.
        seal_hex_encode(g->seal.public_key, 32, g->seal.seal.pubkey.value);
        g->seal.seal.pubkey.len = 64;
        sign_out();
        g->screen = SCREEN_ONLINE;
        g->screen_time = 3.0f;
        g->picks[0] = 4;
        g->costume[0] = 2;
        g->stage = 3;
    }
    // Ends what a test may have left running, a service request or a netplay session, before the
    // base fixture takes the game down. Most tests send no request, hence the null check.
    void TearDown() override {
        VovurovSealState* s = &game()->seal;
        if (s->request) {
            // Cancel comes before release, since the handle must not be used once it has been
            // released.
            os_http_request_cancel(s->request);
            os_http_request_release(s->request);
            s->request = nullptr;
        }
        netplay_close(&game()->netplay);
        GameMatchUiTest::TearDown();
    }
    // The game's identity sealed as tag for an hour, and the profile under the same tag.
    void sign_in(const char* tag = "RHEA#447") {
        // The seal and the profile get the same tag because an online duel is let through only
        // when the two match. A test that wants them to differ changes the profile after this
        // call.
        service.seal(&game()->seal, tag, seal_time_now() + 3600);
        string32_set_cstr(&game()->profile.tag, tag);
    }
    // Clears only what a sign-in adds. The key pair stays, so a test can sign in again or send a
    // request afterwards.
    void sign_out() {
        VovurovSeal* s = &game()->seal.seal;
        s->tag = {};
        s->cert = {};
        s->expires = 0;
    }
    // One frame of the screen with this frame's navigation.
    void draw(MenuInput nav = {}) {
        frame([&] {
            // Navigation is written anew in each frame, so a confirm or back lasts for one draw
            // and the default argument clears the one before.
            game()->menu_nav = nav;
            direct_menu(game(), &in, 1.0f / 60.0f);
        });
    }
    // Chooses option index by the confirm key.
    void choose(i32 index) {
        // Sets the cursor directly instead of stepping to it. On the call-out, 0 issues the
        // challenge, 1 amends the mark and 2 withdraws. On the mark form, 0 submits the name, and
        // 1 is the on-record sign-in when a session opened the form, or WITHDRAW in an amendment.
        game()->menu_cursor = index;
        MenuInput nav = {};
        nav.confirm = 1;
        draw(nav);
    }
    void back() {
        MenuInput nav = {};
        nav.back = 1;
        draw(nav);
    }
    static void type(UITextEdit* edit, const char* text) { ui_text_edit_set_text(edit, (const u8*)text, (u32)strlen(text)); }
    static std::string edit_text(const UITextEdit* edit) {
        const Lyt_String t = ui_text_edit_view(edit);
        return std::string(t.chars, (size_t)t.length);
    }
    // A std::string can't be built from null, so no message and an empty one read alike here.
    // Tests that must see the message cleared compare the pointer itself.
    std::string message() { return game()->screen_message ? game()->screen_message : ""; }
    // The mark form as a session start opens it.
    void open_required_form(i32 kind) {
        // Needs a signed-out game, as SetUp leaves it: with a matching seal the session would go
        // straight to the fighter select and no form would open.
        game()->screen = SCREEN_TITLE;
        title_begin_session(game(), kind);
        draw();
    }
};

TEST_F(DirectMenu, TheCallOutIssuesTheChallengeAndMovesToTheLobby) {
    sign_in();
    type(game()->callout_edit, "rival#7");
    draw();
    EXPECT_NE(text("CALL OUT"), nullptr);
    EXPECT_NE(text("NAME THE OTHER PARTY"), nullptr);
    EXPECT_NE(text("YOUR TAG"), nullptr);
    EXPECT_TRUE(box("DirectConnectForm").found);
    EXPECT_TRUE(box("MenuTextField", 0, DIRECT_CALLOUT_FIELD_SEED).found);
    EXPECT_EQ(box("MenuTextField", 0, DIRECT_CALLOUT_FIELD_SEED).boundingBox.width, 420.0f);
    // Any value but zero would do; it makes the reset to 0 after the challenge visible.
    game()->menu_time = 9.0f;
    choose(0);
    const NetplaySession* s = &game()->netplay;
    EXPECT_EQ(game()->screen, SCREEN_LOBBY);
    EXPECT_EQ(game()->online_mode, SCREEN_ONLINE);
    EXPECT_STREQ(game()->lobby_label.value, "RIVAL#7");
    EXPECT_EQ(game()->menu_time, 0.0f);
    EXPECT_STREQ(s->match_code, "RIVAL#7");  // registered under the wanted tag
    EXPECT_STREQ(s->direct_tag, "RHEA#447");
    EXPECT_STREQ(s->own_tag, "RHEA#447");
    EXPECT_EQ(s->own_character, 4);
    EXPECT_EQ(s->own_colour, 2);
    EXPECT_EQ(s->own_stage, 3);
    // The session points at the game's own identity and holds no copy, so the session has to be
    // closed while the game still exists, as TearDown does.
    EXPECT_EQ(s->identity, &game()->seal);
}

TEST_F(DirectMenu, ARefusedTagStaysTypedWithItsReasonUnderTheField) {
    sign_in();
    // The second tag is in mixed case: it is matched against RHEA#447 without regard to case, yet
    // the field must keep it exactly as typed.
    const char* typed[] = {"RIVAL", "Rhea#447"};
    const char* reasons[] = {DIRECT_MSG_TAG_FORM, DIRECT_MSG_SELF};
    for (int i = 0; i < 2; i++) {
        type(game()->callout_edit, typed[i]);
        choose(0);
        EXPECT_EQ(game()->screen, SCREEN_ONLINE);
        EXPECT_EQ(message(), reasons[i]);
        EXPECT_EQ(edit_text(game()->callout_edit), typed[i]);
        EXPECT_TRUE(game()->screen_fresh);  // the field takes the keyboard back for the mending
        EXPECT_EQ(game()->netplay.state, NETPLAY_STATE_OFFLINE);
        // The refusal is set during the frame that handles the confirm, so one more frame is drawn
        // before its text is looked for.
        draw();
        const Lyt_RenderCommand* t = text(reasons[i]);
        ASSERT_NE(t, nullptr) << reasons[i];
        EXPECT_EQ(rgba(t->renderData.text.textColor), (Rgba{232, 69, 44, 255}));
    }
}

TEST_F(DirectMenu, TheCallOutsOtherOptionsAmendTheMarkOrWithdrawToTheSelect) {
    sign_in();
    // A refusal left over from the call-out, to show that opening the mark form clears it.
    game()->screen_message = DIRECT_MSG_SELF;
    choose(1);
    EXPECT_TRUE(game()->mark_form_open);
    EXPECT_EQ(game()->screen_message, nullptr);
    EXPECT_TRUE(game()->screen_fresh);
    draw();
    EXPECT_NE(text("AMEND YOUR MARK"), nullptr);
    EXPECT_EQ(text("YOUR TAG"), nullptr);  // no caption over the form

    // Closes the form by hand so that back acts on the call-out; with the form open it would only
    // leave the amendment.
    game()->mark_form_open = 0;
    // The play counter is a running total, so the sound of this one back is measured as a
    // difference.
    const u32 confirms = game()->sfx.plays[SFX_UI_CONFIRM];
    back();
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->prev_screen, SCREEN_ONLINE);
    EXPECT_EQ(game()->sfx.plays[SFX_UI_CONFIRM] - confirms, 1u);
}

TEST_F(DirectMenu, TheFieldTakesTheKeyboardOnceWhenTheScreenIsFresh) {
    game()->screen_fresh = 1;
    draw();
    EXPECT_EQ(game()->screen_fresh, 0);
    EXPECT_TRUE(ui_text_input_focused(ui));
}

TEST_F(DirectMenu, EnterInTheFieldIssuesTheChallengeOnlyFromTheFirstOption) {
    sign_in();
    // A well-formed tag, so that a challenge wrongly issued by the field would succeed and show in
    // the netplay state.
    type(game()->callout_edit, "RIVAL#7");
    game()->screen_fresh = 1;
    draw();  // the field takes the keyboard
    ASSERT_TRUE(ui_text_input_focused(ui));
    // On WITHDRAW, Enter withdraws: the field's Enter does not also issue the challenge.
    game()->menu_cursor = 2;
    // The one Enter reaches the frame by two paths: as a key press for the focused field and as
    // nav.confirm for the menu. Only the menu's choice may take effect.
    press(INPUT_KEY_ENTER);
    MenuInput nav = {};
    nav.confirm = 1;
    draw(nav);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->netplay.state, NETPLAY_STATE_OFFLINE);
}

TEST_F(DirectMenu, TheMarkFormRefusesAnEmptyOrBlockedMark) {
    open_required_form(SESSION_KIND_SEEK);
    ASSERT_EQ(game()->screen, SCREEN_ONLINE);
    EXPECT_NE(text("SEAL YOUR MARK"), nullptr);
    EXPECT_NE(text("SWEAR BEFORE TAKING THE STONE"), nullptr);
    EXPECT_NE(text("STATE YOUR MARK"), nullptr);
    EXPECT_NE(text("Online duels require a mark sworn by Discord."), nullptr);
    struct Case {
        const char* typed;
        const char* reason;
    };
    // The blocked row has a space and a mark inside the word: the name is cleaned first and then
    // judged, so punctuation doesn't hide it.
    const Case cases[] = {{"!#- .", DIRECT_MSG_MARK_EMPTY}, {"", DIRECT_MSG_MARK_EMPTY}, {"na zi!", DIRECT_MSG_MARK_BLOCKED}};
    for (const Case& c : cases) {
        type(game()->mark_edit, c.typed);
        choose(0);
        EXPECT_EQ(message(), c.reason) << c.typed;
        // An idle state and no request kind show that the refusal was made locally, before
        // anything went to the service.
        EXPECT_EQ(game()->seal.state, SEAL_STATE_IDLE) << c.typed;
        EXPECT_EQ(game()->seal.request_kind, SEAL_REQUEST_NONE) << c.typed;
        EXPECT_EQ(edit_text(game()->mark_edit), c.typed);
        draw();
        EXPECT_NE(text(c.reason), nullptr) << c.typed;
    }
}

TEST_F(DirectMenu, AServiceRefusalShowsUntilTheFormHasItsOwn) {
    open_required_form(SESSION_KIND_SEEK);
    // Sets the state directly, without a request. The service's refusal has to become the screen's
    // message on the next draw.
    game()->seal.state = SEAL_STATE_CROWDED;
    draw();
    EXPECT_EQ(message(), "Too many already bear that mark. State another.");
    EXPECT_NE(text("Too many already bear that mark. State another."), nullptr);
    type(game()->mark_edit, "");
    choose(0);
    draw();
    EXPECT_NE(text(DIRECT_MSG_MARK_EMPTY), nullptr);
}

TEST_F(DirectMenu, WithdrawFromAFormTheSessionOpenedReturnsToItsPlayOption) {
    struct Case {
        i32 kind;
        i32 cursor;
    };
    // The cursor returns to the play option that started the session: 0 for seek, 1 for call-out.
    const Case cases[] = {{SESSION_KIND_SEEK, 0}, {SESSION_KIND_CALL_OUT, 1}};
    for (const Case& c : cases) {
        open_required_form(c.kind);
        ASSERT_TRUE(game()->mark_required);
        back();
        EXPECT_EQ(game()->screen, SCREEN_TITLE) << c.kind;
        EXPECT_TRUE(game()->title_play_open);
        EXPECT_EQ(game()->menu_cursor, c.cursor) << c.kind;
        EXPECT_FALSE(game()->mark_required);
        EXPECT_FALSE(game()->duel_pending);
    }
}

TEST_F(DirectMenu, WithdrawFromAnAmendmentGoesBackToTheCallOutOrTheSelect) {
    struct Case {
        b32 signed_in;
        i32 screen;
        b32 form_open;
    };
    // With a seal there is a call-out to go back to, so the form closes. Without one the player
    // leaves for the select and the form stays open. No session required the form here, so the
    // title is not the way back.
    const Case cases[] = {{1, SCREEN_ONLINE, 0}, {0, SCREEN_SELECT, 1}};
    for (const Case& c : cases) {
        if (c.signed_in) sign_in();
        else sign_out();
        game()->screen = SCREEN_ONLINE;
        game()->mark_form_open = 1;
        // Starts away from 0 so that the cursor's reset can be seen in both rows.
        game()->menu_cursor = 1;
        back();
        EXPECT_EQ(game()->screen, c.screen) << c.signed_in;
        EXPECT_EQ(game()->mark_form_open, c.form_open) << c.signed_in;
        EXPECT_EQ(game()->menu_cursor, 0);
    }
}

TEST_F(DirectMenu, ACompletedSignInWithADuelPendingOpensTheFighterSelect) {
    open_required_form(SESSION_KIND_CALL_OUT);
    ASSERT_TRUE(game()->duel_pending);
    type(game()->mark_edit, "RHEA");
    // A leftover pick that must be gone at the end, showing that the select is opened afresh and
    // not merely shown.
    game()->select_players[0].pick = 3;
    sign_in("RHEA#447");
    // sign_in has just written the profile as well, so it is emptied here; otherwise the later
    // check on its tag would prove nothing.
    string32_set_cstr(&game()->profile.tag, "");  // the profile takes the tag from the seal
    game()->seal.just_sealed = 1;
    draw();
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->session_kind, SESSION_KIND_CALL_OUT);
    EXPECT_STREQ(game()->profile.tag.value, "RHEA#447");
    EXPECT_FALSE(game()->mark_form_open);
    EXPECT_FALSE(game()->mark_required);
    EXPECT_FALSE(game()->duel_pending);
    EXPECT_EQ(ui_text_edit_length(game()->mark_edit), 0u);
    EXPECT_EQ(game()->select_players[0].pick, -1);
}

TEST_F(DirectMenu, ACompletedRenameClosesTheFormOnTheCallOut) {
    sign_in();
    game()->mark_form_open = 1;
    game()->screen_message = DIRECT_MSG_MARK_EMPTY;
    // Text left in the field, to show that completing the rename empties it. No duel is pending,
    // so the screen stays on the call-out.
    type(game()->mark_edit, "NEWNAME");
    game()->seal.just_sealed = 1;
    draw();
    EXPECT_EQ(game()->screen, SCREEN_ONLINE);
    EXPECT_FALSE(game()->mark_form_open);
    EXPECT_EQ(game()->screen_message, nullptr);
    EXPECT_EQ(ui_text_edit_length(game()->mark_edit), 0u);
}

// ---------------------------------------------------------------------------
// Against a stand-in identity service

struct DirectMenuService : DirectMenu {
    // Guards replies, which both answer and the server's callback use. The mutex and the map are
    // declared before server, so they are destroyed after it and the callback can't outlive them.
    std::mutex mutex;
    std::map<std::string, std::string> replies;  // by path; a missing path answers "{}"
    TestHttpServer server{[this](const TestRequest& r) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = replies.find(r.path);
        return test_reply(test_http_response(200, it != replies.end() ? it->second : "{}"));
    }};
    std::unique_ptr<ScopedEnv> origin;
    void SetUp() override {
        DirectMenu::SetUp();
        origin.reset(new ScopedEnv("VOVUROV_SEAL_ORIGIN", ("http://127.0.0.1:" + std::to_string(server.port())).c_str()));
    }
    void TearDown() override {
        // The base goes first: it cancels a request still under way while the service's address is
        // still set.
        DirectMenu::TearDown();
        origin.reset();
    }
    void answer(const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex);
        replies[path] = body;
    }
    std::string sealed_reply(const char* tag) {
        // One expiry is used for both the signature and the JSON. Reading the clock twice could
        // give two values, and the certificate would then not match the reply.
        const u64 expires = seal_time_now() + 3600;
        u8 sig[64];
        service.sign(tag, game()->seal.public_key, expires, sig);
        // 64 signature bytes make 128 hex digits, plus the terminator.
        char cert[129];
        seal_hex_encode(sig, 64, cert);
        return std::string("{\"state\":\"sealed\",\"tag\":\"") + tag + "\",\"cert\":\"" + cert +
               "\",\"expires\":" + std::to_string(expires) + "}";
    }
    // Polls the identity as the frame does until its request has come back.
    void settle() {
        // A null request means the reply has been taken in. The assertion ends only this helper,
        // so a test that times out here still runs on to its own checks.
        ASSERT_TRUE(test_eventually([&] {
            seal_poll(&game()->seal, 0.0f);
            return game()->seal.request == nullptr;
        }, 10000));
    }
    // Gives the body of the first request to the path, or an empty string if there was none.
    std::string body_of(const char* path) {
        for (const TestRequest& r : server.requests())
            if (r.path == path) return r.body;
        return "";
    }
};

TEST_F(DirectMenuService, AStatedMarkIsSwornByDiscordAndTheDuelGoesOnToTheSelect) {
    // The reply is in place before the mark is submitted, because the request starts at that
    // moment and an unknown path would answer "{}".
    answer("/api/begin", sealed_reply("ABCD#101"));
    open_required_form(SESSION_KIND_SEEK);
    type(game()->mark_edit, "ab c!d");
    choose(0);
    EXPECT_EQ(game()->seal.state, SEAL_STATE_BEGINNING);
    EXPECT_EQ(game()->seal.request_kind, SEAL_REQUEST_BEGIN);
    draw();
    EXPECT_TRUE(box("SealPanel").found);  // the sign-in panel stands in for the form
    settle();
    const std::string body = body_of("/api/begin");
    EXPECT_NE(body.find("\"name\":\"ABCD\""), std::string::npos) << body;
    // The poll only records the new seal. The draw that follows acts on it, moving to the select
    // and copying the tag, number included, into the profile.
    ASSERT_TRUE(game()->seal.just_sealed);
    draw();
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->session_kind, SESSION_KIND_SEEK);
    EXPECT_STREQ(game()->profile.tag.value, "ABCD#101");
    EXPECT_FALSE(game()->mark_form_open);
    EXPECT_FALSE(game()->duel_pending);
}

TEST_F(DirectMenuService, AlreadyOnRecordSignsInWithoutAName) {
    open_required_form(SESSION_KIND_SEEK);
    game()->screen_message = DIRECT_MSG_MARK_EMPTY;
    // The typed text must not reach the service: this option sends an empty name, whatever the
    // field holds.
    type(game()->mark_edit, "IGNORED");
    choose(1);
    EXPECT_EQ(game()->screen_message, nullptr);
    EXPECT_EQ(game()->seal.state, SEAL_STATE_BEGINNING);
    settle();
    EXPECT_NE(body_of("/api/begin").find("\"name\":\"\""), std::string::npos) << body_of("/api/begin");
}

TEST_F(DirectMenuService, ARenameIsPostedAndTheFormWaitsWhileTheRecordConsidersIt) {
    sign_in();
    game()->mark_form_open = 1;
    draw();
    EXPECT_NE(text("AMEND YOUR MARK"), nullptr);
    EXPECT_NE(text("Twelve letters or numbers at most. A new number is drawn."), nullptr);
    EXPECT_EQ(text("I AM ALREADY ON RECORD"), nullptr);
    type(game()->mark_edit, "ab c!d");
    choose(0);
    ASSERT_EQ(game()->seal.state, SEAL_STATE_RENAMING);
    EXPECT_EQ(game()->seal.request_kind, SEAL_REQUEST_RENAME);
    // Kept for its address: the same pointer after the second confirm shows that the first request
    // was not replaced.
    const HttpRequest* sent = game()->seal.request;
    draw();
    EXPECT_NE(text(DIRECT_MSG_CONSIDERING), nullptr);
    // ENTER IT IN THE RECORD cannot be chosen: no second request replaces the first.
    type(game()->mark_edit, "OTHER");
    choose(0);
    EXPECT_EQ(game()->seal.request, sent);
    EXPECT_EQ(game()->seal.state, SEAL_STATE_RENAMING);
    // Down from WITHDRAW skips the disabled option and stays on WITHDRAW.
    game()->menu_cursor = 1;
    MenuInput nav = {};
    nav.vertical = 1;
    draw(nav);
    EXPECT_EQ(game()->menu_cursor, 1);

    settle();
    const std::string body = body_of("/api/rename");
    const std::string key = game()->seal.seal.pubkey.value;
    // rfind from position 0 tests for a prefix. The timestamp after "ts" changes from run to run,
    // so only the text before it and the closing brace are compared.
    EXPECT_EQ(body.rfind("{\"pubkey\":\"" + key + "\",\"name\":\"ABCD\",\"ts\":", 0), 0u) << body;
    EXPECT_EQ(body.back(), '}');
}

// ---------------------------------------------------------------------------
// Duel entry

TEST_F(DirectMenu, ALocalDuelOpensTheFighterSelectAfreshWithoutASeal) {
    // Every field gets a value other than the one expected afterwards, so a field the entry
    // forgets to reset shows up.
    for (SelectPlayer& p : game()->select_players) {
        p.pick = 2;
        p.holding = 0;
        p.active = 1;
        p.token_x = 100.0f;
    }
    // Player two's costume is 4 and player one's is 2 from SetUp, so swatches that were swapped or
    // shared would be caught.
    game()->costume[1] = 4;
    duel_enter(game(), SESSION_KIND_LOCAL);
    EXPECT_EQ(game()->screen, SCREEN_SELECT);
    EXPECT_EQ(game()->session_kind, SESSION_KIND_LOCAL);
    EXPECT_FALSE(game()->duel_pending);
    const f32 x[2] = {360.0f, 880.0f};
    for (u32 p = 0; p < 2; p++) {
        const SelectPlayer& s = game()->select_players[p];
        EXPECT_EQ(s.pick, -1);
        EXPECT_TRUE(s.holding);
        EXPECT_FALSE(s.active);
        EXPECT_EQ(s.token_x, 0.0f);
        EXPECT_EQ(s.cursor_x, x[p]);
        EXPECT_EQ(s.cursor_y, 470.0f);
        EXPECT_EQ(s.swatch, game()->costume[p]);
    }
}

TEST_F(DirectMenu, AnOnlineDuelNeedsTheSealOfTheProfilesOwnTag) {
    struct Case {
        const char* seal_tag;  // null: no seal
        const char* profile_tag;
        i32 screen;
    };
    // Only an exact match passes. The third row differs in case alone and is refused, although the
    // call-out's own check ignores case.
    const Case cases[] = {{"RHEA#447", "RHEA#447", SCREEN_SELECT},
                          {"RHEA#447", "OTHER#12", SCREEN_ONLINE},
                          {"RHEA#447", "rhea#447", SCREEN_ONLINE},
                          {nullptr, "RHEA#447", SCREEN_ONLINE}};
    for (const Case& c : cases) {
        if (c.seal_tag) sign_in(c.seal_tag);
        else sign_out();
        // Has to follow sign_in, which writes the seal's tag into the profile too.
        string32_set_cstr(&game()->profile.tag, c.profile_tag);
        game()->screen = SCREEN_TITLE;
        // Cleared for each row, so flags raised by an earlier refusal can't satisfy a later one.
        game()->duel_pending = game()->seal_mismatch = 0;
        duel_enter(game(), SESSION_KIND_SEEK);
        EXPECT_EQ(game()->screen, c.screen) << c.profile_tag;
        // The kind is recorded even when the duel is held back, so that a completed sign-in can go
        // on with the same session.
        EXPECT_EQ(game()->session_kind, SESSION_KIND_SEEK);
        const b32 refused = c.screen == SCREEN_ONLINE;
        EXPECT_EQ(game()->duel_pending, refused) << c.profile_tag;
        EXPECT_EQ(game()->seal_mismatch, refused) << c.profile_tag;
    }
}

}  // namespace
