// The menu kit: the label, header, footer, key hints, options, shades, spacer and box that every
// menu screen declares with, the frame's menu navigation from keys, pads and the mouse, the cursor
// step over a list, and the way back out of a duel.
#include <math.h>
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "qv/src/engine/ui/ui_text_edit.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

#define MENU_STICK_STEP 0.6f
#define MENU_EASE_RATE 3.125f  // 1 / 0.32 s

static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

static Lyt_SizingAxis sizing(u32 type, f32 size) { return Lyt_SizingAxis{{size}, size, (Lyt__SizingType)type}; }

Lyt_SizingAxis menu_fixed(f32 size) { return sizing(LYT_SIZING_FIXED, size); }
Lyt_SizingAxis menu_grow() { return sizing(LYT_SIZING_GROW, 0.0f); }

// The sizing is written only when grow is set, so a caller that passes 0 keeps the size it put in
// the declaration.
void menu_float_on_root(UIElementDecl* decl, i16 z, b32 grow) {
    decl->floating.attach_to = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_ROOT;
    decl->floating.z_index = z;
    if (grow) decl->layout.sizing = Lyt_Sizing{menu_grow(), menu_grow()};
}

static Lyt_Color menu_accent(i32 alpha) { return menu_rgba(232, 69, 44, alpha); }

Lyt_Color menu_rgba(i32 r, i32 g, i32 b, i32 a) { return Lyt_Color{(f32)r, (f32)g, (f32)b, (f32)a}; }

Lyt_Color menu_warm_white(i32 alpha) {
    return menu_rgba(MENU_WARM_WHITE_R, MENU_WARM_WHITE_G, MENU_WARM_WHITE_B, alpha);
}

// Blends each channel from slate at k = 0 to warm white at k = 1, with k clamped. Alpha is passed
// through, so text can be dimmed and faded separately. Half is added because the cast truncates: a
// channel at 83.6 becomes 84, not 83.
Lyt_Color menu_dim_white(f32 k, i32 alpha) {
    const f32 t = clamp01(k);
    const f32 slate[3] = {70.0f, 76.0f, 96.0f};
    const f32 white[3] = {MENU_WARM_WHITE_R, MENU_WARM_WHITE_G, MENU_WARM_WHITE_B};
    i32 c[3];
    for (u32 i = 0; i < 3; i++) c[i] = (i32)(slate[i] + (white[i] - slate[i]) * t + 0.5f);
    return menu_rgba(c[0], c[1], c[2], alpha);
}

// Clamped before scaling, so a fade outside 0..1 still lands in 0..255. The cast drops the
// fraction: 0.55 gives 140.25 and so 140.
i32 menu_alpha(f32 k) { return (i32)(255.0f * clamp01(k)); }

void menu_rgba_into(f32 out[4], i32 r, i32 g, i32 b, i32 a) {
    out[0] = (f32)r;
    out[1] = (f32)g;
    out[2] = (f32)b;
    out[3] = (f32)a;
}

// A null edit gives an empty string, so the caller can draw the result without a check.
Lyt_String menu_edit_text(const UITextEdit* edit) {
    return edit ? ui_text_edit_view(edit) : Lyt_String{true, 0, ""};
}

// Cubic ease-out: 0 until the delay has passed, then fast at first and settling on 1 after 0.32 s.
// At 0.16 s past the delay u is 0.5 and the result is 1 - 0.125 = 0.875. The clamp holds both
// ends, so t may run on for as long as the screen is up.
f32 menu_ease(f32 t, f32 delay) {
    const f32 u = 1.0f - clamp01((t - delay) * MENU_EASE_RATE);
    return 1.0f - u * u * u;
}

// Key, index and seed are all that goes into the id, so elements declared with the same three
// share it. Rows built from one key need different indexes or seeds. The key is measured with
// strlen and must not be null.
Lyt_ElementId menu_id(const char* key, u32 index, u32 seed) {
    return Lyt__HashString(Lyt_String{false, (i32)strlen(key), key}, index, seed);
}

// Elements here are made in a fixed order: Lyt__OpenElement, this call, the children, then
// Lyt__CloseElement. A missing close would leave later elements nested in the open one.
void ui_configure(const UIElementDecl* decl, const char* file, i32 line) { ui_declare(decl, file, line); }

// The colour of a style from a colour of the layout engine.
static void style_colour(UITextStyle* s, Lyt_Color c) {
    s->color[0] = c.r;
    s->color[1] = c.g;
    s->color[2] = c.b;
    s->color[3] = c.a;
}

