// The standard skybox, bindless form: the environment is entry `cube index` (material word 5) of
// the cube table (formulas in qv/shaders/standard_skybox.hlsli).
#include "standard_skybox.hlsli"

TextureCube<float4> _CubemapTextures[] : register(t0, space3);

float4 main(SkyboxVaryings i) : SV_Target0 {
    uint index = asuint(_MaterialDataFS[material_offset + 5]);
    return skybox_shade(_CubemapTextures[index].SampleLevel(linear_sampler, skybox_direction(i.ndc), 0.0).rgb);
}
