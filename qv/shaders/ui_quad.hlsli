// The UI's quad instance record (128 bytes) and what the quad stages hand each other.
struct UIQuad {
    float4 rect;     // x, y, width, height in the command's transformed frame, pixels
    float4 color;    // linear rgb, alpha
    float4 radii;    // top-left, top-right, bottom-left, bottom-right
    float4 border;   // left, right, top, bottom
    float mode;      // kind (0 box, 1 drop shadow, 2 inset shadow) + 4 x clip index
    float paint_index;
    float paint_layers;
    float paint_flags;
    float2 shadow_offset;
    float shadow_blur;
    float shadow_spread;
    float ext_param;
    float opacity;
    float2 reserved;
    float4 axes;     // unit x axis, unit y axis
};

struct UIQuadVaryings {
    float4 position : SV_Position;
    float2 local : TEXCOORD0;   // pixels from the box centre, in the box's own frame
    float2 uv : TEXCOORD1;      // 0..1 over the box
    nointerpolation uint quad : TEXCOORD2;
};
