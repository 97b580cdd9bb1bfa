// Depth only: nothing is written but the rasterised depth.
void main() {}
