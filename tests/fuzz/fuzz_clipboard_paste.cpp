// Clipboard text pasted into a text field, over arbitrary bytes. The first eight bytes pick the
// field (its filter: the default printable ASCII, every printable code point as one-line fields
// take, or those and line feeds as multi-line fields take; a password field or not; a length limit
// and a capacity, 0 meaning none), the text already in it (the bytes up to the first 0xFF, as a
// field holds text: through its own insertion) and where the caret and the selection stand; the
// rest is what the clipboard holds. Then the paste and the line layout of the field, with the
// built-in measure. Properties besides memory safety: the text stays whole UTF-8 and holds only
// code points its filter admits, within both limits; the caret sits on a code point boundary,
// with no selection left once the text changed; the text is what it was with the selection
// replaced by an admitted prefix of the clipboard; the lines cover the text in order.
#include <string.h>

#include <string>

#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/lib/text_encoding.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const u8* g_clip;
u32 g_clip_len;

u32 clip_get(void*, char* buffer, u32 capacity) {
    const u32 n = g_clip_len < capacity - 1 ? g_clip_len : capacity - 1;
    memcpy(buffer, g_clip, n);
    buffer[n] = 0;
    return n;
}
b32 clip_set(void*, const char*, u32) { return 1; }

b32 filter_multiline(u32 cp) { return cp == '\n' || ui_text_filter_printable(cp); }

const UITextFilterFn k_filters[] = {nullptr, ui_text_filter_printable, filter_multiline};

b32 admitted(UITextFilterFn filter, u32 cp) { return filter ? filter(cp) : ui_text_filter_ascii(cp); }

// Decodes text whole; every code point admitted by the filter.
void check_text(const u8* text, u32 len, UITextFilterFn filter) {
    for (u32 i = 0; i < len;) {
        u32 cp = 0;
        const u32 n = utf8_decode_at(text, len, i, &cp);
        FUZZ_CHECK(n > 0 && cp != 0xFFFFFFFFu);
        FUZZ_CHECK(admitted(filter, cp));
        i += n;
    }
}

bool boundary(const UITextEdit* e, i32 at) {
    return at >= 0 && at <= (i32)e->text.length && (at == (i32)e->text.length || (e->text.items[at] & 0xC0) != 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size < 8 || size > 3 * UI_TEXT_EDIT_PASTE_BYTES) return 0;
    static const bool hooked = [] {
        UIClipboard c = {clip_get, clip_set, nullptr};
        ui_set_clipboard(&c);
        return true;
    }();
    (void)hooked;
    const UITextFilterFn filter = k_filters[data[0] % 3];
    const b32 password = (data[0] >> 2) & 1;
    const u32 max_length = data[1] ? (u32)data[1] * 4u : 0u;  // bytes; 0 = none
    const u32 max_capacity = data[2] ? (u32)data[2] * 3u : 0u;
    const u8 caret_pick = data[3], anchor_pick = data[4];
    const b32 has_anchor = data[5] & 1;
    const f32 wrap = (f32)(data[6] % 64) * 8.0f;
    const b32 multiline = data[7] & 1;
    const u8* rest = data + 8;
    const u32 rest_len = (u32)(size - 8);
    u32 split = 0;
    while (split < rest_len && rest[split] != 0xFF) split++;

    Allocator a = fuzz_allocator();
    UITextEdit e;
    ui_text_edit_init(&e, &a, 0);
    e.text.max_capacity = max_capacity;
    e.password = password;
    e.box_width = wrap;
    ui_text_edit_insert(&e, rest, split, filter, max_length);
    check_text(e.text.items, e.text.length, filter);
    const u32 before_len = e.text.length;
    const std::string before((const char*)e.text.items, before_len);
    // Caret and anchor on code point boundaries, as editing leaves them.
    i32 caret = before_len ? (i32)(caret_pick % (before_len + 1)) : 0;
    while (!boundary(&e, caret)) caret--;
    i32 anchor = before_len ? (i32)(anchor_pick % (before_len + 1)) : 0;
    while (!boundary(&e, anchor)) anchor--;
    e.caret = caret;
    e.anchor = has_anchor ? anchor : -1;
    const i32 sel_start = ui_text_edit_has_selection(&e) ? ui_text_edit_selection_start(&e) : caret;
    const i32 sel_end = ui_text_edit_has_selection(&e) ? ui_text_edit_selection_end(&e) : caret;

    g_clip = split < rest_len ? rest + split + 1 : rest + rest_len;
    g_clip_len = split < rest_len ? rest_len - split - 1 : 0;
    ui_text_edit_paste(&e, filter, max_length);

    // Whole, admitted, within both limits.
    check_text(e.text.items, e.text.length, filter);
    if (max_length) FUZZ_CHECK(e.text.length <= max_length);
    if (max_capacity) FUZZ_CHECK(e.text.length <= max_capacity);
    FUZZ_CHECK(boundary(&e, e.caret));
    // Before the selection and after it stand unchanged; between them an admitted prefix of the
    // clipboard (the selection stays when nothing of the clipboard was admitted).
    const std::string after((const char*)e.text.items, e.text.length);
    const std::string head = before.substr(0, (size_t)sel_start), tail = before.substr((size_t)sel_end);
    if (after != before) {
        FUZZ_CHECK(!ui_text_edit_has_selection(&e));
        FUZZ_CHECK(after.size() >= head.size() + tail.size());
        FUZZ_CHECK(after.compare(0, head.size(), head) == 0);
        FUZZ_CHECK(after.compare(after.size() - tail.size(), tail.size(), tail) == 0);
        const std::string middle = after.substr(head.size(), after.size() - head.size() - tail.size());
        FUZZ_CHECK((size_t)e.caret == head.size() + middle.size());
        // The middle is the clipboard's admitted code points, in order, cut short.
        std::string admitted_clip;
        for (u32 i = 0; i < g_clip_len && admitted_clip.size() < middle.size();) {
            u32 cp = 0;
            u32 n = utf8_decode_at(g_clip, g_clip_len, i, &cp);
            if (n == 0) n = 1;
            if (cp != 0xFFFFFFFFu && admitted(filter, cp)) admitted_clip.append((const char*)g_clip + i, n);
            i += n;
        }
        FUZZ_CHECK(admitted_clip.compare(0, middle.size(), middle) == 0);
    }

    ui_text_edit_layout(&e, nullptr, 0, 16.0f, wrap, multiline);
    u32 covered = 0;
    for (u32 i = 0; i < e.lines.length; i++) {
        const UITextLine& l = e.lines.items[i];
        FUZZ_CHECK(l.start >= covered && l.start <= l.end && l.end <= e.text.length);
        covered = l.end;
    }
    ui_text_edit_free(&e);
    fuzz_end_input();
    return 0;
}
