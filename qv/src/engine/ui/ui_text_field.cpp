// The text field widget and the platform text-input hooks it drives.
#include "qv/src/engine/ui/ui_text_field.h"

#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui_font.h"

// ---------------------------------------------------------------------------
// Platform text input

static b32 g_ui_text_input_flag;
// The built-in hooks keep just a flag, which is enough for the focus logic: the field drops its
// focus whenever `active` answers 0. They report neither native handling nor a submit, so the
// field does its own gestures and drawing.
static void ui_ti_begin(void*, const UITextInputClient*) { g_ui_text_input_flag = 1; }
static void ui_ti_end(void*) { g_ui_text_input_flag = 0; }
static b32 ui_ti_active(void*) { return g_ui_text_input_flag; }
static void ui_ti_changed(void*) {}
static b32 ui_ti_no(void*) { return 0; }
static const UITextInputPlatform g_ui_text_input_builtin = {ui_ti_begin, ui_ti_end, ui_ti_active, ui_ti_changed,
                                                            ui_ti_no,    ui_ti_no,  nullptr};
static UITextInputPlatform g_ui_text_input = g_ui_text_input_builtin;
void ui_set_text_input(const UITextInputPlatform* p) {
    // A NULL or incomplete table selects the built-in one, which lets the wrappers below call each
    // hook without a check. The table is copied, so the caller's need not outlive the call; what
    // `user` points to must.
    const b32 complete = p && p->begin && p->end && p->active && p->changed && p->native && p->submitted;
    g_ui_text_input = complete ? *p : g_ui_text_input_builtin;
}


// The client record sits on the caller's stack in wui_text_field_body, so a platform that needs it
// after `begin` returns has to copy it.
void ui_text_input_begin(const UITextInputClient* c) { g_ui_text_input.begin(g_ui_text_input.user, c); }
void ui_text_input_end() { g_ui_text_input.end(g_ui_text_input.user); }
b32 ui_text_input_active() { return g_ui_text_input.active(g_ui_text_input.user); }
void ui_text_input_changed() { g_ui_text_input.changed(g_ui_text_input.user); }
b32 ui_text_input_native() { return g_ui_text_input.native(g_ui_text_input.user); }
b32 ui_text_input_submitted() { return g_ui_text_input.submitted(g_ui_text_input.user); }

// ---------------------------------------------------------------------------
// Defaults

static void wui_default_color(f32 c[4], f32 r, f32 g, f32 b, f32 a) {
    // All four channels at zero count as unset. To get an invisible colour, keep alpha at 0 and
    // make another channel non-zero: {1, 0, 0, 0} is left as it is.
    if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0) {
        c[0] = r;
        c[1] = g;
        c[2] = b;
        c[3] = a;
    }
}

// Accepts NULL, which yields the defaults throughout. Zero means unset for most sizes, so a
// `padding_x` of 0 becomes 12, while a `padding_y` of 0 is kept. Running it on its own result
// changes nothing.
WuiTextFieldDesc wui_text_field_desc_defaults(const WuiTextFieldDesc* desc) {
    WuiTextFieldDesc d = {};
    if (desc) d = *desc;
    if (d.font_size <= 0) d.font_size = 17;
    if (d.height <= 0) d.height = 44;
    if (d.corner_radius <= 0) d.corner_radius = 10;
    if (d.padding_x <= 0) d.padding_x = 12;
    if (d.padding_y < 0) d.padding_y = 0;
    wui_default_color(d.background, 32, 32, 40, 255);
    wui_default_color(d.border_color, 90, 90, 110, 255);
    wui_default_color(d.text_color, 235, 235, 240, 255);
    wui_default_color(d.placeholder_color, 140, 140, 150, 255);
    wui_default_color(d.caret_color, 0, 122, 255, 255);
    wui_default_color(d.selection_color, 0, 122, 255, 90);
    return d;
}

// ---------------------------------------------------------------------------
// The per-call record

struct WuiTextField {
    // The record is built anew for each call and holds nothing that must survive it; lasting state
    // belongs in the UITextEdit.
    UISystem* ui;
    const InputState* input;
    UITextEdit* edit;
    // Points to the copy with defaults filled in, a local of the calling function.
    const WuiTextFieldDesc* desc;
    u64 font;
    f32 font_size;
    f32 line_height;
    f32 dt;
    // The row's rectangle from an earlier layout, in the same coordinates as the pointer; all zero
    // until the row has been laid out once.
    f32 row_x, row_y, row_w, row_h;
    f32 content_y;  // vertical offset of the content in the row
    u32 id;
    Lyt_Color text_color, placeholder_color, caret_color, selection_color;
};

// Typed and pasted text: every printable code point, and line feeds in a multi-line field.
static b32 wui_filter_multiline(u32 cp) { return cp == '\n' || ui_text_filter_printable(cp); }
// Shared by typing, the keyboard's paste and the menu's paste, so the three admit the same
// characters.
static UITextFilterFn wui_filter(const WuiTextFieldDesc* d) {
    return d->multiline ? wui_filter_multiline : ui_text_filter_printable;
}

