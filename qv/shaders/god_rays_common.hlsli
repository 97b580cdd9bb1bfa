// The block every god rays pass reads (the model in qv/src/engine/rendering/features/god_rays.h).
#ifndef GOD_RAYS_COMMON_HLSLI
#define GOD_RAYS_COMMON_HLSLI

cbuffer _Params : register(b0, space0) {
    float4 params_sun;   // sun u, v; aspect; step scale of the pass (1, 0.3 in the last)
    float4 params_blur;  // density, decay, samples per pass, intensity x screen fade
    float4 params_mask;  // sky depth, falloff radius, luminance window (min, max)
    float4 params_comp;  // clamp of the masked colour, 1 in the last pass
};

// Reversed depth: the far plane is 0, so the sky is what lies at or below the sky depth.
bool god_rays_is_sky(float depth) { return depth <= params_mask.x; }

#endif
