// The layout engine: context and memory, declaration, text measurement cache,
// sizing, the final layout, render commands, hit testing and scroll containers.
#include "qv/src/engine/ui/layout.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <type_traits>
#include <utility>

// Turns nested element declarations into a flat list of render commands, and answers pointer and
// scroll queries from the result. Between Lyt_BeginLayout and Lyt_EndLayout elements are appended,
// configured and closed, with sizes summed up from their children; the end then settles widths,
// wraps text, settles heights and places the trees. All of it works on the current context, carved
// from the caller's memory: one part keeps ids, scroll positions and measured text between
// layouts, the rest is carved anew by each begin. Hit tests read the boxes that the last finished
// layout stored.
#define LYT__EPSILON 0.01f
// The largest finite float. It stands for a size without an upper bound, and is the starting value
// when the smallest of several sizes is looked for.
#define LYT__MAX_FLOAT 3.40282346638528859812e+38f
// Hashed into the root element's id at the start of a layout. A floating element attached to the
// root finds its parent by hashing the same text again, so both places must go on using this one
// name.
#define LYT__ROOT_CONTAINER_NAME "Lyt__RootContainer"
// Hashed together with the number of trees so far when a floating element has no id, so several
// unnamed floating elements in one layout get different ids.
#define LYT__FLOATING_CONTAINER_NAME "Lyt__FloatingContainer"
// One character in three bytes of UTF-8; Lyt__MeasureEllipsisWidth passes that byte length itself,
// so another text here needs another length there.
#define LYT__ELLIPSIS "\xE2\x80\xA6"

// ---------------------------------------------------------------------------
// Process-wide state

static Lyt_Context* lyt__current_context = nullptr;
// These two counts are used only while there is no current context. Once there is one,
// Lyt_Initialize and Lyt_MinMemorySize take the counts from it.
static i32 lyt__default_max_element_count = 8192;
static i32 lyt__default_max_word_count = 16384;
// The two callbacks are shared by all contexts, while the user data handed to them is kept in each
// context. Changing a callback therefore changes it for every context at once.
static Lyt_MeasureTextFunction lyt__measure_text = nullptr;
static Lyt_QueryScrollOffsetFunction lyt__query_scroll_offset = nullptr;

// The fields go by column: a point (x, y) becomes (m0 * x + m2 * y + m4, m1 * x + m3 * y + m5), so
// m4 and m5 are the shift and m1 and m2 are zero without rotation or skew.
static const Lyt_Transform2D LYT__IDENTITY = {1, 0, 0, 1, 0, 0};
static const Lyt_ElementTransform LYT__NEUTRAL_TRANSFORM = {1, 1, 0, 0, {1, 0, 0, 1}, 0, 0};
// Shared by text leaves and by elements that have no configuration of their own, and recognised by
// its address. It must stay all zero during a layout, since a write through one element's pointer
// would reach all the others.
static Lyt_LayoutConfig lyt__default_layout_config;

// Marks the text as statically allocated, which has the measurement cache tell it by address
// instead of by content. Pass only texts that live on unchanged, such as literals.
static Lyt_String lyt__str(const char* s) {
    Lyt_String r;
    r.isStaticallyAllocated = true;
    r.length = (i32)strlen(s);
    r.chars = s;
    return r;
}

// The record a failed access hands out. It is cleared on every hand-out so that
// a caller writing into it never leaves state behind for the next failure.
template <typename T>
static T lyt__default_storage;

// Where the default record lives, for telling a failed access from a real one.
template <typename T>
static T* lyt__default_address() {
    return &lyt__default_storage<T>;
}

// One record for each type, shared by all failed accesses of that type: what it holds lasts only
// until the next failure clears it. Callers can write through it without testing for null, and
// compare with lyt__default_address where they need to know.
template <typename T>
static T* lyt__default_record() {
    memset((void*)&lyt__default_storage<T>, 0, sizeof(T));
    return &lyt__default_storage<T>;
}

// An all-zero record would mean opacity 0 and a scale of 0, so an element that lost its
// configuration would vanish. The defaults here let it be drawn plainly instead.
template <>
Lyt_SharedElementConfig* lyt__default_record<Lyt_SharedElementConfig>() {
    Lyt_SharedElementConfig* value = &lyt__default_storage<Lyt_SharedElementConfig>;
    memset((void*)value, 0, sizeof(*value));
    value->opacity = 1;
    value->transform = LYT__NEUTRAL_TRANSFORM;
    return value;
}

// ---------------------------------------------------------------------------
// Errors

static void lyt__report(Lyt_Context* ctx, Lyt_ErrorType type, const char* message) {
    // Without a context or a handler the report is dropped. The sizing run of Lyt_MinMemorySize
    // depends on this, because its scratch context has no handler.
    if (!ctx || !ctx->errorHandler.errorHandlerFunction) return;
    Lyt_ErrorData e;
    memset(&e, 0, sizeof(e));
    e.errorType = type;
    e.errorText = lyt__str(message);
    e.userData = ctx->errorHandler.userData;
    ctx->errorHandler.errorHandlerFunction(e);
}

// Installed when the client gives no handler, so the places that call the handler directly, for
// duplicate ids and clamped skews, need no null test.
static void Lyt__ErrorHandlerFunctionDefault(Lyt_ErrorData) {}

// The larger and smaller of two floats as the C library's fmaxf and fminf give them here (the
// second when they compare equal, the other one when one is NaN: a NaN a fails the comparison),
// without the call.
static inline f32 lyt__fmax(f32 a, f32 b) { return b != b ? a : (a > b ? a : b); }
static inline f32 lyt__fmin(f32 a, f32 b) { return b != b ? a : (a < b ? a : b); }

// Clears a record with plain 16-byte stores: the per-element records are cleared by the
// thousand every layout, where a string instruction's start-up would cost more than the stores.
typedef u64 lyt__zero_lanes __attribute__((vector_size(16), aligned(1), may_alias));

// The index pack unfolds into one store for each whole 16 bytes, and the rest goes to memset. For
// a record of 40 bytes, indexes 0 and 1 clear 32 bytes and memset the last 8.
template <size_t N, size_t... I>
[[gnu::always_inline]] static inline void lyt__zero_bytes(char* bytes, std::index_sequence<I...>) {
    ((*(lyt__zero_lanes*)(bytes + I * 16) = lyt__zero_lanes{0, 0}), ...);
    if constexpr (N % 16 != 0) memset(bytes + N / 16 * 16, 0, N % 16);
}

template <typename T>
[[gnu::always_inline]] static inline void lyt__zero_record(T* record) {
    lyt__zero_bytes<sizeof(T)>((char*)record, std::make_index_sequence<sizeof(T) / 16>());
}

// ---------------------------------------------------------------------------
// Typed arrays

// The checks sit on every array access; their failure path is kept out of line.
[[gnu::cold, gnu::noinline]] static bool lyt__array_fault(void) {
    lyt__report(lyt__current_context, LYT_ERROR_TYPE_INTERNAL_ERROR, LYT_MSG_INTERNAL_ERROR);
    return false;
}

// The bound is a length for reads and a capacity for lyt__set. An index of -1, as the top of an
// empty stack gives, is refused like one past the end.
[[gnu::always_inline]] static inline bool Lyt__Array_RangeCheck(i32 index, i32 bound) {
    if (index >= 0 && index < bound) [[likely]] return true;
    return lyt__array_fault();
}

[[gnu::always_inline]] static inline bool Lyt__Array_AddCapacityCheck(i32 length, i32 capacity) {
    if (length < capacity) [[likely]] return true;
    return lyt__array_fault();
}

// Hands out storage by moving nextAllocation forward; nothing is given back singly. A refused
// request leaves the arena as it was, so a smaller one after it can still succeed.
static void* Lyt__Array_Allocate_Arena(Lyt_Context* ctx, i32 capacity, u32 elementSize, Lyt_Arena* arena) {
    if (capacity < 0) capacity = 0;
    // Goes to the next multiple of 64 strictly above the current offset: 130 becomes 192, and so
    // does 128. Arrays therefore start on their own 64-byte step of the arena.
    uintptr_t start = (arena->nextAllocation / 64) * 64 + 64;
    uintptr_t bytes = (uintptr_t)capacity * elementSize;
    // The second test catches a sum that wrapped around, which would otherwise look small enough
    // to fit.
    if (start + bytes > arena->capacity || start + bytes < start) {
        lyt__report(ctx, LYT_ERROR_TYPE_ARENA_CAPACITY_EXCEEDED, LYT_MSG_ARENA_CAPACITY_EXCEEDED);
        return nullptr;
    }
    arena->nextAllocation = start + bytes;
    // Sizing runs on a scratch context without memory: only the offsets matter there.
    return arena->memory ? (void*)(arena->memory + start) : nullptr;
}

// An array that got no storage has capacity 0, so every later addition is refused.
template <typename T>
static void lyt__array_carve(Lyt_Context* ctx, Lyt__Array<T>* a, i32 capacity) {
    if (capacity < 0) capacity = 0;
    a->length = 0;
    a->internalArray = (T*)Lyt__Array_Allocate_Arena(ctx, capacity, (u32)sizeof(T), &ctx->internalArena);
    // A missing pointer counts as a failure only when the arena has memory. In the sizing run all
    // pointers are null and the capacities are kept.
    a->capacity = (a->internalArray || !ctx->internalArena.memory) ? capacity : 0;
}

// Answers the stored copy, or the default record when the array is full. Arrays are carved at
// their full size and do not move, so the pointer stays good until the slot is used again.
template <typename T>
[[gnu::always_inline]] inline static T* lyt__add(Lyt__Array<T>* a, const T& item) {
    if (!Lyt__Array_AddCapacityCheck(a->length, a->capacity)) return lyt__default_record<T>();
    a->internalArray[a->length] = item;
    return &a->internalArray[a->length++];
}

// Never answers null. An index out of range is reported and gives the cleared default record, so a
// loop that follows links must compare against that record to notice the end.
template <typename T>
[[gnu::always_inline]] inline static T* lyt__get(Lyt__Array<T>* a, i32 index) {
    if (!Lyt__Array_RangeCheck(index, a->length)) return lyt__default_record<T>();
    return &a->internalArray[index];
}

template <typename T>
[[gnu::always_inline]] inline static T lyt__get_value(Lyt__Array<T>* a, i32 index) {
    if (!Lyt__Array_RangeCheck(index, a->length)) return *lyt__default_record<T>();
    return a->internalArray[index];
}

// Checked against the capacity, not the length, so it can write beyond the end. Setting index 5 in
// an array of length 2 makes the length 6, and slots 2 to 4 hold whatever the memory held before.
template <typename T>
static void lyt__set(Lyt__Array<T>* a, i32 index, const T& item) {
    if (!Lyt__Array_RangeCheck(index, a->capacity)) return;
    a->internalArray[index] = item;
    if (index + 1 > a->length) a->length = index + 1;
}

// Takes constant time but changes the order: removing index 1 of [a, b, c, d] leaves [a, d, c]. A
// loop that removes while it walks must look at the same index again, as the callers do by
// stepping back.
template <typename T>
static T lyt__remove_swapback(Lyt__Array<T>* a, i32 index) {
    if (!Lyt__Array_RangeCheck(index, a->length)) return *lyt__default_record<T>();
    a->length--;
    T removed = a->internalArray[index];
    a->internalArray[index] = a->internalArray[a->length];
    return removed;
}

template <typename T>
static T* lyt__slice_get(Lyt__ArraySlice<T>* s, i32 index) {
    if (!Lyt__Array_RangeCheck(index, s->length)) return lyt__default_record<T>();
    return &s->internalArray[index];
}

// Pops the last value; an empty stack reports and answers 0.
static i32 lyt__pop(Lyt__Array<i32>* a) {
    if (!Lyt__Array_RangeCheck(a->length - 1, a->length)) return 0;
    return a->internalArray[--a->length];
}

// Counts down from the top: 0 is the top entry and 1 the one below it. A stack that is too short
// reports and answers 0, like lyt__pop.
[[gnu::always_inline]] static inline i32 lyt__top(Lyt__Array<i32>* a, i32 fromTop) {
    return lyt__get_value(a, a->length - 1 - fromTop);
}

// ---------------------------------------------------------------------------
// Memory

static void Lyt__InitializePersistentMemory(Lyt_Context* ctx) {
    // Carves the arrays whose content lives from one layout to the next: the id table, the text
    // cache, the scroll containers and the ids under the pointer. They are carved once for a
    // context, so their sizes keep the counts of that moment.
    i32 e = ctx->maxElementCount;
    i32 w = ctx->maxMeasureTextCacheWordCount;
    lyt__array_carve(ctx, &ctx->scrollContainerDatas, e);
    lyt__array_carve(ctx, &ctx->layoutElementsHashMapInternal, e);
    lyt__array_carve(ctx, &ctx->layoutElementsHashMap, e);
    lyt__array_carve(ctx, &ctx->measureTextHashMapInternal, e);
    lyt__array_carve(ctx, &ctx->measureTextHashMapInternalFreeList, e);
    lyt__array_carve(ctx, &ctx->measuredWordsFreeList, w);
    lyt__array_carve(ctx, &ctx->measureTextHashMap, e);
    lyt__array_carve(ctx, &ctx->measuredWords, w);
    lyt__array_carve(ctx, &ctx->pointerOverIds, e);
    // Marks the end of the lasting part. Each layout rewinds the arena to this offset, so whatever
    // must outlive a layout has to be carved before this line.
    ctx->arenaResetOffset = ctx->internalArena.nextAllocation;
}

// From 1040 elements on the division gives at least 65, so the capacity does not drop below the 64
// of small contexts. 8192 elements give 512 nodes.
static i32 lyt__clip_path_capacity(i32 e) { return e < 1040 ? 64 : e / 16; }

// Rewinds the arena and carves the arrays of a single layout again. Only lengths are reset and the
// old bytes stay, so a slot must be filled or cleared before it is read. Pointers into these
// arrays from the layout before, such as its render commands and text lines, are stale from here
// on.
static void Lyt__InitializeEphemeralMemory(Lyt_Context* ctx) {
    i32 e = ctx->maxElementCount;
    ctx->internalArena.nextAllocation = ctx->arenaResetOffset;
    lyt__array_carve(ctx, &ctx->layoutElementChildrenBuffer, e);
    lyt__array_carve(ctx, &ctx->layoutElements, e);
    lyt__array_carve(ctx, &ctx->warnings, 100);
    lyt__array_carve(ctx, &ctx->layoutConfigs, e);
    lyt__array_carve(ctx, &ctx->elementConfigs, e);
    lyt__array_carve(ctx, &ctx->textElementConfigs, e);
    lyt__array_carve(ctx, &ctx->aspectRatioElementConfigs, e);
    lyt__array_carve(ctx, &ctx->imageElementConfigs, e);
    lyt__array_carve(ctx, &ctx->floatingElementConfigs, e);
    lyt__array_carve(ctx, &ctx->clipElementConfigs, e);
    lyt__array_carve(ctx, &ctx->customElementConfigs, e);
    lyt__array_carve(ctx, &ctx->borderElementConfigs, e);
    lyt__array_carve(ctx, &ctx->sharedElementConfigs, e);
    lyt__array_carve(ctx, &ctx->layoutElementIdStrings, e);
    lyt__array_carve(ctx, &ctx->wrappedTextLines, e);
    lyt__array_carve(ctx, &ctx->layoutElementTreeNodeArray1, e);
    lyt__array_carve(ctx, &ctx->layoutElementTreeRoots, e);
    lyt__array_carve(ctx, &ctx->layoutElementChildren, e);
    lyt__array_carve(ctx, &ctx->openLayoutElementStack, e);
    lyt__array_carve(ctx, &ctx->textElementData, e);
    lyt__array_carve(ctx, &ctx->aspectRatioElementIndexes, e);
    lyt__array_carve(ctx, &ctx->renderCommands, e);
    lyt__array_carve(ctx, &ctx->clipPathNodes, lyt__clip_path_capacity(e));
    lyt__array_carve(ctx, &ctx->treeNodeVisited, e);
    // The flags are read and written by stack position without an add, so the array counts as full
    // from the start.
    ctx->treeNodeVisited.length = ctx->treeNodeVisited.capacity;
    lyt__array_carve(ctx, &ctx->openClipElementStack, e);
    lyt__array_carve(ctx, &ctx->reusableElementIndexBuffer, e);
    lyt__array_carve(ctx, &ctx->layoutElementClipElementIds, e);
    lyt__array_carve(ctx, &ctx->dynamicStringData, e);
}

// Runs the real carving functions on a context without memory and reads off where the offset ends,
// so the answer follows any change to the arrays. The counts come from the same places as in
// Lyt_Initialize; change them before this call, not between the two.
u32 Lyt_MinMemorySize(void) {
    static Lyt_Context scratch;
    memset((void*)&scratch, 0, sizeof(scratch));
    Lyt_Context* cur = lyt__current_context;
    scratch.maxElementCount = cur ? cur->maxElementCount : lyt__default_max_element_count;
    scratch.maxMeasureTextCacheWordCount = cur ? cur->maxMeasureTextCacheWordCount : lyt__default_max_word_count;
    // Half the address range, so that no array of the sizing run is refused.
    scratch.internalArena.capacity = ~(uintptr_t)0 >> 1;
    scratch.internalArena.nextAllocation = sizeof(Lyt_Context);
    Lyt__InitializePersistentMemory(&scratch);
    Lyt__InitializeEphemeralMemory(&scratch);
    // Lyt_Initialize can skip up to 63 bytes at the start of the memory, which can push the first
    // array one 64-byte step further; the 128 extra bytes cover that.
    return (u32)(scratch.internalArena.nextAllocation + 128);
}

Lyt_Arena Lyt_CreateArenaWithCapacityAndMemory(uintptr_t capacity, void* memory) {
    Lyt_Arena a;
    a.nextAllocation = 0;
    a.capacity = capacity;
    a.memory = (char*)memory;
    return a;
}

// Places the context inside the caller's memory, makes it current and carves its arrays behind it.
// Null comes back when there is no memory or when the context record itself does not fit. Arrays
// that find no room are reported instead and get capacity 0. The memory must outlive the context.
Lyt_Context* Lyt_Initialize(Lyt_Arena arena, Lyt_Dimensions layoutDimensions, Lyt_ErrorHandler errorHandler) {
    uintptr_t distance = (uintptr_t)arena.memory % 64;
    if (!arena.memory || distance + sizeof(Lyt_Context) > arena.capacity) return nullptr;
    arena.nextAllocation = distance + sizeof(Lyt_Context);
    Lyt_Context* ctx = (Lyt_Context*)(arena.memory + distance);
    Lyt_Context* cur = lyt__current_context;
    memset((void*)ctx, 0, sizeof(Lyt_Context));
    ctx->maxElementCount = cur ? cur->maxElementCount : lyt__default_max_element_count;
    ctx->maxMeasureTextCacheWordCount = cur ? cur->maxMeasureTextCacheWordCount : lyt__default_max_word_count;
    if (errorHandler.errorHandlerFunction) {
        ctx->errorHandler = errorHandler;
    } else {
        ctx->errorHandler.errorHandlerFunction = Lyt__ErrorHandlerFunctionDefault;
        ctx->errorHandler.userData = nullptr;
    }
    ctx->layoutDimensions = layoutDimensions;
    ctx->internalArena = arena;
    lyt__current_context = ctx;
    Lyt__InitializePersistentMemory(ctx);
    Lyt__InitializeEphemeralMemory(ctx);
    // The two tables mark an empty bucket differently: -1 for elements, whose items start at index
    // 0, and 0 for texts.
    for (i32 i = 0; i < ctx->layoutElementsHashMap.capacity; i++) ctx->layoutElementsHashMap.internalArray[i] = -1;
    for (i32 i = 0; i < ctx->measureTextHashMap.capacity; i++) ctx->measureTextHashMap.internalArray[i] = 0;
    // Item 0 of the text cache is set aside by starting at length 1, since index 0 means no item
    // in its buckets and chains.
    ctx->measureTextHashMapInternal.length = ctx->measureTextHashMapInternal.capacity > 0 ? 1 : 0;
    return ctx;
}

Lyt_Context* Lyt_GetCurrentContext(void) { return lyt__current_context; }
void Lyt_SetCurrentContext(Lyt_Context* context) { lyt__current_context = context; }

void Lyt_SetLayoutDimensions(Lyt_Dimensions dimensions) { lyt__current_context->layoutDimensions = dimensions; }

// With a current context only that context changes: its per-layout arrays follow at the next
// begin, while its lasting arrays keep their size. Without one the defaults change, and the word
// count is set to twice the element count, so 8192 elements go with 16384 words.
void Lyt_SetMaxElementCount(i32 maxElementCount) {
    if (lyt__current_context) {
        lyt__current_context->maxElementCount = maxElementCount;
    } else {
        lyt__default_max_element_count = maxElementCount;
        lyt__default_max_word_count = maxElementCount * 2;
    }
}

i32 Lyt_GetMaxElementCount(void) { return lyt__current_context->maxElementCount; }

void Lyt_SetMaxMeasureTextCacheWordCount(i32 maxMeasureTextCacheWordCount) {
    if (lyt__current_context) lyt__current_context->maxMeasureTextCacheWordCount = maxMeasureTextCacheWordCount;
    else lyt__default_max_word_count = maxMeasureTextCacheWordCount;
}

i32 Lyt_GetMaxMeasureTextCacheWordCount(void) { return lyt__current_context->maxMeasureTextCacheWordCount; }

// Needs a current context for the user data. The cache is keyed by text and configuration, not by
// this function, so widths measured with an earlier function stay in use until
// Lyt_ResetMeasureTextCache is called.
void Lyt_SetMeasureTextFunction(Lyt_MeasureTextFunction function, void* userData) {
    lyt__measure_text = function;
    lyt__current_context->measureTextUserData = userData;
}

void* Lyt_GetMeasureTextUserData(void) {
    return lyt__current_context ? lyt__current_context->measureTextUserData : nullptr;
}

// Goes past the cache and calls the client's function at once. The answer is all zeros when there
// is no function or no context.
Lyt_TextMeasurement Lyt_MeasureTextNow(Lyt_StringSlice text, Lyt_TextElementConfig* config) {
    if (!lyt__measure_text || !lyt__current_context) return Lyt_TextMeasurement{0, 0, 0};
    return lyt__measure_text(text, config, lyt__current_context->measureTextUserData);
}

void Lyt_SetCullingEnabled(bool enabled) { lyt__current_context->disableCulling = !enabled; }

void Lyt_SetDebugModeEnabled(bool) { lyt__current_context->debugModeEnabled = false; }

bool Lyt_IsDebugModeEnabled(void) { return lyt__current_context->debugModeEnabled; }

// Buckets, items and words refer to each other by index, so they are emptied together; clearing
// only one of them would leave links to slots that get new content. A text opened before the reset
// no longer passes the check in lyt__measure_text_again and is measured anew.
void Lyt_ResetMeasureTextCache(void) {
    Lyt_Context* ctx = lyt__current_context;
    ctx->measureTextHashMapInternalFreeList.length = 0;
    ctx->measureTextHashMap.length = 0;
    ctx->measuredWords.length = 0;
    ctx->measuredWordsFreeList.length = 0;
    for (i32 i = 0; i < ctx->measureTextHashMap.capacity; i++) ctx->measureTextHashMap.internalArray[i] = 0;
    ctx->measureTextHashMapInternal.length = ctx->measureTextHashMapInternal.capacity > 0 ? 1 : 0;
}

Lyt_RenderCommand* Lyt_RenderCommandArray_Get(Lyt_RenderCommandArray* array, i32 index) {
    return lyt__get(array, index);
}

// A command's clipPathIndex counts from 1, with 0 for no clipping, so index n means entry n - 1 of
// this array. The nodes stay valid until the next Lyt_BeginLayout.
Lyt_ClipPathNode* Lyt_GetClipPathNodes(i32* outCount) {
    Lyt_Context* ctx = lyt__current_context;
    if (outCount) *outCount = ctx->clipPathNodes.length;
    return ctx->clipPathNodes.internalArray;
}

// Strings made during the layout live in dynamicStringData; a text that does not
// fit is refused (an empty string) instead of written past the array.
Lyt_String Lyt__WriteStringToCharBuffer(Lyt__Array<char>* buffer, Lyt_String string) {
    Lyt_String r = {false, 0, nullptr};
    if (string.length <= 0) return r;
    // The room left is compared without adding to the length, so a very long text cannot overflow
    // the sum.
    if (string.length > buffer->capacity - buffer->length) return r;
    char* dst = buffer->internalArray + buffer->length;
    memcpy(dst, string.chars, (size_t)string.length);
    buffer->length += string.length;
    r.length = string.length;
    r.chars = dst;
    return r;
}

