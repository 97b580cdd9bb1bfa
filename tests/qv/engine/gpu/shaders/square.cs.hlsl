// buf[i] = i * i + the push constant, for i below the element count.
struct Push {
    uint add;
};
[[vk::push_constant]] ConstantBuffer<Push> push;
RWStructuredBuffer<uint> buf : register(u0, space1);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint count, stride;
    buf.GetDimensions(count, stride);
    if (id.x < count) buf[id.x] = id.x * id.x + push.add;
}
