// Resolves a multisampled depth texture by its sample 0.
Texture2DMS<float> msaa_depth : register(t0, space2);

float main(float4 position : SV_Position) : SV_Depth {
    return msaa_depth.Load(int2(position.xy), 0);
}
