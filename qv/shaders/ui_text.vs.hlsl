// Places one glyph quad: the glyph's plane box (plus the draw's offset, for shadows) in the
// command's frame, turned by its axes, then mapped by the prepass's position transform.
#include "ui_text.hlsli"

struct VSUniforms {
    float2 vs_uniforms_resolution;
    uint first_instance;
    uint first_style;  // the slot of the draw's style record 0, for glyphs that name one
    float2 offset;
    float2 pad1;
    float4 position_transform;  // scale x, scale y, offset x, offset y
};
ConstantBuffer<VSUniforms> _VSUniforms : register(b0, space0);
StructuredBuffer<UIGlyph> glyphs : register(t0, space1);

UITextVaryings main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    UIGlyph g = glyphs[_VSUniforms.first_instance + instance_id];
    UITextStyle style;
    if (g.style > 0.5) {
        style = ui_text_style_of(glyphs[_VSUniforms.first_style + (uint)g.style - 1u]);
    } else {
        style.color = _FSUniforms.color;
        style.stroke_color = _FSUniforms.stroke_color;
        style.outline_width = _FSUniforms.fs_uniforms_outlineWidth;
        style.blur = _FSUniforms.blur;
        style.mode = _FSUniforms.mode;
        style.clip_index = _FSUniforms.clip_index;
        style.offset = _VSUniforms.offset;
    }
    uint v = vertex_id;
    float2 corner = float2((v == 1u || v == 3u || v == 4u) ? 1.0 : 0.0, (v == 2u || v == 4u || v == 5u) ? 1.0 : 0.0);
    float2 frame = g.rect.xy + corner * g.rect.zw + style.offset;
    float2 pixel = frame.x * g.axes.xy + frame.y * g.axes.zw;
    float2 placed = pixel * _VSUniforms.position_transform.xy + _VSUniforms.position_transform.zw;
    float2 res = _VSUniforms.vs_uniforms_resolution;
    UITextVaryings o;
    o.position = float4(placed.x / res.x * 2.0 - 1.0, 1.0 - placed.y / res.y * 2.0, 0.0, 1.0);
    o.uv = lerp(g.uv.xy, g.uv.zw, corner);
    o.pixel = pixel;
    o.atlas = float4(g.distance_range, g.atlas_width, g.atlas_height, 0.0);
    float4 rect = _FSUniforms.fs_uniforms_gradParams[0];
    float4 g6 = _FSUniforms.fs_uniforms_gradParams[7];
    o.draw = float4(style.mode, style.clip_index, rect.z, rect.w);
    o.paint = float4(g6.x, g6.z, _FSUniforms.fs_uniforms_gradParams[8].z, 0.0);
    o.color = style.color;
    o.stroke_color = style.stroke_color;
    o.shade = float2(style.outline_width, style.blur);
    return o;
}