// Writes the vertical offset alone; offset[0] stays as it was, which is 0 for the callers here
// because they start from a zeroed style. alpha is on the 0..255 scale.
static void style_shadow(UITextShadow* shadow, i32 alpha, f32 offset_y, f32 blur) {
    shadow->color[0] = 6.0f;
    shadow->color[1] = 10.0f;
    shadow->color[2] = 28.0f;
    shadow->color[3] = (f32)alpha;
    shadow->offset[1] = offset_y;
    shadow->blur = blur;
}

// Text in the game's family when it is loaded; the UI's current family otherwise (tests, no font).
static void style_family(const VovurovGame* game, UITextStyle* s) {
    UISystem* ui = (UISystem*)game->ui;
    // The handle is resolved again for each style, so one that no longer resolves falls back just
    // as a missing font does.
    const u32 slot = ui && game->font ? handle_array_resolve(&ui->families, game->font) : HANDLE_ARRAY_NO_SLOT;
    s->has_family = slot != HANDLE_ARRAY_NO_SLOT;
    s->family = s->has_family ? slot : 0;
}

// The element is given what ui_frame_strdup returns and not the caller's pointer, since a caller's
// buffer may end with its own scope, as the upper-cased string in menu_text_upper_fit does.
static void emit_text(const char* text, u32 length, const UITextStyle* style) {
    ui_text(Lyt_String{false, (i32)length, ui_frame_strdup(text, length)}, style);
}

// Clears the whole style first, so a caller's own changes must come after this call, as the word
// wrap in menu_label_fit does. Drawing and measuring both build their style here, which keeps a
// measured width true to the text drawn.
void menu_label_style(UITextStyle* s, const VovurovGame* game, f32 size, Lyt_Color colour, u16 weight,
                      f32 letter_spacing) {
    *s = {};
    s->font_size = size;
    style_colour(s, colour);
    s->letter_spacing = letter_spacing;
    s->wrap_mode = LYT_TEXT_WRAP_NONE;
    style_family(game, s);
    s->weight = weight;
    // The shadows take their strength from the text's own alpha, so they fade with the label:
    // alpha 255 gives 114 and 89, alpha 0 gives none.
    const i32 a = (i32)colour.a;
    style_shadow(&s->shadows[0], (i32)(0.45f * (f32)a), 1.0f, 3.0f);
    style_shadow(&s->shadows[1], (i32)(0.35f * (f32)a), 3.0f, 24.0f);
}

void menu_label(VovurovGame* game, const char* text, u32 length, f32 size, Lyt_Color colour, u16 weight,
                f32 letter_spacing) {
    UITextStyle s;
    menu_label_style(&s, game, size, colour, weight, letter_spacing);
    emit_text(text, length, &s);
}

// Measures at once, with the style menu_label would draw in. Without a UI, or for null or empty
// text, the width is 0, which the fitting code takes as fitting.
f32 menu_label_width(const VovurovGame* game, const char* text, u32 length, f32 size, u16 weight,
                     f32 letter_spacing) {
    if (!game->ui || !text || !length) return 0.0f;
    UITextStyle s;
    menu_label_style(&s, game, size, menu_warm_white(255), weight, letter_spacing);
    Lyt_TextElementConfig c = {};
    c.fontId = ui_text_font_word(&s);
    c.fontSize = size;
    c.letterSpacing = letter_spacing;
    const Lyt_TextMeasurement m = Lyt_MeasureTextNow(Lyt_StringSlice{(i32)length, text, text}, &c);
    // The layout drops the spacing after the last letter of a whole text.
    const f32 w = m.width - letter_spacing;
    // Spacing wider than the measured text would make the width negative, so it is held at 0.
    return w > 0.0f ? w : 0.0f;
}

// The least size a text may be shrunk to. A size at or under MENU_READABLE_SIZE is its own floor
// and is not shrunk at all; a larger one may go down to MENU_READABLE_PART of itself, but not
// under MENU_READABLE_SIZE.
f32 menu_readable_size(f32 size) {
    if (size <= MENU_READABLE_SIZE) return size;
    const f32 part = MENU_READABLE_PART * size;
    return part > MENU_READABLE_SIZE ? part : MENU_READABLE_SIZE;
}

