// Declares a layout tree driven by bytes (a fuzzer's input or a seeded generator),
// with hostile values among them, runs the frame calls around it and checks what
// must hold of any layout. Shared by the randomized test and the fuzz target.
#pragma once

#include <stddef.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/ui/layout.h"

struct LytByteReader {
    const u8* data;
    size_t size;
    size_t at;
    u8 byte() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
    f32 value(f32 scale) { return (f32)(i8)byte() * scale; }
};

inline Lyt_TextMeasurement lyt_random_measure(Lyt_StringSlice text, Lyt_TextElementConfig* config, void*) {
    f32 w = 0;
    for (i32 i = 0; i < text.length; i++) w += (f32)((u8)text.chars[i] % 7 + 3);
    return {w + (config ? config->letterSpacing : 0), 12 + (config ? config->lineHeight * 0.1f : 0), 9};
}

struct LytRandomTreeResult {
    bool ok = true;
    const char* failure = nullptr;
};

// One context per process of 256 elements: small enough that inputs reach every capacity.
inline Lyt_Context* lyt_random_context(std::vector<u64>* block) {
    Lyt_SetCurrentContext(nullptr);
    Lyt_SetMaxElementCount(256);
    u32 size = Lyt_MinMemorySize();
    block->assign(size / 8 + 1, 0);
    Lyt_Context* ctx = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, block->data()), {640, 480, 0}, {nullptr, nullptr});
    Lyt_SetMeasureTextFunction(lyt_random_measure, nullptr);
    Lyt_SetCurrentContext(nullptr);
    Lyt_SetMaxElementCount(8192);
    Lyt_SetMaxMeasureTextCacheWordCount(16384);
    Lyt_SetCurrentContext(ctx);
    return ctx;
}

