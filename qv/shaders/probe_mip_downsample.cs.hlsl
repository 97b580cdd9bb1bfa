// One mip of a reflection probe's scratch cube (all six faces, z = face) from the level above,
// which is bound alone as the six layers of a 2D array: texel (x, y) of face f reads that level
// bilinearly at the centre of its 2 x 2 source texels, so each texel is their mean. `source_mip`
// names the level bound.
cbuffer _Params : register(b0, space0) {
    uint face_size;   // of the written level
    uint source_mip;
    uint zero0;
    uint zero1;
};
RWTexture2DArray<float4> dst : register(u0, space0);
Texture2DArray<float4> src_cubemap : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= face_size || id.y >= face_size || id.z >= 6) return;
    float2 uv = (float2(id.xy) + 0.5) / (float)face_size;
    dst[id] = float4(src_cubemap.SampleLevel(linear_sampler, float3(uv, (float)id.z), 0.0).rgb, 1.0);
}
