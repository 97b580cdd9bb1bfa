// The UI quad's pixel stage for batches of boxes painted by linear gradients: kind 0, no clip path,
// the gradient paint alone (paint flag 1) of the linear kind, the white texture. Same code as
// ui_quad_gradient.ps.hlsl without the radial and conic kinds, with the gradient's place and stops
// from ui_quad_linear.vs.hlsl.
#define UI_QUAD_BOX_ONLY 1
#define UI_QUAD_GRADIENT_ONLY 1
#define UI_GRADIENT_LINEAR_ONLY 1
#define UI_QUAD_LINEAR_VARYINGS 1
#include "ui_quad.ps.hlsl"
