// The common form of the built-in render features: every public function of a feature looks
// the feature up by its literal name and does nothing (or answers the neutral value) when it is
// absent; the state record is the feature's user data.
//
//   SkyState* s = feature_state<SkyState>(r, "qv_sky");
//   if (!s) return 0;                                   // the feature is not part of this renderer
#pragma once

#include "qv/src/engine/rendering/renderer.h"

// The state record of the live feature named `name`, null when there is none.
template <typename T>
T* feature_state(Renderer* r, const char* name) {
    if (!r) return nullptr;
    const RendererFeatureHandle h = renderer_find_feature(&r->features, name);
    return h ? (T*)renderer_get_feature_data(&r->features, h) : nullptr;
}

// A zeroed state record of T from the allocator (alloc(user, size, 16, zero)).
template <typename T>
T* feature_alloc(Allocator* allocator) {
    return (T*)allocator->alloc(allocator->user, sizeof(T), 16, 1);
}

// The step of the caller's clock (the frames' `frame_time`) since the time kept in *previous,
// never negative; keeps `time` in *previous for the next frame.
f32 feature_time_step(f32* previous, f32 time);

// The inverse view-projection without translation of the renderer's main view, 16 floats as the
// shaders read matrices (row by row: renderer_scene_write_matrix).
void feature_sky_view_matrix(const Renderer* r, f32 out[16]);

// Appends to `d` the texture property "qv_fog_volume" (3D, black without the height fog's volume)
// at material word `offset`, through which the per-binding forms of the sky and water shaders
// read the froxel volume.
void feature_fog_volume_property(MaterialDesc* d, u16 offset);
