// The identity sign-in panel: its texts in both request states, the time left and the split user
// code, the QR matrix laid out as runs of modules with its quiet zone, and the way out; and the
// panel on the online screen in the game's own frame against its reference picture, and with the
// identity stand-in's QR code, read back by zbar.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/engine/ui/ui_automation.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/online/seal_client.h"
#include "tests/support/test_files.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/game/ui_picture_support.h"
#include "tests/vovurov/net/net_test_util.h"

namespace {

// A 21-module matrix shaped as a QR symbol would be (the three finder squares, the timing lines and
// scattered modules from a fixed hash); the panel draws whatever matrix the service sent.
void qr_pattern(VovurovSealState* s, i32 n) {
    s->qr_size = n;
    memset(s->qr, 0, sizeof s->qr);
    u32 h = 0x2545f491u;
    for (i32 y = 0; y < n; y++) {
        for (i32 x = 0; x < n; x++) {
            h = h * 1664525u + 1013904223u;
            s->qr[y * n + x] = (h >> 28) & 1u;
        }
    }
    const i32 corners[3][2] = {{0, 0}, {n - 7, 0}, {0, n - 7}};
    for (const auto& c : corners) {
        for (i32 y = -1; y <= 7; y++) {
            for (i32 x = -1; x <= 7; x++) {
                const i32 px = c[0] + x, py = c[1] + y;
                if (px < 0 || py < 0 || px >= n || py >= n) continue;
                const b32 inside = x >= 0 && y >= 0 && x <= 6 && y <= 6;
                const b32 edge = x == 0 || y == 0 || x == 6 || y == 6;
                const b32 core = x >= 2 && y >= 2 && x <= 4 && y <= 4;
                s->qr[py * n + px] = (u8)(inside && (edge || core));
            }
        }
    }
    for (i32 i = 8; i < n - 8; i++) s->qr[6 * n + i] = s->qr[i * n + 6] = (u8)((i + 1) & 1);
}

// The identity waiting for the confirmation of code at url, lapsing at expires.
void waiting(VovurovSealState* s, const char* code, const char* url, u64 expires) {
    s->state = SEAL_STATE_WAITING;
    strncpy(s->code, code, sizeof s->code - 1);
    strncpy(s->url, url, sizeof s->url - 1);
    s->code_expires = expires;
}

struct SealPanel : GameMatchUiTest {
    // The withdrawal's cancel cannot start a request here: no service is reached.
    ScopedEnv origin{"VOVUROV_SEAL_ORIGIN", "not an origin"};
    void SetUp() override {
        GameMatchUiTest::SetUp();
        game()->screen = SCREEN_ONLINE;
        game()->mark_form_open = 1;
        game()->screen_time = 2.0f;
    }
    void draw() { frame([&] { seal_panel(game(), &in); }); }
    // 1 when this frame drew the background of the element named key.
    bool drawn(const char* key) const {
        const Lyt_ElementId id = menu_id(key, 0, 0);
        for (i32 i = 0; i < ui->command_count; i++) {
            if (ui->commands[i].id == id.id && ui->commands[i].commandType == LYT_RENDER_COMMAND_TYPE_RECTANGLE) return true;
        }
        return false;
    }
    static Lyt_LayoutElement* element_at(i32 index) {
        return &Lyt_GetCurrentContext()->layoutElements.internalArray[index];
    }
    static Lyt_LayoutElement* child(const Lyt_LayoutElement* e, i32 i) {
        return element_at(e->childrenOrTextContent.children.elements[i]);
    }
    static Lyt_LayoutElement* qr_element() { return Lyt__GetHashMapItem(menu_id("SealQr", 0, 0).id)->layoutElement; }
};

TEST(SealPanelTexts, TheTimeLeftIsMinutesAndTwoDigitSecondsAndStopsAtZero) {
    struct Case {
        u64 expires, now;
        const char* text;
    };
    const Case cases[] = {
        {1065, 1000, "The record waits. 1:05 remaining."},
        {1600, 1000, "The record waits. 10:00 remaining."},
        {1009, 1000, "The record waits. 0:09 remaining."},
        {1000, 1000, "The record waits. 0:00 remaining."},
        {999, 1000, "The record waits. 0:00 remaining."},  // past the expiry, until the client reports the lapse
        {0, 1766000000, "The record waits. 0:00 remaining."},
    };
    for (const Case& c : cases) {
        char out[64];
        seal_remaining_text(out, sizeof out, c.expires, c.now);
        EXPECT_STREQ(out, c.text) << c.expires << " at " << c.now;
    }
}

TEST(SealPanelTexts, TheCodeIsSplitAfterItsThirdCharacterOrItsEnd) {
    struct Case {
        const char* code;
        const char* shown;
    };
    const Case cases[] = {{"QX7K2P", "QX7-K2P"}, {"QX7K2PA", "QX7-K2PA"}, {"QX7", "QX7-"}, {"AB", "AB-"}, {"", "-"}};
    for (const Case& c : cases) {
        // The code in a buffer of its own length only: nothing past it may be read.
        const size_t n = strlen(c.code);
        std::string exact(c.code, n);
        char out[96];
        seal_code_text(out, sizeof out, exact.data(), (u32)n);
        EXPECT_EQ(std::string(out), std::string("and swear by your Discord. The code there should read ") + c.shown + ".")
            << c.code;
    }
}

TEST_F(SealPanel, WaitingShowsWhereToSwearWithTheSizesAndColoursOfEachLine) {
    waiting(&game()->seal, "QX7K2P", "https://seal.example/d", 1);  // long lapsed: 0:00
    game()->screen_time = 2.6f;  // the pulse near its top: sin(7.8) = 0.9985
    draw();
    struct Line {
        const char* text;
        f32 size;
        i32 alpha;
        f32 spacing;
    };
    const Line lines[] = {
        {"SWEAR BY DISCORD", 18.0f, 191, 4.0f},
        {"Scan it, or go to", 22.0f, 204, 1.0f},
        {"https://seal.example/d", 30.0f, 255, 1.0f},
        {"and swear by your Discord. The code there should read QX7-K2P.", 22.0f, 204, 1.0f},
        {"The record waits. 0:00 remaining.", 20.0f, 229, 1.0f},
        {"WITHDRAW", 52.0f, -1, 2.08f},  // its brightness is the kit's highlight, which eases in
    };
    f32 y = -1.0f;
    for (const Line& l : lines) {
        const Lyt_RenderCommand* t = text(l.text);
        ASSERT_NE(t, nullptr) << l.text;
        EXPECT_EQ(t->renderData.text.fontSize, l.size) << l.text;
        if (l.alpha >= 0) {
            EXPECT_EQ(rgba(t->renderData.text.textColor), (Rgba{250, 246, 238, l.alpha})) << l.text;
        }
        EXPECT_FLOAT_EQ(t->renderData.text.letterSpacing, l.spacing) << l.text;
        EXPECT_GT(t->boundingBox.y, y) << l.text << " lies below the line before it";
        y = t->boundingBox.y;
    }
    EXPECT_EQ(text("The record prepares the seal..."), nullptr);
    EXPECT_FALSE(drawn("SealQr"));  // the reply carried no matrix: the texts alone
    EXPECT_TRUE(box("SealWithdraw").found);
}

TEST_F(SealPanel, BeginningShowsThatTheSealIsPreparedAndNoCode) {
    VovurovSealState* s = &game()->seal;
    s->state = SEAL_STATE_BEGINNING;
    qr_pattern(s, 21);  // left from an earlier reply: not shown before the service answers
    draw();
    const Lyt_RenderCommand* t = text("The record prepares the seal...");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->renderData.text.fontSize, 26.0f);
    EXPECT_EQ(rgba(t->renderData.text.textColor), (Rgba{250, 246, 238, 216}));
    EXPECT_NE(text("SWEAR BY DISCORD"), nullptr);
    EXPECT_NE(text("WITHDRAW"), nullptr);
    EXPECT_EQ(text("Scan it, or go to"), nullptr);
    EXPECT_FALSE(drawn("SealQr"));
}

