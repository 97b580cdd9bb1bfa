// The game's screens and menus: the menu kit every screen draws with, the screen and session state
// machine, the title menu, the fighter select and the match overlay. Screens are immediate-mode:
// each frame the current screen declares its elements through the UI system, and the kit's helpers
// declare their part of that tree; pointer and cursor hits are judged against the previous frame's
// boxes. Main lane only; without a UI system (a run with no GPU device) nothing is declared, while
// the state machine, the ticks and the netplay reactions still run.
//
//   vovurov_update_screens(game, input, ticks, dt_c);   // in the game frame, before the stage
//   ... ui_begin_frame ... hud_draw ...
//   screen_draw(game, input, dt);                        // the screen's UI, the toast and the dip
#pragma once

#include "qv/src/engine/ui/layout.h"
#include "qv/src/lib/base.h"

struct VovurovGame;
struct InputState;
struct UIElementDecl;
struct UITextStyle;
struct MenuInput;
struct StageLayout;
struct UITextEdit;
struct VovurovSealState;

// The game's palette (RGBA on the 0-255 scale; alpha 255).
#define MENU_WARM_WHITE_R 250
#define MENU_WARM_WHITE_G 246
#define MENU_WARM_WHITE_B 238
#define MENU_ID_SEED 0x9e3779b9u  // seed of the ids of repeated elements
#define MENU_FONT_FAMILY "vovurov/fonts/barlow_condensed/barlow_condensed.qvt"

Lyt_Color menu_rgba(i32 r, i32 g, i32 b, i32 a);
Lyt_Color menu_warm_white(i32 alpha);  // (250, 246, 238, alpha)
// Warm white dimmed by k (0..1) toward the kit's slate, at alpha: a dimmed label (a menu row not
// chosen, a subtitle) is darker rather than see-through, so that over white clouds or a bright sky
// it keeps its colour and its full shadows (which follow the alpha) and reads as the title does.
Lyt_Color menu_dim_white(f32 k, i32 alpha);
// The same colour as the UI's text-field colours take it: four floats on the 0-255 scale.
void menu_rgba_into(f32 out[4], i32 r, i32 g, i32 b, i32 a);
// A text edit's text; empty for an edit that was never made (a run without a UI).
Lyt_String menu_edit_text(const UITextEdit* edit);
// trunc(255 x clamp01(k)).
i32 menu_alpha(f32 k);
// The kit's entry animation E(delay) = 1 - (1 - clamp01((t - delay) x 3.125))^3 at screen time t.
f32 menu_ease(f32 t, f32 delay);
// The id of an element named by key with index and seed (MENU_ID_SEED for repeated elements).
Lyt_ElementId menu_id(const char* key, u32 index, u32 seed);
// Sizing along one axis: a fixed size, or growing into the parent.
Lyt_SizingAxis menu_fixed(f32 size);
Lyt_SizingAxis menu_grow();
// Floats decl on the layout root at z-index z, growing to the whole screen when grow is set.
void menu_float_on_root(UIElementDecl* decl, i16 z, b32 grow);

// ---------------------------------------------------------------------------
// Menu kit

// Configures the element opened last with decl, recording the declaration site.
void ui_configure(const UIElementDecl* decl, const char* file, i32 line);
// The style of a kit label: the game's family (the UI's current one without it), no wrapping, and
// two navy shadows whose alpha follows the colour's.
void menu_label_style(UITextStyle* out, const VovurovGame* game, f32 size, Lyt_Color colour, u16 weight,
                      f32 letter_spacing);
// One line of text in the game's family with the kit's two navy shadows; text is copied.
void menu_label(VovurovGame* game, const char* text, u32 length, f32 size, Lyt_Color colour, u16 weight,
                f32 letter_spacing);
// menu_label of a NUL-terminated text.
void menu_text(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight, f32 letter_spacing);
// The width a kit label of text takes in the layout (0 without a UI or a font).
f32 menu_label_width(const VovurovGame* game, const char* text, u32 length, f32 size, u16 weight,
                     f32 letter_spacing);
