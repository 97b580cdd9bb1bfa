// The layout engine: a tree of elements declared anew every frame becomes sized
// and positioned render commands.
//
//   u32 size = Lyt_MinMemorySize();
//   Lyt_Arena arena = Lyt_CreateArenaWithCapacityAndMemory(size, block);   // caller's block
//   Lyt_Initialize(arena, {1280, 720, 0}, {on_error, user});
//   Lyt_SetMeasureTextFunction(measure, user);
//   each frame:
//     Lyt_SetPointerState(pos, down); Lyt_UpdateScrollContainers(true, wheel, dt);
//     Lyt_BeginLayout();
//     Lyt__OpenElement(); Lyt__ConfigureOpenElement(decl); ...children...; Lyt__CloseElement();
//     Lyt__OpenTextElement(text, Lyt__StoreTextElementConfig(cfg));
//     Lyt_RenderCommandArray cmds = Lyt_EndLayout();   // valid until the next Lyt_BeginLayout
//
// Everything lives in the caller's block: nothing is allocated after Lyt_Initialize.
// Failed bounds or capacity checks report through the error handler and hand out a
// shared default record, so a layout always finishes. One context is current per
// process; every call works on it, from one thread at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qv/src/lib/base.h"

// ---------------------------------------------------------------------------
// Basic records

struct Lyt_Dimensions {
    f32 width;
    f32 height;
    f32 baseline;   // top to the first text baseline
};

struct Lyt_Vector2 {
    f32 x;
    f32 y;
};

struct Lyt_BoundingBox {
    f32 x;
    f32 y;
    f32 width;
    f32 height;
};

struct Lyt_Color {
    f32 r;
    f32 g;
    f32 b;
    f32 a;
};

// (x, y) -> (m0·x + m2·y + m4, m1·x + m3·y + m5)
struct Lyt_Transform2D {
    f32 m0, m1, m2, m3, m4, m5;
};

struct Lyt_String {
    bool isStaticallyAllocated;   // a literal: the text cache hashes the pointer, not the bytes
    i32 length;
    const char* chars;            // UTF-8, not necessarily NUL-terminated
};

struct Lyt_StringSlice {
    i32 length;
    const char* chars;
    const char* baseChars;        // first byte of the whole text the slice was cut from
};

typedef Lyt_Dimensions Lyt_TextMeasurement;

struct Lyt_ElementId {
    u32 id;        // 0: no id
    u32 offset;
    u32 baseId;
    Lyt_String stringId;
};

// ---------------------------------------------------------------------------
// Enumerations (stored as u32)

typedef u32 Lyt__SizingType;
enum : u32 { LYT_SIZING_FIT = 0, LYT_SIZING_GROW = 1, LYT_SIZING_PERCENT = 2, LYT_SIZING_FIXED = 3 };

typedef u32 Lyt_LayoutDirection;
enum : u32 { LYT_LEFT_TO_RIGHT = 0, LYT_TOP_TO_BOTTOM = 1, LYT_OVERLAY = 2, LYT_LEFT_TO_RIGHT_WRAP = 3 };

typedef u32 Lyt_LayoutAlignmentX;
enum : u32 { LYT_ALIGN_X_LEFT = 0, LYT_ALIGN_X_RIGHT = 1, LYT_ALIGN_X_CENTER = 2 };

typedef u32 Lyt_LayoutAlignmentY;
enum : u32 { LYT_ALIGN_Y_TOP = 0, LYT_ALIGN_Y_BOTTOM = 1, LYT_ALIGN_Y_CENTER = 2, LYT_ALIGN_Y_BASELINE = 3 };

typedef u32 Lyt_FloatingAttachPointType;
enum : u32 {
    LYT_ATTACH_POINT_LEFT_TOP = 0,
    LYT_ATTACH_POINT_LEFT_CENTER = 1,
    LYT_ATTACH_POINT_LEFT_BOTTOM = 2,
    LYT_ATTACH_POINT_CENTER_TOP = 3,
    LYT_ATTACH_POINT_CENTER_CENTER = 4,
    LYT_ATTACH_POINT_CENTER_BOTTOM = 5,
    LYT_ATTACH_POINT_RIGHT_TOP = 6,
    LYT_ATTACH_POINT_RIGHT_CENTER = 7,
    LYT_ATTACH_POINT_RIGHT_BOTTOM = 8,
};

typedef u32 Lyt_PointerCaptureMode;
enum : u32 { LYT_POINTER_CAPTURE_MODE_CAPTURE = 0, LYT_POINTER_CAPTURE_MODE_PASSTHROUGH = 1 };