TEST_F(SealPanel, A21ModuleMatrixTakes147PixelsAndAFourModuleQuietZone) {
    VovurovSealState* s = &game()->seal;
    waiting(s, "QX7K2P", "https://seal.example/d", 1);
    qr_pattern(s, 21);
    draw();
    ASSERT_TRUE(drawn("SealQr"));
    const Lyt_BoundingBox qr = box("SealQr").boundingBox;
    EXPECT_EQ(qr.width, 147.0f + 2.0f * 28.0f);
    EXPECT_EQ(qr.height, 147.0f + 2.0f * 28.0f);
    const Lyt_LayoutElement* e = qr_element();
    ASSERT_EQ(e->childrenOrTextContent.children.length, 21);
    for (i32 y = 0; y < 21; y++) {
        const Lyt_LayoutElement* row = child(e, y);
        EXPECT_EQ(row->dimensions.width, 147.0f) << y;
        EXPECT_EQ(row->dimensions.height, 7.0f) << y;
        f32 width = 0.0f;
        for (i32 r = 0; r < row->childrenOrTextContent.children.length; r++) {
            const Lyt_LayoutElement* run = child(row, r);
            width += run->dimensions.width;
            // The row's first module says whether its first run is dark; runs alternate after it.
            const b32 dark = (s->qr[y * 21] != 0) == (r % 2 == 0);
            EXPECT_EQ(run->dimensions.height, dark ? 8.0f : 7.0f) << y << " " << r;
        }
        EXPECT_EQ(width, 147.0f) << y;
    }
    // The dark runs are drawn in navy over the light ground, the first row 28 px in.
    i32 expected = 0;
    for (i32 x = 0; x < 21; x++) expected += s->qr[x] && (x == 0 || !s->qr[x - 1]);
    i32 dark_runs = 0;
    for (i32 i = 0; i < ui->command_count; i++) {
        const Lyt_RenderCommand& c = ui->commands[i];
        if (c.commandType != LYT_RENDER_COMMAND_TYPE_RECTANGLE || !(rgba(c.renderData.rectangle.backgroundColor) == Rgba{10, 14, 34, 255}))
            continue;
        if (c.boundingBox.y == qr.y + 28.0f) {
            EXPECT_EQ(c.boundingBox.height, 8.0f);
            EXPECT_GE(c.boundingBox.x, qr.x + 28.0f);
            dark_runs++;
        }
    }
    EXPECT_GE(expected, 2);  // at least the top edges of two finder squares
    EXPECT_EQ(dark_runs, expected);
}

