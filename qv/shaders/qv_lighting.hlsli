// The shared lighting block _QvLighting (1328 bytes) as far as the built-in shaders read it:
// fourteen slots that render features fill (the renderer's lighting block,
// qv/src/engine/rendering/renderer_uniforms.cpp); the standard materials bind it at b2.
#ifndef QV_LIGHTING_HLSLI
#define QV_LIGHTING_HLSLI

// The clustered lights' grid (slot "_QvClusters", 48 bytes at 192).
struct QvClusters {
    uint tiles_x;
    uint tiles_y;
    uint z_slices;
    float near_plane;
    float far_plane;      // the clamped far
    uint screen_width;
    uint screen_height;
    uint bitmask_words;   // words in use per cluster; 0 = no local lights
    float dpr;
    uint reserved0, reserved1, reserved2;
};

struct QvLightingBlock {
    float4 fog_input[10];         // 0
    float4 aerial_perspective[2]; // 160
    QvClusters clusters;          // 192
    float4 slots_240[68];         // 240..1327: the other slots
};
ConstantBuffer<QvLightingBlock> _QvLighting : register(b2, space0);

#endif
