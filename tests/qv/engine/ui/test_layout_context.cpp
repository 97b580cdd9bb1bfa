// Context, memory carving, frame begin and end, and the element budget.
#include "layout_fixture.h"

TEST_F(LytTest, ClipPathCapacityFollowsElementCount) {
    struct Case {
        i32 elements;
        i32 clipPaths;
    } cases[] = {{1024, 64}, {1039, 64}, {1040, 65}, {8192, 512}};
    for (const Case& c : cases) {
        make_context(c.elements);
        EXPECT_EQ(ctx->maxElementCount, c.elements);
        EXPECT_EQ(ctx->clipPathNodes.capacity, c.clipPaths) << c.elements;
    }
}

TEST_F(LytTest, MinMemorySizeWithoutContextFitsExactly) {
    Lyt_SetCurrentContext(nullptr);
    Lyt_SetMaxElementCount(1024);
    u32 size = Lyt_MinMemorySize();
    std::vector<u64> mem(size / 8 + 1);
    Lyt_Context* c = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, mem.data()), {100, 100, 0}, {lyt_test_on_error, nullptr});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->maxElementCount, 1024);
    EXPECT_EQ(c->maxMeasureTextCacheWordCount, 2048);
    EXPECT_TRUE(lyt_test_errors().empty());
    EXPECT_LE(c->internalArena.nextAllocation, (uintptr_t)size);
}

TEST_F(LytTest, TooSmallBlocks) {
    Lyt_Context* before = Lyt_GetCurrentContext();
    std::vector<u64> mem(16);
    // Too small for the record: null, nothing reported, current context unchanged.
    EXPECT_EQ(Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(64, mem.data()), {1, 1, 0}, {lyt_test_on_error, nullptr}), nullptr);
    EXPECT_EQ(Lyt_GetCurrentContext(), before);
    EXPECT_TRUE(lyt_test_errors().empty());
    // Room for the record but not for the arrays: arena errors, arrays refuse additions.
    std::vector<u64> mid(sizeof(Lyt_Context) / 8 + 64);
    Lyt_Context* c = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(mid.size() * 8, mid.data()), {100, 100, 0}, {lyt_test_on_error, nullptr});
    ASSERT_NE(c, nullptr);
    EXPECT_GT(count_errors(LYT_ERROR_TYPE_ARENA_CAPACITY_EXCEEDED), 0u);
    EXPECT_EQ(c->layoutElements.capacity, 0);
    Lyt_SetMeasureTextFunction(lyt_test_measure, nullptr);
    Lyt_BeginLayout();
    lyt_leaf(lyt_decl("a", lyt_fixed(10), lyt_fixed(10)));
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    EXPECT_LE(cmds.length, 1);
}

TEST_F(LytTest, NullHandlerFunctionInstallsSilentDefault) {
    Lyt_SetCurrentContext(nullptr);
    u32 size = Lyt_MinMemorySize();
    std::vector<u64> mem(size / 8 + 1);
    Lyt_Context* c = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, mem.data()), {100, 100, 0}, {nullptr, (void*)1});
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->errorHandler.errorHandlerFunction, nullptr);
    EXPECT_EQ(c->errorHandler.userData, nullptr);
    Lyt_BeginLayout();
    Lyt__CloseElement();   // refused: reported to the silent handler
    Lyt_EndLayout();
}

TEST_F(LytTest, MeasureFunctionIsSharedUserDataIsPerContext) {
    Lyt_Context* first = ctx;
    int a = 0, b = 0;
    Lyt_SetMeasureTextFunction(lyt_test_measure, &a);
    std::vector<u64> other(Lyt_MinMemorySize() / 8 + 1);
    Lyt_Context* second = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(other.size() * 8, other.data()), {100, 100, 0}, {lyt_test_on_error, nullptr});
    Lyt_SetMeasureTextFunction(lyt_test_measure, &b);
    EXPECT_EQ(Lyt_GetMeasureTextUserData(), &b);
    Lyt_SetCurrentContext(first);
    EXPECT_EQ(Lyt_GetMeasureTextUserData(), &a);
    Lyt_BeginLayout();
    lyt_text("hello", Lyt_TextElementConfig{});
    Lyt_EndLayout();
    EXPECT_GT(a, 0);
    EXPECT_EQ(b, 0);
    Lyt_SetCurrentContext(nullptr);
    EXPECT_EQ(Lyt_GetMeasureTextUserData(), nullptr);
    (void)second;
}

