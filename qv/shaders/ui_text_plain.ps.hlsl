// The glyph pixel stage for draws without a gradient fill (plain fills, strokes, shadows and the
// shadow atlas's coverage): the same code as ui_text.ps.hlsl with the gradient left out, which a
// rasteriser that runs every branch under a mask (lavapipe) would otherwise pay for on every pixel.
#define UI_TEXT_PLAIN 1
#include "ui_text.ps.hlsl"
