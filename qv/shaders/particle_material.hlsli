// Shared by the particle materials' fragment stages: the particle materials' data (the pool's
// words start at the root constant's first word) and the sRGB decoding of colour bytes.
#ifndef PARTICLE_MATERIAL_HLSLI
#define PARTICLE_MATERIAL_HLSLI

StructuredBuffer<float> material : register(t2, space1);
struct MaterialOffset {
    uint first;
};
[[vk::push_constant]] ConstantBuffer<MaterialOffset> _Material;

float particle_srgb(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }

#endif