static Lyt_Color wui_color(const f32 c[4]) { return Lyt_Color{c[0], c[1], c[2], c[3]}; }

// Ids are hashed from the name, an index for repeated parts such as lines, and the field's id. Two
// fields with the same id in one layout would therefore share their element ids, and the box
// lookups would mix them up.
static Lyt_ElementId wui_id(const char* name, u32 index, u32 id) {
    return Lyt__HashString(Lyt_String{true, (i32)strlen(name), name}, index, id);
}

static Lyt_SizingAxis wui_fixed(f32 v) { return Lyt_SizingAxis{{v}, v, (Lyt__SizingType)LYT_SIZING_FIXED}; }
static Lyt_SizingAxis wui_grow() { return Lyt_SizingAxis{{0}, 0, (Lyt__SizingType)LYT_SIZING_GROW}; }

// Elements are looked up before this frame declares them, so the box is that of an earlier layout.
// An element not found gives a zero box, and callers that must tell the two apart query `found`
// themselves.
static Lyt_BoundingBox wui_box(const char* name, u32 id) {
    const Lyt_ElementData d = Lyt_GetElementData(wui_id(name, 0, id));
    return d.found ? d.boundingBox : Lyt_BoundingBox{0, 0, 0, 0};
}

// Returns 0 without a current context.
static f32 wui_ui_width() {
    const Lyt_Context* c = Lyt_GetCurrentContext();
    return c ? c->layoutDimensions.width : 0.0f;
}

static b32 wui_primary_pressed(const InputState* in) { return in && in->keys[INPUT_KEY_MOUSE_LEFT].pressed; }

// A floating, pointer-transparent box of one colour.
static void wui_float_box(Lyt_ElementId id, f32 w, f32 h, f32 x, f32 y, Lyt_Color color, f32 radius, u32 attach,
                          b32 clipped, i16 z) {
    // With LYT_ATTACH_TO_PARENT the offset counts from the enclosing element, and with
    // LYT_ATTACH_TO_ROOT from the whole UI. Callers therefore add the row position in the second
    // case only.
    UIElementDecl d = {};
    d.id = id;
    d.layout.sizing.width = wui_fixed(w);
    d.layout.sizing.height = wui_fixed(h);
    d.background = color;
    d.corner_radius = Lyt_CornerRadius{radius, radius, radius, radius};
    d.floating.attach_to = (Lyt_FloatingAttachToElement)attach;
    d.floating.clip_to = (Lyt_FloatingClipToElement)(clipped ? LYT_CLIP_TO_ATTACHED_PARENT : LYT_CLIP_TO_NONE);
    d.floating.pointer_capture_mode = (Lyt_PointerCaptureMode)LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    d.floating.offset = Lyt_Vector2{x, y};
    d.floating.z_index = z;
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

static UITextStyle wui_text_style(const WuiTextField* f, Lyt_Color color, f32 size) {
    UITextStyle s = {};
    s.font = (u16)(f->font & 0xFFFFu);
    // The size is cut to a whole number, so 15.9 draws as 15.
    s.font_size = (f32)(i32)size;
    s.letter_spacing = f->desc->letter_spacing;
    // Line breaks are already decided by ui_text_edit_layout; wrapping here as well would put the
    // text out of step with the caret and selection boxes.
    s.wrap_mode = LYT_TEXT_WRAP_NONE;
    s.color[0] = color.r;
    s.color[1] = color.g;
    s.color[2] = color.b;
    s.color[3] = color.a;
    return s;
}

static void wui_text_bytes(const WuiTextField* f, const u8* bytes, u32 n, Lyt_Color color, f32 size) {
    const UITextStyle s = wui_text_style(f, color, size);
    // The text goes through ui_frame_strdup because the context menu, run later in the same call,
    // can still change the edit's buffer after this element was declared.
    ui_text(Lyt_String{false, (i32)n, ui_frame_strdup((const char*)bytes, n)}, &s);
}

// ---------------------------------------------------------------------------
// Content, selection, caret

static void wui_text_field_draw_content(WuiTextField* f, b32 show_placeholder, f32 x_offset) {
    UIElementDecl d = {};
    d.id = wui_id("wui_tf_content", 0, f->id);
    d.layout.layoutDirection = (Lyt_LayoutDirection)LYT_TOP_TO_BOTTOM;
    d.floating.attach_to = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_PARENT;
    d.floating.clip_to = (Lyt_FloatingClipToElement)LYT_CLIP_TO_ATTACHED_PARENT;
    d.floating.pointer_capture_mode = (Lyt_PointerCaptureMode)LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    // Scrolling is done by moving this element inside the clipping row: both offsets already have
    // the scroll taken off.
    d.floating.offset = Lyt_Vector2{x_offset, f->content_y};
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);
    UITextEdit* e = f->edit;
    if (show_placeholder) {
        const Lyt_String p = f->desc->placeholder;
        wui_text_bytes(f, (const u8*)p.chars, (u32)p.length, f->placeholder_color, f->font_size);
    } else if (!f->desc->multiline) {
        // The masked copy has one '*' per byte, so the byte length of the real text fits both
        // versions.
        wui_text_bytes(f, ui_text_edit_display_text(e), ui_text_edit_length(e), f->text_color, f->font_size);
    } else {
        const u8* text = ui_text_edit_display_text(e);
        for (u32 i = 0; i < e->lines.length; ++i) {
            const UITextLine* l = &e->lines.items[i];
            UIElementDecl ld = {};
            ld.id = wui_id("wui_tf_line", i, f->id);
            // The fixed height keeps an empty line as tall as the others, so line n starts at n
            // times the line height, which the caret and selection boxes assume.
            ld.layout.sizing.height = wui_fixed(f->line_height);
            Lyt__OpenElement();
            ui_declare(&ld, __FILE__, __LINE__);
            const f32 lx = ui_text_line_x(l);
            // An empty box as wide as the line's x offset pushes centred or right-aligned text
            // into place.
            if (lx > 0) {
                UIElementDecl sp = {};
                sp.layout.sizing.width = wui_fixed(lx);
                Lyt__OpenElement();
                ui_declare(&sp, __FILE__, __LINE__);
                Lyt__CloseElement();
            }
            if (l->end > l->start) wui_text_bytes(f, text + l->start, l->end - l->start, f->text_color, f->font_size);
            Lyt__CloseElement();
        }
    }
    Lyt__CloseElement();
}

