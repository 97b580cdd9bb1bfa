// Final layout: text wrapping, baselines, wrapping rows, positions, floating trees,
// render commands and clip-path nodes.
#include "layout_fixture.h"

static u32 mix_id(u32 v) {
    u32 h = v * 1025u;
    h ^= h >> 6;
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    return h + 1;
}

static Lyt_LayoutElement* nth_child(Lyt_Context* ctx, const char* parent, int i) {
    return &ctx->layoutElements.internalArray[lyt_element(parent)->childrenOrTextContent.children.elements[i]];
}

struct WrapCase {
    const char* name;
    const char* text;
    f32 width;
    Lyt_TextElementConfigWrapMode mode;
    std::vector<std::string> lines;
    std::vector<f32> widths;
    bool truncated;
};

TEST_F(LytTest, TextWrapping) {
    WrapCase cases[] = {
        {"fits: one line as wide as its element", "ab cd", 100, LYT_TEXT_WRAP_WORDS, {"ab cd"}, {50}, false},
        {"two lines, trailing space dropped", "aa bb cc", 50, LYT_TEXT_WRAP_WORDS, {"aa", "bb cc"}, {20, 50}, false},
        {"long word alone", "abcdefgh ab", 50, LYT_TEXT_WRAP_WORDS, {"abcdefgh ", "ab"}, {90, 20}, false},
        {"leading newline", "\nab", 100, LYT_TEXT_WRAP_WORDS, {"", "ab"}, {0, 20}, false},
        {"double newline", "a\n\nb", 100, LYT_TEXT_WRAP_NEWLINES, {"a", "", "b"}, {10, 0, 10}, false},
        {"truncate end", "abcdefghij", 50, LYT_TEXT_WRAP_TRUNCATE_END, {"ab"}, {50}, true},
        {"truncate start", "abcdefghij", 50, LYT_TEXT_WRAP_TRUNCATE_START, {"ij"}, {50}, true},
        {"truncate inside a character", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 50, LYT_TEXT_WRAP_TRUNCATE_END, {"\xC3\xA9"}, {50}, true},
        {"truncate start in a character", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 50, LYT_TEXT_WRAP_TRUNCATE_START, {"\xC3\xA9"}, {50}, true},
        {"no room beside the ellipsis", "abcdefghij", 30, LYT_TEXT_WRAP_TRUNCATE_END, {""}, {30}, true},
        {"truncating text that fits", "abc", 50, LYT_TEXT_WRAP_TRUNCATE_END, {"abc"}, {30}, false},
    };
    for (const WrapCase& c : cases) {
        Lyt_BeginLayout();
        lyt_open(lyt_decl("box", lyt_fixed(c.width), lyt_fit()));
        Lyt_TextElementConfig cfg = {};
        cfg.wrapMode = c.mode;
        lyt_text(c.text, cfg);
        lyt_close();
        Lyt_EndLayout();
        Lyt_LayoutElement* t = nth_child(ctx, "box", 0);
        Lyt_TextElementInfo info = Lyt_GetTextElementInfo({t->id, 0, 0, {}});
        ASSERT_TRUE(info.found) << c.name;
        ASSERT_EQ((size_t)info.lineCount, c.lines.size()) << c.name;
        for (int i = 0; i < info.lineCount; i++) {
            EXPECT_EQ(std::string(info.lines[i].line.chars ? info.lines[i].line.chars : "", (size_t)info.lines[i].line.length), c.lines[i]) << c.name;
            EXPECT_FLOAT_EQ(info.lines[i].dimensions.width, c.widths[i]) << c.name << " line " << i;
            EXPECT_EQ(info.lines[i].truncated, c.truncated) << c.name;
        }
        EXPECT_FLOAT_EQ(t->dimensions.height, 20.0f * (f32)c.lines.size()) << c.name;
        EXPECT_FLOAT_EQ(info.lineHeight, 20);
    }
    // A text that fits keeps the container's baseline on its one line.
    Lyt_BeginLayout();
    lyt_open(lyt_decl("box", lyt_fixed(100), lyt_fit()));
    lyt_text("ab", Lyt_TextElementConfig{});
    lyt_close();
    Lyt_EndLayout();
    Lyt_LayoutElement* t = nth_child(ctx, "box", 0);
    EXPECT_FLOAT_EQ(t->childrenOrTextContent.textElementData->wrappedLines.internalArray[0].dimensions.baseline, 15);
    EXPECT_FALSE(Lyt_GetTextElementInfo(lyt_id("box")).found);
    EXPECT_FALSE(Lyt_GetTextElementInfo(lyt_id("never")).found);
}

