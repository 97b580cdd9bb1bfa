/*
 * Turns source asset paths into cooked output paths and offers small file helpers for cooking. The
 * path builders first strip a known root from the path, then join the remainder to the output
 * root, differing in how they treat the file name and extension. The stripped pieces are slices
 * into the caller's string, while the finished paths are allocated from the passed allocator and
 * belong to the caller. Only the settings and lists passed in hold state.
 */
#include "qv/src/engine/assets/cook_paths.h"

#include <string.h>

#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

// Clears the whole struct first, so root slots past the first stay null. The strings set here are
// literals and must not be freed.
CookSettings* cook_settings_default(CookSettings* settings) {
    memset(settings, 0, sizeof(*settings));
    settings->asset_root_count = 1;
    settings->asset_roots[0] = "assets";
    settings->output_root = "cooked";
    settings->shader_root_count = 1;
    settings->shader_roots[0] = "shaders";
    settings->shader_deps_dir = "out/shader_cook_deps";
    settings->texture_families = 0;
    return settings;
}

static String cstr_slice(const char* s) { return String{(char*)s, (u32)cstr_length(s)}; }

// Matches whole path components: with prefix "assets", "assets/a.png" leaves "a.png", while
// "assets2/a.png" and a bare "assets/" fail. On failure rest is left untouched.
b32 cook_strip_prefix(String path, const char* prefix, String* rest) {
    const u32 n = (u32)cstr_length(prefix);
    // The length test must come first, since it keeps the compare and the read at index n inside
    // the path.
    if (path.len <= n + 1 || memcmp(path.value, prefix, n) != 0 || path.value[n] != '/') return 0;
    if (rest) *rest = String{path.value + n + 1, path.len - n - 1};
    return 1;
}

// The first matching asset root wins, ahead of the output root, and one prefix at most is removed.
// A path under none of them comes back whole. The result points into path, so it lives only as
// long as path does.
String cook_relative_path(const CookSettings* settings, const char* path) {
    const String p = cstr_slice(path);
    String rest;
    for (u32 i = 0; i < settings->asset_root_count; i++) {
        if (settings->asset_roots[i] && cook_strip_prefix(p, settings->asset_roots[i], &rest)) return rest;
    }
    if (settings->output_root && cook_strip_prefix(p, settings->output_root, &rest)) return rest;
    return p;
}

// Roots are tried in list order and the first existing file wins. The caller owns the returned
// string; candidates that miss are freed when the allocator can free.
char* cook_find_source(const CookSearchList* search, const char* path, const char* extension, Allocator* allocator) {
    for (u32 i = 0; i < search->count; i++) {
        String s = string_formatf(allocator, "%%%", search->roots[i], path, extension ? extension : "");
        if (s.value && os_file_exists(s.value)) return s.value;
        if (allocator->free && s.value) allocator->free(allocator->user, s.value);
    }
    return nullptr;
}

// The order sets search priority. The output root takes one entry on top of up to COOK_MAX_ROOTS
// asset roots.
CookSearchList cook_search_roots(const CookSettings* settings, b32 output_root_first) {
    CookSearchList list = {};
    if (output_root_first) list.roots[list.count++] = settings->output_root;
    for (u32 i = 0; i < settings->asset_root_count && i < COOK_MAX_ROOTS; i++) {
        list.roots[list.count++] = settings->asset_roots[i];
    }
    if (!output_root_first) list.roots[list.count++] = settings->output_root;
    return list;
}

// "output_root/" + rel with every ".qvt" replaced by ".qva".
static char* cooked_name(const char* output_root, String rel, Allocator* allocator) {
    String replaced = string_replace_all(rel, cstr_slice(".qvt"), cstr_slice(".qva"), allocator);
    return string_formatf(allocator, "%/%", output_root, replaced).value;
}

// Uses the fixed roots "assets" and "cooked" instead of the settings: "assets/tex/a.qvt" gives
// "cooked/tex/a.qva".
char* asset_cooked_path(const char* source_path, Allocator* allocator) {
    const String p = cstr_slice(source_path);
    String rel = p;
    if (!cook_strip_prefix(p, "assets", &rel) && !cook_strip_prefix(p, "cooked", &rel)) rel = p;
    return cooked_name("cooked", rel, allocator);
}

char* cook_cooked_path(const CookSettings* settings, const char* path, Allocator* allocator) {
    return cooked_name(settings->output_root, cook_relative_path(settings, path), allocator);
}

