// The settings panel ("THE RULES"): three volumes, the screen shake, the hit flash, the display mode,
// the way into the binding editor, the original rules and leave. The same panel is SCREEN_SETTINGS
// from the title and a panel over a paused local match; every change acts at once.
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/sfx.h"

// Each frame, settings_screen first passes the input to the key capture, the binding editor or the
// rules list, then lays out the panel, and applies the clicks only after the last element is
// closed. The draw functions report which tab, row or segment was clicked instead of acting on it.
// The cursor, the binding tab, the slot being rebound and the settings live in VovurovGame, so
// what the input step changes already shows in the same frame's drawing. Elements open and close
// in strict pairs, and nesting follows the order of those calls.
#define SETTINGS_WIDTH 620.0f
// Both widths also enter the room calculations in settings_hints and settings_screen. Those write
// the panel's side padding of 26 + 26 as 52, so a new padding has to be carried over there too.
#define SETTINGS_WIDTH_BINDS 860.0f
#define SETTINGS_ROW_HEIGHT 32.0f
// A click can set levels 0 to 10, and settings_value prints a level times ten: seven lit segments
// stand beside "70".
#define SETTINGS_SEGMENTS 10

static Lyt_Color settings_accent(i32 alpha) {
    return menu_rgba(SETTINGS_ACCENT_R, SETTINGS_ACCENT_G, SETTINGS_ACCENT_B, alpha);
}

// Opens an element, configures it and leaves it open, so that children can follow. The caller owes
// one Lyt__CloseElement for each call; without it, whatever is laid out next would land inside
// this element. Callers pass their own __FILE__ and __LINE__, so ui_configure receives the place
// of the declaration and not this helper's.
static void settings_el(const UIElementDecl* decl, const char* file, i32 line) {
    Lyt__OpenElement();
    ui_configure(decl, file, line);
}

// These numbers have to agree with the SETTINGS_ROW_ constants used elsewhere, since the list is
// drawn by counting rows. Any number outside 0 to 7, negative ones included, reads as WITHDRAW.
const char* settings_row_name(i32 row) {
    switch (row) {
        case 0: return "MASTER VOLUME";
        case 1: return "EFFECTS VOLUME";
        case 2: return "MENU VOLUME";
        case 3: return "SCREEN SHAKE";
        case 4: return "HIT FLASH";
        case 5: return "DISPLAY";
        case 6: return "CONTROLS";
        case 7: return "RESTORE THE ORIGINAL RULES";
        default: return "WITHDRAW";
    }
}

// Writes the text for the right side of a row, cut to the buffer and terminated. Rows with nothing
// to show, such as restore and withdraw, yield an empty string, so the caller never reads an unset
// buffer. A null or zero-sized buffer is left alone.
void settings_value(const VovurovGame* game, i32 row, char* out, u32 capacity) {
    if (!out || capacity == 0) return;
    const VovurovSettings* s = &game->profile.settings;
    const char* text = "";
    switch (row) {
        case 0:
        case 1:
        case 2:
        case 3: snprintf(out, capacity, "%d", settings_level_of(game, row) * 10); return;
        case SETTINGS_ROW_HIT_FLASH: text = s->hit_flash ? "ON" : "OFF"; break;
        case SETTINGS_ROW_DISPLAY: text = s->fullscreen ? "FULLSCREEN" : "WINDOWED"; break;
        case SETTINGS_ROW_CONTROLS: text = "›"; break;
        default: break;
    }
    snprintf(out, capacity, "%s", text);
}

// A click counts on release, at the place where the button comes up; where it went down is not
// looked at. Null input means no click.
static b32 settings_released_over(const InputState* input, const UIHoverFlags& hover) {
    return hover.hovered && input && input->keys[INPUT_KEY_MOUSE_LEFT].released;
}

