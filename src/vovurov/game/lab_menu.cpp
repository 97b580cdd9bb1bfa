// The study menu: four tabs of rows that set the dummy's options, save, load and reset, run the
// take recorder and the drills, and leave the study.
#include <stdio.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/sfx.h"

// Turns a tab and a row index into a row id, and from that id gets the row's label, value text,
// left/right change and confirm action. lab_menu drives one frame: it applies key and pad moves to
// menu_tab and menu_row, lays out the panel, which may report mouse clicks, and acts on the
// outcome once the layout is closed. The options live in game->lab, so the code that steps a value
// and the code that prints it share one state. A row id of 0 means that nothing was chosen.
#define LAB_MENU_WIDTH 560.0f

// The rows of each tab, in order: CPU, RECORD, DRILLS, GENERAL.
static const char* const LAB_TAB_NAMES[LAB_MENU_TABS] = {"CPU", "RECORD", "DRILLS", "GENERAL"};
// A tab's rows are a consecutive run of row ids starting here, because lab_tab_row adds the index
// to the first id. A new row has to join its tab's run and be counted in LAB_TAB_ROW_COUNT.
static const i32 LAB_TAB_FIRST_ROW[LAB_MENU_TABS] = {LAB_ROW_CPU_BEHAVIOUR, LAB_ROW_RECORD_VOVUROV,
                                                     LAB_ROW_DRILL_LAND_CANCEL, LAB_ROW_INFO_PANEL};
static const i32 LAB_TAB_ROW_COUNT[LAB_MENU_TABS] = {7, 5, 5, 6};

// The name tables are indexed by the stored option value, so their order has to follow the option
// constants. An option without a name would leave a null pointer in its table, and lab_name_of
// would hand it on.
static const char* const LAB_BEHAVIOUR_NAMES[LAB_CPU_BEHAVIOURS] = {"HUMAN", "STAND", "SHIELD", "CROUCH", "JUMP"};
static const char* const LAB_DI_NAMES[LAB_DI_OPTIONS] = {"NONE", "IN", "OUT", "UP", "DOWN", "RANDOM"};
static const char* const LAB_TECH_NAMES[LAB_TECH_OPTIONS] = {"MISS", "IN PLACE", "TOWARD", "AWAY", "RANDOM"};
static const char* const LAB_AFTER_NAMES[LAB_AFTER_OPTIONS] = {"NONE", "JUMP", "NAIR", "DODGE", "UP B"};
static const char* const LAB_OOS_NAMES[LAB_OOS_OPTIONS] = {"NONE",      "JUMP", "GRAB", "SPOT DODGE",
                                                           "ROLL AWAY", "NAIR", "UP B"};

// A tab outside the table has 0 rows, which also makes lab_tab_row give 0 for it.
i32 lab_tab_row_count(i32 tab) { return tab >= 0 && tab < LAB_MENU_TABS ? LAB_TAB_ROW_COUNT[tab] : 0; }

// Gives 0 for an index outside the tab: index 5 of the five RECORD rows gives 0, index 4 gives the
// first id plus 4. lab_menu takes 0 as no choice, so a real row may not have that id.
i32 lab_tab_row(i32 tab, i32 index) {
    if (index < 0 || index >= lab_tab_row_count(tab)) return 0;
    return LAB_TAB_FIRST_ROW[tab] + index;
}