// The least size a shrunk label takes: a part of its own size, and never below a size read at
// 720 lines (a label made smaller than that keeps its own size).
#define MENU_READABLE_SIZE 12.0f
#define MENU_READABLE_PART 0.6f
f32 menu_readable_size(f32 size);
// The size at which a kit label fits in max_width, its letter spacing shrunk with it: size itself
// when it fits at that size, else smaller (families differ in width: what fits in one may not in
// another), but never below menu_readable_size.
f32 menu_fit_size(const VovurovGame* game, const char* text, u32 length, f32 size, u16 weight, f32 letter_spacing,
                  f32 max_width);
// menu_label shrunk to fit in max_width; what does not fit at the readable size is broken at words
// over lines max_width wide. menu_text_fit of a NUL-terminated text.
void menu_label_fit(VovurovGame* game, const char* text, u32 length, f32 size, Lyt_Color colour, u16 weight,
                    f32 letter_spacing, f32 max_width);
void menu_text_fit(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight, f32 letter_spacing,
                   f32 max_width);
// menu_text_fit of the text in capitals (max_width 0: as wide as it is).
void menu_text_upper_fit(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight,
                         f32 letter_spacing, f32 max_width);
// Opens a column (closed by the caller with Lyt__CloseElement) named key (anonymous when null),
// with child gap gap and padding_top above its first child.
void menu_column_open(const char* key, u16 gap, u16 padding_top);
// The page header row: title, accent bar and subtitle, and (with a caption and a tag) "MenuTag".
void menu_header(VovurovGame* game, const char* title, const char* subtitle, f32 title_size, const char* tag_caption);
// The footer row: an optional message, then the key hints at the right edge.
void menu_footer(VovurovGame* game, const char* message, b32 show_withdraw);
// One key hint: the key cap (round for a pad button) and the action.
void menu_hint(VovurovGame* game, const char* key, const char* action, b32 pad, f32 fade);
// A key hint at scale times its size (its cap's padding and its gap scaled alike).
void menu_hint_scaled(VovurovGame* game, const char* key, const char* action, b32 pad, f32 fade, f32 scale);
// One hint of a row: its key, its action and whether its cap is round.
struct MenuHintText {
    const char* key;
    const char* action;
    b32 pad;
};
// The width of a row of hints with gap between them, at their full size.
f32 menu_hints_width(const VovurovGame* game, const MenuHintText* hints, u32 count, f32 gap);
// The scale at which a row of hints with gap between them fits in room: 1 when it fits as it is,
// never below what keeps its letters readable.
f32 menu_hints_scale(const VovurovGame* game, const MenuHintText* hints, u32 count, f32 gap, f32 room);
// The footer row of a page: the optional message, then the hints at the right edge; the message
// takes the room the hints leave.
void menu_footer_hints(VovurovGame* game, const char* message, const MenuHintText* hints, u32 count);
// The page's side padding (menu_page_open), the hints' letter size and the gap between hints.
#define MENU_PAGE_PAD_LEFT 96
#define MENU_PAGE_PAD_RIGHT 64
#define MENU_HINT_SIZE 17.0f
#define MENU_HINT_GAP 28.0f
// A selectable entry of a menu list; 1 when it was chosen this frame.
b32 menu_option(VovurovGame* game, const InputState* input, Lyt_ElementId id, i32 index, const char* label,
                const char* description, b32 enabled, f32 size, f32 fade);
// The same with the description shrunk to fit in description_room (0: as wide as it is).
b32 menu_option_in(VovurovGame* game, const InputState* input, Lyt_ElementId id, i32 index, const char* label,
                   const char* description, b32 enabled, f32 size, f32 fade, f32 description_room);
// The two full-screen shades behind a menu.
void menu_shade();
// An element that grows in both directions.
void menu_spacer();
// The frame's menu navigation from keys, pads and the mouse; updates pad_mode and nav_stick_last.
MenuInput* menu_input_read(MenuInput* out, VovurovGame* game, const InputState* input);
// Moves menu_cursor by the frame's vertical step over count items, wrapping and skipping the items
// whose bit is set in disabled; plays "ui_move" when it moved.
void menu_move_cursor(VovurovGame* game, i32 count, u32 disabled);
// A plain rounded rectangle of fixed size.
void menu_box(f32 width, f32 height, Lyt_Color colour, f32 radius);
// Leaves the match for the screen that precedes a duel of the current session kind.
void match_return(VovurovGame* game);

// ---------------------------------------------------------------------------
// Screen and session state machine

