// The clip-path records of the UI (80 bytes) and the test of a pixel against a clip chain. The
// includer defines UI_CLIP_REGISTER, the buffer's register in space1.
struct UIClipPath {
    float4 points[4];  // up to 8 (x, y) in target pixels
    float count;
    float parent_distance;
    float2 reserved;
};

StructuredBuffer<UIClipPath> ui_clip_paths : register(UI_CLIP_REGISTER, space1);

float2 clip_point(UIClipPath c, uint i) {
    float4 pair = c.points[i >> 1];
    return (i & 1u) != 0u ? pair.zw : pair.xy;
}

// Even-odd test of a pixel against one polygon.
bool inside_polygon(UIClipPath c, float2 p) {
    uint n = (uint)c.count;
    bool inside = false;
    for (uint i = 0u, j = n - 1u; i < n; j = i, ++i) {
        float2 a = clip_point(c, i);
        float2 b = clip_point(c, j);
        if (((a.y > p.y) != (b.y > p.y)) && (p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)) inside = !inside;
    }
    return inside;
}

// 1-based clip index; false when the pixel lies outside the polygon or one of its parents.
bool ui_clip_passes(float clip, float2 pixel) {
    if (clip < 0.5) return true;
    int index = (int)clip - 1;
    for (uint depth = 0u; depth < 32u && index >= 0; ++depth) {
        UIClipPath c = ui_clip_paths[index];
        if (c.count >= 3.0 && !inside_polygon(c, pixel)) return false;
        if (c.parent_distance < 0.5) break;
        index -= (int)c.parent_distance;
    }
    return true;
}
