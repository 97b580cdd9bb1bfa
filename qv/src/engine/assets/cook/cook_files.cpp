// Small services of the file cooks: writing a file only when it changes, block-kind names,
// reference checks, texture source sizes and point bounds.
#include <string.h>

#include <stb/stb_image.h>

#include "qv/src/engine/assets/cook/asset_cook.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_file.h"

// Checks references character by character, measures the picture behind a texture document without
// decoding its pixels, and finds the bounds of a point set. The functions share no state. The size
// lookup goes from document to blob to image reference, and writes its two results only when it
// returns 1.
b32 cook_reference_is_safe(const char* reference) {
    if (!reference || reference[0] != '/') return 0;
    const char* part = reference + 1;
    // The terminator closes a part just as "/" does, so the last part is tested too. "/" alone and
    // "/a//b" fail on an empty part, while "/..a" passes because its part has three characters.
    for (const char* p = reference + 1;; ++p) {
        if (*p == '\\' || *p == ':') return 0;
        if (*p == '/' || *p == 0) {
            const u64 n = (u64)(p - part);
            if (n == 0 || (n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return 0;
            if (!*p) return 1;
            part = p + 1;
        }
    }
}

b32 texture_source_size(const CookSettings* settings, const char* texture_path, u32* out_width, u32* out_height,
                        Allocator* allocator) {
    if (!settings || !texture_path || !texture_path[0]) return 0;
    const CookSearchList roots = cook_search_roots(settings, 0);
    // The document is looked for in the asset roots only; its image may lie under any root of the
    // full list.
    CookSearchList assets = roots;
    assets.count = settings->asset_root_count;
    const char* doc = cook_find_source(&assets, string_formatf(allocator, "/%", texture_path).value, "", allocator);
    if (!doc) return 0;
    OsFileData file = {};
    os_read_file(&file, doc, allocator);
    if (!file.ok) return 0;
    u32 size = 0;
    const TextureBlobAsset* t = (const TextureBlobAsset*)qvtext_cook_blob(
        (const char*)file.data, (u32)file.size, type_table_get("TextureBlobAsset"), &size, allocator);
    if (!t) return 0;
    const char* image = blob_string_get(&t->image.path);
    static const char* const exts[2] = {".png", ".jpg"};
    // Roots come before extensions: a .jpg in an earlier root wins over a .png in a later one. A
    // file that cannot be read or recognised just moves the search on.
    for (u32 r = 0; r < roots.count; ++r) {
        for (const char* ext : exts) {
            OsFileData img = {};
            os_read_file(&img, string_formatf(allocator, "%%%", roots.roots[r], image, ext).value, allocator);
            int w = 0, h = 0, comp = 0;
            if (img.ok && stbi_info_from_memory((const stbi_uc*)img.data, (int)img.size, &w, &h, &comp)) {
                *out_width = (u32)w;
                *out_height = (u32)h;
                return 1;
            }
        }
    }
    return 0;
}

void points_bounds(const vec3* points, u32 count, vec3* out_min, vec3* out_max) {
    if (!count) return;
    // Starting from the first point needs no sentinel values, and one point gives equal corners.
    vec3 lo = points[0], hi = points[0];
    for (u32 i = 1; i < count; ++i) {
        const vec3 p = points[i];
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    *out_min = lo;
    *out_max = hi;
}