// Returns the given size when the text already fits, and a smaller one otherwise. A max_width of 0
// or less means no limit. The result can still be too wide, because the readable floor wins over
// the fit; menu_label_fit measures again for that reason.
f32 menu_fit_size(const VovurovGame* game, const char* text, u32 length, f32 size, u16 weight, f32 letter_spacing,
                  f32 max_width) {
    const f32 w = menu_label_width(game, text, length, size, weight, letter_spacing);
    // A zero width leaves here too, so the division below has no zero divisor.
    if (w <= max_width || max_width <= 0.0f) return size;
    // Size and spacing shrink together, so the width shrinks with the size; a hair below, so that
    // rounding never puts it back over. Never past reading, though.
    const f32 fit = floorf(size * max_width / w * 100.0f) / 100.0f;
    // A text of size 20 that is 480 wide in a room of 370 comes out at 15.41, unless this floor is
    // higher.
    const f32 least = menu_readable_size(size);
    return fit > least ? fit : least;
}

// Tries one line at the fitted size and turns to a wrapped block when even that is too wide. size
// must not be 0, as the spacing is scaled by dividing by it.
void menu_label_fit(VovurovGame* game, const char* text, u32 length, f32 size, Lyt_Color colour, u16 weight,
                    f32 letter_spacing, f32 max_width) {
    const f32 s = menu_fit_size(game, text, length, size, weight, letter_spacing, max_width);
    // Spacing shrinks by the same ratio as the size: 2.0 at size 20 becomes 1.5 at size 15.
    const f32 spacing = letter_spacing * s / size;
    if (max_width <= 0.0f || menu_label_width(game, text, length, s, weight, spacing) <= max_width) {
        menu_label(game, text, length, s, colour, weight, spacing);
        return;
    }
    // Too long to read on one line in the room: broken at words over as many lines as it takes.
    UIElementDecl box = {};
    // The fixed width is what the words wrap against.
    box.layout.sizing.width = menu_fixed(max_width);
    Lyt__OpenElement();
    ui_configure(&box, __FILE__, __LINE__);
    UITextStyle st;
    menu_label_style(&st, game, s, colour, weight, spacing);
    st.wrap_mode = LYT_TEXT_WRAP_WORDS;
    emit_text(text, length, &st);
    Lyt__CloseElement();
}

void menu_text_fit(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight, f32 letter_spacing,
                   f32 max_width) {
    menu_label_fit(game, text, (u32)strlen(text), size, colour, weight, letter_spacing, max_width);
}

// Upper-cased before fitting, because it is the width of the capitals that must fit. The local
// string lasts through both measuring and drawing.
void menu_text_upper_fit(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight,
                         f32 letter_spacing, f32 max_width) {
    const String s = select_upper(text);
    menu_label_fit(game, s.value, s.len, size, colour, weight, letter_spacing, max_width);
}

// The header's tag block: the caption and the tag's name (up to its '#') in the UI's own family.
static void header_tag(VovurovGame* game, const char* caption, f32 y) {
    UIElementDecl d = {};
    d.id = menu_id("MenuTag", 0, 0);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);

    // The caption is dimmed by its colour and casts the name's shadow, so that over white clouds
    // it reads as the name does.
    UITextStyle c = {};
    c.font_size = 13.0f;
    style_colour(&c, menu_dim_white(0.65f, menu_alpha(y)));
    c.letter_spacing = 2.0f;
    c.wrap_mode = LYT_TEXT_WRAP_NONE;
    c.weight = 500;
    style_shadow(&c.shadows[0], (i32)(115.0f * y), 1.0f, 3.0f);
    emit_text(caption, (u32)strlen(caption), &c);

    const char* tag = game->profile.tag.value;
    // The name ends at the first '#': FOX#12 shows FOX, a length of 3. A tag without one is shown
    // whole.
    const char* hash = strchr(tag, '#');
    const u32 length = hash ? (u32)(hash - tag) : (u32)strlen(tag);
    UITextStyle n = {};
    n.font_size = 26.0f;
    style_colour(&n, menu_warm_white(menu_alpha(y)));
    n.wrap_mode = LYT_TEXT_WRAP_NONE;
    n.weight = 600;
    style_shadow(&n.shadows[0], (i32)(115.0f * y), 1.0f, 3.0f);
    emit_text(tag, length, &n);
    Lyt__CloseElement();
}

