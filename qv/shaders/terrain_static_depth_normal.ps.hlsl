// Terrain depth pre-pass with normals, fragment stage: the view-space normal as rgb = n * 0.5 + 0.5
// (alpha 1) into the RGBA8 normal target, as the standard pre-pass writes it.
float4 main(float4 position : SV_Position, float3 view_normal : TEXCOORD0) : SV_Target0 {
    return float4(normalize(view_normal) * 0.5 + 0.5, 1.0);
}
