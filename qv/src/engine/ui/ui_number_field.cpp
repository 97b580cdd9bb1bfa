// The number field and the numeric value helpers.
#include "qv/src/engine/ui/ui_number_field.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"

// Shows a number as text and edits it in place. While idle, ui_number_field reformats the stored
// value into the record's buffer on each call; while editing, keystrokes change only that buffer,
// until ui_number_field_commit parses it and writes the value. Caret and anchor are indices into
// the buffer, and the span between them is the selection. The kind decides how the value pointer
// is read and written, so it must match the object behind it. The get, set and step helpers work
// without a field and pass values as f64.
static b32 ui_kind_signed(u32 kind) { return kind >= UI_NUMBER_I8 && kind <= UI_NUMBER_F64; }
static b32 ui_kind_float(u32 kind) { return kind == UI_NUMBER_F32 || kind == UI_NUMBER_F64; }

void ui_number_field_init(UINumberField* s) {
    if (s) memset(s, 0, sizeof *s);
}

b32 ui_number_field_has_selection(const UINumberField* s) { return s && s->caret != s->anchor; }

// Caret and anchor may be in either order, and both ends are clamped to the length before the
// move. In "12345" with caret 4 and anchor 1, the result is "15" with both at 1.
void ui_number_field_delete_selection(UINumberField* s) {
    if (!ui_number_field_has_selection(s)) return;
    u32 lo = s->caret < s->anchor ? s->caret : s->anchor;
    u32 hi = s->caret < s->anchor ? s->anchor : s->caret;
    if (hi > s->length) hi = s->length;
    if (lo > hi) lo = hi;
    memmove(s->text + lo, s->text + hi, s->length - hi);
    s->length -= hi - lo;
    s->text[s->length] = 0;
    s->caret = s->anchor = lo;
}

// Judges a character against the text as it would stand without the selection, which the caller
// must have removed. A minus is taken only at the very start and only once, a point only once and
// only for float kinds.
b32 ui_number_field_accepts(u8 ch, u32 kind, const UINumberField* s, u32 caret) {
    if (ch >= '0' && ch <= '9') return 1;
    if (!s) return 0;
    if (ch == '-') return ui_kind_signed(kind) && caret == 0 && !(s->length > 0 && s->text[0] == '-');
    if (ch == '.') return ui_kind_float(kind) && memchr(s->text, '.', s->length) == nullptr;
    return 0;
}

u32 ui_number_field_format(UINumberField* s, const void* v, u32 kind) {
    if (!s || !v || kind > UI_NUMBER_F64) return 0;
    char buf[64];
    u64 n = 0;
    switch (kind) {
        case UI_NUMBER_U8: n = format_to_bufferf(buf, sizeof buf, "%", (u64) * (const u8*)v); break;
        case UI_NUMBER_U16: n = format_to_bufferf(buf, sizeof buf, "%", (u64) * (const u16*)v); break;
        case UI_NUMBER_U32: n = format_to_bufferf(buf, sizeof buf, "%", (u64) * (const u32*)v); break;
        case UI_NUMBER_U64: n = format_to_bufferf(buf, sizeof buf, "%", *(const u64*)v); break;
        case UI_NUMBER_I8:
        case UI_NUMBER_I16:
        case UI_NUMBER_I32:
        case UI_NUMBER_I64: {
            // Each narrow kind is read through its own type and widened, so its sign carries into
            // x.
            i64 x = kind == UI_NUMBER_I8    ? *(const i8*)v
                    : kind == UI_NUMBER_I16 ? *(const i16*)v
                    : kind == UI_NUMBER_I32 ? *(const i32*)v
                                            : *(const i64*)v;
            // The magnitude as unsigned, so the most negative value prints too.
            const u64 mag = x < 0 ? 0 - (u64)x : (u64)x;
            n = format_to_bufferf(buf, sizeof buf, x < 0 ? "-%" : "%", mag);
            break;
        }
        // The precision argument is decimals + 1.
        case UI_NUMBER_F32: n = format_to_bufferf(buf, sizeof buf, "%", fmt_float_p(*(const f32*)v, 4)); break;
        case UI_NUMBER_F64: n = format_to_bufferf(buf, sizeof buf, "%", fmt_float_p(*(const f64*)v, 7)); break;
    }
    // The first limit keeps the copy inside buf, the second leaves room for the terminator in
    // text. Longer output is cut to 31 characters.
    if (n > sizeof buf - 1) n = sizeof buf - 1;
    if (n > UI_NUMBER_FIELD_TEXT - 1) n = UI_NUMBER_FIELD_TEXT - 1;
    memcpy(s->text, buf, n);
    s->text[n] = 0;
    s->length = (u32)n;
    return (u32)n;
}