// Once per frame: menu navigation, toasts, the online clients, the other party leaving, the online
// match beginning, the pause, lab-menu and connection-panel gates, and the ticks of the screen.
void vovurov_update_screens(VovurovGame* game, const InputState* input, i32 ticks, f32 dt_c);
// The screen-level UI: the screen's own UI, the toast and the screen dip.
void screen_draw(VovurovGame* game, const InputState* input, f32 dt);
// The common entry of a screen (with its sound: "ui_back" for the title, else "ui_confirm").
void screen_enter(VovurovGame* game, i32 screen);
// The fields every screen change resets, without a sound.
void screen_enter_quiet(VovurovGame* game, i32 screen);
// Ends whatever match or test runs and enters a screen.
void leave_match(VovurovGame* game, i32 screen);
// From a finished match back to the fighter select (an online session goes back to choosing).
void select_return(VovurovGame* game);
// Searches for a new opponent by quick play; nothing without a valid certificate.
void quickplay_again(VovurovGame* game);
// The profile's tag cut to what the session carries (16 characters), NUL-terminated into out
// (NETPLAY_TAG_CHARS + 1 bytes).
void session_tag(const VovurovGame* game, char* out);
// Sets the toast to text for 3.5 s.
void screen_toast(VovurovGame* game, const char* text);
// -1, 0 or 1: a sideways step from D/Right, A/Left, the d-pads and the sticks (a stick push counts
// once when it crosses 0.6; held keeps the last stick direction).
i32 menu_step_x(i32* held, const InputState* input);
// -1, 0 or 1: Q/E and the bumpers.
i32 menu_step_tab(const InputState* input);

#define SCREEN_TOAST_SECONDS 3.5f
#define SCREEN_MSG_PARTY_LEFT "THE OTHER PARTY HAS LEFT THE STONE"
#define SCREEN_MSG_PARTY_LOST "THE OTHER PARTY STOPPED ANSWERING"

// ---------------------------------------------------------------------------
// Title menu

// Draws the title and acts on this frame's choice.
void title_menu(VovurovGame* game, const InputState* input);
// Begins a session of kind (SESSION_KIND_*): duel_enter, and when that sends the player to sign in
// first, the online screen opens on the mark form (mark_form_open, mark_required).
void title_begin_session(VovurovGame* game, i32 kind);

// ---------------------------------------------------------------------------
// Duel entry

// The one doorway into a duel of kind (SESSION_KIND_*): records it in session_kind and opens the
// fighter select afresh; an online kind without a valid seal of the profile's own tag instead sets
// duel_pending and seal_mismatch and opens SCREEN_ONLINE to sign in first.
void duel_enter(VovurovGame* game, i32 kind);
// Back to the title's play list with the cursor on the entry of the session kind.
void title_return_to_play(VovurovGame* game);

// ---------------------------------------------------------------------------
// Fighter select

// What one set of devices asked for this frame.
struct SelectInput {
    f32 move_x, move_y;  // right and down positive
    b32 confirm, back, colour_prev, colour_next, any;
};

extern const char* const CPU_SECOND_NAMES[3];  // "A COUSIN", "A PROFESSIONAL", "A CHAMPION"
struct VovurovBio {
    const char* name;
    const char* epithet;
    const char* description;
};
extern const VovurovBio VOVUROV_BIOS[8];

// Opens the select afresh for the session kind already set: both tokens in hand at their cursors,
// swatches from the costumes, nobody stepped forward.
void vovurov_select_open(VovurovGame* game);
// Runs and draws the select for one frame.
void vovurov_select_screen(VovurovGame* game, const InputState* input, f32 dt);
SelectInput vovurov_select_input(VovurovGame* game, const InputState* input, u32 device, b32 arrows);
// 8 when the second plays (the seven fighters and "BY LOT"), else 7.
u32 select_tile_count(const VovurovGame* game);
// The select's subtitle by the session kind: "THE STUDY", "FACE A SECOND" or "DUEL HERE" at one
// machine, else "CALL OUT" or "SEEK A DUEL"; the stage select shows the same.
const char* session_mode_caption(const VovurovGame* game);
Lyt_Color player_colour(u32 player);
// Last frame's box of id; 0 when the element was not laid out last frame.
b32 select_last_box(Lyt_ElementId id, Lyt_BoundingBox* out);
// 1 when last frame's box of id holds (x, y), its edges included; 0 while it has none.
b32 select_box_contains(Lyt_ElementId id, f32 x, f32 y);
// The text in capitals (ASCII a-z raised), NUL-terminated, alive until the frame ends.
String select_upper(const char* text);
// The last roster tile whose last-frame box holds (x, y), or -1.
i32 select_tile_at(const VovurovGame* game, f32 x, f32 y);
// The tile nearest to (x, y) by last frame's boxes, its centre in centre_x, centre_y; -1 when no
// tile has a box yet.
i32 select_tile_nearest(const VovurovGame* game, f32 x, f32 y, f32* centre_x, f32* centre_y);
// The pieces of the select: a roster tile, a fighter's figure, a player's panel and a token.
void vovurov_select_tile(VovurovGame* game, u32 tile, b32 local);
void vovurov_portrait(Lyt_Color colour, u32 fighter);
void vovurov_select_panel(VovurovGame* game, u32 player, b32 local);
void vovurov_select_token(VovurovGame* game, u32 player, b32 with_cursor);

