// Sizing along an axis, transforms and opacity.
#include "layout_fixture.h"

// Checks how widths and heights are settled along and across the layout direction, and how element
// transforms and opacity combine. Sizing tests declare a parent with children, end the layout,
// then read the final dimensions from the context's element array, since sizes are settled only
// once the whole tree is closed. The transform tests skip layout and call the internal matrix
// functions on a hand-built element. The opacity tests look at it from both ends, in the finished
// render commands and while elements are still open.
struct AxisCase {
    const char* name;
    f32 parentWidth;
    std::vector<Lyt_SizingAxis> children;
    // Has to match children in length, as both are read with the same index.
    std::vector<f32> widths;   // the children's own widths before sizing (their padding)
    // clip turns on horizontal clipping of the parent; noScroll additionally says that it does not
    // scroll, which makes its children shrink again.
    bool clip, noScroll;
    std::vector<f32> expected;
};

// A child as wide as its content (a clipping element holding a fixed one), whose
// minimum is only its own sizing minimum.
static void open_sized_child(Lyt_SizingAxis width, f32 contentWidth) {
    lyt_open(lyt_decl(nullptr, width, lyt_fixed(10)));
    // A width of 0 leaves the child empty, so nothing but its own sizing rule gives it a size.
    if (contentWidth > 0) {
        Lyt_ElementDeclaration scroller = lyt_decl(nullptr, lyt_fit(), lyt_fixed(10));
        // Clipping keeps the fixed content from becoming a minimum. The content still sets the
        // starting width, but the outer child can be shrunk below it.
        scroller.clip.horizontal = true;
        lyt_open(scroller);
        lyt_leaf(lyt_decl(nullptr, lyt_fixed(contentWidth), lyt_fixed(10)));
        lyt_close();
    }
    lyt_close();
}

TEST_F(LytTest, GrowAndShrinkAlongX) {
    // Growing 10, 20, 30 into 150 first lifts the smaller ones to 30, which leaves 60 to share, so
    // each ends at 50. Shrinking 100 and 60 into 80 takes the wider down to 60, then both to 40.
    // In the last case the minimums of 40 and 20 add up to 60, so the children overflow the 50
    // wide parent by 10.
    AxisCase cases[] = {
        {"grow evens then shares", 150, {lyt_grow(), lyt_grow(), lyt_grow()}, {10, 20, 30}, false, false, {50, 50, 50}},
        {"grow stops at max", 100, {lyt_grow(0, 50)}, {0}, false, false, {50}},
        {"shrink to even", 80, {lyt_fit(), lyt_fit()}, {100, 60}, false, false, {40, 40}},
        {"clip keeps sizes", 80, {lyt_fit(), lyt_fit()}, {100, 60}, true, false, {100, 60}},
        {"clip-only shrinks", 80, {lyt_fit(), lyt_fit()}, {100, 60}, true, true, {40, 40}},
        {"min bounds shrink", 50, {lyt_fit(40), lyt_fit()}, {100, 60}, false, false, {40, 20}},
    };
    for (const AxisCase& c : cases) {
        Lyt_BeginLayout();
        Lyt_ElementDeclaration p = lyt_decl("p", lyt_fixed(c.parentWidth), lyt_fixed(50));
        p.clip.horizontal = c.clip;
        p.clip.horizontalNoScroll = c.noScroll;
        lyt_open(p);
        for (size_t i = 0; i < c.children.size(); i++) {
            Lyt_SizingAxis w = c.children[i];
            // Gives fit children without a minimum a floor of 20, which is where the second child
            // of the last case stops. An explicit minimum, such as the 40 beside it, is kept.
            if (w.type == LYT_SIZING_FIT && w.min == 0) w.min = 20;
            open_sized_child(w, c.widths[i]);
        }
        lyt_close();
        Lyt_EndLayout();
        Lyt_LayoutElement* pe = lyt_element("p");
        // Stops before the loop below when the counts differ, as it indexes both lists together.
        ASSERT_EQ((size_t)pe->childrenOrTextContent.children.length, c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); i++) {
            // The parent's child list holds indices into the context's element array, not
            // pointers, so each lookup goes through that array.
            Lyt_LayoutElement* ch = &ctx->layoutElements.internalArray[pe->childrenOrTextContent.children.elements[i]];
            // Shrinking may leave a small remainder, as the next test shows, so an exact
            // comparison would be too strict.
            EXPECT_NEAR(ch->dimensions.width, c.expected[i], 0.02) << c.name << " child " << i;
        }
    }
}

