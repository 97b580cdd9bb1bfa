// The UI quad's vertex stage for batches of boxes painted by linear gradients (with
// ui_quad_linear.ps.hlsl): ui_quad.vs.hlsl, which then also hands on each box's place along its
// gradient and the gradient's stops, read once per vertex instead of once per pixel.
#define UI_QUAD_LINEAR_VARYINGS 1
#include "ui_quad.vs.hlsl"
