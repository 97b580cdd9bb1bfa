// Splat composite with depth and motion: besides the colour, pixels the splats cover get the
// motion of the nearest opaque-enough splat (from the depth/transmittance buffer) reprojected
// with last frame's model-view-projection: uv per frame, current − previous, without jitter;
// and that splat's point's distance from the camera in world units.
// Pixels the splats leave untouched are discarded, so the scene's own values stay.
cbuffer _SplatCompositeParams : register(b0, space0) {
    float4 inv_mvp[4];   // columns: clip to scene space
    float4 prev_mvp[4];  // columns
    uint2 size;
    uint2 _pad0;
    float2 jitter;  // clip units
    float2 _pad1;
    float4 scene_to_world[4];  // columns: the scene transform
    float3 camera_position;    // world space
    float _pad2;
};
StructuredBuffer<uint> depth_transmittance : register(t0, space1);
Texture2D splat_layer : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

float4 splat_column_mul(float4 m[4], float4 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }

struct SplatComposite {
    float4 colour;    // premultiplied colour, transmittance
    float2 velocity;  // uv per frame
    float distance;   // world distance from the camera to the splats' point; 0 where none reached the depth threshold
};

SplatComposite splat_composite(float4 position, float2 uv) {
    const int2 p = int2(position.xy);
    const float4 s = splat_layer.SampleLevel(linear_sampler, uv, 0.0);
    if (s.a < 1.0 / 255.0) discard;
    SplatComposite o;
    o.colour = float4(s.rgb, 1.0 - s.a);
    o.velocity = float2(0.0, 0.0);
    o.distance = 0.0;
    if (all((uint2)p < size)) {
        const float d = asfloat(depth_transmittance[2u * ((uint)p.y * size.x + (uint)p.x)]);
        if (d > 0.0) {
            // Rows run down the target, normalised device y up it.
            const float2 ndc = float2(position.x / (float)size.x * 2.0 - 1.0, 1.0 - position.y / (float)size.y * 2.0) - jitter;
            const float4 scene = splat_column_mul(inv_mvp, float4(ndc, d, 1.0));
            const float4 point_scene = float4(scene.xyz / scene.w, 1.0);
            const float4 prev = splat_column_mul(prev_mvp, point_scene);
            if (prev.w > 0.0) o.velocity = (ndc - prev.xy / prev.w) * float2(0.5, -0.5);
            const float4 world = splat_column_mul(scene_to_world, point_scene);
            o.distance = length(world.xyz / world.w - camera_position);
        }
    }
    return o;
}
