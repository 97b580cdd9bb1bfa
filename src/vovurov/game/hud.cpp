// The match HUD, redeclared every frame from the game block; it keeps no state, so the banner
// replays with a replay and rolls back with netplay, while the pulse follows the frame-timed flash.
#include "src/vovurov/game/hud.h"

#include <math.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/view/view.h"

// Builds the in-match overlay as a tree of UI elements, with hud_draw as the entry point that
// places the shade, clock, cards, banner and online status. Small helpers turn match, replay,
// training and netplay values into text in a stack buffer of HUD_TEXT_CHARS, and hud_label
// measures that text and hands it to menu_label. An element is opened, configured from a zeroed
// UIElementDecl, given its children and then closed, so an open without its close would nest
// whatever follows inside it. The one thing read back from an earlier frame is the layout boxes
// that hud_banner_rise uses to keep the verdict off the end menu.
#define HUD_TEXT_CHARS 96
#define HUD_GRADIENT_LINEAR 1u
#define HUD_PIPS_MAX 8u  // pip ids are player x 8 + pip

static const i32 HUD_WARM[3] = {MENU_WARM_WHITE_R, MENU_WARM_WHITE_G, MENU_WARM_WHITE_B};
static const i32 HUD_ACCENT[3] = {232, 69, 44};
// Indexed by player, 0 then 1, for the bar and the "P1" or "P2" label of a card. HUD_VERDICT holds
// the paler pair that the winner's banner title uses.
static const i32 HUD_PLAYER[2][3] = {{255, 92, 84}, {96, 146, 255}};
static const i32 HUD_VERDICT[2][3] = {{255, 110, 100}, {120, 160, 255}};
static const i32 HUD_GOLD[3] = {226, 200, 124};
static const i32 HUD_NAVY[3] = {10, 14, 34};

// Runs parallel to HUD_RAMP: entry i is the damage at which colour i is reached in full. The
// values must rise strictly, because hud_percent_colour divides by the difference between
// neighbours.
static const i32 HUD_RAMP_AT[5] = {0, 40, 90, 150, 250};
static const i32 HUD_RAMP[5][3] = {{255, 255, 255}, {255, 232, 96}, {255, 146, 46}, {232, 44, 34}, {150, 18, 22}};

// The training lab's names of its opponent behaviours.
static const char* const HUD_LAB_BEHAVIOURS[5] = {"HUMAN", "STAND", "SHIELD", "CROUCH", "JUMP"};

// Eleven names suffice because date_label supplies "DEC" itself for a month outside 1 to 11, so
// the array is not indexed there.
static const char* const HUD_MONTHS[11] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV"};

static Lyt_Color hud_rgb(const i32 rgb[3], i32 alpha) { return menu_rgba(rgb[0], rgb[1], rgb[2], alpha); }

static f32 hud_clamp01(f32 x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }



// Takes an element out of its parent's flow and pins it to the screen. The same point is used on
// the element and on the root, so the offset counts from that corner, edge or centre, and a
// negative y moves the element up.
static void hud_float_on_root(UIElementDecl* d, Lyt_FloatingAttachPointType point, f32 x, f32 y) {
    d->floating.attach_to = LYT_ATTACH_TO_ROOT;
    d->floating.attach_points = Lyt_FloatingAttachPoints{point, point};
    d->floating.offset = Lyt_Vector2{x, y};
}

static void hud_label(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight, f32 spacing) {
    menu_label(game, text, (u32)cstr_length(text), size, colour, weight, spacing);
}

// Upper-cases text in place.
static void hud_upper(char* text) {
    const u32 n = (u32)cstr_length(text);
    string_to_upper_buf(text, String{text, n});
}