const char* lab_row_label(i32 row) {
    switch (row) {
        case LAB_ROW_CPU_BEHAVIOUR: return "CPU BEHAVIOUR";
        case LAB_ROW_CPU_DI: return "CPU DI";
        case LAB_ROW_CPU_TECH: return "CPU TECH";
        case LAB_ROW_AFTER_HITSTUN: return "AFTER HITSTUN";
        case LAB_ROW_OUT_OF_SHIELD: return "OUT OF SHIELD";
        case LAB_ROW_CPU_PERCENT: return "CPU PERCENT";
        case LAB_ROW_YOUR_PERCENT: return "YOUR PERCENT";
        case LAB_ROW_INFO_PANEL: return "INFO PANEL";
        case LAB_ROW_ACTIONABLE_FLASH: return "ACTIONABLE FLASH";
        case LAB_ROW_SAVE_STATE: return "SAVE STATE";
        case LAB_ROW_LOAD_STATE: return "LOAD STATE";
        case LAB_ROW_RESET_POSITIONS: return "RESET POSITIONS";
        case LAB_ROW_RECORD_VOVUROV: return "RECORD VOVUROV";
        case LAB_ROW_RECORD: return "RECORD";
        case LAB_ROW_PLAY: return "PLAY";
        case LAB_ROW_LOOP_PLAYBACK: return "LOOP PLAYBACK";
        case LAB_ROW_CLEAR_RECORDING: return "CLEAR RECORDING";
        case LAB_ROW_DRILL_LAND_CANCEL: return "LAND-CANCEL";
        case LAB_ROW_DRILL_WAVEDASH: return "WAVEDASH";
        case LAB_ROW_DRILL_LEDGEDASH: return "LEDGEDASH";
        case LAB_ROW_DRILL_TECH_CHASE: return "TECH CHASE";
        case LAB_ROW_END_DRILL: return "END DRILL";
        // Serves LAB_ROW_LEAVE, and also an id that has no case above.
        default: return "LEAVE THE STUDY";
    }
}

// The drill (LabDrillKind) a drill row starts.
static i32 lab_row_drill(i32 row) { return row - LAB_ROW_DRILL_LAND_CANCEL + LAB_DRILL_LAND_CANCEL; }

// Tells rows that left and right can change from rows that act when confirmed. The range test
// leans on the order of the row ids: a row placed between LAB_ROW_CPU_BEHAVIOUR and
// LAB_ROW_ACTIONABLE_FLASH counts as a value and needs a case in lab_option_step.
b32 lab_row_is_value(i32 row) {
    return (row >= LAB_ROW_CPU_BEHAVIOUR && row <= LAB_ROW_ACTIONABLE_FLASH) || row == LAB_ROW_RECORD_VOVUROV ||
           row == LAB_ROW_LOOP_PLAYBACK;
}

// The name at index v of a list of count names; empty for a value outside it.
static const char* lab_name_of(const char* const* names, i32 count, i32 v) {
    return v >= 0 && v < count ? names[v] : "";
}

// Picks a fixed text for most rows and copies it at the end; text longer than the buffer is cut
// and still terminated. Rows with nothing to show give an empty string, which lab_menu_row leaves
// undrawn.
void lab_row_value(const LabState* lab, i32 row, char* out, u32 capacity) {
    if (!out || capacity == 0) return;
    const char* text = "";
    switch (row) {
        case LAB_ROW_CPU_BEHAVIOUR:
            text = lab_name_of(LAB_BEHAVIOUR_NAMES, LAB_CPU_BEHAVIOURS, lab->cpu_behaviour);
            break;
        case LAB_ROW_CPU_DI: text = lab_name_of(LAB_DI_NAMES, LAB_DI_OPTIONS, lab->cpu_di); break;
        case LAB_ROW_CPU_TECH: text = lab_name_of(LAB_TECH_NAMES, LAB_TECH_OPTIONS, lab->cpu_tech); break;
        case LAB_ROW_AFTER_HITSTUN: text = lab_name_of(LAB_AFTER_NAMES, LAB_AFTER_OPTIONS, lab->after_hitstun); break;
        case LAB_ROW_OUT_OF_SHIELD: text = lab_name_of(LAB_OOS_NAMES, LAB_OOS_OPTIONS, lab->out_of_shield); break;
        case LAB_ROW_CPU_PERCENT:
        case LAB_ROW_YOUR_PERCENT:
            // Printed straight into out, since the number has no fixed text to point at; a percent
            // of 45 gives "45%".
            snprintf(out, capacity, "%d%%", row == LAB_ROW_CPU_PERCENT ? lab->cpu_percent : lab->your_percent);
            return;
        case LAB_ROW_INFO_PANEL: text = lab->info_panel ? "ON" : "OFF"; break;
        case LAB_ROW_ACTIONABLE_FLASH: text = lab->actionable_flash ? "ON" : "OFF"; break;
        case LAB_ROW_LOOP_PLAYBACK: text = lab->loop_playback ? "ON" : "OFF"; break;
        case LAB_ROW_RECORD_VOVUROV: text = lab->record_vovurov == LAB_RECORD_P2 ? "P2 (CPU)" : "P1 (YOU)"; break;
        // The four digits are the keyboard shortcuts that lab_hints shows beside the info panel.
        // These rows are not values, so lab_menu_row draws the digit as a key hint.
        case LAB_ROW_SAVE_STATE: text = "1"; break;
        case LAB_ROW_LOAD_STATE: text = "2"; break;
        case LAB_ROW_RECORD: text = "3"; break;
        case LAB_ROW_PLAY: text = "4"; break;
        case LAB_ROW_DRILL_LAND_CANCEL:
        case LAB_ROW_DRILL_WAVEDASH:
        case LAB_ROW_DRILL_LEDGEDASH:
        // Marks the running drill. The row is still an action, so no arrows are drawn around its
        // ON.
        case LAB_ROW_DRILL_TECH_CHASE: text = lab->drill == lab_row_drill(row) ? "ON" : ""; break;
        default: break;
    }
    snprintf(out, capacity, "%s", text);
}

