// Every screen's texts fit: laid out with the real fonts (the game's family from its font files,
// and the UI's default family that stands in when the game's family is missing, once with each of
// the common sans-serifs as the system's) at 1280 x 720 and 1920 x 1080, no text leaves the screen
// or is cut by the box that clips it, none is shrunk below a readable size, and no two texts of
// different elements overlap.
#include <fontconfig/fontconfig.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/ui/ui_font.h"
#include "qv/src/lib/text_encoding.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/replay/replay.h"
#include "tests/vovurov/game/game_ui_fixture.h"
#include "tests/vovurov/replay/replay_test_util.h"

namespace {

UIWindowInfo g_fit_window = {1280, 720, 1.0f};
UIWindowInfo fit_window(void*) { return g_fit_window; }

// The game's family from its five font files, as runtime fonts; 0 when the files are not there.
u64 game_family_from_files(UISystem* ui) {
    UIFamily record = {};
    record.ui = ui;
    string64_set_cstr(&record.name, "Barlow Condensed");
    const char* files[5] = {"BarlowCondensed_500Medium.ttf", "BarlowCondensed_600SemiBold.ttf",
                            "BarlowCondensed_700Bold.ttf", "BarlowCondensed_800ExtraBold.ttf",
                            "BarlowCondensed_900Black.ttf"};
    for (u32 i = 0; i < 5; i++) {
        const std::string path =
            qv_test_source_path((std::string("assets/vovurov/fonts/barlow_condensed/") + files[i]).c_str());
        FILE* f = fopen(path.c_str(), "rb");
        if (!f) return 0;
        std::vector<u8> bytes;
        u8 chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
        UIFamilyStyle* s = &record.styles[record.style_count++];
        s->key = ui_style_key(500 + 100 * i, 0, 3);
        s->font = ui_load_font_memory(ui, bytes.data(), (u32)bytes.size());
        if (!s->font) return 0;
    }
    return handle_array_add_as<UIFamily>(&ui->families, &record);
}

// The smallest letters a player can read: 12 px at 720 lines (the layout is in pixels).
constexpr f32 kReadableSize = 12.0f;
// The least room between a text and a framed box (a key cap, a level box) beside it.
constexpr f32 kFrameGap = 4.0f;

struct TextBox {
    std::string text;
    u32 id;
    f32 x0, y0, x1, y1;
    i32 command;  // its place in the frame's drawing order
};

// A command's box after its transform.
Lyt_BoundingBox placed_box(const Lyt_RenderCommand& c) {
    Lyt_BoundingBox b = c.boundingBox;
    const UICmdTransform t = ui_cmd_transform(&c);
    if (t.valid) {
        b.x = b.x * t.scale_x + t.offset_x;
        b.y = b.y * t.scale_y + t.offset_y;
        b.width *= t.scale_x;
        b.height *= t.scale_y;
    }
    return b;
}

struct TextFit : GameMatchUiTest {
    void SetUp() override {
        GameMatchUiTest::SetUp();
        ui_set_window_info_source(fit_window, nullptr);
        Lyt_SetMeasureTextFunction(ui_measure_text, ui);
        VovurovGame* g = game();
        g->allocator = arena.allocator;
        game_text_edits_init(g);
        string32_set_cstr(&g->profile.tag, "RHEA#4471");
    }
    // The frame's visible texts, each after its transform; a text cut by its clip box or leaving the
    // screen is a failure, one hidden by its clip (less than a pixel shows) is left out.
    std::vector<TextBox> visible_texts(const std::string& where) {
        std::vector<TextBox> out;
        std::vector<Lyt_BoundingBox> clips;
        const f32 w = (f32)g_fit_window.width, h = (f32)g_fit_window.height;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_SCISSOR_START) {
                clips.push_back(placed_box(c));
                continue;
            }
            if (c.commandType == LYT_RENDER_COMMAND_TYPE_SCISSOR_END) {
                if (!clips.empty()) clips.pop_back();
                continue;
            }
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_TEXT) continue;
            if (c.renderData.text.textColor.a < 8 || c.opacity < 0.03f) continue;
            const Lyt_BoundingBox b = placed_box(c);
            TextBox box{text_of(&c), c.id, b.x, b.y, b.x + b.width, b.y + b.height, i};
            if (box.text.find_first_not_of(' ') == std::string::npos) continue;
            // Squeezed into less than its width, or cut short by the layout: letters go missing.
            const Lyt_TextRenderData& td = c.renderData.text;
            Lyt_TextElementConfig config = {};
            config.fontId = td.fontId;
            config.fontSize = td.fontSize;
            config.letterSpacing = td.letterSpacing;
            const Lyt_TextMeasurement m = Lyt_MeasureTextNow(td.stringContents, &config);
            EXPECT_FALSE(td.truncated) << where << ": \"" << box.text << "\" is cut short";
            const UICmdTransform t = ui_cmd_transform(&c);
            const f32 shown = td.fontSize * (t.valid && t.scale_y > 0.0f ? t.scale_y : 1.0f);
            EXPECT_GE(shown + 0.01f, kReadableSize)
                << where << ": \"" << box.text << "\" is shrunk to " << shown << " px, past reading";
            EXPECT_LE(m.width - td.letterSpacing, c.boundingBox.width + 1.0f)
                << where << ": \"" << box.text << "\" is squeezed into " << c.boundingBox.width;
            if (!clips.empty()) {
                const Lyt_BoundingBox& k = clips.back();
                const f32 cx0 = fmaxf(box.x0, k.x), cy0 = fmaxf(box.y0, k.y);
                const f32 cx1 = fminf(box.x1, k.x + k.width), cy1 = fminf(box.y1, k.y + k.height);
                if (cx1 - cx0 < 1.0f || cy1 - cy0 < 1.0f) continue;  // hidden
                EXPECT_TRUE(box.x0 >= k.x - 0.5f && box.x1 <= k.x + k.width + 0.5f)
                    << where << ": \"" << box.text << "\" is cut by its clip box (" << box.x0 << ".." << box.x1
                    << " in " << k.x << ".." << k.x + k.width << ")";
            }
            EXPECT_TRUE(box.x0 >= -0.5f && box.y0 >= -0.5f && box.x1 <= w + 0.5f && box.y1 <= h + 0.5f)
                << where << ": \"" << box.text << "\" leaves the screen (" << box.x0 << ", " << box.y0 << ") - ("
                << box.x1 << ", " << box.y1 << ")";
            // A text starts on a panel (a filled box drawn before it) and ends on it too.
            for (i32 k = i - 1; k >= 0; k--) {
                const Lyt_RenderCommand& r = ui->commands[k];
                if (r.commandType != LYT_RENDER_COMMAND_TYPE_RECTANGLE || r.renderData.rectangle.backgroundColor.a < 100)
                    continue;
                const Lyt_BoundingBox p = placed_box(r);
                const f32 mid = 0.5f * (box.y0 + box.y1);
                if (box.x0 < p.x - 0.5f || box.x0 > p.x + p.width || mid < p.y || mid > p.y + p.height) continue;
                EXPECT_LE(box.x1, p.x + p.width + 0.5f) << where << ": \"" << box.text << "\" runs past its panel ("
                                                        << box.x1 << " beyond " << p.x + p.width << ")";
                break;
            }
            out.push_back(box);
        }
        return out;
    }
    // 1 when a box drawn between commands first and last (a banner, a token) hides the region
    // (x0, y0) - (x1, y1) of the earlier text: what lies above it is read alone.
    bool covered_between(i32 first, i32 last, f32 x0, f32 y0, f32 x1, f32 y1) const {
        for (i32 k = first + 1; k < last; k++) {
            const Lyt_RenderCommand& c = ui->commands[k];
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_RECTANGLE || c.renderData.rectangle.backgroundColor.a < 230)
                continue;
            const Lyt_BoundingBox r = placed_box(c);
            if (r.x <= x0 + 0.5f && r.y <= y0 + 0.5f && r.x + r.width >= x1 - 0.5f && r.y + r.height >= y1 - 0.5f)
                return true;
        }
        return false;
    }
    // A text outside a framed box keeps clear of its frame when they share a line.
    void expect_clear_of_frames(const std::vector<TextBox>& boxes, const std::string& where) const {
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_BORDER || c.renderData.border.color.a < 8 || c.opacity < 0.03f)
                continue;
            const Lyt_BoundingBox f = placed_box(c);
            for (const TextBox& t : boxes) {
                if (t.command < i && fminf(t.x1, f.x + f.width) > fmaxf(t.x0, f.x)) continue;  // lies over it (a token)
                const bool inside = t.x0 >= f.x - 0.5f && t.x1 <= f.x + f.width + 0.5f && t.y0 >= f.y - 0.5f &&
                                    t.y1 <= f.y + f.height + 0.5f;
                const f32 oy = fminf(t.y1, f.y + f.height) - fmaxf(t.y0, f.y);
                if (inside || oy < 0.5f * (t.y1 - t.y0)) continue;
                const f32 gap = fmaxf(f.x - t.x1, t.x0 - (f.x + f.width));
                EXPECT_GE(gap, kFrameGap) << where << ": \"" << t.text << "\" (" << t.x0 << ".." << t.x1
                                          << ") touches the frame at " << f.x << ".." << f.x + f.width;
            }
        }
    }
    void expect_fit(const std::string& where) {
        const std::vector<TextBox> boxes = visible_texts(where);
        EXPECT_FALSE(boxes.empty()) << where;
        expect_clear_of_frames(boxes, where);
        for (size_t i = 0; i < boxes.size(); i++)
            for (size_t j = i + 1; j < boxes.size(); j++) {
                const TextBox& a = boxes[i];
                const TextBox& b = boxes[j];
                if (a.id == b.id) continue;
                const f32 ox = fminf(a.x1, b.x1) - fmaxf(a.x0, b.x0);
                const f32 oy = fminf(a.y1, b.y1) - fmaxf(a.y0, b.y0);
                // Side by side on one line, two texts keep a gap a reader sees.
                if (ox <= 0.5f || oy <= 0.5f) continue;
                const f32 ix0 = fmaxf(a.x0, b.x0), iy0 = fmaxf(a.y0, b.y0);
                EXPECT_TRUE(covered_between(a.command, b.command, ix0, iy0, ix0 + ox, iy0 + oy))
                    << where << ": \"" << a.text << "\" (" << a.x0 << ", " << a.y0 << ") - (" << a.x1 << ", " << a.y1
                    << ") overlaps \"" << b.text << "\" (" << b.x0 << ", " << b.y0 << ") - (" << b.x1 << ", "
                    << b.y1 << ")";
            }
    }
    // The screen as the game frame draws it (the HUD first on the match screens), settled: a few
    // seconds of frames, so that every entry animation has ended.
    // The letters of the frame's texts whose glyphs their runtime fonts have not rendered yet.
    std::string glyphs_missing() const {
        std::string out;
        for (i32 i = 0; i < ui->command_count; i++) {
            const Lyt_RenderCommand& c = ui->commands[i];
            if (c.commandType != LYT_RENDER_COMMAND_TYPE_TEXT) continue;
            UIFontChain chain;
            ui_cmd_font_chain(&chain, ui, &c);
            const Lyt_StringSlice& t = c.renderData.text.stringContents;
            const u8* bytes = (const u8*)t.chars;
            for (u32 pos = 0; pos < (u32)t.length;) {
                u32 cp = 0;
                const u32 n = utf8_decode_at(bytes, (u32)t.length, pos, &cp);
                UIFont* font = nullptr;
                const MsdfGlyph* glyph = ui_glyph_with_fallback(ui, &chain, cp, &font);
                if (glyph && font && font->runtime) {
                    const u32 index = font_runtime_find_glyph(font->runtime, cp);
                    if (index != 0xFFFFFFFFu && font->runtime->glyph_state[index] != FONT_GLYPH_DONE)
                        out += std::string(t.chars + pos, n ? n : 1);
                }
                pos += n ? n : 1;
            }
        }
        return out;
    }
    void settle() {
        VovurovGame* g = game();
        for (i32 k = 0; k < 240; k++) {
            if (k == 1) {
                EXPECT_EQ(glyphs_missing(), "") << "the screen's first frame holds letters not yet rendered";
            }
            g->screen_time += 1.0f / 60.0f;
            g->menu_nav = {};
            frame([&] {
                if (g->screen == SCREEN_MATCH || g->screen == SCREEN_NET_MATCH || g->screen == SCREEN_REPLAY)
                    hud_draw(g, 4.0f);
                screen_draw(g, &in, 1.0f / 60.0f);
            });
        }
    }
};