// The digits come out lowest first, 305 as "503", and are then turned around. The text lands in
// the layout's string buffer and lasts until the next begin; 0 answers a literal and takes no
// room.
Lyt_String Lyt__IntToString(i32 value) {
    Lyt_String r = {false, 1, "0"};
    if (value == 0) return r;
    char tmp[12];
    i32 n = 0;
    // Widened before the sign is dropped, because -2147483648 has no positive counterpart in 32
    // bits. Its 11 characters fit the buffers of 12.
    i64 v = value;
    bool negative = v < 0;
    if (negative) v = -v;
    while (v > 0) {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    }
    if (negative) tmp[n++] = '-';
    char out[12];
    for (i32 i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    Lyt_String s = {false, n, out};
    return Lyt__WriteStringToCharBuffer(&lyt__current_context->dynamicStringData, s);
}

// ---------------------------------------------------------------------------
// Hashing

// Bucket numbers without a division: for a divisor d and M = (2^64 - 1) / d + 1, a mod d is the
// high half of (M * a mod 2^64) * d, exactly, for every 32-bit a and d (d = 1 makes M 0). A map's
// bucket count changes only with the context, so each map keeps, in its context, the M of the
// divisor it last saw.
[[gnu::always_inline]] static inline u32 lyt__mod(Lyt__BucketDivisor* m, u32 a, u32 d) {
    // The multiplier is worked out only when the divisor changes; with divisor 10 the value 23
    // then gives 3. A divisor of 0 would divide by zero here, so callers test the capacity first,
    // and lyt__measure_bucket_count answers at least 1.
    if (m->divisor != d) [[unlikely]] {
        m->divisor = d;
        m->magic = ~(u64)0 / d + 1;
    }
    u64 low = m->magic * a;
    return (u32)(((unsigned __int128)low * d) >> 64);
}

// One step of the well-known one-at-a-time hash, with the shift and add written as a
// multiplication: h + (h << 10) is h * 1025.
[[gnu::always_inline]] static inline u32 lyt__mix(u32 h, u32 v) {
    h = (h + v) * 1025u;
    return h ^ (h >> 6);
}

// The closing steps, again with multiplications: 9 stands for a shift by 3 plus the value, 32769
// for a shift by 15. The added 1 has a state of 0 give 1, since an id of 0 means no id.
[[gnu::always_inline]] static inline u32 lyt__finish(u32 h) {
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    return h + 1;
}

static u32 lyt__mix_id(u32 v) { return lyt__finish(lyt__mix(0, v)); }

// Makes two hashes in one go. baseId covers the text and the seed, and id also takes in the
// offset, so "row" with offsets 0 and 1 gives two ids that share one baseId.
Lyt_ElementId Lyt__HashString(Lyt_String key, u32 offset, u32 seed) {
    u32 b = seed;
    // The cast reads each byte as signed, so 0xE2 enters as 0xFFFFFFE2. Without it, ids of texts
    // beyond ASCII would depend on whether plain char is signed on the platform.
    for (i32 i = 0; i < key.length; i++) b = lyt__mix(b, (u32)(i32)(i8)key.chars[i]);
    Lyt_ElementId r;
    r.id = lyt__finish(lyt__mix(b, offset));
    r.offset = offset;
    r.baseId = lyt__finish(b);
    r.stringId = key;
    return r;
}

[[gnu::always_inline]] static inline Lyt_ElementId lyt__hash_number(u32 offset, u32 seed) {
    Lyt_ElementId r;
    r.id = lyt__finish(lyt__mix(seed, offset + 48));
    r.offset = offset;
    r.baseId = seed;
    r.stringId.isStaticallyAllocated = false;
    r.stringId.length = 0;
    r.stringId.chars = nullptr;
    return r;
}

Lyt_ElementId Lyt__HashNumber(u32 offset, u32 seed) { return lyt__hash_number(offset, seed); }

Lyt_ElementId Lyt_GetElementId(Lyt_String idString) { return Lyt__HashString(idString, 0, 0); }

// Index 0 gives the same id as Lyt_GetElementId for the same text, so a numbered series that
// starts at 0 meets the plain name in its first entry.
Lyt_ElementId Lyt_GetElementIdWithIndex(Lyt_String idString, u32 index) { return Lyt__HashString(idString, index, 0); }

// r must lie between 1 and 63: for 0 the right shift would be by 64, which is undefined. The
// callers here use 17.
static u64 lyt__rotl(u64 v, int r) { return (v << r) | (v >> (64 - r)); }

struct Lyt__Lanes {
    u64 l0, l1;
};

// Both lanes get the same additions, rotations and exclusive ors side by side and do not touch
// each other; Lyt__HashData joins them only at the very end.
static void lyt__arx(Lyt__Lanes* a, Lyt__Lanes* b) {
    a->l0 += b->l0;
    a->l1 += b->l1;
    b->l0 = lyt__rotl(b->l0, 17) ^ a->l0;
    b->l1 = lyt__rotl(b->l1, 17) ^ a->l1;
}

static void lyt__hash_round(Lyt__Lanes* A, Lyt__Lanes* B, Lyt__Lanes* C, Lyt__Lanes* D) {
    lyt__arx(A, B);
    lyt__arx(C, D);
    A->l0 += C->l0;
    A->l1 += C->l1;
    B->l0 += D->l0;
    B->l1 += D->l1;
}

// Takes the text in blocks of 16 bytes, 8 for each lane, with a round after each block. The last
// block is filled up with zeros, and a text of length 0 goes through the closing round alone.
u64 Lyt__HashData(const u8* bytes, i32 length) {
    Lyt__Lanes A = {0x6a09e667f3bcc908ull, 0x6a09e667f3bcc908ull};
    Lyt__Lanes B = {0xbb67ae8584caa73bull, 0xbb67ae8584caa73bull};
    Lyt__Lanes C = {0x3c6ef372fe94f82bull, 0x3c6ef372fe94f82bull};
    Lyt__Lanes D = {0xa54ff53a5f1d36f1ull, 0xa54ff53a5f1d36f1ull};
    for (i32 at = 0; at < length; at += 16) {
        u8 block[16] = {0};
        i32 n = length - at < 16 ? length - at : 16;
        memcpy(block, bytes + at, (size_t)n);
        u64 m0, m1;
        memcpy(&m0, block, 8);
        memcpy(&m1, block + 8, 8);
        A.l0 ^= m0;
        A.l1 ^= m1;
        lyt__hash_round(&A, &B, &C, &D);
    }
    lyt__hash_round(&A, &B, &C, &D);
    return (A.l0 + B.l0) ^ (A.l1 + B.l1);
}

// Copies the bits instead of converting the value, so 1.0 and 1.5 hash differently. Zero and
// negative zero differ in bits and give different keys.
static u32 lyt__f32_bits(f32 v) {
    u32 b;
    memcpy(&b, &v, 4);
    return b;
}

// Builds the cache key from the text and the fields mixed below: font, size, letter spacing, line
// height and stroke width. Colour, alignment and wrap mode are left out, so texts that differ only
// in those share one measurement. A new field that changes measured sizes must be mixed in here,
// or stale sizes come back.
u32 Lyt__HashStringContentsWithConfig(Lyt_String* text, Lyt_TextElementConfig* config) {
    i32 length = text->length > 0 ? text->length : 0;
    u32 h;
    // A static text is told by its address and length without reading it, so its characters must
    // not change in place. Other texts are hashed by content, since their memory may hold another
    // text next time.
    if (text->isStaticallyAllocated) {
        h = lyt__mix(lyt__mix(0, (u32)(uintptr_t)text->chars), (u32)length);
    } else {
        h = (u32)(Lyt__HashData((const u8*)text->chars, length) % 4294967295ull);
    }
    h = lyt__mix(h, config->fontId);
    h = lyt__mix(h, lyt__f32_bits(config->fontSize));
    h = lyt__mix(h, lyt__f32_bits(config->letterSpacing));
    h = lyt__mix(h, lyt__f32_bits(config->lineHeight));
    h = lyt__mix(h, config->strokeWidth);
    return lyt__finish(h);
}

// ---------------------------------------------------------------------------
// Text measurement cache

static Lyt_TextMeasurement lyt__measure(const char* chars, i32 length, const char* base, Lyt_TextElementConfig* config) {
    Lyt_StringSlice s = {length, chars, base};
    return lyt__measure_text(s, config, lyt__current_context->measureTextUserData);
}

// The width of a space, asked for by every text that wraps. The slice is a constant that the call
// copies from: one built on the stack for the call was read back wider than it was written, which
// waits on the stores.
static f32 lyt__measure_space(Lyt_TextElementConfig* config) {
    static const Lyt_StringSlice space = {1, " ", " "};
    return lyt__measure_text(space, config, lyt__current_context->measureTextUserData).width;
}

f32 Lyt__MeasureEllipsisWidth(Lyt_TextElementConfig* config) {
    if (!lyt__measure_text) return 0;
    return lyt__measure(LYT__ELLIPSIS, 3, LYT__ELLIPSIS, config).width;
}

// Appends the word behind previous and answers the stored copy, which serves as previous for the
// next word. Slots freed by evicted texts are used first, so the words of one text need not lie
// next to each other and must be followed by next.
static Lyt__MeasuredWord* Lyt__AddMeasuredWord(Lyt__MeasuredWord word, Lyt__MeasuredWord* previous) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->measuredWordsFreeList.length > 0) {
        i32 slot = lyt__pop(&ctx->measuredWordsFreeList);
        lyt__set(&ctx->measuredWords, slot, word);
        previous->next = slot;
        return lyt__get(&ctx->measuredWords, slot);
    }
    previous->next = ctx->measuredWords.length;
    return lyt__add(&ctx->measuredWords, word);
}

// Buckets are the first W / 32 heads, never more than the head array holds and at
// least one (a word count below 32 would otherwise divide by zero).
static i32 lyt__measure_bucket_count(Lyt_Context* ctx) {
    // 16384 words give 512 buckets.
    i32 n = ctx->measuredWords.capacity / 32;
    if (n > ctx->measureTextHashMap.capacity) n = ctx->measureTextHashMap.capacity;
    return n < 1 ? 1 : n;
}

// Finds the measurement of a text or makes it, and never answers null: when measuring is not
// possible the cleared default record comes back. The walk along the bucket also drops texts that
// have gone unused, so memory is reclaimed only in buckets that are visited. Making an item splits
// the text into words at spaces and newlines; lyt__wrap_text later builds lines from those words
// without measuring them again.
Lyt__MeasureTextCacheItem* Lyt__MeasureTextCached(Lyt_String* text, Lyt_TextElementConfig* config) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt__MeasureTextCacheItem* fallback = lyt__default_address<Lyt__MeasureTextCacheItem>();
    if (!lyt__measure_text) {
        // Reported once for each layout, because Lyt_BeginLayout clears these flags.
        if (!ctx->booleanWarnings.textMeasurementFunctionNotSet) {
            ctx->booleanWarnings.textMeasurementFunctionNotSet = true;
            lyt__report(ctx, LYT_ERROR_TYPE_TEXT_MEASUREMENT_FUNCTION_NOT_PROVIDED, LYT_MSG_TEXT_MEASUREMENT_FUNCTION_NOT_PROVIDED);
        }
        return lyt__default_record<Lyt__MeasureTextCacheItem>();
    }
    if (ctx->measureTextHashMap.capacity <= 0 || ctx->measureTextHashMapInternal.capacity <= 0) return lyt__default_record<Lyt__MeasureTextCacheItem>();
    u32 key = Lyt__HashStringContentsWithConfig(text, config);
    u32 bucket = lyt__mod(&ctx->measureTextBuckets, key, (u32)lyt__measure_bucket_count(ctx));
    i32 index = ctx->measureTextHashMap.internalArray[bucket];
    i32 previous = 0;
    Lyt__Array<Lyt__MeasureTextCacheItem>* items = &ctx->measureTextHashMapInternal;
    while (index != 0) {
        Lyt__MeasureTextCacheItem* item = lyt__get(items, index);
        if (item == fallback) break;
        if (item->id == key) {
            // Marks the text as used in this layout, which keeps it from being dropped by later
            // walks.
            item->generation = ctx->generation;
            return item;
        }
        // An item last used in generation 10 is kept when a walk meets it in generation 12 and
        // dropped in generation 13. Kept items become previous, so that a removal after them can
        // mend the chain.
        if (ctx->generation - item->generation < 3) {
            previous = index;
            index = item->nextIndex;
            continue;
        }
        // Both links are read before the item is cleared below; afterwards neither its words nor
        // the rest of the chain could be found.
        i32 next = item->nextIndex;
        i32 w = item->measuredWordsStartIndex;
        // Bounded by the word array: a damaged chain cannot loop forever.
        for (i32 guard = 0; w != -1 && guard < ctx->measuredWords.length; guard++) {
            lyt__add(&ctx->measuredWordsFreeList, w);
            w = lyt__get(&ctx->measuredWords, w)->next;
        }
        memset(item, 0, sizeof(*item));
        item->measuredWordsStartIndex = -1;
        lyt__add(&ctx->measureTextHashMapInternalFreeList, index);
        // previous is 0 while no item has been kept, so the removed one was the bucket's head.
        // Slot 0 holds no text, which leaves the value free for this use.
        if (previous == 0) ctx->measureTextHashMap.internalArray[bucket] = next;
        else lyt__get(items, previous)->nextIndex = next;
        index = next;
    }

    Lyt__MeasureTextCacheItem fresh;
    memset(&fresh, 0, sizeof(fresh));
    fresh.measuredWordsStartIndex = -1;
    fresh.id = key;
    fresh.generation = ctx->generation;
    i32 newIndex;
    if (ctx->measureTextHashMapInternalFreeList.length > 0) {
        newIndex = lyt__pop(&ctx->measureTextHashMapInternalFreeList);
        *lyt__get(items, newIndex) = fresh;
    } else {
        // The last slot stays unused. When the table is full the text is laid out with zero sizes,
        // and the report comes only once for each layout.
        if (items->length >= items->capacity - 1) {
            if (!ctx->booleanWarnings.maxTextMeasureCacheExceeded) {
                ctx->booleanWarnings.maxTextMeasureCacheExceeded = true;
                lyt__report(ctx, LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED, LYT_MSG_TEXT_ELEMENTS_EXCEEDED);
            }
            return lyt__default_record<Lyt__MeasureTextCacheItem>();
        }
        newIndex = items->length;
        lyt__add(items, fresh);
    }
    Lyt__MeasureTextCacheItem* item = lyt__get(items, newIndex);

    const char* chars = text->chars;
    i32 length = text->length > 0 ? text->length : 0;
    // Asked once for the whole text and added to each word that ends in a space.
    f32 spaceWidth = lyt__measure_space(config);
    f32 lineWidth = 0, widestLine = 0, maxBaseline = 0, maxDescent = 0;
    Lyt__MeasuredWord anchor = {0, 0, 0, -1};
    Lyt__MeasuredWord* previousWord = &anchor;
    i32 start = 0;
    for (i32 i = 0; i < length; i++) {
        // One character can add two words, an ordinary one and a newline marker. Stopping one
        // short of the capacity means that at least two slots are free whenever the loop goes on.
        if (ctx->measuredWords.length >= ctx->measuredWords.capacity - 1) {
            if (!ctx->booleanWarnings.maxTextMeasureCacheExceeded) {
                ctx->booleanWarnings.maxTextMeasureCacheExceeded = true;
                lyt__report(ctx, LYT_ERROR_TYPE_TEXT_MEASUREMENT_CAPACITY_EXCEEDED, LYT_MSG_TEXT_MEASURE_CACHE_EXCEEDED);
            }
            return lyt__default_record<Lyt__MeasureTextCacheItem>();
        }
        char c = chars[i];
        if (c != ' ' && c != '\n') continue;
        Lyt_TextMeasurement m = lyt__measure(chars + start, i - start, chars, config);
        // The parts above and below the baseline are tracked apart, and the height is their sum.
        // Slices of height 16 with baseline 12 and height 14 with baseline 8 give 12 + 6 = 18,
        // more than either alone.
        if (m.baseline > maxBaseline) maxBaseline = m.baseline;
        if (m.height - m.baseline > maxDescent) maxDescent = m.height - m.baseline;
        // The widest single word, without its space: a wrapped text is not narrowed below this.
        if (m.width > item->minWidth) item->minWidth = m.width;
        if (c == ' ') {
            // A word carries its trailing space in both length and width. "ab cd" becomes {0, 3}
            // and {3, 2}, given as offset and length, and lyt__wrap_text takes the space off again
            // where a line ends.
            previousWord = Lyt__AddMeasuredWord({start, i - start + 1, m.width + spaceWidth, -1}, previousWord);
            lineWidth += m.width + spaceWidth;
        } else {
            if (i > start) previousWord = Lyt__AddMeasuredWord({start, i - start, m.width, -1}, previousWord);
            // A word of length 0 marks the line break. "a\nb" becomes {0, 1}, {2, 0} and {2, 1};
            // the newline itself belongs to no word and so is not drawn.
            previousWord = Lyt__AddMeasuredWord({i + 1, 0, 0, -1}, previousWord);
            if (lineWidth + m.width > widestLine) widestLine = lineWidth + m.width;
            lineWidth = 0;
            item->containsNewlines = true;
        }
        start = i + 1;
    }
    // The rest after the last space or newline. A text that ends in one of those has nothing left
    // here.
    if (start < length) {
        Lyt_TextMeasurement m = lyt__measure(chars + start, length - start, chars, config);
        previousWord = Lyt__AddMeasuredWord({start, length - start, m.width, -1}, previousWord);
        lineWidth += m.width;
        if (m.baseline > maxBaseline) maxBaseline = m.baseline;
        if (m.height - m.baseline > maxDescent) maxDescent = m.height - m.baseline;
        if (m.width > item->minWidth) item->minWidth = m.width;
    }
    // One letter spacing comes off the widest line. An empty text would go below zero by that,
    // which the next line turns into 0.
    f32 width = (widestLine > lineWidth ? widestLine : lineWidth) - config->letterSpacing;
    item->unwrappedDimensions.width = width < 0 ? 0 : width;
    item->unwrappedDimensions.height = maxDescent + maxBaseline;
    item->unwrappedDimensions.baseline = maxBaseline;
    item->measuredWordsStartIndex = anchor.next;

    // The item joins its bucket only now, when all its words are stored, so an early return above
    // leaves no half-measured text to be found. previous is the last item the walk kept, or 0 when
    // the new one becomes the head.
    if (previous == 0) ctx->measureTextHashMap.internalArray[bucket] = newIndex;
    else lyt__get(items, previous)->nextIndex = newIndex;
    return item;
}

// ---------------------------------------------------------------------------
// Element tree and ids

// Inlined into the per-element passes; Lyt__GetHashMapItem is the callable form.
[[gnu::always_inline]] static inline Lyt_LayoutElementHashMapItem* lyt__find_item(u32 id) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt_LayoutElementHashMapItem* fallback = lyt__default_address<Lyt_LayoutElementHashMapItem>();
    // Also keeps the modulo below from dividing by zero when the table got no memory.
    if (ctx->layoutElementsHashMap.capacity <= 0) return lyt__default_record<Lyt_LayoutElementHashMapItem>();
    i32 index = ctx->layoutElementsHashMap.internalArray[lyt__mod(&ctx->elementBuckets, id, (u32)ctx->layoutElementsHashMap.capacity)];
    // The number of steps is bounded by the number of items, so a chain that ran in a circle would
    // still end.
    for (i32 guard = 0; index != -1 && guard <= ctx->layoutElementsHashMapInternal.length; guard++) {
        Lyt_LayoutElementHashMapItem* item = lyt__get(&ctx->layoutElementsHashMapInternal, index);
        if (item == fallback) break;
        if (item->elementId.id == id) return item;
        index = item->nextIndex;
    }
    return lyt__default_record<Lyt_LayoutElementHashMapItem>();
}

// Unknown ids give the cleared default record, not null. Test it with lyt__is_default_item before
// writing, because a write there is lost at the next failed lookup.
Lyt_LayoutElementHashMapItem* Lyt__GetHashMapItem(u32 id) { return lyt__find_item(id); }

// Goes by address: whatever does not lie within the used part of the item array counts as not
// found.
static bool lyt__is_default_item(Lyt_LayoutElementHashMapItem* item) {
    Lyt__Array<Lyt_LayoutElementHashMapItem>* a = &lyt__current_context->layoutElementsHashMapInternal;
    return item < a->internalArray || item >= a->internalArray + a->length;
}

// Stored one higher than the index, so that 0, as in a freshly cleared element, means no item:
// index 4 is kept as 5. Values that would not fit 21 bits are kept as 0, and the item is then
// found through its hash.
static void lyt__keep_item(Lyt_LayoutElement* element, i32 index) {
    element->hashItem = index >= 0 && index + 1 < (1 << 21) ? (u32)(index + 1) : 0u;
}

[[gnu::cold, gnu::noinline]] static void lyt__report_duplicate_id(Lyt_Context* ctx, const Lyt_ElementId& id, const Lyt_LayoutElementHashMapItem* item) {
    Lyt_ErrorData e;
    memset(&e, 0, sizeof(e));
    e.errorType = LYT_ERROR_TYPE_DUPLICATE_ID;
    e.errorText = lyt__str(LYT_MSG_DUPLICATE_ID);
    e.userData = ctx->errorHandler.userData;
    e.elementId = id;
    // The item has not been changed at this point and still holds the id and the place of the
    // first declaration, so the handler can show both.
    e.previousElementId = item->elementId;
    e.declarationFile = ctx->declarationFile;
    e.declarationLine = ctx->declarationLine;
    e.previousDeclarationFile = item->declarationFile;
    e.previousDeclarationLine = item->declarationLine;
    ctx->errorHandler.errorHandlerFunction(e);
}

// An id seen for the first time: its item is built in the next free slot and ends its bucket's
// chain (after last, or as the bucket's head when last is -1).
[[gnu::noinline]] static Lyt_LayoutElementHashMapItem* lyt__add_new_item(Lyt_Context* ctx, const Lyt_ElementId& id, Lyt_LayoutElement* element,
                                                                         u32 idAlias, u32 bucket, i32 last) {
    Lyt__Array<Lyt_LayoutElementHashMapItem>* items = &ctx->layoutElementsHashMapInternal;
    // The room was checked by the caller: the new item is built in its slot.
    i32 newIndex = items->length++;
    Lyt_LayoutElementHashMapItem* added = &items->internalArray[newIndex];
    lyt__zero_record(added);
    added->elementId = id;
    added->layoutElement = element;
    added->nextIndex = -1;
    // One ahead of the layout's own generation: this marks the id as declared in this layout,
    // which is what lyt__refresh_item looks at.
    added->generation = ctx->generation + 1;
    added->idAlias = idAlias;
    added->declarationFile = ctx->declarationFile;
    added->declarationLine = ctx->declarationLine;
    lyt__keep_item(element, newIndex);
    if (last == -1) ctx->layoutElementsHashMap.internalArray[bucket] = newIndex;
    else lyt__get(items, last)->nextIndex = newIndex;
    return added;
}

// Copies an id field by field: the ids made during the declaration were just stored field by field
// on the stack, and a copy of the whole record would read them back wider than they were written,
// which waits on those stores.
[[gnu::always_inline]] static inline void lyt__copy_id(Lyt_ElementId* to, const Lyt_ElementId& from) {
    to->id = from.id;
    to->offset = from.offset;
    to->baseId = from.baseId;
    to->stringId.isStaticallyAllocated = from.stringId.isStaticallyAllocated;
    to->stringId.length = from.stringId.length;
    to->stringId.chars = from.stringId.chars;
}

// The item of an id declared again: refreshed for this layout, or reported when this layout has
// declared the id already.
[[gnu::always_inline]] static inline Lyt_LayoutElementHashMapItem* lyt__refresh_item(Lyt_Context* ctx, Lyt_LayoutElementHashMapItem* item, i32 index,
                                                                                 const Lyt_ElementId& id, Lyt_LayoutElement* element, u32 idAlias) {
    // An item declared in this layout carries the generation plus one. In layout 7 the first
    // declaration writes 8, so a second finds 8 <= 7 false and is reported; in layout 8 the same
    // item passes again.
    if (item->generation <= ctx->generation) [[likely]] {
        lyt__keep_item(element, index);
        lyt__copy_id(&item->elementId, id);
        item->idAlias = idAlias;
        item->generation = ctx->generation + 1;
        item->layoutElement = element;
        // Hover callbacks do not carry over, so the client has to call Lyt_OnHover again in each
        // layout.
        item->onHoverFunction = nullptr;
        item->hoverFunctionUserData = 0;
        item->declarationFile = ctx->declarationFile;
        item->declarationLine = ctx->declarationLine;
        return item;
    }
    // The item stays with the first element that declared the id. The second element is still laid
    // out, but a lookup by id does not lead to it.
    lyt__report_duplicate_id(ctx, id, item);
    lyt__keep_item(element, index);
    return item;
}