// (v + step) mod n, kept in 0 .. n - 1.
static i32 lab_wrap(i32 v, i32 step, i32 n) { return ((v + step) % n + n) % n; }

// Changes a value row by step; the lists wrap at both ends and the percents go through
// lab_percent_step. Rows that are not values fall through to the default and stay as they are.
void lab_option_step(VovurovGame* game, i32 row, i32 step) {
    // The two-way rows below flip whatever the step is, so a step of 0 has to stop here or it
    // would toggle them.
    if (step == 0) return;
    LabState* lab = &game->lab;
    switch (row) {
        case LAB_ROW_CPU_BEHAVIOUR: lab->cpu_behaviour = lab_wrap(lab->cpu_behaviour, step, LAB_CPU_BEHAVIOURS); break;
        case LAB_ROW_CPU_DI: lab->cpu_di = lab_wrap(lab->cpu_di, step, LAB_DI_OPTIONS); break;
        case LAB_ROW_CPU_TECH: lab->cpu_tech = lab_wrap(lab->cpu_tech, step, LAB_TECH_OPTIONS); break;
        case LAB_ROW_AFTER_HITSTUN: lab->after_hitstun = lab_wrap(lab->after_hitstun, step, LAB_AFTER_OPTIONS); break;
        case LAB_ROW_OUT_OF_SHIELD: lab->out_of_shield = lab_wrap(lab->out_of_shield, step, LAB_OOS_OPTIONS); break;
        // The second argument is the fighter's index: 1 for the CPU, 0 for the player.
        case LAB_ROW_CPU_PERCENT: lab_percent_step(game, 1, step); break;
        case LAB_ROW_YOUR_PERCENT: lab_percent_step(game, 0, step); break;
        case LAB_ROW_INFO_PANEL: lab->info_panel = !lab->info_panel; break;
        case LAB_ROW_ACTIONABLE_FLASH: lab->actionable_flash = !lab->actionable_flash; break;
        case LAB_ROW_LOOP_PLAYBACK: lab->loop_playback = !lab->loop_playback; break;
        case LAB_ROW_RECORD_VOVUROV:
            lab->record_vovurov = lab->record_vovurov == LAB_RECORD_P2 ? LAB_RECORD_P1 : LAB_RECORD_P2;
            break;
        default: break;
    }
}

