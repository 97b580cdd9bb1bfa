// Places the blurred shadow region of one wide text shadow: the destination rectangle in the
// command's frame, turned by its axes, sampling the region's part of the shadow atlas.
struct VSUniforms {
    float2 vs_uniforms_resolution;
    float2 pad0;
    float4 dest;  // x, y, width, height in pixels
    float4 vs_uniforms_uvRect;
    float4 axes;
};
ConstantBuffer<VSUniforms> _VSUniforms : register(b0, space0);

struct ShadowVaryings {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
};

ShadowVaryings main(uint vertex_id : SV_VertexID) {
    uint v = vertex_id;
    float2 corner = float2((v == 1u || v == 3u || v == 4u) ? 1.0 : 0.0, (v == 2u || v == 4u || v == 5u) ? 1.0 : 0.0);
    float2 frame = _VSUniforms.dest.xy + corner * _VSUniforms.dest.zw;
    float4 axes = _VSUniforms.axes;
    float2 pixel = frame.x * axes.xy + frame.y * axes.zw;
    float2 res = _VSUniforms.vs_uniforms_resolution;
    ShadowVaryings o;
    o.position = float4(pixel.x / res.x * 2.0 - 1.0, 1.0 - pixel.y / res.y * 2.0, 0.0, 1.0);
    o.uv = lerp(_VSUniforms.vs_uniforms_uvRect.xy, _VSUniforms.vs_uniforms_uvRect.zw, corner);
    return o;
}
