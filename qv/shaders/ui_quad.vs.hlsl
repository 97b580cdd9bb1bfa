// Places one UI quad: corner (X, Y) of the box lands at X x-axis + Y y-axis. Shadow quads cover
// the box grown by the shadow's reach; vertices past the first six of an instance (shadow
// batches draw 24 per instance) collapse to nothing. A box (kind 0) covers its reach less the
// insets its shadow fields carry.
#include "ui_quad.hlsli"
#ifdef UI_QUAD_LINEAR_VARYINGS
#include "ui_paint.hlsli"
StructuredBuffer<UIPaint> ui_paints : register(t4, space1);
#endif

struct VSUniforms {
    float2 viewport;
    uint first_instance;
    uint vs_uniforms_pad0;
};
ConstantBuffer<VSUniforms> _VSUniforms : register(b0, space0);
StructuredBuffer<UIQuad> quads : register(t0, space1);

UIQuadVaryings main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    UIQuadVaryings o;
    uint index = _VSUniforms.first_instance + instance_id;
    UIQuad q = quads[index];
    o.color = q.color;
    o.radii = q.radii;
    o.border = q.border;
    o.params = float4(q.mode, q.paint_index, q.paint_layers, q.paint_flags);
    o.shadow = float4(q.shadow_offset, q.shadow_blur, q.shadow_spread);
    o.extent = float4(q.rect.zw * 0.5, q.opacity, 0.0);
    if (vertex_id >= 6u) {
        o.position = float4(0.0, 0.0, 0.0, 1.0);
        o.local = float2(0.0, 0.0);
        o.uv = float2(0.0, 0.0);
#ifdef UI_QUAD_LINEAR_VARYINGS
        o.gradient_t = 0.0;
        o.stop_at = o.stop0 = o.stop1 = o.stop2 = o.stop3 = float4(0.0, 0.0, 0.0, 0.0);
        o.stop_walk = float2(0.0, 0.0);
#ifdef UI_QUAD_FADE
        o.fade_rgb = float3(0.0, 0.0, 0.0);
#endif
#endif
        return o;
    }
    uint v = vertex_id;
    float2 corner = float2((v == 1u || v == 3u || v == 4u) ? 1.0 : 0.0, (v == 2u || v == 4u || v == 5u) ? 1.0 : 0.0);
    float2 half_size = q.rect.zw * 0.5;
    float2 centre = q.rect.xy + half_size;
    float kind = q.mode - 4.0 * floor(q.mode / 4.0);
    float2 reach = float2(1.0, 1.0);
    float2 shift = float2(0.0, 0.0);
    if (kind > 0.5 && kind < 1.5) {
        float grow = max(q.shadow_spread, 0.0) + 3.0 * q.shadow_blur + 1.0;
        reach = float2(grow, grow);
        shift = q.shadow_offset;
    }
    float2 lo = min(-half_size, shift - half_size) - reach;
    float2 hi = max(half_size, shift + half_size) + reach;
    if (kind < 0.5) {
        // A box draws the part its insets leave (a gradient's transparent ends are cut off).
        lo += q.shadow_offset;
        hi -= float2(q.shadow_blur, q.shadow_spread);
    }
    float2 local = lerp(lo, hi, corner);
    float2 frame = centre + local;
    float2 pixel = frame.x * q.axes.xy + frame.y * q.axes.zw;
    float2 ndc = float2(pixel.x / _VSUniforms.viewport.x * 2.0 - 1.0, 1.0 - pixel.y / _VSUniforms.viewport.y * 2.0);
    o.position = float4(ndc, 0.0, 1.0);
    o.local = local;
    o.uv = (local + half_size) / max(q.rect.zw, float2(1e-6, 1e-6));
#ifdef UI_QUAD_LINEAR_VARYINGS
    UIPaint p = ui_paints[(uint)q.paint_index];
    o.gradient_t = gradient_linear_t(p.g[6].y, o.uv, q.rect.zw);
    o.stop_at = p.g[4];
    o.stop0 = p.g[0];
    o.stop1 = p.g[1];
    o.stop2 = p.g[2];
    o.stop3 = p.g[3];
    o.stop_walk = float2(p.g[6].z, p.g[7].z > 0.5 ? 1.0 : 0.0);
#ifdef UI_QUAD_FADE
    o.fade_rgb = float3(srgb_to_linear(p.g[0].r), srgb_to_linear(p.g[0].g), srgb_to_linear(p.g[0].b));
#endif
#endif
    return o;
}
