// CPU image-based-lighting toolkit: the split-sum environment BRDF table, equirectangular images
// to cube faces, the cube-face bases and texel directions, truncating float-to-half packing, and
// the low-discrepancy and GGX sampling they rest on. Every function works on caller-owned arrays:
// no allocation, no GPU call, no state; any thread.
//
//   f32 table[32 * 32 * 2];
//   ibl_integrate_brdf_lut(table, 32, 64);   // entry (row = roughness, column = N.V): scale, bias
//   f32* faces[6] = {...};                   // n * n texels of RGBA f32 each
//   ibl_equirect_to_cube(image, w, h, faces, n);
//
// Cube faces 0..5 are +X, -X, +Y, -Y, +Z, -Z. Texel (x, y) of a face of size n (row 0 at the top)
// has u = (2x + 1) / n - 1, v = 1 - (2y + 1) / n and the direction right * u + up * v + forward.
#pragma once

#include "qv/src/lib/base.h"

// The radical inverse of i in `base` (>= 2), in f32.
f32 ibl_radical_inverse(u32 i, u32 base);
// Point i of a Hammersley set of `count` points: x = i / count, y = bit-reversed i; returns y.
f32 ibl_hammersley(u32 i, u32 count, f32* x, f32* y);
// A GGX half-vector in tangent space (z along the normal) for uniforms u1, u2 and a roughness.
void ibl_importance_sample_ggx(f32 h[3], f32 u1, f32 u2, f32 roughness);
// Fills size x size entries of (scale, bias); row r has roughness (r + 0.5) / size, column c
// N.V = max((c + 0.5) / size, 1e-4). samples >= 1.
void ibl_integrate_brdf_lut(f32* table, u32 size, u32 samples);
// Bilinear sample of an equirectangular RGBA f32 image in a direction (any non-zero length):
// columns wrap, rows clamp; +90 degrees of latitude is the top edge.
void ibl_equirect_sample(f32 rgb[3], const f32* image, u32 width, u32 height, const f32 direction[3]);
// The six faces (n * n RGBA f32 texels each, alpha 1) sampled from the image.
void ibl_equirect_to_cube(const f32* image, u32 width, u32 height, f32* faces[6], u32 face_size);
// The basis of a face; a face above 5 leaves the outputs unchanged.
void ibl_cube_face_basis(u32 face, f32 right[3], f32 up[3], f32 forward[3]);
// The (not normalised) direction of texel (x, y) of a face of the given size (faces 0..5).
void ibl_cube_texel_direction(f32 direction[3], u32 face, u32 x, u32 y, u32 size);
// 4 * texels floats to truncated halves (float_to_half).
void ibl_float_to_half_rgba(const f32* source, u16* destination, u32 texels);
