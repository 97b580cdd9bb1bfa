// The pool's indirect draw: six vertices (two triangles) per visible particle.
StructuredBuffer<uint> counters : register(t0, space1);
RWStructuredBuffer<uint> draw_args : register(u0, space1);

[numthreads(1, 1, 1)]
void main() {
    draw_args[0] = counters[0] * 6;
    draw_args[1] = 1;
    draw_args[2] = 0;
    draw_args[3] = 0;
}
