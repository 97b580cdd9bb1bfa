// One level of the planar reflection's chains from the level above it (planar_reflection.h): each
// texel the mean of its 2 x 2 source texels, the last row and column clamped. The inputs show the
// source level alone (read as their level src_mip when they show the whole chain).
cbuffer _PlanarDownsampleParams : register(b0, space0) {
    uint src_mip;
    uint pad0;
    uint pad1;
    uint pad2;
};
RWTexture2D<float4> color_out : register(u0, space0);
RWTexture2D<float4> contact_out : register(u1, space0);
Texture2D color_in : register(t2, space2);
Texture2D contact_in : register(t3, space2);
SamplerState linear_sampler : register(s4, space2);
SamplerState point_sampler : register(s5, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    color_out.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    uint sw, sh, levels;
    color_in.GetDimensions(0, sw, sh, levels);
    float level = src_mip < levels ? (float)src_mip : 0.0;
    color_in.GetDimensions((uint)level, sw, sh, levels);
    float2 inv = 1.0 / float2(sw, sh);
    uint2 last = uint2(sw, sh) - 1u;
    uint2 a = min(id.xy * 2u, last), b = min(id.xy * 2u + 1u, last);
    // Colour: one bilinear tap halfway between the footprint's texel centres.
    float2 centre = (float2(a + b) * 0.5 + 0.5) * inv;
    color_out[id.xy] = color_in.SampleLevel(linear_sampler, centre, level);
    // Contact: four exact taps, averaged before the 8-bit store rounds once.
    float4 sum = contact_in.SampleLevel(point_sampler, (float2(a.x, a.y) + 0.5) * inv, level);
    sum += contact_in.SampleLevel(point_sampler, (float2(b.x, a.y) + 0.5) * inv, level);
    sum += contact_in.SampleLevel(point_sampler, (float2(a.x, b.y) + 0.5) * inv, level);
    sum += contact_in.SampleLevel(point_sampler, (float2(b.x, b.y) + 0.5) * inv, level);
    contact_out[id.xy] = sum * 0.25;
}
