// The per-draw inputs of a vertex stage drawn through the material glue: the draw parameters at
// b1 (the material's first data word) and the base-instance root constant.
#ifndef MATERIAL_DRAW_HLSLI
#define MATERIAL_DRAW_HLSLI

struct DrawParams {
    uint material_offset;
    uint pad0, pad1, pad2;
};
ConstantBuffer<DrawParams> _DrawParams : register(b1, space0);
struct DrawConstants {
    uint base_instance;
};
[[vk::push_constant]] ConstantBuffer<DrawConstants> _DrawConstants;

#endif