// ---------------------------------------------------------------------------
// Match overlay

#define OVERLAY_FORM_PAUSE 0
#define OVERLAY_FORM_END 1
#define OVERLAY_FORM_PART 2
// The one menu over a duel: the pause or withdraw prompt, the end menu, or the select's leave prompt.
void match_overlay(VovurovGame* game, const InputState* input, const char* title, const char* subtitle, i32 form);

// ---------------------------------------------------------------------------
// Online lobby and connection panel

#define LOBBY_PORT_DEFAULT 7777       // the host's port, and a join's when the address names none
#define LOBBY_ADDRESS_CHARS 63        // a join's address at most
#define LOBBY_CODE_CHARS 16           // a match code at most
#define LOBBY_CODE_FIELD_ID 7002u     // the panel's text fields (their element ids use these seeds)
#define LOBBY_JOIN_FIELD_ID 7001u
#define LOBBY_LOCALHOST "127.0.0.1"
// The game's text edits (in bytes, one kept for a terminator: 63, 63, 31 and 31 bytes of text).
#define GAME_CODE_EDIT_BYTES 64u
#define GAME_JOIN_EDIT_BYTES 64u
#define GAME_CALLOUT_EDIT_BYTES 32u
#define GAME_MARK_EDIT_BYTES 32u
#define GAME_ENV_CALLOUT_CHARS 31u   // VOVUROV_CALLOUT: its first 31 characters; a longer one is cut, said
// What a refusal of VOVUROV_CALLOUT for a control character says (the reader's own form, env_setting.h).
#define GAME_CALLOUT_ENV_TEXT "a tag without control characters"
#define GAME_CALLOUT_ENV_INSTEAD "an empty call-out field"
#define LOBBY_MSG_PORT_REFUSED "lobby: not joining, the port is above 65535"

// Makes the four text edits (code, join, call-out, mark) from the game's allocator; the call-out's
// is preset from VOVUROV_CALLOUT, cut to 31 bytes.
void game_text_edits_init(VovurovGame* game);

// Opens a menu page: floating on the root at z-index 6, grown both ways, padded 96 left, 64 right,
// 64 top and 52 bottom, a column. The caller declares its rows and closes it (Lyt__CloseElement).
void menu_page_open(const char* key);

// Draws SCREEN_LOBBY ("SearchMenu") and acts on its option and on back.
void lobby_screen(VovurovGame* game, const InputState* input);
// The connection panel ("OnlineMenu") over a local match, and its actions; nothing without a UI
// or a valid certificate in the game's seal.
void online_panel(VovurovGame* game, const InputState* input, f32 dt);
// A 120 x 38 button with its label centred; 1 when the left button was released over it.
b32 net_button(const InputState* input, Lyt_ElementId id, const char* label, Lyt_Color colour);
// The presence status 0-3 of a watched tag that is online, or -1 (signed out, no '#', unknown).
i32 presence_of(const VovurovGame* game, const char* tag);

// A join address typed into the panel, parsed: the address without spaces (at most 63
// characters; "127.0.0.1" when empty) and the port after ':' (7777 without one, 0 for no digits).
// 0 when the port is above 65535 (nothing to join); out_address holds LOBBY_ADDRESS_CHARS + 1.
b32 lobby_join_parse(const char* text, u32 length, char* out_address, u16* out_port);
// A match code as sent: the text without spaces, at most 16 characters, NUL-terminated into out
// (LOBBY_CODE_CHARS + 1 bytes); its length.
u32 lobby_code_clean(const char* text, u32 length, char* out);
// The waiting time "m:ss" of seconds into out (capacity >= 16).
void lobby_wait_text(char* out, u32 capacity, f32 seconds);
// "", ".", ".." or "...": trunc(3 x seconds) mod 4 dots.
const char* lobby_dots(f32 seconds);

