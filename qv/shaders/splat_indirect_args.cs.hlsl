// Splat draw arguments: one instanced quad (6 indices) per visible splat.
StructuredBuffer<uint> counters : register(t0, space1);
RWStructuredBuffer<uint> args : register(u0, space1);

[numthreads(1, 1, 1)]
void main() {
    args[0] = 6;
    args[1] = counters[0];
    args[2] = 0;
    args[3] = 0;
    args[4] = 0;
}
