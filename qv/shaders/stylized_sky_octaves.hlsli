// The most octaves a quality level of the stylized sky asks for. The engine's C++ includes this
// file too, so its quality table is checked against the shader's own count: keep it to
// preprocessor lines that both languages read.
#ifndef STYLIZED_SKY_OCTAVES_HLSLI
#define STYLIZED_SKY_OCTAVES_HLSLI
#define STYLIZED_SKY_MAX_OCTAVES 5u
#endif