// Each context keeps the bucket numbers of its own maps: contexts of different capacities laid out
// in turn keep theirs, and each finds its own elements.
TEST_F(LytTest, EachContextKeepsItsMapsBucketNumbers) {
    Lyt_Context* small = make_context(1024);
    std::vector<u64> small_block;
    small_block.swap(block);  // the small context's memory stays where it is
    Lyt_Context* large = make_context(3000);
    ASSERT_NE(small->layoutElementsHashMap.capacity, large->layoutElementsHashMap.capacity);
    struct Side {
        Lyt_Context* c;
        f32 width;
    } sides[] = {{small, 10}, {large, 20}};
    for (u32 round = 0; round < 2; ++round) {
        for (const Side& s : sides) {
            Lyt_SetCurrentContext(s.c);
            Lyt_BeginLayout();
            for (u32 i = 0; i < 40; ++i) {
                const std::string name = "box" + std::to_string(i);
                lyt_leaf(lyt_decl(name.c_str(), lyt_fixed(s.width), lyt_fixed(10)));
            }
            lyt_text("two words", Lyt_TextElementConfig{});
            Lyt_EndLayout();
        }
        for (const Side& s : sides) {
            Lyt_SetCurrentContext(s.c);
            EXPECT_EQ(s.c->elementBuckets.divisor, (u32)s.c->layoutElementsHashMap.capacity) << round;
            EXPECT_NE(s.c->measureTextBuckets.divisor, 0u) << round;
            EXPECT_EQ(lyt_box("box7").width, s.width) << round;
            EXPECT_EQ(lyt_box("box39").width, s.width) << round;
        }
        EXPECT_NE(small->measureTextBuckets.divisor, large->measureTextBuckets.divisor) << round;
    }
    EXPECT_TRUE(lyt_test_errors().empty());
}

TEST_F(LytTest, DebugModeStaysOffAndCullingToggles) {
    Lyt_SetDebugModeEnabled(true);
    EXPECT_FALSE(Lyt_IsDebugModeEnabled());
    Lyt_SetCullingEnabled(false);
    EXPECT_TRUE(ctx->disableCulling);
    Lyt_SetCullingEnabled(true);
    EXPECT_FALSE(ctx->disableCulling);
}

TEST_F(LytTest, ElementOverflowGivesOneErrorCommand) {
    make_context(64, 1000, 800);
    Lyt_BeginLayout();
    for (int i = 0; i < 100; i++) lyt_leaf(lyt_decl(nullptr, lyt_fixed(10), lyt_fixed(10)));
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    ASSERT_EQ(cmds.length, 1);
    Lyt_RenderCommand* c = Lyt_RenderCommandArray_Get(&cmds, 0);
    EXPECT_EQ(c->commandType, LYT_RENDER_COMMAND_TYPE_TEXT);
    EXPECT_EQ(std::string(c->renderData.text.stringContents.chars, (size_t)c->renderData.text.stringContents.length),
              LYT_MSG_ELEMENTS_EXCEEDED_TEXT);
    EXPECT_FLOAT_EQ(c->boundingBox.x, 500 - 236);
    EXPECT_FLOAT_EQ(c->boundingBox.y, 400);
    EXPECT_FLOAT_EQ(c->renderData.text.textColor.r, 255);
    EXPECT_FLOAT_EQ(c->renderData.text.fontSize, 16);
    EXPECT_FLOAT_EQ(c->opacity, 1);
    // The flag clears with the next layout.
    Lyt_BeginLayout();
    Lyt_ElementDeclaration a = lyt_decl(nullptr, lyt_fixed(10), lyt_fixed(10));
    a.backgroundColor = {0, 0, 255, 255};
    lyt_leaf(a);
    Lyt_RenderCommandArray next = Lyt_EndLayout();
    ASSERT_EQ(next.length, 1);
    EXPECT_EQ(next.internalArray[0].commandType, LYT_RENDER_COMMAND_TYPE_RECTANGLE);
    // An out-of-range read hands out the zero command and reports.
    lyt_test_errors().clear();
    EXPECT_EQ(Lyt_RenderCommandArray_Get(&cmds, 5)->commandType, LYT_RENDER_COMMAND_TYPE_NONE);
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_INTERNAL_ERROR), 1u);
}

TEST_F(LytTest, RenderCommandCapacityLeavesOneSlot) {
    make_context(8192);
    Lyt_SetCullingEnabled(false);
    Lyt_BeginLayout();
    Lyt_ElementDeclaration d = lyt_decl(nullptr, lyt_fixed(1), lyt_fixed(1));
    d.backgroundColor = {1, 1, 1, 255};
    d.border.width = {1, 1, 1, 1, 0};
    d.border.color = {1, 1, 1, 255};
    for (int i = 0; i < 5000; i++) lyt_leaf(d);
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    EXPECT_EQ(cmds.length, 8191);
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED), 1u);
}

