// One level of the reflection blur chain: the 2 x 2 box of the level above, read as one bilinear
// sample at the centre of the footprint (the source binding shows that level alone). The chain
// holds premultiplied colour and coverage, so the box averages both alike.
cbuffer _SsrFilterParams : register(b0, space0) {
    uint width;
    uint height;
    uint level;
    uint pad0;
};

RWTexture2D<float4> out_color : register(u0, space0);
Texture2D<float4> source : register(t1, space2);
SamplerState linear_clamp : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= width || id.y >= height) return;
    out_color[id.xy] = source.SampleLevel(linear_clamp, (float2(id.xy) + 0.5) / float2(width, height), 0.0);
}
