// A small square per instance, placed along x by the base-instance push constant plus the
// instance index (which on Vulkan counts from the draw's start instance).
struct PushData {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<PushData> push;

float4 main(uint vid : SV_VertexID, uint iid : SV_InstanceID) : SV_Position {
    uint slot = push.base_instance + iid;
    float2 corner = float2((vid == 1 || vid == 2 || vid == 4) ? 1.0 : 0.0, (vid == 2 || vid == 4 || vid == 5) ? 1.0 : 0.0);
    float x0 = -1.0 + 0.25 * slot;
    return float4(x0 + corner.x * 0.25, -0.125 + corner.y * 0.25, 0.5, 1.0);
}