inline LytRandomTreeResult lyt_random_frame(Lyt_Context* ctx, const u8* data, size_t size) {
    LytRandomTreeResult r;
    LytByteReader in = {data, size, 0};
    static Lyt_ClipPath paths[16];
    static const char text[] = "The quick brown fox\njumps over  the lazy dog \xC3\xA9\xE2\x80\xA6 end";
    Lyt_SetPointerState({in.value(5), in.value(5)}, in.byte() & 1);
    Lyt_UpdateScrollContainers(true, {in.value(0.1f), in.value(0.1f)}, 0.016f);
    Lyt_BeginLayout();
    int depth = 0, paths_used = 0;
    while (!in.done()) {
        u8 op = in.byte() % 8;
        if (op <= 2 && depth < 40) {
            Lyt_ElementDeclaration d = {};
            u8 flags = in.byte();
            if (flags & 1) d.id = Lyt_GetElementIdWithIndex({false, 4, "elem"}, in.byte() % 16);
            Lyt_SizingAxis* axes[2] = {&d.layout.sizing.width, &d.layout.sizing.height};
            for (Lyt_SizingAxis* a : axes) {
                a->type = in.byte() % 5;   // one value beyond the enumeration
                a->min = in.value(2);
                a->max = a->type == LYT_SIZING_PERCENT ? 0 : in.value(4);
                if (a->type == LYT_SIZING_PERCENT) a->percent = (f32)in.byte() / 128.0f;
            }
            d.layout.padding = {in.byte(), in.byte(), in.byte(), in.byte()};
            d.layout.childGap = in.byte();
            d.layout.layoutDirection = in.byte() % 5;
            d.layout.childAlignment = {(u32)in.byte() % 4, (u32)in.byte() % 5};
            if (flags & 2) d.layout.margin = {in.byte(), in.byte(), in.byte(), in.byte()};
            d.backgroundColor = {1, 2, 3, (f32)(in.byte() % 2) * 255};
            if (flags & 4) {
                d.floating.attachTo = in.byte() % 4;
                d.floating.parentId = Lyt_GetElementIdWithIndex({false, 4, "elem"}, in.byte() % 16).id;
                d.floating.zIndex = (i16)(i8)in.byte();
                d.floating.attachPoints = {(u32)in.byte() % 12, (u32)in.byte() % 12};
                d.floating.fitMode = in.byte() % 2;
                d.floating.clipTo = in.byte() % 3;
                d.floating.offset = {in.value(4), in.value(4)};
                d.floating.expand = {in.value(1), in.value(1), 0};
                d.floating.pointerCaptureMode = in.byte() % 2;
            }
            if (flags & 8) {
                d.clip.horizontal = in.byte() & 1;
                d.clip.vertical = in.byte() & 1;
                d.clip.verticalNoScroll = in.byte() & 1;
                d.clip.childOffset = Lyt_GetScrollOffset();
            }
            if (flags & 16) {
                d.border.width = {in.byte(), in.byte(), in.byte(), in.byte(), in.byte()};
                d.border.color = {1, 1, 1, 255};
                d.border.overlay = in.byte() & 1;
            }
            if (flags & 32) {
                d.transformEnabled = true;
                d.transform = {in.value(0.05f), in.value(0.05f), in.value(1), in.value(1),
                               {in.value(0.02f), in.value(0.02f), in.value(0.02f), in.value(0.02f)}, (f32)in.byte() / 255, 0};
                d.skewClamped = in.byte() & 1;
            }
            if (flags & 64) {
                d.opacityEnabled = true;
                d.opacity = (f32)in.byte() / 255;
                d.aspectRatio.aspectRatio = in.value(0.1f);
            }
            if ((flags & 128) && paths_used < 16) {
                Lyt_ClipPath* p = &paths[paths_used++];
                p->count = in.byte();   // the engine uses at most 8
                for (int i = 0; i < 8; i++) {
                    p->points[i] = {(f32)in.byte() / 255, (f32)in.byte() / 255};
                    p->offsets[i] = {in.value(0.5f), 0};
                }
                d.clipPath = p;
            }
            d.pointerMode = in.byte() % 2;
            Lyt__OpenElement();
            Lyt__ConfigureOpenElement(d);
            Lyt_Hovered();
            depth++;
        } else if (op <= 4 && depth > 0) {
            Lyt__CloseElement();
            depth--;
        } else if (op == 5) {
            Lyt_TextElementConfig cfg = {};
            cfg.wrapMode = in.byte() % 6;
            cfg.textAlignment = in.byte() % 4;
            cfg.lineHeight = in.value(0.5f);
            cfg.letterSpacing = in.value(0.05f);
            u8 start = in.byte() % (sizeof(text) - 1);
            i32 len = (i32)(i8)in.byte();   // negative lengths included
            if (len > (i32)(sizeof(text) - 1 - start)) len = (i32)(sizeof(text) - 1 - start);
            Lyt__OpenTextElement({(bool)(in.byte() & 1), len, text + start}, Lyt__StoreTextElementConfig(cfg));
        } else if (op == 6) {
            Lyt__CloseElement();   // possibly one too many
        }
    }
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();

    if (cmds.length < 0 || cmds.length > ctx->maxElementCount - 1) return {false, "command count out of range"};
    i32 nodes = 0;
    Lyt_ClipPathNode* clip = Lyt_GetClipPathNodes(&nodes);
    for (i32 i = 0; i < nodes; i++) {
        if (clip[i].parentIndex < 0 || clip[i].parentIndex > i) return {false, "clip-path parent after its child"};
        if (clip[i].pointCount < 3 || clip[i].pointCount > 8) return {false, "clip-path point count"};
    }
    i32 open = 0;
    for (i32 i = 0; i < cmds.length; i++) {
        const Lyt_RenderCommand& c = cmds.internalArray[i];
        if (c.clipPathIndex < 0 || c.clipPathIndex > nodes) return {false, "command clip-path index"};
        if (c.commandType == LYT_RENDER_COMMAND_TYPE_NONE || c.commandType > LYT_RENDER_COMMAND_TYPE_CUSTOM) return {false, "command kind"};
        if (c.commandType == LYT_RENDER_COMMAND_TYPE_SCISSOR_START) open++;
        if (c.commandType == LYT_RENDER_COMMAND_TYPE_SCISSOR_END && --open < 0) return {false, "scissor end without start"};
        if (c.commandType == LYT_RENDER_COMMAND_TYPE_TEXT && c.renderData.text.stringContents.length < 0) return {false, "text length"};
    }
    if (!ctx->booleanWarnings.maxRenderCommandsExceeded && open != 0) return {false, "unbalanced scissors"};
    Lyt_IsPointOverAnyElement({in.value(5), in.value(5)});
    Lyt_SetPointerState({in.value(5), in.value(5)}, false);
    return r;
}