// Finds the ramp segment that holds the damage and blends its two end colours channel by channel.
// For 65 the segment is 40 to 90 and t is 0.5, which gives 255, 189, 71.
Lyt_Color hud_percent_colour(i32 whole_damage) {
    const i32 d = whole_damage;
    // Besides fixing the colour above 250, this return bounds the search below: a damage of at
    // most 250 stops the loop by s = 3, so s + 1 stays inside both tables.
    if (d > HUD_RAMP_AT[4]) return hud_rgb(HUD_RAMP[4], 255);
    u32 s = 0;
    while (d > HUD_RAMP_AT[s + 1]) s++;
    const i32 low = HUD_RAMP_AT[s], high = HUD_RAMP_AT[s + 1];
    const f32 t = (f32)(d - low) / (f32)(high - low);
    i32 c[3];
    for (u32 k = 0; k < 3; k++) {
        const f32 from = (f32)HUD_RAMP[s][k], to = (f32)HUD_RAMP[s + 1][k];
        c[k] = (i32)(from + (to - from) * t) & 255;
    }
    return menu_rgba(c[0], c[1], c[2], 255);
}

void hud_timer_text(char* out, u32 capacity, i32 timer_ticks) {
    // Adding 59 before the division by 60 rounds up, so the clock reads 0:00 only when no tick is
    // left: 1 tick gives 60 / 60 = 1 second, and 0 ticks give 59 / 60 = 0.
    const i32 s = timer_ticks + 59;  // whole seconds, rounded up
    // 3541 ticks become 3600, which is 1 minute and 60 - 60 = 0 seconds, shown as "1:00"; 3540
    // become 3599, shown as "0:59".
    const i32 minutes = s / 3600, seconds = s / 60 - minutes * 60;
    // The middle argument is the leading zero of the seconds, or an empty string from 10 up.
    format_to_bufferf(out, capacity, "%:%%", minutes, seconds < 10 ? "0" : "", seconds);
}

void ui_text_plain(const char* text, u16 size, Lyt_Color colour) {
    const u64 length = cstr_length(text);
    UITextStyle s = {};
    s.font_size = (f32)size;
    s.color[0] = colour.r;
    s.color[1] = colour.g;
    s.color[2] = colour.b;
    s.color[3] = colour.a;
    s.wrap_mode = LYT_TEXT_WRAP_NONE;
    // The text is duplicated into frame memory, so a caller may pass a stack buffer that is gone
    // by the time the layout is drawn.
    ui_text(Lyt_String{false, (i32)length, ui_frame_strdup(text, length)}, &s);
}

const char* date_label(Arena* arena, u64 stamp) {
    // Each field is cut out by dividing away the digits to its right and keeping two: the day,
    // hour, minute and second take eight digits, hence 100000000 for the month.
    const u64 month = stamp / 100000000ull % 100, day = stamp / 1000000ull % 100;
    const u64 hour = stamp / 10000ull % 100, minute = stamp / 100ull % 100;
    const char* name = month >= 1 && month <= 11 ? HUD_MONTHS[month - 1] : "DEC";
    // The allocator is only a local wrapper; the returned characters belong to the arena and last
    // as long as its memory does.
    Allocator a;
    return string_formatf(arena_allocator(&a, arena), "% %  %:%%", name, day, hour, minute < 10 ? "0" : "", minute)
        .value;
}

// out must hold HUD_TEXT_CHARS characters, as that capacity is assumed and not passed. level
// indexes CPU_SECOND_NAMES unchecked, so the callers test it first.
static void hud_second_line(char* out, i32 level) {
    format_to_bufferf(out, HUD_TEXT_CHARS, "second  /  %", CPU_SECOND_NAMES[level]);
}

// A replay's card says what the replay recorded, never what the running session or the start-up
// settings hold: an online side its recorded name, a local side its CPU level when a second played
// it, else nothing. 0 when no replay is shown.
static b32 hud_replay_role_line(char* out, const VovurovGame* game, u32 p) {
    if (game->screen != SCREEN_REPLAY || game->recorder.state != REPLAY_STATE_PLAYING) return 0;
    const VovurovReplayInfo* info = &game->recorder.info;
    const VovurovReplayPlayer* side = p == 0 ? &info->p1 : &info->p2;
    if (info->online) {
        cstr_copy_bounded(out, side->name.value, HUD_TEXT_CHARS);
    } else {
        const i32 level = local_cpu_level_of(side->name.value);
        // A local side with no CPU level leaves out as the caller set it, which is why
        // hud_role_line empties the buffer beforehand.
        if (level >= 0) hud_second_line(out, level);
    }
    // Returns 1 even when nothing was written: that tells hud_role_line to stop, so a replay's
    // blank line is not filled from the live settings.
    return 1;
}