// ---------------------------------------------------------------------------
// Stage select

// Runs and draws SCREEN_STAGES for one frame: the six grounds, the preview behind the menu, the
// facts panel, back to the fighter select, and the choice (a local match, the session's choice,
// the online screen or quick play).
void stage_menu_screen(VovurovGame* game, const InputState* input);
// The facts panel ("StageFacts") of one ground.
void stage_facts_panel(VovurovGame* game, const StageLayout* stage);
// A ground's facts as the panel prints them: the main floor's width, the platforms beside it
// ("NONE" when the floor is alone) and the blast lines "side / top / bottom", all rounded to whole
// stage units.
struct StageFactsText {
    char floor[16];
    char platforms[16];
    char drop[48];
};
void stage_facts_text(const StageLayout* stage, StageFactsText* out);

// ---------------------------------------------------------------------------
// Direct challenge and mark form

#define DIRECT_CALLOUT_FIELD_SEED 7102u
#define DIRECT_MARK_FIELD_SEED 7101u
#define DIRECT_TAG_CHARS 16  // a called-out tag at most (NAME#123 with a twelve-character name)
#define DIRECT_MSG_TAG_FORM "A tag looks like RIVAL#123. Twelve letters at most."
#define DIRECT_MSG_SELF "You may not challenge yourself. It has been tried."
#define DIRECT_MSG_MARK_EMPTY "State your mark first."
#define DIRECT_MSG_MARK_BLOCKED "The record will not take that mark."
#define DIRECT_MSG_CONSIDERING "The record considers the mark..."

// The other party's tag as typed into the call-out: spaces skipped, a-z raised, then a name of 1 to
// 12 of A-Z and 0-9, '#' and 1 to 3 digits, and nothing beyond 16 characters. 1 with the tag in
// out_tag (DIRECT_TAG_CHARS + 1 bytes); 0 with the refusal in *out_error (the tag hint, or the
// self-challenge text when it is own_tag).
b32 direct_tag_check(const char* text, u32 length, const char* own_tag, char* out_tag, const char** out_error);
// A typed mark as the record takes it: a-z raised, all but A-Z and 0-9 dropped, at most 12 kept,
// NUL-terminated into out (13 bytes); its length.
u32 direct_mark_clean(const char* text, u32 length, char* out);

// Draws SCREEN_ONLINE ("DirectMenu"): the call-out form, or the mark form while mark_form_open.
void direct_menu(VovurovGame* game, const InputState* input, f32 dt);
// The mark form (or the identity panel while a sign-in runs), drawn by direct_menu.
void mark_form(VovurovGame* game, const InputState* input, f32 dt);
// The game's text field over edit (420 wide, 64 high), its ids seeded by seed; takes focus while
// screen_fresh is set; *submitted is set when Enter went down in it this frame.
void menu_text_field(VovurovGame* game, const InputState* input, f32 dt, UITextEdit* edit, u32 seed,
                     const char* placeholder, b32* submitted);

// ---------------------------------------------------------------------------
// Identity sign-in panel

#define SEAL_PANEL_MODULE_SIZE 7.0f
// The sign-in panel ("SealPanel") while the identity's request state is 1 or 2: the QR code, the
// address, the short code, the time left and WITHDRAW.
void seal_panel(VovurovGame* game, const InputState* input);
// The identity's QR matrix as layout elements ("SealQr"): four modules of quiet zone, each row cut
// into runs of equal modules, dark runs one unit taller so that rows overlap without a seam.
// Nothing when the matrix is empty or larger than 57 modules.
void seal_qr(const VovurovSealState* identity, f32 module_size);
#define SEAL_CODE_HEAD_CHARS 3u  // the user code is shown split after this many characters
// "The record waits. m:ss remaining." for a code that lapses at expires (wall-clock seconds) seen at
// now; "0:00" once expires has passed.
void seal_remaining_text(char* out, u32 capacity, u64 expires, u64 now);
// The panel's line with the user code (length characters) split after its third character, or
// after its end when it is shorter: "... should read ABC-DEFG.".
void seal_code_text(char* out, u32 capacity, const char* code, u32 length);

