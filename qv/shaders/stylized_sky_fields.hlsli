// The sixteen vec4 of StylizedSky (qv/src/engine/rendering/features/stylized_sky.h) as block members.
#ifndef STYLIZED_SKY_FIELDS_HLSLI
#define STYLIZED_SKY_FIELDS_HLSLI

#define STYLIZED_SKY_FIELDS \
    float4 sun_dir; \
    float4 sun_color; \
    float4 zenith; \
    float4 mid; \
    float4 horizon; \
    float4 ground; \
    float4 glow; \
    float4 glow_lobes; \
    float4 cloud_lit; \
    float4 cloud_shade; \
    float4 cumulus; \
    float4 cirrus; \
    float4 scroll; \
    float4 wind; \
    float4 haze; \
    float4 camera;

#endif
