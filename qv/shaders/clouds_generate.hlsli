// The uniform block of the four cloud generation passes (_CloudsGenerateParams, 16 bytes: the
// side of the texture written) and their noise functions.
#ifndef CLOUDS_GENERATE_HLSLI
#define CLOUDS_GENERATE_HLSLI
#include "clouds_noise.hlsli"

cbuffer _CloudsGenerateParams : register(b0, space0) {
    uint size;
    uint3 generate_pad;
};

#endif
