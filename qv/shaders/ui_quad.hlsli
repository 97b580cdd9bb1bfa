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
    float2 shadow_offset;   // a box's (kind 0) left and top insets; right and bottom follow
    float shadow_blur;
    float shadow_spread;
    float ext_param;
    float opacity;
    float2 reserved;
    float4 axes;     // unit x axis, unit y axis
};

// Everything the fragment stage needs of its quad travels flat, so that pixels read no record.
struct UIQuadVaryings {
    float4 position : SV_Position;
    float2 local : TEXCOORD0;   // pixels from the box centre, in the box's own frame
    float2 uv : TEXCOORD1;      // 0..1 over the box
    nointerpolation float4 color : TEXCOORD2;
    nointerpolation float4 radii : TEXCOORD3;
    nointerpolation float4 border : TEXCOORD4;
    nointerpolation float4 params : TEXCOORD5;   // mode, paint index, paint layers, paint flags
    nointerpolation float4 shadow : TEXCOORD6;   // offset x, y, blur, spread
    nointerpolation float4 extent : TEXCOORD7;   // half width, half height, opacity, 0
#ifdef UI_QUAD_LINEAR_VARYINGS
    // A linear gradient's place along it, and its stops, worked out once per vertex from the
    // box's paint record (ui_quad_linear.vs.hlsl), so that pixels read no record.
    float gradient_t : TEXCOORD8;
    nointerpolation float4 stop_at : TEXCOORD9;      // the stops' positions
    nointerpolation float4 stop0 : TEXCOORD10;       // their colours, sRGB rgb and alpha
    nointerpolation float4 stop1 : TEXCOORD11;
    nointerpolation float4 stop2 : TEXCOORD12;
    nointerpolation float4 stop3 : TEXCOORD13;
    nointerpolation float2 stop_walk : TEXCOORD14;   // stop count, 1 when repeating
#ifdef UI_QUAD_FADE
    nointerpolation float3 fade_rgb : TEXCOORD15;    // the stops' one colour, linear rgb
#endif
#endif
};