typedef u32 Lyt_FloatingAttachToElement;
enum : u32 { LYT_ATTACH_TO_NONE = 0, LYT_ATTACH_TO_PARENT = 1, LYT_ATTACH_TO_ELEMENT_WITH_ID = 2, LYT_ATTACH_TO_ROOT = 3 };

typedef u32 Lyt_FloatingClipToElement;
enum : u32 { LYT_CLIP_TO_NONE = 0, LYT_CLIP_TO_ATTACHED_PARENT = 1 };

typedef u32 Lyt_FloatingFitMode;
enum : u32 { LYT_FLOATING_FIT_NONE = 0, LYT_FLOATING_FIT_LAYOUT = 1 };

typedef u32 Lyt_TextElementConfigWrapMode;
enum : u32 {
    LYT_TEXT_WRAP_WORDS = 0,
    LYT_TEXT_WRAP_NEWLINES = 1,
    LYT_TEXT_WRAP_NONE = 2,
    LYT_TEXT_WRAP_TRUNCATE_END = 3,
    LYT_TEXT_WRAP_TRUNCATE_START = 4,
};

typedef u32 Lyt_TextAlignment;
enum : u32 { LYT_TEXT_ALIGN_LEFT = 0, LYT_TEXT_ALIGN_CENTER = 1, LYT_TEXT_ALIGN_RIGHT = 2 };

typedef u32 Lyt_PointerMode;
enum : u32 { LYT_POINTER_MODE_DEFAULT = 0, LYT_POINTER_MODE_TRANSPARENT = 1 };

typedef u32 Lyt__ElementConfigType;
enum : u32 {
    LYT__ELEMENT_CONFIG_TYPE_NONE = 0,
    LYT__ELEMENT_CONFIG_TYPE_BORDER = 1,
    LYT__ELEMENT_CONFIG_TYPE_FLOATING = 2,
    LYT__ELEMENT_CONFIG_TYPE_CLIP = 3,
    LYT__ELEMENT_CONFIG_TYPE_ASPECT = 4,
    LYT__ELEMENT_CONFIG_TYPE_IMAGE = 5,
    LYT__ELEMENT_CONFIG_TYPE_TEXT = 6,
    LYT__ELEMENT_CONFIG_TYPE_CUSTOM = 7,
    LYT__ELEMENT_CONFIG_TYPE_SHARED = 8,
};

typedef u32 Lyt_RenderCommandType;
enum : u32 {
    LYT_RENDER_COMMAND_TYPE_NONE = 0,
    LYT_RENDER_COMMAND_TYPE_RECTANGLE = 1,
    LYT_RENDER_COMMAND_TYPE_BORDER = 2,
    LYT_RENDER_COMMAND_TYPE_TEXT = 3,
    LYT_RENDER_COMMAND_TYPE_IMAGE = 4,
    LYT_RENDER_COMMAND_TYPE_SCISSOR_START = 5,
    LYT_RENDER_COMMAND_TYPE_SCISSOR_END = 6,
    LYT_RENDER_COMMAND_TYPE_CUSTOM = 7,
};

typedef u32 Lyt_PointerDataInteractionState;
enum : u32 {
    LYT_POINTER_DATA_PRESSED_THIS_FRAME = 0,
    LYT_POINTER_DATA_PRESSED = 1,
    LYT_POINTER_DATA_RELEASED_THIS_FRAME = 2,
    LYT_POINTER_DATA_RELEASED = 3,
};

typedef u32 Lyt_ErrorType;
enum : u32 {
    LYT_ERROR_TYPE_TEXT_MEASUREMENT_FUNCTION_NOT_PROVIDED = 0,
    LYT_ERROR_TYPE_ARENA_CAPACITY_EXCEEDED = 1,
    LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED = 2,
    LYT_ERROR_TYPE_TEXT_MEASUREMENT_CAPACITY_EXCEEDED = 3,
    LYT_ERROR_TYPE_DUPLICATE_ID = 4,
    LYT_ERROR_TYPE_FLOATING_CONTAINER_PARENT_NOT_FOUND = 5,
    LYT_ERROR_TYPE_PERCENTAGE_OVER_1 = 6,
    LYT_ERROR_TYPE_INTERNAL_ERROR = 7,
    LYT_ERROR_TYPE_SKEW_CLAMPED = 8,
};

