// Element tree and ids, closing sizes, floating roots, and the text measurement cache.
#include "layout_fixture.h"

#include <float.h>

#include <algorithm>

// Runs whole layouts through the begin, declare and end calls, then reads the engine's tables
// through ctx, so the expected numbers describe stored state as well as results. Elements take an
// id when declared and a size when closed, and join either their parent's child list or the list
// of floating roots. Texts pass through a cache that splits them into words and keeps the widths
// for later layouts. Reported errors pile up in a shared list, so some tests clear it between
// steps.
TEST_F(LytTest, HashStringNamesIndexesAndSignedBytes) {
    Lyt_ElementId root = Lyt__HashString(lyt_s("Lyt__RootContainer"), 0, 0);
    Lyt_BeginLayout();
    EXPECT_EQ(ctx->layoutElements.internalArray[0].id, root.id);
    Lyt_EndLayout();
    Lyt_ElementId indexed = Lyt__HashString(lyt_s("Lyt__RootContainer"), 1, 0);
    EXPECT_NE(indexed.id, root.id);
    EXPECT_EQ(indexed.baseId, root.baseId);
    EXPECT_EQ(indexed.offset, 1u);
    // The byte 0xC3 mixes in as -61.
    u32 h = (0u + (u32)-61) * 1025u;
    // The hash is worked out by hand here: multiplying by 1025, 9 and 32769 equals adding h
    // shifted left by 10, 3 and 15. The final + 1 turns a hash of 0 into 1.
    h ^= h >> 6;
    u32 base = h * 9u;
    base ^= base >> 11;
    base = base * 32769u + 1;
    EXPECT_EQ(Lyt__HashString(lyt_s("\xC3"), 0, 0).baseId, base);
    EXPECT_NE(root.id, 0u);
}

// An element without a name gets its id from its index in the parent and the parent's id, so
// inserting an earlier sibling changes it.
TEST_F(LytTest, AnonymousIdsFollowTheirPlace) {
    auto ids = [&](bool insert) {
        Lyt_BeginLayout();
        lyt_open(lyt_decl("parent", lyt_fit(), lyt_fit()));
        if (insert) lyt_leaf(lyt_decl(nullptr, lyt_fixed(1), lyt_fixed(1)));
        lyt_leaf(lyt_decl(nullptr, lyt_fixed(1), lyt_fixed(1)));
        lyt_leaf(lyt_decl(nullptr, lyt_fixed(1), lyt_fixed(1)));
        lyt_close();
        Lyt_EndLayout();
        Lyt_LayoutElement* p = lyt_element("parent");
        i32 n = p->childrenOrTextContent.children.length;
        return std::pair<u32, u32>(ctx->layoutElements.internalArray[p->childrenOrTextContent.children.elements[n - 2]].id,
                                   ctx->layoutElements.internalArray[p->childrenOrTextContent.children.elements[n - 1]].id);
    };
    auto plain = ids(false);
    EXPECT_NE(plain.first, plain.second);
    EXPECT_EQ(plain.first, Lyt__HashNumber(0, lyt_id("parent").id).id);
    EXPECT_EQ(plain.second, Lyt__HashNumber(1, lyt_id("parent").id).id);
    // With the extra leaf in front, the first of the two moves from index 0 to 1 and takes the id
    // the second one had.
    auto shifted = ids(true);
    EXPECT_EQ(shifted.first, plain.second);
}

struct CloseCase {
    const char* name;
    Lyt_LayoutDirection direction;
    bool clipH;
    f32 width, minWidth, height, minHeight;
};

