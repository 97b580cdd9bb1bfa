// Hi-Z level 0 from the depth buffer (half its size).
#include "gpu_cull_hiz_common.hlsli"

Texture2D<float> depth : register(t1, space2);
SamplerState depth_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) { hiz_reduce(depth, depth_sampler, 0, id.xy); }
