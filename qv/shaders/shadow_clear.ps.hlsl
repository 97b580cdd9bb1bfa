// Depth only: nothing is written but the rasterised depth (far, from fullscreen_position).
void main() {}
