// Pointer hit testing, hover, element data and scroll containers.
#include "layout_fixture.h"

// Checks which elements the pointer hits and how hover and scrolling react, by declaring small
// trees and reading back what the library reports. Each test declares a layout between
// Lyt_BeginLayout and Lyt_EndLayout, then feeds a position through Lyt_SetPointerState, which
// fills the list of ids that over_ids copies out. Scroll tests add Lyt_UpdateScrollContainers
// after the pointer call and declare the tree again before the next update, since a container left
// undeclared is dropped. Tests work on the context's shared pointer and scroll state, so the order
// of calls within a test is part of what is checked.
static Lyt_ElementDeclaration floating_box(const char* name, f32 x, f32 y, i16 z, Lyt_PointerCaptureMode mode) {
    Lyt_ElementDeclaration d = lyt_decl(name, lyt_fixed(100), lyt_fixed(100));
    d.floating.attachTo = LYT_ATTACH_TO_ROOT;
    d.floating.offset = {x, y};
    d.floating.zIndex = z;
    d.floating.pointerCaptureMode = mode;
    return d;
}

// Keeps the order of the library's list, so comparing the result with a literal vector checks the
// order of the hits as well as their membership.
static std::vector<u32> over_ids() {
    std::vector<u32> ids;
    Lyt_ElementIdArray a = Lyt_GetPointerOverIds();
    for (i32 i = 0; i < a.length; i++) ids.push_back(a.internalArray[i].id);
    return ids;
}

// The parent covers 100x50 and its child 150x20 from the same corner. At (100, 50) only the parent
// answers, since the child ends at y 20; (100.01, 30) is just past the parent's right edge and
// below the child, so nothing does.
TEST_F(LytTest, HitTestingEdgesAndOverhang) {
    Lyt_BeginLayout();
    lyt_open(lyt_decl("parent", lyt_fixed(100), lyt_fixed(50)));
    Lyt_ElementDeclaration child = lyt_decl("child", lyt_fixed(150), lyt_fixed(20));
    lyt_leaf(child);
    lyt_close();
    Lyt_EndLayout();
    struct Case {
        Lyt_Vector2 p;
        std::vector<u32> ids;
    } cases[] = {
        {{100, 50}, {lyt_id("parent").id}},                      // bottom-right corner is inside
        {{0, 0}, {lyt_id("parent").id, lyt_id("child").id}},     // top-left of both
        {{140, 10}, {lyt_id("child").id}},                       // the child sticks out of its parent
        {{100.01f, 30}, {}},
    };
    for (const Case& c : cases) {
        Lyt_SetPointerState(c.p, false);
        EXPECT_EQ(over_ids(), c.ids) << c.p.x << "," << c.p.y;
        EXPECT_EQ(Lyt_IsPointOverAnyElement(c.p), !c.ids.empty());
        // Derives the child's answer from the case itself: it is hit when both ids are listed, or
        // when the single id comes from a point right of the parent's 100. The corner case has one
        // id but x equal to 100, so false is expected there.
        EXPECT_EQ(Lyt_PointerOver(lyt_id("child")), c.ids.size() == 2 || (c.ids.size() == 1 && c.p.x > 100));
    }
    // The root is pointer-transparent: an empty screen answers false.
    EXPECT_FALSE(Lyt_IsPointOverAnyElement({900, 700}));
}

// The clip sits on the grandparent, with an unclipped element between, so the hit test has to
// respect more than the direct parent.
TEST_F(LytTest, ClippingAncestorsHideOverhang) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration p = lyt_decl("clipper", lyt_fixed(100), lyt_fixed(50));
    p.clip.horizontal = true;
    lyt_open(p);
    lyt_open(lyt_decl("mid", lyt_fixed(80), lyt_fixed(20)));
    lyt_leaf(lyt_decl("deep", lyt_fixed(200), lyt_fixed(20)));
    lyt_close();
    lyt_close();
    Lyt_EndLayout();
    // x 150 lies inside the 200 wide "deep" but beyond the clipper's 100, so the overhang must not
    // answer.
    Lyt_SetPointerState({150, 10}, false);
    EXPECT_TRUE(over_ids().empty());
    Lyt_SetPointerState({90, 10}, false);
    // x 90 is past the 80 wide "mid" yet inside the other two. A miss on "mid" therefore must not
    // stop the search from reaching its child.
    EXPECT_EQ(over_ids(), (std::vector<u32>{lyt_id("clipper").id, lyt_id("deep").id}));
}