// The engine's messages, exactly as the error handler receives them.
#define LYT_MSG_TEXT_MEASUREMENT_FUNCTION_NOT_PROVIDED "The layout engine's internal MeasureText function is null. You may have forgotten to call Lyt_SetMeasureTextFunction(), or passed a NULL function pointer by mistake."
#define LYT_MSG_ARENA_CAPACITY_EXCEEDED "The layout engine attempted to allocate memory in its arena, but ran out of capacity. Try increasing the capacity of the arena passed to Lyt_Initialize()"
#define LYT_MSG_RENDER_COMMANDS_EXCEEDED "The layout engine ran out of capacity while attempting to create render commands. This is usually caused by a large amount of wrapping text elements while close to the max element capacity. Try using Lyt_SetMaxElementCount() with a higher value."
#define LYT_MSG_CLIP_PATH_NODES_EXCEEDED "The layout engine ran out of clip-path nodes; the element is drawn unclipped."
#define LYT_MSG_TEXT_ELEMENTS_EXCEEDED "The layout engine ran out of capacity while attempting to measure text elements. Try using Lyt_SetMaxElementCount() with a higher value."
#define LYT_MSG_TEXT_MEASURE_CACHE_EXCEEDED "The layout engine has run out of space in it's internal text measurement cache. Try using Lyt_SetMaxMeasureTextCacheWordCount() (default 16384, with 1 unit storing 1 measured word)."
#define LYT_MSG_DUPLICATE_ID "An element with this ID was already previously declared during this layout."
#define LYT_MSG_FLOATING_PARENT_NOT_FOUND "A floating element was declared with a parentId, but no element with that ID was found."
#define LYT_MSG_PERCENTAGE_OVER_1 "An element was configured with LYT_SIZING_PERCENT, but the provided percentage value was over 1.0. The layout engine expects a value between 0 and 1, i.e. 20% is 0.2."
#define LYT_MSG_INTERNAL_ERROR "The layout engine attempted to make an out of bounds array access. This is an internal error and is likely a bug."
#define LYT_MSG_SKEW_CLAMPED "A skew of 90 degrees or more was clamped to 89.9."
#define LYT_MSG_ELEMENTS_EXCEEDED_TEXT "Layout Error: Layout elements exceeded Lyt__maxElementCount"

// ---------------------------------------------------------------------------
// Element declaration

struct Lyt_SizingAxis {
    union {
        f32 min;
        f32 percent;   // LYT_SIZING_PERCENT: fraction of the parent's inner size, 0..1
    };
    f32 max;           // 0 or below: unbounded
    Lyt__SizingType type;
};

struct Lyt_Sizing {
    Lyt_SizingAxis width;
    Lyt_SizingAxis height;
};

struct Lyt_Padding {
    u16 left, right, top, bottom;
};

struct Lyt_ChildAlignment {
    Lyt_LayoutAlignmentX x;
    Lyt_LayoutAlignmentY y;
};

struct Lyt_LayoutConfig {
    Lyt_Sizing sizing;
    Lyt_Padding padding;
    u16 childGap;
    Lyt_ChildAlignment childAlignment;
    Lyt_LayoutDirection layoutDirection;
    Lyt_Padding margin;
};

struct Lyt_FloatingAttachPoints {
    Lyt_FloatingAttachPointType element;
    Lyt_FloatingAttachPointType parent;
};

struct Lyt_FloatingElementConfig {
    Lyt_Vector2 offset;
    Lyt_Dimensions expand;
    u32 parentId;
    i16 zIndex;
    Lyt_FloatingAttachPoints attachPoints;
    Lyt_PointerCaptureMode pointerCaptureMode;
    Lyt_FloatingAttachToElement attachTo;
    Lyt_FloatingClipToElement clipTo;
    Lyt_FloatingFitMode fitMode;
};

struct Lyt_ClipElementConfig {
    bool horizontal;
    bool vertical;
    bool horizontalNoScroll;
    bool verticalNoScroll;
    Lyt_Vector2 childOffset;
};

struct Lyt_BorderWidth {
    u16 left, right, top, bottom, betweenChildren;
};

struct Lyt_BorderElementConfig {
    Lyt_Color color;
    Lyt_BorderWidth width;
    bool overlay;   // true: drawn over the padding, takes no space
};

struct Lyt_ImageElementConfig {
    void* imageData;
};

struct Lyt_CustomElementConfig {
    void* customData;
};

struct Lyt_AspectRatioElementConfig {
    f32 aspectRatio;   // width / height; only values above 0 take effect
};

struct Lyt_CornerRadius {
    f32 topLeft, topRight, bottomLeft, bottomRight;
};

struct Lyt_Matrix2x2 {
    f32 a, b, c, d;   // (x, y) -> (a·x + c·y, b·x + d·y)
};

struct Lyt_ElementTransform {
    f32 scaleX, scaleY;
    f32 translateX, translateY;
    Lyt_Matrix2x2 matrix;
    f32 pivotX, pivotY;   // fractions of the box; (0, 0) means the centre
};

