// Cook settings and the names of cooked outputs, shared by every cook and by the
// asset system's extension mappers, so that what a cook writes is what a mapper
// asks for.
//
//   CookSettings s; cook_settings_default(&s);
//   char* out = cook_output_path(&s, "assets/models/robot.glb", &al);   // "cooked/models/robot.qva"
//   String rel = cook_relative_path(&s, "assets/scenes/arena.qvt");      // "scenes/arena.qvt"
//
// Paths are relative to the working directory and begin with a root; roots carry
// no trailing slash. Comparisons are byte-exact. Results are NUL-terminated text
// in the caller's allocator. No state; any thread.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

#define COOK_MAX_ROOTS 8u

// Read-only for the cooks; cook_settings_default fills every field.
struct CookSettings {
    u32 asset_root_count;                   // 1
    const char* asset_roots[COOK_MAX_ROOTS];  // {"assets"}; searched in order
    const char* output_root;                // "cooked"
    u32 shader_root_count;                  // 1
    const char* shader_roots[COOK_MAX_ROOTS];  // {"shaders"}
    const char* shader_deps_dir;            // "out/shader_cook_deps" (carried, not read here)
    u32 texture_families;                   // bit 0 BC, bit 1 ETC2/EAC, bit 2 ASTC; 0 = all three
};

// Roots searched by cook_find_source, in order.
struct CookSearchList {
    u32 count;
    const char* roots[COOK_MAX_ROOTS + 1];
};

// A growable list of paths the cooks report inputs and outputs into. max 0 = unbounded.
struct CookPathList {
    const char** items;
    u32 count;
    u32 capacity;
    u32 max;
    Allocator* allocator;
};

CookSettings* cook_settings_default(CookSettings* settings);
// The path without its root (first asset root, else the output root, followed by "/" and at
// least one more byte); else the path itself. A slice of path.
String cook_relative_path(const CookSettings* settings, const char* path);
// The first root + path + extension (no separator added) that exists, or null.
char* cook_find_source(const CookSearchList* search, const char* path, const char* extension, Allocator* allocator);
// Output root then asset roots, or asset roots then output root.
CookSearchList cook_search_roots(const CookSettings* settings, b32 output_root_first);

// Output names (see each cook for which one it writes).
char* asset_cooked_path(const char* source_path, Allocator* allocator);
char* cook_cooked_path(const CookSettings* settings, const char* path, Allocator* allocator);
char* cook_output_path(const CookSettings* settings, const char* path, Allocator* allocator);
char* cook_output_folder_path(const CookSettings* settings, const char* path, Allocator* allocator);
char* cook_mirror_path(const CookSettings* settings, const char* path, Allocator* allocator);
// The name a texture's cooked KTX file carries ("%_%.ktx" with the image path): "rgba8" for
// TEX_FORMAT_RGBA8 (8), "bc3" (3), "bc5" (4), "bc7" (5), "bc1" for every other TextureFormat.
const char* tex_cooked_format_name(u32 format);
// Key of a cook stamp; no file is written there.
char* cook_deps_path(const CookSettings* settings, const char* path, Allocator* allocator);

// Creates every missing directory of the path's directory part.
void asset_ensure_parent_dir(const char* path, Allocator* allocator);
// 1 when the source exists and the output is missing or older.
b32 cook_source_newer(const char* source, const char* output);
// Appends path (kept by pointer); a null list is ignored; a full bounded list refuses (0).
b32 cook_list_append(CookPathList* list, const char* path);
// 1 and *rest = what follows prefix + "/" when the slice is longer than prefix + 1 and starts so.
b32 cook_strip_prefix(String path, const char* prefix, String* rest);
