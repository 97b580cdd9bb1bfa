// Covers one rectangle of an atlas target (pixels) with two triangles; the fragment stages read
// their own block for what to do there.
struct VSUniforms {
    float2 atlas_size;
    float2 pad0;
    float4 vs_uniforms_rect;  // x, y, width, height
};
ConstantBuffer<VSUniforms> _VSUniforms : register(b0, space0);

struct AtlasVaryings {
    float4 position : SV_Position;
};

AtlasVaryings main(uint vertex_id : SV_VertexID) {
    uint v = vertex_id;
    float2 corner = float2((v == 1u || v == 3u || v == 4u) ? 1.0 : 0.0, (v == 2u || v == 4u || v == 5u) ? 1.0 : 0.0);
    float4 r = _VSUniforms.vs_uniforms_rect;
    float2 p = r.xy + corner * r.zw;
    float2 size = max(_VSUniforms.atlas_size, float2(1.0, 1.0));
    AtlasVaryings o;
    o.position = float4(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0);
    return o;
}
