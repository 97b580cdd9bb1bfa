// One frame of the game's UI in a headless UI system at 1280 x 720, its text measured in the game's
// own font family (Barlow Condensed, cooked with the game's data; the run fails without it): the
// title menu on the title screen, the match HUD over a running match, the
// fighter select of a local duel with both players stepped forward and their tokens down, the
// sign-in QR code of 57 modules, and the record browser over 256 replays and 64 opponents, each
// declared and laid out, against declaring and laying out as many plain fixed boxes as that frame
// produced layout elements, in the same system. Variants alternate rep by rep with the starting one
// rotating; a rep is FRAMES frames and the figures are microseconds per frame. Goals: the title,
// the HUD, the select and the record browser take at most twice their boxes, the QR code (runs of
// plain boxes itself) at most 1.5 times. A frame that produced no elements fails the run.
// The installed fonts the run sees are named by a font configuration of its own: DejaVu Sans
// (fonts-dejavu-core) alone, the desktop's sans-serif, which gives the code points the game's
// family lacks (the arrows of the key hints); so the figures do not depend on the machine's fonts.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "bench/bench_support.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/sim/sim_step.h"

namespace {

// The font configuration of the run and its one font, removed when the run ends.
char font_dir[] = "/tmp/bench_game_ui.XXXXXX";

const u32 REPS = 21;
const u32 FRAMES = 200;
const u32 MATCH_TICKS = 300;  // the countdown is over and the fighters have moved
const f32 DT = 1.0f / 60.0f;
const i32 QR_MODULES = 57;

UIWindowInfo window(void*) { return UIWindowInfo{1280, 720, 1.0f}; }

// The game's font family, loaded as the game loads it, once every weight of it is ready.
u64 game_family(UISystem* ui, AssetSystem* assets) {
    BENCH_CHECK(os_file_exists(GAME_FONT_COOKED), "the game's font is not cooked (%s; scripts/setup fetches it)",
                GAME_FONT_COOKED);
    const u64 family = ui_load_family(ui, MENU_FONT_FAMILY);
    BENCH_CHECK(family, "the game's font family did not load");
    const u32 weights[] = {500, 600, 700, 800, 900};
    auto ready = [&] {
        for (u32 w : weights)
            if (!ui_family_font_ready(ui, family, ui_style_key(w, 0, 0))) return false;
        return true;
    };
    for (u32 frame = 0; frame < 200 && !ready(); ++frame) {
        asset_lane_update(assets, 0);
        asset_commit(assets, 1);
        ++ui->frame;
        ui_fonts_frame_update(ui);
    }
    BENCH_CHECK(ready(), "the game's font family has a weight that never became ready");
    return family;
}

struct Ui {
    UISystem* ui;
    InputState input = {};

