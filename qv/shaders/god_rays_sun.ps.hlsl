// Sun visibility over the scene depth (god_rays_sun.hlsli).
#include "god_rays_sun.hlsli"
