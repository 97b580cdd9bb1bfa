/*
 * Builds the start record and keeps the renderer's current one, which callers replace whole and
 * read in place.
 */
#include "qv/src/engine/rendering/post_processing.h"

#include <string.h>

#include "qv/src/engine/rendering/renderer.h"

PostProcessingParams post_processing_params_defaults() {
    PostProcessingParams p;
    memset(&p, 0, sizeof p);
    p.exposure = 1.0f;
    p.color_filter = vec3{1.0f, 1.0f, 1.0f};
    p.vignette_center = vec2{0.5f, 0.5f};
    p.vignette_smoothness = 0.2f;
    p.bloom_clamp = 65472.0f;
    p.bloom_tint = vec3{1.0f, 1.0f, 1.0f};
    return p;
}

void renderer_set_post_processing(Renderer* r, const PostProcessingParams* params) {
    // A null record leaves the current settings unchanged.
    if (params) memcpy(&r->settings->post, params, sizeof(PostProcessingParams));
}

// Points into the live settings, so a later set call shows through it.
const PostProcessingParams* renderer_get_post_processing(const Renderer* r) { return &r->settings->post; }