struct Lyt_ClipPath {
    u32 count;                // at most 8 are used; fewer than 3 is no clip
    Lyt_Vector2 points[8];    // fractions of the element's box
    Lyt_Vector2 offsets[8];   // layout units added after the fraction
};

struct Lyt_ElementDeclaration {
    Lyt_ElementId id;   // id 0: the engine makes one
    Lyt_LayoutConfig layout;
    Lyt_Color backgroundColor;
    Lyt_CornerRadius cornerRadius;
    Lyt_AspectRatioElementConfig aspectRatio;
    Lyt_ImageElementConfig image;
    Lyt_FloatingElementConfig floating;
    Lyt_CustomElementConfig custom;
    Lyt_ClipElementConfig clip;
    Lyt_BorderElementConfig border;
    void* userData;
    Lyt_PointerMode pointerMode;
    bool opacityEnabled;
    f32 opacity;
    bool transformEnabled;
    Lyt_ElementTransform transform;
    bool skewClamped;
    Lyt_ClipPath* clipPath;   // caller's memory, alive until the end of the frame
};

struct Lyt_TextElementConfig {
    void* userData;
    Lyt_Color textColor;
    u16 fontId;
    f32 fontSize;
    f32 letterSpacing;
    f32 lineHeight;   // 0 or below: the measured height
    Lyt_TextElementConfigWrapMode wrapMode;
    Lyt_TextAlignment textAlignment;
    Lyt_Color strokeColor;
    u16 strokeWidth;
};

struct Lyt_SharedElementConfig {
    Lyt_Color backgroundColor;
    Lyt_CornerRadius cornerRadius;
    void* userData;
    f32 opacity;
    Lyt_ElementTransform transform;
};

union Lyt_ElementConfigUnion {
    void* pointer;
    Lyt_TextElementConfig* textElementConfig;
    Lyt_AspectRatioElementConfig* aspectRatioElementConfig;
    Lyt_ImageElementConfig* imageElementConfig;
    Lyt_FloatingElementConfig* floatingElementConfig;
    Lyt_CustomElementConfig* customElementConfig;
    Lyt_ClipElementConfig* clipElementConfig;
    Lyt_BorderElementConfig* borderElementConfig;
    Lyt_SharedElementConfig* sharedElementConfig;
};

struct Lyt_ElementConfig {
    Lyt__ElementConfigType type;
    Lyt_ElementConfigUnion config;
};

// ---------------------------------------------------------------------------
// Typed arrays: a fixed capacity carved at creation, a length, the storage.

template <typename T>
struct Lyt__Array {
    i32 capacity;
    i32 length;
    T* internalArray;
};

template <typename T>
struct Lyt__ArraySlice {
    i32 length;
    T* internalArray;
};

struct Lyt_LayoutElement;
struct Lyt__TextElementData;

struct Lyt__WrappedTextLine {
    Lyt_Dimensions dimensions;
    Lyt_String line;
    bool truncated;
    bool truncatedAtStart;
};

struct Lyt__TextElementData {
    Lyt_String text;
    Lyt_Dimensions preferredDimensions;
    i32 elementIndex;
    Lyt__ArraySlice<Lyt__WrappedTextLine> wrappedLines;
    // The text-measurement cache item the text was measured into when it was opened (0: none), so
    // that wrapping finds it without walking its bucket while the item still holds the same key.
    i32 measureItem;
};

struct Lyt__LayoutElementChildren {
    i32* elements;
    u16 length;
};

struct Lyt_LayoutElement {
    union {
        Lyt__LayoutElementChildren children;
        Lyt__TextElementData* textElementData;
    } childrenOrTextContent;
    Lyt_Dimensions dimensions;
    Lyt_Dimensions minDimensions;
    Lyt_LayoutConfig* layoutConfig;
    Lyt__ArraySlice<Lyt_ElementConfig> elementConfigs;
    u32 id;
    Lyt_PointerMode pointerMode;
    f32 baseline;
    Lyt_Vector2 wrapPosition;
    // What would be padding: 1 + index of its id's item in layoutElementsHashMapInternal (0 none,
    // or an index past the field's range), whether its shared configuration moves it (so that
    // elements without a transform skip that work), and bit t set while a configuration of type
    // t is attached (LYT__ELEMENT_CONFIG_TYPE_*), so that most configuration lookups end at once.
    u32 hashItem : 21;
    u32 transformed : 1;
    u32 configTypes : 10;
    Lyt_ClipPath* clipPath;
};

struct Lyt__MeasureTextCacheItem {
    Lyt_Dimensions unwrappedDimensions;
    i32 measuredWordsStartIndex;
    f32 minWidth;
    bool containsNewlines;
    u32 id;
    i32 nextIndex;
    u32 generation;
};