// The card's bottom line, upper-cased into out; empty when the card has none.
static void hud_role_line(char* out, const VovurovGame* game, u32 p) {
    out[0] = 0;
    if (hud_replay_role_line(out, game, p)) {
        hud_upper(out);
        return;
    }
    // The order of these branches decides which label wins: a CPU side comes before the training
    // lab, the lab before an online match, and that before plain practice. With one bot, player 0
    // falls through to the later branches.
    if (game->bot && (p == 1 || game->bot_both)) {
        // A level outside 0 to 2 shows the default level's name, which also keeps the index into
        // CPU_SECOND_NAMES in range.
        hud_second_line(out, game->cpu_level >= 0 && game->cpu_level <= 2 ? game->cpu_level : GAME_CPU_LEVEL_DEFAULT);
    } else if (game->lab.on) {
        const i32 b = game->lab.cpu_behaviour;
        // A behaviour outside the five names reads as "HUMAN" instead of indexing past the table.
        const char* behaviour = b >= 0 && b < 5 ? HUD_LAB_BEHAVIOURS[b] : HUD_LAB_BEHAVIOURS[0];
        if (p == 1) {
            format_to_bufferf(out, HUD_TEXT_CHARS, "study  /  opponent: %", behaviour);
        } else {
            cstr_copy_bounded(out, "THE STUDY", HUD_TEXT_CHARS);
        }
    } else if (game->screen == SCREEN_NET_MATCH) {
        cstr_copy_bounded(out, online_player_name(game, (i32)p), HUD_TEXT_CHARS);
    } else if (game->match.mode != 0) {
        const i32 m = game->dummy_mode;
        // Only the second card names the dummy. When a human holds that side, it reads "PRACTICE"
        // like the first card.
        if (p == 1 && m != DUMMY_HUMAN) {
            const char* word = m >= DUMMY_STAND && m <= DUMMY_DI_AWAY ? dummy_mode_name(m) : dummy_mode_name(DUMMY_HUMAN);
            format_to_bufferf(out, HUD_TEXT_CHARS, "practice  /  dummy: %", word);
        } else {
            cstr_copy_bounded(out, "PRACTICE", HUD_TEXT_CHARS);
        }
    }
    hud_upper(out);
}

// Draws one remaining stock as an 11 by 17 capsule in the player's costume colour, with a gold
// line across it. The corner radius of 5.5 is half the width, which makes the ends fully round.
static void hud_stock_pip(const VovurovGame* game, u32 p, u32 pip) {
    const CostumeRgba8 c = costume_color_rgba8(game->costume[p]);
    UIElementDecl d = {};
    d.id = menu_id("HudStock", p * HUD_PIPS_MAX + pip, 0);
    d.layout.sizing = Lyt_Sizing{menu_fixed(11.0f), menu_fixed(17.0f)};
    d.layout.padding = Lyt_Padding{1, 1, 5, 0};
    d.background = menu_rgba(c.r, c.g, c.b, 255);
    d.corner_radius = Lyt_CornerRadius{5.5f, 5.5f, 5.5f, 5.5f};
    d.border.color = menu_warm_white(204);
    d.border.left = d.border.right = d.border.top = d.border.bottom = 1;
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    UIElementDecl line = {};
    line.layout.sizing = Lyt_Sizing{menu_grow(), menu_fixed(2.0f)};
    line.background = hud_rgb(HUD_GOLD, 255);
    // The gold line is opened while the pip is still open, which makes it the pip's child; the two
    // closes below end the line first and then the pip.
    Lyt__OpenElement();
    ui_configure(&line, __FILE__, __LINE__);
    Lyt__CloseElement();
    Lyt__CloseElement();
}

