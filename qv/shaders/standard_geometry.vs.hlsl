// Depth pre-pass with normals, vertex stage (geometry_prepass.hlsli).
#define GEOMETRY_NORMAL
#include "geometry_prepass.hlsli"