// Carries out a confirmed or clicked row. Value rows, CLEAR RECORDING and LEAVE return early; the
// other actions run on to the end, which closes the menu and holds the input of both players.
void lab_menu_activate(VovurovGame* game, i32 row) {
    // Drops 0 and ids outside the list before the sound plays. It also protects the default case
    // below, which would take an unknown id for a drill.
    if (row < LAB_ROW_CPU_BEHAVIOUR || row > LAB_ROW_END_DRILL) return;
    LabState* lab = &game->lab;
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
    // Confirming a value row is the same as one step to the right, and the menu stays open for
    // more changes.
    if (lab_row_is_value(row)) {
        lab_option_step(game, row, 1);
        return;
    }
    switch (row) {
        case LAB_ROW_SAVE_STATE: lab_save_state(game); break;
        case LAB_ROW_LOAD_STATE:
            // The recorder goes idle before the load, so lab_load_state starts with neither a take
            // nor a playback running.
            lab->rec_mode = LAB_REC_IDLE;
            lab_load_state(game);
            break;
        case LAB_ROW_RESET_POSITIONS: lab_reset_positions(game); break;
        case LAB_ROW_LEAVE: select_return(game); return;  // the menu flag stays for the next study match
        case LAB_ROW_RECORD: lab_record(game); break;
        case LAB_ROW_PLAY: lab_play(game); break;
        case LAB_ROW_CLEAR_RECORDING: lab_clear_recording(game); return;  // the menu stays open
        case LAB_ROW_END_DRILL: lab_drill_end(game); break;
        // Just the four drill rows are left here. lab_row_drill keeps the distance from the first
        // one, so the drill rows and the LabDrillKind values have to stand in the same order.
        default: lab_drill_start(game, lab_row_drill(row)); break;
    }
    // The choice closes the menu; the press that made it does not reach the fighters.
    lab->menu_open = 0;
    game->input_hold[0] = game->input_hold[1] = 1;
}

// ---------------------------------------------------------------------------
// Drawing

static Lyt_Color lab_accent(i32 alpha) { return menu_rgba(232, 69, 44, alpha); }

// Opens an element and configures it; the caller adds the children and must end it with
// Lyt__CloseElement, or what follows would nest inside it.
static void lab_open(const UIElementDecl* decl, const char* file, i32 line) {
    Lyt__OpenElement();
    ui_configure(decl, file, line);
}

