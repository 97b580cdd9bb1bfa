// The 16-byte block of the list passes: tile counts, then the distance below which a tile is
// blurred (min(d, 1)) and the distance up to which it is downsampled (d).
#ifndef DOF_LIST_BLOCK_HLSLI
#define DOF_LIST_BLOCK_HLSLI

cbuffer _Params : register(b0, space0) {
    uint tiles_x;
    uint tiles_y;
    uint blur_below;
    uint near_within;
};

#endif
