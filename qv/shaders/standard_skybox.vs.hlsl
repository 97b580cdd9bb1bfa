// The standard skybox's full-screen triangle at the far plane (depth 0, reversed depth); the pixel
// stage gets its NDC position (qv/shaders/standard_skybox.hlsli).
#include "standard_skybox.hlsli"

SkyboxVaryings main(uint vertex_id : SV_VertexID) {
    float2 uv = float2((vertex_id << 1) & 2, vertex_id & 2);
    SkyboxVaryings o;
    o.ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    o.position = float4(o.ndc, 0.0, 1.0);
    return o;
}