void menu_header(VovurovGame* game, const char* title, const char* subtitle, f32 title_size, const char* tag_caption) {
    const f32 h = menu_ease(game->screen_time, 0.0f);
    const f32 g = 1.0f - h;
    const f32 y = menu_ease(game->screen_time, 0.3f);

    UIElementDecl row = {};
    row.layout.sizing.width = sizing(LYT_SIZING_GROW, 0.0f);
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);
    {
        UIElementDecl heading = {};
        heading.id = menu_id("MenuHeading", 0, 0);
        heading.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        heading.transform.enabled = 1;
        heading.transform.translate_x = -32.0f * g;
        Lyt__OpenElement();
        ui_configure(&heading, __FILE__, __LINE__);
        menu_text(game, title, title_size, menu_warm_white(menu_alpha(h)), 900, 0.06f * title_size);

        UIElementDecl line = {};
        line.layout.childGap = 14;
        line.layout.padding.left = 6;
        line.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
        Lyt__OpenElement();
        ui_configure(&line, __FILE__, __LINE__);
        UIElementDecl bar = {};
        bar.layout.sizing.width = sizing(LYT_SIZING_FIXED, 56.0f * h);
        bar.layout.sizing.height = sizing(LYT_SIZING_FIXED, 4.0f);
        bar.background = menu_accent(255);
        Lyt__OpenElement();
        ui_configure(&bar, __FILE__, __LINE__);
        Lyt__CloseElement();
        menu_text(game, subtitle, 26.0f, menu_dim_white(0.85f, menu_alpha(h)), 600, 12.0f);
        Lyt__CloseElement();
        Lyt__CloseElement();
    }
    // Takes up the free width of the row, which pushes the tag block to the right.
    UIElementDecl spacer = {};
    spacer.layout.sizing.width = sizing(LYT_SIZING_GROW, 0.0f);
    Lyt__OpenElement();
    ui_configure(&spacer, __FILE__, __LINE__);
    Lyt__CloseElement();
    // A null tag_caption or an empty tag drops the block. While y is still 0 the block is declared
    // with alpha 0, so it holds its place in the row before it shows.
    if (tag_caption && game->profile.tag.value[0]) header_tag(game, tag_caption, y);
    Lyt__CloseElement();
}

void menu_hint(VovurovGame* game, const char* key, const char* action, b32 pad, f32 fade) {
    menu_hint_scaled(game, key, action, pad, fade, 1.0f);
}

// Padding and gap are whole numbers, cut down after scaling: at 0.9 the side padding is 6 rather
// than 6.3 and the gap 7 rather than 7.2. menu_hints_width repeats the sizes, weights and spacings
// used here, so a change to one must be made in the other.
void menu_hint_scaled(VovurovGame* game, const char* key, const char* action, b32 pad, f32 fade, f32 scale) {
    UIElementDecl row = {};
    row.layout.childGap = (u16)(8.0f * scale);
    row.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);

    UIElementDecl cap = {};
    const u16 side = (u16)(7.0f * scale);
    cap.layout.padding = Lyt_Padding{side, side, 1, 1};
    cap.layout.childAlignment.x = LYT_ALIGN_X_CENTER;
    const f32 radius = pad ? 13.0f : 4.0f;
    cap.corner_radius = Lyt_CornerRadius{radius, radius, radius, radius};
    cap.border.color = menu_warm_white(menu_alpha(0.55f * fade));
    cap.border.left = cap.border.right = cap.border.top = cap.border.bottom = 1;
    Lyt__OpenElement();
    ui_configure(&cap, __FILE__, __LINE__);
    menu_text(game, key, MENU_HINT_SIZE * scale, menu_warm_white(menu_alpha(0.9f * fade)), 600, 1.0f * scale);
    Lyt__CloseElement();

    menu_text(game, action, MENU_HINT_SIZE * scale, menu_warm_white(menu_alpha(0.7f * fade)), 500, 2.0f * scale);
    Lyt__CloseElement();
}

// Measures the row at scale 1 without declaring anything. There is one gap fewer than there are
// hints, and count is tested first because count - 1 on an unsigned 0 would wrap round. The 16 for
// a cap is 7 of padding and 1 of border on each side.
f32 menu_hints_width(const VovurovGame* game, const MenuHintText* hints, u32 count, f32 gap) {
    f32 width = count > 1 ? gap * (f32)(count - 1) : 0.0f;
    for (u32 i = 0; i < count; i++) {
        const char* k = hints[i].key;
        const char* a = hints[i].action;
        // The cap's padding and border, the key, the gap and the action.
        width += 16.0f + menu_label_width(game, k, (u32)strlen(k), MENU_HINT_SIZE, 600, 1.0f) + 8.0f +
                 menu_label_width(game, a, (u32)strlen(a), MENU_HINT_SIZE, 500, 2.0f);
    }
    return width;
}

