// Shadow maps, vertex stage, one view per pass (standard_shadow_vertex.hlsli).
#include "standard_shadow_vertex.hlsli"

GeometryVsOut main(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
    uint view;
    return shadow_vertex(vertex_id, instance_id, view);
}
