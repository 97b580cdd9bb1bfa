// The UI quad's vertex stage for batches of boxes painted by linear gradients of one colour (with
// ui_quad_fade.ps.hlsl): ui_quad_linear.vs.hlsl, which then also hands on that colour in linear rgb.
#define UI_QUAD_LINEAR_VARYINGS 1
#define UI_QUAD_FADE 1
#include "ui_quad.vs.hlsl"
