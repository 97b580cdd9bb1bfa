// A unit cube per visible instance: the payload read from the visible list picks the box (centre,
// half extents, colour); the index buffer's values are the cube's corner numbers.
cbuffer _BoxParams : register(b0, space0) {
    float4 view_proj[4];  // columns
};
struct PushData {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<PushData> push;
StructuredBuffer<uint> visible : register(t0, space1);
StructuredBuffer<float4> boxes : register(t1, space1);  // per box: centre, half extents, colour

struct VsOut {
    float4 position : SV_Position;
    float4 color : COLOR0;
};

VsOut main(uint corner : SV_VertexID, uint instance : SV_InstanceID) {
    uint box = visible[push.base_instance + instance] & 0xFFFFFFu;
    float3 c = boxes[box * 3 + 0].xyz;
    float3 e = boxes[box * 3 + 1].xyz;
    float3 p = c + e * float3((corner & 1) ? 1.0 : -1.0, (corner & 2) ? 1.0 : -1.0, (corner & 4) ? 1.0 : -1.0);
    VsOut o;
    o.position = p.x * view_proj[0] + p.y * view_proj[1] + p.z * view_proj[2] + view_proj[3];
    o.color = boxes[box * 3 + 2];
    return o;
}
