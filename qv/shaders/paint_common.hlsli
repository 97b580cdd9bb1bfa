// The paint filter's constants (`params_c`, seven vec4) and the prep pass shared by both depth
// inputs; the model is documented in qv/src/engine/rendering/features/paint.h.
#ifndef PAINT_COMMON_HLSLI
#define PAINT_COMMON_HLSLI

struct PaintFilterConstants {
    float4 row_y;
    float4 row_w;
    float2 size;
    uint2 half_size;
    float4 depth;
    float4 vote;
    float4 mask;
    float4 tone;
};

#endif
