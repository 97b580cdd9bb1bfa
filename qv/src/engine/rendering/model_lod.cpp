/*
 * Measures how large a box appears, picks a level row from that coverage, and tests that a switch
 * list descends, which the row search depends on.
 */
#include "qv/src/engine/rendering/model_lod.h"

#include <float.h>
#include <math.h>

f32 renderer_screen_coverage(const aabb* b, const Camera* cam) {
    f32 l, r, bottom, top;
    camera_compute_frustum_extents(cam, cam->aspect > 0.0f ? cam->aspect : 1.0f, &l, &r, &bottom, &top);
    const f32 h = (top - bottom) * 0.5f;
    const f32 dx = b->max.x - b->min.x, dy = b->max.y - b->min.y, dz = b->max.z - b->min.z;
    const f32 cx = (b->min.x + b->max.x) * 0.5f - cam->pos.x;
    const f32 cy = (b->min.y + b->max.y) * 0.5f - cam->pos.y;
    const f32 cz = (b->min.z + b->max.z) * 0.5f - cam->pos.z;
    const f32 d = sqrtf(cx * cx + cy * cy + cz * cz);
    return 0.5f * sqrtf(dx * dx + dy * dy + dz * dz) / (fmaxf(h, 0.0001f) * fmaxf(d, 0.0001f));
}

u32 model_lod_pick(const f32* switch_coverages, u32 n, u32 current, f32 coverage) {
    if (n < 2) return 0;
    u32 a = n - 1;
    while (a > 0 && coverage >= switch_coverages[a]) --a;
    // With switches {1, 0.5, 0.2}, current row 1 and coverage 0.51, the search reaches row 0, but
    // 0.51 is below 0.525, so row 1 stays.
    if (a < current && current < n && coverage < MODEL_LOD_HYSTERESIS * switch_coverages[current]) return current;
    return a;
}

u32 model_lod_check(const f32* coverages, u32 count) {
    f32 previous = FLT_MAX;
    for (u32 i = 0; i < count; ++i) {
        // Written as a negation so that a NaN entry fails as well.
        if (!(coverages[i] < previous)) {
            QV_ERROR("rendering", MODEL_LOD_MSG_NOT_DESCENDING, i + 1);
            return i + 1;
        }
        previous = coverages[i];
    }
    return 0;
}