// Calls `box(line, left, right)` for each line piece of [lo, hi).
template <typename Fn>
static void wui_range_walk(WuiTextField* f, i32 lo, i32 hi, Fn box) {
    UITextEdit* e = f->edit;
    // Without laid-out lines there is nothing to place the boxes on.
    if (!e->lines.length) return;
    u32 lo_line = 0, hi_line = 0;
    f32 lo_x = 0, hi_x = 0;
    ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, lo, &lo_line, &lo_x);
    ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, hi, &hi_line, &hi_x);
    for (u32 line = lo_line; line <= hi_line && line < e->lines.length; ++line) {
        const UITextLine* l = &e->lines.items[line];
        const f32 left = line == lo_line ? lo_x : ui_text_line_x(l);
        const f32 right = line == hi_line ? hi_x : ui_text_line_x(l) + l->width;
        if (right > left) box(line, left, right);
    }
}

static void wui_text_field_draw_selection(WuiTextField* f) {
    UITextEdit* e = f->edit;
    if (ui_text_edit_has_selection(e)) {
        wui_range_walk(f, ui_text_edit_selection_start(e), ui_text_edit_selection_end(e),
                       [&](u32 line, f32 left, f32 right) {
                           // Boxes are children of the row, so horizontal scroll is taken off
                           // here; for vertical scroll `content_y` already holds the negative
                           // offset.
                           wui_float_box(wui_id("wui_tf_sel", line, f->id), right - left, f->line_height,
                                         left - e->scroll_x, (f32)line * f->line_height + f->content_y,
                                         f->selection_color, 2, LYT_ATTACH_TO_PARENT, 1, 0);
                       });
    }
    if (e->marked_start >= 0 && e->marked_end > e->marked_start) {
        wui_range_walk(f, e->marked_start, e->marked_end, [&](u32 line, f32 left, f32 right) {
            wui_float_box(wui_id("wui_tf_mark", line, f->id), right - left, 2, left - e->scroll_x,
                          (f32)(line + 1) * f->line_height + f->content_y - 2, f->text_color, 0,
                          LYT_ATTACH_TO_PARENT, 1, 0);
        });
    }
    // A selection takes the place of the caret, so the blink function is not called while one
    // exists.
    if (ui_text_edit_has_selection(e)) return;
    // This call receives the frame time, so it belongs once in a frame.
    const f32 alpha = ui_text_edit_caret_alpha(e, f->dt);
    if (alpha <= 0.01f) return;
    u32 line = 0;
    f32 x = 0;
    ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, e->caret, &line, &x);
    Lyt_Color c = f->caret_color;
    // The blink value replaces the alpha of `caret_color` instead of scaling it: 0.5 gives 127
    // whatever the colour's own alpha was.
    c.a = (f32)(u8)(alpha * 255.0f);
    wui_float_box(wui_id("wui_tf_caret", 0, f->id), 2, f->line_height, x - e->scroll_x,
                  (f32)line * f->line_height + f->content_y, c, 1, LYT_ATTACH_TO_PARENT, 1, 2);
}

