// The depth-of-field block (`DofConstants`, 144 bytes) and the steps the dof_* shaders share; the
// model is documented in qv/src/engine/rendering/features/dof.h. Tile lists hold one word a tile,
// x | y << 16. "dof list info" words: 0 blurred tiles, 1 tiles near a blurred one, 2..4, 5..7 and
// 8..10 the dispatch triples of the blurred, copied and downsampled tiles, 11 all tiles; the
// tile list holds the blurred tiles from 0, the copied ones after them, the downsampled ones from
// word 11's count on.
#ifndef DOF_COMMON_HLSLI
#define DOF_COMMON_HLSLI

cbuffer _DofConstants : register(b0, space0) {
    float2 size;
    float2 half_size;
    float2 inv_size;
    float2 inv_half_size;
    float2 tiles;
    float2 inv_tiles;
    float coc_scale;
    float coc_bias;
    float max_coc;
    float mode;
    float range_start;
    float range_end;
    float range_max_coc;
    float override_flag;
    float p14;
    float p10;
    float2 depth_scale;
    float blade_count;
    float blade_curvature;
    float blade_rotation;
    float blade_cos;
    float quality_factor;
    float debug_view;
    float color_mip_count;
    float max_coc_again;
    float2 view_params;
    float2 dof_pad;
};

#define DOF_INFO_BLURRED 0u
#define DOF_INFO_ALL 44u

uint2 dof_tile(uint entry) { return uint2(entry & 0xFFFFu, entry >> 16); }

// The tile of a list word and the half-size pixel of thread `local` in it (4 x 4 a tile); false
// where the pixel lies beyond the image.
bool dof_tile_half_pixel(uint entry, uint2 local, out uint2 tile, out uint2 hp) {
    tile = dof_tile(entry);
    hp = tile * 4u + local;
    return all(hp < uint2(half_size));
}

// The signed CoC in output pixels of a view distance (range mode).
float dof_range_coc(float distance) {
    if (distance > range_end) return -range_max_coc * saturate((distance - range_end) / max(range_end - range_start, 1e-3));
    if (distance < range_start) return range_max_coc * saturate((range_start - distance) / max(range_start, 1e-3));
    return 0.0;
}

// The signed CoC of a depth-buffer value (physical: s x depth + b, clamped to +-m).
float dof_coc_of_depth(float depth) {
    if (mode > 1.5) return dof_range_coc(p14 / max(depth + p10, 1e-6));
    return clamp(coc_scale * depth + coc_bias, -max_coc, max_coc);
}

// The same for a linear view distance.
float dof_coc_of_distance(float distance) {
    if (mode > 1.5) return dof_range_coc(distance);
    return dof_coc_of_depth(p14 / max(distance, 1e-6) - p10);
}

#endif