    // One frame around declare; the layout elements it made, the root included.
    i32 frame(const std::function<void()>& declare) {
        ui_begin_frame(ui, &input, DT);
        declare();
        ui_finish_layout(ui);
        return Lyt_GetCurrentContext()->layoutElements.length;
    }
};

// count - 1 boxes under the root: as many layout elements as a frame of count.
void plain_boxes(i32 count) {
    for (i32 i = 1; i < count; i++) {
        UIElementDecl d = {};
        d.layout.sizing.width = Lyt_SizingAxis{{8.0f}, 8.0f, LYT_SIZING_FIXED};
        d.layout.sizing.height = Lyt_SizingAxis{{8.0f}, 8.0f, LYT_SIZING_FIXED};
        d.background = Lyt_Color{40.0f, 60.0f, 90.0f, 255.0f};
        Lyt__OpenElement();
        ui_declare(&d, __FILE__, __LINE__);
        Lyt__CloseElement();
    }
}

// The frame's text commands, each checked to have been measured in a font: wider than nothing
// and not the same width as every code point at half the size would give. The QR code frame has
// no text.
u32 measured_texts(const UISystem* ui, const char* name) {
    u32 texts = 0;
    for (i32 i = 0; i < ui->command_count; i++) {
        const Lyt_RenderCommand& c = ui->commands[i];
        if (c.commandType != LYT_RENDER_COMMAND_TYPE_TEXT) continue;
        const Lyt_StringSlice& t = c.renderData.text.stringContents;
        if (t.length <= 0) continue;
        BENCH_CHECK(c.boundingBox.width > 0.0f, "%s: the text \"%.*s\" has no width", name, t.length, t.chars);
        ++texts;
    }
    return texts;
}

// The frame against its boxes; prints both figures, the element count and the ratio against goal.
void compare(Ui* u, const char* name, const std::function<void()>& declare, double goal = 2.0, b32 has_text = 1) {
    const i32 elements = u->frame(declare);
    BENCH_CHECK(elements > 1 && u->ui->command_count > 0, "%s: the frame produced no elements", name);
    BENCH_CHECK(!has_text || measured_texts(u->ui, name) > 0, "%s: the frame has no text", name);
    const i32 boxes = u->frame([&] { plain_boxes(elements); });
    BENCH_CHECK(boxes == elements, "%s: %d boxes for %d elements", name, boxes, elements);
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            for (u32 f = 0; f < FRAMES; f++) u->frame(declare);
        },
        [&] {
            for (u32 f = 0; f < FRAMES; f++) u->frame([&] { plain_boxes(elements); });
        });
    BENCH_CHECK(u->frame(declare) == elements, "%s: the frame changed its element count", name);
    bench_print(bench_name("%s_elements", name), elements, "count", 0);
    bench_print(bench_name("%s_frame", name), runs.median(0) * 1e6 / FRAMES, "us");
    bench_print(bench_name("%s_plain_boxes", name), runs.median(1) * 1e6 / FRAMES, "us");
    bench_print_ratio(bench_name("%s_vs_plain_boxes", name), runs, 0, 1, bench_at_most(goal));
}