// ---------------------------------------------------------------------------
// Record browser and its rows

struct VovurovReplayInfo;
struct VovurovRecordFoe;
struct VovurovRecordChar;
struct Arena;

#define RECORD_TAB_COUNT 3
#define RECORD_VISIBLE_ROWS 5   // rows of the list on screen; the cursor keeps to the third
#define RECORD_MET_SHOWN 20     // opponents shown, those met most lately
#define RECORD_KEPT_REPLAYS 50  // the footer's "The newest % are kept."
#define RECORD_SIM_VERSION 6    // replays of this simulation version can be opened

// Draws SCREEN_RECORD ("ReplaysMenu") and acts on this frame's input: tabs, cursor, sealing,
// presence of the opponents shown, opening a replay, calling out, back to the title.
void record_screen(VovurovGame* game, const InputState* input);
// The tab bar "RecordTabs"; a click on a closed tab opens it.
void record_tabs(VovurovGame* game, const InputState* input);

// The row frame shared by the three kinds of row, highlighted by c and faded in by fade.
void record_row_decl(UIElementDecl* out, Lyt_ElementId id, f32 c, f32 fade);
// A number over its label, right-aligned in a column width wide.
void record_stat_cell(VovurovGame* game, const char* value, const char* label, f32 width, f32 alpha,
                      Lyt_Color colour);
// The row of replay j of the list ("DUELS"); 1 when it was activated this frame.
b32 record_replay_row(VovurovGame* game, const InputState* input, u32 j, f32 fade);
// The row of an opponent at list row j ("THOSE MET"); 1 when it was activated (only when free).
b32 record_met_row(VovurovGame* game, const InputState* input, const VovurovRecordFoe* foe, u32 j, f32 fade);
// The row of one of the player's fighters at list row j ("THE VOVUROVS"); never activated.
void record_vovurov_row(VovurovGame* game, const InputState* input, const VovurovRecordChar* entry, u32 j,
                        f32 fade);
// "ABANDONED", "P% SATISFIED" or "UNRESOLVED"; from arena.
const char* replay_result_text(Arena* arena, const VovurovReplayInfo* info);
// "m:ss" of a count of ticks (3,900 reads 1:05); from arena.
const char* duration_label(Arena* arena, u32 frames);
// "SEEKING", "IN A DUEL", "REHEARSING", else "AT REST".
const char* presence_status_name(i32 status);

// ---------------------------------------------------------------------------
// Settings ("THE RULES") and the binding editor ("THE HANDS")

struct VovurovSettings;

// Rows of the rules list.
#define SETTINGS_ROW_COUNT 9
#define SETTINGS_ROW_HIT_FLASH 4
#define SETTINGS_ROW_DISPLAY 5
#define SETTINGS_ROW_CONTROLS 6
#define SETTINGS_ROW_RESTORE 7
#define SETTINGS_ROW_WITHDRAW 8
// The editor's pseudo-slots: the tab's default binds, and leave.
#define BIND_SLOT_PAUSE 5  // the records' pause field
#define BIND_SLOT_RESTORE 100
#define BIND_SLOT_WITHDRAW 101
#define BIND_KEY_SLOTS 15
#define BIND_PAD_SLOTS 6
#define BIND_TAB_COUNT 4
// bind_capture's answers besides a key or button.
#define BIND_CAPTURE_CANCEL (-2)
#define BIND_CAPTURE_NONE (-1)
#define SETTINGS_ACCENT_R 232
#define SETTINGS_ACCENT_G 69
#define SETTINGS_ACCENT_B 44

// The panel's words kept in settings_reserved: the editor shown instead of the rules list, the
// editor's column (0 buttons, 1 movement) and the last sideways stick step.
b32* settings_binds_open(VovurovGame* game);
i32* settings_binds_column(VovurovGame* game);
i32* settings_stick(VovurovGame* game);
// The editor closed on its first tab and column, the stick step forgotten (every way in).
void settings_editor_reset(VovurovGame* game);

