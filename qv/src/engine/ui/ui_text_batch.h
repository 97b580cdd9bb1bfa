// Glyph batches across text commands: consecutive text commands that draw their layers directly
// (shadows that are not wide, a stroke, a fill without a paint) share their glyph draws, one per
// atlas page, instead of a draw per page, layer and command. Each glyph of a batch is staged once a
// layer and names its layer's style record (colour, stroke, blur, mode, clip, offset), which the
// batch puts in the glyph buffer ahead of its glyphs, so one draw shades every layer of every
// command in their order. What is drawn over what stays as the commands order it.
//
//   UITextBatch b; ui_text_batch_begin(&b, keys, root);    // keys: UI_GLYPH_STAGING words
//   if (!ui_text_batch_add(ui, &b, cmd, &chain, &params)) {
//       ui_text_batch_flush(ui, &b); ui_draw_text_run(ui, cmd, &chain, &params);
//   }
//   ui_text_batch_set_scissor(&b, s);                      // as the scissor changes
//   ...; ui_text_batch_flush(ui, &b);                      // before a draw that meets b.bounds, and at the end
//
// A command drawn between members that covers none of what the batch holds may be drawn before it:
// the two touch no pixel in common.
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
    // The render's outermost scissor and the one in force (x, y, width, height): a batch is drawn
    // under the outermost, its members lying wholly inside the scissors they were declared under.
    i32 root_scissor[4];
    i32 scissor[4];
};

void ui_text_batch_begin(UITextBatch* batch, u32* keys, const i32 root_scissor[4]);
void ui_text_batch_set_scissor(UITextBatch* batch, const i32 scissor[4]);
// Stages the command's glyphs into the batch, a copy a layer, after drawing its wide shadows; first
// draws what the batch holds when the command would not fit or would change which glyph ends on top
// of which. 0 when the command cannot join (not batchable, too long, several layers over several
// pages, or reaching out of its scissor): the caller draws it alone after what the batch holds.
b32 ui_text_batch_add(UISystem* ui, UITextBatch* batch, const Lyt_RenderCommand* cmd, const UIFontChain* chain,
                      const UITextDrawParams* params);
// Draws what the batch holds and empties it.
void ui_text_batch_flush(UISystem* ui, UITextBatch* batch);
