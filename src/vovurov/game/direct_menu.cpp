// The online screen: the direct challenge by tag, and the mark form that states or amends the
// player's mark and swears it through the identity service.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/engine/ui/ui_text_field.h"
#include "qv/src/lib/str.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/online/presence.h"
#include "src/vovurov/online/seal_client.h"

#define DIRECT_OPTION_SIZE 52.0f
#define DIRECT_OPTION_DELAY 0.12f  // the first option starts this long after the screen opens
#define DIRECT_OPTION_STAGGER 0.06f
#define DIRECT_FIELD_WIDTH 420.0f
#define DIRECT_TAG_NUMBER_MAX 3

static_assert(DIRECT_TAG_CHARS == TAG_MAX, "a called-out tag is at most a whole tag");

// ---------------------------------------------------------------------------
// Checks

b32 direct_tag_check(const char* text, u32 length, const char* own_tag, char* out_tag, const char** out_error) {
    u32 n = 0, name = 0, number = 0;
    b32 hash = 0, ok = 1;
    for (u32 i = 0; i < length && ok; i++) {
        char c = text[i];
        if (c == ' ') continue;
        // Whatever is typed past the longest tag makes the whole of it no tag, rather than
        // calling out the first sixteen characters of something else.
        if (n == DIRECT_TAG_CHARS) {
            ok = 0;
            break;
        }
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c == '#') {
            ok = !hash;
            hash = 1;
        } else if (!hash && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            name++;
        } else if (hash && c >= '0' && c <= '9') {
            number++;
        } else {
            ok = 0;
        }
        out_tag[n++] = c;
    }
    out_tag[n] = 0;
    ok = ok && hash && name >= 1 && name <= TAG_NAME_MAX && number >= 1 && number <= DIRECT_TAG_NUMBER_MAX;
    if (!ok) {
        out_tag[0] = 0;
        *out_error = DIRECT_MSG_TAG_FORM;
        return 0;
    }
    if (own_tag && strcmp(out_tag, own_tag) == 0) {
        *out_error = DIRECT_MSG_SELF;
        return 0;
    }
    *out_error = nullptr;
    return 1;
}

u32 direct_mark_clean(const char* text, u32 length, char* out) {
    char typed[GAME_MARK_EDIT_BYTES];
    const u32 n = length < sizeof typed - 1 ? length : (u32)sizeof typed - 1;
    memcpy(typed, text, n);
    typed[n] = 0;
    return tag_name_from_entry(typed, out, TAG_NAME_MAX + 1);
}

// ---------------------------------------------------------------------------
// Pieces

void menu_text_field(VovurovGame* game, const InputState* input, f32 dt, UITextEdit* edit, u32 seed,
                     const char* placeholder, b32* submitted) {
    if (submitted) *submitted = 0;
    if (!game->ui) return;
    UIElementDecl holder = {};
    holder.id = menu_id("MenuTextField", 0, seed);
    holder.layout.sizing.width = menu_fixed(DIRECT_FIELD_WIDTH);
    Lyt__OpenElement();
    ui_configure(&holder, __FILE__, __LINE__);

    WuiTextFieldDesc d = {};
    d.placeholder = Lyt_String{true, (i32)strlen(placeholder), placeholder};
    d.family = game->font;
    d.weight = 700;
    d.font_size = 36.0f;
    d.letter_spacing = 3.0f;
    d.height = 64.0f;
    d.corner_radius = 3.0f;
    d.padding_x = 18.0f;
    d.padding_y = 0.0f;
    menu_rgba_into(d.background, 10, 14, 34, 110);
    menu_rgba_into(d.border_color, 250, 246, 238, 114);
    menu_rgba_into(d.text_color, 250, 246, 238, 255);
    menu_rgba_into(d.placeholder_color, 250, 246, 238, 89);
    menu_rgba_into(d.caret_color, 232, 69, 44, 255);
    menu_rgba_into(d.selection_color, 232, 69, 44, 102);
    d.align = 0;
    // A fresh screen hands the keyboard to its field once; afterwards the player may click away.
    d.autofocus = game->screen_fresh;
    game->screen_fresh = 0;
    const WuiTextFieldResult r = wui_text_field((UISystem*)game->ui, input, dt, edit, seed, &d);
    Lyt__CloseElement();
    if (submitted) *submitted = r.submitted;
}

// A refusal in red under the field.
static void direct_message(VovurovGame* game, const char* text) {
    menu_text(game, text, 20.0f, menu_rgba(232, 69, 44, 255), 600, 1.0f);
}

// A refusal shown under the field; the field (which lets the keyboard go on Enter) takes it back
// for the typed text to be mended.
static void direct_refuse(VovurovGame* game, const char* text) {
    game->screen_message = text;
    game->screen_fresh = 1;
}

