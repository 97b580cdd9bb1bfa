// The lens flare term of the final composite: the flare texture "qv_lens_flare" (bound by name)
// times the `_QvLensFlareInput` intensity, read at the output position and added to the scene
// colour before the exposure; nothing while the slot says no flare was drawn (flare_idx -1). The
// block's slot is named in qv_bloom_read.hlsli.
#ifndef QV_LENS_FLARE_READ_HLSLI
#define QV_LENS_FLARE_READ_HLSLI
#include "qv_bloom_read.hlsli"

Texture2D qv_lens_flare : register(t7, space2);

float3 qv_lens_flare_term(float2 position) {
    if (qv_lens_flare_idx < 0) return float3(0.0, 0.0, 0.0);
    float2 uv = position / max(_FinalParams.output_size, float2(1.0, 1.0));
    return qv_lens_flare.SampleLevel(clamp_sampler, uv, 0.0).rgb * qv_lens_flare_intensity;
}

#endif