// The content exceeds the parent by 100 + 60 - 120 = 40, exactly the gap between the children, so
// only the wider one has to shrink. It nears 60 from above without reaching it: 40 halved twelve
// times is about 0.0098, within the 0.011 allowed.
TEST_F(LytTest, ShrinkInHalvingSteps) {
    Lyt_BeginLayout();
    lyt_open(lyt_decl("p", lyt_fixed(120), lyt_fixed(50)));
    for (f32 w : {100.0f, 60.0f}) {
        open_sized_child(lyt_fit(20), w);
    }
    lyt_close();
    Lyt_EndLayout();
    Lyt_LayoutElement* pe = lyt_element("p");
    f32 a = ctx->layoutElements.internalArray[pe->childrenOrTextContent.children.elements[0]].dimensions.width;
    f32 b = ctx->layoutElements.internalArray[pe->childrenOrTextContent.children.elements[1]].dimensions.width;
    EXPECT_FLOAT_EQ(b, 60);
    EXPECT_GT(a, 60.0f);
    EXPECT_LT(a, 60.011f);
}

TEST_F(LytTest, PercentOverlayAndOffAxis) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration row = lyt_decl("row", lyt_fixed(200), lyt_fixed(50));
    row.layout.padding = {10, 10, 0, 0};
    row.layout.childGap = 8;
    lyt_open(row);
    lyt_leaf(lyt_decl("half", lyt_percent(0.5f), lyt_percent(0.5f)));
    lyt_leaf(lyt_decl("other", lyt_fixed(30), lyt_grow()));
    lyt_close();

    Lyt_ElementDeclaration over = lyt_decl("overlay", lyt_fixed(300), lyt_fixed(100));
    over.layout.layoutDirection = LYT_OVERLAY;
    lyt_open(over);
    lyt_leaf(lyt_decl("g", lyt_grow(), lyt_fixed(10)));
    lyt_close();
    Lyt_EndLayout();
    // Percentages apply to what is left after padding and gap: 200 - 20 - 8 = 172, half of which
    // is 86. The vertical padding is 0, so half the height is 25.
    EXPECT_FLOAT_EQ(lyt_element("half")->dimensions.width, 86);
    EXPECT_FLOAT_EQ(lyt_element("half")->dimensions.height, 25);
    EXPECT_FLOAT_EQ(lyt_element("other")->dimensions.height, 50);
    // In an overlay the horizontal axis is not shared between children, so a growing child takes
    // the full 300.
    EXPECT_FLOAT_EQ(lyt_element("g")->dimensions.width, 300);
}

TEST_F(LytTest, OverlayClampsWideChildToParent) {
    // The content is 400 wide in a 300 wide overlay. With a minimum of 1 the child is cut to 300;
    // with 350 the minimum wins and the child sticks out of its parent.
    struct {
        f32 minWidth, expected;
    } cases[] = {{1, 300}, {350, 350}};
    for (auto c : cases) {
        Lyt_BeginLayout();
        Lyt_ElementDeclaration over = lyt_decl("overlay", lyt_fixed(300), lyt_fixed(100));
        over.layout.layoutDirection = LYT_OVERLAY;
        lyt_open(over);
        open_sized_child(lyt_fit(c.minWidth), 400);
        lyt_close();
        Lyt_EndLayout();
        Lyt_LayoutElement* o = lyt_element("overlay");
        EXPECT_FLOAT_EQ(ctx->layoutElements.internalArray[o->childrenOrTextContent.children.elements[0]].dimensions.width, c.expected);
    }
}