struct Lyt__MeasuredWord {
    i32 startOffset;
    i32 length;
    f32 width;
    i32 next;
};

struct Lyt__LayoutElementTreeNode {
    Lyt_LayoutElement* layoutElement;
    Lyt_Vector2 position;
    Lyt_Vector2 nextChildOffset;
    f32 opacity;
    Lyt_Transform2D visualTransform;
    Lyt_Transform2D hitTransform;
    i32 clipPathIndex;
};

struct Lyt__LayoutElementTreeRoot {
    i32 layoutElementIndex;
    u32 parentId;
    u32 clipElementId;
    i16 zIndex;
    f32 opacity;
};

struct Lyt_PointerData {
    Lyt_Vector2 position;
    Lyt_PointerDataInteractionState state;
};

typedef void (*Lyt_OnHoverFunction)(Lyt_ElementId elementId, Lyt_PointerData pointerInfo, intptr_t userData);

struct Lyt_LayoutElementHashMapItem {
    Lyt_BoundingBox boundingBox;
    Lyt_ElementId elementId;
    Lyt_Transform2D visualTransform;
    Lyt_Transform2D inverseHitTransform;
    bool hasHitTransform;
    bool hitTransformSingular;
    i32 clipPathIndex;
    u32 clipPathGeneration;
    // Beside the fields the final layout writes, which reads it for every element it places (and
    // in what would otherwise be padding).
    u32 idAlias;
    Lyt_LayoutElement* layoutElement;
    Lyt_OnHoverFunction onHoverFunction;
    intptr_t hoverFunctionUserData;
    i32 nextIndex;
    u32 generation;
    const char* declarationFile;
    i32 declarationLine;
};

struct Lyt__ScrollContainerDataInternal {
    Lyt_LayoutElement* layoutElement;
    Lyt_BoundingBox boundingBox;
    Lyt_Dimensions contentSize;
    Lyt_Vector2 scrollOrigin;
    Lyt_Vector2 pointerOrigin;
    Lyt_Vector2 scrollMomentum;
    Lyt_Vector2 scrollPosition;
    f32 momentumTime;
    u32 elementId;
    bool openThisFrame;
    bool pointerScrollActive;
};

// ---------------------------------------------------------------------------
// Render commands and clip-path nodes

struct Lyt_RectangleRenderData {
    Lyt_Color backgroundColor;
    Lyt_CornerRadius cornerRadius;
};

struct Lyt_BorderRenderData {
    Lyt_Color color;
    Lyt_CornerRadius cornerRadius;
    Lyt_BorderWidth width;
};

struct Lyt_TextRenderData {
    Lyt_StringSlice stringContents;
    Lyt_Color textColor;
    u16 fontId;
    f32 fontSize;
    f32 letterSpacing;
    f32 lineHeight;
    bool truncated;
    bool truncatedAtStart;
    Lyt_Color strokeColor;
    u16 strokeWidth;
    Lyt_BoundingBox elementBox;
    f32 baseline;
};

struct Lyt_ImageRenderData {
    Lyt_Color backgroundColor;
    Lyt_CornerRadius cornerRadius;
    void* imageData;
};

struct Lyt_CustomRenderData {
    Lyt_Color backgroundColor;
    Lyt_CornerRadius cornerRadius;
    void* customData;
};

struct Lyt_ScissorRenderData {
    bool horizontal;
    bool vertical;
};

union Lyt_RenderData {
    Lyt_RectangleRenderData rectangle;
    Lyt_BorderRenderData border;
    Lyt_TextRenderData text;
    Lyt_ImageRenderData image;
    Lyt_CustomRenderData custom;
    Lyt_ScissorRenderData scissor;
};

struct Lyt_RenderCommand {
    Lyt_BoundingBox boundingBox;   // layout units, before transform
    Lyt_RenderData renderData;
    void* userData;
    u32 id;
    i16 zIndex;
    f32 opacity;
    Lyt_Transform2D transform;
    i32 clipPathIndex;             // 1-based; 0 for none
    Lyt_RenderCommandType commandType;
};

struct Lyt_ClipPathNode {
    Lyt_Vector2 points[8];
    i32 pointCount;
    i32 parentIndex;   // 1-based; 0 for none
    Lyt_Transform2D transform;
    Lyt_Transform2D inverseTransform;
    bool hasTransform;
};

typedef Lyt__Array<Lyt_RenderCommand> Lyt_RenderCommandArray;
typedef Lyt__Array<Lyt_ElementId> Lyt_ElementIdArray;

// ---------------------------------------------------------------------------
// Context

struct Lyt_Arena {
    uintptr_t nextAllocation;
    uintptr_t capacity;
    char* memory;   // caller's; never freed by the engine
};

