// Paint source from a linear view-distance texture (paint_prep.hlsli).
#define PAINT_LINEAR_DEPTH 1
#include "paint_prep.hlsli"
