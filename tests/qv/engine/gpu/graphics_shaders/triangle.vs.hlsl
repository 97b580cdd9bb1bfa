// Positions in clip space from the vertex buffer (TEXCOORD0), depth from the uniform block.
cbuffer Params : register(b0) {
    float4 color;
    float depth;
};

struct VsIn {
    [[vk::location(0)]] float2 pos : TEXCOORD0;
};

float4 main(VsIn i) : SV_Position {
    return float4(i.pos, depth, 1.0);
}
