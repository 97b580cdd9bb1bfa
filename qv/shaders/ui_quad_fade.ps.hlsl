// The UI quad's pixel stage for batches of boxes painted by linear gradients whose stops share one
// colour and differ in alpha alone (fades, such as a menu's shade), without borders: the code of
// ui_quad_linear.ps.hlsl that is left when the colour needs no conversion per pixel (the vertex
// stage converts it once) and there is no border to cut out.
#define UI_QUAD_BOX_ONLY 1
#define UI_QUAD_GRADIENT_ONLY 1
#define UI_GRADIENT_LINEAR_ONLY 1
#define UI_QUAD_LINEAR_VARYINGS 1
#define UI_QUAD_FADE 1
#include "ui_quad.ps.hlsl"