TEST_F(LytTest, WrappingRowAndBaselineRow) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration wrap = lyt_decl("wrap", lyt_fixed(120), lyt_fit());
    wrap.layout.layoutDirection = LYT_LEFT_TO_RIGHT_WRAP;
    wrap.layout.padding = {10, 10, 5, 5};
    wrap.layout.childGap = 10;
    lyt_open(wrap);
    lyt_leaf(lyt_decl("w1", lyt_fixed(60), lyt_fixed(10)));
    lyt_leaf(lyt_decl("w2", lyt_fixed(30), lyt_fixed(15)));
    lyt_leaf(lyt_decl("w3", lyt_fixed(50), lyt_fixed(10)));
    lyt_close();

    Lyt_ElementDeclaration row = lyt_decl("row", lyt_fit(), lyt_fixed(16));
    row.layout.childAlignment.y = LYT_ALIGN_Y_BASELINE;
    lyt_open(row);
    lyt_open(lyt_decl("b10", lyt_fixed(10), lyt_fixed(14)));
    lyt_leaf(lyt_decl(nullptr, lyt_fixed(5), lyt_fixed(10)));
    lyt_close();
    lyt_leaf(lyt_decl("b14", lyt_fixed(10), lyt_fixed(14)));
    lyt_close();
    Lyt_EndLayout();

    Lyt_BoundingBox wb = lyt_box("wrap");
    EXPECT_FLOAT_EQ(lyt_box("w1").x - wb.x, 10);
    EXPECT_FLOAT_EQ(lyt_box("w2").x - wb.x, 10 + 70);
    EXPECT_FLOAT_EQ(lyt_box("w3").x - wb.x, 10);
    EXPECT_FLOAT_EQ(lyt_box("w3").y - wb.y, 5 + 15 + 10);
    EXPECT_FLOAT_EQ(wb.height, 5 + 5 + 25 + 10);
    Lyt_BoundingBox rb = lyt_box("row");
    EXPECT_FLOAT_EQ(lyt_box("b10").y - rb.y, 2);
    EXPECT_FLOAT_EQ(lyt_box("b14").y - rb.y, 0);
}

TEST_F(LytTest, AlignmentMarginAndOverflow) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration right = lyt_decl("right", lyt_fixed(100), lyt_fixed(20));
    right.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
    right.layout.padding = {5, 5, 0, 0};
    lyt_open(right);
    lyt_leaf(lyt_decl("r1", lyt_fixed(150), lyt_fixed(10)));
    lyt_close();
    Lyt_ElementDeclaration col = lyt_decl("col", lyt_fixed(100), lyt_fixed(100));
    col.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    col.layout.childAlignment = {LYT_ALIGN_X_CENTER, LYT_ALIGN_Y_BOTTOM};
    lyt_open(col);
    lyt_leaf(lyt_decl("c1", lyt_fixed(20), lyt_fixed(30)));
    Lyt_ElementDeclaration margined = lyt_decl("m", lyt_fixed(100), lyt_fixed(10));
    margined.layout.margin = {10, 10, 0, 0};
    lyt_leaf(margined);
    lyt_close();
    Lyt_EndLayout();
    // Wider than its inner width: the first child starts left of the padding.
    EXPECT_FLOAT_EQ(lyt_box("r1").x - lyt_box("right").x, 5 - 60);
    Lyt_BoundingBox cb = lyt_box("col");
    EXPECT_FLOAT_EQ(lyt_box("c1").x - cb.x, 40);
    EXPECT_FLOAT_EQ(lyt_box("c1").y - cb.y, 60);
    // The margin counts in the parent (120 wide) but the drawn box is 100 wide, 10 in.
    EXPECT_FLOAT_EQ(lyt_box("m").width, 100);
    EXPECT_FLOAT_EQ(lyt_box("m").x - cb.x, -10 + 10);
}

