// A layout context in a test-owned block, a measuring function of the tests' own
// and a record of every error the engine reports.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/ui/layout.h"

// Every byte is 10 wide (a space too), every text 20 high with its baseline at 15.
inline Lyt_TextMeasurement lyt_test_measure(Lyt_StringSlice text, Lyt_TextElementConfig* config, void* userData) {
    if (userData) (*(int*)userData)++;
    f32 perByte = config && config->fontSize > 0 ? config->fontSize : 10;
    return {perByte * (f32)text.length, 20, 15};
}

struct LytRecordedError {
    Lyt_ErrorType type;
    std::string text;
    Lyt_ErrorData data;
};

inline std::vector<LytRecordedError>& lyt_test_errors() {
    static std::vector<LytRecordedError> errors;
    return errors;
}

inline void lyt_test_on_error(Lyt_ErrorData e) {
    lyt_test_errors().push_back({e.errorType, std::string(e.errorText.chars, (size_t)e.errorText.length), e});
}

inline Lyt_String lyt_s(const char* s) { return Lyt_String{false, (i32)strlen(s), s}; }
inline Lyt_ElementId lyt_id(const char* s) { return Lyt_GetElementId(lyt_s(s)); }

inline Lyt_SizingAxis lyt_fixed(f32 v) {
    Lyt_SizingAxis a = {};
    a.min = v;
    a.max = v;
    a.type = LYT_SIZING_FIXED;
    return a;
}
inline Lyt_SizingAxis lyt_grow(f32 min = 0, f32 max = 0) {
    Lyt_SizingAxis a = {};
    a.min = min;
    a.max = max;
    a.type = LYT_SIZING_GROW;
    return a;
}
inline Lyt_SizingAxis lyt_fit(f32 min = 0, f32 max = 0) {
    Lyt_SizingAxis a = {};
    a.min = min;
    a.max = max;
    a.type = LYT_SIZING_FIT;
    return a;
}
inline Lyt_SizingAxis lyt_percent(f32 p) {
    Lyt_SizingAxis a = {};
    a.percent = p;
    a.type = LYT_SIZING_PERCENT;
    return a;
}

inline Lyt_ElementDeclaration lyt_decl(const char* name, Lyt_SizingAxis w, Lyt_SizingAxis h) {
    Lyt_ElementDeclaration d = {};
    if (name) d.id = lyt_id(name);
    d.layout.sizing.width = w;
    d.layout.sizing.height = h;
    return d;
}

inline void lyt_open(const Lyt_ElementDeclaration& d) {
    Lyt__OpenElement();
    Lyt__ConfigureOpenElement(d);
}
inline void lyt_close() { Lyt__CloseElement(); }
inline void lyt_leaf(const Lyt_ElementDeclaration& d) {
    lyt_open(d);
    lyt_close();
}
inline void lyt_text(const char* s, Lyt_TextElementConfig cfg) { Lyt__OpenTextElement(lyt_s(s), Lyt__StoreTextElementConfig(cfg)); }

inline Lyt_LayoutElement* lyt_element(const char* name) { return Lyt__GetHashMapItem(lyt_id(name).id)->layoutElement; }
inline Lyt_BoundingBox lyt_box(const char* name) { return Lyt_GetElementData(lyt_id(name)).boundingBox; }

class LytTest : public ::testing::Test {
protected:
    std::vector<u64> block;
    Lyt_Context* ctx = nullptr;

    // Builds a context with the given element count (0: the defaults) and the test measure function.
    Lyt_Context* make_context(i32 elements = 0, f32 width = 1000, f32 height = 800) {
        Lyt_SetCurrentContext(nullptr);
        if (elements > 0) Lyt_SetMaxElementCount(elements);
        u32 size = Lyt_MinMemorySize();
        block.assign(size / 8 + 16, 0);
        Lyt_Arena arena = Lyt_CreateArenaWithCapacityAndMemory(size, block.data());
        ctx = Lyt_Initialize(arena, {width, height, 0}, {lyt_test_on_error, nullptr});
        Lyt_SetMeasureTextFunction(lyt_test_measure, nullptr);
        if (elements > 0) {
            Lyt_SetCurrentContext(nullptr);
            Lyt_SetMaxElementCount(8192);
            Lyt_SetMaxMeasureTextCacheWordCount(16384);
            Lyt_SetCurrentContext(ctx);
        }
        return ctx;
    }

    void SetUp() override {
        lyt_test_errors().clear();
        make_context();
    }

    void TearDown() override {
        Lyt_SetCurrentContext(nullptr);
        Lyt_SetMaxElementCount(8192);
        Lyt_SetMaxMeasureTextCacheWordCount(16384);
    }

    std::vector<Lyt_RenderCommand> commands(Lyt_RenderCommandArray a) {
        return std::vector<Lyt_RenderCommand>(a.internalArray, a.internalArray + a.length);
    }

    size_t count_errors(Lyt_ErrorType type) {
        size_t n = 0;
        for (auto& e : lyt_test_errors()) n += e.type == type;
        return n;
    }
};
