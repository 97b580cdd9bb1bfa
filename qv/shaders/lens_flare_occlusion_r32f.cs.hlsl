// Lens flare occlusion over a resolved R32F depth (lens_flare_occlusion.hlsli).
#include "lens_flare_occlusion.hlsli"