// Inlined into the declaration calls. A layout mostly declares the ids of the last one in the
// same order, so an id's item is most often the one after the item of the element appended
// before it; an item is made only for an id no item holds, so an item holding the id is the one
// the walk of its bucket would find. Otherwise the walk finds it, at the head of its bucket
// most of the time.
[[gnu::always_inline]] static inline Lyt_LayoutElementHashMapItem* Lyt__AddHashMapItem(const Lyt_ElementId& id, Lyt_LayoutElement* element, u32 idAlias) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt__Array<Lyt_LayoutElementHashMapItem>* items = &ctx->layoutElementsHashMapInternal;
    // Null when the table is full, with its last slot unused. The element is then laid out and
    // drawn all the same, but has no item, so hit tests and lookups by id do not find it.
    if (items->length >= items->capacity - 1 || ctx->layoutElementsHashMap.capacity <= 0) return nullptr;
    const Lyt_LayoutElement* elements = ctx->layoutElements.internalArray;
    // hashItem is the item's index plus one, so the value of the element before is already the
    // index of the item after it: if that element's item is 4, it holds 5, and slot 5 is tried.
    // The first element, or one outside the array, tries slot 0.
    const i32 guess = element > elements && element < elements + ctx->layoutElements.length ? (i32)element[-1].hashItem : 0;
    if (guess < items->length && items->internalArray[guess].elementId.id == id.id) [[likely]] {
        return lyt__refresh_item(ctx, &items->internalArray[guess], guess, id, element, idAlias);
    }
    u32 bucket = lyt__mod(&ctx->elementBuckets, id.id, (u32)ctx->layoutElementsHashMap.capacity);
    i32 index = ctx->layoutElementsHashMap.internalArray[bucket];
    i32 last = -1;
    // last ends up at the tail of the chain, where lyt__add_new_item hangs the new item. It stays
    // -1 when the bucket is empty.
    for (i32 guard = 0; index != -1 && guard <= items->length; guard++) {
        if ((u32)index >= (u32)items->length) [[unlikely]] {
            lyt__array_fault();
            break;
        }
        Lyt_LayoutElementHashMapItem* item = &items->internalArray[index];
        if (item->elementId.id == id.id) return lyt__refresh_item(ctx, item, index, id, element, idAlias);
        last = index;
        index = item->nextIndex;
    }
    return lyt__add_new_item(ctx, id, element, idAlias, bucket, last);
}

// The element `fromTop` places below the top of the open stack. The stack only holds indexes of
// appended elements, so the checked lookups run only when the stack is too short.
[[gnu::cold, gnu::noinline]] static Lyt_LayoutElement* lyt__open_element_checked(i32 fromTop) {
    Lyt_Context* ctx = lyt__current_context;
    return lyt__get(&ctx->layoutElements, lyt__top(&ctx->openLayoutElementStack, fromTop));
}

[[gnu::always_inline]] static inline Lyt_LayoutElement* lyt__open_at(Lyt_Context* ctx, i32 fromTop) {
    const Lyt__Array<i32>& stack = ctx->openLayoutElementStack;
    i32 at = stack.length - 1 - fromTop;
    if (at >= 0) [[likely]] {
        i32 index = stack.internalArray[at];
        if ((u32)index < (u32)ctx->layoutElements.length) [[likely]] return &ctx->layoutElements.internalArray[index];
    }
    return lyt__open_element_checked(fromTop);
}

// The element on top of the open stack; asked for on every declaration step.
[[gnu::always_inline]] static inline Lyt_LayoutElement* lyt__open_element(void) { return lyt__open_at(lyt__current_context, 0); }

Lyt_LayoutElement* Lyt__GetOpenLayoutElement(void) { return lyt__open_element(); }

[[gnu::always_inline]] static inline Lyt_LayoutElement* lyt__open_parent(void) { return lyt__open_at(lyt__current_context, 1); }

u32 Lyt__GetParentElementId(void) { return lyt__open_parent()->id; }

// configTypes: bit t for type t below 9, bit 9 set once the engine keeps the bits (an element
// built elsewhere has none, and its slice is searched).
#define LYT__CONFIG_TYPES_KEPT (1u << 9)

// False is certain: the bits are kept and this type's bit is clear. True only means that the slice
// has to be searched, which is why lyt__find_config goes on to do that.
[[gnu::always_inline]] static inline bool lyt__may_have_config(const Lyt_LayoutElement* element, Lyt__ElementConfigType type) {
    if ((u32)type >= 9) return true;
    return (element->configTypes & (LYT__CONFIG_TYPES_KEPT | 1u << type)) != LYT__CONFIG_TYPES_KEPT;
}

// Inlined into the passes; the two functions below are the callable forms.
[[gnu::always_inline]] static inline void* lyt__find_config(const Lyt_LayoutElement* element, Lyt__ElementConfigType type) {
    if (!lyt__may_have_config(element, type)) return nullptr;
    for (i32 i = 0; i < element->elementConfigs.length; i++) {
        Lyt_ElementConfig* c = &element->elementConfigs.internalArray[i];
        // The configurations are held as a union of pointers, so the caller must cast the result
        // to the record that belongs to the type it asked for.
        if (c->type == type) return c->config.pointer;
    }
    return nullptr;
}

// Kept bits are exact: a bit is set only once its configuration is in the slice.
[[gnu::always_inline]] static inline bool lyt__has_config(const Lyt_LayoutElement* element, Lyt__ElementConfigType type) {
    if ((u32)type < 9 && (element->configTypes & LYT__CONFIG_TYPES_KEPT)) return (element->configTypes >> type) & 1u;
    for (i32 i = 0; i < element->elementConfigs.length; i++) {
        if (element->elementConfigs.internalArray[i].type == type) return true;
    }
    return false;
}

void* Lyt__FindElementConfigWithType(Lyt_LayoutElement* element, Lyt__ElementConfigType type) { return lyt__find_config(element, type); }

bool Lyt__ElementHasConfig(Lyt_LayoutElement* element, Lyt__ElementConfigType type) { return lyt__has_config(element, type); }

// Appends {type, config} to the configurations of e, the open element; false (reported) when
// the array is full.
[[gnu::always_inline]] static inline bool lyt__attach(Lyt_Context* ctx, Lyt_LayoutElement* e, void* config, Lyt__ElementConfigType type) {
    // An element's slice began at the end of this array, and only its length grows here. Nothing
    // may be appended for another element in between, or the slice would take in a foreign entry.
    Lyt__Array<Lyt_ElementConfig>* configs = &ctx->elementConfigs;
    if (!Lyt__Array_AddCapacityCheck(configs->length, configs->capacity)) return false;
    Lyt_ElementConfig* slot = &configs->internalArray[configs->length++];
    slot->type = type;
    slot->config.pointer = config;
    e->elementConfigs.length++;
    // Set after the entry is in place, and not set at all when the array was full, so that the
    // bits agree with the slice.
    if ((u32)type < 9) e->configTypes |= 1u << type;
    return true;
}

// After an element overflow nothing more is stored, since that layout is given up, and the caller
// gets the default record to work with.
template <typename T>
static T* lyt__store(Lyt__Array<T>* a, const T& config) {
    if (lyt__current_context->booleanWarnings.maxElementsExceeded) return lyt__default_record<T>();
    return lyt__add(a, config);
}

// The stored copy lasts until the next begin. Lyt__OpenTextElement keeps only the pointer it is
// given, so a configuration made on the stack should pass through here first.
Lyt_TextElementConfig* Lyt__StoreTextElementConfig(Lyt_TextElementConfig config) {
    return lyt__store(&lyt__current_context->textElementConfigs, config);
}

// Works out only the side that is missing: with a ratio of 2, a width of 100 and height 0 become
// 100 by 50. When both sides are known, or neither is, nothing changes here, and the final layout
// settles the ratio.
static void lyt__update_aspect_ratio_box(Lyt_LayoutElement* e) {
    Lyt_AspectRatioElementConfig* a = (Lyt_AspectRatioElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_ASPECT);
    if (!a || a->aspectRatio == 0) return;
    if (e->dimensions.width != 0 && e->dimensions.height == 0) e->dimensions.height = e->dimensions.width / a->aspectRatio;
    else if (e->dimensions.width == 0 && e->dimensions.height != 0) e->dimensions.width = e->dimensions.height * a->aspectRatio;
}

// Appends a zeroed element as a child-to-be of the open element. Refused (and the
// layout switched to the overflow text) when the element array is one short of
// full, or when the parent's child count would leave its 16-bit range.
[[gnu::always_inline]] static inline i32 lyt__append_element(void) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded || ctx->layoutElements.length >= ctx->layoutElements.capacity - 1) {
        ctx->booleanWarnings.maxElementsExceeded = true;
        return -1;
    }
    // The count is held in 16 bits and one more child would wrap it to 0. The layout is given up
    // instead.
    if (ctx->openLayoutElementStack.length > 0 && lyt__open_element()->childrenOrTextContent.children.length == 0xFFFF) {
        ctx->booleanWarnings.maxElementsExceeded = true;
        return -1;
    }
    // The room was checked above: the element is cleared in its slot.
    i32 index = ctx->layoutElements.length++;
    Lyt_LayoutElement* e = &ctx->layoutElements.internalArray[index];
    lyt__zero_record(e);
    e->configTypes = LYT__CONFIG_TYPES_KEPT;
    // The innermost clipping element around the new one, or 0 for none. It is noted now because
    // the stack is gone by the time hit tests ask for it; a floating element replaces it later
    // with its own choice.
    i32 clipId = ctx->openClipElementStack.length > 0 ? ctx->openClipElementStack.internalArray[ctx->openClipElementStack.length - 1] : 0;
    // The clip ids have the element array's capacity, so the index is in range.
    Lyt__Array<i32>* clipIds = &ctx->layoutElementClipElementIds;
    if (index < clipIds->capacity) [[likely]] {
        clipIds->internalArray[index] = clipId;
        if (index >= clipIds->length) clipIds->length = index + 1;
    } else {
        lyt__set(clipIds, index, clipId);
    }
    return index;
}

// Held until the next element is configured, which copies the site into its id item and clears it.
// The file text is kept by pointer and must outlive the item.
void Lyt__SetDeclarationSite(const char* file, i32 line) {
    lyt__current_context->declarationFile = file;
    lyt__current_context->declarationLine = line;
}

// The new element has neither id nor layout until it is configured. A refused one is not pushed,
// but the overflow flag then has the configure and close calls return early too, so the client's
// calls still pair up.
void Lyt__OpenElement(void) {
    i32 index = lyt__append_element();
    if (index < 0) return;
    lyt__add(&lyt__current_context->openLayoutElementStack, index);
}

static void Lyt__AttachId(Lyt_ElementId id) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return;
    Lyt_LayoutElement* e = lyt__open_element();
    // The element may already have an anonymous id, given by a query such as Lyt_Hovered before it
    // was configured. That id is kept as the alias, so what was recorded under it still reaches
    // the element.
    u32 alias = e->id;
    e->id = id.id;
    Lyt__AddHashMapItem(id, e, alias);
    lyt__set(&ctx->layoutElementIdStrings, ctx->layoutElements.length - 1, id.stringId);
}

// An id string that is empty, appended for elements without a declared id.
[[gnu::always_inline]] static inline void lyt__add_empty_id_string(Lyt_Context* ctx) {
    Lyt__Array<Lyt_String>* strings = &ctx->layoutElementIdStrings;
    if (!Lyt__Array_AddCapacityCheck(strings->length, strings->capacity)) return;
    Lyt_String* slot = &strings->internalArray[strings->length++];
    slot->isStaticallyAllocated = false;
    slot->length = 0;
    slot->chars = nullptr;
}

// The id comes from the parent's id and the number of children it has so far, so an element in the
// same place gets the same id in the next layout and keeps its state. A sibling added before it
// shifts the ids of those that follow.
[[gnu::always_inline]] static inline void lyt__generate_anonymous_id(Lyt_LayoutElement* e) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt_LayoutElement* parent = lyt__open_parent();
    const Lyt_ElementId id = lyt__hash_number(parent->childrenOrTextContent.children.length, parent->id);
    e->id = id.id;
    Lyt__AddHashMapItem(id, e, 0);
    lyt__add_empty_id_string(ctx);
}

static void Lyt__GenerateIdForAnonymousElement(Lyt_LayoutElement* e) { lyt__generate_anonymous_id(e); }

// Multiplies the opacities from the open element's parent down to the bottom of the stack: inside
// 0.5 and 0.8 the answer is 0.4. The open element's own opacity is left out and comes in when its
// node is opened.
f32 Lyt__OpenAncestorsOpacity(void) {
    Lyt_Context* ctx = lyt__current_context;
    f32 product = 1;
    for (i32 i = ctx->openLayoutElementStack.length - 2; i >= 0; i--) {
        product *= Lyt__ElementOpacity(lyt__get(&ctx->layoutElements, ctx->openLayoutElementStack.internalArray[i]));
    }
    return product;
}

// A zero matrix stands for the identity.
static bool lyt__matrix_is_identity(Lyt_Matrix2x2 M) {
    // A matrix of four zeros comes from a declaration that was only cleared. Taken literally it
    // would squash the element to a point.
    return (M.a == 1 && M.b == 0 && M.c == 0 && M.d == 1) || (M.a == 0 && M.b == 0 && M.c == 0 && M.d == 0);
}

// True when the transform moves nothing: both of the element's transforms are then the identity.
static bool lyt__element_transform_is_neutral(const Lyt_ElementTransform& t) {
    return lyt__matrix_is_identity(t.matrix) && t.scaleX == 1 && t.scaleY == 1 && t.translateX == 0 && t.translateY == 0;
}

// Elements that may be a wrapping or baseline-aligned row are listed in the scratch index list
// as they are configured, so that the row passes visit only them. An element configured out of
// declaration order (or twice, around another) gives the list up: length -1 has the passes look
// at every element, as does a full list.
static void lyt__note_row(Lyt_Context* ctx, i32 index) {
    Lyt__Array<i32>* rows = &ctx->reusableElementIndexBuffer;
    if (rows->length < 0) return;
    // Entries rise strictly, which is how a late or nested configuration shows itself. The same
    // element configured twice in a row is kept once.
    if (rows->length > 0 && rows->internalArray[rows->length - 1] >= index) {
        if (rows->internalArray[rows->length - 1] != index) rows->length = -1;
        return;
    }
    if (rows->length >= rows->capacity) {
        rows->length = -1;
        return;
    }
    rows->internalArray[rows->length++] = index;
}

// Copies the declaration into the layout's arrays and hangs the parts that are in use on the
// element. The order matters: the floating part comes before the id, because an unnamed floating
// element gets its id there, and the clip part comes after it, because scroll containers are kept
// by id.
[[gnu::always_inline]] static inline void lyt__configure_open_element(const Lyt_ElementDeclaration* d) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return;
    Lyt_LayoutElement* e = lyt__open_element();
    i32 elementIndex = lyt__top(&ctx->openLayoutElementStack, 0);

    // Built in its slot; a full array (reported) leaves the element the zeroed default record.
    Lyt__Array<Lyt_LayoutConfig>* layouts = &ctx->layoutConfigs;
    Lyt_LayoutConfig unstored;
    Lyt_LayoutConfig* slot = Lyt__Array_AddCapacityCheck(layouts->length, layouts->capacity) ? &layouts->internalArray[layouts->length++] : nullptr;
    Lyt_LayoutConfig& layout = slot ? *slot : unstored;
    layout = d->layout;
    // A border that is no overlay takes room inside the element, so the children start within it:
    // padding 8 with a left border of 2 gives 10.
    if (!d->border.overlay) {
        layout.padding.left = (u16)(layout.padding.left + d->border.width.left);
        layout.padding.right = (u16)(layout.padding.right + d->border.width.right);
        layout.padding.top = (u16)(layout.padding.top + d->border.width.top);
        layout.padding.bottom = (u16)(layout.padding.bottom + d->border.width.bottom);
    }
    Lyt_Padding m = layout.margin;
    // A margin is kept as extra padding, and lyt__visit_down later draws the box smaller by the
    // same amount. Fixed sizes grow to make up for it: a width of 100 with margins of 5 on both
    // sides is laid out as 110 and drawn as 100.
    if (m.left || m.right || m.top || m.bottom) {
        layout.padding.left = (u16)(layout.padding.left + m.left);
        layout.padding.right = (u16)(layout.padding.right + m.right);
        layout.padding.top = (u16)(layout.padding.top + m.top);
        layout.padding.bottom = (u16)(layout.padding.bottom + m.bottom);
        if (layout.sizing.width.type == LYT_SIZING_FIXED) {
            layout.sizing.width.min += (f32)(m.left + m.right);
            layout.sizing.width.max += (f32)(m.left + m.right);
        }
        if (layout.sizing.height.type == LYT_SIZING_FIXED) {
            layout.sizing.height.min += (f32)(m.top + m.bottom);
            layout.sizing.height.max += (f32)(m.top + m.bottom);
        }
    }
    e->layoutConfig = slot ? slot : lyt__default_record<Lyt_LayoutConfig>();
    if (layout.layoutDirection == LYT_LEFT_TO_RIGHT_WRAP ||
        (layout.childAlignment.y == LYT_ALIGN_Y_BASELINE && layout.sizing.height.type == LYT_SIZING_FIT)) {
        lyt__note_row(ctx, elementIndex);
    }
    // Fewer than three points enclose no area, so such a path is ignored. Only the pointer is
    // kept, and it is read when the trees are placed, so the path must live until Lyt_EndLayout
    // returns.
    e->clipPath = (d->clipPath && d->clipPath->count >= 3) ? d->clipPath : nullptr;
    // Percentages are fractions, 0.5 for half of the parent. A value above 1 is reported but still
    // used as given.
    if ((layout.sizing.width.type == LYT_SIZING_PERCENT && layout.sizing.width.percent > 1.0f) ||
        (layout.sizing.height.type == LYT_SIZING_PERCENT && layout.sizing.height.percent > 1.0f)) {
        lyt__report(ctx, LYT_ERROR_TYPE_PERCENTAGE_OVER_1, LYT_MSG_PERCENTAGE_OVER_1);
    }
    // The slice starts at the array's present end and is filled by lyt__attach. Configuring an
    // element again starts a fresh slice, and the old entries are no longer reached.
    e->elementConfigs.internalArray = ctx->elementConfigs.internalArray + ctx->elementConfigs.length;
    e->elementConfigs.length = 0;
    e->configTypes = LYT__CONFIG_TYPES_KEPT;
    e->transformed = 0;

    if (d->transformEnabled && d->skewClamped) {
        Lyt_ErrorData err;
        memset(&err, 0, sizeof(err));
        err.errorType = LYT_ERROR_TYPE_SKEW_CLAMPED;
        err.errorText = lyt__str(LYT_MSG_SKEW_CLAMPED);
        err.userData = ctx->errorHandler.userData;
        err.elementId = d->id;
        ctx->errorHandler.errorHandlerFunction(err);
    }

    static const Lyt_CornerRadius zeroRadius = {0, 0, 0, 0};
    bool hasRadius = memcmp(&d->cornerRadius, &zeroRadius, sizeof(zeroRadius)) != 0;
    // Elements without any of these get no shared record, which spares memory and the search for
    // it. Readers take its absence as opacity 1, no background and no transform, so a new field
    // here needs a neutral value for those readers too.
    if (d->backgroundColor.a > 0 || hasRadius || d->userData || d->opacityEnabled || d->transformEnabled) {
        // Built in its slot; a full array hands out the neutral default record instead.
        Lyt__Array<Lyt_SharedElementConfig>* configs = &ctx->sharedElementConfigs;
        Lyt_SharedElementConfig* shared;
        if (Lyt__Array_AddCapacityCheck(configs->length, configs->capacity)) {
            shared = &configs->internalArray[configs->length++];
            // Every field is written.
            shared->backgroundColor = d->backgroundColor.a > 0 ? d->backgroundColor : Lyt_Color{0, 0, 0, 0};
            shared->cornerRadius = d->cornerRadius;
            shared->userData = d->userData;
            shared->opacity = d->opacityEnabled ? d->opacity : 1.0f;
            shared->transform = LYT__NEUTRAL_TRANSFORM;
            if (d->transformEnabled) {
                shared->transform = d->transform;
                const Lyt_Matrix2x2& mx = d->transform.matrix;
                if (mx.a == 0 && mx.b == 0 && mx.c == 0 && mx.d == 0) shared->transform.matrix = LYT__NEUTRAL_TRANSFORM.matrix;
            }
        } else {
            shared = lyt__default_record<Lyt_SharedElementConfig>();
        }
        // Without transformEnabled the stored transform is the neutral one.
        if (lyt__attach(ctx, e, shared, LYT__ELEMENT_CONFIG_TYPE_SHARED) && d->transformEnabled) {
            e->transformed = !lyt__element_transform_is_neutral(shared->transform);
        }
    }
    if (d->image.imageData) {
        lyt__attach(ctx, e, lyt__store(&ctx->imageElementConfigs, d->image), LYT__ELEMENT_CONFIG_TYPE_IMAGE);
    }
    if (d->aspectRatio.aspectRatio > 0) {
        lyt__attach(ctx, e, lyt__store(&ctx->aspectRatioElementConfigs, d->aspectRatio), LYT__ELEMENT_CONFIG_TYPE_ASPECT);
        // Listed so that the final layout can correct the two sides of these elements without
        // walking through all of them.
        lyt__add(&ctx->aspectRatioElementIndexes, ctx->layoutElements.length - 1);
    }

    Lyt_ElementId id = d->id;
    if (d->floating.attachTo != LYT_ATTACH_TO_NONE) {
        Lyt_FloatingElementConfig floating = d->floating;
        Lyt_LayoutElement* parent = lyt__open_parent();
        i16 z = floating.zIndex;
        // A floating element is not drawn beneath the floating one it was declared in: inside z 5,
        // a z of 2 becomes 5 while 7 stays 7. The search stops at the nearest one, because that
        // one was raised in the same way when it was configured.
        for (i32 i = ctx->openLayoutElementStack.length - 2; i >= 0; i--) {
            Lyt_LayoutElement* a = lyt__get(&ctx->layoutElements, ctx->openLayoutElementStack.internalArray[i]);
            Lyt_FloatingElementConfig* f = (Lyt_FloatingElementConfig*)lyt__find_config(a, LYT__ELEMENT_CONFIG_TYPE_FLOATING);
            if (f) {
                if (f->zIndex > z) z = f->zIndex;
                break;
            }
        }
        u32 parentId = 0;
        u32 clipId = 0;
        if (floating.attachTo == LYT_ATTACH_TO_PARENT) {
            parentId = parent->id;
            clipId = ctx->openClipElementStack.length > 0 ? (u32)lyt__top(&ctx->openClipElementStack, 0) : 0;
        } else if (floating.attachTo == LYT_ATTACH_TO_ELEMENT_WITH_ID) {
            parentId = floating.parentId;
            // The parent can be any id already in the table, from this layout or an earlier one.
            // An id that is not known yet is reported; the tree is still made, with no parent box
            // to lean on.
            Lyt_LayoutElementHashMapItem* item = Lyt__GetHashMapItem(floating.parentId);
            if (lyt__is_default_item(item)) {
                lyt__report(ctx, LYT_ERROR_TYPE_FLOATING_CONTAINER_PARENT_NOT_FOUND, LYT_MSG_FLOATING_PARENT_NOT_FOUND);
            } else {
                ptrdiff_t at = item->layoutElement - ctx->layoutElements.internalArray;
                bool inRange = item->layoutElement && at >= 0 && at < ctx->layoutElementClipElementIds.length;
                clipId = inRange ? (u32)ctx->layoutElementClipElementIds.internalArray[at] : 0;
            }
        } else if (floating.attachTo == LYT_ATTACH_TO_ROOT) {
            parentId = Lyt__HashString(lyt__str(LYT__ROOT_CONTAINER_NAME), 0, 0).id;
        }
        // The number of trees serves as the offset, so the id holds from layout to layout only
        // while the floating elements keep their order. Name those whose state matters.
        if (id.id == 0) id = Lyt__HashString(lyt__str(LYT__FLOATING_CONTAINER_NAME), (u32)ctx->layoutElementTreeRoots.length, 0);
        if (floating.clipTo == LYT_CLIP_TO_NONE) clipId = 0;
        // Replaces the clip id noted when the element was appended, since a floating element need
        // not be clipped where it was declared. Pushing it as well passes the choice on to
        // everything declared inside; closing the element pops it.
        lyt__set(&ctx->layoutElementClipElementIds, elementIndex, (i32)clipId);
        lyt__add(&ctx->openClipElementStack, (i32)clipId);
        // The tree is placed apart from the element it was declared in, so what it inherits must
        // travel with it. The opacity of the open ancestors is stored here, as nothing will hand
        // it down later.
        Lyt__LayoutElementTreeRoot root = {elementIndex, parentId, clipId, z, Lyt__OpenAncestorsOpacity()};
        lyt__add(&ctx->layoutElementTreeRoots, root);
        floating.parentId = parentId;
        floating.zIndex = z;
        lyt__attach(ctx, e, lyt__store(&ctx->floatingElementConfigs, floating), LYT__ELEMENT_CONFIG_TYPE_FLOATING);
    }
    if (d->custom.customData) {
        lyt__attach(ctx, e, lyt__store(&ctx->customElementConfigs, d->custom), LYT__ELEMENT_CONFIG_TYPE_CUSTOM);
    }
    // A declared id wins. Otherwise an element that got an anonymous id from an earlier query
    // keeps it, and only one still without an id gets one now.
    if (id.id != 0) Lyt__AttachId(id);
    else if (e->id == 0) lyt__generate_anonymous_id(e);
    // Cleared so that the next element, if it comes without a site, is not reported with this
    // one's.
    ctx->declarationFile = nullptr;
    ctx->declarationLine = 0;

    if (d->clip.horizontal || d->clip.vertical) {
        lyt__attach(ctx, e, lyt__store(&ctx->clipElementConfigs, d->clip), LYT__ELEMENT_CONFIG_TYPE_CLIP);
        // Its own id goes on the stack, so the elements declared inside note it as their clip. An
        // element that both floats and clips has pushed two entries by now.
        lyt__add(&ctx->openClipElementStack, (i32)e->id);
        Lyt__ScrollContainerDataInternal* found = nullptr;
        for (i32 i = 0; i < ctx->scrollContainerDatas.length; i++) {
            Lyt__ScrollContainerDataInternal* s = &ctx->scrollContainerDatas.internalArray[i];
            // Scroll state lives on between layouts by id, while the element pointer is new each
            // time and must be renewed here. openThisFrame tells Lyt_UpdateScrollContainers that
            // the container is still in use.
            if (s->elementId == e->id) {
                s->layoutElement = e;
                s->openThisFrame = true;
                if (!found) found = s;
            }
        }
        // A full table leaves the element clipping without scrolling for this layout.
        if (!found && ctx->scrollContainerDatas.length < ctx->scrollContainerDatas.capacity) {
            Lyt__ScrollContainerDataInternal s;
            memset(&s, 0, sizeof(s));
            s.layoutElement = e;
            s.scrollOrigin = {-1, -1};
            s.elementId = e->id;
            s.openThisFrame = true;
            found = lyt__add(&ctx->scrollContainerDatas, s);
        }
        // With external handling the client's position replaces the stored one in each layout, so
        // momentum worked out here has no lasting effect.
        if (found && ctx->externalScrollHandlingEnabled && lyt__query_scroll_offset) {
            found->scrollPosition = lyt__query_scroll_offset(found->elementId, ctx->queryScrollOffsetUserData);
        }
    }
    static const Lyt_BorderWidth zeroWidth = {0, 0, 0, 0, 0};
    if (memcmp(&d->border.width, &zeroWidth, sizeof(zeroWidth)) != 0) {
        lyt__attach(ctx, e, lyt__store(&ctx->borderElementConfigs, d->border), LYT__ELEMENT_CONFIG_TYPE_BORDER);
    }
    e->pointerMode = d->pointerMode;
}