void hud_card(VovurovGame* game, u32 player, f32 time) {
    // Masking keeps the index at 0 or 1 for the two-entry arrays used below, whatever number is
    // passed.
    const u32 p = player & 1;
    const VovurovSimState* f = &game->match.fighters[p];
    // Both conditions are needed: a fighter on its last stock's loss keeps the number until it
    // enters the dead action, and one that still has stocks keeps it even while dead.
    const b32 out = f->stocks < 1 && f->action == ACTION_DEAD;

    const f32 flash = game->hud_flash[p], shake = game->fx.shake_scale;
    // With shake_scale 1, a flash of 0.3 gives k = 1, a row 1.3 times its size and a sideways
    // swing of up to 6. At half that flash, k is 0.5 and the scale only 1.075, so the growth dies
    // away faster than the swing. A shake_scale of 0 stops both.
    const f32 k = flash * 3.3333333f * shake;
    const f32 shake_x = k > 0.0f ? sinf(time * 90.0f) * flash * (shake * 20.0f) : 0.0f;
    const f32 scale = 1.0f + flash * shake * k;
    const Lyt_Color damage_colour = out ? menu_warm_white(127) : hud_percent_colour(game->hud_damage[p]);
    const Lyt_Color card_text = menu_warm_white(216);
    char text[HUD_TEXT_CHARS];

    UIElementDecl card = {};
    card.id = menu_id("HudCard", p, 0);
    card.layout.sizing.width = menu_fixed(220.0f);
    card.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    Lyt__OpenElement();
    ui_configure(&card, __FILE__, __LINE__);

    UIElementDecl header = {};
    header.layout.childGap = 10;
    header.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&header, __FILE__, __LINE__);
    UIElementDecl bar = {};
    bar.layout.sizing = Lyt_Sizing{menu_fixed(4.0f), menu_fixed(18.0f)};
    bar.background = hud_rgb(HUD_PLAYER[p], 255);
    Lyt__OpenElement();
    ui_configure(&bar, __FILE__, __LINE__);
    Lyt__CloseElement();
    format_to_bufferf(text, sizeof text, "P%", p + 1);
    hud_label(game, text, 21.0f, hud_rgb(HUD_PLAYER[p], 255), 900, 2.0f);
    // The name is copied into the local buffer before hud_upper runs, because that edits in place
    // and the original belongs to the character data.
    format_to_bufferf(text, sizeof text, "%", sim_physics(f->character)->name);
    hud_upper(text);
    hud_label(game, text, 21.0f, card_text, 600, 3.0f);
    Lyt__CloseElement();

    UIElementDecl row = {};
    row.id = menu_id("HudPercentRow", p, 0);
    row.layout.padding.left = 14;
    row.layout.childAlignment.y = LYT_ALIGN_Y_BOTTOM;
    row.transform.enabled = 1;
    row.transform.scale_x = row.transform.scale_y = scale;
    row.transform.translate_x = shake_x;
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);
    if (out) {
        // A fighter that is out gets two dashes in a dimmed white in place of the number, and no
        // percent sign.
        hud_label(game, "--", 80.0f, damage_colour, 900, 1.0f);
    } else {
        format_to_bufferf(text, sizeof text, "%", game->hud_damage[p]);
        hud_label(game, text, 80.0f, damage_colour, 900, 1.0f);
        // The sign has its own element so that its bottom padding can lift the smaller glyph above
        // the foot of the big digits. It goes directly to hud_label, since a "%" in a format
        // string would stand for an argument.
        UIElementDecl sign = {};
        sign.layout.padding.left = 2;
        sign.layout.padding.bottom = 12;
        Lyt__OpenElement();
        ui_configure(&sign, __FILE__, __LINE__);
        hud_label(game, "%", 38.0f, damage_colour, 700, 0.0f);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();

    UIElementDecl stocks = {};
    stocks.id = menu_id("HudStocks", p, 0);
    stocks.layout.padding.left = 14;
    stocks.layout.childGap = 6;
    stocks.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&stocks, __FILE__, __LINE__);
    // Pips appear only in mode 0. The test for more than zero also comes before the cast, so a
    // negative count cannot turn into a huge unsigned one.
    if (game->match.mode == 0 && f->stocks > 0) {
        // The cap keeps the ids of the two players apart: a ninth pip of player 0 would get id 8,
        // which is the first pip of player 1.
        const u32 pips = (u32)f->stocks < HUD_PIPS_MAX ? (u32)f->stocks : HUD_PIPS_MAX;
        for (u32 i = 0; i < pips; i++) hud_stock_pip(game, p, i);
    }
    Lyt__CloseElement();

    hud_role_line(text, game, p);
    // An empty role line declares no label at all, so the card ends at its stocks.
    if (text[0]) hud_label(game, text, 15.0f, card_text, 600, 3.0f);
    Lyt__CloseElement();
}

