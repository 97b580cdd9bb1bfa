// The UI's glyph instance record (64 bytes), the draw's fragment block and what the text stages
// hand each other.
struct UIGlyph {
    float4 rect;  // x, y, width, height in pixels, before the command's axes
    float4 uv;    // left, top, right, bottom on the page
    float distance_range;
    float atlas_width;
    float atlas_height;
    float reserved;
    float4 axes;  // unit x axis, unit y axis
};

// Read by both stages: the vertex stage hands the words the fragment stage branches on over as
// flat varyings. lavapipe specialises a shader for the values of the uniform words its branches
// test and compiles that copy again every time the block is bound anew - every draw here - so no
// branch of the pixel stage may hang on these words alone.
struct FSUniforms {
    float4 color;
    float4 stroke_color;
    float fs_uniforms_outlineWidth;
    float mode;  // 0 fill, 1 stroke, 2 shadow, 3 coverage
    float blur;
    float clip_index;
    float4 fs_uniforms_gradParams[9];  // element rect, then paint groups 0 to 7
};
ConstantBuffer<FSUniforms> _FSUniforms : register(b1, space0);

struct UITextVaryings {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float2 pixel : TEXCOORD1;  // target pixels, before the prepass's position transform
    nointerpolation float4 atlas : TEXCOORD2;  // distance range, page width, page height, 0
    nointerpolation float4 draw : TEXCOORD3;   // mode, clip index, element width, element height
    nointerpolation float4 paint : TEXCOORD4;  // the fill gradient's kind, stop count, repeat flag, 0
};
