// What the lens flare passes share (the model in qv/src/engine/rendering/features/lens_flare.h):
// the per-slot state the occlusion pass keeps and the flare's vertex stage reads (48 bytes).
#ifndef LENS_FLARE_COMMON_HLSLI
#define LENS_FLARE_COMMON_HLSLI

struct LensFlareSlotState {
    float4 source;     // NDC x, y, depth, 0
    float4 occlusion;  // kept seen share, this frame's share, 0, 0
    float4 reserved;
};

#endif
