// The UI's paint record (144 bytes) and its four-stop gradients, shared by quads and text fills.
struct UIPaint {
    float4 g[9];
};

float srgb_to_linear(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// One stop of the walk along a gradient's stops: past stop a1 the colour is c1's; between a0 and
// a1 it is blended and the walk ends, as it does before a0 and past the last stop.
void gradient_stop(inout float4 c, inout bool walking, bool present, float t, float a0, float a1, float4 c0,
                   float4 c1) {
    if (!walking || !present) {
        walking = false;
    } else if (t >= a1) {
        c = c1;
    } else {
        if (t > a0) c = lerp(c0, c1, (t - a0) / max(a1 - a0, 1e-6));
        walking = false;
    }
}

// Where box coordinates uv (0..1) of a box of size extent pixels lie along a linear gradient of
// angle degrees: 0 at its start, 1 at its end. Affine in uv, so a vertex stage may work it out at
// the corners and let the rasteriser carry it across the box.
float gradient_linear_t(float angle, float2 uv, float2 extent) {
    float a = radians(angle);
    float2 dir = float2(sin(a), -cos(a));
    float2 local = (uv - 0.5) * extent;
    float span = abs(extent.x * dir.x) + abs(extent.y * dir.y);
    return span > 0.0 ? dot(local, dir) / span + 0.5 : 0.0;
}

// The colour at t along n stops at positions pos with colours c0..c3 (sRGB rgb, alpha), in sRGB
// rgb; repeating wraps t into 0..1 first.
float4 gradient_walk_srgb(float t, bool repeating, uint n, float4 pos, float4 c0, float4 c1, float4 c2, float4 c3) {
    if (repeating) t = t - floor(t);
    // The walk along the stops, written out stop by stop: a record indexed by a loop counter sits
    // in memory that a rasteriser running every lane alike (lavapipe) reads lane by lane.
    float4 c = c0;
    bool walking = true;
    gradient_stop(c, walking, 1u < n, t, pos.x, pos.y, c0, c1);
    gradient_stop(c, walking, 2u < n, t, pos.y, pos.z, c1, c2);
    gradient_stop(c, walking, 3u < n, t, pos.z, pos.w, c2, c3);
    return c;
}

// The same colour in linear rgb.
float4 gradient_walk(float t, bool repeating, uint n, float4 pos, float4 c0, float4 c1, float4 c2, float4 c3) {
    float4 c = gradient_walk_srgb(t, repeating, n, pos, c0, c1, c2, c3);
    return float4(srgb_to_linear(c.r), srgb_to_linear(c.g), srgb_to_linear(c.b), c.a);
}

// A gradient record at box coordinates uv (0..1) of a box of size extent pixels. With
// UI_GRADIENT_LINEAR_ONLY the radial and conic kinds are left out, for records known to be linear.
float4 gradient(UIPaint p, float2 uv, float2 extent) {
    float kind = p.g[6].x;
    float t = 0.0;
    if (kind < 1.5) {
        t = gradient_linear_t(p.g[6].y, uv, extent);
    }
#ifndef UI_GRADIENT_LINEAR_ONLY
    else if (kind < 2.5) {
        t = length((uv - p.g[7].xy) * 2.0);
    } else {
        float2 d = (uv - p.g[7].xy) * extent;
        float turn = atan2(d.x, -d.y) / 6.2831853 - p.g[6].y / 360.0;
        t = turn - floor(turn);
    }
#endif
    return gradient_walk(t, p.g[7].z > 0.5, (uint)p.g[6].z, p.g[4], p.g[0], p.g[1], p.g[2], p.g[3]);
}
