// The 32-byte block of the separable tile passes: tile counts, the radius or distance, the axis
// (0 horizontal, 1 vertical) and a flag.
#ifndef DOF_TILE_BLOCK_HLSLI
#define DOF_TILE_BLOCK_HLSLI

cbuffer _Params : register(b0, space0) {
    uint tiles_x;
    uint tiles_y;
    uint radius;
    uint axis;
    uint flag;
    uint3 block_pad;
};

int2 dof_axis_step() { return axis != 0u ? int2(0, 1) : int2(1, 0); }
int2 dof_tile_clamp(int2 t) { return clamp(t, int2(0, 0), int2(tiles_x, tiles_y) - 1); }

#endif