TEST_F(LytTest, FloatingPlacementOrderAndFit) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration anchor = lyt_decl("anchor", lyt_fixed(100), lyt_fixed(50));
    anchor.layout.padding = {200, 0, 100, 0};
    lyt_open(anchor);
    Lyt_ElementDeclaration tip = lyt_decl("tip", lyt_fixed(20), lyt_fixed(10));
    tip.floating.attachTo = LYT_ATTACH_TO_PARENT;
    tip.floating.attachPoints = {LYT_ATTACH_POINT_CENTER_TOP, LYT_ATTACH_POINT_CENTER_BOTTOM};
    tip.floating.offset = {0, 4};
    tip.backgroundColor = {1, 1, 1, 255};
    lyt_leaf(tip);
    Lyt_ElementDeclaration under = lyt_decl("under", lyt_fixed(5), lyt_fixed(5));
    under.floating.attachTo = LYT_ATTACH_TO_ROOT;
    under.floating.zIndex = -1;
    under.backgroundColor = {1, 1, 1, 255};
    lyt_leaf(under);
    Lyt_ElementDeclaration same = under;
    same.id = lyt_id("same");
    same.floating.zIndex = 0;
    lyt_leaf(same);
    lyt_close();
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    Lyt_BoundingBox a = lyt_box("anchor");
    Lyt_BoundingBox t = lyt_box("tip");
    EXPECT_FLOAT_EQ(t.x, a.x + 50 - 10);
    EXPECT_FLOAT_EQ(t.y, a.y + 50 + 4);
    ASSERT_EQ(cmds.length, 3);
    EXPECT_EQ(cmds.internalArray[0].id, lyt_id("under").id);
    EXPECT_EQ(cmds.internalArray[0].zIndex, -1);
    EXPECT_EQ(cmds.internalArray[1].id, lyt_id("tip").id);
    EXPECT_EQ(cmds.internalArray[2].id, lyt_id("same").id);

    // Overflowing 20 to the right with nothing gained by flipping: moved 20 left.
    EXPECT_FLOAT_EQ(Lyt__FitFloatingPosition(90, 30, 0, 105, 1, 0, 100), 70);
    // Flipping helps: it flips to the other side of the anchor.
    EXPECT_FLOAT_EQ(Lyt__FitFloatingPosition(90, 30, 0, 60, 1, 0, 100), 0);
    // Too wide for both sides: aligned to the left edge.
    EXPECT_FLOAT_EQ(Lyt__FitFloatingPosition(0, 120, 0, 60, 1, 0, 100), 0);
    EXPECT_FLOAT_EQ(Lyt__FitFloatingPosition(95, 30, 0, 60, 0, 0, 100), 95);
}

