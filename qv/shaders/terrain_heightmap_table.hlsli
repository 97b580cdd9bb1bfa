// The heightmap of the bindless terrain forms: entry `heightmap` (material word 15) of the texture
// table. TERRAIN_WORDS names the material data buffer the stage declared.
#ifndef TERRAIN_HEIGHTMAP_TABLE_HLSLI
#define TERRAIN_HEIGHTMAP_TABLE_HLSLI
#ifndef TERRAIN_TABLE_DECLARED
Texture2D _Textures[512] : register(t0, space2);
#endif
SamplerState terrain_linear : register(s0, space2);
float terrain_height01(float2 uv, uint m) {
    return _Textures[asuint(TERRAIN_WORDS[m + TERRAIN_MAT_HEIGHTMAP])].SampleLevel(terrain_linear, uv, 0.0).r;
}
#endif