// The row is 10 + 20 + 30 plus two gaps of 4, so 68, with a minimum of 3 * 5 + 8 = 23. Wrapping
// lowers the minimum to the widest child's 5. Clipping takes the children's minimums out of the
// row and leaves the gaps, 8. Across the direction, and on both axes of an overlay, the largest
// child counts. The column is 26 + 8 = 34 high, at least 3 * 2 + 8 = 14.
TEST_F(LytTest, ClosingSizesFromChildren) {
    // Children 10/20/30 wide (min 5), 8/12/6 high (min 2), gap 4, no padding.
    CloseCase cases[] = {
        {"row", LYT_LEFT_TO_RIGHT, false, 68, 23, 12, 2},
        {"wrap", LYT_LEFT_TO_RIGHT_WRAP, false, 68, 5, 12, 2},
        {"clipped row", LYT_LEFT_TO_RIGHT, true, 68, 8, 12, 2},
        {"clipped wrap", LYT_LEFT_TO_RIGHT_WRAP, true, 68, 0, 12, 2},
        {"column", LYT_TOP_TO_BOTTOM, false, 30, 5, 34, 14},
        {"overlay", LYT_OVERLAY, false, 30, 5, 12, 2},
    };
    for (const CloseCase& c : cases) {
        Lyt_BeginLayout();
        Lyt_ElementDeclaration p = lyt_decl("p", lyt_fit(), lyt_fit());
        p.layout.layoutDirection = c.direction;
        p.layout.childGap = 4;
        p.clip.horizontal = c.clipH;
        lyt_open(p);
        f32 w[] = {10, 20, 30}, h[] = {8, 12, 6};
        for (int i = 0; i < 3; i++) {
            Lyt_ElementDeclaration d = lyt_decl(nullptr, lyt_fit(), lyt_fit());
            // Half the wanted size on each side makes the padding alone add up to it, 5 + 5 for
            // the first width.
            d.layout.padding = {(u16)(w[i] / 2), (u16)(w[i] / 2), (u16)(h[i] / 2), (u16)(h[i] / 2)};
            lyt_open(d);
            // A fixed grandchild pins each child's minimum at 5 by 2.
            lyt_leaf(lyt_decl(nullptr, lyt_fixed(0), lyt_fixed(0)));
            lyt_close();
            Lyt_LayoutElement* ch = Lyt__GetOpenLayoutElement();
            (void)ch;
        }
        // Minimums are the children's paddings: override to 5 and 2 directly.
        Lyt_LayoutElement* parent = Lyt__GetOpenLayoutElement();
        // Closed children wait at the end of this shared buffer until their parent closes, so the
        // last three entries are the ones just declared.
        i32 first = ctx->layoutElementChildrenBuffer.length - 3;
        for (int i = 0; i < 3; i++) {
            Lyt_LayoutElement* ch = &ctx->layoutElements.internalArray[ctx->layoutElementChildrenBuffer.internalArray[first + i]];
            ch->minDimensions = {5, 2, 0};
        }
        // Closing computes the parent's sizes from its children, so the overridden minimums must
        // be in place before this call.
        lyt_close();
        EXPECT_FLOAT_EQ(parent->dimensions.width, c.width) << c.name;
        EXPECT_FLOAT_EQ(parent->minDimensions.width, c.minWidth) << c.name;
        EXPECT_FLOAT_EQ(parent->dimensions.height, c.height) << c.name;
        EXPECT_FLOAT_EQ(parent->minDimensions.height, c.minHeight) << c.name;
        Lyt_EndLayout();
    }
}

TEST_F(LytTest, ClosingBoundsPaddingAspectAndUnboundedMax) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration pad = lyt_decl("pad", lyt_fit(), lyt_fit());
    pad.layout.padding = {10, 10, 0, 0};
    lyt_open(pad);
    Lyt_LayoutElement* e = Lyt__GetOpenLayoutElement();
    lyt_close();
    EXPECT_FLOAT_EQ(e->dimensions.width, 20);
    EXPECT_FLOAT_EQ(e->dimensions.height, 0);
    EXPECT_FLOAT_EQ(e->minDimensions.height, 0);
    EXPECT_EQ(e->layoutConfig->sizing.width.max, FLT_MAX);

    Lyt_ElementDeclaration aspect = lyt_decl("aspect", lyt_fixed(200), lyt_fit());
    aspect.aspectRatio.aspectRatio = 2;
    lyt_open(aspect);
    Lyt_LayoutElement* a = Lyt__GetOpenLayoutElement();
    lyt_close();
    // The ratio is width over height, so the height follows as 200 / 2.
    EXPECT_FLOAT_EQ(a->dimensions.height, 100);

    // Border widths and margin go into the padding; a fixed axis grows by its margin.
    Lyt_ElementDeclaration b = lyt_decl("border", lyt_fixed(100), lyt_fit());
    b.layout.padding = {8, 8, 8, 8};
    b.border.width = {4, 4, 4, 4, 0};
    b.layout.margin = {10, 10, 0, 0};
    lyt_open(b);
    Lyt_LayoutElement* be = Lyt__GetOpenLayoutElement();
    lyt_close();
    // Left is 8 padding + 4 border + 10 margin; top has no margin and stops at 12. The width is
    // 100 + 10 + 10. An overlay border takes no room, so below just 8 + 10 remains.
    EXPECT_EQ(be->layoutConfig->padding.left, 22);
    EXPECT_EQ(be->layoutConfig->padding.top, 12);
    EXPECT_FLOAT_EQ(be->dimensions.width, 120);
    b.border.overlay = true;
    b.id = lyt_id("overlay border");
    lyt_open(b);
    Lyt_LayoutElement* bo = Lyt__GetOpenLayoutElement();
    lyt_close();
    EXPECT_EQ(bo->layoutConfig->padding.left, 18);
    Lyt_EndLayout();
}

