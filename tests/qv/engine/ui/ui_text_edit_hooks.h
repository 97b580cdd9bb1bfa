// The edit layer's hooks in the text editing tests: a measure that makes every code point 10
// pixels wide, and a clipboard held in g_clip (cleared by each fixture's set-up).
#pragma once

#include <string.h>

#include <algorithm>
#include <string>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/text_encoding.h"

inline f32 width_10(void*, UISystem*, u64, const u8* bytes, u32 n, f32) {
    return 10.0f * (f32)utf8_count_codepoints(bytes, n);
}

inline std::string g_clip;
inline u32 clip_get(void*, char* buffer, u32 capacity) {
    const u32 n = (u32)std::min<size_t>(g_clip.size(), capacity - 1);
    memcpy(buffer, g_clip.data(), n);
    buffer[n] = 0;
    return n;
}
inline b32 clip_set(void*, const char* text, u32 length) {
    g_clip.assign(text, length);
    return 1;
}