struct Lyt_ErrorData {
    Lyt_ErrorType errorType;
    Lyt_String errorText;
    void* userData;
    Lyt_ElementId elementId;
    Lyt_ElementId previousElementId;
    const char* declarationFile;
    const char* previousDeclarationFile;
    i32 declarationLine;
    i32 previousDeclarationLine;
};

struct Lyt_ErrorHandler {
    void (*errorHandlerFunction)(Lyt_ErrorData errorData);
    void* userData;
};

struct Lyt_BooleanWarnings {
    bool maxElementsExceeded;
    bool maxRenderCommandsExceeded;
    bool maxTextMeasureCacheExceeded;
    bool textMeasurementFunctionNotSet;
};

// Nothing in the engine fills one; the array exists for clients that want a place.
struct Lyt__Warning {
    Lyt_String baseMessage;
    Lyt_String dynamicMessage;
};

// A map's bucket number without a division (layout.cpp): the bucket count it last saw and that
// count's multiplier.
struct Lyt__BucketDivisor {
    u32 divisor;
    u64 magic;
};

struct Lyt_Context {
    const char* declarationFile;
    i32 declarationLine;
    i32 maxElementCount;
    i32 maxMeasureTextCacheWordCount;
    Lyt_ErrorHandler errorHandler;
    Lyt_BooleanWarnings booleanWarnings;
    Lyt__Array<Lyt__Warning> warnings;
    Lyt_PointerData pointerInfo;
    Lyt_Dimensions layoutDimensions;
    bool debugModeEnabled;
    bool disableCulling;
    bool externalScrollHandlingEnabled;
    u32 generation;
    uintptr_t arenaResetOffset;
    void* measureTextUserData;
    void* queryScrollOffsetUserData;
    Lyt_Arena internalArena;
    Lyt__Array<Lyt_LayoutElement> layoutElements;
    Lyt__Array<Lyt_RenderCommand> renderCommands;
    Lyt__Array<Lyt_ClipPathNode> clipPathNodes;
    Lyt__Array<i32> openLayoutElementStack;
    Lyt__Array<i32> layoutElementChildren;
    Lyt__Array<i32> layoutElementChildrenBuffer;
    Lyt__Array<Lyt__TextElementData> textElementData;
    Lyt__Array<i32> aspectRatioElementIndexes;
    Lyt__Array<i32> reusableElementIndexBuffer;
    Lyt__Array<i32> layoutElementClipElementIds;
    Lyt__Array<Lyt_LayoutConfig> layoutConfigs;
    Lyt__Array<Lyt_ElementConfig> elementConfigs;
    Lyt__Array<Lyt_TextElementConfig> textElementConfigs;
    Lyt__Array<Lyt_AspectRatioElementConfig> aspectRatioElementConfigs;
    Lyt__Array<Lyt_ImageElementConfig> imageElementConfigs;
    Lyt__Array<Lyt_FloatingElementConfig> floatingElementConfigs;
    Lyt__Array<Lyt_ClipElementConfig> clipElementConfigs;
    Lyt__Array<Lyt_CustomElementConfig> customElementConfigs;
    Lyt__Array<Lyt_BorderElementConfig> borderElementConfigs;
    Lyt__Array<Lyt_SharedElementConfig> sharedElementConfigs;
    Lyt__Array<Lyt_String> layoutElementIdStrings;
    Lyt__Array<Lyt__WrappedTextLine> wrappedTextLines;
    Lyt__Array<Lyt__LayoutElementTreeNode> layoutElementTreeNodeArray1;
    Lyt__Array<Lyt__LayoutElementTreeRoot> layoutElementTreeRoots;
    Lyt__Array<Lyt_LayoutElementHashMapItem> layoutElementsHashMapInternal;
    Lyt__Array<i32> layoutElementsHashMap;
    Lyt__Array<Lyt__MeasureTextCacheItem> measureTextHashMapInternal;
    Lyt__Array<i32> measureTextHashMapInternalFreeList;
    Lyt__Array<i32> measureTextHashMap;
    Lyt__Array<Lyt__MeasuredWord> measuredWords;
    Lyt__Array<i32> measuredWordsFreeList;
    Lyt__Array<i32> openClipElementStack;
    Lyt__Array<Lyt_ElementId> pointerOverIds;
    Lyt__Array<Lyt__ScrollContainerDataInternal> scrollContainerDatas;
    Lyt__Array<bool> treeNodeVisited;
    Lyt__Array<char> dynamicStringData;
    // Kept beside the records above, each for its own map: the element-id map's bucket numbers
    // (layoutElementsHashMap) and the text-measurement cache's (measureTextHashMap).
    Lyt__BucketDivisor elementBuckets;
    Lyt__BucketDivisor measureTextBuckets;
};

