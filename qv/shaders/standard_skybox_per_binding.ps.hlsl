// The standard skybox, per-binding form: the environment is the material's "cubemap" texture,
// the clouds its "qv_clouds", the fog volume its "qv_fog_volume" (formulas in
// qv/shaders/standard_skybox.hlsli).
#define QV_FOG_VOLUME_REGISTER t2
Texture2D<float4> qv_clouds : register(t1, space2);
#define SKYBOX_CLOUDS_TEXTURE qv_clouds
#include "standard_skybox.hlsli"

TextureCube<float4> cubemap : register(t0, space2);

float4 main(SkyboxVaryings i) : SV_Target0 {
    return skybox_shade(cubemap.SampleLevel(linear_sampler, skybox_direction(i.ndc), 0.0).rgb, i.ndc);
}
