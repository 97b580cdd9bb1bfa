// Levels of detail of model instances: the screen coverage the visibility build measures, the
// row pick with its hysteresis, and the check of a new list of switch coverages.
//
//   f32 c = renderer_screen_coverage(&bounds, &camera);
//   u32 row = model_lod_pick(switch_coverages, row_count, current, c);
//
// Pure functions.
#pragma once

#include "qv/src/engine/rendering/camera.h"

#define MODEL_LOD_HYSTERESIS 1.05f
#define MODEL_LOD_MSG_NOT_DESCENDING "renderer: set_lods: switch_coverage must be strictly descending (lod %)"

// The fraction of the view height the box spans: 0.5 x |diagonal| / (max(h, 0.0001) x max(d, 0.0001)),
// d the camera's distance to the box centre, h half the view height at unit distance.
f32 renderer_screen_coverage(const aabb* bounds, const Camera* camera);
// The row to show: the coarsest row whose switch coverage the coverage stays below (row 0's is never
// compared); a finer row than the current one needs 5 % more coverage than the current row's.
u32 model_lod_pick(const f32* switch_coverages, u32 row_count, u32 current, f32 coverage);
// 0 when the coverages descend strictly (the first below row 0's, which any finite value is), else
// the 1-based entry that does not, logged at ERROR.
u32 model_lod_check(const f32* coverages, u32 count);
