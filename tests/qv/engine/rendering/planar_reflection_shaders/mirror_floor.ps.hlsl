// A perfect mirror: the reflection's colour level 0 at the pixel's mirrored place (the reflected
// view sees the scene flipped left to right), grey where the reflection shows nothing.
cbuffer _FloorParams : register(b0, space0) {
    float4 view_proj[4];
    float4 corners[4];
    float4 size;
};
Texture2D reflection : register(t0, space2);
SamplerState point_sampler : register(s1, space2);

float4 main(float4 position : SV_Position) : SV_Target0 {
    float2 uv = position.xy / size.xy;
    float4 r = reflection.SampleLevel(point_sampler, float2(1.0 - uv.x, uv.y), 0.0);
    return r.a > 0.5 ? float4(r.rgb, 1.0) : float4(0.2, 0.2, 0.2, 1.0);
}
