// Nine real spherical-harmonic coefficients (bands 0..2, y up) shared by the harmonics passes and
// their readers: basis 0.282095; 0.488603 y, z, x; 1.092548 xy, yz; 0.315392 (3z^2 - 1);
// 1.092548 xz; 0.546274 (x^2 - y^2). sh9_group.hlsli sums them over a compute group.
// Coefficients of the light arriving from each direction give the irradiance of a surface of
// normal n over pi (what a diffuse albedo multiplies) as c0 Y0 + 2/3 sum c1m Y1m + 1/4 sum c2m Y2m,
// the cosine lobe's band factors pi, 2 pi / 3 and pi / 4 over pi.
#ifndef SH9_HLSLI
#define SH9_HLSLI

void sh9_basis(float3 d, out float b[9]) {
    b[0] = 0.282095;
    b[1] = 0.488603 * d.y;
    b[2] = 0.488603 * d.z;
    b[3] = 0.488603 * d.x;
    b[4] = 1.092548 * d.x * d.y;
    b[5] = 1.092548 * d.y * d.z;
    b[6] = 0.315392 * (3.0 * d.z * d.z - 1.0);
    b[7] = 1.092548 * d.x * d.z;
    b[8] = 0.546274 * (d.x * d.x - d.y * d.y);
}

static const float sh9_cosine_band[9] = {1.0, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 0.25, 0.25, 0.25, 0.25, 0.25};

// The irradiance over pi at normal n of the nine coefficients `c` (rgb), never below zero.
float3 sh9_irradiance(float3 c[9], float3 n) {
    float b[9];
    sh9_basis(n, b);
    float3 e = float3(0.0, 0.0, 0.0);
    for (uint k = 0; k < 9; ++k) e += c[k] * (b[k] * sh9_cosine_band[k]);
    return max(e, 0.0);
}

#endif
