// The sampled noise of the passes that integrate sun rays through the layers (clouds_shadow,
// clouds_bsm): weather t1, shape t2, shape detail t3, turbulence t4, linear sampler s5.
#ifndef CLOUDS_COLUMN_INPUTS_HLSLI
#define CLOUDS_COLUMN_INPUTS_HLSLI

Texture2D<float4> weather_tex : register(t1, space2);
Texture3D<float4> shape_tex : register(t2, space2);
Texture3D<float4> detail_tex : register(t3, space2);
Texture2D<float4> turbulence_tex : register(t4, space2);
SamplerState linear_sampler : register(s5, space2);

#endif
