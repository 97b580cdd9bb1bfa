// The god rays term of the final composite: the blurred shafts "qv_god_rays" (bound by name),
// read at the output position, added to the scene colour before the exposure; nothing while
// `_QvGodRaysInput` says none were drawn (rays_idx -1). The block's slot is named in
// qv_bloom_read.hlsli.
#ifndef QV_GOD_RAYS_READ_HLSLI
#define QV_GOD_RAYS_READ_HLSLI
#include "qv_bloom_read.hlsli"

Texture2D qv_god_rays : register(t6, space2);

float3 qv_god_rays_term(float2 position) {
    if (qv_god_rays_idx < 0) return float3(0.0, 0.0, 0.0);
    float2 uv = position / max(_FinalParams.output_size, float2(1.0, 1.0));
    return qv_god_rays.SampleLevel(clamp_sampler, uv, 0.0).rgb * qv_god_rays_intensity;
}

#endif
