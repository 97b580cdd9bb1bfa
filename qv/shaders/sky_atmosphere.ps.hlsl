// The atmosphere's sky, bindless form: the LUTs are entries of the texture table at material
// words 0 (sky view), 1 (transmittance) and 2 (the clouds), the fog volume an entry of the 3D table
// (formulas in sky_atmosphere.hlsli).
#define QV_BINDLESS 1
Texture2D<float4> _Textures[512] : register(t0, space2);
#define SKY_VIEW_TEXTURE _Textures[asuint(_MaterialDataFS[material_offset + 0])]
#define SKY_TRANSMITTANCE_TEXTURE _Textures[asuint(_MaterialDataFS[material_offset + 1])]
#define SKY_CLOUDS_TEXTURE _Textures[asuint(_MaterialDataFS[material_offset + 2])]
#include "sky_atmosphere.hlsli"

float4 main(FullscreenNdc i) : SV_Target0 { return sky_atmosphere_shade(i.ndc); }