TEST_F(LytTest, FloatingCaptureAndPassthrough) {
    for (Lyt_PointerCaptureMode upper : {LYT_POINTER_CAPTURE_MODE_CAPTURE, LYT_POINTER_CAPTURE_MODE_PASSTHROUGH}) {
        Lyt_BeginLayout();
        lyt_leaf(floating_box("lower", 0, 0, 1, LYT_POINTER_CAPTURE_MODE_CAPTURE));
        lyt_leaf(floating_box("upper", 50, 50, 2, upper));
        Lyt_EndLayout();
        // (75, 75) lies in the overlap of the two boxes, 0 to 100 and 50 to 150, so only the
        // capture mode of the upper one decides whether the lower is reported.
        Lyt_SetPointerState({75, 75}, false);
        std::vector<u32> want = {lyt_id("upper").id};
        // Trees are listed from the highest zIndex down, so the lower box is expected after the
        // upper one.
        if (upper == LYT_POINTER_CAPTURE_MODE_PASSTHROUGH) want.push_back(lyt_id("lower").id);
        EXPECT_EQ(over_ids(), want);
    }
    // A transparent capturing root still hides the trees below it.
    Lyt_BeginLayout();
    lyt_leaf(floating_box("lower", 0, 0, 1, LYT_POINTER_CAPTURE_MODE_CAPTURE));
    Lyt_ElementDeclaration glass = floating_box("glass", 50, 50, 2, LYT_POINTER_CAPTURE_MODE_CAPTURE);
    glass.pointerMode = LYT_POINTER_MODE_TRANSPARENT;
    lyt_leaf(glass);
    Lyt_EndLayout();
    Lyt_SetPointerState({75, 75}, false);
    EXPECT_TRUE(over_ids().empty());
    EXPECT_FALSE(Lyt_IsPointOverAnyElement({75, 75}));
    // (25, 25) is inside "lower" but outside "glass", which starts at 50. It shows that the box
    // below is still hittable wherever it is not covered.
    EXPECT_TRUE(Lyt_IsPointOverAnyElement({25, 25}));
}

TEST_F(LytTest, RotatedAndSingularElements) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration rot = floating_box("rot", 100, 100, 0, LYT_POINTER_CAPTURE_MODE_PASSTHROUGH);
    rot.transformEnabled = true;
    // The matrix is a 45 degree turn, 0.7071 being the sine and cosine of that angle. The 100
    // pixel box becomes a diamond around (150, 150) that reaches about 70.7 along each axis.
    rot.transform = {1, 1, 0, 0, {0.70710678f, 0.70710678f, -0.70710678f, 0.70710678f}, 0, 0};
    lyt_leaf(rot);
    Lyt_ElementDeclaration skew = floating_box("skew", 300, 100, 0, LYT_POINTER_CAPTURE_MODE_PASSTHROUGH);
    skew.transformEnabled = true;
    // All four entries are 1, so the determinant is 1*1 - 1*1 = 0 and the matrix has no inverse to
    // map the pointer back into the box.
    skew.transform = {1, 1, 0, 0, {1, 1, 1, 1}, 0, 0};
    lyt_leaf(skew);
    Lyt_ElementDeclaration big = floating_box("big", 500, 100, 0, LYT_POINTER_CAPTURE_MODE_PASSTHROUGH);
    big.transformEnabled = true;
    big.transform = {3, 3, 0, 0, {1, 0, 0, 1}, 0, 0};
    lyt_leaf(big);
    Lyt_EndLayout();
    // A diamond: the centre's neighbourhood is in, the corners of the box are out.
    Lyt_SetPointerState({150, 150}, false);
    EXPECT_EQ(over_ids(), (std::vector<u32>{lyt_id("rot").id}));
    // (103, 103) is 47 from the centre on both axes. The diamond holds points whose two distances
    // sum to at most 70.7, and 94 is beyond that, although the unrotated box would contain the
    // point.
    Lyt_SetPointerState({103, 103}, false);
    EXPECT_TRUE(over_ids().empty());
    EXPECT_TRUE(Lyt__GetHashMapItem(lyt_id("skew").id)->hitTransformSingular);
    // This is the middle of the skewed box, so a miss here means that a singular element cannot be
    // hit anywhere by falling back to its plain box.
    Lyt_SetPointerState({350, 150}, false);
    EXPECT_TRUE(over_ids().empty());
    // Scale does not move the hit area.
    Lyt_SetPointerState({450, 150}, false);
    EXPECT_TRUE(over_ids().empty());
    Lyt_SetPointerState({550, 150}, false);
    EXPECT_EQ(over_ids(), (std::vector<u32>{lyt_id("big").id}));
}

