// The constant block of the ambient-occlusion passes (GtaoConstants in
// qv/src/engine/rendering/features/gtao.h) and the helpers they share.
// The depth chains hold device depth (affine across a plane in screen space, so a flat surface
// stays flat at every level); gtao_linear_depth turns it into the distance along the view axis.
// The view space of these passes has x right, y up and z the positive distance forward; the
// pre-pass normals (view space, z toward the eye, packed n * 0.5 + 0.5) are turned into it.
// Tuning words: 0.98 caps the horizon cosines fed to acos; 5.0 is the sharpness and 0.01 the
// floor of the upsample's depth weights; 0.06 is the relative depth step that counts as an edge.
#ifndef GTAO_CONSTANTS_HLSLI
#define GTAO_CONSTANTS_HLSLI

cbuffer _GtaoConstants : register(b0, space0) {
    float4 view_rows[4];
    float2 ao_size;
    float2 inv_ao_size;
    float2 full_size;
    float divisor;
    float four;
    float2 depth_unpack;
    float2 tan_half_fov;
    float2 ndc_to_view_mul;
    float2 ndc_to_view_add;
    float2 pixel_view_size;
    float effect_radius;
    float falloff_range;
    float final_power;
    float sample_distribution_power;
    float depth_mip_offset;
    float thickness;
    float denoise_blur_beta;
    uint noise_index;
    uint slice_count;
    uint steps_per_slice;
    uint debug_view;
    uint zero0;
    float2 half_size;
    float2 inv_half_size;
    float2 aligned_size;
    float2 inv_deint_size;
    float2 ao_size2;
    float2 inv_ao_size2;
    float acos_cap;
    float upsample_sharpness;
    float upsample_floor;
    float edge_tolerance;
    float view_param0;
    float view_param1;
    float view_param2;
    uint zero1;
    uint zero2;
    uint zero3;
};

float gtao_linear_depth(float device_depth) { return depth_unpack.x / (device_depth + depth_unpack.y); }
// Nothing drawn there: the cleared depth (0 with the reversed depth range) or a distance that is
// not in front of the eye.
bool gtao_background(float device_depth) { return device_depth <= 0.0 || !(gtao_linear_depth(device_depth) > 0.0); }

// The view-space point at `uv` (0..1 over the AO image) and distance `l`.
float3 gtao_view_pos(float2 uv, float l) { return float3((uv * ndc_to_view_mul + ndc_to_view_add) * l, l); }

float3 gtao_decode_normal(float3 packed) {
    float3 n = packed * 2.0 - 1.0;
    return normalize(float3(n.x, n.y, -n.z));
}

// Deinterleaved layout (half and quarter resolution): four layers of the aligned size side by
// side, layer k = (x & 1) + 2 (y & 1) of the AO pixel at its quadrant; texel (i, j) of layer k is
// AO pixel (2 i + (k & 1), 2 j + (k >> 1)).
uint2 gtao_layer_offset(uint k) { return uint2(k & 1u, k >> 1); }
uint2 gtao_layer_origin(uint k) { return uint2(aligned_size) * gtao_layer_offset(k); }
// The deinterleaved texel holding AO pixel a.
uint2 gtao_deint_texel(uint2 a) {
    uint k = (a.x & 1u) + 2u * (a.y & 1u);
    return gtao_layer_origin(k) + (a >> 1);
}

#endif