// The fade of option slot m (0.12, 0.18, 0.24 s after the screen opens).
static f32 direct_fade(const VovurovGame* game, i32 m) {
    return menu_ease(game->screen_time, DIRECT_OPTION_DELAY + DIRECT_OPTION_STAGGER * (f32)m);
}

// ---------------------------------------------------------------------------
// Call-out

// The typed tag checked and, when it is a tag, challenged; a refusal goes under the field.
static void direct_issue(VovurovGame* game) {
    const Lyt_String text = menu_edit_text(game->callout_edit);
    char wanted[DIRECT_TAG_CHARS + 1];
    const char* error = nullptr;
    if (!direct_tag_check(text.chars, (u32)text.length, game->profile.tag.value, wanted, &error)) {
        direct_refuse(game, error);
        return;
    }
    char own[NETPLAY_TAG_CHARS + 1];
    session_tag(game, own);
    NetplaySession* s = &game->netplay;
    netplay_direct_start(s, own, wanted, &game->seal);
    netplay_set_choice(s, game->picks[0], game->costume[0], game->stage, own);
    screen_enter(game, SCREEN_LOBBY);
    game->online_mode = SCREEN_ONLINE;
    string32_set_cstr(&game->lobby_label, wanted);
    game->menu_time = 0.0f;  // the lobby counts the wait from here
}

// Enter goes both to the focused field and to the option under the cursor: the field's Enter
// counts only while the cursor is on the form's first option, so that Enter on another option
// does what that option says.
static b32 direct_field_entered(const VovurovGame* game, b32 submitted) {
    return submitted && !(game->menu_nav.confirm && game->menu_cursor != 0);
}

static void direct_callout(VovurovGame* game, const InputState* input, f32 dt) {
    menu_move_cursor(game, 3, 0);

    menu_column_open("DirectConnectForm", 10, 0);
    menu_text(game, "THE OTHER PARTY'S TAG", 18.0f, menu_warm_white(191), 600, 4.0f);
    b32 submitted = 0;
    menu_text_field(game, input, dt, game->callout_edit, DIRECT_CALLOUT_FIELD_SEED, "RIVAL#123", &submitted);
    if (game->screen_message) direct_message(game, game->screen_message);
    Lyt__CloseElement();

    menu_column_open("DirectConnectOptions", 0, 14);
    if (menu_option(game, input, menu_id("DirectConnect", 0, 0), 0, "ISSUE THE CHALLENGE", nullptr, 1,
                    DIRECT_OPTION_SIZE, direct_fade(game, 0)) ||
        direct_field_entered(game, submitted)) {
        direct_issue(game);
    }
    if (game->screen == SCREEN_ONLINE &&
        menu_option(game, input, menu_id("DirectChangeTag", 0, 0), 1, "AMEND MY MARK", nullptr, 1, DIRECT_OPTION_SIZE,
                    direct_fade(game, 1))) {
        game->mark_form_open = 1;
        game->screen_message = nullptr;
        game->screen_fresh = 1;
    }
    if (game->screen == SCREEN_ONLINE &&
        (menu_option(game, input, menu_id("DirectBack", 0, 0), 2, "WITHDRAW", nullptr, 1, DIRECT_OPTION_SIZE,
                     direct_fade(game, 2)) ||
         game->menu_nav.back)) {
        screen_enter(game, SCREEN_SELECT);
    }
    Lyt__CloseElement();
}

// ---------------------------------------------------------------------------
// Mark form

// The completed sign-in or rename taken in: the form closes, and a duel that waited for it goes on.
static void mark_completed(VovurovGame* game) {
    profile_tag_from_seal(game);
    game->screen_fresh = 1;
    game->screen_message = nullptr;
    game->mark_form_open = 0;
    if (game->mark_edit) ui_text_edit_set_text(game->mark_edit, (const u8*)"", 0);
    if (game->mark_required || game->duel_pending) {
        game->mark_required = 0;
        game->duel_pending = 0;
        duel_enter(game, game->session_kind);
    }
}

// The typed mark entered: refused under the field, renamed when signed, else a Discord sign-in.
static void mark_enter(VovurovGame* game, b32 signed_in) {
    const Lyt_String text = menu_edit_text(game->mark_edit);
    char name[TAG_NAME_MAX + 1];
    if (direct_mark_clean(text.chars, (u32)text.length, name) == 0) {
        direct_refuse(game, DIRECT_MSG_MARK_EMPTY);
        return;
    }
    if (tag_name_blocked(name)) {
        direct_refuse(game, DIRECT_MSG_MARK_BLOCKED);
        return;
    }
    game->screen_message = nullptr;
    // {"pubkey":"<hex>","name":"<name>","ts":<seconds>} to "/api/rename"; the state turns renaming.
    if (signed_in) seal_rename(&game->seal, name);
    else seal_begin(&game->seal, name);
}