struct ScreenCase {
    const char* name;
    void (*setup)(TextFit* t, VovurovGame* g);
    i32 cursors = 1;  // the cursor is laid on each of this many entries in turn (a highlight unfolds more)
};

void save_replays(VovurovGame* g, u32 n) {
    for (u32 k = 0; k < n; k++) {
        VovurovReplayInfo info = {};
        info.sim_version = REPLAY_SIM_VERSION;
        info.stamp = 20251212183000ull + 100ull * k;
        string32_set_cstr(&info.p1.name, "RHEA#4471");
        info.p1.character = (u8)(k % 7);
        info.p1.stocks = 2;
        string32_set_cstr(&info.p2.name, "MARGRAVINE#777");
        info.p2.character = (u8)((k + 5) % 7);
        info.stage = (u8)(k % 6);
        info.online = k & 1;
        info.frames = 3900 + 6011 * k;
        info.winner = (i32)(k % 3) - 1;
        ASSERT_TRUE(replay_info_save(&info));
    }
    g->replay_count = replay_list_load(g->recorder.list);
}

void select_open(VovurovGame* g, i32 kind, b32 bot) {
    g->session_kind = kind;
    g->bot = bot;
    g->screen = SCREEN_SELECT;
    vovurov_select_open(g);
}

const ScreenCase kScreens[] = {
    {"title", [](TextFit*, VovurovGame* g) { g->screen = SCREEN_TITLE; }, 3},
    {"title play list",
     [](TextFit*, VovurovGame* g) {
         g->screen = SCREEN_TITLE;
         g->title_play_open = 1;
     }, 5},
    {"select, a local duel", [](TextFit*, VovurovGame* g) { select_open(g, SESSION_KIND_LOCAL, 0); }},
    {"select, both tokens down",
     [](TextFit*, VovurovGame* g) {
         select_open(g, SESSION_KIND_LOCAL, 0);
         for (u32 p = 0; p < 2; p++) {
             g->select_players[p].holding = 0;
             g->select_players[p].token_x = g->select_players[p].cursor_x;
             g->select_players[p].token_y = g->select_players[p].cursor_y;
             g->select_players[p].pick = 5 + p;
             g->select_players[p].active = 1;
         }
     }},
    {"select, the second", [](TextFit*, VovurovGame* g) { select_open(g, SESSION_KIND_LOCAL, 1); }},
    {"select, online", [](TextFit*, VovurovGame* g) { select_open(g, SESSION_KIND_SEEK, 0); }},
    {"stages", [](TextFit*, VovurovGame* g) { screen_enter_quiet(g, SCREEN_STAGES); }, 6},
    {"record, duels",
     [](TextFit*, VovurovGame* g) {
         save_replays(g, 7);
         g->screen = SCREEN_RECORD;
     }},
    {"record, those met",
     [](TextFit*, VovurovGame* g) {
         VovurovRecord* r = &g->recorder.record;
         r->foes.count = 3;
         const char* names[3] = {"MARGRAVINE#777", "OSK#12", "TOLLKEEPER#901"};
         for (u32 k = 0; k < 3; k++) {
             string32_set_cstr(&r->foes.items[k].name, names[k]);
             r->foes.items[k].last = 20260304090500ull + k;
             r->foes.items[k].duels = 3 + k;
             r->foes.items[k].wins = k;
         }
         g->screen = SCREEN_RECORD;
         g->record_tab = 1;
     }},
    {"record, the vovurovs",
     [](TextFit*, VovurovGame* g) {
         save_replays(g, 4);
         g->screen = SCREEN_RECORD;
         g->record_tab = 2;
     }},
    {"settings", [](TextFit*, VovurovGame* g) { settings_open(g, 0); }, 9},
    {"key binding",
     [](TextFit*, VovurovGame* g) {
         settings_open(g, 0);
         *settings_binds_open(g) = 1;
     }},
    {"online call-out", [](TextFit*, VovurovGame* g) { screen_enter_quiet(g, SCREEN_ONLINE); }},
    {"online mark form",
     [](TextFit*, VovurovGame* g) {
         screen_enter_quiet(g, SCREEN_ONLINE);
         g->mark_form_open = 1;
     }},
    {"lobby",
     [](TextFit*, VovurovGame* g) {
         string32_set_cstr(&g->lobby_label, "QUICKPLAY");
         screen_enter_quiet(g, SCREEN_LOBBY);
     }},
    {"match HUD",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         match_start_local(g, 0);
         g->screen = SCREEN_MATCH;
     }},
    {"pause",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         match_start_local(g, 0);
         g->screen = SCREEN_MATCH;
         g->paused = 1;
     }, 4},
    {"match end",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         match_start_local(g, 0);
         g->screen = SCREEN_MATCH;
         g->match.phase = MATCH_PHASE_ENDED;
         g->match.phase_tick = 200;
         g->match.winner = -1;
     }, 3},
    {"match with the debug HUD",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         match_start_local(g, 0);
         g->screen = SCREEN_MATCH;
         g->debug_hud = 1;
     }},
    {"study drill",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         lab_enter(&g->lab);
         match_start_local(g, 1);
         g->screen = SCREEN_MATCH;
         lab_drill_start(g, 2);
     }},
    {"replay viewer",
     [](TextFit*, VovurovGame* g) {
         // Recorded and saved now: the newest of the folder's replays.
         replay_test_record(&g->recorder, 600, "RHEA#4471", "MARGRAVINE#777");
         replay_stop(&g->recorder);
         ASSERT_GT(replay_list_load(g->recorder.list), 0u);
         ASSERT_TRUE(replay_play(g, g->recorder.list[0].stamp));
         g->recorder.paused = 1;
     }},
    {"study info panel",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         lab_enter(&g->lab);
         match_start_local(g, 1);
         g->screen = SCREEN_MATCH;
     }},
    {"study menu",
     [](TextFit*, VovurovGame* g) {
         g->picks[0] = 5;
         g->picks[1] = 6;
         lab_enter(&g->lab);
         match_start_local(g, 1);
         g->screen = SCREEN_MATCH;
         g->lab.menu_open = 1;
     }},
};

