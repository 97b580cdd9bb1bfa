// Next mip of the albedo and ORM pair: the box filter of the four source texels under each
// destination texel, taken at their centres (params_texel_size is one source texel).
cbuffer _Params : register(b0, space0) {
    float2 params_texel_size;
    uint params_src_mip;
    uint params_pad;
};
Texture2D albedoTexture : register(t0, space2);
Texture2D ormTexture : register(t1, space2);
SamplerState srcSampler : register(s2, space2);

struct PsOut {
    float4 albedo : SV_Target0;
    float4 orm : SV_Target1;
};

PsOut main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    float2 h = params_texel_size * 0.5;
    float mip = (float)params_src_mip;
    PsOut o;
    o.albedo = 0.25 * (albedoTexture.SampleLevel(srcSampler, uv + float2(-h.x, -h.y), mip) +
                       albedoTexture.SampleLevel(srcSampler, uv + float2(h.x, -h.y), mip) +
                       albedoTexture.SampleLevel(srcSampler, uv + float2(-h.x, h.y), mip) +
                       albedoTexture.SampleLevel(srcSampler, uv + float2(h.x, h.y), mip));
    o.orm = 0.25 * (ormTexture.SampleLevel(srcSampler, uv + float2(-h.x, -h.y), mip) +
                    ormTexture.SampleLevel(srcSampler, uv + float2(h.x, -h.y), mip) +
                    ormTexture.SampleLevel(srcSampler, uv + float2(-h.x, h.y), mip) +
                    ormTexture.SampleLevel(srcSampler, uv + float2(h.x, h.y), mip));
    return o;
}