TEST_F(LytTest, CommandOrderOfAScrollingBorderedElement) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration s = lyt_decl("s", lyt_fit(), lyt_fixed(40));
    s.clip.vertical = true;
    s.backgroundColor = {10, 20, 30, 255};
    s.border.width = {1, 1, 1, 1, 2};
    s.border.color = {0, 0, 0, 255};
    s.layout.childGap = 10;
    lyt_open(s);
    Lyt_ElementDeclaration c = lyt_decl(nullptr, lyt_fixed(30), lyt_fixed(10));
    c.backgroundColor = {1, 1, 1, 255};
    lyt_leaf(c);
    lyt_leaf(c);
    lyt_leaf(c);
    lyt_close();
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    std::vector<Lyt_RenderCommandType> types;
    for (auto& cmd : commands(cmds)) types.push_back(cmd.commandType);
    std::vector<Lyt_RenderCommandType> want = {
        LYT_RENDER_COMMAND_TYPE_SCISSOR_START, LYT_RENDER_COMMAND_TYPE_RECTANGLE, LYT_RENDER_COMMAND_TYPE_RECTANGLE,
        LYT_RENDER_COMMAND_TYPE_RECTANGLE,     LYT_RENDER_COMMAND_TYPE_RECTANGLE, LYT_RENDER_COMMAND_TYPE_BORDER,
        LYT_RENDER_COMMAND_TYPE_RECTANGLE,     LYT_RENDER_COMMAND_TYPE_RECTANGLE, LYT_RENDER_COMMAND_TYPE_SCISSOR_END};
    ASSERT_EQ(types, want);
    u32 E = lyt_id("s").id;
    EXPECT_EQ(cmds.internalArray[0].id, E);
    EXPECT_EQ(cmds.internalArray[1].id, E);
    EXPECT_EQ(cmds.internalArray[5].id, mix_id(E + 3 + 48));
    EXPECT_EQ(cmds.internalArray[6].id, mix_id(E + 3 + 1 + 49));
    EXPECT_EQ(cmds.internalArray[8].id, mix_id(E + 3 + 59));
    // Separators: left padding (1) - 5 + child width + gap, then one child and gap further.
    Lyt_BoundingBox box = lyt_box("s");
    EXPECT_FLOAT_EQ(cmds.internalArray[6].boundingBox.x, box.x + 1 - 5 + 30 + 10);
    EXPECT_FLOAT_EQ(cmds.internalArray[7].boundingBox.x, box.x + 1 - 5 + 80);
    EXPECT_FLOAT_EQ(cmds.internalArray[6].boundingBox.width, 2);

    // Off screen: scissor start and rectangle still come first, the border is culled.
    Lyt_BeginLayout();
    Lyt_ElementDeclaration off = s;
    off.floating.attachTo = LYT_ATTACH_TO_ROOT;
    off.floating.offset = {5000, 0};
    lyt_open(off);
    lyt_close();
    cmds = Lyt_EndLayout();
    ASSERT_EQ(cmds.length, 3);
    EXPECT_EQ(cmds.internalArray[0].commandType, LYT_RENDER_COMMAND_TYPE_SCISSOR_START);
    EXPECT_EQ(cmds.internalArray[1].commandType, LYT_RENDER_COMMAND_TYPE_RECTANGLE);
    EXPECT_EQ(cmds.internalArray[2].commandType, LYT_RENDER_COMMAND_TYPE_SCISSOR_END);
}

TEST_F(LytTest, ImageCustomAndTextCommands) {
    int image = 0, custom = 0;
    Lyt_BeginLayout();
    Lyt_ElementDeclaration d = lyt_decl("img", lyt_fixed(10), lyt_fixed(10));
    d.backgroundColor = {1, 2, 3, 255};
    d.image.imageData = &image;
    lyt_leaf(d);
    d.id = lyt_id("custom");
    d.image.imageData = nullptr;
    d.custom.customData = &custom;
    lyt_leaf(d);
    lyt_open(lyt_decl("t", lyt_fixed(100), lyt_fit()));
    Lyt_TextElementConfig cfg = {};
    cfg.wrapMode = LYT_TEXT_WRAP_NEWLINES;
    cfg.textAlignment = LYT_TEXT_ALIGN_RIGHT;
    cfg.textColor = {9, 9, 9, 255};
    lyt_text("ab\n\ncd", cfg);
    lyt_close();
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    ASSERT_EQ(cmds.length, 4);
    EXPECT_EQ(cmds.internalArray[0].commandType, LYT_RENDER_COMMAND_TYPE_IMAGE);
    EXPECT_EQ(cmds.internalArray[0].renderData.image.imageData, &image);
    EXPECT_FLOAT_EQ(cmds.internalArray[0].renderData.image.backgroundColor.b, 3);
    EXPECT_EQ(cmds.internalArray[1].commandType, LYT_RENDER_COMMAND_TYPE_CUSTOM);
    EXPECT_EQ(cmds.internalArray[1].renderData.custom.customData, &custom);
    u32 E = nth_child(ctx, "t", 0)->id;
    EXPECT_EQ(cmds.internalArray[2].id, mix_id(E + 48));
    EXPECT_EQ(cmds.internalArray[3].id, mix_id(E + 50));
    Lyt_BoundingBox tb = lyt_box("t");
    EXPECT_FLOAT_EQ(cmds.internalArray[3].boundingBox.y, tb.y + 40);
    EXPECT_FLOAT_EQ(cmds.internalArray[3].boundingBox.x, tb.x);
    EXPECT_FLOAT_EQ(cmds.internalArray[3].boundingBox.width, 20);
    const Lyt_TextRenderData& text = cmds.internalArray[2].renderData.text;
    EXPECT_EQ(std::string(text.stringContents.chars, 2), "ab");
    EXPECT_EQ(text.stringContents.baseChars, text.stringContents.chars);
    EXPECT_FLOAT_EQ(text.baseline, 15);
    EXPECT_FLOAT_EQ(text.elementBox.width, 20);

    // A text below the layout area is culled; its parent's rectangle is not.
    Lyt_BeginLayout();
    Lyt_ElementDeclaration low = lyt_decl("low", lyt_fixed(100), lyt_fixed(20));
    low.floating.attachTo = LYT_ATTACH_TO_ROOT;
    low.floating.offset = {0, 900};
    low.backgroundColor = {1, 1, 1, 255};
    lyt_open(low);
    lyt_text("hidden", Lyt_TextElementConfig{});
    lyt_close();
    cmds = Lyt_EndLayout();
    ASSERT_EQ(cmds.length, 1);
    EXPECT_EQ(cmds.internalArray[0].commandType, LYT_RENDER_COMMAND_TYPE_RECTANGLE);
}

