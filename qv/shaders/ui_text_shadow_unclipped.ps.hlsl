// The wide text shadow's composite for text without a clip path: ui_text_shadow.ps.hlsl without the
// clip-path test.
#define UI_TEXT_UNCLIPPED 1
#include "ui_text_shadow.ps.hlsl"
