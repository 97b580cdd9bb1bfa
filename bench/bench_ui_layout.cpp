// One frame of the layout engine over 10,000 elements: rows that wrap, each of
// columns holding boxes and wrapping text, declared and laid out from scratch.
// The figure is the median over the reps, in microseconds per frame; there is no
// peer. Elements are configured through the declaration's address, as the UI
// system configures them.
//
// Goal: under 1 ms per frame on one core, judged. The element, map-item and command
// records are fixed in their fields and order, and a frame writes and reads every
// one of them pass after pass: declared and closed, sized along each axis, given
// its baseline and height, then placed with its item and commands. Beside the
// frame the bench prints layout_records_alone: a plain loop over arrays of the same
// records, as many of each kind as the frame has, written and read in the same
// passes with no layout work at all, in reps of its own in the same run. The frame
// cannot run faster than its records can be moved; that loop stays well inside
// the goal, so it does not keep the frame from meeting it, and what the layout
// adds above it is the work of each pass.
// layout_ns_per_element tracks the cost of an element.
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/ui/layout.h"

static const int REPS = 41;
static const int ROWS = 50;
static const int COLUMNS = 50;

// Proportional widths from the bytes, as a font would give them.
static Lyt_TextMeasurement measure(Lyt_StringSlice text, Lyt_TextElementConfig* config, void*) {
    f32 w = 0;
    for (i32 i = 0; i < text.length; i++) w += (f32)((u8)text.chars[i] % 5 + 5);
    return {w * config->fontSize / 16.0f, config->fontSize * 1.25f, config->fontSize};
}

static const char* TEXTS[] = {
    "frame time and memory in use",
    "a longer label that wraps onto a second line here",
    "short",
    "three words only",
};

