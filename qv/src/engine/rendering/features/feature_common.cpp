// Helpers of the built-in render features (feature_common.h).
#include "qv/src/engine/rendering/features/feature_common.h"

#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/renderer_settings.h"

// Shared helpers that step a feature's clock, write the sky matrix and append the fog texture
// property. If time runs back from 5.2 to 5.0, the step is 0, yet 5.0 is kept.
f32 feature_time_step(f32* previous, f32 time) {
    const f32 step = time - *previous;
    *previous = time;
    return step > 0.0f ? step : 0.0f;
}

void feature_sky_view_matrix(const Renderer* r, f32 out[16]) {
    renderer_scene_write_matrix((u32*)out, 0, &r->settings->main_view.inv_view_proj_rotation);
}

void feature_fog_volume_property(MaterialDesc* d, u16 offset) {
    MaterialPropertyDesc& p = d->properties[d->property_count++];
    // Clears the slot so that fields not set below hold no old values.
    p = {};
    p.name = FOG_VOLUME_OUTPUT;
    p.type = MAT_PROP_TEXTURE;
    p.offset = offset;
    p.default_texture = TEX_DEFAULT_BLACK;
    p.texture_kind = MAT_TEXTURE_3D;
}
