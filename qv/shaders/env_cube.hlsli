// Cube-face directions shared by the environment passes. Faces 0..5 are +X, -X, +Y, -Y, +Z, -Z;
// texel (x, y) of a face of size n (row 0 at the top) has u = (2x + 1) / n - 1,
// v = 1 - (2y + 1) / n and the direction right * u + up * v + forward (not normalised).
#ifndef ENV_CUBE_HLSLI
#define ENV_CUBE_HLSLI

float3 env_cube_direction(uint face, float2 texel, float size) {
    float u = (2.0 * texel.x + 1.0) / size - 1.0;
    float v = 1.0 - (2.0 * texel.y + 1.0) / size;
    if (face == 0) return float3(1.0, v, -u);
    if (face == 1) return float3(-1.0, v, u);
    if (face == 2) return float3(u, 1.0, -v);
    if (face == 3) return float3(u, -1.0, v);
    if (face == 4) return float3(u, v, 1.0);
    return float3(-u, v, -1.0);
}

#endif