// The factor is rounded down to two places: hints 1000 wide in a room of 875 give 0.87. It does
// not go above 1, and it stops at the readable size, so a very narrow room can still be overrun.
// An empty row gives 1 before the division is reached.
f32 menu_hints_scale(const VovurovGame* game, const MenuHintText* hints, u32 count, f32 gap, f32 room) {
    const f32 width = menu_hints_width(game, hints, count, gap);
    if (width <= room || width <= 0.0f) return 1.0f;
    const f32 scale = floorf(room / width * 100.0f) / 100.0f;
    const f32 least = menu_readable_size(MENU_HINT_SIZE) / MENU_HINT_SIZE;
    return scale > least ? scale : least;
}

// Fades in from 0.35 s, just after the heading has settled. The width is worked out from the page
// padding that menu_page_open sets, so this belongs inside such a page.
void menu_footer_hints(VovurovGame* game, const char* message, const MenuHintText* hints, u32 count) {
    const f32 d = menu_ease(game->screen_time, 0.35f);
    UIElementDecl footer = {};
    footer.id = menu_id("MenuFooter", 0, 0);
    footer.layout.sizing.width = sizing(LYT_SIZING_GROW, 0.0f);
    footer.layout.padding.top = 20;
    footer.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&footer, __FILE__, __LINE__);

    // The hints keep their size while the page has room for them; the message takes what they
    // leave, less a clear gap, shrinking and then breaking over lines when it is long.
    const UISystem* ui = (const UISystem*)game->ui;
    // Without a UI the screen is taken as 1280 wide.
    const f32 page = (ui ? (f32)ui->width : 1280.0f) - (f32)(MENU_PAGE_PAD_LEFT + MENU_PAGE_PAD_RIGHT);
    const f32 scale = menu_hints_scale(game, hints, count, MENU_HINT_GAP, page);
    const f32 hints_width = menu_hints_width(game, hints, count, MENU_HINT_GAP) * scale;
    if (message) {
        const f32 room = page - hints_width - MENU_HINT_GAP;
        menu_text_fit(game, message, 20.0f, menu_warm_white(menu_alpha(0.75f * d)), 500, 1.0f, room);
    }

    // Keeps the hints at the right, with or without a message.
    UIElementDecl spacer = {};
    spacer.layout.sizing.width = sizing(LYT_SIZING_GROW, 0.0f);
    Lyt__OpenElement();
    ui_configure(&spacer, __FILE__, __LINE__);
    Lyt__CloseElement();

    UIElementDecl row = {};
    row.id = menu_id("MenuHints", 0, 0);
    row.layout.childGap = (u16)MENU_HINT_GAP;
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);
    for (u32 i = 0; i < count; i++) menu_hint_scaled(game, hints[i].key, hints[i].action, hints[i].pad, d, scale);
    Lyt__CloseElement();
    Lyt__CloseElement();
}

// The caps follow pad_mode, which menu_input_read sets, so they name the device last used. The
// arrows are marked as a keyboard hint in both modes. The array holds three, the most that can be
// added here.
void menu_footer(VovurovGame* game, const char* message, b32 show_withdraw) {
    const b32 pad = game->pad_mode != 0;
    MenuHintText hints[3];
    u32 n = 0;
    hints[n++] = MenuHintText{"↑↓", "CHOOSE", 0};
    hints[n++] = MenuHintText{pad ? "A" : "ENTER", "SO BE IT", pad};
    if (show_withdraw) hints[n++] = MenuHintText{pad ? "B" : "ESC", "WITHDRAW", pad};
    menu_footer_hints(game, message, hints, n);
}

// The 0 for description_room leaves the description on one line at full size, since the fitting
// code takes 0 as no limit.
b32 menu_option(VovurovGame* game, const InputState* input, Lyt_ElementId id, i32 index, const char* text,
                const char* description, b32 enabled, f32 size, f32 fade) {
    return menu_option_in(game, input, id, index, text, description, enabled, size, fade, 0.0f);
}