TEST_F(LytTest, UnbalancedDeclarations) {
    // A surplus close is refused and reported; elements left open are closed at the end.
    Lyt_BeginLayout();
    Lyt__CloseElement();
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_INTERNAL_ERROR), 1u);
    lyt_open(lyt_decl("outer", lyt_fixed(50), lyt_fixed(40)));
    lyt_open(lyt_decl("inner", lyt_fixed(20), lyt_fixed(10)));
    Lyt_EndLayout();
    EXPECT_FLOAT_EQ(lyt_box("inner").width, 20);
    EXPECT_FLOAT_EQ(lyt_box("outer").width, 50);
    EXPECT_EQ(lyt_element("outer")->childrenOrTextContent.children.length, 1);
}

TEST_F(LytTest, IdStringsAndDeclarationSites) {
    Lyt_BeginLayout();
    Lyt__SetDeclarationSite("screen.cpp", 12);
    lyt_leaf(lyt_decl("named", lyt_fixed(1), lyt_fixed(1)));
    EXPECT_EQ(ctx->declarationFile, nullptr);
    Lyt_EndLayout();
    Lyt_LayoutElementHashMapItem* item = Lyt__GetHashMapItem(lyt_id("named").id);
    EXPECT_STREQ(item->declarationFile, "screen.cpp");
    EXPECT_EQ(item->declarationLine, 12);
    EXPECT_EQ(std::string(ctx->layoutElementIdStrings.internalArray[1].chars, 5), "named");
}

TEST_F(LytTest, HostileCapacities) {
    // Word counts below 32 would leave no bucket; negative element counts no arrays.
    struct Case {
        i32 elements, words;
    } cases[] = {{64, 8}, {64, 0}, {-5, 16}, {1, 1}};
    for (const Case& c : cases) {
        lyt_test_errors().clear();
        Lyt_SetCurrentContext(nullptr);
        Lyt_SetMaxElementCount(c.elements);
        Lyt_SetMaxMeasureTextCacheWordCount(c.words);
        u32 size = Lyt_MinMemorySize();
        block.assign(size / 8 + 1, 0);
        ctx = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, block.data()), {100, 100, 0}, {lyt_test_on_error, nullptr});
        ASSERT_NE(ctx, nullptr);
        Lyt_SetMeasureTextFunction(lyt_test_measure, nullptr);
        EXPECT_GE(ctx->layoutElements.capacity, 0);
        Lyt_BeginLayout();
        lyt_open(lyt_decl("p", lyt_fixed(50), lyt_fit()));
        lyt_text("a b c", Lyt_TextElementConfig{});
        lyt_close();
        Lyt_RenderCommandArray cmds = Lyt_EndLayout();
        EXPECT_LE(cmds.length, 1) << c.elements << "/" << c.words;
        EXPECT_EQ(count_errors(LYT_ERROR_TYPE_ARENA_CAPACITY_EXCEEDED), 0u);
    }
    // A larger count set on a live context than its block was sized for: the
    // per-layout arrays that no longer fit get no storage and refuse additions.
    make_context(64);
    lyt_test_errors().clear();
    Lyt_SetMaxElementCount(100000);
    Lyt_BeginLayout();
    lyt_leaf(lyt_decl("a", lyt_fixed(1), lyt_fixed(1)));
    Lyt_RenderCommandArray cmds = Lyt_EndLayout();
    EXPECT_GT(count_errors(LYT_ERROR_TYPE_ARENA_CAPACITY_EXCEEDED), 0u);
    EXPECT_LE(cmds.length, 1);
}

TEST_F(LytTest, StringsMadeDuringTheLayout) {
    make_context(16);
    Lyt_BeginLayout();
    struct {
        i32 value;
        const char* text;
    } cases[] = {{0, "0"}, {(i32)0x80000000, "-2147483648"}, {7, "7"}, {-123, "-123"}};
    for (auto c : cases) {
        Lyt_String s = Lyt__IntToString(c.value);
        EXPECT_EQ(std::string(s.chars ? s.chars : "", (size_t)s.length), c.text);
        EXPECT_FALSE(s.isStaticallyAllocated);
    }
    // 16 characters, all used ("0" is a constant); a further number does not fit.
    EXPECT_EQ(ctx->dynamicStringData.length, 16);
    EXPECT_EQ(Lyt__IntToString(5).length, 0);
    ctx->dynamicStringData.length = 0;
    Lyt_String copy = Lyt__WriteStringToCharBuffer(&ctx->dynamicStringData, lyt_s("x"));
    EXPECT_EQ(std::string(copy.chars, 1), "x");
    EXPECT_EQ(Lyt__WriteStringToCharBuffer(&ctx->dynamicStringData, lyt_s("")).length, 0);
    Lyt_EndLayout();
}
