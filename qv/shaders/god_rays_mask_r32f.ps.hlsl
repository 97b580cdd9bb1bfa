// God rays mask over a resolved R32F depth (god_rays_mask.hlsli).
#include "god_rays_mask.hlsli"
