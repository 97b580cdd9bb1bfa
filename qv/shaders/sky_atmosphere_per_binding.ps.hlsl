// The atmosphere's sky, per-binding form: the LUTs are the material's "qv_sky_view_lut" and
// "qv_sky_transmittance_lut" textures, "qv_clouds" and "qv_fog_volume" (formulas in
// sky_atmosphere.hlsli).
#define QV_FOG_VOLUME_REGISTER t3
Texture2D<float4> qv_sky_view_lut : register(t0, space2);
Texture2D<float4> qv_sky_transmittance_lut : register(t1, space2);
#define SKY_VIEW_TEXTURE qv_sky_view_lut
Texture2D<float4> qv_clouds : register(t2, space2);
#define SKY_TRANSMITTANCE_TEXTURE qv_sky_transmittance_lut
#define SKY_CLOUDS_TEXTURE qv_clouds
#include "sky_atmosphere.hlsli"

float4 main(FullscreenNdc i) : SV_Target0 { return sky_atmosphere_shade(i.ndc); }