TEST_F(SealPanel, ARowIsCutIntoRunsOfEqualModules) {
    struct Case {
        const char* name;
        i32 n;
        i32 pattern;  // 0 alternating from dark, 1 all light, 2 all dark
        i32 runs;
    };
    const Case cases[] = {{"alternating", 25, 0, 25}, {"light", 25, 1, 1}, {"dark", 25, 2, 1}, {"one module", 1, 2, 1}};
    for (const Case& c : cases) {
        VovurovSealState* s = &game()->seal;
        waiting(s, "QX7K2P", "https://seal.example/d", 1);
        s->qr_size = c.n;
        for (i32 i = 0; i < c.n * c.n; i++) s->qr[i] = c.pattern == 0 ? (u8)((i % c.n) % 2 == 0) : (u8)(c.pattern == 2);
        draw();
        const Lyt_LayoutElement* e = qr_element();
        ASSERT_EQ(e->childrenOrTextContent.children.length, c.n) << c.name;
        EXPECT_EQ(child(e, 0)->childrenOrTextContent.children.length, c.runs) << c.name;
        EXPECT_EQ(child(e, c.n - 1)->childrenOrTextContent.children.length, c.runs) << c.name;
    }
}

TEST_F(SealPanel, AnEmptyOrOversizedMatrixIsNotDrawn) {
    VovurovSealState* s = &game()->seal;
    waiting(s, "QX7K2P", "https://seal.example/d", 1);
    for (const i32 n : {0, -3, 58}) {
        s->qr_size = n;
        draw();
        EXPECT_FALSE(drawn("SealQr")) << n;
        EXPECT_NE(text("Scan it, or go to"), nullptr) << n;
    }
}

TEST_F(SealPanel, ACodeShorterThanItsSplitIsShownWhole) {
    VovurovSealState* s = &game()->seal;
    waiting(s, "AB", "https://seal.example/d", 1);
    draw();
    EXPECT_NE(text("and swear by your Discord. The code there should read AB-."), nullptr);
    // A code that fills its buffer to the last byte is cut at seven, the most the service sends.
    memcpy(s->code, "QX7K2PAZ", 8);
    draw();
    EXPECT_NE(text("and swear by your Discord. The code there should read QX7-K2PA."), nullptr);
}

