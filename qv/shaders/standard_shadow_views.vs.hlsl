// Shadow maps, vertex stage drawing every view in one pass: each vertex goes to its view's
// viewport (needs the device's viewport-index output; standard_shadow_vertex.hlsli).
#include "standard_shadow_vertex.hlsli"

struct ShadowViewsOut {
    GeometryVsOut geometry;
    uint viewport : SV_ViewportArrayIndex;
};

ShadowViewsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    ShadowViewsOut o;
    uint view;
    o.geometry = shadow_vertex(vertex_id, instance_id, view);
    o.viewport = view;
    return o;
}
