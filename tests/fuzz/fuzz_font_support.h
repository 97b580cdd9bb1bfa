// What the font fuzz targets share: a file font opened over the input as the font runtime opens one,
// its runtime record in a process-wide arena that each input's scope releases.
//
//   FuzzFileFont f = fuzz_file_font_open(data, size);
//   if (f.opened) f.queries.list_code_points(f.rt, cps, 64);
//   fuzz_file_font_close(&f);
#pragma once

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/font_source.h"
#include "tests/fuzz/fuzz_support.h"

struct FuzzFileFont {
    FontRuntime* rt;
    FontSourceQueries queries;
    b32 opened;
    TempScope scope;
};

inline FuzzFileFont fuzz_file_font_open(const uint8_t* data, size_t size) {
    static Arena* arena = arena_create_raw(QV_GB(1), 0);
    FuzzFileFont f = {};
    arena_temp_begin(&f.scope, arena);
    f.rt = (FontRuntime*)arena_push(arena, sizeof(FontRuntime), 16, 1);
    f.rt->arena = arena;
    arena_allocator(&f.rt->allocator, arena);
    f.opened = font_source_open_file(f.rt, &f.queries, data, (u32)size, "fuzz.ttf");
    return f;
}

inline void fuzz_file_font_close(FuzzFileFont* f) { arena_temp_end(&f->scope); }
