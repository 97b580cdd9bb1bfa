// Glyph batches across text commands: consecutive text commands that draw their layers directly
// (shadows that are not wide, a stroke, a fill without a paint) share their glyph draws, one per
// atlas page, instead of a draw per page, layer and command. Each glyph of a batch is staged once a
// layer and names its layer's style record (colour, stroke, blur, mode, clip, offset), which the
// batch puts in the glyph buffer ahead of its glyphs, so one draw shades every layer of every
// command in their order. A batch ends at any other command, so what is drawn over what stays as
// the commands order it.
//
//   UITextBatch b; ui_text_batch_begin(&b, keys);          // keys: UI_GLYPH_STAGING words
//   if (ui_text_batchable(&params)) ui_text_batch_add(ui, &b, cmd, &chain, &params);
//   ...; ui_text_batch_flush(ui, &b);                      // before any other draw, and at the end
#pragma once

#include "qv/src/engine/ui/ui.h"

#define UI_TEXT_BATCH_STYLES 64u  // layers of one batch

struct UITextBatch {
    u32* keys;                // UI_GLYPH_STAGING glyph keys, in the staging area's order
    u32 count;                // glyphs staged for the batch
    u32 members;              // text commands in it
    b32 many_pages;           // its glyphs use more than one page
    f32 bounds[4];            // what its glyphs cover: left, top, right, bottom in target pixels
    UITextDrawParams params;  // of its first member: the target the batch draws into
    u32 style_count;
    UIGlyphInstance styles[UI_TEXT_BATCH_STYLES];  // the layers' style records (ui_text.hlsli)
};

// Whether a command's text can join a batch: every layer drawn directly, no fill paint, outside the
// shadow prepass.
b32 ui_text_batchable(const UITextDrawParams* params);
void ui_text_batch_begin(UITextBatch* batch, u32* keys);
// Stages the command's glyphs into the batch, a copy a layer; first draws what the batch holds when
// the command would not fit or would change which glyph ends on top of which. A command that cannot
// join (too long, or several layers over several pages) is drawn alone after what the batch holds.
void ui_text_batch_add(UISystem* ui, UITextBatch* batch, const Lyt_RenderCommand* cmd, const UIFontChain* chain,
                       const UITextDrawParams* params);
// Draws what the batch holds and empties it.
void ui_text_batch_flush(UISystem* ui, UITextBatch* batch);