static int declare_frame() {
    int elements = 1;
    Lyt_BeginLayout();
    Lyt_ElementDeclaration page = {};
    page.layout.sizing.width.type = LYT_SIZING_GROW;
    page.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    page.layout.childGap = 4;
    page.clip.vertical = true;
    Lyt__OpenElement();
    Lyt__ConfigureOpenElementPtr(&page);
    elements++;
    for (int r = 0; r < ROWS; r++) {
        Lyt_ElementDeclaration row = {};
        row.id = Lyt_GetElementIdWithIndex({true, 3, "row"}, (u32)r);
        row.layout.sizing.width.type = LYT_SIZING_GROW;
        row.layout.layoutDirection = LYT_LEFT_TO_RIGHT_WRAP;
        row.layout.childGap = 6;
        row.layout.padding = {4, 4, 4, 4};
        row.backgroundColor = {20, 20, 30, 255};
        Lyt__OpenElement();
        Lyt__ConfigureOpenElementPtr(&row);
        elements++;
        for (int c = 0; c < COLUMNS; c++) {
            Lyt_ElementDeclaration col = {};
            col.layout.sizing.width = {{40}, 120, LYT_SIZING_FIT};
            col.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
            col.layout.childGap = 2;
            col.layout.padding = {2, 2, 2, 2};
            col.cornerRadius = {4, 4, 4, 4};
            col.backgroundColor = {40, 40, 60, 255};
            Lyt__OpenElement();
            Lyt__ConfigureOpenElementPtr(&col);
            elements++;
            for (int k = 0; k < 2; k++) {
                Lyt_ElementDeclaration box = {};
                box.layout.sizing.width.type = LYT_SIZING_GROW;
                box.layout.sizing.height = {{8}, 8, LYT_SIZING_FIXED};
                box.backgroundColor = {200, 100, 50, 255};
                Lyt__OpenElement();
                Lyt__ConfigureOpenElementPtr(&box);
                Lyt__CloseElement();
                elements++;
            }
            Lyt_TextElementConfig text = {};
            text.fontSize = 12;
            text.textColor = {255, 255, 255, 255};
            const char* t = TEXTS[(r + c) % 4];
            Lyt__OpenTextElement({true, (i32)strlen(t), t}, Lyt__StoreTextElementConfig(text));
            elements++;
            Lyt__CloseElement();
        }
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
    return elements;
}

// What the records cost alone: a plain loop over arrays of the layout's own records, as many as
// the frame has of each kind, that writes and reads them in the passes the layout makes. The
// declaration clears and fills each element, its layout and shared configurations, its map item
// and child index, and each text's record, then reads the elements back on close; the end reads
// and writes every element and its layout four times (both sizing passes, baselines, heights),
// the texts and their lines once, and on the way down reads each element with its tree node and
// writes its item, its child's node and the commands.
struct RecordCounts {
    i32 elements, layouts, shared, texts, lines, commands;
};

struct RecordArrays {
    std::vector<Lyt_LayoutElement> elements;
    std::vector<Lyt_LayoutConfig> layouts;
    std::vector<Lyt_SharedElementConfig> shared;
    std::vector<Lyt_LayoutElementHashMapItem> items;
    std::vector<i32> children;
    std::vector<Lyt__TextElementData> texts;
    std::vector<Lyt__WrappedTextLine> lines;
    std::vector<Lyt__LayoutElementTreeNode> nodes;
    std::vector<Lyt_RenderCommand> commands;

    explicit RecordArrays(size_t capacity)
        : elements(capacity), layouts(capacity), shared(capacity), items(capacity), children(capacity), texts(capacity),
          lines(capacity), nodes(64), commands(capacity) {}
};

[[gnu::noinline]] static u64 record_passes(RecordArrays* a, const RecordCounts& k) {
    Lyt_LayoutConfig layout = {};
    layout.padding = {2, 2, 2, 2};
    layout.childGap = 2;
    for (i32 i = 0; i < k.elements; i++) {
        Lyt_LayoutElement* e = &a->elements[(size_t)i];
        *e = Lyt_LayoutElement{};
        e->id = (u32)i + 1;
        if (i < k.layouts) {
            a->layouts[(size_t)i] = layout;
            e->layoutConfig = &a->layouts[(size_t)i];
        }
        if (i < k.shared) {
            Lyt_SharedElementConfig* sh = &a->shared[(size_t)i];
            *sh = Lyt_SharedElementConfig{};
            sh->backgroundColor = {40, 40, 60, 255};
            sh->opacity = 1;
        }
        Lyt_LayoutElementHashMapItem* item = &a->items[(size_t)i];
        item->elementId.id = e->id;
        item->generation++;
        item->layoutElement = e;
        item->onHoverFunction = nullptr;
        a->children[(size_t)i] = i;
    }
    for (i32 t = 0; t < k.texts; t++) {
        Lyt__TextElementData* td = &a->texts[(size_t)t];
        *td = Lyt__TextElementData{};
        td->elementIndex = t;
        td->preferredDimensions = {(f32)t, 15, 12};
    }
    for (i32 i = 0; i < k.elements; i++) {
        Lyt_LayoutElement* e = &a->elements[(size_t)i];
        const Lyt_LayoutElement* c = &a->elements[(size_t)a->children[(size_t)i]];
        e->dimensions = {c->dimensions.width + 4, c->dimensions.height + 4, 0};
        e->minDimensions = e->dimensions;
    }
    // Both sizing passes, the baselines and the heights.
    for (int pass = 0; pass < 4; pass++) {
        for (i32 i = 0; i < k.elements; i++) {
            Lyt_LayoutElement* e = &a->elements[(size_t)i];
            const Lyt_LayoutConfig* lc = i < k.layouts ? e->layoutConfig : &layout;
            e->dimensions.width += (f32)(lc->padding.left + lc->padding.right);
            e->baseline = e->dimensions.height + lc->padding.top;
        }
    }
    for (i32 t = 0, l = 0; t < k.texts; t++) {
        Lyt__TextElementData* td = &a->texts[(size_t)t];
        const i32 count = (k.lines - l) / (k.texts - t);
        td->wrappedLines = {count, &a->lines[(size_t)l]};
        for (i32 j = 0; j < count; j++, l++) a->lines[(size_t)l].dimensions = td->preferredDimensions;
        a->elements[(size_t)td->elementIndex].dimensions.height = td->preferredDimensions.height * (f32)count;
    }
    // The walk down keeps its nodes on a stack as deep as the tree, not one per element.
    for (i32 i = 0; i < k.elements; i++) {
        const Lyt__LayoutElementTreeNode* n = &a->nodes[(size_t)(i % 64)];
        const Lyt_LayoutElement* e = &a->elements[(size_t)i];
        Lyt_LayoutElementHashMapItem* item = &a->items[(size_t)i];
        item->boundingBox = {n->position.x, n->position.y, e->dimensions.width, e->dimensions.height};
        item->visualTransform = n->visualTransform;
        item->inverseHitTransform = n->hitTransform;
        Lyt__LayoutElementTreeNode* next = &a->nodes[(size_t)((i + 1) % 64)];
        next->layoutElement = &a->elements[(size_t)(i + 1)];
        next->position = {n->position.x + e->dimensions.width, n->position.y};
        next->visualTransform = n->visualTransform;
        next->hitTransform = n->hitTransform;
        next->opacity = n->opacity;
    }
    for (i32 c = 0; c < k.commands; c++) {
        Lyt_RenderCommand* cmd = &a->commands[(size_t)c];
        const Lyt_LayoutElementHashMapItem* item = &a->items[(size_t)c];
        *cmd = Lyt_RenderCommand{};
        cmd->boundingBox = item->boundingBox;
        cmd->transform = item->visualTransform;
        cmd->id = item->elementId.id;
        cmd->opacity = 1;
        cmd->renderData.rectangle.backgroundColor = {40, 40, 60, 255};
    }
    u64 sum = 0;
    for (i32 c = 0; c < k.commands; c += 64) sum += (u64)a->commands[(size_t)c].boundingBox.width;
    return sum;
}

int main() {
    Lyt_SetMaxElementCount(16384);
    u32 size = Lyt_MinMemorySize();
    std::vector<u64> block(size / 8 + 1);
    Lyt_Context* ctx = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, block.data()), {1920, 1080, 0}, {nullptr, nullptr});
    BENCH_CHECK(ctx, "no layout context");
    Lyt_SetMeasureTextFunction(measure, nullptr);
    int elements = 0;
    Lyt_RenderCommandArray cmds = {};
    for (int warm = 0; warm < 3; warm++) {
        elements = declare_frame();
        cmds = Lyt_EndLayout();
    }
    BENCH_CHECK(!ctx->booleanWarnings.maxElementsExceeded && !ctx->booleanWarnings.maxRenderCommandsExceeded &&
                    cmds.length >= elements / 2,
                "the layout did not complete");
    const RecordCounts counts = {ctx->layoutElements.length, ctx->layoutConfigs.length, ctx->sharedElementConfigs.length,
                                 ctx->textElementData.length, ctx->wrappedTextLines.length, cmds.length};
    RecordArrays records((size_t)ctx->layoutElements.capacity + 1);
    // One variant that measures its own two phases; the frame is their sum.
    std::vector<double> declare, end;
    BenchRuns runs = bench_alternate(REPS, [&]() -> double {
        const double t0 = bench_seconds();
        declare_frame();
        const double t1 = bench_seconds();
        cmds = Lyt_EndLayout();
        const double t2 = bench_seconds();
        declare.push_back((t1 - t0) * 1e6);
        end.push_back((t2 - t1) * 1e6);
        return (t2 - t0) * 1e6;
    });
    // The records' loop in reps of its own after the frame's, so that each finds its own memory
    // as the last rep left it, as a frame does after the frame before.
    BenchRuns alone = bench_alternate(REPS, [&]() -> double {
        const double t0 = bench_seconds();
        bench_consume(record_passes(&records, counts));
        return (bench_seconds() - t0) * 1e6;
    });
    bench_print("layout_elements", elements, "count", 0);
    bench_print("layout_render_commands", cmds.length, "count", 0);
    bench_print("layout_declare", bench_median(declare), "us", 1);
    bench_print("layout_end", bench_median(end), "us", 1);
    const double frame = runs.median(0);
    const double bound = alone.median(0);
    bench_print("layout_records_alone", bound, "us", 1);
    bench_print_goal("layout_frame", frame, "us", bench_at_most(1000), 1,
                     bench_name("records alone %.1f us", bound).c_str());
    bench_print("layout_ns_per_element", runs.median(0) * 1e3 / elements, "ns", 1);
    return 0;
}
