// The standard skybox, bindless form: the environment is entry `cube index` (material word 5) of
// the cube table, the clouds entry `color_idx` of the lighting block's clouds (word 47.x) of the
// texture table, the fog volume that of the 3D table (formulas in qv/shaders/standard_skybox.hlsli).
Texture2D<float4> _Textures[512] : register(t0, space2);
#define QV_BINDLESS 1
#define SKYBOX_CLOUDS_TEXTURE _Textures[asuint(_QvLighting.clouds[27].x)]
#include "standard_skybox.hlsli"

TextureCube<float4> _CubemapTextures[] : register(t0, space3);

float4 main(SkyboxVaryings i) : SV_Target0 {
    uint index = asuint(_MaterialDataFS[material_offset + 5]);
    return skybox_shade(_CubemapTextures[index].SampleLevel(linear_sampler, skybox_direction(i.ndc), 0.0).rgb, i.ndc);
}