void Lyt__ConfigureOpenElementPtr(const Lyt_ElementDeclaration* d) { lyt__configure_open_element(d); }

void Lyt__ConfigureOpenElement(Lyt_ElementDeclaration declaration) { lyt__configure_open_element(&declaration); }

// A closed element's size along one axis: percentages wait for the parent, the rest
// keep to the sizing's bounds (an unbounded maximum is recorded as the largest float).
[[gnu::always_inline]] static inline void lyt__clamp_axis(Lyt_SizingAxis* ax, f32* size, f32* minSize, bool isDefault) {
    if (ax->type == LYT_SIZING_PERCENT) {
        *size = 0;
        return;
    }
    // An unbounded maximum is written back because the sizing passes compare with it directly. The
    // shared default layout is left alone, as other elements use it too; for that one only hi is
    // unbounded.
    if (ax->max <= 0 && !isDefault) ax->max = LYT__MAX_FLOAT;
    f32 hi = ax->max <= 0 ? LYT__MAX_FLOAT : ax->max;
    *size = lyt__fmin(lyt__fmax(*size, ax->min), hi);
    *minSize = lyt__fmin(lyt__fmax(*minSize, ax->min), hi);
}

// Sizes the open element from its children, which are all closed by now, takes it off the stack
// and hands it to its parent. Two sizes come out: dimensions, what the content asks for, and
// minDimensions, the least that the shrinking passes may leave.
[[gnu::always_inline]] static inline void lyt__close_open_element(void) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return;
    Lyt_LayoutElement* e = lyt__open_element();
    Lyt_LayoutConfig* lc = e->layoutConfig ? e->layoutConfig : &lyt__default_layout_config;
    bool clipH = false, clipV = false;
    if (lyt__may_have_config(e, LYT__ELEMENT_CONFIG_TYPE_FLOATING) || lyt__may_have_config(e, LYT__ELEMENT_CONFIG_TYPE_CLIP)) {
        for (i32 i = 0; i < e->elementConfigs.length; i++) {
            Lyt_ElementConfig* c = &e->elementConfigs.internalArray[i];
            if (c->type == LYT__ELEMENT_CONFIG_TYPE_FLOATING) {
                lyt__pop(&ctx->openClipElementStack);
            } else if (c->type == LYT__ELEMENT_CONFIG_TYPE_CLIP) {
                clipH = c->config.clipElementConfig->horizontal;
                clipV = c->config.clipElementConfig->vertical;
                lyt__pop(&ctx->openClipElementStack);
                // The clip entry is attached after the floating one, so by the time it is met both
                // pops have been made and the search can end.
                break;
            }
        }
    }
    f32 L = (f32)(lc->padding.left + lc->padding.right);
    f32 T = (f32)(lc->padding.top + lc->padding.bottom);
    i32 count = e->childrenOrTextContent.children.length;
    // Children recorded beyond what the buffer holds would sit below its start.
    if (count > ctx->layoutElementChildrenBuffer.length) count = ctx->layoutElementChildrenBuffer.length;
    // The children are the last count entries of the buffer, since nested elements removed their
    // own when they closed. With [1, 4, 5] and two children, 4 and 5 are taken, [1] is left, and
    // the closing element is then added after it.
    i32 first = ctx->layoutElementChildrenBuffer.length - count;
    e->childrenOrTextContent.children.elements = ctx->layoutElementChildren.internalArray + ctx->layoutElementChildren.length;
    // Gaps lie only between children: three children with a gap of 8 add 16, and one child adds
    // nothing.
    f32 G = (f32)lc->childGap * (f32)(count > 1 ? count - 1 : 0);
    Lyt_LayoutDirection dir = lc->layoutDirection;
    Lyt_Dimensions size = {0, 0, 0}, minSize = {0, 0, 0};
    if (dir == LYT_LEFT_TO_RIGHT || dir == LYT_LEFT_TO_RIGHT_WRAP) {
        size.width = L + G;
        // A wrapping row can break after each child, so its least width takes in no gaps and only
        // the widest of its children.
        minSize.width = dir == LYT_LEFT_TO_RIGHT ? L + G : L;
    } else if (dir == LYT_TOP_TO_BOTTOM) {
        size.height = T + G;
        minSize.height = T + G;
    } else {
        // In the remaining direction the children lie on top of each other, so the largest one
        // decides on both axes and gaps do not count.
        size.width = minSize.width = L;
        size.height = minSize.height = T;
    }
    i32 stored = 0;
    Lyt__Array<i32>* kept = &ctx->layoutElementChildren;
    const i32* ids = ctx->layoutElementChildrenBuffer.internalArray + first;
    // Every buffered index names an element appended before it.
    Lyt_LayoutElement* elements = ctx->layoutElements.internalArray;
    // With room for every child the ids are copied in one go; otherwise each is
    // added (and each refusal reported) one by one.
    if (count > 0 && kept->capacity - kept->length > count) {
        i32* to = kept->internalArray + kept->length;
        for (i32 i = 0; i < count; i++) to[i] = ids[i];
        kept->length += count;
        stored = count;
    } else {
        for (i32 i = 0; i < count; i++) {
            if (lyt__add(kept, ids[i]) != lyt__default_address<i32>()) stored++;
        }
    }
    if (dir == LYT_LEFT_TO_RIGHT || dir == LYT_LEFT_TO_RIGHT_WRAP) {
        for (i32 i = 0; i < count; i++) {
            const Lyt_LayoutElement* c = &elements[ids[i]];
            f32 cw = c->dimensions.width, ch = c->dimensions.height;
            f32 cmw = c->minDimensions.width, cmh = c->minDimensions.height;
            size.width += cw;
            if (ch + T > size.height) size.height = ch + T;
            if (dir == LYT_LEFT_TO_RIGHT) {
                // Along a clipped axis the children do not hold up the minimum, so the container
                // can become smaller than its content and cut it off or scroll it.
                if (!clipH) minSize.width += cmw;
            } else if (!clipH && cmw + L > minSize.width) {
                minSize.width = cmw + L;
            }
            if (!clipV && cmh + T > minSize.height) minSize.height = cmh + T;
        }
    } else if (dir == LYT_TOP_TO_BOTTOM) {
        for (i32 i = 0; i < count; i++) {
            const Lyt_LayoutElement* c = &elements[ids[i]];
            f32 cw = c->dimensions.width, ch = c->dimensions.height;
            f32 cmw = c->minDimensions.width, cmh = c->minDimensions.height;
            size.height += ch;
            if (cw + L > size.width) size.width = cw + L;
            if (!clipV) minSize.height += cmh;
            if (!clipH && cmw + L > minSize.width) minSize.width = cmw + L;
        }
    } else {
        for (i32 i = 0; i < count; i++) {
            const Lyt_LayoutElement* c = &elements[ids[i]];
            f32 cw = c->dimensions.width, ch = c->dimensions.height;
            f32 cmw = c->minDimensions.width, cmh = c->minDimensions.height;
            if (cw + L > size.width) size.width = cw + L;
            if (ch + T > size.height) size.height = ch + T;
            if (!clipH && cmw + L > minSize.width) minSize.width = cmw + L;
            if (!clipV && cmh + T > minSize.height) minSize.height = cmh + T;
        }
    }
    e->childrenOrTextContent.children.length = (u16)stored;
    // Gives the children's places back, which leaves the parent's own earlier children at the end
    // of the buffer again.
    ctx->layoutElementChildrenBuffer.length = first;

    bool isDefault = lc == &lyt__default_layout_config;
    lyt__clamp_axis(&lc->sizing.width, &size.width, &minSize.width, isDefault);
    lyt__clamp_axis(&lc->sizing.height, &size.height, &minSize.height, isDefault);
    e->dimensions = size;
    e->minDimensions = minSize;
    if (lyt__may_have_config(e, LYT__ELEMENT_CONFIG_TYPE_ASPECT)) lyt__update_aspect_ratio_box(e);

    bool floating = lyt__has_config(e, LYT__ELEMENT_CONFIG_TYPE_FLOATING);
    i32 closing = lyt__pop(&ctx->openLayoutElementStack);
    // A floating element is the root of its own tree and takes no room in its parent. The length
    // test keeps the root from becoming its own child: its index lies twice at the bottom of the
    // stack, so one entry is left after it closes.
    if (!floating && ctx->openLayoutElementStack.length > 1) {
        lyt__open_element()->childrenOrTextContent.children.length++;
        Lyt__Array<i32>* buffer = &ctx->layoutElementChildrenBuffer;
        if (Lyt__Array_AddCapacityCheck(buffer->length, buffer->capacity)) buffer->internalArray[buffer->length++] = closing;
    }
}

static void lyt__close_element(void) { lyt__close_open_element(); }

// The client never closes the root: it stays open beneath everything declared, and
// a surplus close is refused instead of closing it early.
void Lyt__CloseElement(void) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return;
    // The two bottom entries both belong to the root, so a length of 2 means that nothing the
    // client opened is left to close.
    if (ctx->openLayoutElementStack.length <= 2) {
        lyt__report(ctx, LYT_ERROR_TYPE_INTERNAL_ERROR, LYT_MSG_INTERNAL_ERROR);
        return;
    }
    lyt__close_open_element();
}

// Adds a text as a leaf: it is measured, sized and closed in this one call and never goes on the
// open stack. config is kept by pointer, and so are the characters, so both must stay as they are
// at least until the render commands have been used.
void Lyt__OpenTextElement(Lyt_String text, Lyt_TextElementConfig* config) {
    Lyt_Context* ctx = lyt__current_context;
    if (text.length < 0) text.length = 0;
    i32 index = lyt__append_element();
    if (index < 0) return;
    Lyt_LayoutElement* parent = lyt__open_element();
    Lyt_LayoutElement* t = lyt__get(&ctx->layoutElements, index);
    lyt__add(&ctx->layoutElementChildrenBuffer, index);
    Lyt__MeasureTextCacheItem* m = Lyt__MeasureTextCached(&text, config);
    // Uses the child count from before this text is counted in at the end, so the first child is
    // number 0, as for other anonymous elements.
    const Lyt_ElementId id = lyt__hash_number(parent->childrenOrTextContent.children.length, parent->id);
    t->id = id.id;
    Lyt__AddHashMapItem(id, t, 0);
    Lyt_String empty = {false, 0, nullptr};
    lyt__add(&ctx->layoutElementIdStrings, empty);
    // A given line height replaces the measured one for the layout; the text itself keeps its size
    // and is centred within the line.
    f32 h = config->lineHeight > 0 ? config->lineHeight : m->unwrappedDimensions.height;
    t->dimensions = {m->unwrappedDimensions.width, h, 0};
    f32 minWidth = m->minWidth;
    // A text that may be cut off can shrink until only the ellipsis fits, not just to its widest
    // word.
    if (config->wrapMode == LYT_TEXT_WRAP_TRUNCATE_END || config->wrapMode == LYT_TEXT_WRAP_TRUNCATE_START) {
        minWidth = Lyt__MeasureEllipsisWidth(config);
    }
    t->minDimensions = {minWidth, h, 0};
    // Half of the extra line height lies above the text: a line of 24, a text of 16 and a baseline
    // of 12 give 4 + 12 = 16.
    t->baseline = (h - m->unwrappedDimensions.height) * 0.5f + m->unwrappedDimensions.baseline;
    // Built in its slot (a record built apart is copied with loads wider than the stores that
    // built it, which wait on them); a full array (reported) hands out the zeroed default record.
    Lyt__Array<Lyt__TextElementData>* texts = &ctx->textElementData;
    if (Lyt__Array_AddCapacityCheck(texts->length, texts->capacity)) {
        Lyt__TextElementData* data = &texts->internalArray[texts->length++];
        lyt__zero_record(data);
        data->text = text;
        data->preferredDimensions = m->unwrappedDimensions;
        data->elementIndex = index;
        // The item's index is noted so that wrapping can skip the lookup. For the default record
        // the field stays 0, which sends lyt__measure_text_again back to the full lookup.
        if (m >= ctx->measureTextHashMapInternal.internalArray + 1 && m < ctx->measureTextHashMapInternal.internalArray + ctx->measureTextHashMapInternal.length) {
            data->measureItem = (i32)(m - ctx->measureTextHashMapInternal.internalArray);
        }
        t->childrenOrTextContent.textElementData = data;
    } else {
        t->childrenOrTextContent.textElementData = lyt__default_record<Lyt__TextElementData>();
    }
    t->elementConfigs.internalArray = ctx->elementConfigs.internalArray + ctx->elementConfigs.length;
    Lyt_ElementConfig c;
    c.type = LYT__ELEMENT_CONFIG_TYPE_TEXT;
    c.config.textElementConfig = config;
    if (Lyt__Array_AddCapacityCheck(ctx->elementConfigs.length, ctx->elementConfigs.capacity)) {
        lyt__add(&ctx->elementConfigs, c);
        t->elementConfigs.length = 1;
        t->configTypes = LYT__CONFIG_TYPES_KEPT | 1u << LYT__ELEMENT_CONFIG_TYPE_TEXT;
    } else {
        // Without its configuration the leaf is laid out as an empty element.
        t->childrenOrTextContent.children.elements = nullptr;
        t->childrenOrTextContent.children.length = 0;
    }
    t->layoutConfig = &lyt__default_layout_config;
    t->pointerMode = parent->pointerMode;
    // Counted only now, after the id was made from the old count. The index went into the children
    // buffer at the start, and the two must agree when the parent closes.
    parent->childrenOrTextContent.children.length++;
}

// ---------------------------------------------------------------------------
// Transforms and opacity

Lyt_Vector2 Lyt__TransformPoint(Lyt_Transform2D t, Lyt_Vector2 p) {
    // The matrix is applied first and the shift added last, so m4 and m5 are in the units of the
    // result.
    return {t.m0 * p.x + t.m2 * p.y + t.m4, t.m1 * p.x + t.m3 * p.y + t.m5};
}

// Most transforms handed down the tree are copies of the identity: their bits say so at once,
// and anything else (a negative zero among them) is compared value by value.
[[gnu::always_inline]] static inline bool lyt__transform_is_identity(const Lyt_Transform2D& t) {
    u64 a, b, c, x, y, z;
    memcpy(&a, &t.m0, 8);
    memcpy(&b, &t.m2, 8);
    memcpy(&c, &t.m4, 8);
    memcpy(&x, &LYT__IDENTITY.m0, 8);
    memcpy(&y, &LYT__IDENTITY.m2, 8);
    memcpy(&z, &LYT__IDENTITY.m4, 8);
    if (((a ^ x) | (b ^ y) | (c ^ z)) == 0) return true;
    return t.m0 == 1 && t.m1 == 0 && t.m2 == 0 && t.m3 == 1 && t.m4 == 0 && t.m5 == 0;
}

bool Lyt__TransformIsIdentity(Lyt_Transform2D t) { return lyt__transform_is_identity(t); }

// When the answer is false, out has not been written, so callers must bring a value of their own.
bool Lyt__InvertTransform(Lyt_Transform2D t, Lyt_Transform2D* out) {
    f32 det = t.m0 * t.m3 - t.m2 * t.m1;
    // The determinant is weighed against the size of the matrix rather than a constant, so a
    // strong but even reduction still has an inverse: a scale of 0.001 gives 0.000001 against a
    // bound of about 1e-12. A scale of 0 gives 0 against 0 and is refused.
    if (fabsf(det) <= (fabsf(t.m3) + fabsf(t.m2)) * (fabsf(t.m0) + fabsf(t.m1)) * 1e-6f) return false;
    out->m0 = t.m3 / det;
    out->m1 = -t.m1 / det;
    out->m2 = -t.m2 / det;
    out->m3 = t.m0 / det;
    out->m4 = (t.m2 * t.m5 - t.m3 * t.m4) / det;
    out->m5 = (t.m1 * t.m4 - t.m0 * t.m5) / det;
    return true;
}

// The result applies i first and o after it, so a parent's transform is passed as o. Swapping the
// two changes the result as soon as a scale or rotation meets a shift.
Lyt_Transform2D Lyt__ComposeTransforms(Lyt_Transform2D o, Lyt_Transform2D i) {
    if (lyt__transform_is_identity(i)) return o;
    if (lyt__transform_is_identity(o)) return i;
    // Without rotation or skew on either side most products are zero; scales multiply, and the
    // inner shift is scaled by the outer one.
    if (o.m1 == 0 && o.m2 == 0 && i.m1 == 0 && i.m2 == 0) {
        return {o.m0 * i.m0, 0, 0, o.m3 * i.m3, o.m0 * i.m4 + o.m4, o.m3 * i.m5 + o.m5};
    }
    return {o.m0 * i.m0 + o.m2 * i.m1,       o.m1 * i.m0 + o.m3 * i.m1,
            o.m0 * i.m2 + o.m2 * i.m3,       o.m1 * i.m2 + o.m3 * i.m3,
            o.m0 * i.m4 + o.m2 * i.m5 + o.m4, o.m1 * i.m4 + o.m3 * i.m5 + o.m5};
}

// Gives two transforms: visual is for drawing and holds the matrix, the scale and the shift, while
// hit holds the matrix alone. Pointer tests thus follow a rotation or skew but not a scale or a
// shift, so an element that grows while hovered keeps the same pointer area.
void Lyt__ComputeElementTransforms(Lyt_LayoutElement* element, Lyt_BoundingBox box, Lyt_Transform2D* visual, Lyt_Transform2D* hit) {
    *visual = LYT__IDENTITY;
    *hit = LYT__IDENTITY;
    Lyt_SharedElementConfig* shared = (Lyt_SharedElementConfig*)lyt__find_config(element, LYT__ELEMENT_CONFIG_TYPE_SHARED);
    if (!shared) return;
    const Lyt_ElementTransform& t = shared->transform;
    Lyt_Matrix2x2 M = t.matrix;
    bool identity = lyt__matrix_is_identity(M);
    f32 sx = t.scaleX, sy = t.scaleY, tx = t.translateX, ty = t.translateY;
    if (lyt__element_transform_is_neutral(t)) return;
    f32 px = t.pivotX, py = t.pivotY;
    // A pivot of (0, 0) means that none was given and stands for the centre. Pivots are fractions
    // of the box, 1 being its right or bottom edge.
    if (px == 0 && py == 0) px = py = 0.5f;
    f32 Px = box.x + px * box.width, Py = box.y + py * box.height;
    if (identity) {
        *visual = {sx, 0, 0, sy, Px - sx * Px + tx, Py - sy * Py + ty};
        return;
    }
    *visual = {sx * M.a, sx * M.b, sy * M.c, sy * M.d, Px + tx - (sx * M.a * Px + sy * M.c * Py), Py + ty - (sx * M.b * Px + sy * M.d * Py)};
    *hit = {M.a, M.b, M.c, M.d, Px - (M.a * Px + M.c * Py), Py - (M.b * Px + M.d * Py)};
}

f32 Lyt__ElementOpacity(Lyt_LayoutElement* element) {
    Lyt_SharedElementConfig* shared = (Lyt_SharedElementConfig*)lyt__find_config(element, LYT__ELEMENT_CONFIG_TYPE_SHARED);
    return shared ? shared->opacity : 1.0f;
}

// Inlined into the per-element pass; Lyt__InvertElementTransform is the callable form.
[[gnu::always_inline]] static inline bool lyt__invert_element_transform(Lyt_Transform2D transform, Lyt_Transform2D* inverse, bool* hasHitTransform,
                                                                        bool* hitTransformSingular) {
    *inverse = LYT__IDENTITY;
    *hasHitTransform = false;
    *hitTransformSingular = false;
    // Without a transform the pointer is used as it is, and the hit tests skip the multiplication.
    if (lyt__transform_is_identity(transform)) return false;
    *hasHitTransform = true;
    *hitTransformSingular = !Lyt__InvertTransform(transform, inverse);
    // A transform that flattens the element cannot be undone. The inverse becomes the identity so
    // that it holds defined numbers, and the flag has the hit test treat the element as missed.
    if (*hitTransformSingular) *inverse = LYT__IDENTITY;
    return *hitTransformSingular;
}

bool Lyt__InvertElementTransform(Lyt_Transform2D transform, Lyt_Transform2D* inverse, bool* hasHitTransform, bool* hitTransformSingular) {
    return lyt__invert_element_transform(transform, inverse, hasHitTransform, hitTransformSingular);
}

// ---------------------------------------------------------------------------
// Sizing along an axis

