// The statistics overlay: stats panel and profiler panel, declared every frame.
#include "qv/src/engine/ui/perf_overlay.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"

// Size of the buffer each text_of call takes, however short its result. A CPU row that shows a
// file name and a kind makes six such calls, so it uses 960 bytes of the temporary arena.
#define PERF_TEXT_BYTES 160u

namespace {

// The one piece of state that outlives a frame. The panels are declared anew on each call, so what
// must persist between frames (open, selected tab, data source) is kept here.
struct PerfOverlayState {
    b32 details_open;
    // Compared with the index given to tab(); starts at 0, the CPU table.
    u32 tab;
    PerfOverlaySource source;
};

PerfOverlayState g_overlay;

// Channels run 0 to 255 with alpha last, so C_TRACK's 18 is about 7 percent opaque.
const Lyt_Color C_MAIN = {220, 220, 225, 255};
const Lyt_Color C_MUTED = {150, 150, 160, 255};
const Lyt_Color C_VALUE = {235, 235, 240, 255};
const Lyt_Color C_PANEL = {16, 16, 20, 255};
const Lyt_Color C_CARD = {32, 32, 38, 255};
const Lyt_Color C_TAB_ACTIVE = {48, 48, 56, 255};
const Lyt_Color C_TAB_HOVER = {36, 36, 42, 255};
const Lyt_Color C_BAR = {90, 160, 220, 255};
const Lyt_Color C_TRACK = {255, 255, 255, 18};
const Lyt_Color C_BORDER = {255, 255, 255, 40};
const Lyt_Color C_WHITE = {255, 255, 255, 255};
const Lyt_Color C_SCOPE = {200, 200, 255, 255};

// Hashes the name alone, with zero for the other two arguments, so two elements with the same name
// would share an id; names must differ across both panels.
Lyt_ElementId overlay_id(const char* name) {
    return Lyt__HashString(Lyt_String{true, (i32)strlen(name), name}, 0, 0);
}

Lyt_SizingAxis fit(f32 min = 0) { return Lyt_SizingAxis{{min}, 0, LYT_SIZING_FIT}; }
Lyt_SizingAxis grow() { return Lyt_SizingAxis{{0}, 0, LYT_SIZING_GROW}; }
// Both bounds get the same value, so the element neither grows nor shrinks with its content.
Lyt_SizingAxis fixed(f32 v) { return Lyt_SizingAxis{{v}, v, LYT_SIZING_FIXED}; }
// Takes a fraction, not a percentage: bar() passes 0.75 for three quarters.
Lyt_SizingAxis percent(f32 p) { return Lyt_SizingAxis{{p}, 0, LYT_SIZING_PERCENT}; }

// Must be paired with close(), or later elements become children of this one. The file and line
// passed on are those of this helper, so they are the same for every element opened through it.
void open(const UIElementDecl& d) {
    Lyt__OpenElement();
    ui_declare(&d, __FILE__, __LINE__);
}

void close() { Lyt__CloseElement(); }

// Texts live in the lane's first temporary arena until the engine frame resets it.
template <typename... Ts>
Lyt_String text_of(const char* format, const Ts&... vs) {
    // The returned string points into this arena memory and is not copied here, so it must not be
    // kept beyond the frame.
    char* buf = (char*)arena_push(tctx_scratch(nullptr), PERF_TEXT_BYTES, 1, 0);
    const u64 n = format_to_bufferf(buf, PERF_TEXT_BYTES, format, vs...);
    return Lyt_String{false, (i32)n, buf};
}

// A text is a leaf: unlike open(), it needs no close() after it. It becomes a child of whichever
// element is open at the call.
void text(Lyt_String s, f32 size, Lyt_Color color, b32 no_wrap = 1) {
    Lyt_TextElementConfig c = {};
    c.textColor = color;
    c.fontSize = size;
    c.wrapMode = no_wrap ? LYT_TEXT_WRAP_NONE : LYT_TEXT_WRAP_WORDS;
    Lyt__OpenTextElement(s, Lyt__StoreTextElementConfig(c));
}

// The pointer's flags for the open element: given back only while it is hovered.
b32 clicked(const PerfOverlayPointer* pointer) { return pointer && Lyt_Hovered() && pointer->pressed; }

// Averages over the last 20 frames. Without a summary function the zeroed record is returned, and
// the panels then show 0 for the frame rate and times.
PerfOverlaySummary summary() {
    PerfOverlaySummary s = {};
    if (g_overlay.source.summary) s = g_overlay.source.summary(g_overlay.source.user, 20);
    return s;
}

// The threshold avoids dividing by zero when nothing was sampled. The cast truncates: 16.7 ms
// gives 59.88 and shows as 59.
u32 fps_of(const PerfOverlaySummary& s) { return s.frame_ms_avg > 0.001f ? (u32)(1000.0f / s.frame_ms_avg) : 0; }

struct CpuTotals {
    u64 used, committed, reserved;
};

// Sums the snapshot's rows anew on each call; an empty snapshot gives three zeros.
CpuTotals cpu_totals(const MemAuditSnapshot* snap) {
    CpuTotals t = {};
    for (u32 i = 0; i < snap->count; ++i) {
        t.used += snap->rows[i].used;
        t.committed += snap->rows[i].committed;
        t.reserved += snap->rows[i].reserved;
    }
    return t;
}

// An empty whole reads as 0 percent instead of dividing by zero. The result is not capped at 100;
// bar() does its own clamping.
f64 ratio_percent(u64 part, u64 whole) { return whole ? (f64)part / (f64)whole * 100.0 : 0.0; }

void divider(u8 alpha) {
    UIElementDecl d = {};
    d.layout.sizing.width = grow();
    d.layout.sizing.height = fixed(1);
    d.background = Lyt_Color{255, 255, 255, (f32)alpha};
    open(d);
    close();
}

void stats_panel(const PerfOverlayPointer* pointer) {
    const PerfOverlaySummary s = summary();
    f32 safe[4] = {0, 0, 0, 0};
    // The insets start at zero, so the panel sits in the corner when no function is set.
    if (g_overlay.source.safe_area) g_overlay.source.safe_area(g_overlay.source.user, safe);
    UIElementDecl panel = {};
    panel.id = overlay_id("StatsPanel");
    panel.floating.attach_to = LYT_ATTACH_TO_ROOT;
    // Index 1 is the horizontal inset and index 0 the vertical one; the other two entries are not
    // used here.
    panel.floating.offset = Lyt_Vector2{safe[1], safe[0]};
    panel.layout.sizing.width = fit(140);
    panel.layout.sizing.height = fit();
    panel.layout.padding = Lyt_Padding{14, 14, 14, 14};
    panel.layout.childGap = 4;
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.background = Lyt_Color{0, 0, 0, 200};
    panel.corner_radius = Lyt_CornerRadius{8, 8, 8, 8};
    panel.border.color = C_BORDER;
    panel.border.left = panel.border.right = panel.border.top = panel.border.bottom = 1;
    open(panel);
    const MemAuditSnapshot* snap = mem_audit_snapshot();
    const CpuTotals cpu = cpu_totals(snap);
    text(text_of("FPS: %", fps_of(s)), 14, C_WHITE);
    text(text_of("dt: % ms", (f64)(s.frame_ms_avg)), 14, C_WHITE);
    text(text_of("cpu: % ms", (f64)(s.cpu_ms_avg)), 14, C_WHITE);
    text(text_of("gpu: % ms", (f64)(s.gpu_ms_avg)), 14, C_WHITE);
    text(text_of("cpu mem: %/% (%%)", fmt_bytes(cpu.used), fmt_bytes(cpu.committed),
                 (f64)(ratio_percent(cpu.used, cpu.committed))),
         14, C_WHITE);
    text(text_of("gpu mem: %", fmt_bytes(gpu_get_memory_tracker_total())), 14, C_WHITE);
    // A missing count function means no scopes, so the loop is skipped. Inside it, a missing name
    // prints as question marks and a missing mean as 0.
    const u32 scopes = g_overlay.source.scope_count ? g_overlay.source.scope_count(g_overlay.source.user) : 0;
    for (u32 i = 0; i < scopes; ++i) {
        const char* name = g_overlay.source.scope_name ? g_overlay.source.scope_name(g_overlay.source.user, i) : nullptr;
        const f32 ms = g_overlay.source.scope_mean_ms ? g_overlay.source.scope_mean_ms(g_overlay.source.user, i) : 0;
        text(text_of("%: % ms", name ? name : "???", (f64)(ms)), 14, C_SCOPE);
    }
    UIElementDecl row = {};
    row.id = overlay_id("StatsDetailsBtn");
    row.layout.sizing.width = grow();
    row.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    open(row);
    // Asked after open(row), since the query takes no id and refers to the open element.
    const b32 hovered = Lyt_Hovered();
    // Toggled before the label is chosen, so the text already shows the new state in the frame of
    // the click.
    if (clicked(pointer)) g_overlay.details_open = !g_overlay.details_open;
    // The length 6 is counted by hand and fits both labels; a new wording must keep the two equal
    // in length or compute it.
    text(Lyt_String{true, 6, g_overlay.details_open ? "- less" : "+ more"}, 11,
         hovered ? C_SCOPE : Lyt_Color{255, 255, 255, 90});
    // Closes the button row; the next call closes the panel itself.
    close();
    close();
}

// A small label above a large value. The label is passed on as a static string, so give it a
// literal; the value may be temporary text.
void card(const char* label, Lyt_String value) {
    UIElementDecl d = {};
    d.layout.sizing.width = fit(96);
    d.layout.padding = Lyt_Padding{12, 12, 8, 8};
    d.layout.childGap = 2;
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.background = C_CARD;
    d.corner_radius = Lyt_CornerRadius{6, 6, 6, 6};
    open(d);
    text(Lyt_String{true, (i32)strlen(label), label}, 11, C_MUTED);
    text(value, 22, C_VALUE);
    close();
}

void tab(const char* id, const char* label, u32 index, const PerfOverlayPointer* pointer) {
    // Read before the click is handled, so the highlight follows a click one frame later, while
    // profiler_panel picks the table from the new index in the same frame.
    const b32 active = g_overlay.tab == index;
    UIElementDecl d = {};
    d.id = overlay_id(id);
    d.layout.sizing.width = fit();
    d.layout.sizing.height = fixed(26);
    d.layout.padding = Lyt_Padding{14, 14, 0, 0};
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    d.corner_radius = Lyt_CornerRadius{6, 6, 6, 6};
    if (active) {
        d.background = C_TAB_ACTIVE;
    } else if (Lyt_PointerOver(d.id)) {
        d.background = C_TAB_HOVER;
    }
    open(d);
    // Has to come after open(d), because clicked() tests the open element; the hover test above
    // can run earlier as it names the id.
    if (clicked(pointer)) g_overlay.tab = index;
    text(Lyt_String{true, (i32)strlen(label), label}, 13, active ? C_VALUE : C_MUTED);
    close();
}

// Fixed width and right alignment keep figures lined up under their header, as header and rows
// take the widths from the same Column array.
void cell(Lyt_String s, f32 width, Lyt_Color color) {
    UIElementDecl d = {};
    d.layout.sizing.width = fixed(width);
    d.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
    open(d);
    text(s, 13, color);
    close();
}

struct Column {
    const char* title;
    // Ignored for the first column, which grows into the space the others leave; the tables set it
    // to 0.
    f32 width;
};

// A grow-width row whose children are centred vertically.
void open_row(u16 gap) {
    UIElementDecl row = {};
    row.layout.sizing.width = grow();
    row.layout.childGap = gap;
    row.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    open(row);
}

// Needs at least one column, since cols[0] is read without a check of count.
void header_row(const Column* cols, u32 count) {
    open_row(8);
    UIElementDecl first = {};
    first.layout.sizing.width = grow();
    open(first);
    text(Lyt_String{true, (i32)strlen(cols[0].title), cols[0].title}, 13, C_MUTED);
    close();
    for (u32 i = 1; i < count; ++i) cell(Lyt_String{true, (i32)strlen(cols[i].title), cols[i].title}, cols[i].width, C_MUTED);
    close();
}

void bar(f64 percent_value) {
    UIElementDecl track = {};
    track.layout.sizing.width = grow();
    track.layout.sizing.height = fixed(3);
    track.background = C_TRACK;
    track.corner_radius = Lyt_CornerRadius{1.5f, 1.5f, 1.5f, 1.5f};
    track.clip.horizontal = track.clip.vertical = 1;
    open(track);
    // Converts percent to a fraction and caps it at 1, so 75 gives 0.75 and 130 fills the track
    // exactly.
    const f64 p = percent_value / 100.0 < 1.0 ? percent_value / 100.0 : 1.0;
    // At zero no fill is declared at all and only the empty track shows.
    if (p > 0.0) {
        UIElementDecl fill = {};
        fill.layout.sizing.width = percent((f32)p);
        fill.layout.sizing.height = grow();
        fill.background = C_BAR;
        fill.corner_radius = Lyt_CornerRadius{1.5f, 1.5f, 1.5f, 1.5f};
        open(fill);
        close();
    }
    close();
}

// One table row: name (with an optional kind), value cells, and the bar below.
void table_row(Lyt_String name, const char* kind, const Lyt_String* values, const Column* cols, u32 count,
               f64 bar_percent, b32 totals) {
    // Stacks two children vertically: the line of name and cells, then the bar.
    UIElementDecl outer = {};
    outer.layout.sizing.width = grow();
    outer.layout.padding = Lyt_Padding{0, 0, 3, 3};
    outer.layout.childGap = 3;
    outer.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    open(outer);
    open_row(8);
    // This inner row grows, which pushes the value cells to the right edge.
    open_row(5);
    text(name, 13, C_MAIN);
    if (kind && kind[0]) text(text_of("(%)", kind), 13, totals ? C_MAIN : C_MUTED);
    close();
    // values has no entry for the name, so it is one shorter than cols: five columns take four
    // values, and cols[1] pairs with values[0].
    for (u32 i = 1; i < count; ++i) cell(values[i - 1], cols[i].width, totals ? C_MAIN : C_MUTED);
    close();
    bar(bar_percent);
    close();
}

// Leaves its element open: the caller declares the rows and then calls close().
void scroll_area(const char* id) {
    UIElementDecl d = {};
    d.id = overlay_id(id);
    d.layout.sizing.width = grow();
    d.layout.sizing.height = grow();
    d.layout.childGap = 1;
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.clip.horizontal = d.clip.vertical = 1;
    d.clip.horizontal_no_scroll = 1;
    Lyt__OpenElement();
    // The offset query takes no id and so needs an open element, yet its result belongs in the
    // declaration. That is why this function opens and declares in separate steps instead of using
    // open().
    d.clip.child_offset = Lyt_GetScrollOffset();
    ui_declare(&d, __FILE__, __LINE__);
}

// Rounds to the nearest whole number, halves upward: 74.5 becomes 75 and 74.4 becomes 74. The cast
// needs a value that is not negative, which ratio_percent provides.
Lyt_String util_text(f64 p) { return text_of("%%", (u64)(p + 0.5)); }

void cpu_table() {
    static const Column cols[5] = {{"allocator", 0}, {"used", 110}, {"committed", 110}, {"reserved", 110}, {"util", 60}};
    const MemAuditSnapshot* snap = mem_audit_snapshot();
    // Holds row indices, so the snapshot itself is never reordered. The extra element keeps the
    // request above zero bytes when there are no rows.
    u32* order = (u32*)arena_push(tctx_scratch(nullptr), (snap->count + 1) * sizeof(u32), 4, 0);
    for (u32 i = 0; i < snap->count; ++i) {
        // Stable insertion by committed bytes, largest first.
        u32 j = i;
        // The strict comparison leaves equal sizes in snapshot order. With committed sizes 10, 30,
        // 20 the order goes from [0] to [1, 0] to [1, 2, 0].
        while (j > 0 && snap->rows[order[j - 1]].committed < snap->rows[i].committed) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    // Header and TOTAL row are declared before the scroll area opens, so they stay in place while
    // the rows scroll.
    header_row(cols, 5);
    const CpuTotals t = cpu_totals(snap);
    // Worked out from the sums, so large allocators weigh more than they would in an average of
    // the row percentages.
    const f64 total_util = ratio_percent(t.used, t.committed);
    Lyt_String totals[4] = {text_of("%", fmt_bytes(t.used)), text_of("%", fmt_bytes(t.committed)),
                            text_of("%", fmt_bytes(t.reserved)), util_text(total_util)};
    table_row(text_of("TOTAL (% allocators)", snap->count), nullptr, totals, cols, 5, total_util, 1);
    divider(16);
    scroll_area("PerfCpuMemScroll");
    for (u32 k = 0; k < snap->count; ++k) {
        const MemAuditSnapshotRow& r = snap->rows[order[k]];
        Lyt_String name;
        if (r.label && r.label[0]) {
            // Points straight at the snapshot's label without copying it.
            name = Lyt_String{false, (i32)strlen(r.label), r.label};
        } else if (r.file) {
            const char* base = strrchr(r.file, '/');
            name = text_of("%:%", base ? base + 1 : r.file, r.line);
        } else {
            name = Lyt_String{true, 9, "(unknown)"};
        }
        const f64 util = ratio_percent(r.used, r.committed);
        Lyt_String values[4] = {text_of("%", fmt_bytes(r.used)), text_of("%", fmt_bytes(r.committed)),
                                text_of("%", fmt_bytes(r.reserved)), util_text(util)};
        table_row(name, r.kind, values, cols, 5, util, 0);
    }
    close();
}

// The order of the labels is the numbering of the report's categories; a number beyond the table
// gives a question mark instead of reading past its end.
const char* category_label(u32 c) {
    static const char* const labels[5] = {"buffer", "texture", "rendertarget", "depth", "internal"};
    return c < 5 ? labels[c] : "?";
}

void gpu_table() {
    static const Column cols[5] = {{"resource", 0}, {"category", 96}, {"allocated", 100}, {"resident", 100}, {"%total", 64}};
    const GpuMemoryReport* report = gpu_get_memory_report();
    // Without a report the table still draws its header and a TOTAL row of zeros.
    const u32 count = report ? report->count : 0;
    u32* order = (u32*)arena_push(tctx_scratch(nullptr), (count + 1) * sizeof(u32), 4, 0);
    u32 named = 0;
    for (u32 i = 0; i < count; ++i) {
        // Entries without a label get no row and are left out of the resource count, so order
        // holds only the first "named" indices.
        if (!report->entries[i].label) continue;
        u32 j = named++;
        while (j > 0 && report->entries[order[j - 1]].size < report->entries[i].size) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    header_row(cols, 5);
    // Taken from the report and not summed from the rows, so the listed shares need not add up to
    // 100.
    const u64 total = report ? report->total : 0;
    Lyt_String totals[4] = {Lyt_String{true, 0, ""}, text_of("%", fmt_bytes(total)),
                            text_of("%", fmt_bytes(report ? report->resident : 0)),
                            total ? Lyt_String{true, 4, "100%"} : Lyt_String{true, 2, "0%"}};
    table_row(text_of("TOTAL (% resources)", named), nullptr, totals, cols, 5, total ? 100.0 : 0.0, 1);
    divider(16);
    scroll_area("PerfGpuMemScroll");
    for (u32 k = 0; k < named; ++k) {
        const GpuMemoryEntry& e = report->entries[order[k]];
        // The bar here shows the share of all GPU memory, whereas in the CPU table it shows used
        // against committed.
        const f64 share = ratio_percent(e.size, total);
        const char* cat = category_label(e.category);
        Lyt_String values[4] = {Lyt_String{false, (i32)strlen(cat), cat}, text_of("%", fmt_bytes(e.size)),
                                text_of("%", fmt_bytes(e.resident)), util_text(share)};
        table_row(Lyt_String{false, (i32)strlen(e.label), e.label}, nullptr, values, cols, 5, share, 0);
    }
    close();
}

void profiler_panel(const PerfOverlayPointer* pointer) {
    const PerfOverlaySummary s = summary();
    u32 w = 1280, h = 720;
    // Both sizes are set again on failure, because the function may have written to them before
    // returning 0.
    if (!g_overlay.source.window_size || !g_overlay.source.window_size(g_overlay.source.user, &w, &h)) {
        w = 1280;
        h = 720;
    }
    UIElementDecl panel = {};
    panel.id = overlay_id("PerfDetailPanel");
    panel.floating.attach_to = LYT_ATTACH_TO_ROOT;
    panel.floating.offset = Lyt_Vector2{24, 24};
    // Leaves the 24 unit offset free on both sides: a width of 1280 gives a panel of 1232.
    panel.layout.sizing.width = fixed((f32)w - 48);
    panel.layout.sizing.height = fixed((f32)h - 48);
    panel.layout.padding = Lyt_Padding{16, 16, 16, 16};
    panel.layout.childGap = 10;
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.background = C_PANEL;
    panel.corner_radius = Lyt_CornerRadius{10, 10, 10, 10};
    panel.border.color = C_BORDER;
    panel.border.left = panel.border.right = panel.border.top = panel.border.bottom = 1;
    // Cuts off content that does not fit but does not scroll, which leaves scrolling to the area
    // inside the table.
    panel.clip.horizontal = panel.clip.vertical = panel.clip.horizontal_no_scroll = panel.clip.vertical_no_scroll = 1;
    open(panel);

    UIElementDecl header = {};
    header.id = overlay_id("PerfDetailHeader");
    header.layout.sizing.width = grow();
    header.layout.sizing.height = fixed(24);
    header.layout.childGap = 8;
    header.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    open(header);
    UIElementDecl title = {};
    title.layout.sizing.width = grow();
    open(title);
    text(Lyt_String{true, 8, "PROFILER"}, 16, C_MAIN);
    close();
    UIElementDecl x = {};
    x.id = overlay_id("PerfDetailClose");
    x.layout.sizing.width = fixed(24);
    x.layout.sizing.height = fixed(22);
    x.layout.childAlignment = Lyt_ChildAlignment{LYT_ALIGN_X_CENTER, LYT_ALIGN_Y_CENTER};
    x.background = Lyt_PointerOver(x.id) ? Lyt_Color{60, 60, 66, 255} : Lyt_Color{40, 40, 44, 255};
    x.corner_radius = Lyt_CornerRadius{4, 4, 4, 4};
    open(x);
    // Only clears the flag. The rest of the panel is still declared this frame, keeping opens and
    // closes balanced, and it is gone from the next one.
    if (clicked(pointer)) g_overlay.details_open = 0;
    text(Lyt_String{true, 1, "x"}, 14, C_MAIN);
    close();
    close();

    UIElementDecl cards = {};
    cards.id = overlay_id("PerfSummaryCards");
    cards.layout.sizing.width = grow();
    cards.layout.childGap = 8;
    open(cards);
    card("FPS", text_of("%", fps_of(s)));
    card("dt (ms)", text_of("%", fmt_float_p(s.frame_ms_avg, 3)));
    card("cpu (ms)", text_of("%", fmt_float_p(s.cpu_ms_avg, 3)));
    card("gpu (ms)", text_of("%", fmt_float_p(s.gpu_ms_avg, 3)));
    card("cpu mem", text_of("%", fmt_bytes(cpu_totals(mem_audit_snapshot()).used)));
    card("gpu mem", text_of("%", fmt_bytes(gpu_get_memory_tracker_total())));
    close();
    divider(24);

    UIElementDecl tabs = {};
    tabs.id = overlay_id("PerfTabBar");
    tabs.layout.sizing.width = grow();
    tabs.layout.childGap = 4;
    open(tabs);
    // The indices 0 and 1 must agree with the test of g_overlay.tab below.
    tab("PerfTabCpu", "CPU MEMORY", 0, pointer);
    tab("PerfTabGpu", "GPU MEMORY", 1, pointer);
    close();
    divider(16);
    if (g_overlay.tab == 0) {
        cpu_table();
    } else {
        gpu_table();
    }
    // Closes the panel; the tables have already closed their own scroll areas.
    close();
}

}  // namespace

void perf_overlay_set_source(const PerfOverlaySource* source) {
    // Only the table is copied: the user pointer and the functions must stay valid until another
    // source is set.
    g_overlay.source = source ? *source : PerfOverlaySource{};
}

void perf_overlay(const PerfOverlayPointer* pointer) {
    if (!is_main_thread()) return;
    // Runs first because its button may flip details_open, so the profiler panel appears or
    // disappears in the same frame as the click.
    stats_panel(pointer);
    if (g_overlay.details_open) profiler_panel(pointer);
}

b32 perf_overlay_details_open() { return g_overlay.details_open; }
u32 perf_overlay_tab() { return g_overlay.tab; }