TEST_F(SealPanel, WithdrawingCancelsTheSignInAndReturnsWhereTheFormCameFrom) {
    struct Case {
        const char* name;
        b32 back, required;
        i32 screen;
    };
    const Case cases[] = {
        {"WITHDRAW, opened by a session start", 0, 1, SCREEN_TITLE},
        {"back, opened by a session start", 1, 1, SCREEN_TITLE},
        {"WITHDRAW, opened to amend the mark", 0, 0, SCREEN_ONLINE},
        {"back, opened to amend the mark", 1, 0, SCREEN_ONLINE},
    };
    for (const Case& c : cases) {
        VovurovGame* g = game();
        g->screen = SCREEN_ONLINE;
        g->title_play_open = 0;
        g->mark_form_open = 1;
        g->mark_required = c.required;
        g->session_kind = SESSION_KIND_CALL_OUT;
        g->menu_cursor = 0;
        g->duel_pending = 1;
        waiting(&g->seal, "QX7K2P", "https://seal.example/d", 1);
        g->menu_nav = MenuInput{};
        if (c.back) {
            g->menu_nav.back = 1;
        } else {
            g->menu_nav.confirm = 1;  // the cursor is on WITHDRAW, the one option
        }
        draw();
        EXPECT_EQ(g->seal.state, SEAL_STATE_IDLE) << c.name;
        EXPECT_EQ(g->seal.code_expires, 0u) << c.name;
        EXPECT_EQ(g->screen, c.screen) << c.name;
        EXPECT_FALSE(g->mark_required) << c.name;
        EXPECT_EQ(g->title_play_open, c.required) << c.name;
        // Staying, the mark form is what the online screen shows next frame.
        if (!c.required) {
            EXPECT_TRUE(g->mark_form_open) << c.name;
        }
        // Back on the play list the cursor is on CALL OUT, the option that began the session.
        EXPECT_EQ(g->menu_cursor, c.required ? 1 : 0) << c.name;
        // Leaving, the duel that waited is given up; staying, it still waits for a sign-in from the form.
        EXPECT_EQ(g->duel_pending, !c.required) << c.name;
        EXPECT_FALSE(g->menu_nav.confirm || g->menu_nav.back) << c.name << ": the press is spent";
    }
}

TEST_F(SealPanel, AVerticalStepKeepsTheCursorOnItsOneOptionAndNothingElseActs) {
    VovurovGame* g = game();
    waiting(&g->seal, "QX7K2P", "https://seal.example/d", 1);
    g->menu_cursor = 2;  // left by the mark form's list
    for (const i32 step : {1, -1, 1}) {
        g->menu_nav = MenuInput{};
        g->menu_nav.vertical = step;
        draw();
        EXPECT_EQ(g->menu_cursor, 0) << step;
        EXPECT_EQ(g->seal.state, SEAL_STATE_WAITING) << step;
        EXPECT_EQ(g->screen, SCREEN_ONLINE) << step;
    }
}

}  // namespace

// The online screen as a session start without a seal leaves it: the mark form, open and required, over
// an idle practice match.
static void sign_in_asked_at_session_start(VovurovGame* game) {
    sim_reset(&game->match, 1, game->stage);
    game->session_kind = SESSION_KIND_SEEK;
    screen_enter_quiet(game, SCREEN_ONLINE);
    game->mark_form_open = 1;
    game->mark_required = 1;
}

// The online screen at a session start without a seal, the sign-in waiting for Discord: the mark
// form gives its place to the panel with a 21-module QR matrix, the address, the code and 2:05 left.
// The time left is fixed against the wall clock in the very frame that is read back, early in a
// second, and the screen time is set so that the pulse of that line is near its top; the frame is
// the same number of frames after the screen opened in every run, so the idle match behind matches.
TEST(VovurovUiPictures, TheSignInPanelWaitingForDiscord) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv tag("VOVUROV_TAG", "RHEA#447");
    ScopedEnv origin("VOVUROV_SEAL_ORIGIN", "not an origin");  // no request ever reaches a service
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("ui_seal_data").c_str());
    const f32 dt = 1.0f / 60.0f;
    const char* const remaining = "The record waits. 2:05 remaining.";
    picture_run(
        "ui_seal",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            VovurovSealState* s = &game->seal;
            if (since == 0) {
                sign_in_asked_at_session_start(game);
                waiting(s, "QX7K2P", "https://seal.tollbrand.example/swear", 0);
                qr_pattern(s, 21);
            }
            s->poll_timer = 0.0f;  // the client never polls: the panel stays as set
            u64 now_ms = os_wall_clock_ms();
            if (since == 59 && now_ms % 1000u >= 400u) {
                // Frames are 1/60 s whatever the wall clock does: waiting for the next second changes
                // nothing in the picture but leaves the frame the time to draw the panel within it.
                usleep((useconds_t)(1000u - now_ms % 1000u + 20u) * 1000u);
                now_ms = os_wall_clock_ms();
            }
            s->code_expires = now_ms / 1000u + 125u;
            if (since != 59) return false;
            game->screen_time = 2.6f - dt;  // this frame adds dt before the screen is drawn
            return true;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_ONLINE);
            EXPECT_EQ(game->seal.state, SEAL_STATE_WAITING);
            EXPECT_NEAR(game->screen_time, 2.6f, 1e-3f);
            // The frame showed the time left that was fixed for it (its second did not turn meanwhile).
            const UIDebugSnapshot* laid_out = ui_debug_snapshot_get();
            bool shown = false;
            for (u32 i = 0; laid_out && i < laid_out->count && !shown; i++) {
                const UIDebugElement& e = laid_out->elements[i];
                shown = e.text && std::string(e.text, e.text_length) == remaining;
            }
            EXPECT_TRUE(shown) << "the panel did not show \"" << remaining << "\"";
            picture_expect(shot, "ui_seal_panel.png");
        });
}