// Returns whether the stored value changed, not whether the text was valid. For integer kinds an
// empty text or a lone minus stores 0.
b32 ui_number_field_commit(UINumberField* s, void* v, u32 kind) {
    if (!s || !v || kind > UI_NUMBER_F64) return 0;
    if (ui_kind_float(kind)) {
        const f64 x = string_parse_f64(s->text, s->length);
        if (kind == UI_NUMBER_F32) {
            const f32 old = *(f32*)v, now = (f32)x;
            *(f32*)v = now;
            // NaN never equals itself, so the second test makes replacing NaN with NaN count as no
            // change.
            return !(old == now || (old != old && now != now));
        }
        const f64 old = *(f64*)v;
        *(f64*)v = x;
        return !(old == x || (old != old && x != x));
    }
    b32 negative = 0;
    u64 mag = 0;
    for (u32 i = 0; i < s->length; ++i) {
        const char c = s->text[i];
        if (i == 0 && c == '-') {
            negative = 1;
            continue;
        }
        if (c < '0' || c > '9') continue;
        // Saturates: digits past the 64-bit range keep the maximum instead of wrapping.
        const u64 d = (u64)(c - '0');
        // The test comes before the multiplication, which could wrap. With mag 1844674407370955161
        // a digit 5 still fits exactly, while a 6 exceeds the limit and gives the maximum, where
        // further digits keep it.
        mag = mag > (~0ull - d) / 10 ? ~0ull : mag * 10 + d;
    }
    u64 old = 0, now = 0;
    switch (kind) {
        // Out-of-range text is clamped rather than truncated, so "300" stores 255, where a plain
        // cast would give 44. now is read back after the store for the comparison at the end.
        case UI_NUMBER_U8: old = *(u8*)v; *(u8*)v = (u8)(mag > 0xFF ? 0xFF : mag); now = *(u8*)v; break;
        case UI_NUMBER_U16: old = *(u16*)v; *(u16*)v = (u16)(mag > 0xFFFF ? 0xFFFF : mag); now = *(u16*)v; break;
        case UI_NUMBER_U32:
            old = *(u32*)v;
            *(u32*)v = (u32)(mag > 0xFFFFFFFFull ? 0xFFFFFFFFull : mag);
            now = *(u32*)v;
            break;
        case UI_NUMBER_U64: old = *(u64*)v; *(u64*)v = mag; now = mag; break;
        default: {
            // Signed: the saturated magnitude with its sign, clamped to the kind's range.
            const i64 lo = kind == UI_NUMBER_I8 ? -128 : kind == UI_NUMBER_I16 ? -32768 : kind == UI_NUMBER_I32 ? INT32_MIN : INT64_MIN;
            const i64 hi = kind == UI_NUMBER_I8 ? 127 : kind == UI_NUMBER_I16 ? 32767 : kind == UI_NUMBER_I32 ? INT32_MAX : INT64_MAX;
            i64 x;
            // A magnitude of 2^63 does not fit in i64 and cannot be negated there, so it maps
            // straight to INT64_MIN, which is its exact negative.
            if (negative) x = mag > (u64)INT64_MAX ? INT64_MIN : -(i64)mag;
            else x = mag > (u64)INT64_MAX ? INT64_MAX : (i64)mag;
            // Narrows to the kind: "-200" for an I8 becomes -128.
            x = x < lo ? lo : (x > hi ? hi : x);
            switch (kind) {
                // The old value is sign-extended to 64 bits like now, so an unchanged -1 compares
                // as equal.
                case UI_NUMBER_I8: old = (u64)(i64) * (i8*)v; *(i8*)v = (i8)x; break;
                case UI_NUMBER_I16: old = (u64)(i64) * (i16*)v; *(i16*)v = (i16)x; break;
                case UI_NUMBER_I32: old = (u64)(i64) * (i32*)v; *(i32*)v = (i32)x; break;
                default: old = (u64) * (i64*)v; *(i64*)v = x; break;
            }
            now = (u64)x;
        }
    }
    return old != now;
}