// What the banner shows: a title with its colour, the fade-out count e and the fade-in count c.
struct HudBannerText {
    const char* title;  // null: no banner
    const i32* rgb;
    // Both count in ticks and reach full strength at 8; e is the ticks left and c the ticks since
    // the start. A 99 switches that fade off.
    i32 e, c;
    const char* verdict;
};

// Derives the banner from the phase and its tick alone. A default HudBannerText has a null title,
// which means no banner.
static HudBannerText hud_banner_text(const MatchState* m) {
    const i32 t = m->phase_tick;
    if (m->phase == MATCH_PHASE_COUNTDOWN) {
        if (t < 80) return HudBannerText{"PREPARE", HUD_WARM, 80 - t, t, nullptr};
        // "BEGIN" spans two phases: it fades in here from tick 80 with e held at 99, and the
        // fighting phase carries it on with c at 99, so it does not grow in a second time.
        return HudBannerText{"BEGIN", HUD_ACCENT, 99, t - 80, nullptr};
    }
    if (m->phase == MATCH_PHASE_FIGHTING) {
        // Outside mode 0 "BEGIN" ends with the countdown; in mode 0 it stays for the first 40
        // fighting ticks and fades over the last 8.
        if (m->mode != 0 || t >= 40) return HudBannerText{};
        return HudBannerText{"BEGIN", HUD_ACCENT, 40 - t, 99, nullptr};
    }
    if (m->phase != MATCH_PHASE_ENDED) return HudBannerText{};
    if (t < 120) return HudBannerText{"SETTLED", HUD_WARM, 120 - t, t, nullptr};
    const char* title = m->winner >= 0 ? "SATISFIED" : "UNRESOLVED";
    // With e at 99 the verdict has no fade-out and stays up for as long as the phase lasts.
    if (m->winner == 0) return HudBannerText{title, HUD_VERDICT[0], 99, t - 120, "P1 has been given satisfaction."};
    if (m->winner == 1) return HudBannerText{title, HUD_VERDICT[1], 99, t - 120, "P2 has been given satisfaction."};
    return HudBannerText{title, HUD_WARM, 99, t - 120, "Neither party is satisfied. The tollbrand stands."};
}

#define HUD_BANNER_MARGIN 64.0f    // the banner's title keeps this far from either edge
#define HUD_BANNER_OFFSET_Y -60.0f  // the banner's centre above the screen's
#define HUD_BANNER_MENU_GAP 8.0f    // and how far its verdict keeps above the end menu

// How far the banner rises above its place so that its verdict stays clear of the end menu below
// it (both as laid out last frame): a tall family's lines take more room than the centre leaves
// between the banner and the HUD's cards. Never past the screen's top.
static f32 hud_banner_rise(const VovurovGame* game) {
    Lyt_BoundingBox banner, menu;
    // The boxes are filled only when both lookups succeed. On a frame where either element has no
    // earlier layout, the banner keeps its normal place.
    if (game->match.phase != MATCH_PHASE_ENDED || !select_last_box(menu_id("HudBanner", 0, 0), &banner) ||
        !select_last_box(menu_id("MatchOverlay", 0, 0), &menu))
        return 0.0f;
    // Works from the banner's unraised centre and not from its last y, so the rise applied last
    // frame does not feed into this one and make the banner jitter.
    const f32 centre = 0.5f * (f32)((const UISystem*)game->ui)->height + HUD_BANNER_OFFSET_Y;
    // On a screen 1080 high the centre is 480. A banner 300 high ends at 630, and a menu at y 600
    // allows 592, so the rise is 38, well under the 330 that would bring its top to the screen's
    // edge.
    const f32 rise = centre + 0.5f * banner.height - (menu.y - HUD_BANNER_MENU_GAP);
    const f32 most = centre - 0.5f * banner.height;
    return rise <= 0.0f ? 0.0f : (rise < most ? rise : most);
}

