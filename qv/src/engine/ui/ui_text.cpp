// Styled text declaration, the "UTTX" text payload and the line breaker of the text widgets.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/text_encoding.h"

// Turns a text style into a layout text element, and splits text into lines. ui_text gathers the
// optional payload, the font word and the plain style fields into one config and opens the element
// with it. Shadows count up to the first whose fourth colour component is zero, so a later one is
// ignored. The line breaker stands apart from that path: it keeps no state between calls and takes
// its widths from the caller's callback.
u32 ui_text_shadow_count(const UITextStyle* style) {
    u32 n = 0;
    while (n < UI_MAX_SHADOWS && style->shadows[n].color[3] != 0.0f) ++n;
    return n;
}

UITextExt* ui_text_payload(const UITextStyle* style) {
    const u32 shadows = ui_text_shadow_count(style);
    // Text without shadows or a fill paint allocates nothing, and its userData stays null.
    if (shadows == 0 && style->fill_paint.kind == 0) return nullptr;
    UITextExt* e = (UITextExt*)ui_frame_alloc(sizeof(UITextExt));
    e->magic = UI_TEXT_EXT_TAG;
    e->fill_paint = style->fill_paint;
    for (u32 i = 0; i < shadows; ++i) e->shadows[i] = style->shadows[i];
    e->shadow_count = shadows;
    return e;
}

u16 ui_text_font_word(const UITextStyle* s) {
    if (!s->has_family && !s->weight && !s->italic && !s->stretch) return s->font;
    return ui_font_word(s->family, s->has_family != 0, s->weight, s->italic != 0, s->stretch);
}

void ui_text(Lyt_String text, const UITextStyle* s) {
    Lyt_TextElementConfig c = {};
    c.userData = ui_text_payload(s);
    c.textColor = Lyt_Color{s->color[0], s->color[1], s->color[2], s->color[3]};
    c.fontId = ui_text_font_word(s);
    c.fontSize = s->font_size;
    c.letterSpacing = s->letter_spacing;
    c.lineHeight = s->line_height;
    c.wrapMode = (Lyt_TextElementConfigWrapMode)s->wrap_mode;
    c.textAlignment = (Lyt_TextAlignment)s->alignment;
    c.strokeColor = Lyt_Color{s->stroke_color[0], s->stroke_color[1], s->stroke_color[2], s->stroke_color[3]};
    c.strokeWidth = s->stroke_width;
    Lyt__OpenTextElement(text, Lyt__StoreTextElementConfig(c));
}

static void ui_line_push(DynArray<UITextLine>* lines, UITextLine line) {
    const u32 needed = lines->length + 1;
    if (needed > lines->capacity) {
        if (lines->max_capacity && lines->capacity >= lines->max_capacity) return;
        lines->items = (UITextLine*)array_grow(lines->items, &lines->capacity, needed, sizeof(UITextLine),
                                               lines->max_capacity, lines->allocator, 0);
    }
    lines->items[lines->length++] = line;
}

void ui_break_lines(const char* text, u32 length, f32 max_width, b32 break_on_newline, UITextMeasureFn measure,
                    void* user, DynArray<UITextLine>* lines) {
    lines->length = 0;
    const u8* bytes = (const u8*)text;
    u32 pos = 0;
    for (;;) {
        const u32 start = pos;
        i64 last_space = -1;
        // next = length + 1 means the text is used up. A newline as the last byte gives next ==
        // length instead, so one more empty line follows: "a\n" gives [0, 1) and [2, 2).
        u32 a = start, end = length, next = length + 1;
        while (a < length) {
            if (break_on_newline && bytes[a] == '\n') {
                end = a;
                next = a + 1;
                break;
            }
            // Whole code points only: a line never ends inside a UTF-8 sequence.
            u32 cp = 0;
            u32 n = utf8_decode_at(bytes, length, a, &cp);
            if (n == 0) n = 1;
            // The a > start test lets the first code point through whatever its width, so each
            // line takes in something and the loop ends. A max_width of 0 turns wrapping off.
            if (max_width > 0 && a > start && measure(user, text + start, a + n - start) > max_width) {
                if (last_space >= 0) {
                    // The space at the break belongs to neither line: "ab cd" with room for four
                    // equal characters gives [0, 2) and [3, 5).
                    end = (u32)last_space;
                    next = (u32)last_space + 1;
                } else {
                    end = a;
                    next = a;
                }
                break;
            }
            if (bytes[a] == ' ') last_space = a;
            a += n;
        }
        ui_line_push(lines, UITextLine{start, end, measure(user, text + start, end - start), 0});
        if (next > length) return;
        pos = next;
    }
}