// Directory (before the last '/' or '\') and stem (file name without its last extension).
static void split_dir_stem(String rel, String* dir, String* stem) {
    u32 slash = STRING_NOT_FOUND;
    for (u32 i = 0; i < rel.len; i++) {
        if (rel.value[i] == '/' || rel.value[i] == '\\') slash = i;
    }
    *dir = slash == STRING_NOT_FOUND ? String{nullptr, 0} : String{rel.value, slash};
    String name = slash == STRING_NOT_FOUND ? rel : String{rel.value + slash + 1, rel.len - slash - 1};
    // Dots are looked for in the file name alone, so one in a directory name does not cut the
    // stem. A name such as ".cfg" has an empty stem.
    u32 dot = STRING_NOT_FOUND;
    for (u32 i = 0; i < name.len; i++) {
        if (name.value[i] == '.') dot = i;
    }
    *stem = dot == STRING_NOT_FOUND ? name : String{name.value, dot};
}

// Replaces the source extension: with the default settings "assets/tex/a.b.png" gives
// "cooked/tex/a.b.qva". Sources in one directory that differ only in extension share a path.
char* cook_output_path(const CookSettings* settings, const char* path, Allocator* allocator) {
    String dir, stem;
    split_dir_stem(cook_relative_path(settings, path), &dir, &stem);
    if (dir.len) return string_formatf(allocator, "%/%/%.qva", settings->output_root, dir, stem).value;
    return string_formatf(allocator, "%/%.qva", settings->output_root, stem).value;
}

// Gives each source its own folder named after the stem, as in "cooked/tex/a/a.qva" for
// "assets/tex/a.png".
char* cook_output_folder_path(const CookSettings* settings, const char* path, Allocator* allocator) {
    String dir, stem;
    split_dir_stem(cook_relative_path(settings, path), &dir, &stem);
    if (dir.len) return string_formatf(allocator, "%/%/%/%.qva", settings->output_root, dir, stem, stem).value;
    return string_formatf(allocator, "%/%/%.qva", settings->output_root, stem, stem).value;
}

// Keeps the file name and extension unchanged.
char* cook_mirror_path(const CookSettings* settings, const char* path, Allocator* allocator) {
    return string_formatf(allocator, "%/%", settings->output_root, cook_relative_path(settings, path)).value;
}

// Appends ".d" after the full name, so "assets/tex/a.png" gives "cooked/cook_deps/tex/a.png.d" and
// different extensions stay apart.
char* cook_deps_path(const CookSettings* settings, const char* path, Allocator* allocator) {
    return string_formatf(allocator, "%/cook_deps/%.d", settings->output_root, cook_relative_path(settings, path))
        .value;
}

void asset_ensure_parent_dir(const char* path, Allocator* allocator) {
    String dir, stem;
    split_dir_stem(cstr_slice(path), &dir, &stem);
    if (!dir.len) return;
    // The slice ends at a slash inside path, not at a terminator, so a terminated copy is made for
    // the call.
    char* d = string_dup_n(allocator, dir.value, dir.len);
    if (d) os_directory_create(d);
    if (d && allocator->free) allocator->free(allocator->user, d);
}

b32 cook_source_newer(const char* source, const char* output) {
    OsFileInfo s, o;
    os_file_stat(&s, source);
    // A missing source counts as not newer, even when the output is missing too. Equal times also
    // count as not newer.
    if (!s.exists) return 0;
    os_file_stat(&o, output);
    return !o.exists || o.mtime < s.mtime;
}

// Stores the pointer, not a copy, so the string must outlive the list. Returns 0 for a null list,
// a full one or failed growth; a max of 0 skips the limit test here.
b32 cook_list_append(CookPathList* list, const char* path) {
    if (!list) return 0;
    if (list->count >= list->capacity) {
        if (list->max && list->capacity >= list->max) return 0;
        list->items = (const char**)array_grow(list->items, &list->capacity, list->count + 1, sizeof(const char*),
                                               list->max, list->allocator, 0);
        if (!list->items || list->count >= list->capacity) return 0;
    }
    list->items[list->count++] = path;
    return 1;
}

const char* tex_cooked_format_name(u32 format) {
    switch (format) {
    case 8: return "rgba8";
    case 3: return "bc3";
    case 4: return "bc5";
    case 5: return "bc7";
    // Any code without a case above reads as "bc1", so a new format needs its own case.
    default: return "bc1";
    }
}