void run_case(TextFit* t, const ScreenCase& c, UIWindowInfo size, const char* family_name, i32 tab, i32 cursor) {
    g_fit_window = size;
    VovurovGame* g = t->game();
    c.setup(t, g);
    g->lab.menu_tab = tab;
    g->lab.menu_row = cursor;
    g->menu_cursor = cursor;
    g->screen_time = 0;
    t->settle();
    char where[192];
    snprintf(where, sizeof where, "%s, %s, tab %d, entry %d, %ux%u", family_name, c.name, tab, cursor, size.width,
             size.height);
    t->expect_fit(where);
    // Back to a quiet block for the next screen.
    g->paused = 0;
    g->debug_hud = 0;
    g->lab.on = 0;
    g->lab.menu_open = 0;
    g->bot = 0;
    g->title_play_open = 0;
    g->mark_form_open = 0;
    g->record_tab = 0;
    *settings_binds_open(g) = 0;
    g->menu_cursor = 0;
}

void run_all(TextFit* t, const char* family_name) {
    for (const UIWindowInfo size : {UIWindowInfo{1280, 720, 1.0f}, UIWindowInfo{1920, 1080, 1.0f}}) {
        for (const ScreenCase& c : kScreens) {
            if (strcmp(c.name, "study menu") == 0) {
                for (i32 tab = 0; tab < 4; tab++)
                    for (i32 row = 0; row < lab_tab_row_count(tab); row++) run_case(t, c, size, family_name, tab, row);
                continue;
            }
            const i32 n = c.cursors > 0 ? c.cursors : 1;
            for (i32 k = 0; k < n; k++) run_case(t, c, size, family_name, 0, k);
        }
    }
}

