// Solid gizmo shapes lit by a headlight from the camera position (both faces).
cbuffer _GizmoScene : register(b0, space0) {
    float4 qv_scene_view_proj[4];
    float3 qv_scene_cam_pos;
    float _pad0;
};

float4 main(float4 position : SV_Position, float3 world : TEXCOORD0, float3 normal : TEXCOORD1,
            float4 color : COLOR0) : SV_Target0 {
    float3 n = normalize(normal);
    float3 l = normalize(qv_scene_cam_pos - world);
    float lit = 0.35 + 0.65 * abs(dot(n, l));
    return float4(color.rgb * lit, color.a);
}