// The ten segments and the number of a level row; the level a clicked segment sets, or -1.
static i32 settings_level_draw(VovurovGame* game, const InputState* input, u32 offset, i32 level, f32 e,
                               const char* text) {
    i32 clicked = -1;
    UIElementDecl value = {};
    value.layout.childGap = 14;
    value.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    settings_el(&value, __FILE__, __LINE__);
    {
        UIElementDecl segs = {};
        segs.layout.childGap = 3;
        settings_el(&segs, __FILE__, __LINE__);
        for (i32 i = 0; i < SETTINGS_SEGMENTS; i++) {
            UIElementDecl seg = {};
            // Ids are spaced 16 apart per row, more than the ten segments need, so no two rows
            // share one: segment 3 of row 2 gets 3 + 2 * 16 = 35, and row 3 starts at 48.
            seg.id = menu_id("SettingsSeg", (u32)i + offset * 16u, MENU_ID_SEED);
            seg.layout.sizing.width = menu_fixed(13.0f);
            seg.layout.sizing.height = menu_fixed(14.0f);
            // The padding leaves a bar 8 high inside a 14 high element. The hover test is made on
            // the outer element, so the clickable area is taller than the visible bar.
            seg.layout.padding.top = 3;
            seg.layout.padding.bottom = 3;
            settings_el(&seg, __FILE__, __LINE__);
            const UIHoverFlags hover = ui_hover_flags(input);
            // Segment i stands for level i + 1, which alone could never reach zero. The first
            // segment therefore switches off when the level is already 1: at level 1 a click on it
            // gives 0, at level 4 it gives 1.
            if (settings_released_over(input, hover)) clicked = i == 0 && level == 1 ? 0 : i + 1;
            UIElementDecl bar = {};
            bar.layout.sizing.width = menu_grow();
            bar.layout.sizing.height = menu_grow();
            // A selected row has the accent as its background, where accent segments would vanish,
            // so the lit ones turn white once the animation is past its middle.
            bar.background = i < level ? (e > 0.5f ? menu_warm_white(255) : settings_accent(255)) : menu_warm_white(45);
            settings_el(&bar, __FILE__, __LINE__);
            Lyt__CloseElement();
            Lyt__CloseElement();
        }
        Lyt__CloseElement();

        UIElementDecl number = {};
        number.layout.sizing.width = menu_fixed(44.0f);
        number.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
        settings_el(&number, __FILE__, __LINE__);
        menu_text(game, text, 21.0f, menu_warm_white(menu_alpha(0.8f + 0.2f * e)), 600, 1.0f);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
    return clicked;
}

// Draws one row of any kind and reports the pointer's part in it without changing the cursor or a
// setting. A release on a segment lies inside the row as well, so it returns both clicked and a
// segment_level; a release elsewhere on the row leaves segment_level at -1.
SettingsRowResult settings_row_draw(VovurovGame* game, const InputState* input, const char* key, u32 offset,
                                    b32 selected, const char* label, const SettingsValue& value) {
    SettingsRowResult out = {0, 0, -1};
    const Lyt_ElementId id = menu_id(key, offset, MENU_ID_SEED);
    // The animated value is kept under the row's id and runs between 0 and 1. The colours below
    // are blended from it, so key and offset together must be unique among the rows on screen, or
    // two rows would share one fade.
    const f32 e = ui_anim_value((UISystem*)game->ui, &id, selected ? 1.0f : 0.0f);

    UIElementDecl row = {};
    row.id = id;
    row.layout.sizing.width = menu_grow();
    row.layout.sizing.height = menu_fixed(SETTINGS_ROW_HEIGHT);
    row.layout.padding.left = 12;
    row.layout.padding.right = 12;
    row.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    row.background = settings_accent(menu_alpha(0.9f * e));
    settings_el(&row, __FILE__, __LINE__);
    const UIHoverFlags hover = ui_hover_flags(input);
    // Hovering selects only in a frame where the pointer moved. Otherwise a mouse resting on the
    // panel would pull the cursor back after each step made with keys or pad.
    out.pointer_select = hover.hovered && game->menu_nav.pointer_moved;
    out.clicked = settings_released_over(input, hover);

    menu_text(game, label, 21.0f, menu_warm_white(menu_alpha(0.7f + 0.3f * e)), 700, 2.0f);
    menu_spacer();
    switch (value.kind) {
        case SETTINGS_VALUE_LEVEL:
            out.segment_level = settings_level_draw(game, input, offset, value.level, e, value.text);
            break;
        case SETTINGS_VALUE_TEXT: {
            char framed[64];
            if (value.framed) snprintf(framed, sizeof framed, "‹  %s  ›", value.text);
            else snprintf(framed, sizeof framed, "%s", value.text);
            menu_text(game, framed, 21.0f, menu_warm_white(menu_alpha(0.8f + 0.2f * e)), 600, 2.0f);
            break;
        }
        case SETTINGS_VALUE_CHIP: {
            UIElementDecl chip = {};
            chip.layout.padding = Lyt_Padding{9, 9, 1, 1};
            chip.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
            chip.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
            chip.corner_radius = Lyt_CornerRadius{4.0f, 4.0f, 4.0f, 4.0f};
            chip.border.color = menu_warm_white(menu_alpha(0.5f + 0.4f * e));
            chip.border.left = chip.border.right = chip.border.top = chip.border.bottom = 1;
            settings_el(&chip, __FILE__, __LINE__);
            menu_text(game, value.text, 19.0f, menu_warm_white(menu_alpha(0.85f + 0.15f * e)), 600, 1.0f);
            Lyt__CloseElement();
            break;
        }
        case SETTINGS_VALUE_PROMPT: {
            // Blinks by thirds of a second: at a screen_time of 0.5 the product 1.5 truncates to
            // 1, which is odd and dim; at 0.7 it is 2 and bright.
            const b32 dim = ((i32)(game->screen_time * 3.0f)) % 2 != 0;
            menu_text(game, value.text, 21.0f, menu_warm_white(dim ? 140 : 255), 900, 2.0f);
            break;
        }
        default: break;
    }
    Lyt__CloseElement();
    return out;
}

// A fixed gap in a column.
static void settings_gap(f32 height) {
    UIElementDecl d = {};
    d.layout.sizing.height = menu_fixed(height);
    settings_el(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

// The rules list; the row clicked this frame (with the segment level in *segment), or -1.
static i32 settings_rows_draw(VovurovGame* game, const InputState* input, i32* segment) {
    i32 clicked = -1;
    for (i32 r = 0; r < SETTINGS_ROW_COUNT; r++) {
        if (r == SETTINGS_ROW_CONTROLS || r == SETTINGS_ROW_RESTORE) settings_gap(10.0f);
        char text[32];
        settings_value(game, r, text, sizeof text);
        const b32 selected = r == game->settings_cursor;
        SettingsValue value = {};
        value.text = text;
        // The comparisons rely on the row order: levels first, then hit flash, display and
        // controls. Restore and withdraw match neither branch and keep the zero-initialised kind.
        // Controls gets no arrows because it opens something instead of stepping through values.
        if (r < SETTINGS_ROW_HIT_FLASH) {
            value.kind = SETTINGS_VALUE_LEVEL;
            value.level = settings_level_of(game, r);
        } else if (r <= SETTINGS_ROW_CONTROLS) {
            value.kind = SETTINGS_VALUE_TEXT;
            value.framed = selected && r != SETTINGS_ROW_CONTROLS;
        }
        const SettingsRowResult res =
            settings_row_draw(game, input, "SettingsRow", (u32)r, selected, settings_row_name(r), value);
        // While a key is being captured the cursor must stay where it is. The selected flag of
        // this row was taken before the change, so its highlight starts in the next frame.
        if (game->rebind_slot < 0 && res.pointer_select) game->settings_cursor = r;
        if (res.clicked) {
            clicked = r;
            *segment = res.segment_level;
        }
    }
    return clicked;
}

static void settings_hints(VovurovGame* game) {
    const b32 pad = game->pad_mode != 0;
    const b32 binds = *settings_binds_open(game);
    UIElementDecl d = {};
    d.id = menu_id("SettingsHints", 0, 0);
    d.layout.padding.left = 4;
    d.layout.padding.top = 14;
    d.layout.childGap = 16;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    settings_el(&d, __FILE__, __LINE__);
    if (game->rebind_slot >= 0) {
        // Bit 0 of bind_tab tells pad tabs (1 and 3) from keyboard tabs (0 and 2). The prompt
        // follows the tab being edited, not the device in use, because that is the device the new
        // binding is awaited from.
        const b32 pad_tab = (game->bind_tab & 1) != 0;
        char prompt[64];
        snprintf(prompt, sizeof prompt, "%s FOR %s", pad_tab ? "PRESS A BUTTON" : "PRESS A KEY",
                 bind_action_name(game->rebind_slot));
        menu_text(game, prompt, 18.0f, settings_accent(255), 700, 3.0f);
        menu_hint(game, pad_tab ? "BACK" : "ESC", "CANCEL", pad_tab, 1.0f);
    } else {
        MenuHintText hints[5];
        u32 n = 0;
        if (binds) hints[n++] = MenuHintText{pad ? "LB RB" : "Q E", "TAB", pad};
        hints[n++] = MenuHintText{binds ? "↑↓←→" : "↑↓", "CHOOSE", 0};
        if (!binds) hints[n++] = MenuHintText{"←→", "CHANGE", 0};
        hints[n++] = MenuHintText{pad ? "A" : "ENTER", binds ? "REASSIGN" : "SO BE IT", pad};
        hints[n++] = MenuHintText{pad ? "B" : "ESC", "WITHDRAW", pad};
        // The panel's width less its padding and the row's own.
        const f32 room = (binds ? SETTINGS_WIDTH_BINDS : SETTINGS_WIDTH) - 52.0f - 4.0f;
        // One scale is worked out for the whole line, so the hints shrink together when a wide
        // font or translation would overflow the room, 620 - 52 - 4 = 564 in the rules list.
        const f32 scale = menu_hints_scale(game, hints, n, 16.0f, room);
        for (u32 i = 0; i < n; i++) menu_hint_scaled(game, hints[i].key, hints[i].action, hints[i].pad, 1.0f, scale);
    }
    Lyt__CloseElement();
}

// The rules list's keyboard and pad input.
static void settings_input(VovurovGame* game, const InputState* input) {
    if (*settings_binds_open(game)) {
        binds_input(game, input);
        return;
    }
    const MenuInput* nav = &game->menu_nav;
    // The binding lists store their clicked row in the same cursor, so coming back from them it
    // may lie outside this list.
    if (game->settings_cursor < 0 || game->settings_cursor >= SETTINGS_ROW_COUNT) game->settings_cursor = 0;
    if (nav->vertical != 0) {
        // In C++ the remainder of a negative number is negative, so the count is added before the
        // second %. One step up from row 0 gives -1, then SETTINGS_ROW_COUNT - 1, the last row.
        game->settings_cursor = ((game->settings_cursor + nav->vertical) % SETTINGS_ROW_COUNT + SETTINGS_ROW_COUNT) %
                                SETTINGS_ROW_COUNT;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    const i32 step = menu_step_x(settings_stick(game), input);
    if (step != 0) settings_adjust(game, game->settings_cursor, step, 0);
    if (nav->confirm) {
        settings_confirm(game, game->settings_cursor);
        // Confirm may already have left the panel or opened the editor, so a back press in the
        // same frame is dropped instead of acting on the new state.
        return;
    }
    if (nav->back) settings_leave(game);
}

// Whether the panel is up: the screen, or the panel over the match.
static b32 settings_shown(const VovurovGame* game) {
    return game->screen == SCREEN_SETTINGS || game->pause_settings_open;
}

void settings_screen(VovurovGame* game, const InputState* input) {
    static const InputState none = {};
    if (!input) input = &none;
    if (!settings_shown(game)) return;

    // A capture takes the whole input of the frame. Otherwise the key being bound, an arrow for
    // instance, would also move the cursor.
    if (game->rebind_slot >= 0) binds_capture_step(game, input);
    else settings_input(game, input);
    // The input step may have closed the panel, so it is asked again before anything is drawn.
    // Without a UI the keys still work and only the drawing is skipped.
    if (!settings_shown(game) || !game->ui) return;

    const b32 binds = *settings_binds_open(game);
    if (game->screen == SCREEN_SETTINGS) {
        menu_shade();
    } else {
        UIElementDecl scrim = {};
        scrim.id = menu_id("SettingsScrim", 0, 0);
        menu_float_on_root(&scrim, 7, 1);
        scrim.background = menu_rgba(6, 8, 20, 150);
        settings_el(&scrim, __FILE__, __LINE__);
        Lyt__CloseElement();
    }

    UIElementDecl panel = {};
    panel.id = menu_id("Settings", 0, 0);
    menu_float_on_root(&panel, 9, 0);
    panel.floating.attach_points.element = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_CENTER_CENTER;
    panel.floating.attach_points.parent = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_CENTER_CENTER;
    panel.layout.sizing.width = menu_fixed(binds ? SETTINGS_WIDTH_BINDS : SETTINGS_WIDTH);
    panel.layout.padding = Lyt_Padding{26, 26, 16, 16};
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.layout.childGap = 2;
    panel.background = menu_rgba(10, 14, 34, 225);
    panel.corner_radius = Lyt_CornerRadius{4.0f, 4.0f, 4.0f, 4.0f};
    settings_el(&panel, __FILE__, __LINE__);

    UIElementDecl header = {};
    header.layout.padding.left = 4;
    header.layout.padding.bottom = 6;
    header.layout.childGap = 14;
    header.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    settings_el(&header, __FILE__, __LINE__);
    const char* title = binds ? "THE HANDS" : "THE RULES";
    menu_text(game, title, 48.0f, menu_warm_white(255), 900, 4.0f);
    menu_box(36.0f, 4.0f, settings_accent(255), 0.0f);
    // The subtitle takes what the title and the bar leave of the panel's width (wide families need
    // all of it).
    const f32 room = (binds ? SETTINGS_WIDTH_BINDS : SETTINGS_WIDTH) - 52.0f - 4.0f - 2.0f * 14.0f - 36.0f -
                     menu_label_width(game, title, (u32)strlen(title), 48.0f, 900, 4.0f);
    menu_text_fit(game, binds ? "WHICH KEY DOES WHAT" : "AS AMENDED", 18.0f, menu_warm_white(216), 600, 8.0f, room);
    Lyt__CloseElement();

    i32 tab_clicked = -1, row_clicked = -1, segment = -1, bind_column = 0;
    if (binds) {
        tab_clicked = binds_tabs_draw(game, input);
        UIElementDecl columns = {};
        columns.layout.sizing.width = menu_grow();
        columns.layout.childGap = 28;
        settings_el(&columns, __FILE__, __LINE__);
        row_clicked = binds_column_draw(game, input, 0);
        // A keyboard tab has two columns of bindings. A pad tab has one, with the pad panel in
        // place of the second, so bind_column stays 0 there.
        if ((game->bind_tab & 1) == 0) {
            const i32 right = binds_column_draw(game, input, 1);
            if (right >= 0) {
                row_clicked = right;
                bind_column = 1;
            }
        } else {
            binds_pad_panel(game, input, (game->bind_tab >> 1) & 1);
        }
        Lyt__CloseElement();
    } else {
        row_clicked = settings_rows_draw(game, input, &segment);
    }
    settings_hints(game);
    Lyt__CloseElement();

    // The pointer's results, only while no key is being captured.
    if (game->rebind_slot >= 0) return;
    if (tab_clicked >= 0) {
        game->bind_tab = tab_clicked;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    } else if (row_clicked >= 0) {
        game->settings_cursor = row_clicked;
        if (!binds) {
            // settings_adjust takes a step, so the chosen level is turned into a difference: level
            // 7 clicked at level 4 gives 3, and the first segment at level 1 gives 0 - 1 = -1.
            // Level 0 is a real choice, which is why "no segment" is -1.
            if (segment >= 0) settings_adjust(game, row_clicked, segment - settings_level_of(game, row_clicked), 0);
            else settings_confirm(game, row_clicked);
        } else {
            const i32* slots = nullptr;
            const u32 n = binds_column_slots(game->bind_tab, bind_column, &slots);
            *settings_binds_column(game) = bind_column;
            // The row index is checked against the column's own count before it is used on the
            // slots, since the two columns and the tabs need not be equally long.
            if ((u32)row_clicked < n) binds_activate(game, slots[row_clicked]);
        }
    }
}
