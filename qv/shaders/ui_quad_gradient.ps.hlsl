// The UI quad's pixel stage for batches of gradient-painted boxes: kind 0, no clip path, the
// gradient paint alone (paint flag 1), the white texture. Same code as ui_quad.ps.hlsl with the
// box path and the gradient, the other paths left out (see ui_quad_box.ps.hlsl).
#define UI_QUAD_BOX_ONLY 1
#define UI_QUAD_GRADIENT_ONLY 1
#include "ui_quad.ps.hlsl"