bool Lyt__FloatEqual(f32 a, f32 b) {
    // Sizes closer than 0.01 count as equal, so that children brought to the same size in several
    // rounding steps go on growing or shrinking together.
    f32 d = a - b;
    return d < LYT__EPSILON && d > -LYT__EPSILON;
}

// Texts in the other modes keep their measured width even when the parent is too narrow.
static bool Lyt__TextWrapModeCanShrink(Lyt_TextElementConfig* config) {
    return config->wrapMode == LYT_TEXT_WRAP_WORDS || config->wrapMode == LYT_TEXT_WRAP_TRUNCATE_END ||
           config->wrapMode == LYT_TEXT_WRAP_TRUNCATE_START;
}

[[gnu::always_inline]] static inline Lyt_LayoutConfig* lyt__layout(Lyt_LayoutElement* e) {
    return e->layoutConfig ? e->layoutConfig : &lyt__default_layout_config;
}

[[gnu::always_inline]] static inline bool lyt__is_text(Lyt_LayoutElement* e) { return lyt__has_config(e, LYT__ELEMENT_CONFIG_TYPE_TEXT); }

// A text uses childrenOrTextContent for its text data, so its count is answered as 0 without
// reading the child fields.
static i32 lyt__child_count(Lyt_LayoutElement* e) {
    return lyt__is_text(e) ? 0 : (i32)e->childrenOrTextContent.children.length;
}

// Child lists hold indexes of elements appended before their parent closed.
[[gnu::always_inline]] static inline Lyt_LayoutElement* lyt__child(Lyt_LayoutElement* e, i32 i) {
    return &lyt__current_context->layoutElements.internalArray[e->childrenOrTextContent.children.elements[i]];
}

static f32* lyt__axis_size(Lyt_Dimensions* d, bool x) { return x ? &d->width : &d->height; }

// Settles the sizes of one axis from the roots downwards. A parent is final before its children
// are looked at, because each tree is walked level by level. For each parent the percentage
// children are sized first; then, along the layout direction, missing room is taken from the
// largest children or spare room given to the smallest, and across it each child is fitted to the
// parent on its own.
template <bool xAxis>
static void lyt__size_containers_along_axis(void) {
    Lyt_Context* ctx = lyt__current_context;
    // Scratch lists in arrays the declaration no longer needs.
    Lyt__Array<i32> queue = {ctx->layoutElementChildrenBuffer.capacity, 0, ctx->layoutElementChildrenBuffer.internalArray};
    Lyt__Array<i32> resizable = {ctx->openLayoutElementStack.capacity, 0, ctx->openLayoutElementStack.internalArray};
    // Both lists hold indexes of elements of this layout.
    Lyt_LayoutElement* elements = ctx->layoutElements.internalArray;
    for (i32 r = 0; r < ctx->layoutElementTreeRoots.length; r++) {
        Lyt__LayoutElementTreeRoot* root = &ctx->layoutElementTreeRoots.internalArray[r];
        queue.length = 0;
        lyt__add(&queue, root->layoutElementIndex);
        Lyt_LayoutElement* R = lyt__get(&ctx->layoutElements, root->layoutElementIndex);
        Lyt_LayoutConfig* rl = lyt__layout(R);
        Lyt_FloatingElementConfig* f = (Lyt_FloatingElementConfig*)lyt__find_config(R, LYT__ELEMENT_CONFIG_TYPE_FLOATING);
        if (f) {
            Lyt_LayoutElementHashMapItem* p = Lyt__GetHashMapItem(f->parentId);
            // A floating element that grows takes the size of the element it is attached to, if
            // that one is known, since its tree has no parent to share out room.
            if (!lyt__is_default_item(p) && p->layoutElement) {
                if (rl->sizing.width.type == LYT_SIZING_GROW) R->dimensions.width = p->layoutElement->dimensions.width;
                if (rl->sizing.height.type == LYT_SIZING_GROW) R->dimensions.height = p->layoutElement->dimensions.height;
            }
        }
        R->dimensions.width = lyt__fmin(lyt__fmax(R->dimensions.width, rl->sizing.width.min), rl->sizing.width.max);
        R->dimensions.height = lyt__fmin(lyt__fmax(R->dimensions.height, rl->sizing.height.min), rl->sizing.height.max);

        // The queue grows while it is walked: children that have children of their own are
        // appended behind, so the loop ends when no level is left.
        for (i32 q = 0; q < queue.length; q++) {
            Lyt_LayoutElement* P = lyt__get(&ctx->layoutElements, queue.internalArray[q]);
            Lyt_LayoutConfig* pl = lyt__layout(P);
            f32 S = *lyt__axis_size(&P->dimensions, xAxis);
            f32 pad = xAxis ? (f32)(pl->padding.left + pl->padding.right) : (f32)(pl->padding.top + pl->padding.bottom);
            // Whether the children follow each other along the axis being sized. A wrapping row
            // counts as following for widths only.
            bool along = xAxis ? (pl->layoutDirection == LYT_LEFT_TO_RIGHT || pl->layoutDirection == LYT_LEFT_TO_RIGHT_WRAP)
                               : pl->layoutDirection == LYT_TOP_TO_BOTTOM;
            f32 gaps = pad, content = 0;
            i32 growCount = 0;
            resizable.length = 0;
            i32 n = lyt__child_count(P);
            const i32* kids = P->childrenOrTextContent.children.elements;
            bool anyPercent = false;
            const f32 gap = (f32)pl->childGap;
            // One loop for each direction, so that neither tests the direction child by child.
            auto scan = [&](auto alongTag) {
                constexpr bool alongAxis = decltype(alongTag)::value;
                for (i32 i = 0; i < n; i++) {
                    i32 ci = kids[i];
                    Lyt_LayoutElement* C = &elements[ci];
                    Lyt_LayoutConfig* cl = lyt__layout(C);
                    const Lyt__SizingType type = xAxis ? cl->sizing.width.type : cl->sizing.height.type;
                    Lyt_TextElementConfig* tc = (Lyt_TextElementConfig*)lyt__find_config(C, LYT__ELEMENT_CONFIG_TYPE_TEXT);
                    if (!tc && C->childrenOrTextContent.children.length > 0) lyt__add(&queue, ci);
                    // Percentages follow the parent and fixed sizes stay, so neither takes part in
                    // sharing out room. Of the texts, only those that can wrap or be cut off do.
                    if (type != LYT_SIZING_PERCENT && type != LYT_SIZING_FIXED && (!tc || Lyt__TextWrapModeCanShrink(tc))) {
                        lyt__add(&resizable, ci);
                    }
                    anyPercent |= type == LYT_SIZING_PERCENT;
                    f32 cSize = xAxis ? C->dimensions.width : C->dimensions.height;
                    if constexpr (alongAxis) {
                        content += type == LYT_SIZING_PERCENT ? 0 : cSize;
                        if (type == LYT_SIZING_GROW) growCount++;
                        if (i > 0) {
                            content += gap;
                            gaps += gap;
                        }
                    } else if (cSize > content) {
                        content = cSize;
                    }
                }
            };
            if (along) scan(std::true_type{});
            else scan(std::false_type{});
            for (i32 i = 0; anyPercent && i < n; i++) {
                Lyt_LayoutElement* C = &elements[kids[i]];
                Lyt_SizingAxis* cs = xAxis ? &lyt__layout(C)->sizing.width : &lyt__layout(C)->sizing.height;
                if (cs->type != LYT_SIZING_PERCENT) continue;
                f32* size = lyt__axis_size(&C->dimensions, xAxis);
                *size = (S - gaps) * cs->percent;
                if (along) content += *size;
                lyt__update_aspect_ratio_box(C);
            }
            Lyt_ClipElementConfig* clip = (Lyt_ClipElementConfig*)lyt__find_config(P, LYT__ELEMENT_CONFIG_TYPE_CLIP);
            bool scrolls = clip && (xAxis ? (clip->horizontal && !clip->horizontalNoScroll) : (clip->vertical && !clip->verticalNoScroll));
            if (along) {
                // The room left over when positive, the room that is missing when negative. A
                // container that scrolls along this axis lets its content overflow and shrinks
                // nothing.
                f32 D = S - pad - content;
                if (D < 0) {
                    if (scrolls) continue;
                    // A round that removes nothing (sizes at or below zero, or too large
                    // for the step to register) ends the loop instead of spinning.
                    for (f32 before = 0; D < -LYT__EPSILON && resizable.length > 0 && D != before;) {
                        before = D;
                        // The largest children give way first, down to the next smaller size, and
                        // from there on together. With sizes 100, 60 and 40 and 50 too much, the
                        // first comes down to 60, then the first two go to about 55 each, and the
                        // 40 is left alone.
                        f32 largest = 0, second = 0, step = D;
                        for (i32 k = 0; k < resizable.length; k++) {
                            f32 c = *lyt__axis_size(&elements[resizable.internalArray[k]].dimensions, xAxis);
                            if (Lyt__FloatEqual(c, largest)) continue;
                            if (c > largest) {
                                second = largest;
                                largest = c;
                            } else if (c < largest) {
                                second = lyt__fmax(second, c);
                                step = second - largest;
                            }
                        }
                        // All values are negative, so the larger one is the smaller cut. The even
                        // share keeps a round from taking more than is missing, however many
                        // children are at the largest size.
                        step = lyt__fmax(step, D / (f32)resizable.length);
                        for (i32 k = 0; k < resizable.length; k++) {
                            Lyt_LayoutElement* C = &elements[resizable.internalArray[k]];
                            f32* size = lyt__axis_size(&C->dimensions, xAxis);
                            f32 minSize = *lyt__axis_size(&C->minDimensions, xAxis);
                            if (!Lyt__FloatEqual(*size, largest)) continue;
                            f32 old = *size;
                            *size += step;
                            if (*size <= minSize) {
                                *size = minSize;
                                // A child at its minimum can give no more and leaves the list.
                                // Another one takes its place at this index, so the index is
                                // stepped back to look at it.
                                lyt__remove_swapback(&resizable, k);
                                k--;
                            }
                            // Counts what was really taken off, which is less than step when a
                            // child stopped at its minimum; the rest falls to the others in the
                            // next round.
                            D -= *size - old;
                        }
                    }
                } else if (D > 0 && growCount > 0) {
                    for (i32 k = 0; k < resizable.length; k++) {
                        Lyt_LayoutElement* C = &elements[resizable.internalArray[k]];
                        Lyt_SizingAxis* cs = xAxis ? &lyt__layout(C)->sizing.width : &lyt__layout(C)->sizing.height;
                        // Only growing children take spare room; the others leave the list before
                        // the rounds begin.
                        if (cs->type != LYT_SIZING_GROW) {
                            lyt__remove_swapback(&resizable, k);
                            k--;
                        }
                    }
                    for (f32 before = 0; D > LYT__EPSILON && resizable.length > 0 && D != before;) {
                        before = D;
                        // The mirror of shrinking: the smallest children grow first until they
                        // reach the next larger size. Sizes 10 and 30 with 40 to spare become 30
                        // and 30 after one round, and 40 and 40 after the second.
                        f32 smallest = LYT__MAX_FLOAT, second = LYT__MAX_FLOAT, step = D;
                        for (i32 k = 0; k < resizable.length; k++) {
                            f32 c = *lyt__axis_size(&elements[resizable.internalArray[k]].dimensions, xAxis);
                            if (Lyt__FloatEqual(c, smallest)) continue;
                            if (c < smallest) {
                                second = smallest;
                                smallest = c;
                            } else if (c > smallest) {
                                second = lyt__fmin(second, c);
                                step = second - smallest;
                            }
                        }
                        step = lyt__fmin(step, D / (f32)resizable.length);
                        for (i32 k = 0; k < resizable.length; k++) {
                            Lyt_LayoutElement* C = &elements[resizable.internalArray[k]];
                            Lyt_SizingAxis* cs = xAxis ? &lyt__layout(C)->sizing.width : &lyt__layout(C)->sizing.height;
                            f32* size = lyt__axis_size(&C->dimensions, xAxis);
                            if (!Lyt__FloatEqual(*size, smallest)) continue;
                            f32 old = *size;
                            *size += step;
                            // A child that reaches its maximum is set to it exactly and leaves the
                            // list, and the room it could not use stays in D for the others.
                            if (*size >= cs->max) {
                                *size = cs->max;
                                lyt__remove_swapback(&resizable, k);
                                k--;
                            }
                            D -= *size - old;
                        }
                    }
                }
            } else {
                // Across the layout direction the children do not compete. With 80 available, a
                // growing child with maximum 50 gets 50, and a child of 120 with minimum 30 is cut
                // to 80. The minimum wins over the limit, so a child can still stick out.
                for (i32 k = 0; k < resizable.length; k++) {
                    Lyt_LayoutElement* C = &elements[resizable.internalArray[k]];
                    Lyt_SizingAxis* cs = xAxis ? &lyt__layout(C)->sizing.width : &lyt__layout(C)->sizing.height;
                    f32* size = lyt__axis_size(&C->dimensions, xAxis);
                    f32 limit = S - pad;
                    // In a scrolling container the children may be as large as the largest of
                    // them, even beyond what is visible.
                    if (scrolls) limit = lyt__fmax(limit, content);
                    if (cs->type == LYT_SIZING_GROW) *size = lyt__fmin(cs->max, limit);
                    *size = lyt__fmax(*lyt__axis_size(&C->minDimensions, xAxis), lyt__fmin(*size, limit));
                }
            }
        }
    }
}

static void Lyt__SizeContainersAlongAxis(bool xAxis) {
    if (xAxis) lyt__size_containers_along_axis<true>();
    else lyt__size_containers_along_axis<false>();
}

// ---------------------------------------------------------------------------
// Render commands and clip-path nodes

// The next free slot of the command array, or null (reported once per layout)
// when the array is one short of full.
[[gnu::always_inline]] static inline Lyt_RenderCommand* lyt__reserve_command(void) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->renderCommands.length < ctx->renderCommands.capacity - 1) {
        const i32 at = ctx->renderCommands.length++;
        Lyt_RenderCommand* c = &ctx->renderCommands.internalArray[at];
        // The slots are written in order into memory the last layout left in the shared cache:
        // the lines of a slot some commands ahead are asked for now, so that its stores find
        // them; near the end of the array there is no such slot, and nothing is asked for.
        if (at + 8 < ctx->renderCommands.capacity) {
            const char* ahead = (const char*)&ctx->renderCommands.internalArray[at + 8];
            for (size_t b = 0; b < sizeof(Lyt_RenderCommand); b += 64) __builtin_prefetch(ahead + b, 1, 3);
        }
        return c;
    }
    if (!ctx->booleanWarnings.maxRenderCommandsExceeded) {
        ctx->booleanWarnings.maxRenderCommandsExceeded = true;
        lyt__report(ctx, LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED, LYT_MSG_RENDER_COMMANDS_EXCEEDED);
    }
    return nullptr;
}

static void Lyt__AddRenderCommand(Lyt_RenderCommand command) {
    Lyt_RenderCommand* slot = lyt__reserve_command();
    if (slot) *slot = command;
}

// Answers the new node's number counted from 1, so that 0 can mean no clipping. When the array is
// full the number of the surrounding path comes back, and the element is then clipped only by what
// already clipped its parent.
static i32 Lyt__AddClipPathNode(Lyt_Context* ctx, Lyt_ClipPathNode node, Lyt__LayoutElementTreeNode* tree) {
    if (ctx->clipPathNodes.length >= ctx->clipPathNodes.capacity) {
        lyt__report(ctx, LYT_ERROR_TYPE_ELEMENTS_CAPACITY_EXCEEDED, LYT_MSG_CLIP_PATH_NODES_EXCEEDED);
        return tree->clipPathIndex;
    }
    node.parentIndex = tree->clipPathIndex;
    node.transform = tree->visualTransform;
    node.inverseTransform = LYT__IDENTITY;
    node.hasTransform = false;
    // The inverse serves the pointer test, which brings the point back into the space where the
    // polygon was written down. It is made from the hit transform, while drawing uses the visual
    // one stored above.
    if (!Lyt__TransformIsIdentity(tree->hitTransform)) {
        node.hasTransform = true;
        Lyt_Transform2D inverse;
        if (Lyt__InvertTransform(tree->hitTransform, &inverse)) node.inverseTransform = inverse;
    }
    ctx->clipPathNodes.internalArray[ctx->clipPathNodes.length++] = node;
    return ctx->clipPathNodes.length;
}

// Each corner is a fraction of the box plus a fixed offset: in a box at 10 with width 200, a
// fraction of 0.5 and an offset of 4 give x = 114. A node holds eight corners, and any beyond
// those are dropped.
u32 Lyt__AddPolygonClipPath(Lyt_Context* ctx, Lyt_ClipPath* path, Lyt_BoundingBox box, Lyt__LayoutElementTreeNode* tree) {
    Lyt_ClipPathNode node;
    memset(&node, 0, sizeof(node));
    u32 n = path->count < 8 ? path->count : 8;
    for (u32 i = 0; i < n; i++) {
        node.points[i] = {box.x + box.width * path->points[i].x + path->offsets[i].x,
                          box.y + box.height * path->points[i].y + path->offsets[i].y};
    }
    node.pointCount = (i32)n;
    return (u32)Lyt__AddClipPathNode(ctx, node, tree);
}

// The same box as a polygon of four corners, going round from the top left. Unlike a scissor
// rectangle it can be turned along with the element.
u32 Lyt__AddRectangleClipPath(Lyt_Context* ctx, Lyt_BoundingBox box, Lyt__LayoutElementTreeNode* tree) {
    Lyt_ClipPathNode node;
    memset(&node, 0, sizeof(node));
    node.points[0] = {box.x, box.y};
    node.points[1] = {box.x + box.width, box.y};
    node.points[2] = {box.x + box.width, box.y + box.height};
    node.points[3] = {box.x, box.y + box.height};
    node.pointCount = 4;
    return (u32)Lyt__AddClipPathNode(ctx, node, tree);
}

bool Lyt__ElementIsOffscreen(Lyt_BoundingBox r) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->disableCulling) return false;
    // A box that only touches the edge still counts as on screen. The box is tested as it was laid
    // out, without the transform of its element.
    return r.x > ctx->layoutDimensions.width || r.y > ctx->layoutDimensions.height || r.x + r.width < 0 || r.y + r.height < 0;
}

// Clears the whole slot first, as it still holds a command of an earlier layout. The z index and
// the data of the command's own kind stay zero until the caller fills them in.
static void lyt__fill_command(Lyt_RenderCommand* c, Lyt_RenderCommandType type, Lyt_BoundingBox box, u32 id, Lyt__LayoutElementTreeNode* node) {
    lyt__zero_record(c);
    c->commandType = type;
    c->boundingBox = box;
    c->id = id;
    c->opacity = node->opacity;
    c->transform = node->visualTransform;
    c->clipPathIndex = node->clipPathIndex;
}

static Lyt_RenderCommand lyt__command(Lyt_RenderCommandType type, Lyt_BoundingBox box, u32 id, Lyt__LayoutElementTreeNode* node) {
    Lyt_RenderCommand c;
    lyt__fill_command(&c, type, box, id, node);
    return c;
}

// Like lyt__command, but written straight into the command array; null when it is full.
// Inlined into its callers: a box handed to a call is stored in halves and read back whole.
[[gnu::always_inline]] static inline Lyt_RenderCommand* lyt__push_command(Lyt_RenderCommandType type, Lyt_BoundingBox box, u32 id, Lyt__LayoutElementTreeNode* node) {
    Lyt_RenderCommand* c = lyt__reserve_command();
    if (c) lyt__fill_command(c, type, box, id, node);
    return c;
}

// The background rectangle of an element, drawn whether or not it is on screen.
[[gnu::always_inline]] static inline void lyt__emit_rectangle(Lyt_LayoutElement* e, const Lyt_SharedElementConfig* sh, Lyt_BoundingBox box,
                                                              Lyt__LayoutElementTreeNode* node, i16 zIndex) {
    Lyt_RenderCommand* cmd = lyt__push_command(LYT_RENDER_COMMAND_TYPE_RECTANGLE, box, e->id, node);
    if (cmd) {
        cmd->renderData.rectangle.backgroundColor = sh->backgroundColor;
        cmd->renderData.rectangle.cornerRadius = sh->cornerRadius;
        cmd->userData = sh->userData;
        cmd->zIndex = zIndex;
    }
}

// Inlined into the walk down the trees, its one caller.
[[gnu::always_inline]] static inline void lyt__emit_element_commands(Lyt_LayoutElement* e, Lyt_BoundingBox box, Lyt__LayoutElementTreeNode* node, i16 zIndex) {
    Lyt_Context* ctx = lyt__current_context;
    // An element with its shared configuration alone (kept bits are exact, and a configuration of
    // each kind is attached at most once) draws its background, if it has one, and nothing else.
    if (e->configTypes == (LYT__CONFIG_TYPES_KEPT | 1u << LYT__ELEMENT_CONFIG_TYPE_SHARED) && e->elementConfigs.length == 1) {
        const Lyt_SharedElementConfig* sh = e->elementConfigs.internalArray[0].config.sharedElementConfig;
        if (sh->backgroundColor.a > 0) lyt__emit_rectangle(e, sh, box, node, zIndex);
        return;
    }
    // Culling drops only what would be drawn. The scissor commands below are written regardless,
    // since the closing part writes the matching end without asking about visibility.
    bool visible = !Lyt__ElementIsOffscreen(box);
    Lyt_ElementConfig sorted[16];
    i32 n = e->elementConfigs.length < 16 ? e->elementConfigs.length : 16;
    for (i32 i = 0; i < n; i++) sorted[i] = e->elementConfigs.internalArray[i];
    // Only clip and border configurations move; without them the order stays.
    bool reorder = lyt__may_have_config(e, LYT__ELEMENT_CONFIG_TYPE_CLIP) || lyt__may_have_config(e, LYT__ELEMENT_CONFIG_TYPE_BORDER);
    // Moves a clip to the front and a border to the back and leaves the order of the others:
    // [shared, border, clip] becomes [clip, shared, border]. The scissor must start before
    // anything it is to cut.
    for (i32 pass = reorder ? n - 1 : 0; pass > 0; pass--) {
        for (i32 i = 0; i < pass; i++) {
            if (sorted[i + 1].type == LYT__ELEMENT_CONFIG_TYPE_CLIP || sorted[i].type == LYT__ELEMENT_CONFIG_TYPE_BORDER) {
                Lyt_ElementConfig t = sorted[i];
                sorted[i] = sorted[i + 1];
                sorted[i + 1] = t;
            }
        }
    }
    const Lyt_SharedElementConfig* sh = (Lyt_SharedElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_SHARED);
    // Elements without the shared record read the neutral one; it is only read here.
    static const Lyt_SharedElementConfig neutral = *lyt__default_record<Lyt_SharedElementConfig>();
    if (!sh) sh = &neutral;
    bool wantRectangle = sh->backgroundColor.a > 0;
    for (i32 i = 0; i < n; i++) {
        Lyt_ElementConfig* c = &sorted[i];
        if (c->type == LYT__ELEMENT_CONFIG_TYPE_CLIP) {
            Lyt_RenderCommand cmd = lyt__command(LYT_RENDER_COMMAND_TYPE_SCISSOR_START, box, e->id, node);
            cmd.renderData.scissor.horizontal = c->config.clipElementConfig->horizontal;
            cmd.renderData.scissor.vertical = c->config.clipElementConfig->vertical;
            cmd.userData = sh->userData;
            Lyt__AddRenderCommand(cmd);
        } else if (c->type == LYT__ELEMENT_CONFIG_TYPE_IMAGE) {
            // An image command carries the background colour itself, so the separate rectangle is
            // left out, even when the image is culled. Custom elements below do the same.
            wantRectangle = false;
            if (!visible) continue;
            Lyt_RenderCommand cmd = lyt__command(LYT_RENDER_COMMAND_TYPE_IMAGE, box, e->id, node);
            cmd.renderData.image.backgroundColor = sh->backgroundColor;
            cmd.renderData.image.cornerRadius = sh->cornerRadius;
            cmd.renderData.image.imageData = c->config.imageElementConfig->imageData;
            cmd.userData = sh->userData;
            Lyt__AddRenderCommand(cmd);
        } else if (c->type == LYT__ELEMENT_CONFIG_TYPE_CUSTOM) {
            wantRectangle = false;
            if (!visible) continue;
            Lyt_RenderCommand cmd = lyt__command(LYT_RENDER_COMMAND_TYPE_CUSTOM, box, e->id, node);
            cmd.renderData.custom.backgroundColor = sh->backgroundColor;
            cmd.renderData.custom.cornerRadius = sh->cornerRadius;
            cmd.renderData.custom.customData = c->config.customElementConfig->customData;
            cmd.userData = sh->userData;
            Lyt__AddRenderCommand(cmd);
        } else if (c->type == LYT__ELEMENT_CONFIG_TYPE_TEXT && visible) {
            Lyt_TextElementConfig* tc = c->config.textElementConfig;
            Lyt__TextElementData* td = e->childrenOrTextContent.textElementData;
            f32 measured = td->preferredDimensions.height;
            f32 L = tc->lineHeight > 0 ? tc->lineHeight : measured;
            // Centres the text in its line: with a line height of 24 and a text of 16 it starts 4
            // below the top.
            f32 y = (L - measured) * 0.5f;
            for (i32 li = 0; li < td->wrappedLines.length; li++) {
                Lyt__WrappedTextLine* line = &td->wrappedLines.internalArray[li];
                // An empty line, as two newlines in a row make it, needs no command but still
                // takes up its height.
                if (line->line.length == 0) {
                    y += L;
                    continue;
                }
                f32 offset = 0;
                if (tc->textAlignment == LYT_TEXT_ALIGN_RIGHT) offset = box.width - line->dimensions.width;
                else if (tc->textAlignment == LYT_TEXT_ALIGN_CENTER) offset = (box.width - line->dimensions.width) * 0.5f;
                Lyt_BoundingBox lb = {box.x + offset, box.y + y, line->dimensions.width, line->dimensions.height};
                Lyt_RenderCommand* cmd = lyt__push_command(LYT_RENDER_COMMAND_TYPE_TEXT, lb, lyt__mix_id(e->id + (u32)li + 48), node);
                if (!cmd) {
                    y += L;
                    // The lines run downwards, so once one would start below the layout the rest
                    // cannot be seen either, and the loop ends.
                    if (!ctx->disableCulling && box.y + y > ctx->layoutDimensions.height) break;
                    continue;
                }
                Lyt_TextRenderData* t = &cmd->renderData.text;
                // The line's own characters and length, followed by the start of the whole text,
                // from which the renderer can tell where in the text the line lies.
                t->stringContents = {line->line.length, line->line.chars, td->text.chars};
                t->textColor = tc->textColor;
                t->fontId = tc->fontId;
                t->fontSize = tc->fontSize;
                t->letterSpacing = tc->letterSpacing;
                t->lineHeight = tc->lineHeight;
                t->truncated = line->truncated;
                t->truncatedAtStart = line->truncatedAtStart;
                t->strokeColor = tc->strokeColor;
                t->strokeWidth = tc->strokeWidth;
                t->elementBox = box;
                t->baseline = td->preferredDimensions.baseline;
                cmd->userData = tc->userData;
                cmd->zIndex = zIndex;
                y += L;
                if (!ctx->disableCulling && box.y + y > ctx->layoutDimensions.height) break;
            }
        }
    }
    // Written after the scissor start and before any child is visited, so the background is cut
    // like the content and lies beneath it.
    if (wantRectangle) lyt__emit_rectangle(e, sh, box, node, zIndex);
}

