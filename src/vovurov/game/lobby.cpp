// The online lobby (SCREEN_LOBBY, "SearchMenu"): what the sought duel or the call-out is doing, how
// long it has waited, and the way out or back to the choice; the connection panel ("OnlineMenu")
// over a local match: quick play by match code, hosting on a UDP port and joining by address; and
// the presence lookup the record uses to mark parties who are online.
#include <math.h>
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "qv/src/engine/ui/ui_text_field.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/online/presence.h"

// Draws the two online views each frame and turns presses into calls on the one session in
// game->netplay. lobby_screen reads the session's state once, picks its heading, line and footer
// from that, and leaves through lobby_leave after its layout is closed. online_panel acts on a
// press while the rest of the panel is still being laid out, so later rows already see the new
// session state. Typed text passes through lobby_code_clean or lobby_join_parse before it reaches
// the session. The session, the edit buffers, the clocks and the mode to return to are all held in
// VovurovGame.
static_assert(LOBBY_ADDRESS_CHARS == NETPLAY_ADDRESS_CHARS, "a join address fits the session's");
// panel_find and panel_join size their buffers by the LOBBY_ constants and then hand them to the
// session. Changing one constant of a pair alone stops the build here instead of letting the
// lengths drift apart.
static_assert(LOBBY_CODE_CHARS == RENDEZVOUS_CODE_SIZE, "a match code fits the service's");

#define LOBBY_OPTION_SIZE 52.0f
#define LOBBY_OPTION_DELAY 0.12f
// The largest value a u16 holds, so a port that passes this limit survives the cast in
// lobby_join_parse unchanged.
#define LOBBY_PORT_MAX 65535u

// ---------------------------------------------------------------------------
// Texts

void lobby_wait_text(char* out, u32 capacity, f32 seconds) {
    // Fractions are cut, not rounded, and a negative time counts as zero: 65.9 gives whole 65,
    // minutes 1, rest 5 and the text "1:05".
    const i32 whole = seconds > 0.0f ? (i32)seconds : 0;
    const i32 minutes = whole / 60, rest = whole % 60;
    // Each % takes the next argument. The middle one is a padding zero for seconds up to 9 and an
    // empty text above that, so 75 seconds reads "1:15". Minutes are not split into hours.
    format_to_bufferf(out, capacity, "%:%%", minutes, rest <= 9 ? "0" : "", rest);
}

const char* lobby_dots(f32 seconds) {
    static const char* const DOTS[4] = {"", ".", "..", "..."};
    // Three steps a second through four texts, so the cycle repeats every 4/3 seconds. At 0.7
    // seconds the product is 2.1, n is 2 and the result is "..". Negative time is held at zero
    // because a negative remainder would index before the table.
    const i32 n = seconds > 0.0f ? (i32)(3.0f * seconds) : 0;
    return DOTS[n % 4];
}

// Drops spaces and keeps every other character as typed, case included. The limit counts kept
// characters, so spaces use up none of it. out needs LOBBY_CODE_CHARS + 1 bytes for the closing
// zero. Text that is empty or all spaces gives an empty code and returns 0.
u32 lobby_code_clean(const char* text, u32 length, char* out) {
    u32 n = 0;
    for (u32 i = 0; i < length && n < LOBBY_CODE_CHARS; i++) {
        if (text[i] != ' ') out[n++] = text[i];
    }
    out[n] = 0;
    return n;
}

b32 lobby_join_parse(const char* text, u32 length, char* out_address, u16* out_port) {
    u32 i = 0, n = 0;
    for (; i < length && text[i] != ':' && n < LOBBY_ADDRESS_CHARS; i++) {
        if (text[i] != ' ') out_address[n++] = text[i];
    }
    out_address[n] = 0;
    // Tested on the kept characters and not on length, so a field holding only spaces also means
    // this machine.
    if (n == 0) cstr_copy_bounded(out_address, LOBBY_LOCALHOST, LOBBY_ADDRESS_CHARS + 1);
    *out_port = LOBBY_PORT_DEFAULT;
    // Without a colon the default port set above stands. The bound is tested first because text
    // comes with a length, and the character at that length may not be part of it.
    if (i >= length || text[i] != ':') return 1;
    // Counting stops past the largest port, so a long run of digits cannot wrap to another port.
    u32 port = 0;
    // i still points at the colon, so the loop first steps over it. The first character that is
    // not a digit ends the number, and what follows is ignored: ":7000x" reads as 7000.
    for (i++; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
        port = port * 10u + (u32)(text[i] - '0');
        if (port > LOBBY_PORT_MAX) {
            *out_port = 0;
            return 0;
        }
    }
    *out_port = (u16)port;
    return 1;
}