static int hover_calls = 0;
// The callback adds its user value, and the test registers it with 1, so the counter equals the
// number of calls.
static void on_hover(Lyt_ElementId, Lyt_PointerData, intptr_t user) { hover_calls += (int)user; }

TEST_F(LytTest, HoverAliasesAndPointerStates) {
    // The state is read before any pointer call. It starts as pressed this frame, so the first
    // released call passes through the released-this-frame step before settling.
    EXPECT_EQ(ctx->pointerInfo.state, LYT_POINTER_DATA_PRESSED_THIS_FRAME);
    Lyt_SetPointerState({0, 0}, false);
    EXPECT_EQ(ctx->pointerInfo.state, LYT_POINTER_DATA_RELEASED_THIS_FRAME);
    Lyt_SetPointerState({0, 0}, false);
    EXPECT_EQ(ctx->pointerInfo.state, LYT_POINTER_DATA_RELEASED);
    Lyt_SetPointerState({0, 0}, true);
    EXPECT_EQ(ctx->pointerInfo.state, LYT_POINTER_DATA_PRESSED_THIS_FRAME);
    Lyt_SetPointerState({0, 0}, true);
    EXPECT_EQ(ctx->pointerInfo.state, LYT_POINTER_DATA_PRESSED);

    // Two frames are needed because Lyt_Hovered, asked while declaring, answers from the pointer
    // call made after the previous frame. The first frame only sets that up.
    for (int frame = 0; frame < 2; frame++) {
        Lyt_BeginLayout();
        Lyt_ElementDeclaration glass = lyt_decl("glass", lyt_fixed(50), lyt_fixed(50));
        glass.pointerMode = LYT_POINTER_MODE_TRANSPARENT;
        lyt_open(glass);
        Lyt_OnHover(on_hover, 1);
        if (frame == 1) {
            EXPECT_FALSE(Lyt_Hovered());
        }
        lyt_close();
        lyt_open(lyt_decl("solid", lyt_fixed(50), lyt_fixed(50)));
        if (frame == 1) {
            EXPECT_TRUE(Lyt_Hovered());
        }
        lyt_close();
        Lyt_EndLayout();
        // Cleared just before the pointer call, because Lyt_SetPointerState is what runs the hover
        // callbacks. The count read after the loop then belongs to the last call alone.
        hover_calls = 0;
        Lyt_SetPointerState({60, 10}, false);
    }
    EXPECT_EQ(hover_calls, 0);
    Lyt_SetPointerState({10, 10}, false);
    // A transparent element still gets its hover callback although it is left out of the list of
    // ids.
    EXPECT_EQ(hover_calls, 1);
    EXPECT_TRUE(over_ids().empty());

    // An element whose anonymous id was replaced by a declared one lists both.
    Lyt_BeginLayout();
    Lyt__OpenElement();
    Lyt_ElementDeclaration d = lyt_decl(nullptr, lyt_fixed(30), lyt_fixed(30));
    Lyt__ConfigureOpenElement(d);
    // Has to be read before the second configure call, which replaces the element's id with the
    // declared one.
    u32 anonymous = Lyt__GetOpenLayoutElement()->id;
    d.id = lyt_id("named later");
    Lyt__ConfigureOpenElement(d);
    lyt_close();
    Lyt_EndLayout();
    Lyt_SetPointerState({5, 5}, false);
    EXPECT_EQ(over_ids(), (std::vector<u32>{lyt_id("named later").id, anonymous}));
    // The old id still leads to the same element, so a lookup with it finds the 30 wide box.
    EXPECT_FLOAT_EQ(Lyt_GetElementData({anonymous, 0, 0, {}}).boundingBox.width, 30);
    EXPECT_FALSE(Lyt_GetElementData(lyt_id("missing")).found);
}