void hud_banner(VovurovGame* game) {
    const HudBannerText b = hud_banner_text(&game->match);
    // The pause menu (or the withdraw prompt, or the rules behind it) takes the screen's middle: no
    // banner shows through it.
    if (!b.title || game->paused) return;
    const f32 h = hud_clamp01((f32)b.c / 8.0f);
    // At c = 4, h is 0.5: the title has alpha 127 and the banner 1.15 times its size. Near the end
    // only e falls, so the title fades without shrinking.
    const f32 fade = hud_clamp01(hud_clamp01((f32)b.e / 8.0f) * h);
    const f32 scale = 1.0f + 0.6f * (1.0f - h) * (1.0f - h);  // grows in from 1.6 times its size

    UIElementDecl d = {};
    d.id = menu_id("HudBanner", 0, 0);
    hud_float_on_root(&d, LYT_ATTACH_POINT_CENTER_CENTER, 0.0f, HUD_BANNER_OFFSET_Y - hud_banner_rise(game));
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childGap = 8;
    d.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    d.transform.enabled = 1;
    d.transform.scale_x = d.transform.scale_y = scale;
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    // A wide family's long verdict word would run off the screen: it shrinks to the page's width.
    const UISystem* ui = (const UISystem*)game->ui;
    // The margin counts on both sides: a width of 1920 leaves 1792 for the title.
    const f32 room = ui ? (f32)ui->width - 2.0f * HUD_BANNER_MARGIN : 0.0f;
    menu_label_fit(game, b.title, (u32)cstr_length(b.title), 168.0f, hud_rgb(b.rgb, (i32)(fade * 255.0f) & 255), 900,
                   8.0f, room);
    if (b.verdict) hud_label(game, b.verdict, 30.0f, menu_warm_white(229), 600, 1.0f);
    Lyt__CloseElement();
}

void hud_net_status(VovurovGame* game) {
    const NetplaySession* s = &game->netplay;
    // Offline play declares nothing here, not even an empty element.
    if (s->state == NETPLAY_STATE_OFFLINE) return;
    f32 inset[4];
    window_safe_area(inset);  // top, left, bottom, right
    const Lyt_Color dim = menu_warm_white(165);
    char text[HUD_TEXT_CHARS];

    UIElementDecl d = {};
    d.id = menu_id("HudOnline", 0, 0);
    // The insets push the block in from the left and up from the bottom, so that it clears screen
    // areas the system reserves.
    hud_float_on_root(&d, LYT_ATTACH_POINT_LEFT_BOTTOM, inset[1] + 28.0f, -(inset[2] + 20.0f));
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    const b32 lost = s->state == NETPLAY_STATE_DISCONNECTED;
    if (s->state == NETPLAY_STATE_ONLINE) {
        format_to_bufferf(text, sizeof text, "ONLINE  you are P%", s->rollback.local_player + 1);
    } else {
        format_to_bufferf(text, sizeof text, "% (port %)", netplay_status_text(s->state), s->local_port);
    }
    hud_label(game, text, 18.0f, lost ? hud_rgb(HUD_ACCENT, 255) : menu_warm_white(255), 600, 2.0f);
    // The counters stay after a disconnect, so the last values can still be read. While a
    // connection is being set up there is only the status line.
    if (s->state == NETPLAY_STATE_ONLINE || lost) {
        const RollbackRing* r = &s->rollback;
        format_to_bufferf(text, sizeof text, "rollbacks %  last %f  waits %  skips %", r->rollbacks, r->last_depth,
                          s->waits_taken, r->stalls);
        hud_label(game, text, 15.0f, dim, 500, 1.0f);
        format_to_bufferf(text, sizeof text, "checks %  desyncs %", s->checksums_compared, s->desync_count);
        hud_label(game, text, 15.0f, s->desync_count ? hud_rgb(HUD_ACCENT, 255) : dim, 500, 1.0f);
    }
    // A line appears only while exactly one side has asked for a rematch; with both or neither
    // there is nothing to wait for.
    if (s->own_rematch && !s->peer_rematch) {
        hud_label(game, "another duel demanded. awaiting an answer", 15.0f, dim, 500, 1.0f);
    } else if (s->peer_rematch && !s->own_rematch) {
        hud_label(game, "the other party demands another duel", 15.0f, menu_warm_white(255), 500, 1.0f);
    }
    Lyt__CloseElement();
}