// Runs when all children of the element are done, so that its border is drawn over them. Both the
// border and the end of the scissor come from here.
static void lyt__emit_closing_commands(Lyt_LayoutElement* e, Lyt__LayoutElementTreeNode* node) {
    Lyt_LayoutConfig* lc = lyt__layout(e);
    u32 n = e->childrenOrTextContent.children.length;
    Lyt_BorderElementConfig* border = (Lyt_BorderElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_BORDER);
    Lyt_ClipElementConfig* clip = (Lyt_ClipElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_CLIP);
    Lyt_SharedElementConfig* shared = (Lyt_SharedElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_SHARED);
    if (border) {
        // The box that lyt__visit_down stored on the way down, with margin and expansion already
        // worked in.
        Lyt_BoundingBox box = Lyt__GetHashMapItem(e->id)->boundingBox;
        if (!Lyt__ElementIsOffscreen(box)) {
            Lyt_RenderCommand cmd = lyt__command(LYT_RENDER_COMMAND_TYPE_BORDER, box, lyt__mix_id(e->id + n + 48), node);
            cmd.renderData.border.color = border->color;
            cmd.renderData.border.width = border->width;
            if (shared) cmd.renderData.border.cornerRadius = shared->cornerRadius;
            cmd.userData = shared ? shared->userData : nullptr;
            Lyt__AddRenderCommand(cmd);
            // One line for each gap, placed around its middle. With padding 10, a gap of 8 and a
            // first child of 50, at starts at 10 - 4 = 6 and moves to 6 + 50 + 8 = 64, the middle
            // of the gap from 60 to 68.
            if (border->width.betweenChildren > 0 && border->color.a > 0) {
                f32 half = (f32)(lc->childGap / 2);
                // The lines move with the scrolled children, which are shifted by the same offset,
                // while the border itself stays put.
                f32 sx = clip ? clip->childOffset.x : 0, sy = clip ? clip->childOffset.y : 0;
                bool row = lc->layoutDirection == LYT_LEFT_TO_RIGHT;
                f32 at = row ? (f32)lc->padding.left - half : (f32)lc->padding.top - half;
                for (u32 i = 0; i < n; i++) {
                    Lyt_LayoutElement* c = lyt__child(e, (i32)i);
                    if (i >= 1) {
                        Lyt_BoundingBox sb = row ? Lyt_BoundingBox{box.x + at + sx, box.y + sy, (f32)border->width.betweenChildren, e->dimensions.height}
                                                 : Lyt_BoundingBox{box.x + sx, box.y + at + sy, e->dimensions.width, (f32)border->width.betweenChildren};
                        Lyt_RenderCommand sep = lyt__command(LYT_RENDER_COMMAND_TYPE_RECTANGLE, sb, lyt__mix_id(e->id + n + i + 49), node);
                        sep.renderData.rectangle.backgroundColor = border->color;
                        sep.userData = shared ? shared->userData : nullptr;
                        Lyt__AddRenderCommand(sep);
                    }
                    at += (row ? c->dimensions.width : c->dimensions.height) + lc->childGap;
                }
            }
        }
    }
    // Comes after the border, so the border is cut by the scissor as well. The start was written
    // on the way down from the same clip configuration, which keeps the two in pairs.
    if (clip) {
        Lyt_RenderCommand end;
        memset(&end, 0, sizeof(end));
        end.commandType = LYT_RENDER_COMMAND_TYPE_SCISSOR_END;
        end.id = lyt__mix_id(e->id + n + 59);
        end.transform = LYT__IDENTITY;
        Lyt__AddRenderCommand(end);
    }
}

// ---------------------------------------------------------------------------
// Final layout

Lyt_Vector2 Lyt__Vector2Abs(Lyt_Vector2 v) { return {fabsf(v.x), fabsf(v.y)}; }

// Moves a floating box of size s at p so that, widened by g on both sides, it lies within 0 to L.
// k and t map layout positions to the screen, where the limits hold. It first tries the mirrored
// place about a, then pushes the box back in: p = 90, s = 40, a = 80 and L = 100 overflow by 30,
// and the mirrored 30 to 70 fits.
f32 Lyt__FitFloatingPosition(f32 p, f32 s, f32 g, f32 a, f32 k, f32 t, f32 L) {
    // The steps below divide by k and expect far to lie beyond near, which a scale of zero or less
    // does not give.
    if (k <= 0) return p;
    f32 far = k * (p + s + g) + t;
    f32 near = k * (p - g) + t;
    f32 overflow = lyt__fmax(far - L, 0) + lyt__fmax(-near, 0);
    if (overflow <= 0) return p;
    f32 flipped = 2 * a - p - s;
    f32 farF = k * (2 * a - p + g) + t;
    f32 nearF = k * (flipped - g) + t;
    f32 overflowF = lyt__fmax(farF - L, 0) + lyt__fmax(-nearF, 0);
    // The mirrored place is taken only when it overflows less. With equal overflow the box stays
    // on the side it was asked for.
    if (overflowF < overflow) {
        p = flipped;
        far = farF;
        near = nearF;
    }
    // Moves the box back by what sticks out, turned from screen units into layout units by k. near
    // is moved along so that the next test sees the new place.
    if (far > L) {
        p -= (far - L) / k;
        near -= far - L;
    }
    // Comes last, so a box larger than the layout ends up with its start in view and its end cut
    // off.
    if (near < 0) p -= near / k;
    return p;
}

// In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Cutting in front of
// one of them would split the character.
static bool lyt__continuation(u8 c) { return (c & 0xC0) == 0x80; }

// Looks by halving for how many bytes from the start fit the width. lo is 0 or a length that was
// measured to fit, and it is a character start, so the result can be cut there. It answers 0 when
// no tried prefix fits.
i32 Lyt__FitTextPrefix(Lyt_String text, Lyt_TextElementConfig config, f32 availableWidth) {
    if (text.length <= 0 || !lyt__measure_text) return 0;
    i32 lo = 0, hi = text.length;
    while (lo < hi) {
        // Rounded up so that mid lies above lo and the range shrinks. The walk back to a character
        // start can undo that, and the search ends when mid falls onto lo.
        i32 mid = (lo + hi + 1) / 2;
        while (mid > 0 && mid < text.length && lyt__continuation((u8)text.chars[mid])) mid--;
        if (mid == lo) break;
        f32 w = lyt__measure(text.chars, mid, text.chars, &config).width;
        if (availableWidth < w) hi = mid - 1;
        else lo = mid;
    }
    return lo;
}

// The counterpart for a text cut at its start: the result is the offset at which the kept part
// begins, not its length. An offset equal to the text's length means that nothing fits.
i32 Lyt__FitTextSuffix(Lyt_String text, Lyt_TextElementConfig config, f32 availableWidth) {
    if (text.length <= 0 || !lyt__measure_text) return 0;
    i32 lo = 0, hi = text.length;
    // lo and hi stay on character starts, so every step narrows the range: a middle
    // that runs forward into hi is taken back to the character start before it.
    while (lo < hi) {
        i32 half = (lo + hi) / 2;
        i32 mid = half;
        while (mid > 0 && mid < text.length && lyt__continuation((u8)text.chars[mid])) mid++;
        if (mid >= hi) {
            mid = half;
            while (mid > lo && lyt__continuation((u8)text.chars[mid])) mid--;
        }
        f32 w = lyt__measure(text.chars + mid, text.length - mid, text.chars, &config).width;
        if (availableWidth < w) {
            lo = mid + 1;
            while (lo < hi && lyt__continuation((u8)text.chars[lo])) lo++;
        } else {
            hi = mid;
        }
    }
    return lo;
}

[[gnu::always_inline]] static inline bool lyt__add_line(Lyt__TextElementData* td, f32 width, f32 height, f32 baseline, const char* chars, i32 length,
                          bool truncated, bool atStart) {
    Lyt_Context* ctx = lyt__current_context;
    // A full line array is reported and the text keeps the lines it has. The lines of a text form
    // one slice, so they must be added one after the other with none of another text in between.
    if (ctx->wrappedTextLines.length >= ctx->wrappedTextLines.capacity) {
        lyt__report(ctx, LYT_ERROR_TYPE_INTERNAL_ERROR, LYT_MSG_INTERNAL_ERROR);
        return false;
    }
    Lyt__WrappedTextLine line;
    line.dimensions = {width, height, baseline};
    line.line = {false, length, chars};
    line.truncated = truncated;
    line.truncatedAtStart = atStart;
    ctx->wrappedTextLines.internalArray[ctx->wrappedTextLines.length++] = line;
    td->wrappedLines.length++;
    return true;
}

// What Lyt__MeasureTextCached answers for a text opened in this layout. The item found or made
// when the text was opened is still in its bucket's chain, and every item before it there was
// kept then and stays fresh for the rest of the layout, so when the item still holds the text's
// key the lookup would end at it without changing anything.
static Lyt__MeasureTextCacheItem* lyt__measure_text_again(Lyt__TextElementData* td, Lyt_TextElementConfig* config) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt__Array<Lyt__MeasureTextCacheItem>* items = &ctx->measureTextHashMapInternal;
    i32 at = td->measureItem;
    if (at > 0 && at < items->length && lyt__measure_text && ctx->measureTextHashMap.capacity > 0) {
        Lyt__MeasureTextCacheItem* item = &items->internalArray[at];
        if (item->generation == ctx->generation && item->id == Lyt__HashStringContentsWithConfig(&td->text, config)) {
            item->generation = ctx->generation;
            return item;
        }
    }
    return Lyt__MeasureTextCached(&td->text, config);
}

// Breaks each text into lines for the width that the horizontal pass gave it, and sets its height
// from the number of lines. It therefore has to run after the widths are final and before any
// height is derived from children.
static void lyt__wrap_text(void) {
    Lyt_Context* ctx = lyt__current_context;
    for (i32 ti = 0; ti < ctx->textElementData.length; ti++) {
        Lyt__TextElementData* td = &ctx->textElementData.internalArray[ti];
        td->wrappedLines.length = 0;
        // The slice starts at the end of the shared line array; the lines of this text are all
        // added before the next text begins.
        td->wrappedLines.internalArray = ctx->wrappedTextLines.internalArray + ctx->wrappedTextLines.length;
        Lyt_LayoutElement* container = lyt__get(&ctx->layoutElements, td->elementIndex);
        Lyt_TextElementConfig* tc = (Lyt_TextElementConfig*)lyt__find_config(container, LYT__ELEMENT_CONFIG_TYPE_TEXT);
        if (!tc) continue;
        Lyt__MeasureTextCacheItem* m = lyt__measure_text_again(td, tc);
        f32 lineHeight = tc->lineHeight > 0 ? tc->lineHeight : td->preferredDimensions.height;
        f32 width = container->dimensions.width;
        const char* chars = td->text.chars;
        // These two modes make a single line and do not look for newlines. The truncated flags go
        // on to the render command, whose text holds only the kept part without an ellipsis.
        if (tc->wrapMode == LYT_TEXT_WRAP_TRUNCATE_END || tc->wrapMode == LYT_TEXT_WRAP_TRUNCATE_START) {
            if (m->unwrappedDimensions.width <= width) {
                lyt__add_line(td, m->unwrappedDimensions.width, lineHeight, 0, chars, td->text.length, false, false);
            } else {
                // The ellipsis needs its own room, so the text is fitted into what is left beside
                // it, and into nothing when the box is narrower than the ellipsis.
                f32 available = lyt__fmax(width - Lyt__MeasureEllipsisWidth(tc), 0);
                if (tc->wrapMode == LYT_TEXT_WRAP_TRUNCATE_END) {
                    i32 keep = Lyt__FitTextPrefix(td->text, *tc, available);
                    lyt__add_line(td, width, lineHeight, 0, chars, keep, true, false);
                } else {
                    i32 from = Lyt__FitTextSuffix(td->text, *tc, available);
                    lyt__add_line(td, width, lineHeight, 0, chars + from, td->text.length - from, true, true);
                }
            }
            container->dimensions.height = lineHeight;
            continue;
        }
        // The common case: a text without newlines that fits keeps the height it got when it was
        // opened, and no word is visited.
        if (!m->containsNewlines && m->unwrappedDimensions.width <= width) {
            lyt__add_line(td, container->dimensions.width, container->dimensions.height, container->baseline, chars, td->text.length, false, false);
            continue;
        }
        f32 spaceWidth = lyt__measure_text ? lyt__measure_space(tc) : 0;
        f32 lineWidth = 0;
        i32 lineLength = 0, lineStart = 0;
        i32 wi = m->measuredWordsStartIndex;
        // The word walk adds at most one line a step and stops at a full line array, so its lines
        // are written through locals; nothing in it adds words.
        const Lyt__MeasuredWord* words = ctx->measuredWords.internalArray;
        const i32 wordCount = ctx->measuredWords.length;
        Lyt__WrappedTextLine* lines = ctx->wrappedTextLines.internalArray;
        const i32 lineCapacity = ctx->wrappedTextLines.capacity;
        i32 lineCount = ctx->wrappedTextLines.length;
        const i32 firstLine = lineCount;
        const f32 letterSpacing = tc->letterSpacing;
        auto addLine = [&](f32 w, const char* at, i32 length) {
            Lyt__WrappedTextLine* line = &lines[lineCount++];
            line->dimensions = {w, lineHeight, 0};
            line->line = {false, length, at};
            line->truncated = false;
            line->truncatedAtStart = false;
        };
        // A step either moves on to the next word or closes a line before the same word is tried
        // again, so twice the word count is enough for an intact chain.
        for (i32 guard = 0; wi != -1 && guard <= wordCount * 2 + 2; guard++) {
            if (lineCount >= lineCapacity) break;
            const Lyt__MeasuredWord* w = (u32)wi < (u32)wordCount ? &words[wi] : lyt__get(&ctx->measuredWords, wi);
            // A word wider than the box gets a line of its own and sticks out; words are not
            // broken up.
            if (lineLength == 0 && lineWidth + w->width > width) {
                addLine(w->width, chars + w->startOffset, w->length);
                lineStart = w->startOffset + w->length;
                wi = w->next;
                continue;
            }
            // The line ends at a newline marker or before a word that no longer fits. With
            // characters 10 wide and a box of 40, "aa bb" holds "aa " at 30, and "bb" would make
            // 50, so "aa" is closed as a line.
            if (w->length == 0 || lineWidth + w->width > width) {
                bool endsInSpace = lineLength > 0 && chars[lineStart + lineLength - 1] == ' ';
                // A space at the end of the line is dropped along with its width, so that
                // right-aligned and centred lines sit by their visible characters.
                addLine(lineWidth - (endsInSpace ? spaceWidth : 0), chars + lineStart, lineLength - (endsInSpace ? 1 : 0));
                // A word that did not fit is tried again on the new line, while a newline marker
                // has done its work and is passed over.
                bool advance = lineLength == 0 || w->length == 0;
                lineWidth = 0;
                lineLength = 0;
                lineStart = w->startOffset;
                if (advance) wi = w->next;
                continue;
            }
            lineWidth += w->width + letterSpacing;
            lineLength += w->length;
            wi = w->next;
        }
        ctx->wrappedTextLines.length = lineCount;
        td->wrappedLines.length += lineCount - firstLine;
        // The last line has no word after it to close it.
        if (lineLength > 0) {
            lyt__add_line(td, lyt__fmax(lineWidth - tc->letterSpacing, 0), lineHeight, 0, chars + lineStart, lineLength, false, false);
        }
        container->dimensions.height = lineHeight * (f32)td->wrappedLines.length;
    }
}

static void lyt__baselines_and_rows(void) {
    Lyt_Context* ctx = lyt__current_context;
    // Children come after their parent in the array, so the backward walk has a child's baseline
    // ready when its parent asks for it. Texts got theirs when they were opened.
    for (i32 i = ctx->layoutElements.length - 1; i >= 0; i--) {
        Lyt_LayoutElement* e = &ctx->layoutElements.internalArray[i];
        if (lyt__is_text(e)) continue;
        // Without a child that has a baseline the bottom edge serves as one, as it does for an
        // image beside text. Otherwise the first such child decides, moved down by the top
        // padding.
        e->baseline = e->dimensions.height;
        for (i32 c = 0; c < e->childrenOrTextContent.children.length; c++) {
            Lyt_LayoutElement* child = lyt__child(e, c);
            if (child->baseline > 0) {
                e->baseline = child->baseline + lyt__layout(e)->padding.top;
                break;
            }
        }
    }
    // The rows noted while configuring, in declaration order, or every element when that list
    // was given up.
    const Lyt__Array<i32>& rows = ctx->reusableElementIndexBuffer;
    const bool listed = rows.length >= 0;
    const i32 candidates = listed ? rows.length : ctx->layoutElements.length;
    for (i32 k = 0; k < candidates; k++) {
        i32 i = listed ? rows.internalArray[k] : k;
        Lyt_LayoutElement* e = &ctx->layoutElements.internalArray[i];
        Lyt_LayoutConfig* lc = lyt__layout(e);
        if (lyt__is_text(e) || lc->childAlignment.y != LYT_ALIGN_Y_BASELINE || lc->sizing.height.type != LYT_SIZING_FIT) continue;
        f32 ascent = 0, content = 0;
        // The children are lined up on the lowest baseline, which can make the row taller than any
        // of them. Baselines 12 and 20 with heights 20 and 24 need max(8 + 20, 24) = 28.
        for (i32 c = 0; c < e->childrenOrTextContent.children.length; c++) ascent = lyt__fmax(ascent, lyt__child(e, c)->baseline);
        for (i32 c = 0; c < e->childrenOrTextContent.children.length; c++) {
            Lyt_LayoutElement* child = lyt__child(e, c);
            content = lyt__fmax(content, ascent - child->baseline + child->dimensions.height);
        }
        f32 needed = content + lc->padding.top + lc->padding.bottom;
        if (needed > e->dimensions.height) e->dimensions.height = lyt__fmin(needed, lc->sizing.height.max);
    }
    for (i32 k = 0; k < candidates; k++) {
        i32 i = listed ? rows.internalArray[k] : k;
        Lyt_LayoutElement* e = &ctx->layoutElements.internalArray[i];
        Lyt_LayoutConfig* lc = lyt__layout(e);
        if (lyt__is_text(e) || lc->layoutDirection != LYT_LEFT_TO_RIGHT_WRAP) continue;
        f32 available = e->dimensions.width - lc->padding.left - lc->padding.right;
        f32 x = 0, y = 0, rowHeight = 0;
        for (i32 c = 0; c < e->childrenOrTextContent.children.length; c++) {
            Lyt_LayoutElement* child = lyt__child(e, c);
            // x > 0 lets a child wider than the row stay alone on its line instead of leaving an
            // empty line before it. With 100 available, a gap of 10 and three children of 40, the
            // third would reach 140 and starts a new line.
            if (x > 0 && x + child->dimensions.width > available) {
                y += rowHeight + lc->childGap;
                x = 0;
                rowHeight = 0;
            }
            // Relative to the content area: the padding is added when the child is placed.
            child->wrapPosition = {x, y};
            x += lc->childGap + child->dimensions.width;
            rowHeight = lyt__fmax(rowHeight, child->dimensions.height);
        }
        // Only a row that fits its content takes its height from its lines; other kinds of sizing
        // keep theirs.
        if (lc->sizing.height.type == LYT_SIZING_FIT) {
            e->dimensions.height = lyt__fmax(lc->padding.top + lc->padding.bottom + y + rowHeight, lc->sizing.height.min);
        }
    }
}

// An element's height follows its children once they are done. Every element of a layout that
// gets here lies in one of the trees, below its parent, and children come after their parent in
// the element array, so walking the array backwards finishes the children of each element
// before it, as the walk down every tree would.
static void lyt__heights_from_children(void) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt_LayoutElement* elements = ctx->layoutElements.internalArray;
    for (i32 index = ctx->layoutElements.length - 1; index >= 0; index--) {
        Lyt_LayoutElement* e = &elements[index];
        i32 n = lyt__child_count(e);
        if (n == 0) continue;
        Lyt_LayoutConfig* lc = lyt__layout(e);
        const i32* kids = e->childrenOrTextContent.children.elements;
        f32 T = (f32)(lc->padding.top + lc->padding.bottom);
        f32 lo = lc->sizing.height.min, hi = lc->sizing.height.max;
        if (lc->layoutDirection == LYT_TOP_TO_BOTTOM) {
            // A column's height is built anew from its children, because wrapping may have changed
            // them since the element was closed.
            f32 content = T + (f32)lc->childGap * (f32)(n - 1);
            for (i32 i = 0; i < n; i++) content += elements[kids[i]].dimensions.height;
            e->dimensions.height = lyt__fmin(lyt__fmax(content, lo), hi);
        } else if (lc->layoutDirection <= LYT_LEFT_TO_RIGHT_WRAP) {
            for (i32 i = 0; i < n; i++) {
                // A row starts from the height it already has and only grows to the tallest child,
                // within its own bounds.
                f32 h = lyt__fmax(e->dimensions.height, elements[kids[i]].dimensions.height + T);
                e->dimensions.height = lyt__fmin(lyt__fmax(h, lo), hi);
            }
        }
    }
}

// Goes by the element pointer, which the declaration renews in each layout.
static Lyt__ScrollContainerDataInternal* lyt__scroll_container_of(Lyt_LayoutElement* e) {
    Lyt_Context* ctx = lyt__current_context;
    for (i32 i = 0; i < ctx->scrollContainerDatas.length; i++) {
        if (ctx->scrollContainerDatas.internalArray[i].layoutElement == e) return &ctx->scrollContainerDatas.internalArray[i];
    }
    return nullptr;
}