// A scrolling box (200 high unless told) holding 500 of content, at the top-left of the screen.
static void declare_scroller(f32 innerHeight = 500, f32 boxHeight = 200) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration s = lyt_decl("scroll", lyt_fixed(100), lyt_fixed(boxHeight));
    s.clip.vertical = true;
    s.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    lyt_open(s);
    // The offset is asked for after lyt_open, because the call takes no id and answers for the
    // element being declared. The declaration is then applied a second time with the offset in it.
    s.clip.childOffset = Lyt_GetScrollOffset();
    Lyt__ConfigureOpenElement(s);
    lyt_leaf(lyt_decl("content", lyt_fixed(100), lyt_fixed(innerHeight)));
    lyt_close();
    Lyt_EndLayout();
}

TEST_F(LytTest, ScrollDragStopsAtTheLimitAndReboundsAfterRelease) {
    declare_scroller();
    Lyt_ScrollContainerData data = Lyt_GetScrollContainerData(lyt_id("scroll"));
    // Stops the test here on failure, since the later steps dereference data.scrollPosition.
    ASSERT_TRUE(data.found);
    EXPECT_FLOAT_EQ(data.contentDimensions.height, 500);
    EXPECT_FLOAT_EQ(data.scrollContainerDimensions.height, 200);
    EXPECT_TRUE(data.config.vertical);
    // The pointer must stay over the box while it drags: 700 of content in 400, dragged 390.
    declare_scroller(700, 400);
    for (int step = 0; step <= 13; step++) {
        // The press starts at y 395 and moves up 30 per step. Step 5 is at 245, giving an offset
        // of -150; step 13 is at 5, which would give -390 but stops at 400 - 700 = -300.
        Lyt_SetPointerState({50, 395.0f - 30.0f * (f32)step}, true);
        Lyt_UpdateScrollContainers(true, {0, 0}, 0.016f);
        // Declares the container again after each update, so that the next update does not drop it
        // along with its position.
        declare_scroller(700, 400);
        if (step == 5) {
            EXPECT_FLOAT_EQ(data.scrollPosition->y, -150);
        }
    }
    EXPECT_FLOAT_EQ(data.scrollPosition->y, -300);
    // 500 of content in 200 has the same limit of -300 as the drag above.
    declare_scroller();
    // Pushed past the limit by momentum: each update pulls it back by 0.82 of the overshoot.
    data.scrollPosition->y = -340;
    // Clears what the drag left behind, so that the rebound is the only thing moving the position.
    Lyt_ResetScrollMomentum(lyt_id("scroll"));
    Lyt_SetPointerState({50, 100}, false);
    Lyt_UpdateScrollContainers(true, {0, 0}, 0.016f);
    // Once for every container, once more for the one under the pointer.
    EXPECT_NEAR(data.scrollPosition->y, -300 - 40 * 0.82f * 0.82f, 1e-3);
    // The overshoot shrinks geometrically, so 40 more updates leave a remainder too small for the
    // float comparison to see.
    for (int i = 0; i < 40; i++) {
        declare_scroller();
        Lyt_UpdateScrollContainers(true, {0, 0}, 0.016f);
    }
    EXPECT_FLOAT_EQ(data.scrollPosition->y, -300);
}