static void wui_text_field_draw_handles(WuiTextField* f) {
    UITextEdit* e = f->edit;
    u32 lo_line = 0, hi_line = 0;
    f32 lo_x = 0, hi_x = 0;
    ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, ui_text_edit_selection_start(e), &lo_line, &lo_x);
    ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, ui_text_edit_selection_end(e), &hi_line, &hi_x);
    // Handles hang on the root so that their knobs can reach beyond the clipping row. That is why
    // the row position is added here, unlike for the selection boxes.
    const f32 base_x = f->row_x - e->scroll_x;
    const f32 top_lo = f->row_y + f->content_y + (f32)lo_line * f->line_height;
    const f32 top_hi = f->row_y + f->content_y + (f32)hi_line * f->line_height;
    const Lyt_Color c = f->caret_color;
    const u32 root = LYT_ATTACH_TO_ROOT;
    // A handle is a 2 pixel stem centred on the selection edge and a 12 pixel knob, above the line
    // at the start and below it at the end. The z index 30 keeps handles under the magnifier (40)
    // and the menu (50).
    wui_float_box(wui_id("wui_tf_h", 0, f->id), 2, f->line_height, base_x + lo_x - 1, top_lo, c, 0, root, 0, 30);
    wui_float_box(wui_id("wui_tf_h", 1, f->id), 12, 12, base_x + lo_x - 6, top_lo - 12, c, 6, root, 0, 30);
    wui_float_box(wui_id("wui_tf_h", 2, f->id), 2, f->line_height, base_x + hi_x - 1, top_hi, c, 0, root, 0, 30);
    wui_float_box(wui_id("wui_tf_h", 3, f->id), 12, 12, base_x + hi_x - 6, top_hi + f->line_height, c, 6, root, 0,
                  30);
}

// ---------------------------------------------------------------------------
// Context menu

enum : u32 { WUI_MENU_CUT, WUI_MENU_COPY, WUI_MENU_PASTE, WUI_MENU_SELECT_ALL };

