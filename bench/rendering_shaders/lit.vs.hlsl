// The plain-Vulkan peer of the renderer benchmark: one instanced draw per mesh, each instance
// placed and scaled from its record, reached through the frame's list of visible instances.
struct Scene {
    float4x4 view_proj;
    float4 light_direction;  // towards the light
    float4 light_color;      // colour times intensity
    float4 ambient;          // colour times intensity
    float4 camera_position;
};
struct Instance {
    float4 position_scale;
    float4 color;
    float4 surface;  // metallic, smoothness
};
[[vk::binding(0, 0)]] ConstantBuffer<Scene> scene;
[[vk::binding(1, 0)]] StructuredBuffer<Instance> instances;
[[vk::binding(2, 0)]] StructuredBuffer<uint> visible;
struct Push {
    uint first;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

struct VsOut {
    float4 position : SV_Position;
    float3 world_position : TEXCOORD0;
    float3 normal : NORMAL;
    nointerpolation uint instance : TEXCOORD1;
};

VsOut main(float3 position : POSITION, float3 normal : NORMAL, uint instance : SV_InstanceID) {
    const uint index = visible[push.first + instance];
    const Instance inst = instances[index];
    const float3 world = position * inst.position_scale.w + inst.position_scale.xyz;
    VsOut o;
    o.position = mul(scene.view_proj, float4(world, 1.0));
    o.world_position = world;
    o.normal = normal;
    o.instance = index;
    return o;
}
