// dst[i] = src[i] * _Params.scale + _Params.offset: a uniform block, a read buffer and a written one.
cbuffer _Params : register(b0, space0) {
    uint scale;
    uint offset;
    uint count;
    uint pad;
};
StructuredBuffer<uint> src : register(t0, space1);
RWStructuredBuffer<uint> dst : register(u1, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x < count) dst[id.x] = src[id.x] * scale + offset;
}
