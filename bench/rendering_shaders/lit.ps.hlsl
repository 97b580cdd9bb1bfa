// The renderer's standard lit model as its frame in this benchmark shades (one directional light,
// the scene's uniform ambient, no other term), for the plain-Vulkan peer: the surface read per
// pixel from the instance's record, as the renderer reads its material words.
struct Scene {
    float4x4 view_proj;
    float4 light_direction;
    float4 light_color;
    float4 ambient;
    float4 camera_position;
};
struct Instance {
    float4 position_scale;
    float4 color;
    float4 surface;
};
[[vk::binding(0, 0)]] ConstantBuffer<Scene> scene;
[[vk::binding(1, 0)]] StructuredBuffer<Instance> instances;

static const float PI = 3.14159265;

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0, float3 normal : NORMAL,
            nointerpolation uint instance : TEXCOORD1) : SV_Target {
    const Instance inst = instances[instance];
    const float4 base = inst.color;
    const float metallic = saturate(inst.surface.x);
    const float smoothness = saturate(inst.surface.y);
    const float3 n = normalize(normal);
    const float3 v = normalize(scene.camera_position.xyz - world_position);
    const float nv = max(dot(n, v), 1e-4);
    const float r = max(1.0 - smoothness, 0.045);
    const float a = r * r;
    const float a2 = a * a;
    const float3 f0 = lerp(float3(0.04, 0.04, 0.04), base.rgb, metallic);
    const float3 c = base.rgb * (1.0 - metallic);
    float3 color = float3(0.0, 0.0, 0.0);
    const float3 l = normalize(scene.light_direction.xyz);
    const float nl = saturate(dot(n, l));
    if (nl > 0.0) {
        const float3 h = normalize(v + l);
        const float nh = saturate(dot(n, h));
        const float vh = saturate(dot(v, h));
        const float d_den = nh * nh * (a2 - 1.0) + 1.0;
        const float d = a2 / (PI * d_den * d_den);
        const float vis = 0.5 / (nl * sqrt(nv * nv * (1.0 - a2) + a2) + nv * sqrt(nl * nl * (1.0 - a2) + a2));
        const float k = 1.0 - vh;
        const float3 f = f0 + (1.0 - f0) * (k * k * k * k * k);
        color += (c + PI * d * vis * f) * scene.light_color.rgb * nl;
    }
    const float3 fa = f0 + (max(float3(1.0 - r, 1.0 - r, 1.0 - r), f0) - f0) * pow(1.0 - nv, 5.0);
    color += c * (1.0 - fa) * scene.ambient.rgb + fa * scene.ambient.rgb;
    return float4(saturate(color), base.a);
}