// The ten characters measure 100 in a parent 50 wide. Without wrapping the text keeps its width
// and overflows, truncation lets it shrink to 50, and word wrapping shrinks no further than the
// longest word.
TEST_F(LytTest, TextWrapModesDecideShrinking) {
    for (Lyt_TextElementConfigWrapMode mode : {LYT_TEXT_WRAP_NONE, LYT_TEXT_WRAP_TRUNCATE_END, LYT_TEXT_WRAP_WORDS}) {
        Lyt_BeginLayout();
        lyt_open(lyt_decl("p", lyt_fixed(50), lyt_fit()));
        Lyt_TextElementConfig cfg = {};
        cfg.wrapMode = mode;
        lyt_text("abcdefghij", cfg);
        lyt_close();
        Lyt_EndLayout();
        Lyt_LayoutElement* p = lyt_element("p");
        f32 w = ctx->layoutElements.internalArray[p->childrenOrTextContent.children.elements[0]].dimensions.width;
        if (mode == LYT_TEXT_WRAP_NONE) EXPECT_FLOAT_EQ(w, 100);
        else if (mode == LYT_TEXT_WRAP_TRUNCATE_END) EXPECT_FLOAT_EQ(w, 50);
        else EXPECT_FLOAT_EQ(w, 100);   // one word: its minimum is the whole word
    }
}

TEST_F(LytTest, FloatingGrowTakesParentSize) {
    Lyt_BeginLayout();
    lyt_open(lyt_decl("parent", lyt_fixed(120), lyt_fixed(80)));
    Lyt_ElementDeclaration f = lyt_decl("f", lyt_fixed(10), lyt_grow(0, 60));
    // f's growing height is taken from the parent it is attached to: 80, capped by its own maximum
    // of 60. The fixed height of g is left alone.
    f.floating.attachTo = LYT_ATTACH_TO_PARENT;
    lyt_leaf(f);
    Lyt_ElementDeclaration g = lyt_decl("g", lyt_fixed(10), lyt_fixed(5));
    g.floating.attachTo = LYT_ATTACH_TO_PARENT;
    lyt_leaf(g);
    lyt_close();
    Lyt_EndLayout();
    EXPECT_FLOAT_EQ(lyt_box("f").height, 60);
    EXPECT_FLOAT_EQ(lyt_box("g").height, 5);
}

// --- transforms -----------------------------------------------------------------

static Lyt_LayoutElement transformed_element(Lyt_SharedElementConfig* shared, Lyt_ElementConfig* slot) {
    Lyt_LayoutElement e = {};
    slot->type = LYT__ELEMENT_CONFIG_TYPE_SHARED;
    // The element only points to the caller's config and slot, so both must outlive it. It also
    // means that later changes to the config are seen without building the element again.
    slot->config.sharedElementConfig = shared;
    e.elementConfigs.internalArray = slot;
    e.elementConfigs.length = 1;
    return e;
}

// A zeroed config would scale everything to nothing, so scale, opacity and matrix are set to
// values that change nothing. Each case then alters just the field it checks.
static Lyt_SharedElementConfig neutral() {
    Lyt_SharedElementConfig s = {};
    s.opacity = 1;
    s.transform = {1, 1, 0, 0, {1, 0, 0, 1}, 0, 0};
    return s;
}

// want needs six values, since it is indexed without a check. The last two are the translation.
static void expect_transform(Lyt_Transform2D t, std::vector<f32> want, const char* what) {
    f32 got[6] = {t.m0, t.m1, t.m2, t.m3, t.m4, t.m5};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(got[i], want[i], 1e-4) << what << " m" << i;
}

