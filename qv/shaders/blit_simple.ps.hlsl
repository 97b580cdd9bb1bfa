// Copies one texture into the target.
Texture2D sourceTexture : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    return sourceTexture.SampleLevel(linear_sampler, uv, 0.0);
}
