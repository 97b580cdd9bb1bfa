// CoC from a linear view-distance texture (dof_coc.hlsli).
#define DOF_LINEAR_DEPTH 1
#include "dof_coc.hlsli"