// ---------------------------------------------------------------------------
// Query records

struct Lyt_ElementData {
    Lyt_BoundingBox boundingBox;
    bool found;
};

struct Lyt_TextElementInfo {
    Lyt_BoundingBox boundingBox;
    Lyt__WrappedTextLine* lines;
    i32 lineCount;
    f32 lineHeight;
    f32 fontSize;
    bool found;
};

struct Lyt_ScrollContainerData {
    Lyt_Vector2* scrollPosition;   // writable by the caller
    Lyt_Dimensions scrollContainerDimensions;
    Lyt_Dimensions contentDimensions;
    Lyt_ClipElementConfig config;
    bool found;
};

typedef Lyt_TextMeasurement (*Lyt_MeasureTextFunction)(Lyt_StringSlice text, Lyt_TextElementConfig* config, void* userData);
typedef Lyt_Vector2 (*Lyt_QueryScrollOffsetFunction)(u32 elementId, void* userData);

// ---------------------------------------------------------------------------
// Context, memory and frame. Marked (no context) may be called with none current.

u32 Lyt_MinMemorySize(void);                                                   // (no context)
Lyt_Arena Lyt_CreateArenaWithCapacityAndMemory(uintptr_t capacity, void* memory);   // (no context)
// Creates a context in the arena and makes it current; null when the block cannot hold the record.
Lyt_Context* Lyt_Initialize(Lyt_Arena arena, Lyt_Dimensions layoutDimensions, Lyt_ErrorHandler errorHandler);   // (no context)
Lyt_Context* Lyt_GetCurrentContext(void);                                      // (no context)
void Lyt_SetCurrentContext(Lyt_Context* context);                             // (no context)
void Lyt_SetLayoutDimensions(Lyt_Dimensions dimensions);
void Lyt_SetMaxElementCount(i32 maxElementCount);                             // (no context: sets the defaults)
i32 Lyt_GetMaxElementCount(void);
void Lyt_SetMaxMeasureTextCacheWordCount(i32 maxMeasureTextCacheWordCount);   // (no context: sets the default)
i32 Lyt_GetMaxMeasureTextCacheWordCount(void);
// The function is process-wide; the user data belongs to the current context.
void Lyt_SetMeasureTextFunction(Lyt_MeasureTextFunction function, void* userData);
void* Lyt_GetMeasureTextUserData(void);                                        // (no context)
// The registered measure function's answer for text in config (all zero without a function or context).
Lyt_TextMeasurement Lyt_MeasureTextNow(Lyt_StringSlice text, Lyt_TextElementConfig* config);
void Lyt_SetCullingEnabled(bool enabled);
void Lyt_SetDebugModeEnabled(bool enabled);
bool Lyt_IsDebugModeEnabled(void);
void Lyt_ResetMeasureTextCache(void);
void Lyt_BeginLayout(void);
// The commands stay valid until the next Lyt_BeginLayout of this context.
Lyt_RenderCommandArray Lyt_EndLayout(void);
Lyt_RenderCommand* Lyt_RenderCommandArray_Get(Lyt_RenderCommandArray* array, i32 index);
// This layout's clip-path nodes; index i of a command's clipPathIndex is entry i - 1.
Lyt_ClipPathNode* Lyt_GetClipPathNodes(i32* outCount);

// ---------------------------------------------------------------------------
// Declaration (between Lyt_BeginLayout and Lyt_EndLayout)

void Lyt__SetDeclarationSite(const char* file, i32 line);
void Lyt__OpenElement(void);
void Lyt__ConfigureOpenElement(Lyt_ElementDeclaration declaration);
void Lyt__ConfigureOpenElementPtr(const Lyt_ElementDeclaration* declaration);
void Lyt__CloseElement(void);
Lyt_TextElementConfig* Lyt__StoreTextElementConfig(Lyt_TextElementConfig config);
void Lyt__OpenTextElement(Lyt_String text, Lyt_TextElementConfig* config);

// Ids
Lyt_ElementId Lyt__HashString(Lyt_String key, u32 offset, u32 seed);
Lyt_ElementId Lyt__HashNumber(u32 offset, u32 seed);
Lyt_ElementId Lyt_GetElementId(Lyt_String idString);
Lyt_ElementId Lyt_GetElementIdWithIndex(Lyt_String idString, u32 index);
Lyt_LayoutElementHashMapItem* Lyt__GetHashMapItem(u32 id);   // never null: the default item when absent
Lyt_LayoutElement* Lyt__GetOpenLayoutElement(void);
u32 Lyt__GetParentElementId(void);
bool Lyt__ElementHasConfig(Lyt_LayoutElement* element, Lyt__ElementConfigType type);
void* Lyt__FindElementConfigWithType(Lyt_LayoutElement* element, Lyt__ElementConfigType type);