TEST_F(TextFit, EveryScreenInTheGamesFamily) {
    game()->font = game_family_from_files(ui);
    if (!game()->font) GTEST_SKIP() << "the game's font files are not fetched (scripts/setup)";
    run_all(this, "the game's family");
}

// A common sans-serif of the desktop and the tests' font configuration that makes it the system's
// (tests/fonts/fonts.conf.in).
struct SansSerif {
    const char* family;
    const char* config;
    const char* test_name;
};

void PrintTo(const SansSerif& s, std::ostream* out) { *out << s.family; }

const SansSerif kSansSerifs[] = {
    {"DejaVu Sans", "dejavu_sans.conf", "DejaVuSans"},
    {"Noto Sans", "noto_sans.conf", "NotoSans"},
    {"Liberation Sans", "liberation_sans.conf", "LiberationSans"},
};

// The family the font configuration gives for the sans-serif; empty when it gives none.
std::string system_sans_serif() {
    std::string out;
    FcPattern* pattern = FcNameParse((const FcChar8*)"sans-serif");
    if (!pattern) return out;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* matched = FcFontMatch(nullptr, pattern, &result);
    FcChar8* family = nullptr;
    if (matched && FcPatternGetString(matched, FC_FAMILY, 0, &family) == FcResultMatch) out = (const char*)family;
    if (matched) FcPatternDestroy(matched);
    FcPatternDestroy(pattern);
    return out;
}