TEST_F(LytTest, ClipPathNodes) {
    Lyt_ClipPath tri = {};
    tri.count = 3;
    tri.points[0] = {0, 0};
    tri.points[1] = {1, 0};
    tri.points[2] = {0, 1};
    Lyt_ClipPath quad = {};
    quad.count = 4;
    quad.points[0] = {0, 0};
    quad.points[1] = {1, 0};
    quad.points[2] = {1, 1};
    quad.points[3] = {0, 1};
    quad.offsets[2] = {-5, -5};
    Lyt_ClipPath two = quad;
    two.count = 2;
    Lyt_BeginLayout();
    Lyt_ElementDeclaration outer = lyt_decl("outer", lyt_fixed(100), lyt_fixed(50));
    outer.floating.attachTo = LYT_ATTACH_TO_ROOT;
    outer.floating.offset = {10, 20};
    outer.clipPath = &tri;
    lyt_open(outer);
    Lyt_ElementDeclaration inner = lyt_decl("inner", lyt_fixed(100), lyt_fixed(50));
    inner.clipPath = &quad;
    lyt_leaf(inner);
    Lyt_ElementDeclaration ignored = lyt_decl("ignored", lyt_fixed(5), lyt_fixed(5));
    ignored.clipPath = &two;
    ignored.backgroundColor = {1, 1, 1, 255};
    lyt_leaf(ignored);
    lyt_close();
    Lyt_EndLayout();
    i32 count = 0;
    Lyt_ClipPathNode* nodes = Lyt_GetClipPathNodes(&count);
    ASSERT_EQ(count, 2);
    EXPECT_FLOAT_EQ(nodes[0].points[1].x, 110);
    EXPECT_FLOAT_EQ(nodes[0].points[1].y, 20);
    EXPECT_FLOAT_EQ(nodes[0].points[2].x, 10);
    EXPECT_FLOAT_EQ(nodes[0].points[2].y, 70);
    EXPECT_EQ(nodes[0].parentIndex, 0);
    EXPECT_FLOAT_EQ(nodes[1].points[2].x, 105);
    EXPECT_FLOAT_EQ(nodes[1].points[2].y, 65);
    EXPECT_EQ(nodes[1].parentIndex, 1);
    EXPECT_EQ(Lyt__GetHashMapItem(lyt_id("inner").id)->clipPathIndex, 2);
    EXPECT_EQ(Lyt__GetHashMapItem(lyt_id("ignored").id)->clipPathIndex, 1);
    // The chain: inside the square but outside the triangle is outside.
    EXPECT_TRUE(Lyt__PointInClipPathChain(2, {20, 25}));
    EXPECT_FALSE(Lyt__PointInClipPathChain(2, {100, 65}));
    EXPECT_TRUE(Lyt__PointInClipPathChain(0, {-100, -100}));
}