// ---------------------------------------------------------------------------
// Pointer, hover, element data and scroll containers (between layouts, or while declaring)

Lyt_ElementData Lyt_GetElementData(Lyt_ElementId id);
void Lyt_SetPointerState(Lyt_Vector2 position, bool isPointerDown);
Lyt_ElementIdArray Lyt_GetPointerOverIds(void);
bool Lyt_PointerOver(Lyt_ElementId elementId);
bool Lyt_Hovered(void);
bool Lyt_IsPointOverAnyElement(Lyt_Vector2 position);   // (no context: false)
void Lyt_UpdateScrollContainers(bool enableDragScrolling, Lyt_Vector2 scrollDelta, f32 deltaTime);
Lyt_ScrollContainerData Lyt_GetScrollContainerData(Lyt_ElementId id);
void Lyt_ResetScrollMomentum(Lyt_ElementId id);
Lyt_Vector2 Lyt_GetScrollOffset(void);
void Lyt_OnHover(Lyt_OnHoverFunction function, intptr_t userData);
Lyt_TextElementInfo Lyt_GetTextElementInfo(Lyt_ElementId id);
void Lyt_SetExternalScrollHandlingEnabled(bool enabled);
void Lyt_SetQueryScrollOffsetFunction(Lyt_QueryScrollOffsetFunction function, void* userData);

// ---------------------------------------------------------------------------
// Pieces of the layout passes the UI system reuses (and tests pin down).

Lyt__MeasureTextCacheItem* Lyt__MeasureTextCached(Lyt_String* text, Lyt_TextElementConfig* config);
u32 Lyt__HashStringContentsWithConfig(Lyt_String* text, Lyt_TextElementConfig* config);
u64 Lyt__HashData(const u8* bytes, i32 length);
f32 Lyt__MeasureEllipsisWidth(Lyt_TextElementConfig* config);
bool Lyt__FloatEqual(f32 a, f32 b);
Lyt_Vector2 Lyt__TransformPoint(Lyt_Transform2D t, Lyt_Vector2 point);
bool Lyt__TransformIsIdentity(Lyt_Transform2D t);
bool Lyt__InvertTransform(Lyt_Transform2D t, Lyt_Transform2D* out);
Lyt_Transform2D Lyt__ComposeTransforms(Lyt_Transform2D outer, Lyt_Transform2D inner);
void Lyt__ComputeElementTransforms(Lyt_LayoutElement* element, Lyt_BoundingBox box, Lyt_Transform2D* visual, Lyt_Transform2D* hit);
f32 Lyt__ElementOpacity(Lyt_LayoutElement* element);
// The product of the opacities of the open elements below the top of the open stack.
f32 Lyt__OpenAncestorsOpacity(void);
bool Lyt__InvertElementTransform(Lyt_Transform2D transform, Lyt_Transform2D* inverse, bool* hasHitTransform, bool* hitTransformSingular);
f32 Lyt__FitFloatingPosition(f32 position, f32 size, f32 margin, f32 anchor, f32 scale, f32 translate, f32 limit);
i32 Lyt__FitTextPrefix(Lyt_String text, Lyt_TextElementConfig config, f32 availableWidth);
i32 Lyt__FitTextSuffix(Lyt_String text, Lyt_TextElementConfig config, f32 availableWidth);
bool Lyt__PointInPolygon(Lyt_Vector2 point, const Lyt_Vector2* points, u32 count);
bool Lyt__PointIsInsideRect(Lyt_Vector2 point, Lyt_BoundingBox rect);
bool Lyt__PointInClipPathChain(i32 nodeIndex, Lyt_Vector2 point);
Lyt_BoundingBox Lyt__GetClipRectangle(u32 elementId);
bool Lyt__ElementIsOffscreen(Lyt_BoundingBox rect);
u32 Lyt__AddPolygonClipPath(Lyt_Context* context, Lyt_ClipPath* clipPath, Lyt_BoundingBox box, Lyt__LayoutElementTreeNode* node);
u32 Lyt__AddRectangleClipPath(Lyt_Context* context, Lyt_BoundingBox box, Lyt__LayoutElementTreeNode* node);
bool Lyt__PointerHitTest(Lyt_Vector2 position, bool record);
// Strings made during a layout, kept in the context's character array until the next
// Lyt_BeginLayout; a text that does not fit is refused (an empty string).
Lyt_String Lyt__IntToString(i32 value);
Lyt_String Lyt__WriteStringToCharBuffer(Lyt__Array<char>* buffer, Lyt_String string);