TEST_F(LytTest, ElementTransforms) {
    Lyt_ElementConfig slot;
    Lyt_BoundingBox box = {0, 0, 100, 50};
    Lyt_Transform2D visual, hit;

    Lyt_SharedElementConfig s = neutral();
    Lyt_LayoutElement e = transformed_element(&s, &slot);
    s.transform.scaleX = s.transform.scaleY = 2;
    Lyt__ComputeElementTransforms(&e, box, &visual, &hit);
    // Scaling about the centre (50, 25) has to leave that point in place, so the translation is 50
    // - 2*50 = -50 and 25 - 2*25 = -25.
    expect_transform(visual, {2, 0, 0, 2, -50, -25}, "scale about the centre");
    expect_transform(hit, {1, 0, 0, 1, 0, 0}, "scale leaves hit alone");

    s.transform.pivotX = s.transform.pivotY = 1;
    Lyt__ComputeElementTransforms(&e, box, &visual, &hit);
    // The scale of 2 is still set. A pivot of 1 means the far edge, (100, 50), which gives 100 -
    // 200 = -100 and 50 - 100 = -50.
    expect_transform(visual, {2, 0, 0, 2, -100, -50}, "pivot bottom-right");

    s = neutral();
    s.transform.translateX = 7;
    s.transform.translateY = -3;
    Lyt__ComputeElementTransforms(&e, box, &visual, &hit);
    expect_transform(visual, {1, 0, 0, 1, 7, -3}, "translation");
    // Like scale, a translation changes only what is drawn; the area that takes the pointer stays
    // put.
    expect_transform(hit, {1, 0, 0, 1, 0, 0}, "translation hit");

    s = neutral();
    s.transform.matrix = {0, 1, -1, 0};   // a quarter turn
    Lyt__ComputeElementTransforms(&e, box, &visual, &hit);
    // The matrix part goes into both transforms, so with neutral scale and translation the two
    // must be equal.
    expect_transform(visual, {hit.m0, hit.m1, hit.m2, hit.m3, hit.m4, hit.m5}, "rotation: visual equals hit");
    Lyt_Vector2 centre = Lyt__TransformPoint(visual, {50, 25});
    EXPECT_NEAR(centre.x, 50, 1e-4);
    EXPECT_NEAR(centre.y, 25, 1e-4);

    s = neutral();
    s.transform.matrix = {0, 0, 0, 0};
    s.transform.scaleX = 3;
    Lyt__ComputeElementTransforms(&e, box, &visual, &hit);
    // Taken literally, four zeros would collapse the element to a point. Only the scale is left:
    // m0 is 3 and the translation is 50 - 3*50 = -100.
    expect_transform(visual, {3, 0, 0, 1, -100, 0}, "zero matrix reads as identity");

    s = neutral();
    Lyt__ComputeElementTransforms(&e, box, &visual, &hit);
    EXPECT_TRUE(Lyt__TransformIsIdentity(visual));
    EXPECT_TRUE(Lyt__TransformIsIdentity(hit));
}

TEST_F(LytTest, InverseAndComposition) {
    Lyt_Transform2D inv;
    bool has, singular;
    // Skew of 45 degrees on both axes: determinant 0.
    EXPECT_TRUE(Lyt__InvertElementTransform({1, 1, 1, 1, 0, 0}, &inv, &has, &singular));
    EXPECT_TRUE(has);
    EXPECT_TRUE(singular);
    // A singular matrix yields the identity as its inverse, so the output holds defined values
    // even when the call reports true.
    EXPECT_TRUE(Lyt__TransformIsIdentity(inv));
    // The return value tells whether the matrix was singular, while has tells whether there is
    // anything to undo. For the identity both are false.
    EXPECT_FALSE(Lyt__InvertElementTransform({1, 0, 0, 1, 0, 0}, &inv, &has, &singular));
    EXPECT_FALSE(has);
    EXPECT_FALSE(Lyt__InvertElementTransform({0, 1, -1, 0, 3, 4}, &inv, &has, &singular));
    // Goes through the transform and back, which checks the inverse by its effect and not by its
    // coefficients.
    Lyt_Vector2 back = Lyt__TransformPoint(inv, Lyt__TransformPoint({0, 1, -1, 0, 3, 4}, {5, 7}));
    EXPECT_NEAR(back.x, 5, 1e-4);
    EXPECT_NEAR(back.y, 7, 1e-4);

    // An uneven scale and a quarter turn do not commute, so composing them in the wrong order
    // would give another point.
    Lyt_Transform2D outer = {2, 0, 0, 3, 1, 1}, inner = {0, 1, -1, 0, 5, 0};
    Lyt_Transform2D both = Lyt__ComposeTransforms(outer, inner);
    Lyt_Vector2 p = Lyt__TransformPoint(both, {2, 3});
    Lyt_Vector2 q = Lyt__TransformPoint(outer, Lyt__TransformPoint(inner, {2, 3}));
    EXPECT_NEAR(p.x, q.x, 1e-4);
    EXPECT_NEAR(p.y, q.y, 1e-4);
    // The inner translation is scaled by the outer matrix before the outer one is added: 2*5 + 1 =
    // 11 and 2*6 + 1 = 13.
    expect_transform(Lyt__ComposeTransforms({2, 0, 0, 2, 1, 1}, {3, 0, 0, 4, 5, 6}), {6, 0, 0, 8, 11, 13}, "scale-only product");
}

