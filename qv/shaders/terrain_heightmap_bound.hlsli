// The heightmap of the per-binding terrain forms: the chunk material's "heightmap" texture at t0.
#ifndef TERRAIN_HEIGHTMAP_BOUND_HLSLI
#define TERRAIN_HEIGHTMAP_BOUND_HLSLI
Texture2D<float4> heightmap : register(t0, space2);
SamplerState terrain_linear : register(s0, space2);
float terrain_height01(float2 uv, uint m) { return heightmap.SampleLevel(terrain_linear, uv, 0.0).r; }
#endif