TEST_F(LytTest, FloatingZIndexAndParentLookup) {
    Lyt_BeginLayout();
    Lyt_ElementDeclaration outer = lyt_decl("outer", lyt_fixed(10), lyt_fixed(10));
    outer.floating.attachTo = LYT_ATTACH_TO_PARENT;
    outer.floating.zIndex = 5;
    lyt_open(outer);
    Lyt_ElementDeclaration low = lyt_decl("low", lyt_fixed(5), lyt_fixed(5));
    low.floating.attachTo = LYT_ATTACH_TO_PARENT;
    low.floating.zIndex = 2;
    lyt_leaf(low);
    Lyt_ElementDeclaration high = low;
    high.id = lyt_id("high");
    high.floating.zIndex = 7;
    lyt_leaf(high);
    lyt_close();
    // The layout's own root comes first, then outer, low and high in declaration order. Low asked
    // for 2 but is raised to outer's 5, while high keeps its larger 7. The assert guards the
    // indexing below.
    ASSERT_EQ(ctx->layoutElementTreeRoots.length, 4);
    EXPECT_EQ(ctx->layoutElementTreeRoots.internalArray[2].zIndex, 5);
    EXPECT_EQ(ctx->layoutElementTreeRoots.internalArray[3].zIndex, 7);
    // Floating elements are nobody's children.
    Lyt_EndLayout();
    EXPECT_EQ(lyt_element("outer")->childrenOrTextContent.children.length, 0);

    // An id never declared is reported on each declaration; one from an earlier layout is found.
    for (int frame = 0; frame < 2; frame++) {
        Lyt_BeginLayout();
        Lyt_ElementDeclaration f = lyt_decl(nullptr, lyt_fixed(5), lyt_fixed(5));
        f.floating.attachTo = LYT_ATTACH_TO_ELEMENT_WITH_ID;
        // Nothing has this id, so the lookup fails once in each pass, while outer is still known
        // from the layout above. That makes two reports.
        f.floating.parentId = lyt_id("nowhere").id;
        lyt_leaf(f);
        f.floating.parentId = lyt_id("outer").id;
        lyt_leaf(f);
        Lyt_EndLayout();
    }
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_FLOATING_CONTAINER_PARENT_NOT_FOUND), 2u);
    EXPECT_EQ(lyt_test_errors().back().text, LYT_MSG_FLOATING_PARENT_NOT_FOUND);
}

TEST_F(LytTest, DeclarationErrors) {
    Lyt_BeginLayout();
    lyt_leaf(lyt_decl("one", lyt_percent(1.0f), lyt_fixed(1)));
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_PERCENTAGE_OVER_1), 0u);
    lyt_leaf(lyt_decl("over", lyt_percent(1.5f), lyt_fixed(1)));
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_PERCENTAGE_OVER_1), 1u);
    Lyt_ElementDeclaration skew = lyt_decl("skew", lyt_fixed(1), lyt_fixed(1));
    // Clamped skew on its own is accepted; it is reported once the transform is enabled as well.
    skew.skewClamped = true;
    lyt_leaf(skew);
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_SKEW_CLAMPED), 0u);
    skew.transformEnabled = true;
    skew.id = lyt_id("skew2");
    lyt_leaf(skew);
    ASSERT_EQ(count_errors(LYT_ERROR_TYPE_SKEW_CLAMPED), 1u);
    EXPECT_EQ(lyt_test_errors().back().data.elementId.id, lyt_id("skew2").id);
    EXPECT_EQ(lyt_test_errors().back().text, LYT_MSG_SKEW_CLAMPED);
    Lyt_EndLayout();
}

