// The view-mode pass, vertex stage with the world normal (view_surface).
#define VIEW_NORMAL
#include "view_geometry.vs.hlsl"