// The default family (no game family) with the parameter's sans-serif as the system's: its font
// configuration is made the current one before the UI system opens its system fonts, and the one
// before is put back after.
struct TextFitDefaultFamily : TextFit, testing::WithParamInterface<SansSerif> {
    FcConfig* before = nullptr;
    void SetUp() override {
        const std::string path = std::string(QV_TEST_FONTS_DIR) + "/" + GetParam().config;
        FcConfig* config = FcConfigCreate();
        ASSERT_TRUE(config);
        ASSERT_TRUE(FcConfigParseAndLoad(config, (const FcChar8*)path.c_str(), FcTrue)) << path;
        ASSERT_TRUE(FcConfigBuildFonts(config)) << path;
        before = FcConfigReference(nullptr);
        ASSERT_TRUE(FcConfigSetCurrent(config));
        FcConfigDestroy(config);  // the current configuration holds its own reference
        ASSERT_EQ(system_sans_serif(), GetParam().family)
            << "the sans-serif of " << path << " is not installed (scripts/setup installs it)";
        TextFit::SetUp();
    }
    void TearDown() override {
        TextFit::TearDown();
        if (before) {
            FcConfigSetCurrent(before);
            FcConfigDestroy(before);
        }
    }
};

TEST_P(TextFitDefaultFamily, EveryScreen) {
    game()->font = 0;
    const std::string name = std::string("the default family over ") + GetParam().family;
    run_all(this, name.c_str());
}

INSTANTIATE_TEST_SUITE_P(, TextFitDefaultFamily, testing::ValuesIn(kSansSerifs),
                         [](const testing::TestParamInfo<SansSerif>& info) { return info.param.test_name; });

}  // namespace