static b32 wui_text_field_draw_menu(WuiTextField* f) {
    UITextEdit* e = f->edit;
    // Places the menu, declares its buttons, then carries out the pressed one. The result tells
    // whether the text changed; copying or selecting does not count.
    const b32 sel = ui_text_edit_has_selection(e);
    f32 ax = 0, atop = 0;
    if (sel) {
        u32 l0 = 0, l1 = 0;
        f32 x0 = 0, x1 = 0;
        ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, e->anchor, &l0, &x0);
        ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, e->caret, &l1, &x1);
        // The menu is centred between the two ends, even when they are on different lines, and
        // sits by the upper one: x 40 and 120 give 80.
        ax = (x0 + x1) * 0.5f;
        atop = (f32)(l0 < l1 ? l0 : l1) * f->line_height;
    } else {
        u32 l = 0;
        ui_text_edit_caret_pos(e, f->ui, f->font, f->font_size, e->caret, &l, &ax);
        atop = (f32)l * f->line_height;
    }
    ax += f->row_x - e->scroll_x;
    atop += f->row_y + f->content_y;

    const Lyt_BoundingBox last = wui_box("wui_tf_menu", f->id);
    const b32 laid_out = Lyt_GetElementData(wui_id("wui_tf_menu", 0, f->id)).found;
    // The menu's size is known only after it has been laid out once, so the first frame assumes
    // 160 by 40.
    const f32 mw = laid_out ? last.width : 160.0f, mh = laid_out ? last.height : 40.0f;
    const f32 half = mw * 0.5f;
    // Keeps 10 pixels free on both sides: with a half width of 80, an ax of 50 moves the centre to
    // 90. The right side is checked last and wins when the UI is too narrow for both margins.
    f32 cx = ax < half + 10 ? half + 10 : ax;
    if (cx > wui_ui_width() - 10 - half) cx = wui_ui_width() - 10 - half;
    // Above the text if that leaves 10 pixels at the top, else below the line. For a menu height
    // of 40 and a line height of 20, atop 100 gives 50, while atop 45 would give -5 and so becomes
    // 75.
    const f32 top = atop - 10 - mh >= 10 ? atop - 10 - mh : atop + f->line_height + 10;

    UIElementDecl d = {};
    d.id = wui_id("wui_tf_menu", 0, f->id);
    d.layout.padding = Lyt_Padding{4, 4, 4, 4};
    d.layout.childGap = 2;
    d.layout.childAlignment.y = (Lyt_LayoutAlignmentY)LYT_ALIGN_Y_CENTER;
    d.background = Lyt_Color{44, 44, 52, 245};
    d.corner_radius = Lyt_CornerRadius{8, 8, 8, 8};
    d.border.color = Lyt_Color{90, 90, 110, 255};
    d.border.left = d.border.right = d.border.top = d.border.bottom = 1;
    d.floating.attach_to = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_ROOT;
    d.floating.offset = Lyt_Vector2{cx - half, top};
    // Unlike the other floating parts, the menu does not let the pointer through, since its
    // buttons must see the hover.
    d.floating.z_index = 50;
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);

    const u32 length = ui_text_edit_length(e);
    const b32 all = sel && ui_text_edit_selection_start(e) == 0 && ui_text_edit_selection_end(e) == (i32)length;
    u32 items[4], count = 0;
    // Cut and Copy need a selection, and Select All is left out when the text is empty or already
    // selected in full. Paste is offered in each case, so the menu has at least one button.
    if (sel) {
        items[count++] = WUI_MENU_CUT;
        items[count++] = WUI_MENU_COPY;
    }
    items[count++] = WUI_MENU_PASTE;
    if (length && !all) items[count++] = WUI_MENU_SELECT_ALL;
    static const char* const labels[4] = {"Cut", "Copy", "Paste", "Select All"};
    i32 acted = -1;
    for (u32 i = 0; i < count; ++i) {
        UIElementDecl b = {};
        // The id index is the button's position, not its command: Paste is 2 with a selection and
        // 0 without. The command itself has to be read from `items`.
        b.id = wui_id("wui_tf_mbtn", i, f->id);
        b.layout.padding = Lyt_Padding{12, 12, 7, 7};
        b.corner_radius = Lyt_CornerRadius{6, 6, 6, 6};
        Lyt__OpenElement();
        ui_declare(&b, __FILE__, __LINE__);
        // Lyt_Hovered asks about the element that is currently open, so the test must stay between
        // opening and closing the button. The command is just noted here and runs once the menu is
        // fully declared.
        if (f->input && Lyt_Hovered() && wui_primary_pressed(f->input)) acted = (i32)items[i];
        const char* label = labels[items[i]];
        wui_text_bytes(f, (const u8*)label, (u32)strlen(label), Lyt_Color{235, 235, 240, 255}, 15);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();

    b32 changed = 0;
    switch (acted) {
        case WUI_MENU_CUT:
            // Copying has to come first, because the deletion removes the selection it reads.
            ui_text_edit_copy(e);
            changed = ui_text_edit_delete_selection(e);
            e->menu = 0;
            break;
        case WUI_MENU_COPY:
            ui_text_edit_copy(e);
            e->menu = 0;
            break;
        case WUI_MENU_PASTE:
            // The same filter as the keyboard's paste: a single-line field never takes a line feed.
            changed = ui_text_edit_paste(e, wui_filter(f->desc), 0);
            e->menu = 0;
            break;
        case WUI_MENU_SELECT_ALL:
            // The menu stays open, so the next frame offers Cut and Copy for the new selection.
            // The text did not change, and the comparison at the end of wui_text_field_body
            // reports the moved caret or anchor to the platform.
            e->anchor = 0;
            e->caret = (i32)length;
            break;
        default: break;
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Magnifier

void wui_text_field_draw_magnifier(UISystem* ui, UITextEdit* e, u32 id, const WuiTextFieldDesc* desc_in) {
    // Draws from what the edit recorded earlier: `loupe_line` and `loupe_x` from the pointer code,
    // fonts and line height from the layout. It does not look at `loupe`, so the caller decides
    // when to show it, and `loupe_alpha` sets how strongly it appears.
    if (!e || !ui) return;
    const WuiTextFieldDesc desc = wui_text_field_desc_defaults(desc_in);
    const f32 a = e->loupe_alpha * 255.0f;
    // Before a layout has been recorded the line height is estimated from the font size.
    const f32 lh = e->line_height > 0 ? e->line_height : desc.font_size * 1.2f;
    const Lyt_BoundingBox row = wui_box("wui_tf_row", id);
    const f32 content_y = desc.multiline ? -e->scroll_y : (row.height - lh) * 0.5f;
    const f32 y = row.y + content_y + (f32)e->loupe_line * lh;
    // Text is shown at 1.25 times its size in a box 16 pixels taller: a line height of 20 gives 25
    // and 41.
    const f32 v = 1.25f * lh, w = v + 16;
    // The box is 140 wide, so 70 centres it on the caret. It is then kept 10 pixels from both
    // sides; the right limit applies only if the UI is wide enough for the box and both margins.
    f32 left = row.x - e->scroll_x + e->loupe_x - 70;
    if (left < 10) left = 10;
    const f32 uw = wui_ui_width();
    if (uw > 160 && uw - 150 < left) left = uw - 150;
    // Goes above the line if 10 pixels remain at the top after the 16 pixel gap. With a box of 41
    // and a line height of 20, y 100 puts it at 43, and y 50 puts it below at 86.
    const f32 top = y - w >= 26 ? y - w - 16 : y + lh + 16;

    UIElementDecl d = {};
    d.id = wui_id("wui_tf_mag", 0, id);
    d.layout.sizing.width = wui_fixed(140);
    d.layout.sizing.height = wui_fixed(w);
    d.background = Lyt_Color{28, 28, 34, a};
    d.corner_radius = Lyt_CornerRadius{12, 12, 12, 12};
    d.border.color = Lyt_Color{120, 120, 140, a};
    d.border.left = d.border.right = d.border.top = d.border.bottom = 1;
    d.clip.horizontal = d.clip.vertical = 1;
    d.floating.attach_to = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_ROOT;
    d.floating.pointer_capture_mode = (Lyt_PointerCaptureMode)LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    d.floating.offset = Lyt_Vector2{left, top};
    d.floating.z_index = 40;
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);

    UIElementDecl t = {};
    t.id = wui_id("wui_tf_magtxt", 0, id);
    t.floating.attach_to = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_PARENT;
    t.floating.clip_to = (Lyt_FloatingClipToElement)LYT_CLIP_TO_ATTACHED_PARENT;
    // Shifts the enlarged text so that position `loupe_x` meets the middle of the box: for 40 the
    // offset is 20, and 40 * 1.25 + 20 is 70.
    t.floating.offset = Lyt_Vector2{70 - e->loupe_x * 1.25f, 0};
    Lyt__OpenElement();
    ui_declare(&t, __FILE__, __LINE__);
    // The lines may have been laid out again since `loupe_line` was stored, for example after a
    // deletion, so the index is checked.
    if (e->loupe_line < e->lines.length) {
        const UITextLine* l = &e->lines.items[e->loupe_line];
        // A partial record is enough, because wui_text_bytes reads just the font and the
        // description's letter spacing. Using more of the record there would mean filling it in
        // here too.
        WuiTextField f = {};
        f.desc = &desc;
        f.font = e->font;
        Lyt_Color c = wui_color(desc.text_color);
        c.a = a;
        wui_text_bytes(&f, ui_text_edit_display_text(e) + l->start, l->end - l->start, c,
                       (f32)(i32)(1.25f * (e->font_size > 0 ? e->font_size : desc.font_size)));
    }
    Lyt__CloseElement();
    Lyt_Color cc = wui_color(desc.caret_color);
    cc.a = a;
    // Two pixels wide from 69, so it is centred on 70.
    wui_float_box(wui_id("wui_tf_magcaret", 0, id), 2, v, 69, 0, cc, 0, LYT_ATTACH_TO_PARENT, 0, 0);
    Lyt__CloseElement();
}

// ---------------------------------------------------------------------------
// The field

static u64 wui_resolve_font(UISystem* ui, const WuiTextFieldDesc* d) {
    // A named family comes first, if the UI knows it. Next comes the explicit font, but only when
    // no weight, italic or stretch is asked for, since a single font cannot be restyled.
    // Everything else falls to the system family. An unset weight counts as 400 and an unset
    // stretch as 5.
    if (d->family && ui_family_get(ui, d->family))
        return ui_family_font(ui, d->family, ui_style_key(d->weight ? d->weight : 400, d->italic ? 1 : 0,
                                                          d->stretch ? d->stretch : 5));
    if (!d->weight && !d->italic && !d->stretch && d->font && ui_font_get(ui, d->font)) return d->font;
    return ui_family_font(ui, ui_system_family(ui), ui_style_key(d->weight ? d->weight : 400, d->italic ? 1 : 0,
                                                                 d->stretch ? d->stretch : 5));
}

// `end_input` is 0 where the platform itself reported the end of input or a submit, and 1 where
// the field gives up the focus and has to tell the platform.
static void wui_blur(UITextEdit* e, b32 end_input) {
    ui_text_edit_blur(e);
    if (end_input) ui_text_input_end();
}

// The order matters: lay out the text, settle the focus, apply pointer and keys, lay out again if
// the text changed, scroll to the caret, then declare the elements. Declaring earlier would show
// this frame's typing one frame late. The menu runs last, so its edits are first seen in the next
// call.
static void wui_text_field_body(WuiTextField* f, WuiTextFieldResult* r) {
    UISystem* ui = f->ui;
    UITextEdit* e = f->edit;
    const WuiTextFieldDesc* d = f->desc;
    const InputState* in = f->input;
    // Remembered so that the end of the function can tell the platform about a changed length,
    // caret or anchor.
    const u32 len0 = ui_text_edit_length(e);
    const i32 caret0 = e->caret, anchor0 = e->anchor;

    const b32 native = ui_text_input_native();
    const Lyt_BoundingBox row = wui_box("wui_tf_row", f->id);
    const Lyt_BoundingBox menu = wui_box("wui_tf_menu", f->id);
    const b32 menu_laid_out = Lyt_GetElementData(wui_id("wui_tf_menu", 0, f->id)).found;
    // `menu` is tested too, because the box of an earlier layout can still be found after the menu
    // was closed.
    const b32 menu_hit = menu_laid_out && in && e->menu && in->pointer_x >= menu.x &&
                         in->pointer_x <= menu.x + menu.width && in->pointer_y >= menu.y &&
                         in->pointer_y <= menu.y + menu.height;
    f->row_x = row.x;
    f->row_y = row.y;
    f->row_w = row.width;
    f->row_h = row.height;

    f->font = wui_resolve_font(ui, d);
    f->font_size = d->font_size;
    const UIFontMetrics m = ui_font_metrics(ui, f->font, f->font_size);
    f->line_height = m.line_height > 0 ? m.line_height : 1.2f * f->font_size;

    // These values reach the layout through the edit, as ui_text_edit_layout has no parameters for
    // them; they must be set before it runs.
    e->password = d->password;
    e->letter_spacing = d->letter_spacing;
    e->align = d->align == 1 ? 0.5f : d->align == 2 ? 1.0f : 0.0f;
    e->box_width = row.width;
    ui_text_edit_layout(e, ui, f->font, f->font_size, d->multiline ? row.width : 0, d->multiline);
    r->content_height = (f32)e->lines.length * f->line_height;

    // A single line is centred in the row: 20 in a row of 44 leaves 12 above it. Multi-line text
    // starts at the top.
    const f32 centre = !d->multiline && f->line_height < row.height ? (row.height - f->line_height) * 0.5f : 0.0f;
    ui_text_edit_set_layout(e, ui, f->font, f->font_size, row.x, row.y + centre, f->line_height);

    // Refers to the outer box that wui_text_field has opened, so the padding belongs to the
    // clickable area. It has to be read before the row element is opened.
    const b32 hovered = in && Lyt_Hovered();

    // Id 0 stands for no focus in the edit, so a field without an id never counts as focused.
    b32 focused = f->id && e->focus_id == f->id;
    // Checked before the focus can be gained below, since only `begin` makes the platform's input
    // active.
    if (focused && !ui_text_input_active()) {
        wui_blur(e, 0);
        focused = 0;
    }
    if (ui_text_input_submitted()) {
        r->submitted = 1;
        if (focused) wui_blur(e, 0);
        focused = 0;
    }
    b32 focused_now = 0;
    const b32 pressed = wui_primary_pressed(in);
    if (f->id && !focused && ((d->autofocus) || (pressed && hovered))) {
        ui_text_edit_focus(e, f->id);
        UITextInputClient c = {};
        ui_text_input_client_init(&c, e);
        c.hints[0] = d->platform_hints[0];
        c.hints[1] = d->platform_hints[1];
        c.hints[2] = d->platform_hints_2;
        c.hints[3] = d->platform_hints_3;
        c.password = d->password ? 1 : 0;
        c.multiline = d->multiline ? 1 : 0;
        ui_text_input_begin(&c);
        focused = focused_now = 1;
    } else if (focused && pressed && !hovered && !menu_hit) {
        wui_blur(e, 1);
        focused = 0;
    }

    if (focused && in) {
        // A native platform input handles the pointer itself, so gestures are skipped here, as are
        // selection, caret, handles and menu below.
        if (!native) {
            UITextEditPointer p = {};
            // Converts to content coordinates: a pointer at 130 in a row at 100 with a scroll of
            // 50 is at 80.
            p.x = in->pointer_x - row.x + e->scroll_x;
            p.y = in->pointer_y - row.y + e->scroll_y;
            p.view_width = row.width;
            p.view_height = row.height;
            // A touch that ended in this frame still counts, so its last frame is not taken for a
            // mouse.
            for (u32 i = 0; i < INPUT_MAX_TOUCHES; ++i) p.touch |= in->touches[i].active || in->touches[i].ended;
            p.focused_now = focused_now;
            p.extend = in->keys[INPUT_KEY_LEFT_SHIFT].down || in->keys[INPUT_KEY_RIGHT_SHIFT].down;
            p.pressed = pressed && hovered && !menu_hit;
            p.down = in->keys[INPUT_KEY_MOUSE_LEFT].down;
            // Only the release of a press the text itself took (not one on the menu) ends a gesture.
            p.released = in->keys[INPUT_KEY_MOUSE_LEFT].released && (e->pointer_down || p.pressed);
            p.dt = f->dt;
            ui_text_edit_pointer(e, ui, f->font, f->font_size, f->line_height, d->multiline, &p);
        }
        // Escape gives up the focus and drops this frame's remaining keyboard input.
        if (in->keys[INPUT_KEY_ESCAPE].pressed) {
            wui_blur(e, 1);
            focused = 0;
        } else {
            if (ui_text_edit_update(e, ui, in, wui_filter(d), 0, f->dt)) r->changed = 1;
            if (in->keys[INPUT_KEY_ENTER].pressed) {
                if (d->multiline) {
                    // A removed selection is a change even when a full text refuses the line feed.
                    if (ui_text_edit_delete_selection(e)) r->changed = 1;
                    if (ui_text_edit_insert_codepoint(e, '\n', 0)) r->changed = 1;
                } else {
                    r->submitted = 1;
                    wui_blur(e, 1);
                    focused = 0;
                }
            }
        }
        // After an edit the menu would belong to a selection that may be gone.
        if (r->changed) e->menu = 0;
        // The edit may have changed: lay the lines out again for scrolling and drawing.
        if (r->changed) ui_text_edit_layout(e, ui, f->font, f->font_size, d->multiline ? row.width : 0, d->multiline);
        r->content_height = (f32)e->lines.length * f->line_height;
    }

    if (focused && d->multiline) {
        u32 line = 0;
        f32 x = 0;
        ui_text_edit_caret_pos(e, ui, f->font, f->font_size, e->caret, &line, &x);
        const f32 visible = row.height > 0 ? row.height : f->line_height;
        const f32 top = (f32)line * f->line_height;
        if (top < e->scroll_y) e->scroll_y = top;
        if (top + f->line_height > e->scroll_y + visible) e->scroll_y = top + f->line_height - visible;
        // The upper limit also pulls back a drag's auto-scroll and the scroll left over when lines
        // were deleted. Text shorter than the row gives 0.
        const f32 most = r->content_height - visible > 0 ? r->content_height - visible : 0.0f;
        if (e->scroll_y > most) e->scroll_y = most;
        if (e->scroll_y < 0) e->scroll_y = 0;
    } else if (focused && row.width > 0) {
        ui_text_edit_scroll_to_caret(e, ui, f->font, f->font_size, row.width);
    }
    f->content_y = d->multiline ? -e->scroll_y : (row.height - f->line_height) * 0.5f;

    const b32 show_placeholder = !focused && ui_text_edit_length(e) == 0 && d->placeholder.length > 0;
    f32 x_offset;
    if (show_placeholder) {
        // The placeholder is not part of the edit's lines, so it is measured here and aligned like
        // text: 80 wide in a row of 200 at centre alignment starts at 60. One wider than the row
        // starts at the left.
        UITextEditMeasure pm = {ui, f->font, f->font_size, d->letter_spacing};
        const f32 pw = ui_text_edit_measure_cb(&pm, d->placeholder.chars, (u32)d->placeholder.length);
        const f32 free_x = (row.width - pw) * e->align;
        x_offset = (free_x > 0 ? free_x : 0.0f) - e->scroll_x;
    } else if (!d->multiline && e->lines.length) {
        x_offset = ui_text_line_x(&e->lines.items[0]) - e->scroll_x;
    } else {
        // Multi-line text carries its alignment in a spacer on each line, so only the scroll is
        // applied; adding a line's x here would shift it twice.
        x_offset = -e->scroll_x;
    }

    UIElementDecl rd = {};
    rd.id = wui_id("wui_tf_row", 0, f->id);
    rd.layout.sizing.width = wui_grow();
    rd.layout.sizing.height = wui_grow();
    rd.clip.horizontal = rd.clip.vertical = 1;
    Lyt__OpenElement();
    ui_declare(&rd, __FILE__, __LINE__);
    wui_text_field_draw_content(f, show_placeholder, x_offset);
    // Must be called while the row is open, as these boxes attach to their parent and are clipped
    // by it.
    if (!native && focused) wui_text_field_draw_selection(f);
    Lyt__CloseElement();

    // Handles and menu attach to the root, so they are declared after the row is closed.
    if (!native && focused) {
        if (ui_text_edit_has_selection(e)) wui_text_field_draw_handles(f);
        if (e->menu && wui_text_field_draw_menu(f)) {
            r->changed = 1;
            e->menu = 0;
        }
    }
    if (ui_text_input_active() &&
        (ui_text_edit_length(e) != len0 || e->caret != caret0 || e->anchor != anchor0))
        ui_text_input_changed();
}

// Opens the outer box, runs the field inside it and closes it. The edit carries focus, text and
// scroll from call to call, so the same edit and id must be passed each frame. Without a UI or an
// edit the result is all zero and nothing is declared.
WuiTextFieldResult wui_text_field(UISystem* ui, const InputState* input, f32 dt, UITextEdit* edit, u32 id,
                                  const WuiTextFieldDesc* desc_in) {
    WuiTextFieldResult r = {};
    if (!ui || !edit) return r;
    const WuiTextFieldDesc desc = wui_text_field_desc_defaults(desc_in);
    UIElementDecl d = {};
    d.id = wui_id("wui_tf", 0, id);
    d.layout.sizing.width = wui_grow();
    d.layout.sizing.height = wui_fixed(desc.height);
    // Padding is cut to whole pixels: 12.7 becomes 12.
    const u16 px = (u16)desc.padding_x, py = (u16)desc.padding_y;
    d.layout.padding = Lyt_Padding{px, px, py, py};
    d.layout.childAlignment.y = (Lyt_LayoutAlignmentY)LYT_ALIGN_Y_CENTER;
    d.background = wui_color(desc.background);
    const f32 cr = desc.corner_radius;
    d.corner_radius = Lyt_CornerRadius{cr, cr, cr, cr};
    d.border.color = wui_color(desc.border_color);
    d.border.left = d.border.right = d.border.top = d.border.bottom = 1;
    d.clip.horizontal = 1;
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);
    WuiTextField f = {};
    f.ui = ui;
    f.input = input;
    f.edit = edit;
    f.desc = &desc;
    f.dt = dt;
    f.id = id;
    f.text_color = wui_color(desc.text_color);
    f.placeholder_color = wui_color(desc.placeholder_color);
    f.caret_color = wui_color(desc.caret_color);
    f.selection_color = wui_color(desc.selection_color);
    wui_text_field_body(&f, &r);
    Lyt__CloseElement();
    return r;
}