// A box growing along the row, height high, in colour.
static void lab_bar(f32 height, Lyt_Color colour) {
    UIElementDecl d = {};
    d.layout.sizing.width = menu_grow();
    d.layout.sizing.height = menu_fixed(height);
    d.background = colour;
    lab_open(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

// A click is the release of the left button over the element, not the press.
static b32 lab_clicked(const InputState* input, const UIHoverFlags* hover) {
    return hover->hovered && input && input->keys[INPUT_KEY_MOUSE_LEFT].released;
}

static void lab_menu_heading(VovurovGame* game) {
    menu_column_open(nullptr, 8, 0);
    menu_text(game, "THE STUDY", 48.0f, menu_warm_white(255), 900, 4.0f);
    menu_box(36.0f, 4.0f, lab_accent(255), 0.0f);
    menu_text(game, "REHEARSAL", 18.0f, menu_warm_white(216), 600, 8.0f);
    Lyt__CloseElement();
}

// The tab bar; the tab clicked this frame, or -1.
static i32 lab_menu_tabs(VovurovGame* game, const InputState* input) {
    const LabState* lab = &game->lab;
    // -1 stands for no click, since 0 is the CPU tab.
    i32 clicked = -1;
    UIElementDecl bar = {};
    bar.id = menu_id("LabTabs", 0, 0);
    bar.layout.childGap = 24;
    bar.layout.padding.top = 10;
    lab_open(&bar, __FILE__, __LINE__);
    for (i32 t = 0; t < LAB_MENU_TABS; t++) {
        const b32 current = t == lab->menu_tab;
        UIElementDecl tab = {};
        tab.id = menu_id("LabTab", (u32)t, MENU_ID_SEED);
        tab.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        tab.layout.childGap = 6;
        lab_open(&tab, __FILE__, __LINE__);
        // Takes no id, so it has to be asked while the tab's own element is the open one.
        const UIHoverFlags hover = ui_hover_flags(input);
        // The click is just reported: the rows laid out after the tab bar still belong to the old
        // menu_tab, and lab_menu switches once the panel is closed.
        if (lab_clicked(input, &hover)) clicked = t;
        menu_text(game, LAB_TAB_NAMES[t], 20.0f, menu_warm_white(current ? 255 : 127), 700, 3.0f);
        if (current) lab_bar(3.0f, lab_accent(255));
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
    return clicked;
}

// Row index of the current tab; 1 when it was clicked this frame.
static b32 lab_menu_row(VovurovGame* game, const InputState* input, i32 index) {
    LabState* lab = &game->lab;
    const i32 row = lab_tab_row(lab->menu_tab, index);
    // Keyed by the row id and not the index, so the third row of one tab does not share its
    // highlight animation with the third row of another.
    const Lyt_ElementId id = menu_id("LabRow", (u32)row, MENU_ID_SEED);
    // h moves towards 1 on the selected row and 0 elsewhere, and sets the strength of background
    // and texts: the label goes from 0.7 to 1.0.
    const f32 h = ui_anim_value((UISystem*)game->ui, &id, index == lab->menu_row ? 1.0f : 0.0f);

    UIElementDecl d = {};
    d.id = id;
    d.layout.sizing.width = menu_grow();
    d.layout.padding = Lyt_Padding{14, 14, 8, 8};
    d.layout.childGap = 12;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    d.background = lab_accent(menu_alpha(0.9f * h));
    d.corner_radius = Lyt_CornerRadius{3, 3, 3, 3};
    lab_open(&d, __FILE__, __LINE__);
    const UIHoverFlags hover = ui_hover_flags(input);
    // Hovering selects a row just when the pointer has moved; otherwise a resting pointer would
    // take the selection back from the keys each frame.
    if (hover.hovered && game->menu_nav.pointer_moved) lab->menu_row = index;
    const b32 clicked = lab_clicked(input, &hover);

    menu_text(game, lab_row_label(row), 22.0f, menu_warm_white(menu_alpha(0.7f + 0.3f * h)), 700, 2.0f);
    menu_spacer();
    char value[32];
    lab_row_value(lab, row, value, sizeof value);
    if (lab_row_is_value(row)) {
        // Holds the longest case: 31 bytes of value, 4 spaces, two arrows of 3 bytes each in UTF-8
        // and the terminator make 42.
        char framed[48];
        if (index == lab->menu_row) snprintf(framed, sizeof framed, "‹  %s  ›", value);
        else snprintf(framed, sizeof framed, "%s", value);
        menu_text(game, framed, 22.0f, menu_warm_white(menu_alpha(0.8f + 0.2f * h)), 600, 2.0f);
    } else if (value[0]) {
        menu_hint(game, value, "", 0, 0.6f + 0.4f * h);
    }
    Lyt__CloseElement();
    return clicked;
}

// One line of the key hints.
static void lab_hint_line_open() {
    UIElementDecl d = {};
    d.layout.childGap = 20;
    lab_open(&d, __FILE__, __LINE__);
}

// The key hints, in two lines so that the pad's longer names fit the panel.
static void lab_menu_hints(VovurovGame* game) {
    // The pad flag picks the key names. The arrow hints are the same for both devices.
    const b32 pad = game->pad_mode != 0;
    UIElementDecl d = {};
    d.id = menu_id("LabHints", 0, 0);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childGap = 8;
    d.layout.padding.top = 10;
    lab_open(&d, __FILE__, __LINE__);
    lab_hint_line_open();
    menu_hint(game, pad ? "LB RB" : "Q E", "TAB", pad, 1.0f);
    menu_hint(game, "↑↓", "CHOOSE", 0, 1.0f);
    menu_hint(game, "←→", "CHANGE", 0, 1.0f);
    Lyt__CloseElement();
    lab_hint_line_open();
    menu_hint(game, pad ? "A" : "J", "SO BE IT", pad, 1.0f);
    menu_hint(game, pad ? "START" : "TAB", "CLOSE", pad, 1.0f);
    Lyt__CloseElement();
    Lyt__CloseElement();
}

// Runs one frame of the menu. game->menu_nav is read here and not filled, so it must already hold
// this frame's moves.
void lab_menu(VovurovGame* game, const InputState* input) {
    // An all-released input stands in for null, so the key reads below need no check.
    static const InputState none = {};
    if (!input) input = &none;
    LabState* lab = &game->lab;

    // Tabs, then rows, then the selected row's value.
    const i32 tab_step = menu_step_tab(input);
    // Brought into range before use, since a bad tab would have 0 rows and lab_wrap takes a
    // remainder by that count.
    if (lab->menu_tab < 0 || lab->menu_tab >= LAB_MENU_TABS) lab->menu_tab = 0;
    if (tab_step != 0) {
        // Wraps both ways: from tab 0 a step of -1 gives (-1 % 4 + 4) % 4 = 3, the last tab.
        lab->menu_tab = lab_wrap(lab->menu_tab, tab_step, LAB_MENU_TABS);
        lab->menu_row = 0;
    }
    const i32 n = lab_tab_row_count(lab->menu_tab);
    if (lab->menu_row < 0 || lab->menu_row >= n) lab->menu_row = 0;
    if (game->menu_nav.vertical != 0) {
        lab->menu_row = lab_wrap(lab->menu_row, game->menu_nav.vertical, n);
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    // Called whichever row is selected, so menu_stick follows the stick on action rows too.
    const i32 value_step = menu_step_x(&lab->menu_stick, input);
    // Read after the tab and row moves, so a value step or a confirm in the same frame goes to the
    // new row.
    const i32 selected = lab_tab_row(lab->menu_tab, lab->menu_row);
    if (value_step != 0 && lab_row_is_value(selected)) {
        lab_option_step(game, selected, value_step);
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    i32 chosen = game->menu_nav.confirm || input->keys[INPUT_KEY_J].pressed ? selected : 0;

    i32 tab_clicked = -1;
    // Without a UI nothing is drawn, but the key and pad choice above still takes effect below.
    if (game->ui) {
        UIElementDecl panel = {};
        panel.id = menu_id("LabMenu", 0, 0);
        menu_float_on_root(&panel, 6, 0);
        panel.floating.attach_points.element = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_LEFT_CENTER;
        panel.floating.attach_points.parent = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_LEFT_CENTER;
        panel.floating.offset = Lyt_Vector2{96.0f, 0.0f};
        panel.layout.sizing.width = menu_fixed(LAB_MENU_WIDTH);
        panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        panel.layout.padding = Lyt_Padding{32, 32, 28, 28};
        panel.layout.childGap = 14;
        panel.background = menu_rgba(10, 14, 34, 215);
        panel.corner_radius = Lyt_CornerRadius{6, 6, 6, 6};
        lab_open(&panel, __FILE__, __LINE__);
        lab_menu_heading(game);
        tab_clicked = lab_menu_tabs(game, input);
        UIElementDecl rows = {};
        rows.id = menu_id("LabRows", 0, 0);
        rows.layout.sizing.width = menu_grow();
        rows.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        rows.layout.childGap = 2;
        lab_open(&rows, __FILE__, __LINE__);
        for (i32 i = 0; i < n; i++) {
            // A clicked row replaces the one chosen by key. It is only noted here, so that the
            // action runs after the layout is complete.
            if (lab_menu_row(game, input, i)) chosen = lab_tab_row(lab->menu_tab, i);
        }
        Lyt__CloseElement();
        lab_menu_hints(game);
        Lyt__CloseElement();
    }

    // A tab clicked wins over a row chosen in the same frame.
    if (tab_clicked >= 0) {
        lab->menu_tab = tab_clicked;
        lab->menu_row = 0;
    } else if (chosen != 0) {
        lab_menu_activate(game, chosen);
    }
}
