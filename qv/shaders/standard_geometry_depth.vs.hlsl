// Depth pre-pass, vertex stage (geometry_prepass.hlsli).
#include "geometry_prepass.hlsli"
