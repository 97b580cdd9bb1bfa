// Sun visibility over a resolved R32F depth (god_rays_sun.hlsli).
#include "god_rays_sun.hlsli"
