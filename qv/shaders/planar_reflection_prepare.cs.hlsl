// Level 0 of the planar reflection's chains from its rendered target (planar_reflection.h):
// the colour with its coverage in alpha, and the contact term of the point each pixel shows,
// d / (d + camera height) with d its distance from the mirror plane.
cbuffer _PlanarPrepareParams : register(b0, space0) {
    float4 inv_view_proj[4];  // columns
    float4 plane;
    uint2 size;
    float camera_height;
    float pad0;
};
RWTexture2D<float4> out_color : register(u0, space0);
RWTexture2D<float4> out_contact : register(u1, space0);
Texture2D color_tex : register(t2, space2);
Texture2D<float> depth_tex : register(t3, space2);
SamplerState point_sampler : register(s4, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (any(id.xy >= size)) return;
    float2 uv = (float2(id.xy) + 0.5) / float2(size);
    float depth = depth_tex.SampleLevel(point_sampler, uv, 0.0);
    float3 color = color_tex.SampleLevel(point_sampler, uv, 0.0).rgb;
    // Reversed depth cleared to 0: anything above it is a surface of the mirrored scene.
    if (!(depth > 0.0)) {
        out_color[id.xy] = float4(0.0, 0.0, 0.0, 0.0);
        out_contact[id.xy] = float4(1.0, 0.0, 0.0, 0.0);
        return;
    }
    float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    float4 p = inv_view_proj[0] * ndc.x + inv_view_proj[1] * ndc.y + inv_view_proj[2] * depth + inv_view_proj[3];
    float3 world = p.w != 0.0 ? p.xyz / p.w : float3(0.0, 0.0, 0.0);
    float d = abs(dot(plane.xyz, world) + plane.w);
    float total = d + camera_height;
    float contact = total > 0.0 ? d / total : 0.0;
    out_color[id.xy] = float4(color, 1.0);
    out_contact[id.xy] = float4(contact, 0.0, 0.0, 1.0);
}
