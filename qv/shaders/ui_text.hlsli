// The UI's glyph instance record (64 bytes) and what the text stages hand each other.
struct UIGlyph {
    float4 rect;  // x, y, width, height in pixels, before the command's axes
    float4 uv;    // left, top, right, bottom on the page
    float distance_range;
    float atlas_width;
    float atlas_height;
    float reserved;
    float4 axes;  // unit x axis, unit y axis
};

struct UITextVaryings {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float2 pixel : TEXCOORD1;  // target pixels, before the prepass's position transform
    nointerpolation float4 atlas : TEXCOORD2;  // distance range, page width, page height, 0
};
