// The flare's interpolants: quad position q in [-1, 1]^2 (x the rim scale) and the element's
// colour and shape.
#ifndef LENS_FLARE_VERTEX_HLSLI
#define LENS_FLARE_VERTEX_HLSLI

struct LensFlareVertex {
    float4 position : SV_Position;
    float2 q : TEXCOORD0;
    nointerpolation float4 color : COLOR0;   // rgb, 0
    nointerpolation float4 shape : TEXCOORD1; // edge offset, hardness, shape values a and b
    nointerpolation uint kind : TEXCOORD2;
};

#endif