static void mark_withdraw(VovurovGame* game) {
    seal_cancel(&game->seal);
    // The duel that waited for a mark is given up with the form.
    game->duel_pending = 0;
    if (game->mark_required) {
        game->mark_required = 0;
        title_return_to_play(game);  // the cursor goes to the option that began the session
        return;
    }
    if (seal_is_signed_in(&game->seal, game->profile.tag.value)) {
        game->mark_form_open = 0;
    } else {
        screen_enter(game, SCREEN_SELECT);
    }
    game->menu_cursor = 0;
}

void mark_form(VovurovGame* game, const InputState* input, f32 dt) {
    VovurovSealState* seal = &game->seal;
    if (seal->just_sealed) {
        mark_completed(game);
        return;
    }
    if (seal->state == SEAL_STATE_BEGINNING || seal->state == SEAL_STATE_WAITING) {
        seal_panel(game, input);
        return;
    }
    // The service's refusal shows until the form has something of its own to say.
    const char* failure = seal_error_text(seal->state);
    if (failure && !game->screen_message) direct_refuse(game, failure);

    const b32 signed_in = seal_has_valid_cert(seal);
    const b32 busy = seal->state == SEAL_STATE_RENAMING || seal->cancel_after_begin ||
                     seal->request_kind == SEAL_REQUEST_CANCEL;
    const i32 count = signed_in ? 2 : 3;
    const u32 disabled = busy ? (signed_in ? 0x1u : 0x3u) : 0u;
    menu_move_cursor(game, count, disabled);

    menu_column_open("DirectRename", 10, 0);
    menu_text(game, signed_in ? "AMEND YOUR MARK" : "STATE YOUR MARK", 18.0f, menu_warm_white(191), 600, 4.0f);
    menu_text(game,
                signed_in ? "Twelve letters or numbers at most. A new number is drawn."
                          : "Twelve letters or numbers at most. You will swear to it by Discord, so it follows you.",
                20.0f, menu_warm_white(204), 500, 1.0f);
    b32 submitted = 0;
    menu_text_field(game, input, dt, game->mark_edit, DIRECT_MARK_FIELD_SEED, "MARK", &submitted);
    if (busy) {
        menu_text(game, DIRECT_MSG_CONSIDERING, 20.0f, menu_warm_white(204), 600, 1.0f);
    } else if (game->screen_message) {
        direct_message(game, game->screen_message);
    }
    Lyt__CloseElement();

    menu_column_open("DirectRenameOptions", 0, 14);
    const b32 save = menu_option(game, input, menu_id("DirectSaveName", 0, 0), 0, "ENTER IT IN THE RECORD", nullptr,
                                 !busy, DIRECT_OPTION_SIZE, direct_fade(game, 0));
    b32 on_record = 0;
    if (!signed_in) {
        on_record = menu_option(game, input, menu_id("DirectOnRecord", 0, 0), 1, "I AM ALREADY ON RECORD", nullptr,
                                !busy, DIRECT_OPTION_SIZE, direct_fade(game, 1));
    }
    const i32 back_index = signed_in ? 1 : 2;
    const b32 back = menu_option(game, input, menu_id("DirectBack", 0, 0), back_index, "WITHDRAW", nullptr, 1,
                                 DIRECT_OPTION_SIZE, direct_fade(game, back_index)) ||
                     game->menu_nav.back;
    Lyt__CloseElement();

    // One action a frame.
    if (back) {
        mark_withdraw(game);
    } else if (on_record) {
        game->screen_message = nullptr;
        seal_begin(seal, "");
    } else if ((save || direct_field_entered(game, submitted)) && !busy) {
        mark_enter(game, signed_in);
    }
}

// ---------------------------------------------------------------------------
// Screen

void direct_menu(VovurovGame* game, const InputState* input, f32 dt) {
    if (!game->ui) return;
    const b32 required = game->mark_required != 0;
    menu_shade();
    menu_page_open("DirectMenu");
    menu_header(game, required ? "SEAL YOUR MARK" : "CALL OUT",
                required ? "SWEAR BEFORE TAKING THE STONE" : "NAME THE OTHER PARTY", 96.0f,
                game->mark_form_open ? nullptr : "YOUR TAG");
    menu_spacer();
    if (game->mark_form_open) {
        mark_form(game, input, dt);
        menu_footer(game,
                    required ? "Online duels require a mark sworn by Discord."
                             : "Your tag is how a tollbrand finds you, like RIVAL#123.",
                    1);
    } else {
        direct_callout(game, input, dt);
        menu_footer(game, "Each party enters the other's tag. Send yours ahead.", 1);
    }
    Lyt__CloseElement();
}