void hud_draw(VovurovGame* game, f32 time) {
    // This check covers the calls below as well: hud_card opens elements without testing for a UI
    // system itself.
    if (!game->ui) return;
    f32 inset[4];
    window_safe_area(inset);  // top, left, bottom, right

    UIElementDecl shade = {};
    shade.id = menu_id("HudShade", 0, 0);
    hud_float_on_root(&shade, LYT_ATTACH_POINT_LEFT_TOP, 0.0f, 0.0f);
    // A z index below zero puts the shade behind the rest of the HUD.
    shade.floating.z_index = -1;
    shade.layout.sizing = Lyt_Sizing{menu_grow(), menu_grow()};
    shade.gradient.kind = HUD_GRADIENT_LINEAR;
    shade.gradient.angle = 0.0f;
    shade.gradient.stop_count = 2;
    shade.gradient.stops[0] = UIGradientStop{0.0f, (f32)HUD_NAVY[0], (f32)HUD_NAVY[1], (f32)HUD_NAVY[2], 110.0f};
    // Both stops share the same navy and differ only in alpha, 110 down to 0, so the shade thins
    // out without changing hue.
    shade.gradient.stops[1] = UIGradientStop{0.24f, (f32)HUD_NAVY[0], (f32)HUD_NAVY[1], (f32)HUD_NAVY[2], 0.0f};
    Lyt__OpenElement();
    ui_configure(&shade, __FILE__, __LINE__);
    Lyt__CloseElement();

    if (game->match.mode == 0) {
        char clock[16];
        hud_timer_text(clock, sizeof clock, game->match.timer);
        // Uses the clock's own rounding so that the colour changes together with the digits: 600
        // ticks give 659 and read "0:10" in the accent colour, while 601 give 660 and read "0:11".
        const b32 short_time = game->match.timer + 59 < 660;  // ten seconds or less
        UIElementDecl d = {};
        d.id = menu_id("HudTimer", 0, 0);
        hud_float_on_root(&d, LYT_ATTACH_POINT_CENTER_TOP, 0.0f, inset[0] + 18.0f);
        Lyt__OpenElement();
        ui_configure(&d, __FILE__, __LINE__);
        hud_label(game, clock, 48.0f, short_time ? hud_rgb(HUD_ACCENT, 255) : menu_warm_white(255), 700, 3.0f);
        Lyt__CloseElement();
    }

    // The study menu lies over the cards' place and lists both damages itself: the cards wait.
    if (!lab_menu_shown(game)) {
        UIElementDecl cards = {};
        cards.id = menu_id("HudCards", 0, 0);
        hud_float_on_root(&cards, LYT_ATTACH_POINT_CENTER_BOTTOM, 0.0f, -(inset[2] + 16.0f));
        cards.layout.childGap = 160;
        Lyt__OpenElement();
        ui_configure(&cards, __FILE__, __LINE__);
        hud_card(game, 0, time);
        hud_card(game, 1, time);
        Lyt__CloseElement();
    }

    hud_banner(game);
    hud_net_status(game);
    hud_debug_draw(game);  // nothing unless F3 switched it on
}
