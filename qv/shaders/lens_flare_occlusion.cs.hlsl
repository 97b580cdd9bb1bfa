// Lens flare occlusion over the scene depth (lens_flare_occlusion.hlsli).
#include "lens_flare_occlusion.hlsli"