// The site is set just before each declaration and is remembered, so the second one can report its
// own place and the earlier one as previous.
TEST_F(LytTest, DuplicateIdsReportBothSites) {
    Lyt_BeginLayout();
    Lyt__SetDeclarationSite("a.cpp", 1);
    lyt_leaf(lyt_decl("dup", lyt_fixed(1), lyt_fixed(1)));
    Lyt__SetDeclarationSite("b.cpp", 2);
    lyt_leaf(lyt_decl("dup", lyt_fixed(1), lyt_fixed(1)));
    Lyt_EndLayout();
    ASSERT_EQ(count_errors(LYT_ERROR_TYPE_DUPLICATE_ID), 1u);
    const Lyt_ErrorData& e = lyt_test_errors().back().data;
    EXPECT_STREQ(e.declarationFile, "b.cpp");
    EXPECT_EQ(e.declarationLine, 2);
    EXPECT_STREQ(e.previousDeclarationFile, "a.cpp");
    EXPECT_EQ(e.previousDeclarationLine, 1);
    EXPECT_EQ(e.elementId.id, lyt_id("dup").id);
    // Once per layout over two layouts: nothing.
    lyt_test_errors().clear();
    for (int i = 0; i < 2; i++) {
        Lyt_BeginLayout();
        lyt_leaf(lyt_decl("dup", lyt_fixed(1), lyt_fixed(1)));
        Lyt_EndLayout();
    }
    EXPECT_TRUE(lyt_test_errors().empty());
}

TEST_F(LytTest, TextElementLineHeightAndBaseline) {
    Lyt_BeginLayout();
    lyt_open(lyt_decl("p", lyt_fit(), lyt_fit()));
    Lyt_TextElementConfig cfg = {};
    cfg.lineHeight = 30;
    lyt_text("abc", cfg);
    Lyt_LayoutElement* t = &ctx->layoutElements.internalArray[ctx->layoutElements.length - 1];
    EXPECT_FLOAT_EQ(t->dimensions.height, 30);
    EXPECT_FLOAT_EQ(t->baseline, 20);
    EXPECT_FLOAT_EQ(t->dimensions.width, 30);
    // A truncated text can shrink until just the ellipsis is left, so its minimum is 30 and not
    // the width of its single long word.
    cfg.wrapMode = LYT_TEXT_WRAP_TRUNCATE_END;
    cfg.lineHeight = 0;
    lyt_text("abcdef", cfg);
    t = &ctx->layoutElements.internalArray[ctx->layoutElements.length - 1];
    EXPECT_FLOAT_EQ(t->minDimensions.width, 30);   // "…" is three bytes
    lyt_close();
    Lyt_EndLayout();
}

// --- text measurement cache ---------------------------------------------------

struct MeasureLog {
    std::vector<std::string> slices;
};

// Measures 10 per byte, or 7 for a slice that starts with b, so that word stands out in the sums.
// The length is tested first because an empty slice has no first byte to read.
static Lyt_TextMeasurement lyt_logging_measure(Lyt_StringSlice text, Lyt_TextElementConfig*, void* user) {
    ((MeasureLog*)user)->slices.push_back(std::string(text.chars, (size_t)text.length));
    f32 w = text.length == 0 ? 0 : (text.chars[0] == 'b' ? 7.0f : 10.0f * (f32)text.length);
    return {w, 20, 15};
}

// One text and the words it should be split into. A word's length includes the space after it, and
// a line break adds an entry of length 0 that starts behind the break.
struct WordCase {
    const char* text;
    std::vector<std::vector<f32>> words;   // start, length, width
    f32 width;
    f32 minWidth;
    bool newlines;
};

