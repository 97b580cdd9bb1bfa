// Grass blades, vertex stage: a blade is a strip of 7 vertices (two quads and a tip, drawn with
// the shared 15-index list) built from its instance. Rows stand at 0, 1/3 and 2/3 of the blade's
// height with the width tapering to the tip; the blade leans forward by bend x t^2 and sways along
// the wind by sin(time x speed + phase) x strength x h^2 (h the vertex's height above the root).
// Material words: wind_dir 0, wind_strength 3, wind_scroll_speed 4 (the rest are the fragment's).
// With GRASS_GBUFFER (the G-buffer and upscaler variants) it is drawn jittered and also hands on
// the unjittered clip positions of this frame and the last (the upscaler variants, STANDARD_TAAU,
// also the world place for the linear depth).
#include "grass_common.hlsli"
#include "grass_clip.hlsli"
#include "material_draw.hlsli"
#include "scene_params.hlsli"

StructuredBuffer<BladeInstance> _GrassBladeInstances : register(t1, space1);
StructuredBuffer<float> _MaterialData : register(t3, space1);

struct VsOut {
    float4 position : SV_Position;
    float3 normal : NORMAL0;
    float t : TEXCOORD0;
    nointerpolation uint material_offset : TEXCOORD1;
#ifdef GRASS_GBUFFER
    float4 clip_current : TEXCOORD2;
    float4 clip_previous : TEXCOORD3;
#endif
#ifdef STANDARD_TAAU
    float3 world_position : TEXCOORD4;  // for the upscaler's linear depth
#endif
};

VsOut main(uint vertex : SV_VertexID, uint instance : SV_InstanceID) {
    uint m = _DrawParams.material_offset;
    VsOut o;
    o.material_offset = m;
    uint count, stride;
    _GrassBladeInstances.GetDimensions(count, stride);
    // The draws start at instance 0; the base-instance constant places the kind's first blade.
    uint index = _DrawConstants.base_instance + instance;
    if (index >= count) {  // past the buffer when the scatter ran out of room: nothing to draw
        GRASS_WRITE_CULLED(o);
        o.normal = float3(0, 1, 0);
        o.t = 0;
        return o;
    }
    BladeInstance b = _GrassBladeInstances[index];
    float blade_height = f16tof32(b.height_width & 0xffffu);
    float width = f16tof32(b.height_width >> 16);
    float bend = f16tof32(b.bend_phase & 0xffffu);
    float phase = f16tof32(b.bend_phase >> 16);

    uint row = vertex / 2;
    float t = row >= 3 ? 1.0 : (float)row / 3.0;
    float side = row >= 3 ? 0.0 : ((vertex & 1u) ? 0.5 : -0.5);
    float2 across = float2(cos(b.facing), sin(b.facing));
    float2 forward = float2(-across.y, across.x);
    float h = t * blade_height;

    float3 wind_dir = float3(_MaterialData[m + 0], _MaterialData[m + 1], _MaterialData[m + 2]);
    float strength = _MaterialData[m + 3];
    float speed = _MaterialData[m + 4];
    float sway = sin(_SceneParams.time * speed + phase + dot(float2(b.x, b.z), wind_dir.xz) * 0.35) * strength * h * h;
    float lean = bend * t * t * blade_height;

    float3 p = float3(b.x, b.y, b.z);
    p.xz += across * (side * width * (1.0 - t)) + forward * lean + wind_dir.xz * sway;
    p.y += h;
    // The blade's face normal, tilted back by the lean so that bent tips catch the light from above.
    float3 n = normalize(float3(forward.x, 0.6 + 2.0 * bend * t, forward.y));
    GRASS_WRITE_CLIP(o, p);
    o.normal = n;
    o.t = t;
    return o;
}