// Fills the stack slot `out` in place. The parts that read the element's configurations, its
// opacity and the offset of its first child, are left to lyt__open_node when the element's turn
// comes: a parent makes the nodes of all its children at once, and their configurations are read
// then only when the element moves.
[[gnu::always_inline]] static inline void lyt__make_node(Lyt__LayoutElementTreeNode* out, Lyt_LayoutElement* e, Lyt_Vector2 position, f32 parentOpacity,
                                                         const Lyt_Transform2D* parentVisual, const Lyt_Transform2D* parentHit, i32 clipPathIndex) {
    Lyt__LayoutElementTreeNode& node = *out;
    node.layoutElement = e;
    node.position = position;
    node.nextChildOffset = {0, 0};
    node.opacity = parentOpacity;
    // Without a transform of its own the element's transforms are the identity,
    // and composing with the identity hands back the parent's unchanged.
    if (e->transformed) {
        Lyt_Transform2D visual, hit;
        // The pivot is taken from the full laid-out box, before margins or expansion are applied.
        Lyt__ComputeElementTransforms(e, {position.x, position.y, e->dimensions.width, e->dimensions.height}, &visual, &hit);
        node.visualTransform = Lyt__ComposeTransforms(*parentVisual, visual);
        node.hitTransform = Lyt__ComposeTransforms(*parentHit, hit);
    } else {
        node.visualTransform = *parentVisual;
        node.hitTransform = *parentHit;
    }
    node.clipPathIndex = clipPathIndex;
}

// Completes the node lyt__make_node began, before anything reads it: the opacity becomes the
// element's times its parent's, and the next child starts inside the padding.
[[gnu::always_inline]] static inline void lyt__open_node(Lyt__LayoutElementTreeNode* node, Lyt_LayoutElement* e, const Lyt_LayoutConfig* lc) {
    node->nextChildOffset = {(f32)lc->padding.left, (f32)lc->padding.top};
    Lyt_SharedElementConfig* shared = (Lyt_SharedElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_SHARED);
    node->opacity = (shared ? shared->opacity : 1.0f) * node->opacity;
}

// The way down of one element: box, scroll container, clip path, persistent state,
// commands, then its children on the stack.
[[gnu::always_inline]] static inline void lyt__visit_down(i32 top, i16 zIndex) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt__Array<Lyt__LayoutElementTreeNode>* stack = &ctx->layoutElementTreeNodeArray1;
    Lyt__LayoutElementTreeNode* N = &stack->internalArray[top];
    Lyt_LayoutElement* e = N->layoutElement;
    Lyt_LayoutConfig* lc = lyt__layout(e);
    lyt__open_node(N, e, lc);
    Lyt_BoundingBox box = {N->position.x, N->position.y, e->dimensions.width, e->dimensions.height};
    Lyt_Padding mg = lc->margin;
    if (mg.left || mg.right || mg.top || mg.bottom) {
        box.x += mg.left;
        box.y += mg.top;
        box.width -= (f32)(mg.left + mg.right);
        box.height -= (f32)(mg.top + mg.bottom);
    }
    Lyt_FloatingElementConfig* fl = (Lyt_FloatingElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_FLOATING);
    // The expansion widens the box on both sides, so 100 with an expansion of 4 becomes 108 and
    // starts 4 further left. The children are placed from the node's position, so they do not
    // move.
    if (fl) {
        box.x -= fl->expand.width;
        box.y -= fl->expand.height;
        box.width += 2 * fl->expand.width;
        box.height += 2 * fl->expand.height;
    }
    Lyt_ClipElementConfig* clip = (Lyt_ClipElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_CLIP);
    Lyt__ScrollContainerDataInternal* scroll = clip ? lyt__scroll_container_of(e) : nullptr;
    Lyt_Vector2 scrollOffset = {0, 0};
    if (scroll) {
        scroll->boundingBox = box;
        // The children are moved by the childOffset of the declaration. The scroll position kept
        // in the container moves nothing by itself; the client has to pass it back in.
        scrollOffset = clip->childOffset;
    }
    // Set before the commands are written, so that the element itself is cut by its path, and its
    // children after it.
    if (e->clipPath) N->clipPathIndex = (i32)Lyt__AddPolygonClipPath(ctx, e->clipPath, box, N);

    // The item its declaration found or made, unless something took the id since.
    Lyt__Array<Lyt_LayoutElementHashMapItem>* items = &ctx->layoutElementsHashMapInternal;
    const i32 kept = (i32)e->hashItem;
    Lyt_LayoutElementHashMapItem* item = kept > 0 && kept <= items->length ? &items->internalArray[kept - 1] : nullptr;
    if (!item || item->elementId.id != e->id) item = lyt__find_item(e->id);
    if (!lyt__is_default_item(item)) {
        // Path numbers refer to the nodes of this layout only, so the generation is stored beside
        // them, and readers ignore a number from another layout.
        item->clipPathIndex = N->clipPathIndex;
        item->clipPathGeneration = ctx->generation;
        item->boundingBox = box;
        item->visualTransform = N->visualTransform;
        lyt__invert_element_transform(N->hitTransform, &item->inverseHitTransform, &item->hasHitTransform, &item->hitTransformSingular);
        if (item->idAlias) {
            // An element that was first known by an anonymous id can be looked up by that one too,
            // so its box is copied there.
            Lyt_LayoutElementHashMapItem* alias = Lyt__GetHashMapItem(item->idAlias);
            if (!lyt__is_default_item(alias)) alias->boundingBox = box;
        }
    }
    lyt__emit_element_commands(e, box, N, zIndex);

    i32 childClip = N->clipPathIndex;
    // A scissor is an upright rectangle and cannot follow a box that is rotated or skewed. In that
    // case the children also get the box as a polygon path; the element itself keeps the path it
    // had.
    if (clip && (N->visualTransform.m1 != 0 || N->visualTransform.m2 != 0)) childClip = (i32)Lyt__AddRectangleClipPath(ctx, box, N);
    if (lyt__is_text(e)) return;

    i32 n = e->childrenOrTextContent.children.length;
    Lyt_Padding p = lc->padding;
    f32 g = lc->childGap;
    f32 contentW = 0, contentH = 0, maxBaseline = 0;
    // The sums serve a scroll container's content size, the main-axis alignment and the baseline
    // alignment of a row; other elements skip them.
    Lyt_LayoutDirection dir = lc->layoutDirection;
    bool sums = scroll || (dir == LYT_LEFT_TO_RIGHT && (lc->childAlignment.x != LYT_ALIGN_X_LEFT || lc->childAlignment.y == LYT_ALIGN_Y_BASELINE)) ||
                (dir == LYT_TOP_TO_BOTTOM && lc->childAlignment.y != LYT_ALIGN_Y_TOP);
    for (i32 i = 0; sums && i < n; i++) {
        Lyt_LayoutElement* c = lyt__child(e, i);
        if (lc->layoutDirection == LYT_LEFT_TO_RIGHT) {
            contentW += c->dimensions.width;
            contentH = lyt__fmax(contentH, c->dimensions.height);
        } else if (lc->layoutDirection == LYT_TOP_TO_BOTTOM) {
            contentH += c->dimensions.height;
            contentW = lyt__fmax(contentW, c->dimensions.width);
        } else {
            contentW = lyt__fmax(contentW, c->dimensions.width);
            contentH = lyt__fmax(contentH, c->dimensions.height);
        }
        maxBaseline = lyt__fmax(maxBaseline, c->baseline);
    }
    if (lc->layoutDirection == LYT_LEFT_TO_RIGHT) {
        contentW += g * (f32)(n > 1 ? n - 1 : 0);
        if (lc->childAlignment.x != LYT_ALIGN_X_LEFT) {
            // What is left of the main axis moves the first child: with 200 inside and 120 of
            // content, centring starts it at 40 and end alignment at 80. Content that is too large
            // gives a negative value and sticks out on the aligned side.
            f32 extra = e->dimensions.width - p.left - p.right - contentW;
            if (lc->childAlignment.x == LYT_ALIGN_X_CENTER) extra *= 0.5f;
            N->nextChildOffset.x += extra;
        }
    } else if (lc->layoutDirection == LYT_TOP_TO_BOTTOM) {
        contentH += g * (f32)(n > 1 ? n - 1 : 0);
        if (lc->childAlignment.y != LYT_ALIGN_Y_TOP) {
            f32 extra = e->dimensions.height - p.top - p.bottom - contentH;
            if (lc->childAlignment.y == LYT_ALIGN_Y_CENTER) extra *= 0.5f;
            N->nextChildOffset.y += extra;
        }
    }
    // The padding is part of the content size, so the last child can be scrolled fully into view
    // with its padding behind it.
    if (scroll) scroll->contentSize = {contentW + p.left + p.right, contentH + p.top + p.bottom, 0};

    if (n == 0) return;
    // Without room for all children none are placed, and the element appears without its content.
    if (stack->length + n > stack->capacity) {
        lyt__report(ctx, LYT_ERROR_TYPE_INTERNAL_ERROR, LYT_MSG_INTERNAL_ERROR);
        return;
    }
    i32 base = stack->length;
    stack->length += n;
    // The parent's state in locals: the child slots written below are of the same record type.
    const Lyt_Transform2D parentVisual = N->visualTransform, parentHit = N->hitTransform;
    const f32 parentOpacity = N->opacity;
    const Lyt_Vector2 parentPosition = N->position;
    Lyt_Vector2 next = N->nextChildOffset;
    Lyt__LayoutElementTreeNode* slots = stack->internalArray;
    bool* visited = ctx->treeNodeVisited.internalArray;
    Lyt_LayoutElement* elements = ctx->layoutElements.internalArray;
    const i32* kids = e->childrenOrTextContent.children.elements;
    for (i32 i = 0; i < n; i++) {
        Lyt_LayoutElement* c = &elements[kids[i]];
        // The offset from the parent's corner. Along the main axis it comes from the running
        // position; across it, from the alignment and the room the child leaves free.
        Lyt_Vector2 off = {0, 0};
        if (lc->layoutDirection == LYT_LEFT_TO_RIGHT_WRAP) {
            off = {p.left + c->wrapPosition.x, p.top + c->wrapPosition.y};
        } else if (lc->layoutDirection == LYT_LEFT_TO_RIGHT) {
            f32 free = e->dimensions.height - p.top - p.bottom - c->dimensions.height;
            off = {next.x, (f32)p.top};
            if (lc->childAlignment.y == LYT_ALIGN_Y_BOTTOM) off.y += free;
            else if (lc->childAlignment.y == LYT_ALIGN_Y_CENTER) off.y += free * 0.5f;
            else if (lc->childAlignment.y == LYT_ALIGN_Y_BASELINE && maxBaseline - c->baseline > 0) off.y += lyt__fmin(free, maxBaseline - c->baseline);
        } else if (lc->layoutDirection == LYT_TOP_TO_BOTTOM) {
            f32 free = e->dimensions.width - p.left - p.right - c->dimensions.width;
            off = {(f32)p.left, next.y};
            if (lc->childAlignment.x == LYT_ALIGN_X_RIGHT) off.x += free;
            else if (lc->childAlignment.x == LYT_ALIGN_X_CENTER) off.x += free * 0.5f;
        } else {
            f32 freeX = e->dimensions.width - p.left - p.right - c->dimensions.width;
            f32 freeY = e->dimensions.height - p.top - p.bottom - c->dimensions.height;
            off = {(f32)p.left, (f32)p.top};
            if (lc->childAlignment.x == LYT_ALIGN_X_RIGHT) off.x += freeX;
            else if (lc->childAlignment.x == LYT_ALIGN_X_CENTER) off.x += freeX * 0.5f;
            if (lc->childAlignment.y == LYT_ALIGN_Y_BOTTOM) off.y += freeY;
            else if (lc->childAlignment.y == LYT_ALIGN_Y_CENTER) off.y += freeY * 0.5f;
        }
        // Positions are in layout space, before any transform; transforms travel separately in the
        // node.
        Lyt_Vector2 pos = {parentPosition.x + off.x + scrollOffset.x, parentPosition.y + off.y + scrollOffset.y};
        // The children are laid down in reverse so that the first one lies on top of the stack and
        // is visited first: with base 5 and three children the first takes slot 7. Later siblings
        // are thus drawn over earlier ones.
        i32 slot = base + (n - 1 - i);
        lyt__make_node(&slots[slot], c, pos, parentOpacity, &parentVisual, &parentHit, childClip);
        if (lc->layoutDirection == LYT_LEFT_TO_RIGHT) next.x += c->dimensions.width + g;
        else if (lc->layoutDirection == LYT_TOP_TO_BOTTOM) next.y += c->dimensions.height + g;
    }
    N->nextChildOffset = next;
    // The flags are bytes, whose stores could touch anything: set after the loop, they do not
    // make it read its records again.
    for (i32 i = 0; i < n; i++) visited[base + i] = false;
}

static void lyt__position_trees(void) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt__Array<Lyt__LayoutElementTreeRoot>* roots = &ctx->layoutElementTreeRoots;
    // A stable sort: only a strictly smaller z moves forward, so trees with equal z keep their
    // order of declaration. The hit test walks the same order from its end and depends on it.
    for (i32 pass = roots->length - 1; pass > 0; pass--) {
        for (i32 i = 0; i < pass; i++) {
            if (roots->internalArray[i + 1].zIndex < roots->internalArray[i].zIndex) {
                Lyt__LayoutElementTreeRoot t = roots->internalArray[i];
                roots->internalArray[i] = roots->internalArray[i + 1];
                roots->internalArray[i + 1] = t;
            }
        }
    }
    ctx->renderCommands.length = 0;
    Lyt__Array<Lyt__LayoutElementTreeNode>* stack = &ctx->layoutElementTreeNodeArray1;
    for (i32 r = 0; r < roots->length; r++) {
        Lyt__LayoutElementTreeRoot root = roots->internalArray[r];
        Lyt_LayoutElement* R = lyt__get(&ctx->layoutElements, root.layoutElementIndex);
        // A floating tree leans on the box stored for its parent's id. That box is from this
        // layout when the parent's tree was placed before this one, and otherwise from the last
        // time the parent was placed.
        Lyt_LayoutElementHashMapItem* parent = Lyt__GetHashMapItem(root.parentId);
        Lyt_BoundingBox P = parent->boundingBox;
        Lyt_Transform2D parentVisual = parent->visualTransform;
        // A parent that has never been placed has a cleared record. Its all-zero matrix would
        // squash the tree, so it is read as the identity.
        if (parentVisual.m0 == 0 && parentVisual.m1 == 0 && parentVisual.m2 == 0 && parentVisual.m3 == 0) parentVisual = LYT__IDENTITY;
        Lyt_Transform2D parentHit = LYT__IDENTITY;
        // The item keeps only the inverse of its hit transform, so it is inverted back to be
        // handed down to this tree.
        if (parent->hasHitTransform && !parent->hitTransformSingular) {
            Lyt_Transform2D h;
            if (Lyt__InvertTransform(parent->inverseHitTransform, &h)) parentHit = h;
        }
        // A path number from an earlier layout could point to a different node now, so without a
        // current one the tree starts unclipped.
        i32 inheritedClip = parent->clipPathGeneration == ctx->generation ? parent->clipPathIndex : 0;
        Lyt_Vector2 pos = {0, 0};
        Lyt_FloatingElementConfig* fl = (Lyt_FloatingElementConfig*)lyt__find_config(R, LYT__ELEMENT_CONFIG_TYPE_FLOATING);
        if (fl) {
            f32 ew = R->dimensions.width, eh = R->dimensions.height;
            // Attach points are numbered by column: 0 to 2 left, 3 to 5 centre, 6 to 8 right, and
            // the remainder by 3 gives top, middle or bottom. Point 7 of the parent is the middle
            // of its right edge, and the element is moved so that its own point lies there.
            u32 pa = fl->attachPoints.parent, ea = fl->attachPoints.element;
            f32 x = P.x, y = P.y;
            if (pa >= 3 && pa <= 5) x += P.width * 0.5f;
            else if (pa >= 6) x += P.width;
            if (ea >= 3 && ea <= 5) x -= ew * 0.5f;
            else if (ea >= 6) x -= ew;
            if (pa % 3 == 1) y += P.height * 0.5f;
            else if (pa % 3 == 2) y += P.height;
            if (ea % 3 == 1) y -= eh * 0.5f;
            else if (ea % 3 == 2) y -= eh;
            x += fl->offset.x;
            y += fl->offset.y;
            if (fl->fitMode == LYT_FLOATING_FIT_LAYOUT) {
                // The line to mirror about is the parent's centre, which turns a menu to the other
                // side of its button. For the root that would be the middle of the screen, so the
                // attach point with its offset is used instead.
                f32 ax = P.x + 0.5f * P.width, ay = P.y + 0.5f * P.height;
                if (fl->attachTo == LYT_ATTACH_TO_ROOT) {
                    ax = P.x + P.width * 0.5f * (f32)(pa / 3) + fl->offset.x;
                    ay = P.y + P.height * 0.5f * (f32)(pa % 3) + fl->offset.y;
                }
                x = Lyt__FitFloatingPosition(x, ew, fl->expand.width, ax, parentVisual.m0, parentVisual.m4, ctx->layoutDimensions.width);
                y = Lyt__FitFloatingPosition(y, eh, fl->expand.height, ay, parentVisual.m3, parentVisual.m5, ctx->layoutDimensions.height);
            }
            pos = {x, y};
        }
        u32 rn = R->childrenOrTextContent.children.length;
        if (lyt__is_text(R)) rn = 0;
        // The tree is drawn outside the commands of the element that clips it, so it gets a
        // scissor pair of its own, cut down to the visible part of that element and its outer
        // clips.
        if (root.clipElementId != 0) {
            Lyt_RenderCommand start;
            memset(&start, 0, sizeof(start));
            start.commandType = LYT_RENDER_COMMAND_TYPE_SCISSOR_START;
            start.boundingBox = Lyt__GetClipRectangle(root.clipElementId);
            start.id = lyt__mix_id(R->id + rn + 58);
            start.zIndex = root.zIndex;
            start.opacity = root.opacity;
            start.transform = LYT__IDENTITY;
            Lyt__AddRenderCommand(start);
        }
        stack->length = 0;
        if (stack->capacity > 0) {
            lyt__make_node(&stack->internalArray[0], R, pos, root.opacity, &parentVisual, &parentHit, inheritedClip);
            ctx->treeNodeVisited.internalArray[0] = false;
            stack->length = 1;
        }
        bool* visited = ctx->treeNodeVisited.internalArray;
        // A node is on top of the stack twice. The first time it is visited and its children are
        // put above it; the second time they are all done, so its closing commands follow and it
        // is removed. This keeps the start and end commands nested without recursion.
        while (stack->length > 0) {
            i32 top = stack->length - 1;
            if (!visited[top]) {
                visited[top] = true;
                lyt__visit_down(top, root.zIndex);
                continue;
            }
            Lyt__LayoutElementTreeNode* N = &stack->internalArray[top];
            Lyt_LayoutElement* closing = N->layoutElement;
            // Only a border or a clip closes with commands.
            if (!lyt__is_text(closing) &&
                (lyt__may_have_config(closing, LYT__ELEMENT_CONFIG_TYPE_BORDER) || lyt__may_have_config(closing, LYT__ELEMENT_CONFIG_TYPE_CLIP))) {
                lyt__emit_closing_commands(closing, N);
            }
            stack->length--;
        }
        if (root.clipElementId != 0) {
            Lyt_RenderCommand end;
            memset(&end, 0, sizeof(end));
            end.commandType = LYT_RENDER_COMMAND_TYPE_SCISSOR_END;
            end.id = lyt__mix_id(R->id + rn + 59);
            end.transform = LYT__IDENTITY;
            Lyt__AddRenderCommand(end);
        }
    }
}

// The order of the passes is what makes the sizes right: line breaks need final widths, heights
// need the lines, and the vertical pass needs the heights of the content. Placing comes last,
// because it turns sizes into positions and commands.
static void Lyt__CalculateFinalLayout(void) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt__SizeContainersAlongAxis(true);
    lyt__wrap_text();
    lyt__baselines_and_rows();
    for (i32 i = 0; i < ctx->aspectRatioElementIndexes.length; i++) {
        Lyt_LayoutElement* e = lyt__get(&ctx->layoutElements, ctx->aspectRatioElementIndexes.internalArray[i]);
        Lyt_AspectRatioElementConfig* a = (Lyt_AspectRatioElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_ASPECT);
        if (!a || a->aspectRatio <= 0) continue;
        // The height follows from the settled width. The maximum is set to it as well, so that the
        // vertical pass does not stretch the element out of its ratio.
        e->dimensions.height = e->dimensions.width / a->aspectRatio;
        lyt__layout(e)->sizing.height.max = e->dimensions.height;
    }
    lyt__heights_from_children();
    Lyt__SizeContainersAlongAxis(false);
    for (i32 i = 0; i < ctx->aspectRatioElementIndexes.length; i++) {
        Lyt_LayoutElement* e = lyt__get(&ctx->layoutElements, ctx->aspectRatioElementIndexes.internalArray[i]);
        Lyt_AspectRatioElementConfig* a = (Lyt_AspectRatioElementConfig*)lyt__find_config(e, LYT__ELEMENT_CONFIG_TYPE_ASPECT);
        if (!a || a->aspectRatio <= 0) continue;
        // The vertical pass may have made the element lower, so the width follows the height this
        // time: ratio 2 with height 30 gives 60. The siblings were sized before this and are not
        // shared out anew.
        e->dimensions.width = e->dimensions.height * a->aspectRatio;
    }
    lyt__position_trees();
}

// ---------------------------------------------------------------------------
// Begin and end

void Lyt_BeginLayout(void) {
    Lyt_Context* ctx = lyt__current_context;
    // From here on the render commands, text lines and clip nodes of the previous layout must no
    // longer be used, since their memory is handed out again.
    Lyt__InitializeEphemeralMemory(ctx);
    // Makes the ids declared by the last layout count as not yet declared in this one, and ages
    // the texts of the measurement cache by one step.
    ctx->generation++;
    memset(&ctx->booleanWarnings, 0, sizeof(ctx->booleanWarnings));
    memset(&lyt__default_layout_config, 0, sizeof(lyt__default_layout_config));
    i32 index = lyt__append_element();
    if (index < 0) return;
    lyt__add(&ctx->openLayoutElementStack, index);
    Lyt_ElementDeclaration root;
    memset(&root, 0, sizeof(root));
    root.id = Lyt__HashString(lyt__str(LYT__ROOT_CONTAINER_NAME), 0, 0);
    root.layout.sizing.width = {{ctx->layoutDimensions.width}, ctx->layoutDimensions.width, LYT_SIZING_FIXED};
    root.layout.sizing.height = {{ctx->layoutDimensions.height}, ctx->layoutDimensions.height, LYT_SIZING_FIXED};
    root.pointerMode = LYT_POINTER_MODE_TRANSPARENT;
    Lyt__ConfigureOpenElementPtr(&root);
    // The root's index goes on the stack a second time. The close functions count on these two
    // entries to tell when only the root is left open.
    lyt__add(&ctx->openLayoutElementStack, 0);
    // The main tree: element 0 without parent or clip, at z 0 with full opacity. A floating tree
    // with a negative z is therefore drawn beneath it.
    Lyt__LayoutElementTreeRoot tr = {0, 0, 0, 0, 1.0f};
    lyt__add(&ctx->layoutElementTreeRoots, tr);
}

// Closes what is open, runs the final layout and answers the commands in drawing order. The array
// points into the context's memory and is valid until the next Lyt_BeginLayout.
Lyt_RenderCommandArray Lyt_EndLayout(void) {
    Lyt_Context* ctx = lyt__current_context;
    // Elements the client left open are closed here, down to the root.
    while (!ctx->booleanWarnings.maxElementsExceeded && ctx->openLayoutElementStack.length > 1) lyt__close_element();
    // With elements missing the tree cannot be trusted to be complete, so nothing of it is drawn.
    // A single red message takes its place, and the pointer calls do nothing until a layout fits
    // again.
    if (ctx->booleanWarnings.maxElementsExceeded) {
        ctx->renderCommands.length = 0;
        Lyt_RenderCommand cmd;
        memset(&cmd, 0, sizeof(cmd));
        cmd.commandType = LYT_RENDER_COMMAND_TYPE_TEXT;
        cmd.boundingBox = {ctx->layoutDimensions.width * 0.5f - 236, ctx->layoutDimensions.height * 0.5f, 0, 0};
        const char* text = LYT_MSG_ELEMENTS_EXCEEDED_TEXT;
        cmd.renderData.text.stringContents = {(i32)strlen(text), text, text};
        cmd.renderData.text.textColor = {255, 0, 0, 255};
        cmd.renderData.text.fontSize = 16;
        cmd.opacity = 1;
        cmd.transform = LYT__IDENTITY;
        Lyt__AddRenderCommand(cmd);
    } else {
        Lyt__CalculateFinalLayout();
    }
    return ctx->renderCommands;
}

