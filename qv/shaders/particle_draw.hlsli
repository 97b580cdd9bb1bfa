// Shared by the particle materials' vertex stages (six vertices per visible particle): the render
// block, the visible list and the quad's corners. The particle records (t1) are the material's.
#ifndef PARTICLE_DRAW_HLSLI
#define PARTICLE_DRAW_HLSLI

cbuffer _RenderParams : register(b0, space0) {
    float4 view_proj[4];  // columns
    float3 cam_right;
    float near_plane;
    float3 cam_up;
    float far_plane;
    uint depth_index;
    uint pad0;
    float inv_width;
    float inv_height;
};
StructuredBuffer<uint> visible : register(t0, space1);

static const float2 CORNERS[6] = {float2(-1, -1), float2(1, -1), float2(1, 1), float2(-1, -1), float2(1, 1), float2(-1, 1)};

float4 particle_clip(float3 world) { return view_proj[0] * world.x + view_proj[1] * world.y + view_proj[2] * world.z + view_proj[3]; }

#endif
