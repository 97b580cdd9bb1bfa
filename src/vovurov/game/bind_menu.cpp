// The binding editor ("THE HANDS") inside the settings panel: four tabs (each player's keyboard and
// gamepad), the column of buttons and the column of movement, the capture of the next key or button
// for a slot, the tab's default binds, and the names shown for keys, buttons and actions.
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/sfx.h"

// Counts the closing zero, so a longer key name is cut to 23 bytes.
#define BIND_NAME_BYTES 24

static const char* const BIND_TAB_NAMES[BIND_TAB_COUNT] = {"P1 KEYBOARD", "P1 GAMEPAD", "P2 KEYBOARD", "P2 GAMEPAD"};
// Slots 0 to 5 exist in both the key and the pad record, so this column serves all four tabs. The
// last two entries are commands and index no record.
static const i32 BIND_BUTTON_SLOTS[] = {0, 1, 2, 3, 4, 5, BIND_SLOT_RESTORE, BIND_SLOT_WITHDRAW};
static const i32 BIND_MOVE_SLOTS[] = {6, 7, 8, 9, 10, 11, 12, 13, 14};

// Returns text the caller must not free. The dash stands for an unbound or nameless key, and
// binds_column_draw compares against that exact text to choose how the value looks.
const char* key_name(i32 key) {
    static const char* const ARROWS[4] = {"↑", "↓", "←", "→"};
    static const char* const MODIFIERS[6] = {"L SHIFT", "R SHIFT", "L CTRL", "R CTRL", "L ALT", "R ALT"};
    static const char* const MARKS[11] = {"[", "]", "`", "-", "=", ";", "'", ",", ".", "/", "\\"};
    if (key < 0 || key >= (i32)INPUT_KEY_COUNT) return "—";
    if (key >= (i32)INPUT_KEY_UP && key <= (i32)INPUT_KEY_UP + 3) return ARROWS[key - (i32)INPUT_KEY_UP];
    if (key >= 63 && key <= 68) return MODIFIERS[key - 63];
    // The tables are tied to the engine's key numbers: 72 is "[" and 82 the backslash. A key added
    // past 82 would need its own entry here, as only the count check above bounds the index.
    if (key >= 72) return MARKS[key - 72];
    // The engine's names in capitals, made once (they never change).
    static char upper[INPUT_KEY_COUNT][BIND_NAME_BYTES];
    char* out = upper[key];
    if (!out[0]) {
        const char* name = input_key_name((u32)key);
        // The buffer stays empty here, so the next call asks the engine again.
        if (!name) return "—";
        u32 i = 0;
        // Stops one byte early to leave room for the zero. Only ASCII letters change: 'a' (97)
        // becomes 'A' (65).
        for (; name[i] && i + 1 < BIND_NAME_BYTES; i++) out[i] = name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i];
        out[i] = 0;
    }
    return out;
}

const char* pad_button_name(i32 button) {
    static const char* const NAMES[INPUT_PAD_BUTTON_COUNT] = {
        "A",     "B",           "X",           "Y",        "LB",         "RB",         "LT",          "RT", "—",
        "START", "L-STICK CLICK", "R-STICK CLICK", "D-PAD UP", "D-PAD DOWN", "D-PAD LEFT", "D-PAD RIGHT", "—"};
    return button >= 0 && button < (i32)INPUT_PAD_BUTTON_COUNT ? NAMES[button] : "—";
}

const char* bind_action_name(i32 slot) {
    static const char* const NAMES[BIND_KEY_SLOTS] = {
        "ATTACK",      "SPECIAL",    "JUMP",         "SHIELD",       "GRAB",        "PAUSE",     "UP",          "DOWN",
        "LEFT",        "RIGHT",      "TILT / WALK",  "C-STICK UP",   "C-STICK DOWN", "C-STICK LEFT", "C-STICK RIGHT"};
    if (slot >= 0 && slot < BIND_KEY_SLOTS) return NAMES[slot];
    // Every slot outside the record other than the restore command reads as WITHDRAW, so pass no
    // other number.
    return slot == BIND_SLOT_RESTORE ? "RESTORE THE ORIGINAL RULES" : "WITHDRAW";
}

