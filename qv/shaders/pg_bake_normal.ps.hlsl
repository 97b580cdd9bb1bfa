// Tangent-space normal of a baked material from the height it writes into its ORM alpha.
// params_slope_scale is the height range over the tile size: a height step of 1 across one
// tile rises by that many tile widths.
cbuffer _Params : register(b0, space0) {
    float2 params_texel_size;
    float params_slope_scale;
    float params_pad;
};
Texture2D ormTexture : register(t0, space2);
SamplerState ormSampler : register(s1, space2);

float height_at(float2 uv) { return ormTexture.SampleLevel(ormSampler, uv, 0.0).a; }

float2 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    float2 t = params_texel_size;
    float dx = (height_at(uv + float2(t.x, 0.0)) - height_at(uv - float2(t.x, 0.0))) / (2.0 * t.x);
    float dy = (height_at(uv + float2(0.0, t.y)) - height_at(uv - float2(0.0, t.y))) / (2.0 * t.y);
    float3 n = normalize(float3(-dx * params_slope_scale, -dy * params_slope_scale, 1.0));
    return n.xy * 0.5 + 0.5;
}
