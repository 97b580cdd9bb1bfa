// Lens flare elements: instance i draws element i % elements of source slot i / elements as a
// quad of 6 vertices, placed on the line from the source through the screen centre (the model in
// qv/src/engine/rendering/features/lens_flare.h); a slot without colour gives an empty quad.
#include "lens_flare_common.hlsli"
#include "lens_flare_vertex.hlsli"

cbuffer _Params : register(b0, space0) {
    float4 params_source_color[8];   // faded source colour, 0
    float4 params_elem_color[32];    // linear colour x intensity, rotation (radians)
    float4 params_elem_place[32];    // position, half width, half height, rim scale
    float4 params_elem_shape[32];    // edge offset, hardness, shape values a and b
    uint4 params_elem_kind[32];      // shape, auto rotate, 0, 0
    float4 params_c_screen;          // view aspect, 0, slot count, element count
};
StructuredBuffer<LensFlareSlotState> state : register(t0, space1);

LensFlareVertex main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    static const float2 corners[6] = {float2(-1, -1), float2(1, -1), float2(1, 1),
                                      float2(-1, -1), float2(1, 1), float2(-1, 1)};
    uint elements = max((uint)params_c_screen.w, 1u);
    uint e = instance % elements;
    uint slot = min(instance / elements, 7u);
    LensFlareSlotState s = state[slot];
    LensFlareVertex o;
    o.color = float4(params_source_color[slot].rgb * params_elem_color[e].rgb * saturate(s.occlusion.x), 0.0);
    o.shape = params_elem_shape[e];
    o.kind = params_elem_kind[e].x;
    float4 place = params_elem_place[e];
    float2 c = corners[vertex % 6u] * place.w;
    o.q = c;
    float2 source = s.source.xy;
    float angle = params_elem_color[e].w + (params_elem_kind[e].y != 0u ? atan2(source.y, source.x) : 0.0);
    float2 local = c * place.yz;
    float2 turned = float2(local.x * cos(angle) - local.y * sin(angle), local.x * sin(angle) + local.y * cos(angle));
    float2 ndc = source * (1.0 - place.x) + float2(turned.x / max(params_c_screen.x, 1e-6), turned.y);
    bool dark = all(o.color.rgb <= 0.0);
    o.position = dark ? float4(0.0, 0.0, 0.0, 1.0) : float4(ndc, 0.0, 1.0);
    return o;
}