// Points out at a static list and returns its length. Callers must go by the length: for the
// movement column of a gamepad tab it is 0 although the pointer is set.
u32 binds_column_slots(i32 tab, i32 column, const i32** out) {
    if (column == 0) {
        *out = BIND_BUTTON_SLOTS;
        return sizeof BIND_BUTTON_SLOTS / sizeof BIND_BUTTON_SLOTS[0];
    }
    *out = BIND_MOVE_SLOTS;
    return (tab & 1) ? 0u : (u32)(sizeof BIND_MOVE_SLOTS / sizeof BIND_MOVE_SLOTS[0]);
}

// The tab's record as slots: 15 keys or 6 buttons.
static i32* binds_record(VovurovSettings* s, i32 tab, u32* count) {
    // Bit 0 of the tab chooses the gamepad and bit 1 the second player, so tab 3 is P2's gamepad.
    // The order of BIND_TAB_NAMES depends on this.
    const b32 second = (tab & 2) != 0;
    if (tab & 1) {
        *count = BIND_PAD_SLOTS;
        // The record is read as an array from its first field, so its fields must stay consecutive
        // i32 values in slot order. The pointer leads into the settings themselves: a write
        // through it changes the bind.
        return &(second ? s->pad_p2 : s->pad_p1).attack;
    }
    *count = BIND_KEY_SLOTS;
    return &(second ? s->keys_p2 : s->keys_p1).attack;
}

// Binds by swapping, so that no action silently shares a key: whoever held the new value receives
// the slot's old one. With 10 in slot 0 and 12 in slot 2, assigning 12 to slot 0 leaves 10 in slot
// 2. If the slot was unbound, the former holder becomes unbound.
void binds_assign(VovurovSettings* settings, i32 tab, i32 slot, i32 value) {
    u32 count = 0;
    i32* record = binds_record(settings, tab, &count);
    // Drops the command slots, and the movement slots on a gamepad tab, before they can index past
    // the record.
    if (slot < 0 || (u32)slot >= count) return;
    const i32 old = record[slot];
    // The keyboard is shared by both players; a pad is one player's.
    i32* others[2] = {record, nullptr};
    if ((tab & 1) == 0) {
        u32 n = 0;
        // Tabs 0 and 2 are the two keyboards. Both have as many slots as the edited record, so
        // count serves for each and n is not needed.
        others[0] = binds_record(settings, 0, &n);
        others[1] = binds_record(settings, 2, &n);
    }
    for (i32* other : others) {
        if (!other) continue;
        for (u32 i = 0; i < count; i++) {
            // The edited slot is told apart by address, because its record is also one of those
            // searched.
            if (&other[i] != &record[slot] && other[i] == value) other[i] = old;
        }
    }
    record[slot] = value;
}

// Cancelling is tested first and on every device, so a pad's BACK also ends a keyboard capture.
// When several keys go down in one frame, the lowest number wins.
i32 bind_capture(const InputState* input, b32 gamepad) {
    if (input->keys[INPUT_KEY_ESCAPE].pressed) return BIND_CAPTURE_CANCEL;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        if (input->pads[p].connected && input->pads[p].buttons[INPUT_PAD_BACK].pressed) return BIND_CAPTURE_CANCEL;
    }
    if (!gamepad) {
        for (u32 k = 0; k < INPUT_KEY_COUNT; k++) {
            // Mouse buttons cannot be bound. The range test needs their key numbers to be
            // consecutive.
            if (k == INPUT_KEY_ESCAPE || (k >= INPUT_KEY_MOUSE_LEFT && k <= INPUT_KEY_MOUSE_MIDDLE)) continue;
            if (input->keys[k].pressed) return (i32)k;
        }
        return BIND_CAPTURE_NONE;
    }
    // Any connected pad answers, not only the tab player's.
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        const InputPadState* pad = &input->pads[p];
        if (!pad->connected) continue;
        for (u32 b = 0; b < INPUT_PAD_BUTTON_COUNT; b++) {
            // BACK has already cancelled above; GUIDE is passed over and can never become a bind.
            if (b == INPUT_PAD_BACK || b == INPUT_PAD_GUIDE) continue;
            if (pad->buttons[b].pressed) return (i32)b;
        }
    }
    return BIND_CAPTURE_NONE;
}

