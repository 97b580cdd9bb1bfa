// The rows' counts into their first list places and the dispatch arguments (dof_common.hlsli
// gives the list info layout).
RWByteAddressBuffer rows : register(u0, space1);
RWByteAddressBuffer info : register(u1, space1);

cbuffer _Params : register(b0, space0) {
    uint tiles_x;
    uint tiles_y;
    uint2 block_pad;
};

[numthreads(1, 1, 1)]
void main() {
    uint blurred = 0u, near = 0u;
    for (uint y = 0u; y < tiles_y; ++y) {
        uint2 n = rows.Load2(y * 8u);
        rows.Store2(y * 8u, uint2(blurred, near));
        blurred += n.x;
        near += n.y;
    }
    uint all = tiles_x * tiles_y;
    info.Store4(0u, uint4(blurred, near, blurred, 1u));
    info.Store4(16u, uint4(1u, all - blurred, 1u, 1u));
    info.Store4(32u, uint4(near, 1u, 1u, all));
}
