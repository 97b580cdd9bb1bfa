// The fields of the block `_QvWaterInput` (water_common.hlsli describes them), for the shaders
// that declare it.
#ifndef WATER_FIELDS_HLSLI
#define WATER_FIELDS_HLSLI

#define WATER_FIELDS                 \
    float4 qv_water_waves[8];        \
    uint qv_water_wave_count;        \
    float qv_water_time;             \
    float qv_water_steepness;        \
    uint qv_water_high;              \
    float2 qv_water_detail_scroll;   \
    float qv_water_detail_tile;      \
    float qv_water_detail_strength;  \
    float qv_water_foam_threshold;   \
    float qv_water_foam_softness;    \
    uint qv_water_detail_idx;        \
    uint qv_water_reflection_steps;  \
    float qv_water_max_wave_height;  \
    uint qv_water_temporal;          \
    float qv_water_reflection_distance; \
    uint qv_water_pad2;

#endif