void binds_activate(VovurovGame* game, i32 slot) {
    if (slot == BIND_SLOT_WITHDRAW) {
        settings_leave(game);
        return;
    }
    if (slot == BIND_SLOT_RESTORE) {
        // Tabs 0 and 1 give player 0, tabs 2 and 3 player 1.
        const i32 player = (game->bind_tab >> 1) & 1;
        if (game->bind_tab & 1) pad_binds_default(&game->profile.settings, player);
        else key_binds_default(&game->profile.settings, player);
        game->settings_dirty = 1;
        settings_apply(game);
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
        return;
    }
    // A slot of 0 or more marks a capture in progress; binds_capture_step then finishes it and
    // sets the slot back to -1.
    game->rebind_slot = slot;
    game->rebind_armed = 0;
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
}

void binds_capture_step(VovurovGame* game, const InputState* input) {
    // The press that chose the slot is never its new bind.
    if (!game->rebind_armed) {
        game->rebind_armed = 1;
        return;
    }
    const i32 c = bind_capture(input, (game->bind_tab & 1) != 0);
    // The capture stays open until something is pressed; there is no time limit.
    if (c == BIND_CAPTURE_NONE) return;
    if (c == BIND_CAPTURE_CANCEL) {
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_BACK);
    } else {
        binds_assign(&game->profile.settings, game->bind_tab, game->rebind_slot, c);
        settings_changed(game);
    }
    // Reached after a cancel as well as after a new bind. As -1 matches no row, the prompt
    // disappears.
    game->rebind_slot = -1;
}