// Declares one row and returns whether it was activated in this call, by a click or by confirm
// while the cursor is on it. A disabled row is drawn fainter and takes neither the cursor nor an
// activation. It reads menu_nav, so the frame's input has to be stored there first.
b32 menu_option_in(VovurovGame* game, const InputState* input, Lyt_ElementId id, i32 index, const char* text,
                   const char* description, b32 enabled, f32 size, f32 fade, f32 description_room) {
    const b32 selected = enabled && index == game->menu_cursor;
    // d moves between 0 and 1 as the row gains or loses the cursor, and drives the indent, the
    // accent bar, the brightness and the height of the description. The value is looked up by id,
    // so a row needs the same id from frame to frame.
    const f32 d = ui_anim_value((UISystem*)game->ui, &id, selected ? 1.0f : 0.0f);
    const f32 e = enabled ? 0.7f : 0.4f;  // how light a row not chosen is

    UIElementDecl option = {};
    option.id = id;
    option.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    option.transform.enabled = 1;
    // The row comes in from 48 to the left as fade goes to 1, and the chosen one rests 14 to the
    // right.
    option.transform.translate_x = 14.0f * d - 48.0f * (1.0f - fade);
    Lyt__OpenElement();
    ui_configure(&option, __FILE__, __LINE__);

    const UIHoverFlags hover = ui_hover_flags(input);
    // A click counts when the button is released over the row, not when it is pressed.
    const b32 clicked = hover.hovered && input && input->keys[INPUT_KEY_MOUSE_LEFT].released;
    // The cursor follows the pointer only in a frame where it moved; otherwise a mouse resting on
    // a row would pull the cursor back from the keys. selected was worked out above, so the row
    // takes on its chosen look when it is next declared.
    if (hover.hovered && game->menu_nav.pointer_moved && enabled) game->menu_cursor = index;
    const b32 activated = enabled && (clicked || (selected && game->menu_nav.confirm));

    UIElementDecl row = {};
    row.layout.childGap = (u16)(0.25f * size);
    row.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);
    menu_box(6.0f, 0.64f * size, menu_accent(menu_alpha(d * fade)), 0.0f);
    // Brightness goes from e to 1 with d: an enabled row has 0.7, 0.85 and 1 at d = 0, 0.5 and 1.
    menu_text(game, text, size, menu_dim_white((1.0f - e) * d + e, menu_alpha(fade)), 800, 0.04f * size);
    Lyt__CloseElement();

    if (description) {
        UIElementDecl strip = {};
        // The strip opens with d, 15 high at the half, and is held at 0.01 instead of reaching 0.
        // The vertical clip hides the text that does not fit yet.
        const f32 height = 30.0f * d > 0.01f ? 30.0f * d : 0.01f;
        strip.layout.sizing.height = sizing(LYT_SIZING_FIXED, height);
        strip.layout.padding.left = (u16)(0.36f * size);
        strip.clip.vertical = 1;
        Lyt__OpenElement();
        ui_configure(&strip, __FILE__, __LINE__);
        // The room includes the strip's left padding, so that comes off first: 600 at size 40
        // leaves 586, as 14.4 is cut to 14. A room that is not given stays 0, for no limit.
        const f32 room = description_room > 0.0f ? description_room - (f32)strip.layout.padding.left : 0.0f;
        menu_text_fit(game, description, 21.0f, menu_dim_white(0.8f, menu_alpha(d * fade)), 500, 1.0f, room);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
    return activated;
}

