// Next mip of a sprite atlas: the box filter of the four source texels under each destination
// texel, taken at their centres (params_texel_size is one source texel).
cbuffer _Params : register(b0, space0) {
    float2 params_texel_size;
    uint params_src_mip;
    uint params_pad;
};
Texture2D sourceTexture : register(t0, space2);
SamplerState sourceSampler : register(s1, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float2 h = params_texel_size * 0.5;
    float mip = (float)params_src_mip;
    return 0.25 * (sourceTexture.SampleLevel(sourceSampler, uv + float2(-h.x, -h.y), mip) +
                   sourceTexture.SampleLevel(sourceSampler, uv + float2(h.x, -h.y), mip) +
                   sourceTexture.SampleLevel(sourceSampler, uv + float2(-h.x, h.y), mip) +
                   sourceTexture.SampleLevel(sourceSampler, uv + float2(h.x, h.y), mip));
}