// An f64 holds integers exactly only up to 2^53, so larger 64-bit values may come back rounded.
// Null or an unknown kind gives 0.
f64 ui_number_value_get(const void* v, u32 kind) {
    if (!v) return 0;
    switch (kind) {
        case UI_NUMBER_U8: return *(const u8*)v;
        case UI_NUMBER_U16: return *(const u16*)v;
        case UI_NUMBER_U32: return *(const u32*)v;
        case UI_NUMBER_U64: return (f64) * (const u64*)v;
        case UI_NUMBER_I8: return *(const i8*)v;
        case UI_NUMBER_I16: return *(const i16*)v;
        case UI_NUMBER_I32: return *(const i32*)v;
        case UI_NUMBER_I64: return (f64) * (const i64*)v;
        case UI_NUMBER_F32: return *(const f32*)v;
        case UI_NUMBER_F64: return *(const f64*)v;
        default: return 0;
    }
}

// NaN fails both range comparisons, so it is caught first and becomes the lower bound. Clamping
// must come before the casts in ui_number_value_set, because converting an out-of-range float to
// an integer is undefined.
static f64 ui_clampd(f64 x, f64 lo, f64 hi) { return x != x ? lo : (x < lo ? lo : (x > hi ? hi : x)); }

void ui_number_value_set(void* v, u32 kind, f64 x) {
    if (!v) return;
    switch (kind) {
        // The cast drops the fraction, so 2.9 stores 2.
        case UI_NUMBER_U8: *(u8*)v = (u8)ui_clampd(x, 0, 255); break;
        case UI_NUMBER_U16: *(u16*)v = (u16)ui_clampd(x, 0, 65535); break;
        case UI_NUMBER_U32: *(u32*)v = (u32)ui_clampd(x, 0, 4294967295.0); break;
        case UI_NUMBER_U64:
            // Negative gives 0; past the top the largest value.
            *(u64*)v = !(x > 0) ? 0 : (x >= 18446744073709551616.0 ? ~0ull : (u64)x);
            break;
        case UI_NUMBER_I8: *(i8*)v = (i8)ui_clampd(x, -128, 127); break;
        case UI_NUMBER_I16: *(i16*)v = (i16)ui_clampd(x, -32768, 32767); break;
        case UI_NUMBER_I32: *(i32*)v = (i32)ui_clampd(x, -2147483648.0, 2147483647.0); break;
        case UI_NUMBER_I64:
            *(i64*)v = (x != x || x < -9223372036854775808.0 || x >= 9223372036854775808.0) ? INT64_MIN : (i64)x;
            break;
        case UI_NUMBER_F32: *(f32*)v = (f32)x; break;
        case UI_NUMBER_F64: *(f64*)v = x; break;
        default: break;
    }
}

// Float steps grow with the magnitude of x, ignoring its sign: 0.5 steps by 0.01, 50 by 1 and 250
// by 2.5. Integer kinds step by 1.
f64 ui_number_step(u32 kind, f64 x) {
    if (!ui_kind_float(kind)) return 1;
    const f64 a = fabs(x);
    if (a < 0.01) return 0.001;
    if (a < 1) return 0.01;
    if (a < 10) return 0.1;
    if (a < 100) return 1;
    return a * 0.01;
}

// ---------------------------------------------------------------------------
// The widget

static Lyt_Color ui_rgba(f32 r, f32 g, f32 b, f32 a) { return Lyt_Color{r, g, b, a}; }

// Adds a bar as a floating child of the open element, so it must run before the field is closed.
// The id comes from name and index, so fields shown together need different indices.
static void ui_nf_overlay(const char* name, u32 index, f32 w, f32 x, Lyt_Color color, i16 z) {
    Lyt_ElementDeclaration d = {};
    d.id = Lyt__HashString(Lyt_String{true, (i32)strlen(name), name}, index, UI_ID_INDEX_SEED);
    d.layout.sizing.width.min = d.layout.sizing.width.max = w;
    d.layout.sizing.width.type = (Lyt__SizingType)LYT_SIZING_FIXED;
    d.layout.sizing.height.min = d.layout.sizing.height.max = 16;
    d.layout.sizing.height.type = (Lyt__SizingType)LYT_SIZING_FIXED;
    d.backgroundColor = color;
    d.floating.attachTo = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_PARENT;
    d.floating.clipTo = (Lyt_FloatingClipToElement)LYT_CLIP_TO_ATTACHED_PARENT;
    // The 6 matches the field's left padding, so x counts from the start of the text. The 5
    // centres a bar of height 16 in the field's 26.
    d.floating.offset = Lyt_Vector2{x + 6, 5};
    d.floating.zIndex = z;
    Lyt__OpenElement();
    Lyt__ConfigureOpenElement(d);
    Lyt__CloseElement();
}