// A childless gradient that grows over the root. At z 5 it lies under the page, which
// menu_page_open puts at 6. Layers need different keys, as index and seed are 0 for each, and
// count must not exceed what gradient.stops holds.
static void menu_shade_layer(const char* key, f32 angle, const UIGradientStop* stops, u32 count) {
    UIElementDecl d = {};
    d.id = menu_id(key, 0, 0);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.z_index = 5;
    d.layout.sizing.width = sizing(LYT_SIZING_GROW, 0.0f);
    d.layout.sizing.height = sizing(LYT_SIZING_GROW, 0.0f);
    d.gradient.kind = 1;
    d.gradient.angle = angle;
    d.gradient.stop_count = count;
    for (u32 i = 0; i < count; i++) d.gradient.stops[i] = stops[i];
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

void menu_shade() {
    static const UIGradientStop shade[3] = {{0.0f, 10, 14, 34, 150}, {0.3f, 10, 14, 34, 95}, {0.55f, 10, 14, 34, 0}};
    static const UIGradientStop low[2] = {{0.0f, 10, 14, 34, 100}, {0.22f, 10, 14, 34, 0}};
    menu_shade_layer("MenuShade", 90.0f, shade, 3);
    menu_shade_layer("MenuShadeLow", 0.0f, low, 2);
}

// Grows both ways, so in a row or a column it pushes what follows to the far end.
void menu_spacer() {
    UIElementDecl d = {};
    d.layout.sizing.width = sizing(LYT_SIZING_GROW, 0.0f);
    d.layout.sizing.height = sizing(LYT_SIZING_GROW, 0.0f);
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

// text must be terminated and not null; a part of a longer string goes through menu_label with its
// length.
void menu_text(VovurovGame* game, const char* text, f32 size, Lyt_Color colour, u16 weight, f32 letter_spacing) {
    menu_label(game, text, (u32)strlen(text), size, colour, weight, letter_spacing);
}

// Leaves the element open: the caller declares the children and then calls Lyt__CloseElement. A
// null key leaves the id zeroed.
void menu_column_open(const char* key, u16 gap, u16 padding_top) {
    UIElementDecl d = {};
    if (key) d.id = menu_id(key, 0, 0);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childGap = gap;
    d.layout.padding.top = padding_top;
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
}

// Opened and closed here, so unlike menu_column_open it leaves the caller nothing to close.
void menu_box(f32 width, f32 height, Lyt_Color colour, f32 radius) {
    UIElementDecl d = {};
    d.layout.sizing.width = sizing(LYT_SIZING_FIXED, width);
    d.layout.sizing.height = sizing(LYT_SIZING_FIXED, height);
    d.background = colour;
    d.corner_radius = Lyt_CornerRadius{radius, radius, radius, radius};
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

// Leaves the page open for the caller to close. Its key must not be null. menu_footer_hints
// subtracts the same side padding to get the page's width, so the two must stay in step.
void menu_page_open(const char* key) {
    UIElementDecl page = {};
    page.id = menu_id(key, 0, 0);
    menu_float_on_root(&page, 6, 1);
    page.layout.padding = Lyt_Padding{MENU_PAGE_PAD_LEFT, MENU_PAGE_PAD_RIGHT, 64, 52};
    page.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    Lyt__OpenElement();
    ui_configure(&page, __FILE__, __LINE__);
}

// -1, 0 or 1 from a stick axis past the menu's threshold.
static i32 stick_step(f32 v) { return v > MENU_STICK_STEP ? 1 : v < -MENU_STICK_STEP ? -1 : 0; }

// Merges the keyboard, the mouse and the connected pads into one set of steps and presses, and
// updates pad_mode on the way. Call it once a frame: it stores the stick's position, so a second
// call on the same input would find no change and lose the step. input must not be null.
MenuInput* menu_input_read(MenuInput* out, VovurovGame* game, const InputState* input) {
    const InputButtonState* k = input->keys;
    // While a text field has the focus, W, A, S, D and space are left to it; the arrows, enter and
    // escape still navigate.
    const b32 typing = ui_text_input_focused((UISystem*)game->ui);
    b32 up = k[INPUT_KEY_UP].pressed || (!typing && k[INPUT_KEY_W].pressed);
    b32 down = k[INPUT_KEY_DOWN].pressed || (!typing && k[INPUT_KEY_S].pressed);
    b32 left = k[INPUT_KEY_LEFT].pressed || (!typing && k[INPUT_KEY_A].pressed);
    b32 right = k[INPUT_KEY_RIGHT].pressed || (!typing && k[INPUT_KEY_D].pressed);
    b32 confirm = k[INPUT_KEY_ENTER].pressed || (!typing && k[INPUT_KEY_SPACE].pressed);
    b32 back = k[INPUT_KEY_ESCAPE].pressed != 0;
    b32 start = 0;
    b32 bumpers = 0;  // named by the tab hints: they count for the device, not the navigation
    i32 stick_x = 0, stick_y = 0;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        const InputPadState* pad = &input->pads[p];
        if (!pad->connected) continue;
        const InputButtonState* b = pad->buttons;
        up = up || b[INPUT_PAD_DPAD_UP].pressed;
        down = down || b[INPUT_PAD_DPAD_DOWN].pressed;
        left = left || b[INPUT_PAD_DPAD_LEFT].pressed;
        right = right || b[INPUT_PAD_DPAD_RIGHT].pressed;
        // START counts as a confirm as well as setting start, so a menu that treats it differently
        // must look at start first.
        confirm = confirm || b[INPUT_PAD_A].pressed || b[INPUT_PAD_START].pressed;
        start = start || b[INPUT_PAD_START].pressed;
        back = back || b[INPUT_PAD_B].pressed;
        bumpers = bumpers || b[INPUT_PAD_LB].pressed || b[INPUT_PAD_RB].pressed;
        // The last pad with its stick pushed wins; a later pad at rest does not clear the step of
        // an earlier one.
        if (stick_step(pad->lx)) stick_x = stick_step(pad->lx);
        if (stick_step(pad->ly)) stick_y = -stick_step(pad->ly);  // stick up is a step up the list
    }
    const b32 pointer_moved = input->delta_x != 0.0f || input->delta_y != 0.0f;

    // Beside the navigation, the keys and buttons the menus' own hints name count for the device:
    // Q/E and the bumpers step tabs, R and RB the second's level, Tab the study menu.
    static const u32 keyboard[] = {INPUT_KEY_UP,    INPUT_KEY_DOWN,  INPUT_KEY_LEFT,   INPUT_KEY_RIGHT, INPUT_KEY_W,
                                   INPUT_KEY_A,     INPUT_KEY_S,     INPUT_KEY_D,      INPUT_KEY_ENTER, INPUT_KEY_SPACE,
                                   INPUT_KEY_ESCAPE, INPUT_KEY_Q,    INPUT_KEY_E,      INPUT_KEY_R,     INPUT_KEY_TAB};
    b32 keys = pointer_moved;
    for (u32 key : keyboard) keys = keys || k[key].pressed;
    // Element 0 holds the vertical step and 1 the horizontal. Letting the stick go is a change
    // too, and so counts as use of the pad.
    const b32 stick_changed = stick_y != game->nav_stick_last[0] || stick_x != game->nav_stick_last[1];
    // The keyboard and mouse win when both devices act in one frame, and a frame without input
    // keeps the mode. The list above holds every key read for navigation; one read there but not
    // listed would fall to the second branch and be taken for a pad.
    if (keys) {
        game->pad_mode = 0;
    } else if (up || down || left || right || confirm || back || stick_changed || bumpers) {
        game->pad_mode = 1;
    }

    MenuInput m = {};
    // Up and down pressed together cancel out to 0.
    m.vertical = (i32)(down != 0) - (i32)(up != 0);
    // A push of the stick gives one step however long it is held: ly at 0.8 makes stick_y -1 and
    // steps up, and in the next frame -1 equals the stored -1. The stored value must therefore be
    // replaced after this test, not before.
    if (stick_y != 0 && stick_y != game->nav_stick_last[0]) m.vertical = stick_y;
    game->nav_stick_last[0] = stick_y;
    m.horizontal = (i32)(right != 0) - (i32)(left != 0);
    if (stick_x != 0 && stick_x != game->nav_stick_last[1]) m.horizontal = stick_x;
    game->nav_stick_last[1] = stick_x;
    m.confirm = confirm != 0;
    m.back = back;
    m.start = start != 0;
    m.pointer_moved = pointer_moved;
    *out = m;
    return out;
}

// Steps the cursor by menu_nav.vertical, wrapping at both ends and passing over rows whose bit is
// set in disabled. With four rows, bit 1 set and the cursor at 0, a step down tries 1 and lands on
// 2.
void menu_move_cursor(VovurovGame* game, i32 count, u32 disabled) {
    const i32 step = game->menu_nav.vertical;
    if (step == 0 || count <= 0) return;
    const i32 old = game->menu_cursor;
    i32 c = old;
    // Bounded by count, so a list with all rows disabled ends: the cursor comes round to where it
    // began and no sound plays.
    for (i32 tries = 0; tries < count; tries++) {
        // The second modulo keeps a negative remainder in range: from 0 up in a list of 4 gives 3,
        // and a stray cursor of -6 gives 1.
        c = ((count + step + c) % count + count) % count;
        // The mask has 32 bits, so rows from 32 on cannot be disabled; the test on c comes first
        // because a shift that wide is undefined.
        if (c >= 32 || !(disabled & (1u << c))) break;
    }
    if (c != old) vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    game->menu_cursor = c;
}

// The kind of session picks the screen: a seek goes back to the select screen, a call-out or local
// duel to the stages, or to select when the lab or a bot was in play, and other kinds to the
// title.
void match_return(VovurovGame* game) {
    switch (game->session_kind) {
        case SESSION_KIND_SEEK: leave_match(game, SCREEN_SELECT); break;
        case SESSION_KIND_CALL_OUT:
        case SESSION_KIND_LOCAL:
            if (game->lab.on || game->bot) {
                leave_match(game, SCREEN_SELECT);
                break;
            }
            // The stage menu shows the last ground with both picked fighters on it.
            leave_match(game, SCREEN_STAGES);
            game->menu_cursor = game->stage;
            // sim_reset is handed the stage but not the picks, so the characters are filled in
            // after it.
            sim_reset(&game->match, 1, game->stage);
            game->match.fighters[0].character = game->picks[0];
            game->match.fighters[1].character = game->picks[1];
            break;
        default: leave_match(game, SCREEN_TITLE); break;
    }
}
