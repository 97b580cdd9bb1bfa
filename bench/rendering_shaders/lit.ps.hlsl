// Lambert under one directional light plus ambient, for the plain-Vulkan peer.
struct Scene {
    float4x4 view_proj;
    float4 light_direction;
    float4 light_color;
    float4 ambient;
};
[[vk::binding(0, 0)]] ConstantBuffer<Scene> scene;

float4 main(float4 position : SV_Position, float3 normal : NORMAL, float4 color : COLOR) : SV_Target {
    const float lit = max(dot(normalize(normal), scene.light_direction.xyz), 0.0);
    return float4(color.rgb * (scene.light_color.rgb * lit + scene.ambient.rgb), 1.0);
}