// The order matters: tab, then column, then cursor, since each decides the range of the next.
// Confirm comes last and so acts on the row the cursor has just reached.
void binds_input(VovurovGame* game, const InputState* input) {
    i32* column = settings_binds_column(game);
    const i32 tab_step = menu_step_tab(input);
    if (tab_step != 0) {
        // The second modulo brings a negative step back into range: from tab 0 a step of -1 gives
        // (-1 + 4) % 4 = 3.
        game->bind_tab = ((game->bind_tab + tab_step) % BIND_TAB_COUNT + BIND_TAB_COUNT) % BIND_TAB_COUNT;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    const b32 pad_tab = (game->bind_tab & 1) != 0;
    // A gamepad tab has no movement column: the cursor may come back from it, never go to it.
    if (menu_step_x(settings_stick(game), input) != 0 && (*column == 1 || !pad_tab)) {
        *column = 1 - *column;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    // A tab step can arrive here from the movement column of a keyboard. That column has no rows
    // on a gamepad tab, and the modulo by rows below would divide by zero.
    if (*column != 0 && pad_tab) *column = 0;
    if (*column != 0) *column = 1;
    const i32* slots = nullptr;
    const i32 rows = (i32)binds_column_slots(game->bind_tab, *column, &slots);
    // The columns differ in length: row 8 of the movement column becomes row 7 among the eight
    // buttons.
    if (game->settings_cursor >= rows) game->settings_cursor = rows - 1;
    if (game->settings_cursor < 0) game->settings_cursor = 0;
    const i32 v = game->menu_nav.vertical;
    if (v != 0) {
        game->settings_cursor = ((game->settings_cursor + v) % rows + rows) % rows;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    if (game->menu_nav.confirm) {
        binds_activate(game, slots[game->settings_cursor]);
        // Leaves before the back test, so one frame cannot run settings_leave twice.
        return;
    }
    if (game->menu_nav.back) settings_leave(game);
}

// ---------------------------------------------------------------------------
// Drawing

static void binds_el(const UIElementDecl* decl, const char* file, i32 line) {
    // The element stays open for its children; each caller must close it with its own
    // Lyt__CloseElement.
    Lyt__OpenElement();
    ui_configure(decl, file, line);
}

static Lyt_Color binds_accent(i32 alpha) {
    return menu_rgba(SETTINGS_ACCENT_R, SETTINGS_ACCENT_G, SETTINGS_ACCENT_B, alpha);
}

// Returns the tab clicked in this frame or -1, and leaves bind_tab as it is; switching is up to
// the caller.
i32 binds_tabs_draw(VovurovGame* game, const InputState* input) {
    i32 clicked = -1;
    UIElementDecl bar = {};
    bar.id = menu_id("SettingsTabs", 0, 0);
    bar.layout.padding = Lyt_Padding{12, 0, 2, 12};
    bar.layout.childGap = 26;
    binds_el(&bar, __FILE__, __LINE__);
    for (i32 t = 0; t < BIND_TAB_COUNT; t++) {
        const b32 current = t == game->bind_tab;
        UIElementDecl tab = {};
        tab.id = menu_id("SettingsTab", (u32)t, MENU_ID_SEED);
        tab.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        tab.layout.childGap = 4;
        binds_el(&tab, __FILE__, __LINE__);
        const UIHoverFlags hover = ui_hover_flags(input);
        if (hover.hovered && input->keys[INPUT_KEY_MOUSE_LEFT].released) clicked = t;
        menu_text(game, BIND_TAB_NAMES[t], 20.0f, menu_warm_white(current ? 255 : 127), 700, 3.0f);
        UIElementDecl line = {};
        line.layout.sizing.width = menu_grow();
        line.layout.sizing.height = menu_fixed(3.0f);
        // Every tab gets the line, transparent when not current, so the tabs keep the same height
        // as the choice moves.
        line.background = binds_accent(current ? 255 : 0);
        binds_el(&line, __FILE__, __LINE__);
        Lyt__CloseElement();
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
    return clicked;
}

// A section header of a column (an empty text is only the gap).
static void binds_section(VovurovGame* game, const char* text, b32 first) {
    UIElementDecl d = {};
    d.layout.padding = Lyt_Padding{12, 0, (u16)(first ? 0 : 12), 4};
    if (!text[0]) d.layout.sizing.height = menu_fixed(16.0f);  // an empty box takes no padding
    binds_el(&d, __FILE__, __LINE__);
    if (text[0]) menu_text(game, text, 18.0f, menu_warm_white(140), 600, 4.0f);
    Lyt__CloseElement();
}

// The key or button a slot shows. Escape pauses whatever the binds say, and so does a pad's START:
// an unbound PAUSE names that one.
static i32 binds_shown(i32 slot, i32 bound, b32 pad_tab) {
    // Changes what is displayed, not the record: PAUSE stays unbound in the settings. Other
    // unbound slots pass through and end up as a dash.
    if (slot != BIND_SLOT_PAUSE || bound >= 0) return bound;
    return pad_tab ? (i32)INPUT_PAD_START : (i32)INPUT_KEY_ESCAPE;
}

// Returns the clicked row, not its slot, or -1. The caller needs binds_column_slots to turn the
// row into a slot.
i32 binds_column_draw(VovurovGame* game, const InputState* input, i32 column) {
    const i32* slots = nullptr;
    const u32 rows = binds_column_slots(game->bind_tab, column, &slots);
    const b32 pad_tab = (game->bind_tab & 1) != 0;
    u32 count = 0;
    const i32* record = binds_record(&game->profile.settings, game->bind_tab, &count);
    i32 clicked = -1;

    UIElementDecl col = {};
    col.id = menu_id("SettingsCol", (u32)column, MENU_ID_SEED);
    col.layout.sizing.width = menu_grow();
    col.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    col.layout.childGap = 2;
    binds_el(&col, __FILE__, __LINE__);
    for (u32 r = 0; r < rows; r++) {
        const i32 s = slots[r];
        if (r == 0) binds_section(game, column == 0 ? "BUTTONS" : "MOVEMENT", 1);
        else if (s == 11) binds_section(game, "C-STICK", 0);
        else if (s == BIND_SLOT_RESTORE) binds_section(game, "", 0);

        SettingsValue value = {};
        if (s == game->rebind_slot) {
            value.kind = SETTINGS_VALUE_PROMPT;
            value.text = pad_tab ? "PRESS A BUTTON" : "PRESS A KEY";
        } else if (s < (i32)count) {
            // The command slots lie past count and skip this, keeping the zeroed value.
            const i32 bound = binds_shown(s, record[s], pad_tab);
            value.text = pad_tab ? pad_button_name(bound) : key_name(bound);
            value.kind = strcmp(value.text, "—") != 0 ? SETTINGS_VALUE_CHIP : SETTINGS_VALUE_TEXT;
        }
        const char* key = s == BIND_SLOT_RESTORE ? "SettingsBindReset" : s == BIND_SLOT_WITHDRAW ? "SettingsBindBack" : "SettingsBind";
        // Bind rows share one key and need the slot to keep their ids apart; the two commands have
        // keys of their own.
        const u32 offset = s < BIND_SLOT_RESTORE ? (u32)s : 0u;
        // Both columns share one cursor, so the row alone would mark a row in each.
        const b32 selected = column == *settings_binds_column(game) && (i32)r == game->settings_cursor;
        const SettingsRowResult res = settings_row_draw(game, input, key, offset, selected, bind_action_name(s), value);
        // While a capture runs, the pointer must not move the selection away from the waiting
        // slot.
        if (game->rebind_slot < 0 && res.pointer_select) {
            *settings_binds_column(game) = column;
            game->settings_cursor = (i32)r;
        }
        if (res.clicked) clicked = (i32)r;
    }
    Lyt__CloseElement();
    return clicked;
}

void binds_pad_panel(VovurovGame* game, const InputState* input, i32 player) {
    UIElementDecl d = {};
    d.id = menu_id("SettingsPadPanel", 0, 0);
    d.layout.sizing.width = menu_grow();
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.padding.left = 12;
    d.layout.childGap = 8;
    binds_el(&d, __FILE__, __LINE__);
    menu_text(game, "STICKS", 18.0f, menu_warm_white(140), 600, 4.0f);
    menu_text(game, "LEFT STICK  MOVE", 20.0f, menu_warm_white(204), 600, 2.0f);
    menu_text(game, "RIGHT STICK  C-STICK", 20.0f, menu_warm_white(204), 600, 2.0f);
    // A fully transparent box that serves as an 8 unit gap.
    menu_box(1.0f, 8.0f, menu_warm_white(0), 0.0f);
    menu_text(game, "A trigger on SHIELD keeps light shield.", 19.0f, menu_warm_white(178), 500, 1.0f);
    menu_text(game, "BACK cancels a rebind.", 19.0f, menu_warm_white(178), 500, 1.0f);
    menu_box(1.0f, 8.0f, menu_warm_white(0), 0.0f);
    // Reports the pad in the player's own slot, although bind_capture listens to every connected
    // pad.
    const u32 slot = player ? 1u : 0u;
    if (input->pads[slot].connected) {
        menu_text(game, "GAMEPAD CONNECTED", 17.0f, menu_rgba(124, 224, 150, 255), 600, 3.0f);
    } else {
        menu_text(game, "NO GAMEPAD IN THIS SLOT", 17.0f, menu_warm_white(127), 600, 3.0f);
    }
    Lyt__CloseElement();
}
