// The UI's glyph instance record (64 bytes), the draw's fragment block and what the text stages
// hand each other.
struct UIGlyph {
    float4 rect;  // x, y, width, height in pixels, before the command's axes
    float4 uv;    // left, top, right, bottom on the page
    float distance_range;
    float atlas_width;
    float atlas_height;
    float style;  // 0: the draw's blocks say how it is shaded; n: the draw's style record n - 1
    float4 axes;  // unit x axis, unit y axis
};

// How a glyph of a draw that batches several text commands' layers is shaded, in a 64-byte slot of
// the glyph buffer: read as a UIGlyph, rect is the colour, uv the stroke colour, then the outline
// width, the blur, the mode and the clip index, and axes.xy the layer's offset.
struct UITextStyle {
    float4 color;
    float4 stroke_color;
    float outline_width;
    float blur;
    float mode;
    float clip_index;
    float2 offset;
};

UITextStyle ui_text_style_of(UIGlyph s) {
    UITextStyle t;
    t.color = s.rect;
    t.stroke_color = s.uv;
    t.outline_width = s.distance_range;
    t.blur = s.atlas_width;
    t.mode = s.atlas_height;
    t.clip_index = s.style;
    t.offset = s.axes.xy;
    return t;
}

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
    nointerpolation float4 color : TEXCOORD5;   // the fill (and shadow) colour
    nointerpolation float4 stroke_color : TEXCOORD6;
    nointerpolation float2 shade : TEXCOORD7;   // outline width, blur
};