TEST_F(LytTest, OpacityMultipliesDownTheTree) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration outer = lyt_decl("outer", lyt_fixed(100), lyt_fixed(100));
    outer.opacityEnabled = true;
    outer.opacity = 0.5f;
    lyt_open(outer);
    Lyt_ElementDeclaration inner = lyt_decl("inner", lyt_fixed(10), lyt_fixed(10));
    inner.opacityEnabled = true;
    inner.opacity = 0.5f;
    inner.backgroundColor = {1, 2, 3, 255};
    lyt_open(inner);
    Lyt_ElementDeclaration fl = lyt_decl("floating", lyt_fixed(5), lyt_fixed(5));
    fl.floating.attachTo = LYT_ATTACH_TO_PARENT;
    fl.backgroundColor = {1, 2, 3, 255};
    lyt_leaf(fl);
    lyt_close();
    lyt_close();
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    // The outer element has no background and adds no command, leaving inner and floating.
    // Stopping here keeps the indexing below in range.
    ASSERT_EQ(cmds.length, 2);
    EXPECT_FLOAT_EQ(cmds.internalArray[0].opacity, 0.25f);
    EXPECT_EQ(cmds.internalArray[1].id, lyt_id("floating").id);
    // The floating element sets no opacity, yet it still takes 0.5 * 0.5 from the elements it was
    // declared in.
    EXPECT_FLOAT_EQ(cmds.internalArray[1].opacity, 0.25f);
}

TEST_F(LytTest, OpenAncestorsOpacityIsTheProductBelowTheTop) {
    // Declared opacities of a chain of open elements (0: no opacity set), and the product of
    // every open element below the newest one after each is opened.
    struct Step {
        f32 opacity;
        f32 expected;
    };
    // An element's own opacity shows up only in the step after it: 0.5, then 0.5 * 0.4 = 0.2. The
    // unset one leaves 0.2 as it is, and 0.2 * 0.25 gives 0.05.
    const Step chain[] = {{0.5f, 1.0f}, {0.4f, 0.5f}, {0.0f, 0.2f}, {0.25f, 0.2f}, {1.0f, 0.05f}};
    Lyt_BeginLayout();
    EXPECT_FLOAT_EQ(Lyt__OpenAncestorsOpacity(), 1.0f) << "only the root is open";
    static const char* const names[] = {"e0", "e1", "e2", "e3", "e4"};
    i32 depth = 0;
    for (const Step& s : chain) {
        Lyt_ElementDeclaration d = lyt_decl(names[depth], lyt_fixed(10), lyt_fixed(10));
        // Zero stands for an element that leaves opacity disabled and so counts as 1 in the
        // product; it does not mean fully transparent.
        if (s.opacity > 0) {
            d.opacityEnabled = true;
            d.opacity = s.opacity;
        }
        lyt_open(d);
        EXPECT_FLOAT_EQ(Lyt__OpenAncestorsOpacity(), s.expected) << "depth " << depth;
        ++depth;
    }
    for (i32 i = 0; i < depth; ++i) lyt_close();
    // With the chain closed only the root is open again, so none of the factors may linger.
    EXPECT_FLOAT_EQ(Lyt__OpenAncestorsOpacity(), 1.0f);
    Lyt_EndLayout();
}
