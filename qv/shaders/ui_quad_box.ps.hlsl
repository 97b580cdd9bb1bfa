// The UI quad's pixel stage for batches of plain boxes: kind 0, no clip path, no paint, the white
// texture (sampling it multiplies by one). Same code as ui_quad.ps.hlsl, the other paths left out.
#define UI_QUAD_BOX_ONLY 1
#include "ui_quad.ps.hlsl"
