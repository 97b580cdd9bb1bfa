// Paint source from the depth buffer (paint_prep.hlsli).
#include "paint_prep.hlsli"
