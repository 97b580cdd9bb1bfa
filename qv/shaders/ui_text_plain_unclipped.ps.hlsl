// The glyph pixel stage for draws without a gradient fill none of whose glyphs has a clip path:
// ui_text_plain.ps.hlsl without the clip-path test.
#define UI_TEXT_PLAIN 1
#define UI_TEXT_UNCLIPPED 1
#include "ui_text.ps.hlsl"
