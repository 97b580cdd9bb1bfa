// The clip positions a grass vertex hands on, for both grass kinds. In the G-buffer and upscaler
// variants (GRASS_GBUFFER) it is drawn jittered and also hands on the unjittered clip positions of
// this frame and the last, and in the upscaler's (STANDARD_TAAU) its world position; the motion is
// the camera's (the sway is slow beside it). The plain variant draws unjittered.
//   GRASS_WRITE_CLIP(o, p);   // p: the vertex's world position
//   GRASS_WRITE_CULLED(o);    // a vertex past the instance buffer: outside the view, nothing moves
#ifndef GRASS_CLIP_HLSLI
#define GRASS_CLIP_HLSLI

#ifdef STANDARD_TAAU
#define GRASS_WRITE_WORLD(o, p) o.world_position = (p)
#else
#define GRASS_WRITE_WORLD(o, p)
#endif

#ifdef GRASS_GBUFFER
#define GRASS_WRITE_CLIP(o, p)                                                     \
    o.position = mul(float4(p, 1.0), _SceneParams.jittered_view_proj);             \
    GRASS_WRITE_WORLD(o, p);                                                       \
    o.clip_current = mul(float4(p, 1.0), _SceneParams.view_proj);                  \
    o.clip_previous = mul(float4(p, 1.0), _SceneParams.prev_view_proj)
#define GRASS_WRITE_CULLED(o)                                                      \
    o.position = float4(0, 0, -2, 1);                                              \
    GRASS_WRITE_WORLD(o, float3(0, 0, 0));                                         \
    o.clip_current = o.clip_previous = float4(0, 0, 0, 1)
#else
#define GRASS_WRITE_CLIP(o, p) o.position = mul(float4(p, 1.0), _SceneParams.view_proj)
#define GRASS_WRITE_CULLED(o) o.position = float4(0, 0, -2, 1)
#endif

#endif
