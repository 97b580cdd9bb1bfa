// One colour from the uniform block.
cbuffer Params : register(b0) {
    float4 color;
    float depth;
};

float4 main() : SV_Target0 {
    return color;
}
