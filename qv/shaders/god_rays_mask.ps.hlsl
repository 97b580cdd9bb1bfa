// God rays mask over the scene depth (god_rays_mask.hlsli).
#include "god_rays_mask.hlsli"
