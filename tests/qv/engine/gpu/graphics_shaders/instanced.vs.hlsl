// A small square per instance, placed along x by the instance index plus the draw's base
// instance: the base-instance word of each multi-draw record, read through the draw index from
// the argument buffer bound as a read buffer (t0, space 1).
struct PushData {
    uint base_instance;
};
[[vk::push_constant]] PushData push;

ByteAddressBuffer args : register(t0, space1);

struct VsOut {
    float4 pos : SV_Position;
};

VsOut main(uint vid : SV_VertexID, uint iid : SV_InstanceID, [[vk::builtin("DrawIndex")]] uint draw : DRAWINDEX) {
    uint base = push.base_instance + args.Load(draw * 20);
    uint slot = base + iid;
    float2 corner = float2((vid == 1 || vid == 2 || vid == 4) ? 1.0 : 0.0, (vid == 2 || vid == 4 || vid == 5) ? 1.0 : 0.0);
    float x0 = -1.0 + 0.25 * slot;
    VsOut o;
    o.pos = float4(x0 + corner.x * 0.25, -0.125 + corner.y * 0.25, 0.5, 1.0);
    return o;
}