// In "a b" the first word is 10 + 10 with its space and b is 7; the total of 27 loses one trailing
// letter spacing, giving 26. A second space becomes a word of its own, 0 + 10, for 36 in all. With
// a line break the longest line counts, 10 - 1 = 9. The minimum is the widest word without its
// space, 10. Empty text stays at 0 and does not drop to -1.
TEST_F(LytTest, TextIsSplitIntoMeasuredWords) {
    MeasureLog log;
    Lyt_SetMeasureTextFunction(lyt_logging_measure, &log);
    // s = 10 (the space), w(a) = 10, w(b) = 7, letterSpacing 1.
    WordCase cases[] = {
        {"", {}, 0, 0, false},
        {"a b", {{0, 2, 20}, {2, 1, 7}}, 26, 10, false},
        {"a  b", {{0, 2, 20}, {2, 1, 10}, {3, 1, 7}}, 36, 10, false},
        {"a\nb", {{0, 1, 10}, {2, 0, 0}, {2, 1, 7}}, 9, 10, true},
        {"a\n", {{0, 1, 10}, {2, 0, 0}}, 9, 10, true},
    };
    Lyt_BeginLayout();
    for (const WordCase& c : cases) {
        Lyt_TextElementConfig cfg = {};
        cfg.letterSpacing = 1;
        Lyt_String s = lyt_s(c.text);
        log.slices.clear();
        Lyt__MeasureTextCacheItem* item = Lyt__MeasureTextCached(&s, &cfg);
        std::vector<std::vector<f32>> got;
        for (i32 w = item->measuredWordsStartIndex; w != -1; w = ctx->measuredWords.internalArray[w].next) {
            Lyt__MeasuredWord& mw = ctx->measuredWords.internalArray[w];
            got.push_back({(f32)mw.startOffset, (f32)mw.length, mw.width});
        }
        EXPECT_EQ(got, c.words) << c.text;
        EXPECT_FLOAT_EQ(item->unwrappedDimensions.width, c.width) << c.text;
        EXPECT_FLOAT_EQ(item->minWidth, c.minWidth) << c.text;
        EXPECT_EQ(item->containsNewlines, c.newlines) << c.text;
        EXPECT_FLOAT_EQ(item->unwrappedDimensions.height, *c.text ? 20.0f : 0.0f) << c.text;
        if (!*c.text) {
            EXPECT_EQ(log.slices.size(), 1u);   // only the space width
        }
        if (strcmp(c.text, "a  b") == 0) {
            EXPECT_NE(std::find(log.slices.begin(), log.slices.end(), ""), log.slices.end());
        }
        // Looked up again: no further measuring.
        log.slices.clear();
        EXPECT_EQ(Lyt__MeasureTextCached(&s, &cfg), item);
        EXPECT_TRUE(log.slices.empty());
    }
    Lyt_EndLayout();
}

TEST_F(LytTest, CacheKeyAndEviction) {
    Lyt_TextElementConfig cfg = {};
    const char* literal = "static text";
    Lyt_String a = {true, 6, literal};
    Lyt_String b = {true, 11, literal};
    // Both strings start at the same address, so the length must be part of the key to tell them
    // apart.
    EXPECT_NE(Lyt__HashStringContentsWithConfig(&a, &cfg), Lyt__HashStringContentsWithConfig(&b, &cfg));
    Lyt_TextElementConfig tall = cfg;
    tall.lineHeight = 3;
    EXPECT_NE(Lyt__HashStringContentsWithConfig(&b, &cfg), Lyt__HashStringContentsWithConfig(&b, &tall));
    // Color has no effect on the measured size, so texts that differ in color alone share an
    // entry.
    Lyt_TextElementConfig red = cfg;
    red.textColor = {255, 0, 0, 255};
    EXPECT_EQ(Lyt__HashStringContentsWithConfig(&b, &cfg), Lyt__HashStringContentsWithConfig(&b, &red));

    // Two texts forced into one bucket: a small word table gives one bucket only.
    make_context(64);
    // There is one bucket for each 32 words of capacity, so this context has four, and the limit
    // of 40 set below gives 40 / 32 = 1.
    ASSERT_EQ(ctx->measuredWords.capacity / 32, 4);
    // The limits are set with no current context so that they apply to the one created next. The
    // memory size is asked for after them because it depends on them.
    Lyt_SetCurrentContext(nullptr);
    Lyt_SetMaxElementCount(64);
    Lyt_SetMaxMeasureTextCacheWordCount(40);
    u32 size = Lyt_MinMemorySize();
    block.assign(size / 8 + 1, 0);
    ctx = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, block.data()), {100, 100, 0}, {lyt_test_on_error, nullptr});
    Lyt_SetMeasureTextFunction(lyt_test_measure, nullptr);
    Lyt_String old = lyt_s("old");
    Lyt_String fresh = lyt_s("fresh");
    Lyt_BeginLayout();
    Lyt__MeasureTextCacheItem* oldItem = Lyt__MeasureTextCached(&old, &cfg);
    u32 oldKey = oldItem->id;
    Lyt_EndLayout();
    for (int i = 0; i < 2; i++) {
        Lyt_BeginLayout();
        Lyt_EndLayout();
    }
    // Two layouts later it is still there.
    Lyt_BeginLayout();
    EXPECT_EQ(Lyt__MeasureTextCached(&old, &cfg)->id, oldKey);
    Lyt_EndLayout();
    for (int i = 0; i < 3; i++) {
        Lyt_BeginLayout();
        Lyt_EndLayout();
    }
    Lyt_BeginLayout();
    // Read after the layout begins but before the lookup. The lookup frees the outdated item with
    // its one word, and the new one-word text takes both, so the count matches only if freeing and
    // taking happen inside that call.
    i32 wordsFreeBefore = ctx->measuredWordsFreeList.length;
    Lyt__MeasureTextCached(&fresh, &cfg);
    EXPECT_EQ(ctx->measureTextHashMapInternalFreeList.length, 0);   // the freed item was reused at once
    EXPECT_EQ(ctx->measuredWordsFreeList.length, wordsFreeBefore);  // and its word too
    Lyt_EndLayout();
}