// PRESENCE_OFFLINE also stands for "cannot be known": it is returned without a lookup when the
// player is not signed in under the profile's tag, or when the asked tag carries no number.
i32 presence_of(const VovurovGame* game, const char* tag) {
    if (!seal_is_signed_in(&game->seal, game->profile.tag.value) || !tag_has_number(tag)) return PRESENCE_OFFLINE;
    return presence_status_of(&game->presence, tag);
}

// ---------------------------------------------------------------------------
// Lobby

static void lobby_leave(VovurovGame* game, b32 choosing) {
    NetplaySession* s = &game->netplay;
    if (choosing) {
        // The session stays: this side is no longer ready and tells the other party so.
        if (s->state == NETPLAY_STATE_CHOOSING) netplay_set_ready(s, 0);
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
        screen_enter_quiet(game, SCREEN_SELECT);
        return;
    }
    netplay_close(s);
    // online_mode is the screen the lobby returns to as well as the mark of how the duel was
    // sought. Going back to the title sounds like a step back, any other return like a
    // confirmation.
    vovurov_sfx_play_centred(&game->sfx, game->online_mode == SCREEN_TITLE ? SFX_UI_BACK : SFX_UI_CONFIRM);
    screen_enter_quiet(game, game->online_mode);
}

void lobby_screen(VovurovGame* game, const InputState* input) {
    if (!game->ui) return;
    menu_move_cursor(game, 1, 0);
    menu_shade();
    // Read once so that the heading, the line, the button's label and what the button does all
    // agree within one frame.
    const i32 state = game->netplay.state;
    // An offline session counts as failed too, so the lobby shows the failure text rather than an
    // endless wait if the session has ended without a disconnect.
    const b32 failed = state == NETPLAY_STATE_DISCONNECTED || state == NETPLAY_STATE_OFFLINE;
    const b32 choosing = state == NETPLAY_STATE_CHOOSING;
    const b32 call_out = game->online_mode == SCREEN_ONLINE;
    const char* heading = failed                                 ? "NO ONE ANSWERED"
                          : state == NETPLAY_STATE_CONNECTING ? "THE PARTIES APPROACH"
                                                                 : "AWAITING A CHALLENGER";
    const f32 t = game->menu_time;

    menu_page_open("SearchMenu");
    menu_header(game, call_out ? "CALL OUT" : "SEEK A DUEL", choosing ? "THE OTHER PARTY CHOOSES" : heading, 96.0f,
                "ON RECORD AS");
    menu_spacer();

    menu_column_open("SearchStatus", 4, 0);
    {
        char line[128];
        const char* dots = lobby_dots(t);
        // The mark's strength swings between 0.10 and 1.0, one swing taking about 1.6 seconds. The
        // failed case below sets it to a steady 1, so the pulse is seen only while something is
        // still awaited.
        f32 p = 0.55f + 0.45f * sinf(4.0f * t);
        if (failed) {
            p = 1.0f;
            cstr_copy_bounded(line, "The duel could not begin. Call again.", sizeof line);
        } else if (choosing) {
            format_to_bufferf(line, sizeof line, "Awaiting the other party's choice%", dots);
        } else if (state == NETPLAY_STATE_CONNECTING) {
            format_to_bufferf(line, sizeof line, "A challenger answers. Approaching%", dots);
        } else if (call_out) {
            format_to_bufferf(line, sizeof line, "Awaiting %%", (const char*)game->lobby_label.value, dots);
        } else {
            format_to_bufferf(line, sizeof line, "Seeking a stranger with a tollbrand%", dots);
        }
        UIElementDecl row = {};
        row.layout.childGap = 16;
        row.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
        Lyt__OpenElement();
        ui_configure(&row, __FILE__, __LINE__);
        menu_box(6.0f, 30.0f, menu_rgba(232, 69, 44, menu_alpha(p)), 0.0f);
        menu_label(game, line, (u32)strlen(line), 38.0f, menu_warm_white(255), 600, 1.0f);
        Lyt__CloseElement();

        char wait[16];
        lobby_wait_text(wait, sizeof wait, t);
        UIElementDecl clock = {};
        clock.layout.padding.left = 22;
        Lyt__OpenElement();
        ui_configure(&clock, __FILE__, __LINE__);
        menu_label(game, wait, (u32)strlen(wait), 24.0f, menu_warm_white(153), 500, 2.0f);
        Lyt__CloseElement();
    }
    b32 chosen = 0;
    {
        menu_column_open(nullptr, 0, 18);
        // The option fades in by screen_time, while the dots, the pulse and the waiting clock run
        // on menu_time.
        const f32 fade = menu_ease(game->screen_time, LOBBY_OPTION_DELAY);
        chosen = menu_option(game, input, menu_id("SearchCancel", 0, 0), 0, choosing ? "CHOOSE AGAIN" : "WITHDRAW",
                             nullptr, 1, LOBBY_OPTION_SIZE, fade);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();

    const char* message = choosing   ? "The parties remain bound until one of them leaves the stone."
                          : call_out ? "The other party must enter your tag at the same time. This is the custom."
                                     : "You will face the next person who seeks a duel.";
    menu_footer(game, message, 1);
    Lyt__CloseElement();

    // Done after the last element is closed, since lobby_leave may switch screens. It gets the
    // same choosing value that picked the label, so "CHOOSE AGAIN" keeps the session and
    // "WITHDRAW" closes it. Back does the same as the button.
    if (chosen || game->menu_nav.back) lobby_leave(game, choosing);
}

// ---------------------------------------------------------------------------
// Connection panel

#define PANEL_TEXT_BRIGHT menu_rgba(240, 242, 246, 255)
#define PANEL_TEXT_DIM menu_rgba(176, 182, 194, 255)
#define PANEL_BLUE menu_rgba(60, 110, 220, 255)
#define PANEL_GREY menu_rgba(70, 76, 90, 255)

// Lays out a fixed 120 by 38 button inside whatever element the caller has open, and reports the
// click in the same call. A null input draws the button but can never click it.
b32 net_button(const InputState* input, Lyt_ElementId id, const char* label, Lyt_Color colour) {
    UIElementDecl d = {};
    d.id = id;
    d.layout.sizing = Lyt_Sizing{menu_fixed(120.0f), menu_fixed(38.0f)};
    d.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    d.background = colour;
    d.corner_radius = Lyt_CornerRadius{8.0f, 8.0f, 8.0f, 8.0f};
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    // Must stay between the open and the close: the hover query names no element and so refers to
    // the one now open. The click counts on release, wherever the mouse button went down.
    const b32 clicked = input && ui_hover_flags(input).hovered && input->keys[INPUT_KEY_MOUSE_LEFT].released;
    ui_text_plain(label, 16, menu_rgba(255, 255, 255, 255));
    Lyt__CloseElement();
    return clicked;
}

// A row of the panel: growing across when wide, its children centred vertically.
static void panel_row(const char* key, b32 wide) {
    UIElementDecl d = {};
    d.id = menu_id(key, 0, 0);
    if (wide) d.layout.sizing.width = menu_grow();
    d.layout.childGap = 12;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    // The row is left open on return. The caller adds its children and must close it with
    // Lyt__CloseElement, or the rest of the panel would end up inside the row.
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
}

// The panel's text field over edit; 1 when Enter was pressed in it.
static b32 panel_field(VovurovGame* game, const InputState* input, f32 dt, UITextEdit* edit, u32 id,
                       const char* placeholder) {
    WuiTextFieldDesc d = {};
    d.placeholder = Lyt_String{true, (i32)strlen(placeholder), placeholder};
    d.font_size = 15.0f;
    d.height = 38.0f;
    menu_rgba_into(d.background, 34, 38, 50, 255);
    menu_rgba_into(d.border_color, 80, 88, 110, 255);
    menu_rgba_into(d.text_color, 240, 242, 246, 255);
    return wui_text_field((UISystem*)game->ui, input, dt, edit, id, &d).submitted;
}

static void panel_find(VovurovGame* game) {
    const Lyt_String text = menu_edit_text(game->code_edit);
    // One more than the code's length, for the closing zero lobby_code_clean writes. An empty
    // field is passed on as an empty code, which the panel's text offers as a quick match.
    char code[LOBBY_CODE_CHARS + 1];
    lobby_code_clean(text.chars, (u32)text.length, code);
    NetplaySession* s = &game->netplay;
    netplay_quick_match(s, code);
    s->identity = &game->seal;
    // The greeting carries this tag and the other side checks it against the service's word.
    char tag[NETPLAY_TAG_CHARS + 1];
    session_tag(game, tag);
    // Slot 0 holds this player's fighter and costume, whichever side the session later gives them.
    netplay_set_choice(s, game->picks[0], game->costume[0], game->stage, tag);
}

static void panel_join(VovurovGame* game) {
    const Lyt_String text = menu_edit_text(game->join_edit);
    char address[LOBBY_ADDRESS_CHARS + 1];
    u16 port = 0;
    // A refused port is logged and the session is left as it was, so a mistyped address does not
    // disturb a session already under way.
    if (!lobby_join_parse(text.chars, (u32)text.length, address, &port)) {
        QV_WARN("vovurov", LOBBY_MSG_PORT_REFUSED);
        return;
    }
    netplay_join(&game->netplay, address, port);
}

void online_panel(VovurovGame* game, const InputState* input, f32 dt) {
    if (!game->ui || !seal_has_valid_cert(&game->seal)) return;
    static const InputState none = {};
    // Everything below, the text fields included, then gets a real pointer with no key down and no
    // click.
    if (!input) input = &none;
    NetplaySession* s = &game->netplay;

    UIElementDecl panel = {};
    panel.id = menu_id("OnlineMenu", 0, 0);
    panel.layout.sizing.width = menu_fixed(460.0f);
    panel.layout.padding = Lyt_Padding{24, 24, 20, 20};
    panel.layout.childGap = 12;
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.background = menu_rgba(18, 20, 28, 235);
    panel.corner_radius = Lyt_CornerRadius{12.0f, 12.0f, 12.0f, 12.0f};
    menu_float_on_root(&panel, 10, 0);
    // Set after menu_float_on_root so that centring stands whatever attach points that call chose.
    panel.floating.attach_points.element = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_CENTER_CENTER;
    panel.floating.attach_points.parent = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_CENTER_CENTER;
    Lyt__OpenElement();
    ui_configure(&panel, __FILE__, __LINE__);

    char line[64];
    ui_text_plain("Online", 28, PANEL_TEXT_BRIGHT);
    // Written before the buttons are read, so the status line shows a change made by a press in
    // this frame only on the next one.
    format_to_bufferf(line, sizeof line, "status: %", netplay_status_text(s->state));
    ui_text_plain(line, 15, PANEL_TEXT_DIM);
    ui_text_plain("Play online: both players type the same code (empty = quick match)", 15, PANEL_TEXT_BRIGHT);

    panel_row("OnlineCodeRow", 1);
    const b32 code_entered = panel_field(game, input, dt, game->code_edit, LOBBY_CODE_FIELD_ID, "match code");
    const b32 find = net_button(input, menu_id("OnlineFindBtn", 0, 0), "Find", PANEL_BLUE);
    Lyt__CloseElement();
    // Enter in the field and the button do the same. The search starts after the row is closed, so
    // the layout stays balanced whatever panel_find does.
    if (find || code_entered) panel_find(game);

    ui_text_plain("Direct: host on this PC (needs UDP port forwarding over the internet)", 15, PANEL_TEXT_BRIGHT);
    panel_row("OnlineHostRow", 0);
    const b32 host = net_button(input, menu_id("OnlineHostBtn", 0, 0), "Host", PANEL_BLUE);
    if (s->state == NETPLAY_STATE_HOSTING) {
        format_to_bufferf(line, sizeof line, "waiting on UDP port %", (u32)s->local_port);
    } else {
        format_to_bufferf(line, sizeof line, "uses UDP port %", (u32)LOBBY_PORT_DEFAULT);
    }
    ui_text_plain(line, 14, PANEL_TEXT_DIM);
    Lyt__CloseElement();
    if (host) netplay_host(s, LOBBY_PORT_DEFAULT);

    ui_text_plain("Join: the host's IP address (port optional, e.g. 192.168.1.20:7777)", 15, PANEL_TEXT_BRIGHT);
    panel_row("OnlineJoinRow", 1);
    const b32 address_entered = panel_field(game, input, dt, game->join_edit, LOBBY_JOIN_FIELD_ID, LOBBY_LOCALHOST);
    const b32 join = net_button(input, menu_id("OnlineJoinBtn", 0, 0), "Join", PANEL_BLUE);
    Lyt__CloseElement();
    if (join || address_entered) panel_join(game);

    panel_row("OnlineFootRow", 0);
    // The state is tested first, so no Cancel button is laid out while offline. Find, Host and
    // Join have already run by now, so a session started in this frame can show its Cancel at
    // once.
    if (s->state != NETPLAY_STATE_OFFLINE && net_button(input, menu_id("OnlineCancelBtn", 0, 0), "Cancel", PANEL_GREY)) {
        netplay_close(s);
    }
    // Close hides the panel only; a hosted or searching session goes on until Cancel or another
    // call ends it.
    if (net_button(input, menu_id("OnlineCloseBtn", 0, 0), "Close", PANEL_GREY)) game->challenge_open = 0;
    Lyt__CloseElement();

    ui_text_plain("Each player hosts or joins; the host plays P1. Your keyboard (P1 keys) or first gamepad.", 13,
                  PANEL_TEXT_DIM);
    Lyt__CloseElement();
}