TEST_F(LytTest, WheelMomentumAndNesting) {
    declare_scroller();
    Lyt_SetPointerState({500, 500}, false);   // not over the box: the wheel is ignored
    Lyt_UpdateScrollContainers(false, {0, -1}, 0.016f);
    Lyt_ScrollContainerData data = Lyt_GetScrollContainerData(lyt_id("scroll"));
    EXPECT_FLOAT_EQ(data.scrollPosition->y, 0);
    declare_scroller();
    Lyt_SetPointerState({50, 50}, false);
    Lyt_UpdateScrollContainers(false, {0, -1}, 0.016f);
    // A wheel step does not move the content in the update that receives it. It is stored as
    // momentum, and the next update, with no wheel input, applies it.
    EXPECT_FLOAT_EQ(Lyt_GetScrollContainerData(lyt_id("scroll")).scrollPosition->y, 0);
    declare_scroller();
    Lyt_UpdateScrollContainers(false, {0, 0}, 0.016f);
    EXPECT_FLOAT_EQ(Lyt_GetScrollContainerData(lyt_id("scroll")).scrollPosition->y, -2.2f);

    // Nested: only the inner one scrolls.
    auto nested = [&]() {
        // Both containers overflow: the inner holds 300 in 100, the outer 100 + 300 in 200. The
        // outer one staying at 0 is thus a result of the nesting and not of a lack of room.
        Lyt_BeginLayout();
        Lyt_ElementDeclaration outer = lyt_decl("outer", lyt_fixed(100), lyt_fixed(200));
        outer.clip.vertical = true;
        outer.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        lyt_open(outer);
        Lyt_ElementDeclaration inner = lyt_decl("inner", lyt_fixed(100), lyt_fixed(100));
        inner.clip.vertical = true;
        inner.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        lyt_open(inner);
        lyt_leaf(lyt_decl(nullptr, lyt_fixed(100), lyt_fixed(300)));
        lyt_close();
        lyt_leaf(lyt_decl(nullptr, lyt_fixed(100), lyt_fixed(300)));
        lyt_close();
        Lyt_EndLayout();
    };
    nested();
    Lyt_SetPointerState({50, 50}, false);
    Lyt_UpdateScrollContainers(false, {0, -1}, 0.016f);
    EXPECT_FLOAT_EQ(Lyt_GetScrollContainerData(lyt_id("inner")).scrollPosition->y, 0);
    nested();
    Lyt_UpdateScrollContainers(false, {0, 0}, 0.016f);
    EXPECT_LT(Lyt_GetScrollContainerData(lyt_id("inner")).scrollPosition->y, 0);
    EXPECT_FLOAT_EQ(Lyt_GetScrollContainerData(lyt_id("outer")).scrollPosition->y, 0);

    // A container not declared since the last update is dropped by the next one.
    Lyt_BeginLayout();
    Lyt_EndLayout();
    Lyt_UpdateScrollContainers(false, {0, 0}, 0.016f);
    EXPECT_FALSE(Lyt_GetScrollContainerData(lyt_id("inner")).found);
    EXPECT_FALSE(Lyt_GetScrollContainerData(lyt_id("outer")).found);
}

static Lyt_Vector2 external_offset(u32, void*) { return {0, -42}; }

TEST_F(LytTest, ExternalScrollHandling) {
    Lyt_SetQueryScrollOffsetFunction(external_offset, nullptr);
    Lyt_SetExternalScrollHandlingEnabled(true);
    declare_scroller();
    // The position comes from the callback during declaration alone; no update call is made.
    EXPECT_FLOAT_EQ(Lyt_GetScrollContainerData(lyt_id("scroll")).scrollPosition->y, -42);
    // The switch goes off before the callback is cleared, so external handling is never on with a
    // null function. The check above is an EXPECT, so this cleanup also runs when it fails.
    Lyt_SetExternalScrollHandlingEnabled(false);
    Lyt_SetQueryScrollOffsetFunction(nullptr, nullptr);
}
