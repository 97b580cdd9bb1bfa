// The debug snapshot of the last finished layout and the automation commands over it.
#include "qv/src/engine/ui/ui_automation.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

// Keeps a flat copy of the last layout's render commands and lets debug commands search it and
// steer the pointer. ui_debug_snapshot fills g_snapshot; the dump and the text and value searches
// read only that copy, so they find nothing before the first snapshot. The id-path command asks
// the layout context instead. Moves end in ui_synth_touch_move, which edits the given InputFrame,
// and the command wrappers pass the result on through the optional status of their context.
#define UI_SNAPSHOT_RESERVE (64ull << 20)
#define UI_SNAPSHOT_COMMIT (64ull << 10)
#define UI_DUMP_FIRST_CAPACITY (512u << 10)

// Created on first use and reset by each snapshot, so element, text and order pointers taken from
// g_snapshot are valid only until the next one.
static Arena* g_snapshot_arena;
static UIDebugSnapshot g_snapshot;

// ---------------------------------------------------------------------------
// Snapshot

static void ui_color4(f32 out[4], Lyt_Color c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

static void ui_radii4(f32 out[4], Lyt_CornerRadius r) {
    out[0] = r.topLeft;
    out[1] = r.topRight;
    out[2] = r.bottomLeft;
    out[3] = r.bottomRight;
}

// Replaces the previous snapshot. Null or empty commands leave an empty one with count 0, not the
// old contents.
void ui_debug_snapshot(const Lyt_RenderCommand* cmds, i32 count) {
    if (!g_snapshot_arena) g_snapshot_arena = QV_ARENA_CREATE(UI_SNAPSHOT_RESERVE, UI_SNAPSHOT_COMMIT);
    if (!g_snapshot_arena) return;
    g_snapshot_arena->name = "ui: debug snapshot";
    arena_reset(g_snapshot_arena);
    // Must go with the arena reset: the old pointers in g_snapshot refer to memory that is about
    // to be reused.
    memset(&g_snapshot, 0, sizeof g_snapshot);
    if (!cmds || count <= 0) return;
    // Sized for one element per command. Merged text lines only make n smaller, so the arrays
    // cannot run over.
    UIDebugElement* el = (UIDebugElement*)arena_push(g_snapshot_arena, (u64)count * sizeof(UIDebugElement), 16, 1);
    const char** bases = (const char**)arena_push(g_snapshot_arena, (u64)count * sizeof(char*), 16, 1);
    const char** starts = (const char**)arena_push(g_snapshot_arena, (u64)count * sizeof(char*), 16, 1);
    u32 n = 0;
    for (i32 i = 0; i < count; ++i) {
        const Lyt_RenderCommand* c = &cmds[i];
        const Lyt_BoundingBox b = c->boundingBox;
        if (c->commandType == LYT_RENDER_COMMAND_TYPE_TEXT && n > 0) {
            const Lyt_StringSlice s = c->renderData.text.stringContents;
            UIDebugElement* prev = &el[n - 1];
            // Lines belong together when they share a base string and this one starts at or after
            // the end of what is covered. A second element that shows the same string from its
            // start fails that test and gets its own entry.
            if (prev->kind == LYT_RENDER_COMMAND_TYPE_TEXT && bases[n - 1] && s.baseChars == bases[n - 1] &&
                s.chars >= starts[n - 1] + prev->text_length) {
                // A wrapped line of the same text: one entry covering all lines.
                const f32 x0 = fminf(prev->x, b.x), y0 = fminf(prev->y, b.y);
                // The far edges need the old position and size, so all four are computed before
                // prev is changed.
                const f32 x1 = fmaxf(prev->x + prev->width, b.x + b.width);
                const f32 y1 = fmaxf(prev->y + prev->height, b.y + b.height);
                prev->x = x0;
                prev->y = y0;
                prev->width = x1 - x0;
                prev->height = y1 - y0;
                // Measured from the first line's start, so characters dropped at the wrap count
                // too. For "hello world" split after "hello", the second line starts at 6 with
                // length 5, giving 11.
                prev->text_length = (u32)(s.chars + s.length - starts[n - 1]);
                continue;
            }
        }
        // Index n, not i, since merged lines leave no entry. A merged text keeps the id, font and
        // colour of its first line.
        UIDebugElement* e = &el[n];
        e->id = c->id;
        e->z_index = c->zIndex;
        e->x = b.x;
        e->y = b.y;
        e->width = b.width;
        e->height = b.height;
        e->kind = (u32)c->commandType;
        const f32 ta = c->transform.m0, tb = c->transform.m1;
        // The angle in radians from the first two matrix terms; when both are 0 the element counts
        // as unrotated.
        e->rotation = (ta == 0 && tb == 0) ? 0.0f : atan2f(tb, ta);
        switch (c->commandType) {
            case LYT_RENDER_COMMAND_TYPE_TEXT: {
                const Lyt_TextRenderData& t = c->renderData.text;
                e->font_size = t.fontSize;
                e->font_id = t.fontId;
                ui_color4(e->fg, t.textColor);
                e->text_length = t.stringContents.length > 0 ? (u32)t.stringContents.length : 0;
                // bases and starts run parallel to el and serve only the merge test and the text
                // copy below.
                bases[n] = t.stringContents.baseChars;
                starts[n] = t.stringContents.chars;
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_RECTANGLE:
                ui_color4(e->bg, c->renderData.rectangle.backgroundColor);
                ui_radii4(e->radii, c->renderData.rectangle.cornerRadius);
                break;
            case LYT_RENDER_COMMAND_TYPE_BORDER: {
                const Lyt_BorderRenderData& bd = c->renderData.border;
                ui_color4(e->fg, bd.color);
                ui_radii4(e->radii, bd.cornerRadius);
                e->border_widths[0] = bd.width.left;
                e->border_widths[1] = bd.width.right;
                e->border_widths[2] = bd.width.top;
                e->border_widths[3] = bd.width.bottom;
                e->border_between = bd.width.betweenChildren;
                break;
            }
            case LYT_RENDER_COMMAND_TYPE_IMAGE:
                ui_color4(e->bg, c->renderData.image.backgroundColor);
                ui_radii4(e->radii, c->renderData.image.cornerRadius);
                break;
            default: break;
        }
        ++n;
    }
    for (u32 i = 0; i < n; ++i) {
        // Copied only after the loop above, when merging can no longer change text_length. The
        // copy frees the snapshot from the commands' strings and adds a terminating zero, which
        // the length leaves out.
        if (el[i].kind != LYT_RENDER_COMMAND_TYPE_TEXT || !starts[i]) continue;
        char* copy = (char*)arena_push(g_snapshot_arena, el[i].text_length + 1, 1, 0);
        memcpy(copy, starts[i], el[i].text_length);
        copy[el[i].text_length] = 0;
        el[i].text = copy;
    }
    // Layer order: runs of one z_index, sorted highest first, stable.
    u32* run_start = (u32*)arena_push(g_snapshot_arena, (u64)n * sizeof(u32), 16, 0);
    u32* run_len = (u32*)arena_push(g_snapshot_arena, (u64)n * sizeof(u32), 16, 0);
    u32 runs = 0;
    for (u32 i = 0; i < n; ++i) {
        if (runs && el[run_start[runs - 1]].z_index == el[i].z_index) {
            run_len[runs - 1]++;
            continue;
        }
        // Insertion keeps equal layers in order.
        u32 j = runs++;
        while (j > 0 && el[run_start[j - 1]].z_index < el[i].z_index) {
            run_start[j] = run_start[j - 1];
            run_len[j] = run_len[j - 1];
            --j;
        }
        run_start[j] = i;
        run_len[j] = 1;
    }
    u32* order = (u32*)arena_push(g_snapshot_arena, (u64)n * sizeof(u32), 16, 0);
    u32 k = 0;
    for (u32 r = 0; r < runs; ++r)
        for (u32 i = 0; i < run_len[r]; ++i) order[k++] = run_start[r] + i;
    g_snapshot.count = n;
    g_snapshot.elements = el;
    g_snapshot.order = order;
}

// The address stays the same for the whole run while the contents change with each snapshot.
// Before the first one, count is 0.
const UIDebugSnapshot* ui_debug_snapshot_get() { return &g_snapshot; }

// True when the text holds at least one character from U+E000 to U+FFFF, which includes the
// private-use area of icon fonts, and otherwise only spaces or control bytes. The bytes EE 80 81
// 20 count as an icon; EE 80 81 41 ends in a letter and does not. Empty text is not an icon.
static b32 ui_is_icon(const char* t, u32 n) {
    b32 icon = 0;
    const u8* b = (const u8*)t;
    for (u32 i = 0; i < n;) {
        // 0xEE and 0xEF lead three-byte UTF-8 sequences, so both continuation bytes must lie
        // within n before they are read.
        if ((b[i] == 0xEE || b[i] == 0xEF) && i + 2 < n && (b[i + 1] & 0xC0) == 0x80 && (b[i + 2] & 0xC0) == 0x80) {
            icon = 1;
            i += 3;
        } else if (b[i] <= 0x20) {
            ++i;
        } else {
            return 0;
        }
    }
    return icon;
}

const char* ui_kind_word(const UIDebugElement* e) {
    if (!e) return "none";
    // kind holds the commandType value unchanged, so these numbers must stay in step with the
    // layout library's enum.
    switch (e->kind) {
        case 1: return "rect";
        case 2: return "border";
        case 3: return ui_is_icon(e->text, e->text_length) ? "icon" : "text";
        case 4: return "image";
        case 5: return "scissor_start";
        case 6: return "scissor_end";
        case 7: return "custom";
        default: return "none";
    }
}

// Halves round away from zero, so a colour channel of 127.5 is written as 128.
static i64 ui_round(f32 v) { return (i64)lroundf(v); }

// Writes one line per element in command order, not in the order of g_snapshot.order. The text
// comes last on its line because it may contain spaces. The result points into the builder's
// memory, so it lives as long as what the allocator handed out.
String ui_dump_text(Allocator* allocator) {
    StringBuilder sb;
    sb_create(&sb, UI_DUMP_FIRST_CAPACITY, allocator);
    sb_formatf(&sb, "count %\n", g_snapshot.count);
    for (u32 i = 0; i < g_snapshot.count; ++i) {
        const UIDebugElement* e = &g_snapshot.elements[i];
        sb_formatf(&sb, "k=% x=% y=% w=% h=% fs=% f=% ", ui_kind_word(e), fmt_float_p(e->x, 4), fmt_float_p(e->y, 4),
                   fmt_float_p(e->width, 4), fmt_float_p(e->height, 4), fmt_float_p(e->font_size, 4), e->font_id);
        sb_formatf(&sb, "fg=%,%,%,% ", ui_round(e->fg[0]), ui_round(e->fg[1]), ui_round(e->fg[2]), ui_round(e->fg[3]));
        sb_formatf(&sb, "bg=%,%,%,% ", ui_round(e->bg[0]), ui_round(e->bg[1]), ui_round(e->bg[2]), ui_round(e->bg[3]));
        sb_formatf(&sb, "bw=%,%,%,% rot=% ", e->border_widths[0], e->border_widths[1], e->border_widths[2],
                   e->border_widths[3], fmt_float_p(e->rotation, 6));
        sb_formatf(&sb, "rad=%,%,%,% text=", fmt_float_p(e->radii[0], 3), fmt_float_p(e->radii[1], 3),
                   fmt_float_p(e->radii[2], 3), fmt_float_p(e->radii[3], 3));
        if (e->text && e->text_length) {
            // Line breaks become spaces to keep each element on a single line.
            for (u32 k = 0; k < e->text_length; ++k) sb_push_char(&sb, e->text[k] == '\n' ? (u8)' ' : (u8)e->text[k]);
        } else {
            sb_push_char(&sb, '-');
        }
        sb_push_char(&sb, '\n');
    }
    return String{sb_data(&sb), (u32)sb_len(&sb)};
}

b32 ui_dump(const char* path) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    const String text = ui_dump_text(&s.allocator);
    // A null path counts as a failed write.
    const b32 ok = path && os_write_file(path, text.value, text.len);
    // The text is gone after this; the log calls below use only the count and the path.
    tctx_temp_end(&s.temp);
    if (ok) QV_INFO("ui", UI_MSG_DUMP_DONE, g_snapshot.count, path);
    else QV_ERROR("ui", UI_MSG_DUMP_FAILED, g_snapshot.count, path ? path : "");
    return ok;
}

// ---------------------------------------------------------------------------
// Queries

static void ui_center(const UIDebugElement* e, f32* x, f32* y) {
    if (x) *x = e->x + e->width * 0.5f;
    if (y) *y = e->y + e->height * 0.5f;
}

// Compares bytes, so case matters. An empty query matches every element with text as a substring,
// but only empty text when exact.
static b32 ui_text_has(const UIDebugElement* e, const char* q, u32 qn, b32 exact) {
    if (!e->text) return 0;
    if (exact) return e->text_length == qn && memcmp(e->text, q, qn) == 0;
    if (qn == 0) return 1;
    if (qn > e->text_length) return 0;
    for (u32 i = 0; i + qn <= e->text_length; ++i)
        if (memcmp(e->text + i, q, qn) == 0) return 1;
    return 0;
}

// The first match along g_snapshot.order wins. Without a match x and y are left as they were.
b32 ui_find_text_center(const char* text, f32* x, f32* y) {
    if (!text) return 0;
    const u32 qn = (u32)strlen(text);
    for (u32 k = 0; k < g_snapshot.count; ++k) {
        const UIDebugElement* e = &g_snapshot.elements[g_snapshot.order[k]];
        if (!ui_text_has(e, text, qn, 0)) continue;
        ui_center(e, x, y);
        return 1;
    }
    return 0;
}

// index counts in command order, the same order as the lines of the dump.
b32 ui_snapshot_center(u32 index, f32* x, f32* y) {
    if (index >= g_snapshot.count) return 0;
    ui_center(&g_snapshot.elements[index], x, y);
    return 1;
}

// Finds the control that belongs to a label: the widest element to the right of it on the same
// row.
b32 ui_find_value_target(const char* label, f32* x, f32* y) {
    if (!label) return 0;
    const u32 qn = (u32)strlen(label);
    const UIDebugElement* lab = nullptr;
    // An exact match is tried over all elements before a substring, so "Size" finds the label
    // "Size" even if "Font Size" comes earlier.
    for (int pass = 0; pass < 2 && !lab; ++pass) {
        for (u32 k = 0; k < g_snapshot.count && !lab; ++k) {
            const UIDebugElement* e = &g_snapshot.elements[g_snapshot.order[k]];
            if (ui_text_has(e, label, qn, pass == 0)) lab = e;
        }
    }
    if (!lab) return 0;
    const UIDebugElement* best = nullptr;
    for (u32 i = 0; i < g_snapshot.count; ++i) {
        const UIDebugElement* e = &g_snapshot.elements[i];
        // Two units of slack allow for small overlaps. A label at x 10, y 100, 80 wide and 20 high
        // accepts elements from x 88 on whose vertical centre lies between 98 and 122.
        if (e == lab || e->x < lab->x + lab->width - 2) continue;
        const f32 cy = e->y + e->height * 0.5f;
        if (cy < lab->y - 2 || cy > lab->y + lab->height + 2) continue;
        // The widest wins, which passes over narrower pieces on the row; equal widths keep the
        // first.
        if (!best || e->width > best->width) best = e;
    }
    if (!best) return 0;
    if (x) *x = best->x + best->width * 0.5f;
    // The height comes from the label, so the point stays on its row even if the chosen element is
    // taller.
    if (y) *y = lab->y + lab->height * 0.5f;
    return 1;
}

void ui_synth_touch_move(InputFrame* in, f32 x, f32 y) {
    if (!in) return;
    // Added before the pointer is overwritten, so several moves in one frame sum up: 100 to 130 to
    // 90 gives 30, then -10.
    in->delta_x += x - in->pointer_x;
    in->delta_y += y - in->pointer_y;
    in->pointer_x = x;
    in->pointer_y = y;
    // With a full event list only the event is dropped; the pointer and deltas have already moved.
    if (in->event_count < INPUT_MAX_EVENTS) {
        InputEvent* ev = &in->events[in->event_count++];
        memset(ev, 0, sizeof *ev);
        ev->type = INPUT_EVENT_TOUCH_MOVE;
        ev->touch_id = 1;
        ev->x = x;
        ev->y = y;
    }
}

// ---------------------------------------------------------------------------
// Commands

i32 ui_automation_dump_ui(const char* args) {
    // The whole argument is the file path. A failed write is reported with the same status as a
    // missing element.
    return ui_dump(args) ? UI_AUTOMATION_FOUND : UI_AUTOMATION_NOT_FOUND;
}

// Splits "name#12" into the name and its index; the last '#' counts when only digits follow.
static b32 ui_segment_index(const char* s, u32 n, u32* name_len, u32* index) {
    *name_len = n;
    for (u32 i = n; i-- > 0;) {
        if (s[i] != '#') continue;
        // A '#' at the very end has no digits and stays part of the name, as in "row#". "a#b#12"
        // splits into "a#b" and 12.
        if (i + 1 == n) return 0;
        u64 v = 0;
        for (u32 k = i + 1; k < n; ++k) {
            if (s[k] < '0' || s[k] > '9') return 0;
            v = v * 10 + (u64)(s[k] - '0');
            // Holding v at the u32 maximum keeps long digit runs from overflowing the next
            // multiplication.
            if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
        }
        *name_len = i;
        *index = (u32)v;
        return 1;
    }
    return 0;
}

// Each path segment is hashed with the id before it as parent. "panel/row#3/cell" gives
// ui_id("panel"), then row with index 3 scoped to it, then cell scoped to that row, so the path
// must name the same chain the UI code used.
i32 ui_automation_touch_move_to(InputFrame* input, const char* args) {
    const char* a = args ? args : "";
    Lyt_ElementId id = {};
    b32 first = 1;
    for (const char* p = a;;) {
        const char* slash = strchr(p, '/');
        const u32 n = slash ? (u32)(slash - p) : (u32)strlen(p);
        u32 name_len = n, index = 0;
        const b32 indexed = ui_segment_index(p, n, &name_len, &index);
        // Points into args without copying; the length ends the name, since a '/' or '#' may
        // follow it.
        const Lyt_String name = {false, (i32)name_len, p};
        id = ui_id_str(name, index, indexed, first ? nullptr : &id);
        first = 0;
        if (!slash) break;
        p = slash + 1;
    }
    // Looks in the current layout context, not in the snapshot; without a context the element
    // counts as not found.
    const Lyt_ElementData d = Lyt_GetCurrentContext() ? Lyt_GetElementData(id) : Lyt_ElementData{};
    if (!d.found) {
        QV_ERROR("ui", UI_MSG_TOUCH_NOT_FOUND, a);
        return UI_AUTOMATION_NOT_FOUND;
    }
    ui_synth_touch_move(input, d.boundingBox.x + d.boundingBox.width * 0.5f,
                        d.boundingBox.y + d.boundingBox.height * 0.5f);
    return UI_AUTOMATION_FOUND;
}

// The argument is an optional '=' for an exact match, the text, an optional @n to pick a match and
// an optional |dx,dy offset from its centre. "Save@-1|10,5" aims 10 right and 5 below the centre
// of the last match of "Save".
i32 ui_automation_move_to_text(InputFrame* input, const char* args) {
    const char* a = args ? args : "";
    u32 qn = (u32)strlen(a);
    f32 dx = 0, dy = 0;
    const char* bar = strchr(a, '|');
    if (bar) {
        // Cut at the first '|', so the offsets cannot be mistaken for part of the text or of the
        // match number.
        qn = (u32)(bar - a);
        const char* rest = bar + 1;
        const char* comma = strchr(rest, ',');
        dx = (f32)string_parse_f64(rest, comma ? (u32)(comma - rest) : (u32)strlen(rest));
        if (comma) dy = (f32)string_parse_f64(comma + 1, (u32)strlen(comma + 1));
    }
    const char* q = a;
    const b32 exact = qn > 0 && q[0] == '=';
    if (exact) {
        ++q;
        --qn;
    }
    i64 n = 0;
    for (u32 i = qn; i-- > 0;) {
        // Only the last '@' is looked at, and only whole numbers after it count. "user@host"
        // therefore stays plain text with n = 0.
        if (q[i] != '@') continue;
        u32 k = i + 1;
        const b32 neg = k < qn && q[k] == '-';
        if (neg) ++k;
        if (k >= qn) break;
        i64 v = 0;
        b32 digits = 1;
        for (u32 j = k; j < qn; ++j) {
            if (q[j] < '0' || q[j] > '9') {
                digits = 0;
                break;
            }
            // No more digits are taken once v reaches a billion, which is far from overflowing an
            // i64.
            if (v < 1000000000) v = v * 10 + (q[j] - '0');
        }
        if (!digits) break;
        n = neg ? -v : v;
        qn = i;
        break;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    // q does not end at qn, so the log messages get a trimmed copy; it must be used before
    // tctx_temp_end.
    const String query = string_formatf(&s.allocator, "%", fmt_str(q, qn));
    u32 matches = 0;
    for (u32 k = 0; k < g_snapshot.count; ++k)
        matches += ui_text_has(&g_snapshot.elements[g_snapshot.order[k]], q, qn, exact);
    // Negative numbers count from the end, which is why matches are counted first: with 3 matches,
    // -1 picks 2 and -4 gives -1, out of range.
    const i64 pick = n < 0 ? n + (i64)matches : n;
    i32 status = UI_AUTOMATION_NOT_FOUND;
    if (pick < 0 || pick >= (i64)matches) {
        if (matches) QV_ERROR("ui", UI_MSG_TEXT_OUT_OF_RANGE, query, matches, n);
        else QV_ERROR("ui", UI_MSG_TEXT_NO_MATCH, query, exact ? "exact" : "substring");
    } else {
        const UIDebugElement* chosen = nullptr;
        i64 seen = 0;
        for (u32 k = 0; k < g_snapshot.count && !chosen; ++k) {
            const UIDebugElement* e = &g_snapshot.elements[g_snapshot.order[k]];
            // Same walk and test as the count above, so a pick below matches is sure to find an
            // element. seen advances only on a match.
            if (ui_text_has(e, q, qn, exact) && seen++ == pick) chosen = e;
        }
        if (matches > 1)
            QV_INFO("ui", UI_MSG_TEXT_PICKED, query, matches, pick, chosen->text, chosen->x, chosen->y);
        f32 x = 0, y = 0;
        ui_center(chosen, &x, &y);
        ui_synth_touch_move(input, x + dx, y + dy);
        status = UI_AUTOMATION_FOUND;
    }
    tctx_temp_end(&s.temp);
    return status;
}

// The whole argument is the label; no '=', '@' or '|' syntax applies here.
i32 ui_automation_move_to_value(InputFrame* input, const char* args) {
    f32 x = 0, y = 0;
    if (!ui_find_value_target(args, &x, &y)) {
        QV_ERROR("ui", UI_MSG_VALUE_NOT_FOUND, args ? args : "");
        return UI_AUTOMATION_NOT_FOUND;
    }
    ui_synth_touch_move(input, x, y);
    return UI_AUTOMATION_FOUND;
}

// Both the context and its status pointer may be null; the result is then dropped.
static void ui_set_status(QvCommandContext* ctx, i32 status) {
    if (ctx && ctx->status) *ctx->status = status;
}

void ui_command_dump_ui(QvCommandContext* ctx, void*) {
    ui_set_status(ctx, ui_automation_dump_ui(ctx ? ctx->args : nullptr));
}
void ui_command_touch_move_to(QvCommandContext* ctx, void*) {
    ui_set_status(ctx, ui_automation_touch_move_to(ctx ? ctx->input : nullptr, ctx ? ctx->args : nullptr));
}
void ui_command_move_to_text(QvCommandContext* ctx, void*) {
    ui_set_status(ctx, ui_automation_move_to_text(ctx ? ctx->input : nullptr, ctx ? ctx->args : nullptr));
}
void ui_command_move_to_value(QvCommandContext* ctx, void*) {
    ui_set_status(ctx, ui_automation_move_to_value(ctx ? ctx->input : nullptr, ctx ? ctx->args : nullptr));
}

// The table is static, so the pointer stays valid after the call. The count below is written by
// hand and must change with the rows.
u32 ui_automation_commands(const UIAutomationCommand** out) {
    static const UIAutomationCommand table[] = {
        {"dump_ui", ui_command_dump_ui},
        {"touch_move_to", ui_command_touch_move_to},
        {"move_to_text", ui_command_move_to_text},
        {"move_to_value", ui_command_move_to_value},
    };
    if (out) *out = table;
    return 4;
}