// ---------------------------------------------------------------------------
// Hit testing

bool Lyt__PointIsInsideRect(Lyt_Vector2 p, Lyt_BoundingBox r) {
    // All four edges count as inside, so a point on the border shared by two neighbours is in
    // both.
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

// Counts how often the outline winds around the point: edges passing it one way add 1, the other
// way subtract 1, and anything but 0 is inside. Either direction of the corners works. A polygon
// without corners contains nothing.
bool Lyt__PointInPolygon(Lyt_Vector2 p, const Lyt_Vector2* pts, u32 count) {
    i32 w = 0;
    for (u32 i = 0; i < count; i++) {
        Lyt_Vector2 a = pts[i], b = pts[(i + 1) % count];
        f32 cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        // The lower end of an edge counts and the upper one does not, so a corner at exactly the
        // point's height is not counted for both of its edges.
        if (a.y <= p.y && p.y < b.y && cross > 0) w++;
        else if (b.y <= p.y && p.y < a.y && cross < 0) w--;
    }
    return w != 0;
}

// The point must lie in the given path and in all those around it. n counts from 1, and 0 means no
// path, for which the answer is true at once. Each node has its own transform, so the untouched
// point is converted anew for each.
bool Lyt__PointInClipPathChain(i32 n, Lyt_Vector2 point) {
    Lyt_Context* ctx = lyt__current_context;
    // Parents always come before their children, so the chain ends within the array's length.
    for (i32 guard = 0; n > 0 && n <= ctx->clipPathNodes.length && guard < ctx->clipPathNodes.length; guard++) {
        Lyt_ClipPathNode* node = &ctx->clipPathNodes.internalArray[n - 1];
        Lyt_Vector2 q = node->hasTransform ? Lyt__TransformPoint(node->inverseTransform, point) : point;
        u32 count = node->pointCount < 0 ? 0 : (node->pointCount > 8 ? 8 : (u32)node->pointCount);
        if (!Lyt__PointInPolygon(q, node->points, count)) return false;
        n = node->parentIndex;
    }
    return true;
}

// Answers -1 for null or a pointer outside this layout's elements, such as the one in a cleared
// item.
static i32 lyt__element_index(Lyt_LayoutElement* e) {
    Lyt__Array<Lyt_LayoutElement>* a = &lyt__current_context->layoutElements;
    if (!e || e < a->internalArray || e >= a->internalArray + a->length) return -1;
    return (i32)(e - a->internalArray);
}

static u32 lyt__clip_id_of(Lyt_LayoutElement* e) {
    Lyt_Context* ctx = lyt__current_context;
    i32 index = lyt__element_index(e);
    if (index < 0 || index >= ctx->layoutElementClipElementIds.length) return 0;
    return (u32)ctx->layoutElementClipElementIds.internalArray[index];
}

// Cuts the box of the clipping element down by the boxes of the clips around it: 0 to 100 within
// 60 to 160 leaves 60 to 100. Boxes that do not meet give a size of 0. Id 0 gives an empty
// rectangle, so callers test for it first.
Lyt_BoundingBox Lyt__GetClipRectangle(u32 id) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt_BoundingBox r = {0, 0, 0, 0};
    bool first = true;
    for (i32 guard = 0; id != 0 && guard < ctx->layoutElements.length; guard++) {
        Lyt_LayoutElementHashMapItem* item = Lyt__GetHashMapItem(id);
        if (!item->layoutElement) break;
        Lyt_BoundingBox b = item->boundingBox;
        if (first) {
            r = b;
            first = false;
        } else {
            f32 left = lyt__fmax(r.x, b.x), top = lyt__fmax(r.y, b.y);
            f32 right = lyt__fmin(r.x + r.width, b.x + b.width), bottom = lyt__fmin(r.y + r.height, b.y + b.height);
            r = {left, top, lyt__fmax(0, right - left), lyt__fmax(0, bottom - top)};
        }
        id = lyt__clip_id_of(item->layoutElement);
    }
    return r;
}

// Looks for elements under a point, from the topmost tree down. With record set it notes the ids
// and runs the hover callbacks; without it, it answers true at the first element that is not
// transparent to the pointer. Its stack is the buffer that the declaration collects children in,
// so it must not run between begin and end.
bool Lyt__PointerHitTest(Lyt_Vector2 position, bool record) {
    Lyt_Context* ctx = lyt__current_context;
    i32* stack = ctx->layoutElementChildrenBuffer.internalArray;
    bool* visited = ctx->treeNodeVisited.internalArray;
    i32 capacity = ctx->layoutElementChildrenBuffer.capacity < ctx->treeNodeVisited.capacity ? ctx->layoutElementChildrenBuffer.capacity
                                                                                               : ctx->treeNodeVisited.capacity;
    for (i32 r = ctx->layoutElementTreeRoots.length - 1; r >= 0; r--) {
        Lyt__LayoutElementTreeRoot* root = &ctx->layoutElementTreeRoots.internalArray[r];
        bool found = false;
        i32 length = 0;
        if (capacity > 0) {
            stack[0] = root->layoutElementIndex;
            visited[0] = false;
            length = 1;
        }
        while (length > 0) {
            i32 top = length - 1;
            if (visited[top]) {
                length--;
                continue;
            }
            visited[top] = true;
            Lyt_LayoutElement* E = lyt__get(&ctx->layoutElements, stack[top]);
            Lyt_LayoutElementHashMapItem* I = Lyt__GetHashMapItem(E->id);
            u32 clipId = lyt__clip_id_of(E);
            Lyt_LayoutElementHashMapItem K = clipId ? *Lyt__GetHashMapItem(clipId) : *lyt__default_record<Lyt_LayoutElementHashMapItem>();
            // The stored boxes are untransformed, so the point is moved into the element's space
            // instead. The clipping element has its own transform and needs the point converted
            // separately.
            Lyt_Vector2 p = I->hasHitTransform ? Lyt__TransformPoint(I->inverseHitTransform, position) : position;
            Lyt_Vector2 q = K.hasHitTransform ? Lyt__TransformPoint(K.inverseHitTransform, position) : position;
            bool inside = true;
            if (I->clipPathGeneration == ctx->generation && I->clipPathIndex > 0) inside = Lyt__PointInClipPathChain(I->clipPathIndex, position);
            bool hit = !lyt__is_default_item(I) && !I->hitTransformSingular && Lyt__PointIsInsideRect(p, I->boundingBox) &&
                       (clipId == 0 || Lyt__PointIsInsideRect(q, Lyt__GetClipRectangle(clipId)));
            if (hit && inside) {
                bool transparent = E->pointerMode == LYT_POINTER_MODE_TRANSPARENT;
                if (!record && !transparent) return true;
                if (record) {
                    // Transparent elements get their callback too; they are only left out of the
                    // recorded ids.
                    if (I->onHoverFunction) I->onHoverFunction(I->elementId, ctx->pointerInfo, I->hoverFunctionUserData);
                    if (!transparent) {
                        lyt__add(&ctx->pointerOverIds, I->elementId);
                        // The alias is recorded as well, because Lyt_Hovered may ask under the
                        // anonymous id before the element has received its declared one.
                        if (I->idAlias) {
                            Lyt_ElementId alias;
                            memset(&alias, 0, sizeof(alias));
                            alias.id = I->idAlias;
                            lyt__add(&ctx->pointerOverIds, alias);
                        }
                    }
                }
                found = true;
            }
            if (lyt__is_text(E)) continue;
            // The children are looked at even when the element itself was missed, since they may
            // stick out of it.
            i32 n = E->childrenOrTextContent.children.length;
            if (length + n > capacity) continue;
            // Pushed in reverse, so that the first child is examined first. Parents are recorded
            // before their children, and Lyt_UpdateScrollContainers relies on that order to find
            // the innermost container.
            for (i32 i = n - 1; i >= 0; i--) {
                stack[length] = E->childrenOrTextContent.children.elements[i];
                visited[length] = false;
                length++;
            }
        }
        if (found) {
            Lyt_LayoutElement* R = lyt__get(&ctx->layoutElements, root->layoutElementIndex);
            Lyt_FloatingElementConfig* f = (Lyt_FloatingElementConfig*)lyt__find_config(R, LYT__ELEMENT_CONFIG_TYPE_FLOATING);
            // A floating tree that captures the pointer ends the search once any of its elements
            // is hit, so that what lies beneath it gets no hover.
            if (f && f->pointerCaptureMode == LYT_POINTER_CAPTURE_MODE_CAPTURE) break;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Pointer, hover, element data and scroll containers

Lyt_ElementData Lyt_GetElementData(Lyt_ElementId id) {
    Lyt_ElementData r;
    memset(&r, 0, sizeof(r));
    Lyt_LayoutElementHashMapItem* item = Lyt__GetHashMapItem(id.id);
    // Ids stay in the table once they are declared. An element that is no longer shown is
    // therefore still found, with the box of the last layout that placed it.
    if (lyt__is_default_item(item)) return r;
    r.boundingBox = item->boundingBox;
    r.found = true;
    return r;
}

// Call it between layouts, after one has been finished. Hover callbacks run inside this call and
// see the new position but the button state of the call before, because the state is advanced only
// afterwards.
void Lyt_SetPointerState(Lyt_Vector2 position, bool isPointerDown) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return;
    ctx->pointerInfo.position = position;
    ctx->pointerOverIds.length = 0;
    Lyt__PointerHitTest(position, true);
    // Each call moves the state by one step: held down it goes from pressed this frame to pressed,
    // and let go from released this frame to released. Two calls in one frame would thus skip past
    // the first moment of a click.
    Lyt_PointerDataInteractionState s = ctx->pointerInfo.state;
    if (isPointerDown) {
        if (s == LYT_POINTER_DATA_PRESSED_THIS_FRAME) s = LYT_POINTER_DATA_PRESSED;
        else if (s != LYT_POINTER_DATA_PRESSED) s = LYT_POINTER_DATA_PRESSED_THIS_FRAME;
    } else {
        if (s == LYT_POINTER_DATA_RELEASED_THIS_FRAME) s = LYT_POINTER_DATA_RELEASED;
        else if (s != LYT_POINTER_DATA_RELEASED) s = LYT_POINTER_DATA_RELEASED_THIS_FRAME;
    }
    ctx->pointerInfo.state = s;
}

Lyt_ElementIdArray Lyt_GetPointerOverIds(void) { return lyt__current_context->pointerOverIds; }

bool Lyt_PointerOver(Lyt_ElementId elementId) {
    Lyt_Context* ctx = lyt__current_context;
    for (i32 i = 0; i < ctx->pointerOverIds.length; i++) {
        if (ctx->pointerOverIds.internalArray[i].id == elementId.id) return true;
    }
    return false;
}

// The open element, given its anonymous id first when it has none yet.
static Lyt_LayoutElement* lyt__open_element_with_id(void) {
    Lyt_LayoutElement* e = lyt__open_element();
    if (e->id == 0) Lyt__GenerateIdForAnonymousElement(e);
    return e;
}

// Answers for the open element from the ids recorded by the last Lyt_SetPointerState, so it
// reflects the layout before this one. It can be asked before the element is configured, which
// gives it an anonymous id that later becomes its alias.
bool Lyt_Hovered(void) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return false;
    Lyt_ElementId id;
    memset(&id, 0, sizeof(id));
    id.id = lyt__open_element_with_id()->id;
    return Lyt_PointerOver(id);
}

// Changes neither the recorded ids nor the pointer state and runs no callbacks, but it shares the
// scratch stack of the hit test and so belongs between layouts as well.
bool Lyt_IsPointOverAnyElement(Lyt_Vector2 position) {
    Lyt_Context* ctx = lyt__current_context;
    if (!ctx || ctx->booleanWarnings.maxElementsExceeded) return false;
    return Lyt__PointerHitTest(position, false);
}

// An axis scrolls only when it is clipped, scrolling is not switched off, and the content is
// larger than the element. Without the last test a container with nothing to scroll would swallow
// the wheel meant for the one around it.
static bool lyt__can_scroll(Lyt__ScrollContainerDataInternal* s, bool vertical) {
    if (!s->layoutElement) return false;
    Lyt_ClipElementConfig* clip = (Lyt_ClipElementConfig*)lyt__find_config(s->layoutElement, LYT__ELEMENT_CONFIG_TYPE_CLIP);
    if (!clip) return false;
    if (vertical) return clip->vertical && !clip->verticalNoScroll && s->layoutElement->dimensions.height < s->contentSize.height;
    return clip->horizontal && !clip->horizontalNoScroll && s->layoutElement->dimensions.width < s->contentSize.width;
}

// Draws a position outside the range from limit to 0 back by steps: 10 becomes 8.2, and with a
// limit of -100 a position of -110 becomes -108.2. The last half unit is skipped so that the
// movement ends, and momentum fades faster while outside.
static void Lyt__ReboundScroll(f32* position, f32* momentum, f32 limit) {
    if (*position > 0) {
        *position *= 0.82f;
        *momentum *= 0.75f;
        if (*position < 0.5f) *position = 0;
    } else if (*position < limit) {
        *position = limit + (*position - limit) * 0.82f;
        *momentum *= 0.75f;
        if (*position - limit > -0.5f) *position = limit;
    }
}

// Positions run from 0 at the start down to this negative value at the end: content of 500 in a
// box of 200 gives -300. Content that fits gives 0, so it is pulled back to the start.
static f32 lyt__scroll_limit(Lyt__ScrollContainerDataInternal* s, bool vertical) {
    f32 size = s->layoutElement ? (vertical ? s->layoutElement->dimensions.height : s->layoutElement->dimensions.width) : 0;
    f32 content = vertical ? s->contentSize.height : s->contentSize.width;
    return -lyt__fmax(content - size, 0);
}

// Call it once for each layout. It moves all containers by their momentum, then gives the wheel
// and the drag to the innermost one under the pointer that can scroll. Momentum and decay are
// counted in calls, and deltaTime is used only to time a drag.
void Lyt_UpdateScrollContainers(bool enableDragScrolling, Lyt_Vector2 scrollDelta, f32 deltaTime) {
    Lyt_Context* ctx = lyt__current_context;
    Lyt_PointerDataInteractionState st = ctx->pointerInfo.state;
    bool active = enableDragScrolling && (st == LYT_POINTER_DATA_PRESSED_THIS_FRAME || st == LYT_POINTER_DATA_PRESSED);
    Lyt__ScrollContainerDataInternal* candidate = nullptr;
    i32 candidateAt = -1;
    for (i32 i = 0; i < ctx->scrollContainerDatas.length; i++) {
        Lyt__ScrollContainerDataInternal* s = &ctx->scrollContainerDatas.internalArray[i];
        // A container that was not declared since the last call is dropped, and its position with
        // it. A second call without a layout in between would therefore drop them all.
        if (!s->openThisFrame) {
            lyt__remove_swapback(&ctx->scrollContainerDatas, i);
            i--;
            continue;
        }
        s->openThisFrame = false;
        if (!active && s->pointerScrollActive) {
            // Letting go turns the drag into momentum from its average speed: 60 units in 0.4
            // seconds give 60 * 0.04 / 0.4 = 6 for each call. Moves of 10 units or less, or a very
            // short drag, start no movement.
            if (s->momentumTime > 0.016f) {
                f32 dx = s->scrollPosition.x - s->scrollOrigin.x, dy = s->scrollPosition.y - s->scrollOrigin.y;
                if (dx < -10 || dx > 10) s->scrollMomentum.x = dx * (0.04f / s->momentumTime);
                if (dy < -10 || dy > 10) s->scrollMomentum.y = dy * (0.04f / s->momentumTime);
            }
            s->pointerScrollActive = false;
            s->pointerOrigin = {0, 0};
            s->scrollOrigin = {0, 0};
            s->momentumTime = 0;
        }
        f32* pos[2] = {&s->scrollPosition.x, &s->scrollPosition.y};
        f32* mom[2] = {&s->scrollMomentum.x, &s->scrollMomentum.y};
        for (int a = 0; a < 2; a++) {
            *pos[a] += *mom[a];
            *mom[a] *= 0.95f;
            // Small momentum is set to 0, since multiplying alone would bring it close to zero
            // without ending it.
            if (*mom[a] > -0.1f && *mom[a] < 0.1f) *mom[a] = 0;
            Lyt__ReboundScroll(pos[a], mom[a], lyt__scroll_limit(s, a == 1));
        }
        if (lyt__can_scroll(s, true) || lyt__can_scroll(s, false)) {
            for (i32 k = 0; k < ctx->pointerOverIds.length; k++) {
                // A later place in the recorded ids means deeper in the tree, so the highest index
                // is the innermost container. Removals above affect only the present index and
                // later ones, so the candidate's pointer stays good.
                if (ctx->pointerOverIds.internalArray[k].id == s->elementId && k > candidateAt) {
                    candidate = s;
                    candidateAt = k;
                }
            }
        }
    }
    if (!candidate) return;
    Lyt__ScrollContainerDataInternal* s = candidate;
    bool canV = lyt__can_scroll(s, true), canH = lyt__can_scroll(s, false);
    // The wheel adds to the momentum instead of moving the position; the movement shows when the
    // loop above runs in the next call.
    if (canV) s->scrollMomentum.y += scrollDelta.y * 2.2f;
    if (canH) s->scrollMomentum.x += scrollDelta.x * 2.2f;
    if (active) {
        // While dragging, the content follows the pointer alone, so movement left over from
        // earlier is stopped.
        s->scrollMomentum = {0, 0};
        Lyt_Vector2 pointer = ctx->pointerInfo.position;
        // The first call of a drag only notes where the pointer and the content stood. Later calls
        // work out the position from these two, so rounding does not add up.
        if (!s->pointerScrollActive) {
            s->pointerOrigin = pointer;
            s->scrollOrigin = s->scrollPosition;
            s->pointerScrollActive = true;
        } else {
            f32 moveX = 0, moveY = 0;
            if (canH) {
                // The distance the pointer has moved, added to where the content stood: from -50,
                // a move of -30 gives -80. The result is held between the end of the content and
                // 0, so a drag does not overshoot.
                f32 p = pointer.x - s->pointerOrigin.x + s->scrollOrigin.x;
                p = lyt__fmin(lyt__fmax(p, s->boundingBox.width - s->contentSize.width), 0);
                moveX = p - s->scrollPosition.x;
                s->scrollPosition.x = p;
            }
            if (canV) {
                f32 p = pointer.y - s->pointerOrigin.y + s->scrollOrigin.y;
                p = lyt__fmin(lyt__fmax(p, s->boundingBox.height - s->contentSize.height), 0);
                moveY = p - s->scrollPosition.y;
                s->scrollPosition.y = p;
            }
            // A pointer held still for a while starts the measurement afresh, so that stopping
            // before letting go leaves no momentum from the earlier part of the drag.
            if (moveX > -0.1f && moveX < 0.1f && moveY > -0.1f && moveY < 0.1f && s->momentumTime > 0.15f) {
                s->momentumTime = 0;
                s->pointerOrigin = pointer;
                s->scrollOrigin = s->scrollPosition;
            } else {
                s->momentumTime += deltaTime;
            }
        }
    }
    if (canV) Lyt__ReboundScroll(&s->scrollPosition.y, &s->scrollMomentum.y, lyt__scroll_limit(s, true));
    if (canH) Lyt__ReboundScroll(&s->scrollPosition.x, &s->scrollMomentum.x, lyt__scroll_limit(s, false));
}

static Lyt__ScrollContainerDataInternal* lyt__scroll_container_by_id(u32 id) {
    Lyt_Context* ctx = lyt__current_context;
    for (i32 i = 0; i < ctx->scrollContainerDatas.length; i++) {
        if (ctx->scrollContainerDatas.internalArray[i].elementId == id) return &ctx->scrollContainerDatas.internalArray[i];
    }
    return nullptr;
}

// scrollPosition points into the container's own record, so the client can scroll by writing
// through it. Use it at once: the next update can remove the container or move another into its
// slot. For an unknown id it is null and found is false.
Lyt_ScrollContainerData Lyt_GetScrollContainerData(Lyt_ElementId id) {
    Lyt_ScrollContainerData r;
    memset(&r, 0, sizeof(r));
    Lyt__ScrollContainerDataInternal* s = lyt__scroll_container_by_id(id.id);
    if (!s) return r;
    r.scrollPosition = &s->scrollPosition;
    r.scrollContainerDimensions = {s->boundingBox.width, s->boundingBox.height, 0};
    r.contentDimensions = s->contentSize;
    Lyt_ClipElementConfig* clip = s->layoutElement
                                      ? (Lyt_ClipElementConfig*)lyt__find_config(s->layoutElement, LYT__ELEMENT_CONFIG_TYPE_CLIP)
                                      : nullptr;
    if (clip) r.config = *clip;
    r.found = true;
    return r;
}

void Lyt_ResetScrollMomentum(Lyt_ElementId id) {
    Lyt__ScrollContainerDataInternal* s = lyt__scroll_container_by_id(id.id);
    if (!s) return;
    // Also makes the present position the new start of the measurement, so that a drag in progress
    // does not give its earlier distance back as momentum when it ends.
    s->scrollOrigin = s->scrollPosition;
    s->scrollMomentum = {0, 0};
    s->momentumTime = 0;
}

Lyt_Vector2 Lyt_GetScrollOffset(void) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return {0, 0};
    Lyt_LayoutElement* e = lyt__open_element_with_id();
    for (i32 i = 0; i < ctx->scrollContainerDatas.length; i++) {
        // Compared by element pointer, so only a container whose record names the open element
        // answers. All others read as not scrolled.
        if (ctx->scrollContainerDatas.internalArray[i].layoutElement == e) return ctx->scrollContainerDatas.internalArray[i].scrollPosition;
    }
    return {0, 0};
}

// The callback is stored in the id item of the open element and runs from the next
// Lyt_SetPointerState that finds the pointer over it.
void Lyt_OnHover(Lyt_OnHoverFunction function, intptr_t userData) {
    Lyt_Context* ctx = lyt__current_context;
    if (ctx->booleanWarnings.maxElementsExceeded) return;
    Lyt_LayoutElementHashMapItem* item = Lyt__GetHashMapItem(lyt__open_element_with_id()->id);
    if (lyt__is_default_item(item)) return;
    item->onHoverFunction = function;
    item->hoverFunctionUserData = userData;
}

Lyt_TextElementInfo Lyt_GetTextElementInfo(Lyt_ElementId id) {
    Lyt_TextElementInfo r;
    memset(&r, 0, sizeof(r));
    Lyt_LayoutElementHashMapItem* item = Lyt__GetHashMapItem(id.id);
    // The item may be left over from an earlier layout, so its element pointer must lie within the
    // present elements before it is read.
    if (lyt__is_default_item(item) || lyt__element_index(item->layoutElement) < 0) return r;
    Lyt_TextElementConfig* tc = (Lyt_TextElementConfig*)lyt__find_config(item->layoutElement, LYT__ELEMENT_CONFIG_TYPE_TEXT);
    if (!tc) return r;
    Lyt__TextElementData* td = item->layoutElement->childrenOrTextContent.textElementData;
    r.boundingBox = item->boundingBox;
    // The lines are not copied: they point into the layout's line array and are valid until the
    // next begin. Before Lyt_EndLayout has wrapped the text there are none.
    r.lines = td->wrappedLines.internalArray;
    r.lineCount = td->wrappedLines.length;
    r.lineHeight = tc->lineHeight > 0 ? tc->lineHeight : td->preferredDimensions.height;
    r.fontSize = tc->fontSize;
    r.found = true;
    return r;
}

void Lyt_SetExternalScrollHandlingEnabled(bool enabled) { lyt__current_context->externalScrollHandlingEnabled = enabled; }

// Needs a current context for its user data. The function is asked only while external scroll
// handling is switched on, once for each clipping element as it is configured.
void Lyt_SetQueryScrollOffsetFunction(Lyt_QueryScrollOffsetFunction function, void* userData) {
    lyt__query_scroll_offset = function;
    lyt__current_context->queryScrollOffsetUserData = userData;
}