TEST_F(LytTest, CacheFailures) {
    // No measure function: one report per layout, zero sizes.
    Lyt_SetMeasureTextFunction(nullptr, nullptr);
    for (int frame = 0; frame < 2; frame++) {
        Lyt_BeginLayout();
        lyt_text("abc", Lyt_TextElementConfig{});
        lyt_text("def", Lyt_TextElementConfig{});
        Lyt_EndLayout();
    }
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_TEXT_MEASUREMENT_FUNCTION_NOT_PROVIDED), 2u);
    Lyt_SetMeasureTextFunction(lyt_test_measure, nullptr);

    // Word table: capacity - 1 words at most, then one report per layout.
    lyt_test_errors().clear();
    Lyt_SetCurrentContext(nullptr);
    // With room for 256 elements, the 40 texts run into the word limit first: three words each
    // would make 120 against a capacity of 64.
    Lyt_SetMaxElementCount(256);
    Lyt_SetMaxMeasureTextCacheWordCount(64);
    u32 size = Lyt_MinMemorySize();
    block.assign(size / 8 + 1, 0);
    ctx = Lyt_Initialize(Lyt_CreateArenaWithCapacityAndMemory(size, block.data()), {100, 100, 0}, {lyt_test_on_error, nullptr});
    Lyt_SetMeasureTextFunction(lyt_test_measure, nullptr);
    Lyt_BeginLayout();
    std::vector<std::string> texts;
    // The strings are finished before a pointer into them is handed out, because a growing vector
    // would move them.
    for (int i = 0; i < 40; i++) texts.push_back("w" + std::to_string(i) + " x y");
    for (auto& t : texts) Lyt__OpenTextElement(lyt_s(t.c_str()), Lyt__StoreTextElementConfig(Lyt_TextElementConfig{}));
    Lyt_EndLayout();
    EXPECT_EQ(ctx->maxMeasureTextCacheWordCount, 64);
    EXPECT_EQ(ctx->measuredWords.capacity, 64);
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_TEXT_MEASUREMENT_CAPACITY_EXCEEDED), 1u);
    EXPECT_EQ(lyt_test_errors().back().text, LYT_MSG_TEXT_MEASURE_CACHE_EXCEEDED);
    EXPECT_LE(ctx->measuredWords.length, 63);

    // Item table: maxElementCount - 2 cached texts.
    lyt_test_errors().clear();
    // Sixteen elements allow 14 cached texts, so the last of the 15 fails and gives the single
    // report. The length of 15 checked below also counts a reserved first item.
    make_context(16);
    Lyt_BeginLayout();
    texts.clear();
    for (int i = 0; i < 15; i++) texts.push_back("t" + std::to_string(i));
    Lyt_TextElementConfig cfg = {};
    for (auto& t : texts) {
        Lyt_String s = lyt_s(t.c_str());
        Lyt__MeasureTextCached(&s, &cfg);
    }
    Lyt_EndLayout();
    EXPECT_EQ(ctx->measureTextHashMapInternal.length, 15);
    EXPECT_EQ(count_errors(LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED), 1u);
    EXPECT_EQ(lyt_test_errors().back().text, LYT_MSG_TEXT_ELEMENTS_EXCEEDED);

    // A reset drops the words and the cached texts but leaves the reserved item, so that table
    // returns to 1.
    Lyt_ResetMeasureTextCache();
    EXPECT_EQ(ctx->measureTextHashMapInternal.length, 1);
    EXPECT_EQ(ctx->measuredWords.length, 0);
}