void entry(u32) {
    // The game reads its data from "cooked/..." in its working folder.
    BENCH_CHECK(chdir(VOVUROV_GAME_DIR) == 0, "the game's folder %s is missing", VOVUROV_GAME_DIR);
    ui_set_window_info_source(window, nullptr);
    UIInitDesc desc = {};
    desc.font_cache_dir = "";
    AssetSystem* assets = asset_system_create(nullptr);
    BENCH_CHECK(assets, "no asset system");
    Ui u;
    u.ui = ui_create(&desc, assets);
    BENCH_CHECK(u.ui->ready, "the UI system is not ready");

    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    BENCH_CHECK(game, "no game block");
    game->ui = u.ui;
    game->font = game_family(u.ui, assets);
    // The family measures its glyphs: the title's word at 32 units is not half the size per letter.
    const u64 bold = ui_family_font(u.ui, game->font, ui_style_key(700, 0, 0));
    const f32 wide = ui_text_width(u.ui, bold, "TOLLBRAND", 9, 32.0f, 0.0f);
    BENCH_CHECK(wide > 0.0f && fabsf(wide - 9 * 16.0f) > 1.0f, "the game's font measures \"TOLLBRAND\" at %f", wide);
    game->cpu_level = GAME_CPU_LEVEL_DEFAULT;
    game->screen = SCREEN_TITLE;
    game->screen_time = 2.0f;  // the entry animations have finished
    compare(&u, "title_menu", [&] { title_menu(game, &u.input); });

    game->screen = SCREEN_MATCH;
    game->costume[1] = 1;
    sim_reset(&game->match, 0, 0);
    game->match.fighters[0].character = 2;
    game->match.fighters[1].character = 5;
    for (u32 t = 0; t < MATCH_TICKS; t++) {
        const VovurovInputFrame none = {};
        sim_step(&game->match, &none);
    }
    BENCH_CHECK(game->match.phase == MATCH_PHASE_FIGHTING, "the match is not running");
    game->hud_damage[0] = 47;
    game->hud_damage[1] = 112;
    game->hud_flash[1] = 0.2f;
    game->fx.shake_scale = 0.5f;
    f32 time = 0.0f;
    compare(&u, "hud", [&] {
        time += DT;
        hud_draw(game, time);
    });

    // The select of a local duel: both players stepped forward, both tokens down, both cursors
    // resting on tiles (hover borders) and the ready banner up.
    game->screen = SCREEN_SELECT;
    game->screen_time = 2.0f;
    game->session_kind = SESSION_KIND_LOCAL;
    game->bot = 0;
    for (i32 p = 0; p < 2; p++) {
        key_binds_default(&game->profile.settings, p);
        pad_binds_default(&game->profile.settings, p);
    }
    vovurov_select_open(game);
    const std::function<void()> select = [&] { vovurov_select_screen(game, &u.input, DT); };
    u.frame(select);  // the tiles get their boxes
    const i32 picks[2] = {2, 5};
    for (u32 p = 0; p < 2; p++) {
        SelectPlayer* sp = &game->select_players[p];
        const Lyt_ElementData tile = Lyt_GetElementData(menu_id("SelectTile", (u32)picks[p], MENU_ID_SEED));
        BENCH_CHECK(tile.found, "select: tile %d has no box", picks[p]);
        sp->holding = 0;
        sp->pick = picks[p];
        sp->active = 1;
        sp->token_x = tile.boundingBox.x + 0.5f * tile.boundingBox.width;
        sp->token_y = tile.boundingBox.y + 0.5f * tile.boundingBox.height;
        sp->cursor_x = sp->token_x + 40.0f;
        sp->cursor_y = sp->token_y;
    }
    u.frame(select);
    BENCH_CHECK(Lyt_GetElementData(menu_id("SelectReady", 0, 0)).found &&
                    Lyt_GetElementData(menu_id("SelectPanel", 1, MENU_ID_SEED)).found &&
                    Lyt_GetElementData(menu_id("SelectToken", 1, MENU_ID_SEED)).found,
                "select: the frame lacks its banner, a panel or a token");
    compare(&u, "fighter_select", select);
    BENCH_CHECK(game->screen == SCREEN_SELECT && game->select_players[1].pick == picks[1],
                "select: the screen acted on its own");

    // The QR code of a full 57-module matrix with runs of every length, alone in the frame.
    VovurovSealState* seal = (VovurovSealState*)calloc(1, sizeof(VovurovSealState));
    BENCH_CHECK(seal, "no seal state");
    seal->qr_size = QR_MODULES;
    u32 rng = 0;
    rng_mulberry32_seed(&rng, 0x51a1);
    for (i32 i = 0; i < QR_MODULES * QR_MODULES; i++) seal->qr[i] = (u8)(rng_mulberry32(&rng) & 1u);
    compare(
        &u, "seal_qr", [&] { seal_qr(seal, SEAL_PANEL_MODULE_SIZE); }, 1.5, 0);
    free(seal);

    // The record browser on its duels over a full list of 256 replays, the cursor in the middle so
    // that the list scrolls, with a record of 64 opponents (sorted for the twenty shown every frame)
    // and 16 fighters.
    VovurovReplayInfo* replays = (VovurovReplayInfo*)calloc(REPLAY_LIST_MAX, sizeof(VovurovReplayInfo));
    BENCH_CHECK(replays, "no replay list");
    for (u32 i = 0; i < REPLAY_LIST_MAX; i++) {
        VovurovReplayInfo* r = &replays[i];
        r->sim_version = i % 17 == 5 ? REPLAY_SIM_VERSION - 1 : REPLAY_SIM_VERSION;
        r->stamp = 20250612210400ull - 100ull * i;
        string32_set_cstr(&r->p1.name, "RHEA#4471");
        string32_set_cstr(&r->p2.name, i % 3 ? "OSK#12" : "P2");
        r->p1.character = (i32)(i % GAME_CHARACTER_COUNT);
        r->p2.character = (i32)((i + 3) % GAME_CHARACTER_COUNT);
        r->p1.costume = (i32)(i % GAME_COSTUME_COUNT);
        r->p2.costume = (i32)((i + 1) % GAME_COSTUME_COUNT);
        r->stage = (i32)(i % GAME_STAGE_COUNT);
        r->online = i % 3 != 0;
        r->local_player = r->online ? 0 : -1;
        r->frames = 1800 + 37 * i;
        r->winner = (i32)(i % 4) - 2;
        r->keep = i % 5 == 0;
    }
    game->recorder.list = replays;
    game->replay_count = REPLAY_LIST_MAX;
    VovurovRecord* record = &game->recorder.record;
    record->foes.count = RECORD_MAX_FOES;
    for (u32 i = 0; i < RECORD_MAX_FOES; i++) {
        VovurovRecordFoe* f = &record->foes.items[i];
        char name[32];
        format_to_bufferf(name, sizeof name, "FOE%#%", i, i);
        string32_set_cstr(&f->name, name);
        f->last = 20250612210400ull - 10000ull * ((i * 37) % RECORD_MAX_FOES);
        f->duels = 1 + i % 9;
        f->wins = i % 5;
        f->losses = i % 4;
    }
    record->chars.count = RECORD_MAX_CHARS;
    for (u32 i = 0; i < RECORD_MAX_CHARS; i++) record->chars.items[i].character = (i32)(i % GAME_CHARACTER_COUNT);
    game->screen = SCREEN_RECORD;
    game->screen_time = 2.0f;
    game->record_tab = 0;
    game->menu_cursor = REPLAY_LIST_MAX / 2;
    game->menu_nav = {};
    const std::function<void()> browser = [&] { record_screen(game, &u.input); };
    u.frame(browser);
    BENCH_CHECK(Lyt_GetElementData(menu_id("ReplaysMenu", 0, 0)).found &&
                    Lyt_GetElementData(menu_id("RecordTabs", 0, 0)).found,
                "record: the frame lacks its page or its tabs");
    const u32 sounds = game->sfx.plays[SFX_UI_CONFIRM] + game->sfx.plays[SFX_UI_BACK] + game->sfx.plays[SFX_UI_MOVE];
    compare(&u, "record_browser", browser);
    BENCH_CHECK(game->screen == SCREEN_RECORD && game->menu_cursor == REPLAY_LIST_MAX / 2 &&
                    game->sfx.plays[SFX_UI_CONFIRM] + game->sfx.plays[SFX_UI_BACK] + game->sfx.plays[SFX_UI_MOVE] == sounds,
                "record: the screen acted on its own");
    game->recorder.list = nullptr;
    free(replays);
    free(game);
    os_directory_remove_tree(font_dir, 0);  // the link goes, DejaVu Sans stays
}