// The sign-in with the identity stand-in, as a player on a LAN meets it: the stand-in answers the
// begin with the QR code of its sign-in address, the panel draws it in the game's frame, and zbar
// reads the picture of the panel's code back to the very address the panel writes beside it.
TEST(VovurovUiPictures, TheSignInQrFromTheStandInScansBackToItsAddress) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    char zbarimg[512];
    ASSERT_TRUE(os_find_executable("zbarimg", zbarimg, sizeof zbarimg)) << "zbarimg (zbar-tools) is not installed";
    TestStandin standin(VOVUROV_SEAL_STANDIN_PATH, {"--port", "0"});
    ASSERT_NE(standin.port, 0) << standin.line;
    const std::string origin = "http://127.0.0.1:" + std::to_string(standin.port);
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv tag("VOVUROV_TAG", "RHEA#447");
    ScopedEnv seal_origin("VOVUROV_SEAL_ORIGIN", origin.c_str());
    const std::string data = qv_test_make_temp_dir("ui_seal_qr_data");
    ScopedEnv local("LOCALAPPDATA", data.c_str());
    u32 waiting_since = 0;
    std::string url;
    picture_run(
        "ui_seal_qr",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            VovurovSealState* s = &game->seal;
            if (since == 0) {
                sign_in_asked_at_session_start(game);
                seal_begin(s, "RHEA");
            }
            s->poll_timer = 0.0f;  // the stand-in confirms at the first poll: the panel must wait
            if (s->state == SEAL_STATE_WAITING && waiting_since == 0) waiting_since = since;
            // A second of the panel on screen (its texts and option have come in), or give up.
            return (waiting_since && since >= waiting_since + 60) || since >= 1200;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            ASSERT_EQ(game->seal.state, SEAL_STATE_WAITING);
            ASSERT_GT(game->seal.qr_size, 0);
            url = game->seal.url;
            const Lyt_ElementData qr = Lyt_GetElementData(menu_id("SealQr", 0, 0));
            ASSERT_TRUE(qr.found);
            // The code with its quiet zone, cut from the frame and written as a picture of its own.
            const Lyt_BoundingBox b = qr.boundingBox;
            const u32 x0 = (u32)b.x, y0 = (u32)b.y, w = (u32)b.width, h = (u32)b.height;
            ASSERT_LE(x0 + w, GAME_FRAME_WIDTH);
            ASSERT_LE(y0 + h, GAME_FRAME_HEIGHT);
            std::vector<u8> crop((size_t)w * h * 4);
            for (u32 y = 0; y < h; y++) {
                memcpy(&crop[(size_t)y * w * 4], &shot.rgba[((size_t)(y0 + y) * GAME_FRAME_WIDTH + x0) * 4], (size_t)w * 4);
            }
            for (u32 i = 0; i < w * h; i++) crop[i * 4 + 3] = 255;
            Arena* arena = arena_create_raw(QV_MB(8), QV_MB(1));
            Allocator a;
            arena_allocator(&a, arena);
            const String png = png_encode_rgba8(crop.data(), w, h, &a);
            const std::string path = data + "/sign_in_qr.png";
            test_write_file(path, std::string(png.value, png.len));
            arena_destroy(arena);
            const std::string command = std::string(zbarimg) + " --quiet --raw '" + path + "'";
            std::string decoded;
            if (FILE* p = popen(command.c_str(), "r")) {
                char buf[512];
                while (fgets(buf, sizeof buf, p)) decoded += buf;
                EXPECT_EQ(pclose(p), 0) << command;
            }
            EXPECT_EQ(decoded, url + "\n") << path;
        });
    EXPECT_EQ(url.rfind(origin + "/signin?code=", 0), 0u) << url;
}
