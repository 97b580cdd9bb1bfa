// The effects world's table material, vertex stage: six vertices per visible particle. The quad
// faces the camera, or lies in the row's plane (plane right and up) when both are set; it turns by
// the particle's angle, or along its velocity (projected on the quad's plane) when the row aligns
// or stretches it, stretches along that velocity by the row's stretch and moves toward the camera
// by the row's z offset. The soft fade lowers alpha over that many units in front of the near
// plane.
#include "particle_draw.hlsli"
#include "vfx_table.hlsli"

StructuredBuffer<VfxParticle> particles : register(t1, space1);
StructuredBuffer<float> material : register(t2, space1);

struct VsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 color : TEXCOORD1;  // the spawn colour (bytes / 255)
    float life_t : TEXCOORD2;
    float3 world : TEXCOORD3;
    float fade : TEXCOORD4;
    nointerpolation uint row : TEXCOORD5;
};

VsOut main(uint vertex : SV_VertexID) {
    VfxParticle p = particles[visible[vertex / 6]];
    // The row word is the simulation's (set at the particle's first step); kept inside the
    // material data whatever the record holds.
    uint words, stride;
    material.GetDimensions(words, stride);
    uint rb = min(p.w[16], words - VFX_ROW_FLOATS);
    float2 c = CORNERS[vertex % 6];
    float3 pos = float3(asfloat(p.w[0]), asfloat(p.w[1]), asfloat(p.w[2]));
    float3 vel = float3(asfloat(p.w[4]), asfloat(p.w[5]), asfloat(p.w[6]));
    float4 plane_right = VFX_ENTRY(rb, 13);
    float4 plane_up = VFX_ENTRY(rb, 14);
    float3 right = cam_right, up = cam_up;
    if (dot(plane_right.xyz, plane_right.xyz) > 1e-8 && dot(plane_up.xyz, plane_up.xyz) > 1e-8) {
        right = normalize(plane_right.xyz);
        up = normalize(plane_up.xyz);
    }
    float angle = asfloat(p.w[13]);
    float2 v2 = float2(dot(vel, right), dot(vel, up));
    float speed = length(v2);
    // A stretched particle is a streak along its flight: it turns with its velocity as an aligned
    // one does, whatever its own angle.
    if ((plane_right.w > 0.0 || plane_up.w > 0.0) && speed > 1e-5) angle = atan2(v2.y, v2.x);
    float half_size = 0.5 * asfloat(p.w[3]);
    float2 extent = float2(half_size * (1.0 + max(plane_up.w, 0.0) * speed), half_size);
    float2 local = c * extent;
    float ca = cos(angle), sa = sin(angle);
    float2 r = float2(local.x * ca - local.y * sa, local.x * sa + local.y * ca);
    float3 toward_camera = cross(cam_right, cam_up);
    float4 misc = VFX_ENTRY(rb, 16);
    float3 world = pos + right * r.x + up * r.y + toward_camera * misc.x;
    VsOut o;
    o.position = particle_clip(world);
    o.uv = c * 0.5 + 0.5;
    uint col = p.w[9];
    o.color = float4(col & 255u, (col >> 8) & 255u, (col >> 16) & 255u, col >> 24) / 255.0;
    o.life_t = saturate(asfloat(p.w[7]) / max(asfloat(p.w[8]), 1e-6));
    o.world = world;
    o.fade = misc.y > 0.0 ? saturate((o.position.w - near_plane) / misc.y) : 1.0;
    o.row = rb;
    return o;
}