// Drops the character when the text already holds 31. It does not replace a selection; the caller
// deletes that first, and the anchor is pulled to the new caret.
static void ui_nf_insert(UINumberField* s, u8 ch) {
    if (s->length >= UI_NUMBER_FIELD_TEXT - 1) return;
    if (s->caret > s->length) s->caret = s->length;
    memmove(s->text + s->caret + 1, s->text + s->caret, s->length - s->caret);
    s->text[s->caret] = (char)ch;
    s->length++;
    s->text[s->length] = 0;
    s->caret++;
    s->anchor = s->caret;
}

// Leaves the caret alone, which suits Delete; Backspace moves it itself. An index at or past the
// end does nothing.
static void ui_nf_remove(UINumberField* s, u32 at) {
    if (at >= s->length) return;
    memmove(s->text + at, s->text + at + 1, s->length - at - 1);
    s->length--;
    s->text[s->length] = 0;
}

b32 ui_number_field(UINumberField* s, u32 index, void* value, u32 kind, const InputState* in, u64 family, u16 weight,
                    i16 z_index) {
    if (!s) return 0;
    b32 result = 0;
    Lyt_ElementDeclaration d = {};
    static const char input_name[] = "UINumberFieldInput";
    d.id = Lyt__HashString(Lyt_String{true, (i32)sizeof input_name - 1, input_name}, index, UI_ID_INDEX_SEED);
    d.layout.sizing.width.type = (Lyt__SizingType)LYT_SIZING_GROW;
    d.layout.sizing.height.min = d.layout.sizing.height.max = 26;
    d.layout.sizing.height.type = (Lyt__SizingType)LYT_SIZING_FIXED;
    d.layout.padding = Lyt_Padding{6, 6, 4, 4};
    d.layout.childAlignment.y = (Lyt_LayoutAlignmentY)LYT_ALIGN_Y_CENTER;
    d.cornerRadius = Lyt_CornerRadius{3, 3, 3, 3};
    d.border.width = Lyt_BorderWidth{1, 1, 1, 1, 0};
    d.clip.horizontal = true;
    Lyt__OpenElement();
    // Asked once the element is open, because hover refers to the open element, and before the
    // colours below, which depend on it.
    s->hovered = in && Lyt_Hovered();
    const b32 held = s->hovered && in->keys[INPUT_KEY_MOUSE_LEFT].down;
    // The colours are chosen before input is handled, so a change of editing in this call shows in
    // them on the next one.
    d.border.color = s->editing  ? ui_rgba(80, 130, 200, 255)
                     : s->active ? ui_rgba(100, 150, 220, 255)
                                 : ui_rgba(60, 60, 60, 255);
    d.backgroundColor = s->editing   ? ui_rgba(50, 50, 50, 255)
                        : s->active  ? ui_rgba(45, 45, 45, 255)
                        : s->hovered ? ui_rgba(45, 45, 48, 255)
                                     : ui_rgba(35, 35, 35, 255);
    Lyt__ConfigureOpenElement(d);

    if (s->editing && in) {
        const b32 shift = in->keys[INPUT_KEY_LEFT_SHIFT].down || in->keys[INPUT_KEY_RIGHT_SHIFT].down;
        const b32 ctrl = in->keys[INPUT_KEY_LEFT_CONTROL].down || in->keys[INPUT_KEY_RIGHT_CONTROL].down;
        auto pressed = [&](u32 k) { return in->keys[k].pressed != 0; };
        // held requires hover, so this is a press outside the field. It commits, and this frame's
        // characters and keys are not applied.
        if (pressed(INPUT_KEY_MOUSE_LEFT) && !held) {
            result = ui_number_field_commit(s, value, kind);
            s->editing = 0;
        } else {
            const u32 count = in->char_count < INPUT_MAX_CHARS ? in->char_count : INPUT_MAX_CHARS;
            for (u32 i = 0; i < count; ++i) {
                const u32 cp = in->chars[i];
                if (cp > 0x7F) continue;  // only ASCII digits, sign and point are ever accepted
                const u8 ch = (u8)cp;
                // The insertion point once the selection is gone, which is its lower end.
                const u32 at = ui_number_field_has_selection(s) ? (s->caret < s->anchor ? s->caret : s->anchor) : s->caret;
                // The deletion is tried on a copy, so a refused character leaves text and
                // selection untouched. With "-12" fully selected, typing a minus is judged against
                // empty text and accepted, leaving "-".
                UINumberField probe = *s;
                ui_number_field_delete_selection(&probe);
                if (!ui_number_field_accepts(ch, kind, &probe, at)) continue;
                *s = probe;
                ui_nf_insert(s, ch);
            }
            if (pressed(INPUT_KEY_BACKSPACE)) {
                if (ui_number_field_has_selection(s)) {
                    ui_number_field_delete_selection(s);
                } else if (s->caret > 0) {
                    ui_nf_remove(s, s->caret - 1);
                    // Runs after the removal, which needed the old caret to find the character
                    // before it.
                    s->caret = s->anchor = s->caret - 1;
                }
                // Restarts the blink, so the cursor is visible straight after an edit.
                s->blink = 0;
            }
            if (pressed(INPUT_KEY_DELETE)) {
                if (ui_number_field_has_selection(s)) ui_number_field_delete_selection(s);
                else ui_nf_remove(s, s->caret);
                s->blink = 0;
            }
            const u32 moves[4] = {INPUT_KEY_LEFT, INPUT_KEY_RIGHT, INPUT_KEY_HOME, INPUT_KEY_END};
            for (u32 k : moves) {
                if (!pressed(k)) continue;
                if (k == INPUT_KEY_LEFT && s->caret > 0) s->caret--;
                if (k == INPUT_KEY_RIGHT && s->caret < s->length) s->caret++;
                if (k == INPUT_KEY_HOME) s->caret = 0;
                if (k == INPUT_KEY_END) s->caret = s->length;
                // Without Shift the anchor follows and any selection collapses. With all of "123"
                // selected, Left gives caret 2 and no selection; with Shift the anchor stays at 0
                // and "12" remains selected.
                if (!shift) s->anchor = s->caret;
                s->blink = 0;
            }
            if (ctrl && pressed(INPUT_KEY_A)) {
                s->caret = s->length;
                s->anchor = 0;
            }
            // Handled after the characters, so digits typed in the same frame are part of the
            // commit. Enter wins if Escape is pressed too.
            if (pressed(INPUT_KEY_ENTER)) {
                result = ui_number_field_commit(s, value, kind);
                s->editing = 0;
            } else if (pressed(INPUT_KEY_ESCAPE)) {
                // Only the text was edited, so formatting the untouched value again discards the
                // edit.
                ui_number_field_format(s, value, kind);
                s->editing = 0;
            }
        }
    } else if (in && held && in->keys[INPUT_KEY_MOUSE_LEFT].pressed) {
        // Fills the text first, since the caret is set from its length. Anchor 0 then selects
        // everything, so the first accepted character replaces the old number.
        ui_number_field_format(s, value, kind);
        s->editing = 1;
        s->caret = s->length;
        s->anchor = 0;
        s->blink = 0;
    }
    // Picks up changes made outside the field and shows a commit as it was stored: "300" typed for
    // a U8 reads "255" in the same call.
    if (!s->editing) ui_number_field_format(s, value, kind);

    UITextStyle style = {};
    style.font_size = 14;
    style.color[0] = style.color[1] = style.color[2] = 220;
    style.color[3] = 255;
    if (family || weight) {
        UISystem* ui = ui_current();
        // If there is no current UI or the family does not resolve, has_family stays 0 and the
        // weight still applies.
        const u32 slot = ui && family ? handle_array_resolve(&ui->families, family) : HANDLE_ARRAY_NO_SLOT;
        style.has_family = slot != HANDLE_ARRAY_NO_SLOT;
        style.family = style.has_family ? slot : 0;
        style.weight = weight;
        style.font = ui_font_word(style.family, style.has_family, weight, 0, 0);
    }
    // Passes a copy rather than s->text, which later calls rewrite in place.
    ui_text(Lyt_String{false, (i32)s->length, ui_frame_strdup(s->text, s->length)}, &style);

    if (s->editing) {
        const u32 lo = s->caret < s->anchor ? s->caret : s->anchor;
        const u32 hi = s->caret < s->anchor ? s->anchor : s->caret;
        // Positions assume one fixed advance for every character. With caret 4 and anchor 1 the
        // selection starts at 8.4 and is 25.2 wide.
        const f32 w = UI_NUMBER_FIELD_ADVANCE;
        if (hi > lo) ui_nf_overlay("UINumberFieldSelection", index, (f32)(hi - lo) * w, (f32)lo * w,
                                   ui_rgba(80, 120, 200, 150), z_index);
        if (s->blink < 0.5f) ui_nf_overlay("UINumberFieldCursor", index, 2, (f32)s->caret * w,
                                           ui_rgba(255, 255, 255, 255), z_index);
    }
    Lyt__CloseElement();
    return result;
}
