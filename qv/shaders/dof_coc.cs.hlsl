// CoC from the depth buffer (dof_coc.hlsli).
#include "dof_coc.hlsli"