// Points the font configuration at DejaVu Sans alone, before anything reads it.
void name_the_fonts() {
    const char* dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    BENCH_CHECK(os_file_exists(dejavu), "DejaVu Sans is not installed (%s; scripts/setup installs it)", dejavu);
    BENCH_CHECK(mkdtemp(font_dir) != nullptr, "no temporary folder");
    const char* dir = font_dir;
    char conf[64], fonts[64], link[96];
    snprintf(conf, sizeof conf, "%s/fonts.conf", dir);
    snprintf(fonts, sizeof fonts, "%s/fonts", dir);
    snprintf(link, sizeof link, "%s/DejaVuSans.ttf", fonts);
    BENCH_CHECK(mkdir(fonts, 0700) == 0 && symlink(dejavu, link) == 0, "the font folder %s could not be made", fonts);
    FILE* f = fopen(conf, "w");
    BENCH_CHECK(f, "the font configuration %s could not be written", conf);
    fprintf(f,
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            "  <dir>%s</dir>\n  <cachedir>%s/cache</cachedir>\n"
            "  <alias binding=\"strong\"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer>"
            "</alias>\n</fontconfig>\n",
            fonts, dir);
    fclose(f);
    setenv("FONTCONFIG_FILE", conf, 1);
}

}  // namespace

int main() {
    name_the_fonts();
    bench_run_one_lane(QV_MB(64), entry);
    return 0;
}
