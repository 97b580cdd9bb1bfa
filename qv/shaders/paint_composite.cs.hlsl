// The painted half-size image over the source at full size, by its paint strength.
cbuffer _Params : register(b0, space0) {
    float4 size;  // width, height, 1 / width, 1 / height
};
RWTexture2D<float4> color_out : register(u0, space0);
Texture2D source_tex : register(t1, space2);
Texture2D paint_tex : register(t5, space2);
SamplerState point_sampler : register(s3, space2);
SamplerState linear_clamp : register(s6, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= uint2(size.xy))) return;
    float2 uv = (float2(id.xy) + 0.5) * size.zw;
    float3 source = source_tex.SampleLevel(point_sampler, uv, 0.0).rgb;
    float4 painted = paint_tex.SampleLevel(linear_clamp, uv, 0.0);
    color_out[id.xy] = float4(lerp(source, painted.rgb, saturate(painted.a)), 1.0);
}
