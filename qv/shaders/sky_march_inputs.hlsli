// The inputs of the passes that march the sky (sky view, aerial volume): the transmittance LUT at
// t1, the multiple-scattering LUT at t2 and a clamping sampler at s3.
#ifndef SKY_MARCH_INPUTS_HLSLI
#define SKY_MARCH_INPUTS_HLSLI
#define SKY_TRANSMITTANCE_TEXTURE transmittance_lut
#define SKY_MULTI_TEXTURE multi_scattering_lut
#define SKY_SAMPLER clamp_sampler
Texture2D<float4> transmittance_lut : register(t1, space2);
Texture2D<float4> multi_scattering_lut : register(t2, space2);
SamplerState clamp_sampler : register(s3, space2);
#endif