// Declares the panel and handles its input: on SCREEN_SETTINGS, and over a paused local match
// while pause_settings_open is set (nothing otherwise).
void settings_screen(VovurovGame* game, const InputState* input);
// Opens the settings as the panel over the match or as SCREEN_SETTINGS ("ui_confirm"); a change
// not yet written stays dirty.
void settings_open(VovurovGame* game, b32 as_panel);
// A sideways step on a row: levels move by step (wrapping round 0..10 when wrap is set, else held
// there), the switches turn over; settings_changed when something changed.
void settings_adjust(VovurovGame* game, i32 row, i32 step, b32 wrap);
// Confirm on a row: a level stays as it is (it steps sideways only), a switch turns over, the
// editor opens, the original rules are restored (binds untouched), or settings_leave.
void settings_confirm(VovurovGame* game, i32 row);
// Marks the settings dirty, applies them and plays "ui_move".
void settings_changed(VovurovGame* game);
// Writes the profile when dirty (it stays dirty when the write is refused), then closes the editor
// (cursor on CONTROLS), or returns to the title (cursor on "THE RULES") or to the pause menu.
void settings_leave(VovurovGame* game);
// Sets the window's borderless fullscreen to the setting when they differ; nothing without a window.
void settings_apply_fullscreen(const VovurovSettings* settings);
// A row's label ("WITHDRAW" for any row above 7) and its shown value ("" for rows without one).
const char* settings_row_name(i32 row);
void settings_value(const VovurovGame* game, i32 row, char* out, u32 capacity);
// The level 0..10 of rows 0-3 (0 for the others).
i32 settings_level_of(const VovurovGame* game, i32 row);

// What a row shows at its right: a level's segments and number, a text (framed by "‹ ›" when
// framed), nothing, a bound key in a bordered chip, or the blinking capture prompt.
enum SettingsValueKind : i32 {
    SETTINGS_VALUE_NONE = 0,
    SETTINGS_VALUE_LEVEL = 1,
    SETTINGS_VALUE_TEXT = 2,
    SETTINGS_VALUE_CHIP = 3,
    SETTINGS_VALUE_PROMPT = 4,
};
struct SettingsValue {
    i32 kind;
    i32 level;         // SETTINGS_VALUE_LEVEL
    const char* text;  // the text, chip or prompt
    b32 framed;        // SETTINGS_VALUE_TEXT
};
struct SettingsRowResult {
    b32 pointer_select;  // hovered while the pointer moved
    b32 clicked;         // the left button released over it
    i32 segment_level;   // the level of a clicked segment, or -1
};
// One row of the panel, its id menu_id(key, offset, MENU_ID_SEED) (segments "SettingsSeg" at
// segment + offset x 16).
SettingsRowResult settings_row_draw(VovurovGame* game, const InputState* input, const char* key, u32 offset,
                                    b32 selected, const char* label, const SettingsValue& value);

// Names shown by the editor: a key ("—" unbound), a pad button ("—" for Back, Guide and unbound), a
// slot's action.
const char* key_name(i32 key);
const char* pad_button_name(i32 button);
const char* bind_action_name(i32 slot);
// The slots of a column on a tab (the movement column is empty on a gamepad tab); their count.
u32 binds_column_slots(i32 tab, i32 column, const i32** out);
// Binds value to slot of the tab's record; any other slot holding it (both keyboard records, or the
// tab player's pad) takes the slot's old value.
void binds_assign(VovurovSettings* settings, i32 tab, i32 slot, i32 value);
// The key or button pressed this frame for a capture: BIND_CAPTURE_CANCEL on Escape or a pad's
// Back, BIND_CAPTURE_NONE for nothing, else the lowest bindable key (or the first connected pad's
// lowest bindable button when gamepad is set).
i32 bind_capture(const InputState* input, b32 gamepad);
// A slot of the editor chosen: leave, the tab's default binds, or the capture of a key for it.
void binds_activate(VovurovGame* game, i32 slot);
// One frame of a capture (the first one only arms it).
void binds_capture_step(VovurovGame* game, const InputState* input);
// The editor's keyboard and pad input while no slot is captured.
void binds_input(VovurovGame* game, const InputState* input);
// The tab bar "SettingsTabs"; the tab clicked this frame, or -1.
i32 binds_tabs_draw(VovurovGame* game, const InputState* input);
// A column "SettingsCol"; the row clicked this frame, or -1.
i32 binds_column_draw(VovurovGame* game, const InputState* input, i32 column);
// The right-hand panel of a gamepad tab for player 0 or 1.
void binds_pad_panel(VovurovGame* game, const InputState* input, i32 player);
