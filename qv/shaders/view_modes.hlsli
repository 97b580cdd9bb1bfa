// The view-mode pass: every visible instance drawn once more into a diagnostic target.
//   view_overdraw   adds 1 per covering fragment into an R16F target (additive blending)
//   view_wireframe  a light line colour; the pipeline rasterises edges only
//   view_surface    scene word 83 picks the display: 2 the world normal n as n * 0.5 + 0.5,
//                   3 the level of detail as a colour (a draw carries no level: level 0, green)
// Alpha-tested draws discard below their cutoff in every mode, as the lit pass does.
#ifndef VIEW_MODES_HLSLI
#define VIEW_MODES_HLSLI

// VIEW_NORMAL adds the world normal (view_surface only; the other stages keep every output consumed).
struct ViewVsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    nointerpolation uint material : TEXCOORD1;
    nointerpolation uint flags : TEXCOORD2;
#ifdef VIEW_NORMAL
    float3 world_normal : TEXCOORD3;
#endif
};

#ifdef VIEW_FRAGMENT
// The alpha test of the standard material words on the view-pass inputs.
#define GEOMETRY_FRAGMENT
#include "scene_params.hlsli"
#include "geometry_surface.hlsli"

void view_alpha_test(ViewVsOut v) {
    GeometryVsOut g;
    g.position = v.position;
    g.uv = v.uv;
    g.material = v.material;
    g.flags = v.flags;
    geometry_alpha_test(g);
}

// Level-of-detail colours: green, yellow, orange, red, then magenta for the rest.
float3 view_lod_color(uint level) {
    const float3 colors[5] = {float3(0.2, 0.8, 0.2), float3(0.9, 0.9, 0.2), float3(0.95, 0.55, 0.15),
                              float3(0.9, 0.2, 0.2), float3(0.8, 0.2, 0.8)};
    return colors[min(level, 4u)];
}

#ifdef VIEW_NORMAL
float4 view_surface_color(ViewVsOut v) {
    uint mode = asuint(_SceneParams.words_320.w);
    if (mode == 3u) return float4(view_lod_color(0u), 1.0);
    return float4(normalize(v.world_normal) * 0.5 + 0.5, 1.0);
}
#endif
#endif

#endif
