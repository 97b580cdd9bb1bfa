// The plain-Vulkan peer's final pass, as the renderer's plain final pass draws it: the HDR scene
// colour at the pixel, exposed and clamped, into the 8-bit output.
[[vk::binding(0, 0)]] Texture2D<float4> scene_color;
struct Push {
    float exposure;
};
[[vk::push_constant]] ConstantBuffer<Push> push;

float4 main(float4 position : SV_Position) : SV_Target0 {
    float4 c = scene_color.Load(int3(int2(position.xy), 0));
    return float4(saturate(c.rgb * push.exposure), c.a);
}