TEST_F(LytTest, ClipPathNodesRunOut) {
    make_context(1024);
    Lyt_ClipPath tri = {};
    tri.count = 3;
    tri.points[1] = {1, 0};
    tri.points[2] = {0, 1};
    for (int frame = 0; frame < 2; frame++) {
        lyt_test_errors().clear();
        Lyt_BeginLayout();
        Lyt_ElementDeclaration outer = lyt_decl("outer", lyt_fixed(100), lyt_fixed(100));
        outer.clipPath = &tri;
        lyt_open(outer);
        for (int i = 0; i < 65; i++) {
            Lyt_ElementDeclaration d = lyt_decl(nullptr, lyt_fixed(1), lyt_fixed(1));
            d.clipPath = &tri;
            lyt_leaf(d);
        }
        lyt_close();
        Lyt_EndLayout();
        EXPECT_EQ(count_errors(LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED), 2u);
        EXPECT_EQ(lyt_test_errors().back().text, LYT_MSG_CLIP_PATH_NODES_EXCEEDED);
        Lyt_LayoutElement* last = nth_child(ctx, "outer", 64);
        EXPECT_EQ(Lyt__GetHashMapItem(last->id)->clipPathIndex, 1);
    }
}

TEST_F(LytTest, RotatedClippingElementClipsByItsRectangle) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration r = lyt_decl("rot", lyt_fixed(100), lyt_fixed(100));
    r.clip.horizontal = r.clip.vertical = true;
    r.transformEnabled = true;
    r.transform = {1, 1, 0, 0, {0.8f, 0.6f, -0.6f, 0.8f}, 0, 0};
    lyt_open(r);
    Lyt_ElementDeclaration c = lyt_decl("child", lyt_fixed(10), lyt_fixed(10));
    c.backgroundColor = {1, 1, 1, 255};
    lyt_leaf(c);
    lyt_close();
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    i32 count = 0;
    Lyt_ClipPathNode* nodes = Lyt_GetClipPathNodes(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(nodes[0].pointCount, 4);
    EXPECT_TRUE(nodes[0].hasTransform);
    EXPECT_FLOAT_EQ(nodes[0].transform.m1, 0.6f);
    ASSERT_EQ(cmds.length, 3);
    EXPECT_EQ(cmds.internalArray[1].clipPathIndex, 1);
    EXPECT_FLOAT_EQ(cmds.internalArray[1].transform.m1, 0.6f);
}

TEST_F(LytTest, TextAlignmentWithinTheElement) {
    struct {
        Lyt_TextAlignment align;
        f32 firstLineOffset;
    } cases[] = {{LYT_TEXT_ALIGN_LEFT, 0}, {LYT_TEXT_ALIGN_RIGHT, 30}, {LYT_TEXT_ALIGN_CENTER, 15}};
    for (auto c : cases) {
        Lyt_BeginLayout();
        lyt_open(lyt_decl("box", lyt_fixed(50), lyt_fit()));
        Lyt_TextElementConfig cfg = {};
        cfg.textAlignment = c.align;
        lyt_text("aa bb cc", cfg);   // lines "aa" (20) and "bb cc" (50) in 50
        lyt_close();
        Lyt_RenderCommandArray cmds = Lyt_EndLayout();
        ASSERT_EQ(cmds.length, 2);
        Lyt_BoundingBox box = lyt_box("box");
        EXPECT_FLOAT_EQ(cmds.internalArray[0].boundingBox.x - box.x, c.firstLineOffset);
        EXPECT_FLOAT_EQ(cmds.internalArray[1].boundingBox.x - box.x, 0);
        EXPECT_FLOAT_EQ(cmds.internalArray[1].boundingBox.y - box.y, 20);
    }
}
