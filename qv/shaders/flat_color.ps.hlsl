// Flat colour of the instance's material (base colour only, no lighting): the peer of the lit
// material in the renderer's benchmark, and a debug aid.
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);

float4 main(float4 position : SV_Position, float3 world_position : TEXCOORD0, float3 world_normal : TEXCOORD1,
            float2 uv : TEXCOORD2, nointerpolation uint material_offset : TEXCOORD3,
            float4 vertex_color : TEXCOORD6, float2 uv1 : TEXCOORD7) : SV_Target0 {
    uint m = material_offset;
    // Every input the vertex stage writes is read, so the stages match without relaxed interfaces;
    // no draw passes this offset.
    if (m == 0xffffffffu) return float4(world_position + world_normal, uv.x + uv.y + uv1.x + uv1.y) + vertex_color;
    return float4(_MaterialDataFS[m + 0], _MaterialDataFS[m + 1], _MaterialDataFS[m + 2], _MaterialDataFS[m + 3]);
}
